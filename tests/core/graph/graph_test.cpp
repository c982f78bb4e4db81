// build_topology against the fake API server, with clients from the real
// kubeconfig cache. The "shop" fixture is served as it is read by the pure
// builder tests, so a build over the wire must equal the build in memory.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/cluster/k8s_client.hpp"
#include "core/graph/graph.hpp"
#include "core/graph/graph_builder.hpp"
#include "platform/async/clock.hpp"
#include "platform/log/log.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/graph/graph_fixture.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::core {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::graph_id;

constexpr platform::text::Instant build_time{1738490400, 0};  // 2025-02-02T10:00:00Z
const auto build_wall =
    std::chrono::system_clock::time_point(std::chrono::seconds(build_time.seconds));

// Each reading of the monotonic clock moves it on by `step`, so the time
// between partial snapshots depends only on how often the builder looks.
class SteppingClock final : public platform::async::Clock {
 public:
  explicit SteppingClock(duration step) : step_(step) {}
  time_point now() const override {
    return time_point(duration(ticks_.fetch_add(1) * step_.count()));
  }
  wall_time_point wall_now() const override { return build_wall; }
  boost::asio::awaitable<void> sleep_until(time_point) const override { co_return; }

 private:
  duration step_;
  mutable std::atomic<duration::rep> ticks_{0};
};

class GraphBuild : public test::AccessTest {
 protected:
  GraphBuild() : clock_(build_wall) {
    write_kubeconfig({test::context_on("prod", fake_), test::context_on("stage", fake_)}, "prod");
    for (const auto& item : test::load_graph_fixture("shop")) fake_.add_object(item);
  }

  Result<Topology> build(std::vector<std::string> contexts, std::vector<std::string> namespaces,
                         bool collapse = true, TopologyProgress progress = {},
                         const platform::async::Clock* clock = nullptr) {
    TopologySources sources;
    sources.clock = clock ? clock : &clock_;
    if (!with_usage_)
      sources.usage = [](platform::kube::Client) -> boost::asio::awaitable<TopologyUsage> {
        co_return TopologyUsage{};
      };
    return run(build_topology(std::move(contexts), std::move(namespaces), collapse,
                              std::move(progress), std::move(sources)));
  }

  // The same fixture assembled in memory, without usage figures.
  static Topology built_in_memory(const std::string& context,
                                  const std::vector<std::string>& namespaces) {
    // In the order the server lists each kind: etcd's "namespace/name" key order.
    std::vector<json> items = test::load_graph_fixture("shop");
    auto key = [](const json& o) {
      return o["metadata"].value("namespace", "") + "/" + o["metadata"].value("name", "");
    };
    std::stable_sort(items.begin(), items.end(),
                     [&](const json& a, const json& b) { return key(a) < key(b); });
    test::GraphFixture fixture = test::sort_graph_fixture(items);
    TopologyBuilder builder = new_topology_builder();
    GraphContext graph;
    graph.context = context;
    add_cluster_nodes(builder, graph, fixture.nodes, build_time);
    for (const auto& ns : namespaces) {
      add_namespace_objects(builder, graph, ns, fixture.namespaces[ns], true, build_time);
    }
    return finish_topology(std::move(builder));
  }

  std::vector<std::string> messages(std::string_view level = {}) const {
    return test::logged(capture_, graph_log_target, level);
  }

  test::FakeKube fake_;
  bool with_usage_ = false;  // the usage module's read, or none
  platform::async::ManualClock clock_;
  platform::log::LogCapture capture_;
};

TEST_F(GraphBuild, OverTheWireEqualsInMemory) {
  auto topology = build({"prod"}, {"shop"});
  ASSERT_TRUE(topology) << topology.error();
  EXPECT_EQ(*topology, built_in_memory("prod", {"shop"}));
  ASSERT_TRUE(test::find_node(*topology, graph_id("Pod/web-abc-1")));
  EXPECT_EQ(test::find_node(*topology, graph_id("Pod/web-abc-1"))->cpu_used, 1250.0);
  const auto lines = messages("INFO");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(
      lines.front(),
      R"(Fetching topology graph for 1 contexts, namespaces ["shop"] (collapse_replicasets=true))");
  EXPECT_EQ(lines.back(), "Topology graph built: " + std::to_string(topology->nodes.size()) +
                              " nodes, " + std::to_string(topology->links.size()) + " links");
}

