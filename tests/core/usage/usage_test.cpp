/*
 * Checks how usage figures are put together from the metrics server and from the kubelets, and
 * which requests that costs. The UsageRules tests call the pure parts directly: the cap on node
 * names, the summary of many reads, the refresh interval, traffic rates and the merge. The
 * UsageOnCluster tests run collect_usage and topology_usage against a fake API server, using its
 * request log to prove what was or was not asked. Traffic rates need a TrafficMemory that lives
 * across runs. The UsageTask tests start one step earlier, from a kubeconfig context.
 */
#include "core/usage/usage.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/clock.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/connection.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace async = platform::async;
using nlohmann::json;
using namespace std::chrono_literals;
using ErrorKind = KubeletReadError::Kind;
using OutcomeKind = KubeletOutcome::Kind;
using Clock = async::Clock;

// [SECTION] Rules without a cluster

TEST(UsageRules, NodeNamesAreCappedAtOneHundredFifty) {
  // Counting from 1000 keeps the names at four digits, so sorting them as text matches their
  // numeric order.
  auto names = [](int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("n" + std::to_string(1000 + i));
    return out;
  };
  for (const int count : {0, 150, 151, 152}) {
    SCOPED_TRACE(count);
    const CappedNodeNames capped = cap_node_names(names(count));
    EXPECT_EQ(capped.read.size(), std::min<std::size_t>(count, 150));
    EXPECT_EQ(capped.skipped.size(), count > 150 ? count - 150 : 0);
    if (count > 150) {
      EXPECT_EQ(capped.read.back(), "n1149");
      EXPECT_EQ(capped.skipped.front(), "n1150");
    }
  }
}

KubeletNodeRead answered(const std::string& node) { return {node, KubeletReading{}}; }
KubeletNodeRead refused(const std::string& node, const std::string& message) {
  return {node, std::unexpected(KubeletReadError{ErrorKind::Forbidden, message})};
}
KubeletNodeRead timed_out(const std::string& node) {
  return {node, std::unexpected(KubeletReadError{ErrorKind::TimedOut, {}})};
}
KubeletNodeRead failed(const std::string& node, const std::string& text) {
  return {node, std::unexpected(KubeletReadError{ErrorKind::Failed, text})};
}

