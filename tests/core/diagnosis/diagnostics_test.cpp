/*
 * Checks the cluster diagnostics snapshot against a fake API server, along with two of the plain
 * functions that build it. The fixture fills the server and writes a kubeconfig; a test then adds
 * faults, delays or padding, calls collect, and compares rows, errors, usage and log lines. Faults
 * and recorded requests stay on the server until cleared, so tests that loop over cases reset what
 * they use before each collection. The expected counts and CPU figures follow from what the
 * fixture's constructor loads, so changing an object there changes numbers in several tests. The
 * tests of usage_status and append_cause_facts need no server.
 */
#include "core/diagnosis/diagnostics.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "core/cluster/k8s_client.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/diagnosis/diagnostics_fixtures.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A small cluster on the fake API server: the hand-written nodes and pods of
// tests/support/fixtures/objects (pods in "shop"), one pod of kubectl's
// deployment template in "tools", and the events of .../diagnostics.

json with_requests(json pod, std::string_view node, std::string_view cpu) {
  // Works on its own copy of the pod. The first container's resources are replaced as a whole, so
  // limits the fixture file may have set there are gone too.
  pod["spec"]["nodeName"] = node;
  pod["spec"]["containers"][0]["resources"] = {{"requests", {{"cpu", cpu}}}};
  return pod;
}

// Has no namespace because NodeMetrics, like the Node it describes, is cluster-scoped.
json node_metrics(const std::string& name) {
  return {{"apiVersion", "metrics.k8s.io/v1beta1"},
          {"kind", "NodeMetrics"},
          {"metadata", {{"name", name}}},
          {"usage", {{"cpu", "250m"}, {"memory", "1Gi"}}}};
}

// The 5m of CPU comes back as 5.0 millicores in the usage test.
json pod_metrics(const std::string& ns, const std::string& name) {
  return {{"apiVersion", "metrics.k8s.io/v1beta1"},
          {"kind", "PodMetrics"},
          {"metadata", {{"name", name}, {"namespace", ns}}},
          {"containers",
           json::array({{{"name", "nginx"}, {"usage", {{"cpu", "5m"}, {"memory", "1Mi"}}}}})}};
}

// 500000000 nanocores is half a core and 1073741824 bytes is 1Gi. The pod list is empty on purpose
// for the tests: a kubelet read yields node usage but no pod usage.
std::string kubelet_summary(const std::string& node) {
  return json{{"node",
               {{"nodeName", node},
                {"cpu", {{"usageNanoCores", 500000000}}},
                {"memory", {{"workingSetBytes", 1073741824}}},
                {"fs", {{"usedBytes", 1000}, {"capacityBytes", 5000}}}}},
              {"pods", json::array()}}
      .dump();
}

// googletest builds a new fixture for each test, so faults, delays and extra objects from one test
// never reach the next. Within a test they stay until cleared.
class Diagnosis : public test::AccessTest {
 protected:
  Diagnosis() {
    // "prod" is the working cluster and "gone" is a context whose server cannot be reached. A name
    // absent from this list, such as "missing", fails earlier, while its config is loaded.
    write_kubeconfig({test::context_on("prod", fake), test::unreachable_context("gone")}, "prod");
    const json nodes = test::load_object_fixture("nodes_and_storage");
    for (const char* name : {"worker-1", "worker-2"}) {
      json node = test::list_item(nodes, name);
      // Overwrites the fixture's allocatable so that the node rows have a known figure: 3920m
      // becomes 3920 millicores.
      node["status"]["allocatable"] = {{"cpu", "3920m"}, {"memory", "15Gi"}, {"pods", "110"}};
      fake.add_object(node);
      fake.set_node_proxy(name, "stats/summary", kubelet_summary(name));
    }
    const json pods = test::load_object_fixture("pods");
    for (const char* name : {"running-ready", "crash-loop-back-off", "pending-unschedulable"}) {
      json pod = test::list_item(pods, name);
      // The pending pod keeps no node and no set request, so it adds a pod row but nothing to a
      // node's load. The other two request 250m each, one on each worker.
      if (std::string_view(name) != "pending-unschedulable")
        pod = with_requests(
            pod, name == std::string_view("running-ready") ? "worker-1" : "worker-2", "250m");
      fake.add_object(pod);
      shop_pods.push_back(name);
    }
    // Puts a pod of another namespace on worker-1, which makes its load depend on how widely pods
    // were listed: 250m + 1000m = 1250m across the cluster, 250m from "shop" alone.
    fake.add_object(with_requests(test::template_pod("tools", "tool-1"), "worker-1", "1"));
    const json events = test::load_diagnostics_fixture("events");
    for (const auto& event : events["items"]) {
      // Events without a namespace are left out; the 9 events the tests expect are counted from
      // those added here.
      if (event["metadata"].contains("namespace")) fake.add_object(event);
    }
  }
  // The deadline is set through a free function and outlives the fixture, so it is put back here
  // for whichever test runs next in the process.
  ~Diagnosis() override { set_kube_request_deadline(30s); }