TEST_F(GraphBuild, PodUsageFromTheUsageReader) {
  // Without the namespace's pod metrics the figures come from the usage
  // module's cluster-wide PodMetrics read alone.
  fake_.fail("GET", "^/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods$", 404);
  with_usage_ = true;
  auto topology = build({"prod"}, {"shop"});
  ASSERT_TRUE(topology) << topology.error();
  const TopologyNode* pod = test::find_node(*topology, graph_id("Pod/web-abc-1"));
  ASSERT_TRUE(pod);
  EXPECT_EQ(pod->cpu_used, 1250.0);
  EXPECT_EQ(pod->memory_used, 1140850688.0);
  EXPECT_FALSE(pod->network_errors);  // metrics-server answered, so no kubelet was read
  EXPECT_FALSE(test::find_node(*topology, graph_id("Pod/static-node-a"))->cpu_used);
  bool cluster_wide = false;
  for (const auto& r : fake_.requests())
    cluster_wide |= r.path == "/apis/metrics.k8s.io/v1beta1/pods";
  EXPECT_TRUE(cluster_wide);
}

TEST_F(GraphBuild, UnreadableReadsCountAsEmpty) {
  fake_.fail("GET", "^/api/v1/namespaces/shop/pods$", 403);
  fake_.fail("GET", "^/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods$", 404);
  auto topology = build({"prod"}, {"shop", "ghost"});
  ASSERT_TRUE(topology) << topology.error();

  EXPECT_FALSE(test::find_node(*topology, graph_id("Pod/web-abc-1")));
  // Its pods unread, the Service's endpoints are not known to be none.
  EXPECT_EQ(test::find_node(*topology, graph_id("Service/web"))->status, "Unknown");
  EXPECT_FALSE(test::find_node(*topology, graph_id("Service/web"))->detail);
  EXPECT_TRUE(test::find_node(*topology, graph_id("Deployment/web")));
  const TopologyNode* ghost = test::find_node(*topology, graph_id("Namespace/ghost"));
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->status, "Ready");
  EXPECT_EQ(topology->nodes.back().id,
            ghost->id);  // the namespace that does not exist adds nothing else

  std::vector<std::string> skipped, no_metrics;
  for (const auto& line : messages("INFO")) {
    if (line.starts_with("Skipping a resource kind in namespace ")) skipped.push_back(line);
    if (line.starts_with("No pod metrics available for namespace ")) no_metrics.push_back(line);
  }
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_TRUE(skipped[0].starts_with("Skipping a resource kind in namespace shop: ")) << skipped[0];
  EXPECT_EQ(no_metrics, std::vector<std::string>{"No pod metrics available for namespace shop"});
}

// A list that fails leaves a graph that looks whole; the build names it. A
// kind the cluster does not serve, and pod metrics without metrics-server,
// are no failure.
TEST_F(GraphBuild, FailedListsAreNamedAndUnservedKindsAreNot) {
  fake_.fail("GET", "^/api/v1/namespaces/shop/pods$", 403, "Forbidden",
             "pods is forbidden: User \"viewer\" cannot list resource \"pods\"");
  fake_.fail("GET", "^/api/v1/namespaces/ghost/services$", 500, "InternalError", "etcd is down");
  fake_.fail("GET", "^/apis/batch/v1/namespaces/shop/cronjobs$", 404);
  fake_.fail("GET", "^/apis/metrics.k8s.io/v1beta1/namespaces/shop/pods$", 404);
  auto topology = build({"prod"}, {"shop", "ghost"});
  ASSERT_TRUE(topology) << topology.error();
  ASSERT_EQ(topology->errors.size(), 2u) << ::testing::PrintToString(topology->errors);
  EXPECT_TRUE(topology->errors[0].starts_with("Pod in namespace shop: ")) << topology->errors[0];
  EXPECT_NE(topology->errors[0].find("pods is forbidden"), std::string::npos);
  EXPECT_TRUE(topology->errors[1].starts_with("Service in namespace ghost: "))
      << topology->errors[1];
  EXPECT_NE(topology->errors[1].find("etcd is down"), std::string::npos);
  EXPECT_FALSE(test::find_node(*topology, graph_id("CronJob/nightly")));
}