// One answer outweighs any failure, even if it has no figures. Without an answer the first refusal
// counts, so "no proxy" is reported although a time-out arrived before it and another refusal
// after. With neither, the first failure gives the reason, which is why the order of the reads
// matters.
TEST(UsageRules, KubeletOutcomeFromResultsInArrivalOrder) {
  struct Case {
    const char* name;
    std::vector<KubeletNodeRead> reads;
    KubeletOutcome expected;
  };
  const Case cases[] = {
      {"nothing asked", {}, {OutcomeKind::NotRead, ""}},
      {"all timed out", {timed_out("a"), timed_out("b")}, {OutcomeKind::Unreachable, "timed out"}},
      {"one refusal among time-outs",
       {timed_out("a"), refused("b", "no proxy"), refused("c", "later")},
       {OutcomeKind::Forbidden, "no proxy"}},
      {"one answer among failures",
       {failed("a", "500: boom"), answered("b"), refused("c", "x")},
       {OutcomeKind::Answered, ""}},
      {"first failure names the reason",
       {failed("a", "connection refused"), timed_out("b")},
       {OutcomeKind::Unreachable, "connection refused"}},
      {"time-out first",
       {timed_out("a"), failed("b", "x")},
       {OutcomeKind::Unreachable, "timed out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarize_kubelet_reads(c.reads), c.expected);
  }
}

// The result is how many refreshes cover ten seconds, rounded up: 10000 / 3000 = 3.33 gives 4. It
// never drops below 1, so a 60 s interval reads usage each time. An interval of 0 must not be
// divided by, and UINT64_MAX must not overflow in the rounding. With manual refresh each refresh
// counts.
TEST(UsageRules, UsageIsDueEveryTenSecondsOfRefreshes) {
  struct Case {
    bool auto_refresh;
    std::uint64_t interval_ms;
    std::uint64_t every;
  };
  const Case cases[] = {
      {true, 2000, 5},  {true, 3000, 4}, {true, 10000, 1}, {true, 60000, 1},
      {true, 1, 10000}, {true, 0, 1},    {false, 2000, 1}, {true, UINT64_MAX, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval_ms) + (c.auto_refresh ? " auto" : " manual"));
    EXPECT_EQ(usage_refresh_every(c.auto_refresh, c.interval_ms), c.every);
  }
}

// The fixed 7, 8 and 9 make it easy to see in a merge which figures came from the kubelet.
KubeletPodReading pod_reading(const std::string& ns, const std::string& name,
                              std::optional<std::string> uid,
                              std::optional<NetworkCounters> network) {
  KubeletPodReading pod;
  pod.namespace_name = ns;
  pod.name = name;
  pod.uid = std::move(uid);
  pod.network = network;
  pod.cpu_millicores = 7.0;
  pod.memory_bytes = 8.0;
  pod.ephemeral_bytes = 9.0;
  return pod;
}

// Successive readings of one pod: rates come from consecutive kubelet times.
TEST(UsageRules, TrafficRatesFromConsecutiveReadings) {
  // The fields are the node names to read, then whether node figures, pod figures and pod traffic
  // are wanted.
  const UsageRequest pods_only{{}, false, true, false};
  // Shared by all steps, while the figures are built anew in each, so a rate can come only from
  // here.
  TrafficMemory memory;
  const Clock::time_point start{};
  struct Step {
    const char* name;
    Clock::duration taken;  // monotonic time of the run
    // Rates divide by the difference of these kubelet times, not of the run times above. The run
    // time serves just to decide when an entry is too old.
    std::int64_t at;        // kubelet network time
    std::uint64_t rx, tx;
    std::optional<double> rx_rate, tx_rate;
  };
  // The second step gives (15000 - 5000) / 10 = 1000 and (600 - 100) / 10 = 50. An unchanged
  // kubelet time repeats those rates. When one counter falls, both rates go, though sent bytes
  // rose from 600 to 700, and the new values become the base: (500 - 100) / 4 = 100 and (708 -
  // 700) / 4 = 2. The reading at 950 s comes exactly 900 s after the one at 50 s, which is already
  // too old.
  const Step steps[] = {
      {"first reading has no rates", 0s, 1000, 5000, 100, {}, {}},
      {"ten seconds later", 10s, 1010, 15000, 600, 1000.0, 50.0},
      {"kubelet did not refresh", 20s, 1010, 15000, 600, 1000.0, 50.0},
      {"counter went down", 30s, 1020, 100, 700, {}, {}},
      {"rates against the new counters", 40s, 1024, 500, 708, 100.0, 2.0},
      {"kubelet time went back", 50s, 1000, 900, 900, {}, {}},
      {"forgotten after 900 s unrefreshed", 950s, 2000, 100000, 100000, {}, {}},
      {"then rated again", 960s, 2005, 100005, 100010, 1.0, 2.0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    UsageFigures figures;
    KubeletReading reading;
    reading.pods.push_back(
        pod_reading("ns", "web", "uid-1", NetworkCounters{step.rx, step.tx, 3, 4, step.at}));
    // The two true flags let kubelet CPU and memory in; the last argument is the run's monotonic
    // time, set by hand so nothing waits.
    merge_kubelet_reading(figures, "n1", std::move(reading), pods_only, true, true, memory,
                          start + step.taken);
    const PodUsage* usage = find_pod_usage(figures.pods, "ns", "web");
    ASSERT_NE(usage, nullptr);
    ASSERT_TRUE(usage->traffic);
    EXPECT_EQ(usage->traffic->rx_per_second, step.rx_rate);
    EXPECT_EQ(usage->traffic->tx_per_second, step.tx_rate);
    EXPECT_EQ(usage->traffic->rx_errors, 3u);
    EXPECT_EQ(usage->traffic->tx_errors, 4u);
  }
  // One uid keeps one entry, however many readings replaced it.
  EXPECT_EQ(memory.size(), 1u);
}

// Sweeps of the memory run at most once a second; a lookup in between must
// still forget an entry that reached its lifetime.
TEST(UsageRules, TrafficEntryPastItsLifetimeIsForgottenBetweenSweeps) {
  TrafficMemory memory;
  const Clock::time_point start{};
  EXPECT_FALSE(memory.record("a", NetworkCounters{0, 0, 0, 0, 100}, start));
  // A sweep at this moment leaves "a" in place, since it is 899.5 s old and the lifetime is 900 s.
  EXPECT_FALSE(memory.record("b", NetworkCounters{0, 0, 0, 0, 100}, start + 899500ms));
  // Only 0.7 s after the previous call, so no new sweep is due, yet "a" is now 900.2 s old. Had it
  // been kept, the rate would be 900 / 900 = 1 and not absent.
  EXPECT_FALSE(memory.record("a", NetworkCounters{900, 900, 0, 0, 1000}, start + 900200ms));
  // "b" is 0.8 s old and still counts: 10 / 10 = 1 and 20 / 10 = 2.
  const auto rates = memory.record("b", NetworkCounters{10, 20, 0, 0, 110}, start + 900300ms);
  ASSERT_TRUE(rates);
  EXPECT_EQ(rates->rx_per_second, 1.0);
  EXPECT_EQ(rates->tx_per_second, 2.0);
}

TEST(UsageRules, MergeKeepsMetricsServerFiguresAndAddsKubeletOnes) {
  TrafficMemory memory;
  UsageFigures figures;
  figures.nodes["n1"].cpu_millicores = 100.0;
  figures.nodes["n1"].source = UsageSource::metrics_server;
  figures.nodes["n1"].fs_used_bytes = 1.0;
  figures.pods.insert_or_assign(PodKey{"ns", "metered"},
                                PodUsage{50.0, 60.0, {}, {}, UsageSource::metrics_server});
  // Does not appear in the kubelet reading below; a merge must leave such a pod as it was.
  figures.pods.insert_or_assign(PodKey{"ns", "stale"},
                                PodUsage{1.0, 1.0, {}, {}, UsageSource::metrics_server});

  KubeletReading reading;
  reading.cpu_millicores = 999.0;
  reading.fs_capacity_bytes = 500.0;  // fs_used_bytes absent: overwrites the old value
  const NetworkCounters counters{1, 2, 0, 0, 10};
  reading.pods.push_back(pod_reading("ns", "metered", "u-m", counters));
  reading.pods.push_back(pod_reading("ns", "unmetered", std::nullopt, counters));
  reading.pods.push_back(pod_reading("ns", "no-network", "u-n", std::nullopt));
  // With both flags false, the kubelet's CPU and memory do not replace metrics server figures, so
  // 999 is ignored for n1. The pod "unmetered" had no entry at all and therefore takes the
  // kubelet's 7.0.
  merge_kubelet_reading(figures, "n1", std::move(reading), UsageRequest{{}, true, true, false},
                        false, false, memory, Clock::time_point{});

  const NodeUsage& node = figures.nodes.at("n1");
  EXPECT_EQ(node.cpu_millicores, 100.0);
  EXPECT_EQ(node.source, UsageSource::metrics_server);
  EXPECT_FALSE(node.fs_used_bytes);
  EXPECT_EQ(node.fs_capacity_bytes, 500.0);

  const PodUsage* metered = find_pod_usage(figures.pods, "ns", "metered");
  ASSERT_NE(metered, nullptr);
  EXPECT_EQ(metered->cpu_millicores, 50.0);
  EXPECT_EQ(metered->source, UsageSource::metrics_server);
  EXPECT_EQ(metered->ephemeral_bytes, 9.0);
  ASSERT_TRUE(metered->traffic);
  // The counters are known after one reading, but a rate needs a second one.
  EXPECT_FALSE(metered->traffic->rx_per_second);

  const PodUsage* unmetered = find_pod_usage(figures.pods, "ns", "unmetered");
  ASSERT_NE(unmetered, nullptr);
  EXPECT_EQ(unmetered->source, UsageSource::kubelet);
  EXPECT_EQ(unmetered->cpu_millicores, 7.0);
  EXPECT_FALSE(unmetered->traffic);  // no uid
  EXPECT_FALSE(find_pod_usage(figures.pods, "ns", "no-network")->traffic);
  EXPECT_EQ(find_pod_usage(figures.pods, "ns", "stale")->cpu_millicores, 1.0);
  EXPECT_EQ(memory.size(), 1u);  // only the pod with counters and a uid

  // Kubelet CPU for nodes and pods replaces what was there.
  KubeletReading again;
  again.cpu_millicores = 999.0;
  again.pods.push_back(pod_reading("ns", "metered", std::nullopt, std::nullopt));
  merge_kubelet_reading(figures, "n2", std::move(again), UsageRequest{{}, true, true, false}, true,
                        true, memory, Clock::time_point{});
  EXPECT_EQ(figures.nodes.at("n2").cpu_millicores, 999.0);
  EXPECT_EQ(figures.nodes.at("n2").source, UsageSource::kubelet);
  EXPECT_EQ(find_pod_usage(figures.pods, "ns", "metered")->source, UsageSource::kubelet);
  // This reading brings no counters, so the traffic from the earlier merge is cleared and not
  // carried on.
  EXPECT_FALSE(find_pod_usage(figures.pods, "ns", "metered")->traffic);
}

// [SECTION] Against the fake cluster

json node_object(const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Node"},
          {"metadata", {{"name", name}}},
          {"status",
           {{"capacity", {{"cpu", "4"}, {"memory", "16Gi"}, {"ephemeral-storage", "100Gi"}}},
            {"allocatable", {{"cpu", "3800m"}, {"memory", "15Gi"}, {"pods", "110"}}}}}};
}

// One pod per node: ns/{node}-pod with uid {node}-uid.
std::string summary_of(const std::string& node, std::uint64_t rx) {
  // The network time is fixed, so two summaries from here differ in rx alone and can't give a rate
  // until the caller changes the time as well.
  json pod = {
      {"podRef", {{"name", node + "-pod"}, {"namespace", "ns"}, {"uid", node + "-uid"}}},
      {"cpu", {{"usageNanoCores", 20000000}}},
      {"memory", {{"workingSetBytes", 2048}}},
      {"ephemeral-storage", {{"usedBytes", 4096}}},
      {"network",
       {{"time", "2024-05-01T10:00:00Z"}, {"rxBytes", rx}, {"txBytes", 10}, {"rxErrors", 1}}}};
  // 500000000 nanocores are 500 millicores, against 250m in node_metrics below, so the CPU figure
  // tells which source was used. For pods it is 20 against 5.
  json summary = {{"node",
                   {{"nodeName", node},
                    {"cpu", {{"usageNanoCores", 500000000}}},
                    {"memory", {{"workingSetBytes", 1073741824}}},
                    {"fs", {{"usedBytes", 1000}, {"capacityBytes", 5000}}}}},
                  {"pods", json::array({pod})}};
  return summary.dump();
}

json node_metrics(const std::string& name) {
  return {{"apiVersion", "metrics.k8s.io/v1beta1"},
          {"kind", "NodeMetrics"},
          {"metadata", {{"name", name}}},
          {"usage", {{"cpu", "250m"}, {"memory", "1Gi"}}}};
}

json pod_metrics(const std::string& name) {
  return {{"apiVersion", "metrics.k8s.io/v1beta1"},
          {"kind", "PodMetrics"},
          {"metadata", {{"name", name}, {"namespace", "ns"}}},
          {"containers",
           json::array({{{"name", "c"}, {"usage", {{"cpu", "5m"}, {"memory", "1Mi"}}}}})}};
}

const UsageRequest diagnosis_request{{}, true, true, false};
const UsageRequest pods_only{{}, false, true, false};

// Sets up a fake cluster, a client for it and a traffic memory that lasts for one test, so no rate
// can leak from one test into the next.
class UsageOnCluster : public ::testing::Test {
 protected:
  UsageOnCluster() {
    kube::ConnectionConfig config;
    config.server = fake.server();
    config.ca_pem = fake.ca_pem();
    config.token = fake.token();
    client.emplace(*kube::make_client(config));
  }

  void add_nodes(const std::vector<std::string>& names, bool with_metrics) {
    for (const auto& name : names) {
      fake.add_object(node_object(name));
      fake.set_node_proxy(name, "stats/summary", summary_of(name, 1000));
      if (with_metrics) {
        fake.add_object(node_metrics(name));
        fake.add_object(pod_metrics(name + "-pod"));
      }
    }
  }
  void without_metrics_server() {
    fake.fail("GET", "^/apis/metrics.k8s.io/", 404, "NotFound",
              "the server could not find the requested resource");
  }

  // Lends the fixture's traffic memory when the options bring none, so two calls in one test can
  // produce a rate. Tests that drive the clock spawn the coroutine themselves and have to set it
  // on their own.
  UsageFigures collect(UsageRequest request, UsageOptions options = {}) {
    if (options.traffic == nullptr) options.traffic = &traffic;
    auto outcome = async::block_on(runtime, collect_usage(*client, std::move(request), options));
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? std::move(*outcome) : UsageFigures{};
  }

  // Counts the requests sent, whatever their answer, over the whole test unless the log is
  // cleared.
  int proxy_reads() const {
    int count = 0;
    for (const auto& r : fake.requests()) count += r.path.ends_with("/proxy/stats/summary");
    return count;
  }

  test::FakeKube fake;
  // Outlives the client: a request cancelled on the wire is answered into it.
  async::Runtime runtime{"usage-test", 2};
  std::optional<kube::Client> client;
  TrafficMemory traffic;
};

// Asking for traffic and naming a node is not enough: with neither node nor pod figures wanted, no
// request goes out.
TEST_F(UsageOnCluster, NothingWantedAsksNothing) {
  add_nodes({"n1"}, true);
  const UsageFigures figures = collect(UsageRequest{{"n1"}, false, false, true});
  EXPECT_TRUE(figures.nodes.empty());
  EXPECT_TRUE(figures.pods.empty());
  EXPECT_EQ(figures.kubelet_outcome.kind, OutcomeKind::NotRead);
  EXPECT_FALSE(figures.from_metrics_server);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(UsageOnCluster, MetricsServerGivesCpuAndMemoryKubeletsTheRest) {
  add_nodes({"n1", "n2"}, true);
  // The extra brace makes n2's summary unreadable as a whole, while its metrics server figures
  // stay available.
  fake.set_node_proxy("n2", "stats/summary", summary_of("n2", 1000) + "{");

  const UsageFigures figures = collect(diagnosis_request);
  EXPECT_TRUE(figures.from_metrics_server);
  EXPECT_EQ(figures.kubelet_outcome.kind, OutcomeKind::Answered);
  const NodeUsage& n1 = figures.nodes.at("n1");
  EXPECT_EQ(n1.source, UsageSource::metrics_server);
  EXPECT_EQ(n1.cpu_millicores, 250.0);
  EXPECT_EQ(n1.fs_used_bytes, 1000.0);
  EXPECT_EQ(n1.fs_capacity_bytes, 5000.0);
  // 4 cores are 4000 millicores, 16Gi is 16 x 2^30 = 17179869184 bytes and 100Gi is 107374182400.
  // The allocatable 3800m and 15Gi become 3800 and 16106127360.
  EXPECT_EQ(n1.capacity, (ResourceAmounts{4000.0, 17179869184.0, 107374182400.0}));
  EXPECT_EQ(n1.allocatable, (ResourceAmounts{3800.0, 16106127360.0, std::nullopt}));
  EXPECT_FALSE(figures.nodes.at("n2").fs_used_bytes);

  const PodUsage* pod = find_pod_usage(figures.pods, "ns", "n1-pod");
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->source, UsageSource::metrics_server);
  EXPECT_EQ(pod->cpu_millicores, 5.0);
  EXPECT_EQ(pod->ephemeral_bytes, 4096.0);
  ASSERT_TRUE(pod->traffic);
  EXPECT_EQ(pod->traffic->rx_errors, 1u);

  ASSERT_EQ(figures.unread_nodes.size(), 1u);
  const KubeletReadError& n2 = figures.unread_nodes.at("n2");
  EXPECT_EQ(n2.kind, ErrorKind::Failed);
  EXPECT_TRUE(n2.message.starts_with("unreadable kubelet summary: trailing characters"))
      << n2.message;
}

TEST_F(UsageOnCluster, WithoutMetricsServerTheKubeletsGiveEverything) {
  add_nodes({"n1"}, false);
  without_metrics_server();
  const UsageFigures figures = collect(diagnosis_request);
  EXPECT_FALSE(figures.from_metrics_server);
  EXPECT_EQ(figures.kubelet_outcome.kind, OutcomeKind::Answered);
  const NodeUsage& node = figures.nodes.at("n1");
  EXPECT_EQ(node.source, UsageSource::kubelet);
  EXPECT_EQ(node.cpu_millicores, 500.0);
  EXPECT_EQ(node.memory_bytes, 1073741824.0);
  const PodUsage* pod = find_pod_usage(figures.pods, "ns", "n1-pod");
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->source, UsageSource::kubelet);
  EXPECT_EQ(pod->cpu_millicores, 20.0);
  EXPECT_EQ(pod->memory_bytes, 2048.0);

  // The next run rates the traffic against this one.
  json later = json::parse(summary_of("n1", 11000));
  // Ten seconds after the first summary, so received bytes give (11000 - 1000) / 10 = 1000 per
  // second. Sent bytes stay at 10, which is a known rate of 0 and not a missing one.
  later["pods"][0]["network"]["time"] = "2024-05-01T10:00:10Z";
  fake.set_node_proxy("n1", "stats/summary", later.dump());
  const UsageFigures second = collect(diagnosis_request);
  const PodUsage* again = find_pod_usage(second.pods, "ns", "n1-pod");
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->traffic);
  EXPECT_EQ(again->traffic->rx_per_second, 1000.0);
  EXPECT_EQ(again->traffic->tx_per_second, 0.0);
}

