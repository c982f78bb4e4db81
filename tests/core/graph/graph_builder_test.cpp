// The assembly of one context's graph from objects already read, on the
// "shop" fixture (tests/support/fixtures/graph/shop). Expected nodes, links
// and figures are hand-derived from the fixture.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_builder.hpp"
#include "core/graph/graph_reads.hpp"
#include "tests/core/graph/graph_fixture.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using test::graph_id;
using test::ShortLink;

// 2025-02-02T10:00:00Z (python3: datetime(2025,2,2,10,tzinfo=timezone.utc).timestamp()).
constexpr platform::text::Instant build_time{1738490400, 0};

// Adds the cluster nodes to the builder and returns the context that add_namespace_objects reads,
// so it has to run first on the same builder. The usage map is keyed by namespace and pod name.
// Its shop entries cover traffic with rates, traffic with error counts only, and no traffic at
// all; PodFigures checks what each one turns into.
GraphContext shop_context(const test::GraphFixture& fixture, TopologyBuilder& builder) {
  GraphContext graph;
  graph.context = "prod";
  // The last two numbers end up summed as the pod's error count: 2 + 3 gives the 5 that PodFigures
  // expects for web-abc-1, and 1 + 0 gives the 1 for web-abc-2.
  TopologyPodTraffic rated{100.0, 50.0, 2, 3};
  TopologyPodTraffic unrated{std::nullopt, std::nullopt, 1, 0};
  graph.usage.pods[{"shop", "web-abc-1"}] = {7.0, 9.0, rated};
  graph.usage.pods[{"shop", "web-abc-2"}] = {20.0, 30.0, unrated};
  // Memory is absent here, not zero, so api can show a CPU figure of 3 and no memory figure.
  graph.usage.pods[{"shop", "api"}] = {3.0, std::nullopt, std::nullopt};
  graph.usage.pods[{"other", "static-node-a"}] = {1.0, 1.0,
                                                  std::nullopt};  // another namespace's pod
  // The schedules links depend on this call: WithoutNodeListNoSchedulesLinks leaves it out and
  // expects none.
  add_cluster_nodes(builder, graph, fixture.nodes, build_time);
  return graph;
}

// Runs a complete build on a freshly loaded fixture, so the edits made by adjust stay within one
// call. adjust is a plain function pointer, which means only lambdas without captures can be
// passed.
Topology build_shop(bool collapse, void (*adjust)(NamespaceObjects&) = nullptr, int passes = 1) {
  test::GraphFixture fixture = test::sort_graph_fixture(test::load_graph_fixture("shop"));
  TopologyBuilder builder = new_topology_builder();
  // The context is filled before adjust runs, so an adjustment reaches the namespace's objects but
  // not the cluster nodes or the usage figures.
  const GraphContext graph = shop_context(fixture, builder);
  // at() throws if the fixture has nothing in this namespace, where operator[] would insert an
  // empty entry and build a nearly empty graph.
  NamespaceObjects& objects = fixture.namespaces.at("shop");
  if (adjust) adjust(objects);
  // Every pass feeds the same objects into the same builder, which lets a test check that
  // repeating a namespace changes nothing.
  for (int i = 0; i < passes; ++i)
    add_namespace_objects(builder, graph, "shop", objects, collapse, build_time);
  // The builder is moved from here, so all objects must have been added by now.
  return finish_topology(std::move(builder));
}

// Checks that both ends of every link exist as nodes. This catches links to objects that were
// folded away or never read, which a comparison of selected links would miss. EXPECT is used
// instead of ASSERT so that one run reports every dangling end.
void expect_closed(const Topology& topology) {
  for (const auto& link : topology.links) {
    EXPECT_TRUE(test::find_node(topology, link.source)) << "dangling source " << link.source;
    EXPECT_TRUE(test::find_node(topology, link.target)) << "dangling target " << link.target;
    EXPECT_EQ(link.relation_label, link.relation);
  }
}