TEST_F(GraphBuild, ReadThatNeverAnswersEndsAtTheRequestDeadline) {
  fake_.hang("^/apis/batch/v1/namespaces/shop/cronjobs$");
  const auto saved = kube_request_deadline();
  set_kube_request_deadline(1s);
  auto topology = build({"prod"}, {"shop"});
  set_kube_request_deadline(saved);
  fake_.release_hangs();
  ASSERT_TRUE(topology) << topology.error();
  EXPECT_FALSE(test::find_node(*topology, graph_id("CronJob/nightly")));
  EXPECT_TRUE(test::find_node(*topology, graph_id("Job/nightly-1")));
  const auto lines = messages("INFO");
  EXPECT_NE(
      std::ranges::find(
          lines,
          "Skipping a resource kind in namespace shop: the API server did not answer within 1 s"),
      lines.end());
}

TEST_F(GraphBuild, NodeListForbidden) {
  fake_.fail("GET", "^/api/v1/nodes$", 403);
  auto topology = build({"prod"}, {"shop"});
  ASSERT_TRUE(topology) << topology.error();
  EXPECT_FALSE(test::find_node(*topology, graph_id("Node/node-a")));
  EXPECT_TRUE(test::find_node(*topology, graph_id("Pod/api")));
  for (const auto& link : topology->links) EXPECT_NE(link.relation, "schedules");
  const auto lines = messages("INFO");
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
    return l.starts_with("Could not list cluster nodes for prod: ");
  }));
  ASSERT_EQ(topology->errors.size(), 1u);
  EXPECT_TRUE(topology->errors[0].starts_with("Node: ")) << topology->errors[0];
}

TEST_F(GraphBuild, ContextsAndNamespacesGivenTwiceOrBroken) {
  // "lost" is no context of the kubeconfig: logged at error level and skipped.
  auto topology = build({"prod", "lost", "stage"}, {"shop", "shop"});
  ASSERT_TRUE(topology) << topology.error();
  Topology expected = built_in_memory("prod", {"shop"});
  const Topology stage = built_in_memory("stage", {"shop"});
  expected.nodes.insert(expected.nodes.end(), stage.nodes.begin(), stage.nodes.end());
  expected.links.insert(expected.links.end(), stage.links.begin(), stage.links.end());
  // The context without a client is named, so its empty share is not taken for a read.
  ASSERT_EQ(topology->errors.size(), 1u);
  EXPECT_TRUE(topology->errors[0].starts_with("Failed to load config for context 'lost': "))
      << topology->errors[0];
  expected.errors = topology->errors;
  EXPECT_EQ(*topology, expected);
  const auto errors = messages("ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Failed to load config for context 'lost': ")) << errors[0];
}