TEST_F(UsageOnCluster, PodsOnlyReadKubeletsForTrafficOnlyWhenAsked) {
  add_nodes({"n1"}, true);
  // With the metrics server answering and no traffic wanted, the kubelets have nothing to add and
  // are left alone.
  const UsageFigures quiet = collect(pods_only);
  EXPECT_TRUE(quiet.from_metrics_server);
  EXPECT_EQ(proxy_reads(), 0);
  EXPECT_EQ(quiet.kubelet_outcome.kind, OutcomeKind::NotRead);
  ASSERT_NE(find_pod_usage(quiet.pods, "ns", "n1-pod"), nullptr);
  EXPECT_FALSE(find_pod_usage(quiet.pods, "ns", "n1-pod")->traffic);
  EXPECT_TRUE(quiet.nodes.empty());

  // The last flag is what brings the kubelet read. CPU and memory still come from the metrics
  // server, and the node figures in the summary are not passed on.
  const UsageFigures network = collect(UsageRequest{{}, false, true, true});
  EXPECT_EQ(proxy_reads(), 1);
  const PodUsage* pod = find_pod_usage(network.pods, "ns", "n1-pod");
  ASSERT_NE(pod, nullptr);
  EXPECT_EQ(pod->source, UsageSource::metrics_server);
  EXPECT_EQ(pod->ephemeral_bytes, 4096.0);
  EXPECT_TRUE(pod->traffic);
  EXPECT_TRUE(network.nodes.empty());
}