  // An empty namespaces list means the whole cluster. ASSERT cannot be used in a function that
  // returns a value, so a failed collection is recorded and an empty snapshot returned, which lets
  // the caller's checks go on without reading a missing value.
  ClusterDiagnostics collect(std::vector<std::string> contexts,
                             std::vector<std::string> namespaces) {
    auto snapshot = run(collect_cluster_diagnostics(std::move(contexts), std::move(namespaces)));
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? std::move(*snapshot) : ClusterDiagnostics{};
  }

  // Compares the whole path, so a namespaced list such as /api/v1/namespaces/shop/pods does not
  // count towards /api/v1/pods.
  std::size_t requests_to(std::string_view path) const {
    const auto all = fake.requests();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; }));
  }

  // The pointer refers into the snapshot's own vector, so the snapshot must outlive it. A missing
  // row is recorded as a failure and gives null; callers still have to stop before using the
  // pointer.
  const NodeStatusRow* node_row(const ClusterDiagnostics& snapshot, std::string_view name) {
    for (const auto& row : snapshot.nodes)
      if (row.name == name) return &row;
    ADD_FAILURE() << "no node row " << name;
    return nullptr;
  }

  test::FakeKube fake;
  std::vector<std::string> shop_pods;
};

// The two failures differ in kind: "gone" is configured but does not answer, "missing" is not in
// the kubeconfig at all. Neither may cost "prod" its rows.
TEST_F(Diagnosis, AnUnreadableContextIsOneErrorBesideTheOthersRows) {
  // Must exist before the collection starts, or the first of the two log lines is missed.
  platform::log::LogCapture capture;
  const ClusterDiagnostics snapshot = collect({"prod", "gone", "missing"}, {});
  ASSERT_EQ(snapshot.errors.size(), 2u);
  EXPECT_TRUE(snapshot.errors[0].starts_with("gone: ")) << snapshot.errors[0];
  EXPECT_EQ(snapshot.errors[1].rfind("missing: Failed to load config for context 'missing'", 0), 0u)
      << snapshot.errors[1];
  EXPECT_EQ(snapshot.nodes.size(), 2u);
  // Three pods from "shop" and one from "tools", because no namespace was chosen.
  EXPECT_EQ(snapshot.pods.size(), 4u);
  ASSERT_EQ(snapshot.usage.size(), 1u);
  EXPECT_EQ(snapshot.usage[0].context, "prod");
  for (const auto& row : snapshot.pods) EXPECT_EQ(row.context, "prod");
  for (const auto& row : snapshot.events) EXPECT_EQ(row.context, "prod");
  EXPECT_TRUE(snapshot.generated_at.ends_with("+00:00")) << snapshot.generated_at;
  EXPECT_EQ(
      test::logged(capture, "tarvelin_core::diagnostics", "INFO"),
      (std::vector<std::string>{"Collecting cluster diagnostics for 3 context(s), 0 namespace(s)",
                                "Diagnostics collected: 2 nodes, 4 pods, 9 events, 2 error(s)"}));
}

TEST_F(Diagnosis, ContextsComeBackInTheOrderAskedWhateverOrderTheyFinish) {
  // The first context's server answers last.
  fake.delay("^/api/v1/nodes$", 300ms);
  // Holds one pod and no nodes, so it has far less to answer than the delayed server.
  test::FakeKube quick;
  quick.add_object(test::template_pod("shop", "q-1"));
  // Replaces the constructor's contexts; the fixture's server is now called "slow".
  write_kubeconfig({test::context_on("slow", fake), test::context_on("quick", quick)});
  const ClusterDiagnostics snapshot = collect({"slow", "quick"}, {"shop"});
  EXPECT_TRUE(snapshot.errors.empty());
  ASSERT_EQ(snapshot.usage.size(), 2u);
  EXPECT_EQ(snapshot.usage[0].context, "slow");
  EXPECT_EQ(snapshot.usage[1].context, "quick");
  // Three "shop" pods of the slow context come first, then q-1 at index 3. Were rows appended as
  // contexts finish, q-1 would be at index 0.
  ASSERT_EQ(snapshot.pods.size(), 4u);
  EXPECT_EQ(snapshot.pods[0].context, "slow");
  EXPECT_EQ(snapshot.pods[3].context, "quick");
  EXPECT_EQ(snapshot.pods[3].name, "q-1");
  ASSERT_EQ(snapshot.causes.pods.size(), 4u);
  EXPECT_EQ(snapshot.causes.pods[3].context, "quick");
  // Both nodes belong to the slow context, since the quick server has none.
  EXPECT_EQ(snapshot.nodes.size(), 2u);
  EXPECT_EQ(snapshot.nodes.front().context, "slow");
}