// What kubectl shows of the realistic cluster: a Service's endpoints are its
// ready pods, and what is being deleted reads Terminating.
TEST_F(GraphBuild, RealisticClusterReadsAsKubectlShowsIt) {
  test::FakeKube real;
  auto objects = test::read_fixture_at_now(
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic",
      test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) real.add_object(object);
  write_kubeconfig({test::context_on("prod", fake_), test::context_on("real", real)}, "real");
  auto topology = build({"real"}, {"shop", "kube-system", "legacy"});
  ASSERT_TRUE(topology) << topology.error();
  struct Case {
    const char* id;
    const char* ns;
    const char* status;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      // app=web matches four pods: one terminating and one not ready.
      {"Service/web", "shop", "Ready", "2 endpoint(s)"},
      {"Service/web-public", "shop", "Ready", "2 endpoint(s)"},
      {"Service/db", "shop", "Ready", "1 endpoint(s)"},
      // The second DNS pod is on the lost node and being deleted.
      {"Service/kube-dns", "kube-system", "Ready", "1 endpoint(s)"},
      // A rollout's old pod within its grace period: shutting down, no problem.
      {"Pod/web-7d9f8b6c5d-old9x", "shop", "Unknown", "Terminating"},
      {"Pod/web-7d9f8b6c5d-2xkqp", "shop", "Ready", "Running"},
      {"Pod/inventory-probe-fails", "shop", "Warning", "Running"},
      {"Pod/ledger-after-reboot", "shop", "Ready", "Running"},
      {"Namespace/legacy", "", "Warning", "Terminating"},
      {"Namespace/shop", "", "Ready", std::nullopt},
      // The node's STATUS as kubectl prints it.
      {"Node/worker-1", "", "Ready", "Ready"},
      {"Node/worker-2", "", "Failed", "NotReady,SchedulingDisabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const TopologyNode* node = test::find_node(*topology, graph_id(c.id, "real", c.ns));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->status, c.status);
    EXPECT_EQ(node->detail, c.detail);
  }
}

TEST_F(GraphBuild, NoContexts) {
  auto topology = build({}, {"shop"});
  ASSERT_FALSE(topology);
  EXPECT_EQ(topology.error(), "No contexts provided");
  for (const auto& line : messages())
    EXPECT_FALSE(line.starts_with("Topology graph built")) << line;
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(GraphBuild, PartialSnapshots) {
  for (const char* ns : {"two", "three"}) {
    fake_.add_object({{"apiVersion", "v1"},
                      {"kind", "Service"},
                      {"metadata", {{"name", "s"}, {"namespace", ns}}}});
  }
  struct Case {
    const char* name;
    platform::async::Clock::duration step;  // per reading of the clock
    std::vector<std::string> namespaces;
    std::vector<std::size_t> snapshot_sizes;
  };
  const std::size_t nodes = 1, shop = built_in_memory("prod", {"shop"}).nodes.size();
  const Case cases[] = {
      // Frozen time: only the first snapshot, right after the Nodes.
      {"time stands still", 0ms, {"shop", "two", "three"}, {nodes}},
      // Readings at 0, 250, 500 and 750 ms: the second namespace's is the first 400 ms after the
      // last.
      {"250 ms between readings", 250ms, {"shop", "two", "three"}, {nodes, shop + 2}},
      {"400 ms between readings",
       400ms,
       {"shop", "two", "three"},
       {nodes, shop, shop + 2, shop + 4}},
      {"no namespaces", 400ms, {}, {nodes}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SteppingClock clock(c.step);
    std::vector<Topology> snapshots;
    auto topology = build(
        {"prod"}, c.namespaces, true, [&](Topology t) { snapshots.push_back(std::move(t)); },
        &clock);
    ASSERT_TRUE(topology) << topology.error();
    std::vector<std::size_t> sizes;
    for (const auto& s : snapshots) {
      sizes.push_back(s.nodes.size());
      // A snapshot is a copy of the graph so far.
      EXPECT_TRUE(std::equal(s.nodes.begin(), s.nodes.end(), topology->nodes.begin()));
      EXPECT_EQ(s.kinds, topology_kinds());
    }
    EXPECT_EQ(sizes, c.snapshot_sizes);
  }
}

// [SECTION] Determinism

std::vector<json> generated_namespace(const std::string& ns) {
  std::vector<json> items;
  auto meta = [&](const std::string& name, const std::string& uid) {
    return json{{"name", name},
                {"namespace", ns},
                {"uid", uid},
                {"creationTimestamp", "2025-02-01T10:00:00Z"}};
  };
  for (int d = 0; d < 3; ++d) {
    const std::string app = "app" + std::to_string(d);
    items.push_back({{"apiVersion", "apps/v1"},
                     {"kind", "Deployment"},
                     {"metadata", meta(app, "d-" + app)},
                     {"spec", {{"replicas", 2}}},
                     {"status", {{"readyReplicas", d}}}});
    json rs_meta = meta(app + "-rs", "rs-" + app);
    rs_meta["ownerReferences"] = {
        {{"kind", "Deployment"}, {"uid", "d-" + app}, {"controller", true}}};
    items.push_back({{"apiVersion", "apps/v1"},
                     {"kind", "ReplicaSet"},
                     {"metadata", rs_meta},
                     {"spec", {{"replicas", 2}}}});
    for (int p = 0; p < 3; ++p) {
      const std::string name = app + "-rs-" + std::to_string(p);
      json pod_meta = meta(name, "pod-" + name);
      pod_meta["labels"] = {{"app", app}};
      pod_meta["ownerReferences"] = {
          {{"kind", "ReplicaSet"}, {"uid", "rs-" + app}, {"controller", true}}};
      items.push_back(
          {{"apiVersion", "v1"},
           {"kind", "Pod"},
           {"metadata", pod_meta},
           {"spec",
            {{"nodeName", "node-a"},
             {"containers",
              {{{"name", "c"}, {"envFrom", {{{"configMapRef", {{"name", "shared"}}}}}}}}}}},
           {"status", {{"phase", "Running"}}}});
      items.push_back({{"apiVersion", "v1"},
                       {"kind", "Event"},
                       {"metadata", meta("ev-" + name, "ev-" + name)},
                       {"type", "Warning"},
                       {"reason", "BackOff"},
                       {"involvedObject", {{"kind", "Pod"}, {"name", name}}}});
    }
    items.push_back({{"apiVersion", "v1"},
                     {"kind", "Service"},
                     {"metadata", meta(app, "svc-" + app)},
                     {"spec", {{"selector", {{"app", app}}}}}});
  }
  json ingress = json::parse(
      R"({"apiVersion":"networking.k8s.io/v1","kind":"Ingress","spec":{"rules":[{"http":{"paths":[
      {"backend":{"service":{"name":"app1"}}},{"backend":{"service":{"name":"app0"}}}]}}]}})");
  ingress["metadata"] = meta("front", "ing");
  items.push_back(ingress);
  return items;
}