TEST_F(UsageOnCluster, NamedNodesSkipTheNodeListAndAreCapped) {
  without_metrics_server();
  std::vector<std::string> names;
  for (int i = 0; i < 151; ++i) names.push_back("n" + std::to_string(1000 + i));
  names.push_back("n1000");  // a duplicate is read once
  // Puts n1150 near the front. It is still the one skipped, which shows that the cap applies to
  // the sorted names and not to the order in which they were given.
  std::reverse(names.begin(), names.end());
  add_nodes({"n1000"}, false);

  const UsageFigures figures = collect(UsageRequest{names, false, true, true});
  for (const auto& r : fake.requests()) EXPECT_NE(r.path, "/api/v1/nodes");
  EXPECT_EQ(proxy_reads(), 150);
  EXPECT_EQ(figures.kubelet_outcome.kind, OutcomeKind::Answered);
  EXPECT_EQ(figures.unread_nodes.at("n1150"), (KubeletReadError{ErrorKind::Skipped, {}}));
  EXPECT_EQ(figures.unread_nodes.at("n1149").kind, ErrorKind::Failed);  // no such Node: 404
  // 149 reads fail because their Node does not exist, and n1150 is skipped: 149 + 1 = 150.
  EXPECT_EQ(figures.unread_nodes.size(), 150u);
  EXPECT_NE(find_pod_usage(figures.pods, "ns", "n1000-pod"), nullptr);
}