// Keeps the order of the input, because the result is compared with ids_of element by element.
std::vector<std::string> expand_ids(const std::vector<std::string>& short_ids) {
  std::vector<std::string> out;
  for (const auto& s : short_ids) out.push_back(graph_id(s));
  return out;
}

// Compares the full node and link lists as vectors, so a changed order fails as well as a missing
// or extra entry. The same fixture is built with and without collapse: folding removes the
// ReplicaSet/web-abc node and lets Deployment/web own the two pods directly, giving 21 nodes and
// 25 links instead of 22 and 26.
TEST(GraphBuilder, ShopNodesAndLinks) {
  struct Case {
    const char* name;
    bool collapse;
    std::vector<std::string> nodes;
    std::vector<ShortLink> links;
  };
  // This tail is the same in both cases. A ConfigMap or Secret comes right after the first pod
  // that mounts it: web-conf follows web-abc-1 and is not repeated when web-abc-2 mounts it too.
  const std::vector<std::string> pods_and_after = {
      "Pod/web-abc-1", "ConfigMap/web-conf", "Pod/web-abc-2",   "Secret/api-key",
      "Pod/api",       "Pod/static-node-a",  "Pod/nightly-1-x", "Pod/db-0",
      "Service/web",   "Service/headless",   "Ingress/shop"};
  // head is taken by value, so the shared tail is appended to a copy that is then returned.
  auto with_pods = [&](std::vector<std::string> head) {
    head.insert(head.end(), pods_and_after.begin(), pods_and_after.end());
    return head;
  };
  // An object gets a contains link from the Namespace only where no owner is linked to it:
  // Job/once has one, while Job/nightly-1 hangs below its CronJob. Claims, ConfigMaps and Secrets
  // are reached through mounts links alone. ReplicaSet/lone stays a node even with collapse, as it
  // has no Deployment to fold into.
  const Case cases[] = {
      {"collapse folds the ReplicaSet into its Deployment",
       true,
       with_pods({"Node/node-a", "Namespace/shop", "Deployment/web", "StatefulSet/db",
                  "DaemonSet/agent", "CronJob/nightly", "Job/nightly-1", "Job/once",
                  "ReplicaSet/lone", "PersistentVolumeClaim/data"}),
       {{"CronJob/nightly", "Job/nightly-1", "owns"},
        {"Deployment/web", "Pod/web-abc-1", "owns"},
        {"Pod/web-abc-1", "Node/node-a", "schedules"},
        {"Pod/web-abc-1", "PersistentVolumeClaim/data", "mounts"},
        {"Pod/web-abc-1", "ConfigMap/web-conf", "mounts"},
        {"Deployment/web", "Pod/web-abc-2", "owns"},
        {"Pod/web-abc-2", "ConfigMap/web-conf", "mounts"},
        {"Pod/web-abc-2", "Secret/api-key", "mounts"},
        {"Namespace/shop", "Pod/api", "contains"},
        {"Pod/api", "Node/node-a", "schedules"},
        {"Namespace/shop", "Pod/static-node-a", "contains"},
        {"Job/nightly-1", "Pod/nightly-1-x", "owns"},
        {"StatefulSet/db", "Pod/db-0", "owns"},
        {"Service/web", "Pod/web-abc-1", "routes"},
        {"Service/web", "Pod/web-abc-2", "routes"},
        {"Ingress/shop", "Service/web", "routes"},
        {"Namespace/shop", "Ingress/shop", "contains"},
        {"Namespace/shop", "Deployment/web", "contains"},
        {"Namespace/shop", "StatefulSet/db", "contains"},
        {"Namespace/shop", "DaemonSet/agent", "contains"},
        {"Namespace/shop", "CronJob/nightly", "contains"},
        {"Namespace/shop", "Job/once", "contains"},
        {"Namespace/shop", "ReplicaSet/lone", "contains"},
        {"Namespace/shop", "Service/web", "contains"},
        {"Namespace/shop", "Service/headless", "contains"}}},
      {"without collapse the ReplicaSet sits between",
       false,
       with_pods({"Node/node-a", "Namespace/shop", "Deployment/web", "StatefulSet/db",
                  "DaemonSet/agent", "CronJob/nightly", "Job/nightly-1", "Job/once",
                  "ReplicaSet/web-abc", "ReplicaSet/lone", "PersistentVolumeClaim/data"}),
       {{"CronJob/nightly", "Job/nightly-1", "owns"},
        {"Deployment/web", "ReplicaSet/web-abc", "owns"},
        {"ReplicaSet/web-abc", "Pod/web-abc-1", "owns"},
        {"Pod/web-abc-1", "Node/node-a", "schedules"},
        {"Pod/web-abc-1", "PersistentVolumeClaim/data", "mounts"},
        {"Pod/web-abc-1", "ConfigMap/web-conf", "mounts"},
        {"ReplicaSet/web-abc", "Pod/web-abc-2", "owns"},
        {"Pod/web-abc-2", "ConfigMap/web-conf", "mounts"},
        {"Pod/web-abc-2", "Secret/api-key", "mounts"},
        {"Namespace/shop", "Pod/api", "contains"},
        {"Pod/api", "Node/node-a", "schedules"},
        {"Namespace/shop", "Pod/static-node-a", "contains"},
        {"Job/nightly-1", "Pod/nightly-1-x", "owns"},
        {"StatefulSet/db", "Pod/db-0", "owns"},
        {"Service/web", "Pod/web-abc-1", "routes"},
        {"Service/web", "Pod/web-abc-2", "routes"},
        {"Ingress/shop", "Service/web", "routes"},
        {"Namespace/shop", "Ingress/shop", "contains"},
        {"Namespace/shop", "Deployment/web", "contains"},
        {"Namespace/shop", "StatefulSet/db", "contains"},
        {"Namespace/shop", "DaemonSet/agent", "contains"},
        {"Namespace/shop", "CronJob/nightly", "contains"},
        {"Namespace/shop", "Job/once", "contains"},
        {"Namespace/shop", "ReplicaSet/lone", "contains"},
        {"Namespace/shop", "Service/web", "contains"},
        {"Namespace/shop", "Service/headless", "contains"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Topology topology = build_shop(c.collapse);
    EXPECT_EQ(test::ids_of(topology), expand_ids(c.nodes));
    EXPECT_EQ(test::links_of(topology), test::expand_links(c.links));
    // The list of kinds is the full one in both cases, even though the nodes differ.
    EXPECT_EQ(topology.kinds, topology_kinds());
    expect_closed(topology);
  }
}

// Checks the derived status, detail and age of single nodes. Ages are measured against the fixed
// build_time, so the fixture's timestamps give the same strings on every run.
TEST(GraphBuilder, ShopStatusesAndAges) {
  struct Case {
    const char* id;
    const char* status;
    std::optional<std::string> detail;
    std::optional<std::string> age;
  };
  // An absent detail or age is expected as nullopt, not as an empty string. Ingress/shop reports 2
  // backends although ShopNodesAndLinks expects just one routes link from it, so the detail is not
  // a count of links.
  const Case cases[] = {
      {"Node/node-a", "Ready", "Ready", "32d"},
      {"Namespace/shop", "Ready", std::nullopt, std::nullopt},
      {"Deployment/web", "Ready", "2/2", "1d"},
      {"StatefulSet/db", "Ready", "1/1", "1d"},
      {"DaemonSet/agent", "Ready", "2/2", "1d"},
      {"CronJob/nightly", "Ready", "Scheduled", "1d"},
      {"Job/nightly-1", "Ready", "1 succeeded", "1d"},
      {"Job/once", "Warning", "1 active", "1d"},
      {"ReplicaSet/lone", "Failed", "0/1", "1d"},
      {"PersistentVolumeClaim/data", "Ready", "Bound", "1d"},
      {"Pod/web-abc-1", "Ready", "Running", "1d"},
      {"Pod/web-abc-2", "Failed", "CrashLoopBackOff", "1d"},
      {"Pod/api", "Warning", "Pending", "30s"},
      {"Pod/nightly-1-x", "Ready", "Succeeded", "1d"},
      {"ConfigMap/web-conf", "Ready", std::nullopt, std::nullopt},
      {"Secret/api-key", "Ready", std::nullopt, std::nullopt},
      // web-abc-2 is matched and routed to, but crash-looping: no endpoint.
      {"Service/web", "Ready", "1 endpoint(s)", "1d"},
      {"Service/headless", "Unknown", std::nullopt, "1d"},
      {"Ingress/shop", "Warning", "2 backend(s)", "1d"},
  };
  const Topology topology = build_shop(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const TopologyNode* node = test::find_node(topology, graph_id(c.id));
    // ASSERT leaves the whole test on a missing node, since the lines below would dereference
    // null.
    ASSERT_TRUE(node);
    EXPECT_EQ(node->status, c.status);
    EXPECT_EQ(node->detail, c.detail);
    EXPECT_EQ(node->age, c.age);
    EXPECT_EQ(node->kind_label, node->kind);
    EXPECT_EQ(node->kind_size, topology_kind_size(node->kind));
    // The two cluster-wide kinds carry no namespace, and the next check ties container counts to
    // pods in the same way: the field must be set for a Pod and unset for everything else.
    EXPECT_EQ(node->namespace_name.has_value(), node->kind != "Node" && node->kind != "Namespace");
    EXPECT_EQ(node->containers.has_value(), node->kind == "Pod");
  }
}

// Follows pod figures from their sources to the node: usage comes from pod metrics where these can
// be read and otherwise from the context's usage map, limits and requests come from the
// containers, and network figures come from the traffic entry.
TEST(GraphBuilder, PodFigures) {
  struct Case {
    const char* id;
    std::optional<double> cpu_used, memory_used, cpu_limit, memory_limit, cpu_request,
        memory_request;
    std::optional<double> network_in, network_out, network_errors;
  };
  // CPU is in millicores and memory in bytes: 250m + 1 CPU is 250 + 1000 = 1250, and 64Mi + 1Gi is
  // 67108864 + 1073741824 = 1140850688. These are whole numbers that a double holds exactly, so
  // plain equality is enough.
  const Case cases[] = {
      // Pod metrics (250m + 1 CPU, 64Mi + 1Gi) replace the usage entry's CPU and memory; traffic
      // stays.
      // Bounds: limits cpu 500m on one container only; requests 250m (+ one unreadable) and 64Mi +
      // 1Gi.
      {"Pod/web-abc-1", 1250.0, 1140850688.0, 500.0, std::nullopt, 250.0, 1140850688.0, 100.0, 50.0,
       5.0},
      // Traffic without rates still carries the error count.
      {"Pod/web-abc-2", 20.0, 30.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, 1.0},
      // Pod metrics that read nothing are no figure: the usage entry's CPU stays, memory stays
      // absent.
      {"Pod/api", 3.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      // A pod of the same name in another namespace lends it nothing.
      {"Pod/static-node-a", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  const Topology topology = build_shop(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const TopologyNode* node = test::find_node(topology, graph_id(c.id));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->cpu_used, c.cpu_used);
    EXPECT_EQ(node->memory_used, c.memory_used);
    EXPECT_EQ(node->cpu_limit, c.cpu_limit);
    EXPECT_EQ(node->memory_limit, c.memory_limit);
    EXPECT_EQ(node->cpu_request, c.cpu_request);
    EXPECT_EQ(node->memory_request, c.memory_request);
    EXPECT_EQ(node->network_in, c.network_in);
    EXPECT_EQ(node->network_out, c.network_out);
    EXPECT_EQ(node->network_errors, c.network_errors);
  }
  // The loop has already asserted that this node exists, so it can be dereferenced here.
  const TopologyNode* web1 = test::find_node(topology, graph_id("Pod/web-abc-1"));
  EXPECT_EQ(web1->restarts, 1u);
  EXPECT_EQ(web1->ready_containers, 2u);
  EXPECT_EQ(web1->containers, 2u);
  const TopologyNode* deployment = test::find_node(topology, graph_id("Deployment/web"));
  // Figures stay on the pods and are not summed up into their owner. The optionals are tested for
  // presence, so even a stored 0 would fail this check.
  EXPECT_FALSE(deployment->cpu_used || deployment->restarts || deployment->network_errors);
}

// Checks that warning events reach the node they concern, with repeated reasons kept.
TEST(GraphBuilder, RecentWarnings) {
  const Topology topology = build_shop(true);
  const TopologyNode* pod = test::find_node(topology, graph_id("Pod/web-abc-2"));
  // Both the node and its optional list have to be there before the next line dereferences them.
  ASSERT_TRUE(pod && pod->warnings);
  EXPECT_EQ(*pod->warnings, (std::vector<WarningNote>{{"BackOff", "restart 1", "Warning"},
                                                      {"BackOff", "restart 2", "Warning"},
                                                      {"Unhealthy", "probe failed", "Warning"}}));
  // There is one reason per note, in the same order, so BackOff appears twice instead of being
  // merged.
  EXPECT_EQ(pod->warning_reasons, (std::vector<std::string>{"BackOff", "BackOff", "Unhealthy"}));
  const TopologyNode* deployment = test::find_node(topology, graph_id("Deployment/web"));
  ASSERT_TRUE(deployment && deployment->warnings);
  // A warning can come through with the reason Unknown and an empty message; it is kept and not
  // dropped.
  EXPECT_EQ(*deployment->warnings, (std::vector<WarningNote>{{"Unknown", "", "Warning"}}));
  // Warnings go by kind and name: the Service named "web" has none.
  EXPECT_FALSE(test::find_node(topology, graph_id("Service/web"))->warnings);
  // The reasons are a plain list that is empty when a node has no warnings, whereas warnings
  // itself is an optional that is left unset.
  EXPECT_TRUE(test::find_node(topology, graph_id("Pod/web-abc-1"))->warning_reasons.empty());
}

// Builds from damaged or partial input and looks for selected links only, because each adjustment
// shifts much of the full list. Every case also goes through expect_closed, which covers the links
// that are not named.
TEST(GraphBuilder, DegradedInputs) {
  struct Case {
    const char* name;
    bool collapse;
    void (*adjust)(NamespaceObjects&);
    std::vector<ShortLink> present;
    std::vector<ShortLink> absent;
  };
  // In the first case collapse is on, yet web-abc keeps its node: a ReplicaSet is folded only when
  // its Deployment is there to take over the pods.
  const Case cases[] = {
      {"Deployments unreadable: the ReplicaSet keeps its node and owns its pods",
       true,
       [](NamespaceObjects& o) { o.deployments.clear(); },
       {{"Namespace/shop", "ReplicaSet/web-abc", "contains"},
        {"ReplicaSet/web-abc", "Pod/web-abc-1", "owns"}},
       {{"Namespace/shop", "Pod/web-abc-1", "contains"}}},
      {"pods unreadable: the Service routes nowhere and fails",
       true,
       [](NamespaceObjects& o) { o.pods.clear(); },
       {{"Namespace/shop", "Service/web", "contains"}},
       {{"Service/web", "Pod/web-abc-1", "routes"}}},
      {"a ReplicaSet whose first owner is a folded ReplicaSet gets no link to a missing node",
       true,
       [](NamespaceObjects& o) {
         // Copying an existing ReplicaSet keeps its other fields intact; the new name and uid make
         // it a separate object.
         json rs = o.replicasets.front();
         rs["metadata"]["name"] = "child";
         rs["metadata"]["uid"] = "uid-rs-child";
         // Neither owner has a node in the graph: uid-rs-web is folded away by collapse and
         // uid-gone belongs to nothing in the fixture. The child must therefore fall back to a
         // contains link from the Namespace, and expect_closed would report a link from either
         // owner.
         rs["metadata"]["ownerReferences"] = json::parse(
             R"([{"kind":"ReplicaSet","uid":"uid-rs-web","controller":false},{"kind":"Widget","uid":"uid-gone","controller":true}])");
         o.replicasets.push_back(rs);
       },
       {{"Namespace/shop", "ReplicaSet/child", "contains"}},
       {}},
      {"a self-owned ReplicaSet does not own itself",
       false,
       [](NamespaceObjects& o) {
         // Index 1 is ReplicaSet/lone, which relies on the fixture's fixed load order. The
         // reference carries the object's own uid, so following it would make a loop.
         o.replicasets[1]["metadata"]["ownerReferences"] =
             json::parse(R"([{"kind":"ReplicaSet","uid":"uid-rs-lone","controller":true}])");
       },
       {{"Namespace/shop", "ReplicaSet/lone", "contains"}},
       {{"ReplicaSet/lone", "ReplicaSet/lone", "owns"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Topology topology = build_shop(c.collapse, c.adjust);
    const auto links = test::links_of(topology);
    // A failed lookup prints the link through the stream operator of ShortLink.
    for (const auto& l : test::expand_links(c.present))
      EXPECT_NE(std::ranges::find(links, l), links.end()) << l;
    for (const auto& l : test::expand_links(c.absent))
      EXPECT_EQ(std::ranges::find(links, l), links.end()) << l;
    expect_closed(topology);
  }
  // Links alone do not show the Service's status, so it gets its own check: with no pods left,
  // Service/web goes from Ready to Failed, not to the Unknown of Service/headless.
  const Topology no_pods = build_shop(true, [](NamespaceObjects& o) { o.pods.clear(); });
  EXPECT_EQ(test::find_node(no_pods, graph_id("Service/web"))->status, "Failed");
}

// Builds without add_cluster_nodes, so the context knows of no nodes. Pods that name a node must
// still be added, but without a link to it.
TEST(GraphBuilder, WithoutNodeListNoSchedulesLinks) {
  test::GraphFixture fixture = test::sort_graph_fixture(test::load_graph_fixture("shop"));
  TopologyBuilder builder = new_topology_builder();
  GraphContext graph;
  graph.context = "prod";
  add_namespace_objects(builder, graph, "shop", fixture.namespaces.at("shop"), true, build_time);
  const Topology topology = finish_topology(std::move(builder));
  for (const auto& link : topology.links) EXPECT_NE(link.relation, "schedules");
  // The loop above would also pass on an empty graph; this shows that the pods were really added.
  EXPECT_TRUE(test::find_node(topology, graph_id("Pod/api")));
}

// Compares whole topologies, so a second pass over the same objects must not repeat or change
// nodes or links.
TEST(GraphBuilder, SameNamespaceTwiceAddsNothing) {
  EXPECT_EQ(build_shop(true, nullptr, 2), build_shop(true, nullptr, 1));
}

// Checks how container usage is summed per pod, and when a pod gets no entry at all. An entry
// without figures differs from a missing one: a pod whose containers show nothing readable is kept
// with both sums unset, while an item with no name or no container list is skipped.
TEST(GraphBuilder, PodMetricsSums) {
  struct Case {
    const char* name;
    const char* items;
    PodMetricsByName expected;
  };
  auto sums = [](std::optional<double> cpu, std::optional<double> memory) {
    return PodMetricsSums{cpu, memory};
  };
  // In the unreadable case the CPU is the JSON number 5 and not a string, so it does not count.
  // When a name occurs twice the last item wins outright: the earlier CPU of 1 is lost, and only
  // the memory of 1Ki = 1024 bytes remains.
  const Case cases[] = {
      {"containers summed",
       R"([{"metadata":{"name":"p"},"containers":[
          {"usage":{"cpu":"250m","memory":"64Mi"}},{"usage":{"cpu":"1","memory":"1Gi"}}]}])",
       {{"p", sums(1250.0, 1140850688.0)}}},
      {"containers missing or not a list",
       R"([{"metadata":{"name":"a"}},{"metadata":{"name":"b"},"containers":{}}])",
       {}},
      {"no name", R"([{"containers":[{"usage":{"cpu":"1"}}]}])", {}},
      {"nothing readable is no figure",
       R"([{"metadata":{"name":"p"},"containers":[{"usage":{"cpu":5,"memory":"lots"}}]}])",
       {{"p", sums(std::nullopt, std::nullopt)}}},
      {"later item replaces",
       R"([{"metadata":{"name":"p"},"containers":[{"usage":{"cpu":"1"}}]},
          {"metadata":{"name":"p"},"containers":[{"usage":{"memory":"1Ki"}}]}])",
       {{"p", sums(std::nullopt, 1024.0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PodMetricsByName got = pod_metrics_by_name(json::parse(c.items).get<std::vector<json>>());
    // Equal sizes together with the lookup of each expected name below rule out extra entries.
    ASSERT_EQ(got.size(), c.expected.size());
    for (const auto& [name, expected] : c.expected) {
      ASSERT_TRUE(got.contains(name));
      EXPECT_EQ(got.at(name).cpu_millicores, expected.cpu_millicores);
      EXPECT_EQ(got.at(name).memory_bytes, expected.memory_bytes);
    }
  }
}

// Steps a manual clock through the rules for sending partial snapshots: there must be nodes, their
// count must differ from the last one sent, and 400 ms must have passed since then. The first
// snapshot is exempt from the wait.
TEST(GraphBuilder, PartialSnapshotThrottle) {
  using namespace std::chrono_literals;
  platform::async::ManualClock clock;
  std::vector<std::size_t> sent;
  // Only the node count of each snapshot is recorded. The builder keeps growing after a snapshot
  // has been sent, so sending must not use it up.
  const TopologyProgress progress = [&](Topology t) { sent.push_back(t.nodes.size()); };
  TopologyBuilder builder = new_topology_builder();
  ProgressThrottle throttle;
  auto add = [&](const char* name) {
    push_topology_node(builder, make_topology_node("c", "Pod", "n", name, "Ready", std::nullopt,
                                                   std::nullopt, {}, 24));
  };
  struct Step {
    const char* name;
    const char* add_node;  // nullptr: the count stays
    std::chrono::milliseconds advance;
    bool sends;
  };
  // The steps share one builder, clock and throttle, so their order matters. The first send is at
  // 0 ms; b is held back at 399 ms and goes out at 400 ms. At 1400 ms the count is still 2 and
  // nothing is sent, so adding c then sends at once, as 1000 ms have passed since the last send.
  const Step steps[] = {
      {"no nodes yet", nullptr, 0ms, false},
      {"first snapshot needs no time", "a", 0ms, true},
      {"changed but too soon", "b", 399ms, false},
      {"400 ms after the last one", nullptr, 1ms, true},
      {"count unchanged however long", nullptr, 1000ms, false},
      {"changed after enough time", "c", 0ms, true},
  };
  std::size_t expected_sent = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.add_node) add(step.add_node);
    clock.advance(step.advance);
    // The return value and the callback are checked separately, so a call that reports a send
    // without making one fails.
    EXPECT_EQ(emit_partial_topology(progress, throttle, builder, clock), step.sends);
    if (step.sends) ++expected_sent;
    EXPECT_EQ(sent.size(), expected_sent);
  }
  EXPECT_EQ(sent, (std::vector<std::size_t>{1, 2, 3}));
  // With no callback to receive a snapshot, the call reports that nothing was sent.
  EXPECT_FALSE(emit_partial_topology(TopologyProgress{}, throttle, builder, clock));
}

}  // namespace
}  // namespace tarvelin::core