// An empty request is a success with nothing in it, not an error: the time stamp is still set and
// the namespace is still counted in the first log line.
TEST_F(Diagnosis, NoContextsGiveAnEmptySnapshotAndBothLogLines) {
  platform::log::LogCapture capture;
  const ClusterDiagnostics snapshot = collect({}, {"shop"});
  EXPECT_TRUE(snapshot.nodes.empty() && snapshot.pods.empty() && snapshot.events.empty());
  EXPECT_TRUE(snapshot.errors.empty() && snapshot.usage.empty());
  EXPECT_FALSE(snapshot.generated_at.empty());
  EXPECT_EQ(
      test::logged(capture, "tarvelin_core::diagnostics", "INFO"),
      (std::vector<std::string>{"Collecting cluster diagnostics for 0 context(s), 1 namespace(s)",
                                "Diagnostics collected: 0 nodes, 0 pods, 0 events, 0 error(s)"}));
}

TEST_F(Diagnosis, NodeLoadCountsEveryPodOnTheNodeUnlessTheClusterListIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> namespaces;
    bool refuse_cluster_pods;
    double worker_1_cpu;  // shop's running-ready 250m, tools' tool-1 1000m
    // Number of GETs for the cluster-wide pod list. A refused request is recorded as well, so the
    // refused case also expects 1.
    std::size_t pod_lists;
    // Number of log lines saying that node load is limited to the requested namespaces.
    std::size_t info_lines;
  };
  const Case cases[] = {
      {"all namespaces: one pod list", {}, false, 1250, 1, 0},
      {"shop only, cluster list read", {"shop"}, false, 1250, 1, 0},
      {"shop only, cluster list refused", {"shop"}, true, 250, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are cleared, as the refusal would otherwise last into later cases and the request count
    // would add up over them.
    fake.clear_faults();
    fake.clear_requests();
    // The pattern is anchored at both ends, so the pod list of "shop" itself still answers.
    if (c.refuse_cluster_pods) fake.fail("GET", "^/api/v1/pods$", 403);
    platform::log::LogCapture capture;
    const ClusterDiagnostics snapshot = collect({"prod"}, c.namespaces);
    // The refused cluster list is no error entry, because the chosen namespace was read in full;
    // the log line is the sole notice.
    EXPECT_TRUE(snapshot.errors.empty());
    const NodeStatusRow* worker = node_row(snapshot, "worker-1");
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->cpu_requested_millicores, c.worker_1_cpu);
    EXPECT_EQ(worker->cpu_allocatable_millicores, 3920);
    // With all namespaces asked for, one list has to serve both the pod rows and the node load.
    EXPECT_EQ(requests_to("/api/v1/pods"), c.pod_lists);
    // Pod rows and pod facts cover exactly the chosen namespaces, healthy pods too.
    const std::size_t pods = c.namespaces.empty() ? 4 : 3;
    EXPECT_EQ(snapshot.pods.size(), pods);
    EXPECT_EQ(snapshot.causes.pods.size(), pods);
    const auto lines = test::logged(capture, "tarvelin_core::diagnostics", "INFO");
    // Matches just the fixed start and end, leaving the error text in the middle free to change.
    const auto limited = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("cluster-wide pod list unavailable (ApiError: ") &&
             line.ends_with("), node load limited to the requested namespaces");
    });
    EXPECT_EQ(static_cast<std::size_t>(limited), c.info_lines);
  }
}