TEST_F(UsageOnCluster, AtMostSixKubeletReadsInFlight) {
  without_metrics_server();
  std::vector<std::string> names;
  for (int i = 0; i < 14; ++i) names.push_back("slow" + std::to_string(i));
  add_nodes(names, false);
  // Holds each answer long enough for reads to overlap; with instant answers the peak could stay
  // below the limit.
  fake.delay("/proxy/stats/summary$", 150ms);
  fake.clear_requests();

  const UsageFigures figures = collect(UsageRequest{{}, true, true, false});
  EXPECT_EQ(proxy_reads(), 14);
  // Exactly six: a lower peak would mean that the reads don't use the room they have.
  EXPECT_EQ(fake.max_in_flight(), 6);
  EXPECT_TRUE(figures.unread_nodes.empty());
  EXPECT_EQ(figures.nodes.size(), 14u);
}

TEST_F(UsageOnCluster, SilentKubeletsTimeOut) {
  without_metrics_server();
  std::vector<std::string> names;
  // One more than may run at once, so one read has to wait its turn.
  for (int i = 0; i < 7; ++i) names.push_back("hung" + std::to_string(i));
  add_nodes(names, false);
  fake.hang("/proxy/stats/summary$");

  async::ManualClock clock;
  UsageOptions options;
  options.kubelet.clock = &clock;
  options.traffic = &traffic;
  auto task = async::spawn(runtime, collect_usage(*client, pods_only, options));
  // Six sleepers mean that six reads have started their time limit. Moving the clock sooner would
  // leave some of them with time still to run.
  ASSERT_TRUE(clock.wait_for_sleepers(6, 5000ms));
  clock.advance(5s);
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5000ms));  // the seventh starts as the others end
  clock.advance(5s);
  auto figures = async::block_on(runtime, task.join());
  fake.release_hangs();
  ASSERT_TRUE(figures) << figures.error();
  // A time-out carries no text of its own; the summary supplies the words.
  EXPECT_EQ(figures->kubelet_outcome, (KubeletOutcome{OutcomeKind::Unreachable, "timed out"}));
  ASSERT_EQ(figures->unread_nodes.size(), 7u);
  for (const auto& [node, error] : figures->unread_nodes) {
    EXPECT_EQ(error.kind, ErrorKind::TimedOut) << node;
  }
}

