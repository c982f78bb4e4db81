// Usage reads at the scale of a large cluster: one kubelet summary of a full
// node (110 pods), the PodMetrics of 10,000 pods, the merge of 150 nodes'
// readings with their traffic memory, and a day of one pod's metric history
// from the bridge. nlohmann's parse of the same text is the peer where one
// exists.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/history/bridge_client.hpp"
#include "core/usage/usage.hpp"

namespace {

using namespace tarvelin::core;
using nlohmann::json;

// One pod with three equal containers. The pod's own figures are their sums, so a change to one
// needs the other: 3 x 12345678 = 37037034 nanocores, 3 x 52428800 = 157286400 bytes of memory and
// 3 x 4096 = 12288 bytes of storage.
json pod_summary(int node, int pod, std::uint64_t rx) {
  json containers = json::array();
  for (int c = 0; c < 3; ++c) {
    containers.push_back({{"name", "c" + std::to_string(c)},
                          {"startTime", "2024-05-01T09:00:00Z"},
                          {"cpu", {{"time", "2024-05-01T10:00:00Z"}, {"usageNanoCores", 12345678}}},
                          {"memory", {{"workingSetBytes", 52428800}, {"rssBytes", 40000000}}},
                          {"rootfs", {{"usedBytes", 4096}, {"capacityBytes", 100000000}}}});
  }
  // Node and pod number together keep names unique across the cluster, such as n3-p7, and the uid
  // is built on them. Namespaces repeat every 20 pods, so pod 27 lands in ns7.
  const std::string name = "n" + std::to_string(node) + "-p" + std::to_string(pod);
  return {
      {"podRef",
       {{"name", name}, {"namespace", "ns" + std::to_string(pod % 20)}, {"uid", name + "-uid"}}},
      {"startTime", "2024-05-01T09:00:00Z"},
      {"containers", containers},
      {"cpu", {{"usageNanoCores", 37037034}}},
      {"memory", {{"workingSetBytes", 157286400}}},
      {"ephemeral-storage", {{"usedBytes", 12288}, {"capacityBytes", 100000000}}},
      {"network",
       {{"time", "2024-05-01T10:00:00Z"},
        {"name", "eth0"},
        {"rxBytes", rx},
        {"txBytes", rx / 2},
        {"interfaces",
         json::array({{{"name", "eth0"}, {"rxBytes", rx}, {"txBytes", rx / 2}, {"rxErrors", 0}},
                      {{"name", "lo"}, {"rxBytes", 10}, {"txBytes", 10}}})}}}};
}

// Every pod of the node gets the same rx count. The result is text and not a json value, so that
// the parsers under test start from bytes.
std::string node_summary(int node, std::uint64_t rx) {
  json pods = json::array();
  for (int p = 0; p < 110; ++p) pods.push_back(pod_summary(node, p, rx));
  json summary = {{"node",
                   {{"nodeName", "n" + std::to_string(node)},
                    {"cpu", {{"usageNanoCores", 2000000000}}},
                    {"memory", {{"workingSetBytes", 8589934592}}},
                    {"fs", {{"usedBytes", 1000000}, {"capacityBytes", 100000000}}}}},
                  {"pods", pods}};
  return summary.dump();
}

void BM_ParseKubeletSummary(benchmark::State& state) {
  const std::string body = node_summary(0, 1000);
  // The text is built once outside the loop, so only parsing is timed. DoNotOptimize keeps the
  // compiler from dropping the unused result.
  for (auto _ : state) benchmark::DoNotOptimize(parse_kubelet_summary(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseKubeletSummary);

// Takes exactly the body of BM_ParseKubeletSummary, so the bytes per second of the two compare
// directly. Change the arguments of node_summary in both or in neither.
void BM_ParseKubeletSummaryNlohmannPeer(benchmark::State& state) {
  const std::string body = node_summary(0, 1000);
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseKubeletSummaryNlohmannPeer);

// The two containers write their quantities with different suffixes, so several forms are read:
// 12345678n is about 12.3 millicores beside 5m, and 51200Ki is 50 MiB beside 64Mi.
void BM_PodMetricsUsage(benchmark::State& state) {
  std::vector<json> items;
  for (int i = 0; i < 10000; ++i) {
    items.push_back(
        {{"metadata",
          {{"name", "p" + std::to_string(i)}, {"namespace", "ns" + std::to_string(i % 50)}}},
         {"containers",
          json::array({{{"name", "a"}, {"usage", {{"cpu", "12345678n"}, {"memory", "51200Ki"}}}},
                       {{"name", "b"}, {"usage", {{"cpu", "5m"}, {"memory", "64Mi"}}}}})}});
  }
  for (auto _ : state) {
    // The call is given its vector by move, so each pass needs a fresh one. Copying 10,000 JSON
    // trees is kept off the clock.
    state.PauseTiming();
    std::vector<json> copy = items;
    state.ResumeTiming();
    benchmark::DoNotOptimize(pod_metrics_usage(std::move(copy)));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_PodMetricsUsage)->Unit(benchmark::kMillisecond);

// 150 nodes of 110 pods each, merged as one run does after its reads, with
// every pod's traffic rated against the previous run.
void BM_MergeKubeletReadings(benchmark::State& state) {
  // Parsed once up front, so the loop times the merge alone.
  std::vector<KubeletReading> readings;
  for (int node = 0; node < 150; ++node)
    readings.push_back(*parse_kubelet_summary(node_summary(node, 1000)));
  const UsageRequest request{{}, true, true, true};
  // Declared outside the loop, since it has to carry each pod's traffic from one pass to the next.
  // Only the first pass starts with it empty.
  TrafficMemory memory;
  tarvelin::platform::async::Clock::time_point now{};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<KubeletReading> run = readings;
    // Time is stepped by hand and not read from a clock, so consecutive passes are exactly 10 s
    // apart however fast the machine runs: 10 s, 20 s, 30 s after the epoch.
    now += std::chrono::seconds(10);
    state.ResumeTiming();
    // New in each pass, unlike the traffic memory, so the figures do not pile up over the
    // iterations.
    UsageFigures figures;
    for (std::size_t node = 0; node < run.size(); ++node) {
      // The node name is rebuilt from the index and matches the nodeName that node_summary wrote.
      // Moving the reading out is why each pass works on a copy.
      merge_kubelet_reading(figures, "n" + std::to_string(node), std::move(run[node]), request,
                            true, true, memory, now);
    }
    benchmark::DoNotOptimize(figures);
  }
  // Counts pods and not nodes: 150 x 110 = 16,500 a pass. These numbers repeat the loop bounds
  // above and in node_summary.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 150 * 110));
}
BENCHMARK(BM_MergeKubeletReadings)->Unit(benchmark::kMillisecond);

std::string day_of_metrics() {
  json points = json::array();
  // 2880 points are a day at one every 30 s. The timestamps are all alike, so only the count
  // stands for the day.
  for (int i = 0; i < 2880; ++i) {
    // Adding the index varies the digits from point to point. The received rate is null at odd
    // indexes, so 1440 of the points take the null path.
    points.push_back({{"at", "2024-05-01T10:00:00+00:00"},
                      {"cpuMillicores", 123.456 + i},
                      {"memoryBytes", 157286400 + i},
                      {"netRxBytesPerSecond", i % 2 == 0 ? json(1234.5) : json(nullptr)},
                      {"netTxBytesPerSecond", 99.0}});
  }
  json answer = {{"series", json::array({{{"context", "prod"},
                                          {"namespace", "shop"},
                                          {"kind", "Pod"},
                                          {"name", "web-0"},
                                          {"points", points}}})},
                 {"generatedAt", "2024-05-01T10:00:00Z"},
                 {"errors", json::array()}};
  return answer.dump();
}

void BM_DecodeMetricHistory(benchmark::State& state) {
  const std::string body = day_of_metrics();
  // Decodes into the typed MetricHistory, where the peer below builds a generic JSON tree from the
  // same text.
  for (auto _ : state) benchmark::DoNotOptimize(decode_bridge_answer<MetricHistory>(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeMetricHistory);

void BM_DecodeMetricHistoryNlohmannPeer(benchmark::State& state) {
  const std::string body = day_of_metrics();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeMetricHistoryNlohmannPeer);

}  // namespace

BENCHMARK_MAIN();