TEST_F(Diagnosis, RefusedListsLeaveTheirRowsEmptyAndSaySo) {
  struct Case {
    const char* name;
    std::vector<std::string> refused;  // path patterns answered with 403
    // context_answers tells whether the context gets a usage entry; pods_read whether there are
    // pod rows.
    bool context_answers, pods_read;
    std::size_t nodes, events;
    std::string note;  // start of the error entry
  };
  // In the last case the event list is not refused, yet no events are expected: with neither nodes
  // nor pods the context counts as failed, and its one error names no list.
  const Case cases[] = {
      {"nodes", {"^/api/v1/nodes$"}, true, true, 0, 9, "prod: Nodes unavailable (ApiError: "},
      {"events", {"/events$"}, true, true, 2, 0, "prod: Events unavailable (ApiError: "},
      {"deployments",
       {"/deployments$"},
       true,
       true,
       2,
       9,
       "prod: Deployments unavailable (ApiError: "},
      // The nodes were read: the context answers without its pods.
      {"pods in every chosen namespace",
       {"/namespaces/[^/]+/pods$"},
       true,
       false,
       2,
       9,
       "prod: Pods unavailable (ApiError: "},
      {"pods and nodes",
       {"/namespaces/[^/]+/pods$", "^/api/v1/nodes$"},
       false,
       false,
       0,
       0,
       "prod: ApiError: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    for (const std::string& refused : c.refused) fake.fail("GET", refused, 403);
    // Naming the namespaces makes the pod rows come from the namespaced lists, which is what the
    // pod patterns match.
    const ClusterDiagnostics snapshot = collect({"prod"}, {"shop", "tools"});
    EXPECT_EQ(snapshot.nodes.size(), c.nodes);
    EXPECT_EQ(snapshot.events.size(), c.events);
    EXPECT_EQ(snapshot.usage.size(), c.context_answers ? 1u : 0u);
    EXPECT_EQ(snapshot.pods.empty(), !c.pods_read);
    // Two namespaces are refused in the pod cases, but they share one entry.
    ASSERT_EQ(snapshot.errors.size(), 1u);
    EXPECT_TRUE(snapshot.errors[0].starts_with(c.note)) << snapshot.errors[0];
  }
}

TEST_F(Diagnosis, UsageFromMetricsServerOrTheKubelets) {
  struct Case {
    const char* name;
    bool metrics_server;
    bool kubelets_refused;
    UsageSource node_source, pod_source;
    std::optional<UsageUnavailable::Kind> unavailable;
  };
  // In the second case pod usage has no source because the kubelet summary carries no pods. In the
  // third the 403 of the kubelets becomes Forbidden.
  const Case cases[] = {
      {"metrics-server", true, false, UsageSource::metrics_server, UsageSource::metrics_server, {}},
      {"kubelets only", false, false, UsageSource::kubelet, UsageSource::none, {}},
      {"neither", false, true, UsageSource::none, UsageSource::none,
       UsageUnavailable::Kind::Forbidden},
  };
  // The metrics objects stay on the server through all cases; the 404 below hides them where a
  // cluster without metrics-server is wanted.
  for (const char* node : {"worker-1", "worker-2"}) fake.add_object(node_metrics(node));
  fake.add_object(pod_metrics("shop", "running-ready"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    if (!c.metrics_server) fake.fail("GET", "^/apis/metrics.k8s.io/", 404);
    if (c.kubelets_refused) fake.fail("GET", "/proxy/stats/summary$", 403);
    const ClusterDiagnostics snapshot = collect({"prod"}, {"shop"});
    ASSERT_EQ(snapshot.usage.size(), 1u);
    const UsageStatus& usage = snapshot.usage[0];
    EXPECT_EQ(usage.node_source, c.node_source);
    EXPECT_EQ(usage.pod_source, c.pod_source);
    // Compares the kind alone, so the wording that goes with it is not pinned here.
    EXPECT_EQ(usage.unavailable ? std::optional(usage.unavailable->kind) : std::nullopt,
              c.unavailable);
    EXPECT_EQ(usage.unread_nodes, c.kubelets_refused
                                      ? (std::vector<std::string>{"worker-1", "worker-2"})
                                      : std::vector<std::string>{});
    const NodeStatusRow* worker = node_row(snapshot, "worker-1");
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->cpu_used_millicores.has_value(), c.node_source != UsageSource::none);
    const auto ready =
        std::find_if(snapshot.pods.begin(), snapshot.pods.end(),
                     [](const PodStatusRow& row) { return row.name == "running-ready"; });
    ASSERT_NE(ready, snapshot.pods.end());
    // running-ready is the one pod with metrics, and kubelets give no pod figures here, so the
    // value is 5.0 or absent.
    EXPECT_EQ(ready->cpu_usage_millicores, c.metrics_server ? std::optional(5.0) : std::nullopt);
  }
}

TEST(UsageStatusRule, SourcesAndWhyTheKubeletsGaveNothing) {
  UsageFigures figures;
  figures.nodes["a"].source = UsageSource::kubelet;  // a source without a value does not count
  // Has both a value and a source, so this entry alone makes the kubelet the node source.
  figures.nodes["b"] = NodeUsage{.cpu_millicores = 1.0,
                                 .memory_bytes = {},
                                 .fs_used_bytes = {},
                                 .fs_capacity_bytes = {},
                                 .capacity = {},
                                 .allocatable = {},
                                 .source = UsageSource::kubelet};
  figures.pods[PodKey{"ns", "p"}].memory_bytes = 1.0;  // a value without a source does not count
  figures.kubelet_outcome = {KubeletOutcome::Kind::Unreachable, "timed out"};
  // Inserted as z before m, while the status must list them by name.
  figures.unread_nodes["z"] = {KubeletReadError::Kind::TimedOut, ""};
  figures.unread_nodes["m"] = {KubeletReadError::Kind::Skipped, ""};
  UsageStatus status = usage_status("prod", figures);
  EXPECT_EQ(status.node_source, UsageSource::kubelet);
  EXPECT_EQ(status.pod_source, UsageSource::none);
  // The reason is reported even though node b has a figure: a partial kubelet read still says what
  // went wrong.
  EXPECT_EQ(status.unavailable,
            (UsageUnavailable{UsageUnavailable::Kind::Unreachable, "timed out"}));
  EXPECT_EQ(status.unread_nodes, (std::vector<std::string>{"m", "z"}));

  // Node b still comes from the kubelet, so this shows metrics-server winning over a mixed set.
  // The kubelet outcome and unread nodes remain in the figures, yet the status drops them once
  // from_metrics_server is set.
  figures.nodes["c"] = figures.nodes["b"];
  figures.nodes["c"].source = UsageSource::metrics_server;
  figures.from_metrics_server = true;
  status = usage_status("prod", figures);
  EXPECT_EQ(status.node_source, UsageSource::metrics_server);
  EXPECT_FALSE(status.unavailable.has_value());
  EXPECT_TRUE(status.unread_nodes.empty());
}

// Pods are the one list filled on both sides: 2 + 1 = 3 shows that the second call appends and
// does not replace. Default elements are enough, as just the sizes are compared.
TEST(AppendCauseFacts, EachListGoesToTheListOfItsName) {
  CauseFacts all;
  CauseFacts one;
  one.pods.resize(2);
  one.rollouts.resize(1);
  one.config_changes.resize(3);
  CauseFacts two;
  two.pods.resize(1);
  two.jobs.resize(4);
  two.claims.resize(1);
  two.services.resize(2);
  append_cause_facts(all, std::move(one));
  append_cause_facts(all, std::move(two));
  EXPECT_EQ(all.pods.size(), 3u);
  EXPECT_EQ(all.rollouts.size(), 1u);
  EXPECT_EQ(all.jobs.size(), 4u);
  EXPECT_EQ(all.services.size(), 2u);
  EXPECT_EQ(all.claims.size(), 1u);
  EXPECT_EQ(all.config_changes.size(), 3u);
}

// A server that puts a million empty items in a page, past any limit: the
// list is refused as a forbidden one is, its error naming the page.
TEST_F(Diagnosis, AListFarPastItsLimitIsRefusedLikeAForbiddenOne) {
  // The note for pods stops at the context name, so that case relies on the check for the limit's
  // wording below.
  const struct {
    const char* name;
    const char* padded;
    std::string note;
  } cases[] = {
      {"nodes", "^/api/v1/nodes$", "prod: Nodes unavailable ("},
      {"events", "/events$", "prod: Events unavailable ("},
      {"pods in every chosen namespace", "/namespaces/[^/]+/pods$", "prod: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_faults();
    // The padding applies to each list the pattern matches, so events and pods are oversized in
    // both namespaces and still give a single error.
    fake.pad_items(c.padded, 1'000'000);
    const ClusterDiagnostics snapshot = collect({"prod"}, {"shop", "tools"});
    ASSERT_EQ(snapshot.errors.size(), 1u);
    EXPECT_TRUE(snapshot.errors[0].starts_with(c.note)) << snapshot.errors[0];
    EXPECT_NE(snapshot.errors[0].find("far more than the 2000 asked for"), std::string::npos)
        << snapshot.errors[0];
  }
}

}  // namespace
}  // namespace tarvelin::core