TEST_F(UsageOnCluster, OneRefusalAmongTimeOutsIsForbidden) {
  without_metrics_server();
  add_nodes({"hung", "refused"}, false);
  fake.hang("/nodes/hung/proxy/stats/summary$");
  fake.fail("GET", "^/api/v1/nodes/refused/proxy/", 403, "Forbidden", "no nodes/proxy for you");

  async::ManualClock clock;
  UsageOptions options;
  options.kubelet.clock = &clock;
  options.traffic = &traffic;
  auto task = async::spawn(runtime, collect_usage(*client, pods_only, options));
  // Both reads start together; the refusal must have arrived before time moves.
  ASSERT_TRUE(clock.wait_for_sleepers(2, 5000ms));
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  // The refused read stops sleeping on the clock once its answer is in, so the number of sleepers
  // falls from 2 to 1. The wait is bounded by real time because the manual clock stands still
  // here.
  while (clock.sleepers() > 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  // If time moved earlier, both reads could time out and the refusal would be lost.
  ASSERT_EQ(clock.sleepers(), 1u);
  clock.advance(5s);
  auto figures = async::block_on(runtime, task.join());
  fake.release_hangs();
  ASSERT_TRUE(figures) << figures.error();
  EXPECT_EQ(figures->kubelet_outcome,
            (KubeletOutcome{OutcomeKind::Forbidden, "no nodes/proxy for you"}));
  EXPECT_EQ(figures->unread_nodes.at("refused"),
            (KubeletReadError{ErrorKind::Forbidden, "no nodes/proxy for you"}));
}

TEST_F(UsageOnCluster, FailedNodeListWithoutNamesReadsNoKubelet) {
  add_nodes({"n1"}, false);
  without_metrics_server();
  // The $ limits the failure to the list itself; the proxy paths below /api/v1/nodes/ would still
  // answer, so the zero reads come from having no names.
  fake.fail("GET", "^/api/v1/nodes$", 500, "InternalError", "etcd is down");
  const UsageFigures figures = collect(diagnosis_request);
  EXPECT_EQ(figures.kubelet_outcome.kind, OutcomeKind::NotRead);
  EXPECT_EQ(proxy_reads(), 0);
  EXPECT_TRUE(figures.nodes.empty());
}

TEST_F(UsageOnCluster, TopologyReadSkipsKubeletsWhenMetricsServerAnswers) {
  add_nodes({"n1"}, true);
  auto with_metrics = async::block_on(runtime, topology_usage(*client));
  ASSERT_TRUE(with_metrics);
  EXPECT_EQ(proxy_reads(), 0);
  ASSERT_NE(find_pod_usage(with_metrics->pods, "ns", "n1-pod"), nullptr);
  EXPECT_FALSE(find_pod_usage(with_metrics->pods, "ns", "n1-pod")->traffic);

  // The stored metrics objects remain, but the failure rule now answers for that API, and the same
  // call has to turn to the kubelets.
  without_metrics_server();
  auto without = async::block_on(runtime, topology_usage(*client));
  ASSERT_TRUE(without);
  // The count runs over both calls, and the first one added none.
  EXPECT_EQ(proxy_reads(), 1);
  ASSERT_NE(find_pod_usage(without->pods, "ns", "n1-pod"), nullptr);
  EXPECT_TRUE(find_pod_usage(without->pods, "ns", "n1-pod")->traffic);
}

// [SECTION] Usage task

class UsageTask : public test::AccessTest {
 protected:
  test::FakeKube fake;
};

TEST_F(UsageTask, WithoutAClientTheResultStillNamesTheContext) {
  write_kubeconfig({test::context_on("dev", fake)}, "dev");
  const std::set<PodKey> shown{{"ns", "a"}, {"ns", "b"}};
  // The task itself succeeds; the failure to build a client sits inside figures. The context and
  // the pods shown come back either way, so the receiver can match the result to what it asked
  // for.
  auto result = run(usage_task("missing", UsageRequest{{"n1"}, false, true, true}, shown));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->context, "missing");
  EXPECT_EQ(result->pods_shown, shown);
  ASSERT_FALSE(result->figures);
  EXPECT_TRUE(result->figures.error().starts_with("Failed to load config for context 'missing'"))
      << result->figures.error();
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(UsageTask, PodRowsOnlyReadTheirNodes) {
  write_kubeconfig({test::context_on("dev", fake)}, "dev");
  fake.add_object(node_object("row-node"));
  // A second node with a working summary: its pod is missing from the result because the request
  // did not name it, not because it could not be read.
  fake.add_object(node_object("other"));
  fake.set_node_proxy("row-node", "stats/summary", summary_of("row-node", 1));
  fake.set_node_proxy("other", "stats/summary", summary_of("other", 1));
  auto result = run(usage_task("dev", UsageRequest{{"row-node"}, false, true, true}, {}));
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->figures) << result->figures.error();
  EXPECT_NE(find_pod_usage(result->figures->pods, "ns", "row-node-pod"), nullptr);
  EXPECT_EQ(find_pod_usage(result->figures->pods, "ns", "other-pod"), nullptr);
  std::vector<std::string> paths;
  for (const auto& r : fake.requests()) paths.push_back(r.path);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/api/v1/nodes"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/api/v1/nodes/row-node/proxy/stats/summary"),
            1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/api/v1/nodes/other/proxy/stats/summary"), 0);
}

}  // namespace
}  // namespace tarvelin::core