using NodeKey = std::tuple<std::string, std::string, std::optional<std::string>, std::size_t>;
using LinkKeyText = std::tuple<std::string, std::string, std::string>;

std::pair<std::vector<NodeKey>, std::vector<LinkKeyText>> sorted_form(const Topology& t) {
  std::vector<NodeKey> nodes;
  for (const auto& n : t.nodes)
    nodes.emplace_back(n.id, n.status, n.detail, n.warning_reasons.size());
  std::vector<LinkKeyText> links;
  for (const auto& l : t.links) links.emplace_back(l.source, l.target, l.relation);
  std::ranges::sort(nodes);
  std::ranges::sort(links);
  return {nodes, links};
}

TEST_F(GraphBuild, DeterministicForShuffledInput) {
  std::mt19937 random(20250202);
  std::vector<json> items = generated_namespace("gen");
  std::optional<std::pair<std::vector<NodeKey>, std::vector<LinkKeyText>>> first;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    test::FakeKube fake;
    write_kubeconfig({test::context_on("prod", fake)}, "prod");
    fake.add_object({{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", "node-a"}}}});
    std::ranges::shuffle(items, random);
    for (const auto& item : items) fake.add_object(item);
    // Slow some reads so they finish in another order than they were asked.
    fake.delay("/pods$", std::chrono::milliseconds(20 * round));
    fake.delay("/services$", std::chrono::milliseconds(30 - 10 * round));

    auto a = build({"prod"}, {"gen"});
    auto b = build({"prod"}, {"gen"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);  // the same input gives the same graph, order included
    const auto form = sorted_form(*a);
    EXPECT_EQ(form.first.size(),
              1u + 1u + 3u + 9u + 1u + 3u +
                  1u);  // Node, Namespace, Deployments, Pods, ConfigMap, Services, Ingress
    if (!first) {
      first = form;
    } else {
      EXPECT_EQ(form, *first);
    }
  }
}

// A page of a million empty items, past any limit, is the list's failure:
// the build names it instead of drawing a node for each item.
TEST_F(GraphBuild, AListFarPastItsLimitIsNamedAsFailed) {
  fake_.pad_items("^/api/v1/namespaces/shop/pods$", 1'000'000);
  auto topology = build({"prod"}, {"shop"});
  ASSERT_TRUE(topology) << topology.error();
  ASSERT_EQ(topology->errors.size(), 1u) << ::testing::PrintToString(topology->errors);
  EXPECT_TRUE(topology->errors[0].starts_with("Pod in namespace shop: ")) << topology->errors[0];
  EXPECT_NE(topology->errors[0].find("far more than the 2000 asked for"), std::string::npos)
      << topology->errors[0];
}

// A dripping server holds the map one bound in all, not one a namespace:
// the namespaces after it are never asked for, and the errors name them.
TEST_F(GraphBuild, ADrippingServerEndsTheWholeReadAtOneBound) {
  struct Bound {
    ~Bound() { set_kube_read_bound(60s); }
  } restore;
  set_kube_read_bound(1s);
  fake_.drip("^/api/v1/namespaces/shop/pods$", 1ms);  // seconds for the list
  auto topology = build({"prod"}, {"shop", "b", "c"});
  ASSERT_TRUE(topology) << topology.error();
  EXPECT_FALSE(topology->nodes.empty()) << "the nodes read before the bound stay";
  const std::string expected =
      "The map's read ended at its bound: the API server did not send its whole answer within "
      "1 s; namespaces not read: shop, b, c";
  EXPECT_NE(std::ranges::find(topology->errors, expected), topology->errors.end())
      << ::testing::PrintToString(topology->errors);
  for (const auto& request : fake_.requests()) {
    EXPECT_FALSE(request.path.find("/namespaces/b/") != std::string::npos ||
                 request.path.find("/namespaces/c/") != std::string::npos)
        << request.path;
  }
}

}  // namespace
}  // namespace tarvelin::core
