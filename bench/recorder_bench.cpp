// One pass of the local history recorder over 10,000 pods in 100 namespaces
// (a separate fake-kube process with metrics for every pod and 20 nodes):
// the context sampled (pods, replica sets, revisions, events, usage) and the
// batch written into a SQLite file, beside `kubectl top pods -A` against the
// same server in the same run. Reported: wall time per pass and peak
// resident-set growth (ours from /proc/self/statm, kubectl's ru_maxrss).

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>

#include "bench/pod_scale_fixture.hpp"
#include "core/collector/recorder.hpp"
#include "core/collector/recorder_sample.hpp"
#include "platform/async/free_memory.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

namespace {

using namespace tarvelin::bench;
namespace core = tarvelin::core;
namespace async = tarvelin::platform::async;

constexpr int node_count = 20;

struct Summary {
  double pass_seconds = 0, kubectl_seconds = 0;
  double pass_peak_mib = 0, kubectl_peak_mib = 0;
} summary;

// metrics-server's view of every pod of the fixture and of its nodes.
void add_metrics(json& list, const std::string& ns, int n) {
  if (n < 0) {
    for (int i = 0; i < node_count; ++i) {
      const std::string node = "node-" + std::to_string(i);
      list["items"].push_back(
          {{"apiVersion", "v1"}, {"kind", "Node"}, {"metadata", {{"name", node}}}});
      list["items"].push_back({{"apiVersion", "metrics.k8s.io/v1beta1"},
                               {"kind", "NodeMetrics"},
                               {"metadata", {{"name", node}}},
                               {"window", "30s"},
                               {"usage", {{"cpu", "1500m"}, {"memory", "6Gi"}}}});
    }
    return;
  }
  for (const json& item : json(list["items"])) {
    if (item["kind"] != "Pod") continue;
    const int index = n * pods_per_namespace + static_cast<int>(list["items"].size() % 97);
    list["items"].push_back(
        {{"apiVersion", "metrics.k8s.io/v1beta1"},
         {"kind", "PodMetrics"},
         {"metadata", {{"name", item["metadata"]["name"]}, {"namespace", ns}}},
         {"window", "30s"},
         {"containers", json::array({{{"name", "app"},
                                      {"usage",
                                       {{"cpu", std::to_string(5 + index % 200) + "m"},
                                        {"memory", std::to_string(64 + index % 64) + "Mi"}}}}})}});
  }
}

FakeServer& metered_server() {
  static FakeServer instance(add_metrics);
  return instance;
}

async::Runtime& runtime() {
  static async::Runtime instance("bench-recorder", 2);
  return instance;
}

std::string current_context() {
  kube::KubeEnvironment env;
  env.kubeconfig = metered_server().kubeconfig();
  auto config = kube::load_kubeconfig(env);
  return config ? config->current_context : std::string();
}

void BM_RecorderPassOverTenThousandPods(benchmark::State& state) {
  const fs::path db = fs::path(metered_server().home()) / "history.sqlite";
  core::Store store([db]() -> tarvelin::Result<fs::path> { return db; });
  core::HistoryRecorderConfig config;
  config.contexts = {current_context()};
  core::RecorderMemory memory;
  std::int64_t clock = 1'800'000'000;
  memory.unix_seconds = [&clock] { return clock; };
  // Warm: connections up, client cached, retention done, schema made.
  auto warm = async::block_on(runtime(), core::recorder_round(store, memory, config));
  if (!warm || !warm->written) {
    state.SkipWithError("the warm-up pass stored nothing");
    return;
  }
  for (auto _ : state) {
    clock += 30;
    PeakSampler sampler;
    const auto started = std::chrono::steady_clock::now();
    auto round = async::block_on(runtime(), core::recorder_round(store, memory, config));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double peak = static_cast<double>(sampler.stop()) / (1 << 20);
    if (!round || !round->written || round->written->samples_written < 10000) {
      state.SkipWithError("the pass did not store every pod");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["samples"] = static_cast<double>(round->written->samples_written);
    state.counters["moments_already_stored"] = static_cast<double>(round->moments_already_stored);
    state.counters["peak_rss_growth_MiB"] = peak;
    summary.pass_seconds = seconds;
    summary.pass_peak_mib = std::max(summary.pass_peak_mib, peak);
  }
}
BENCHMARK(BM_RecorderPassOverTenThousandPods)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Bytes malloc has handed out and not had back, over every arena and map.
double heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// The sampling alone, without the write: what the pass spends at the cluster.
// Nothing is stored or known, so every pod's records are built: what the
// batch holds, per record, and what stays resident once it is dropped.
void BM_SamplingOnly(benchmark::State& state) {
  const std::vector<std::string> contexts = {current_context()};
  for (auto _ : state) {
    const double heap_before = heap_in_use();
    const long resident_before = resident_bytes();
    PeakSampler sampler;
    const auto started = std::chrono::steady_clock::now();
    auto pass = async::block_on(runtime(), core::sampling_pass(contexts, {}, 1'900'000'000, 90));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!pass) {
      state.SkipWithError(pass.error().c_str());
      return;
    }
    const double held = heap_in_use() - heap_before;
    const double peak = static_cast<double>(sampler.stop()) / (1 << 20);
    state.SetIterationTime(seconds);
    const auto& batch = pass->batch;
    const double records = static_cast<double>(batch.samples.size() + batch.observations.size() +
                                               batch.pod_states.size());
    state.counters["samples"] = static_cast<double>(batch.samples.size());
    state.counters["observations"] = static_cast<double>(batch.observations.size());
    state.counters["pod_states"] = static_cast<double>(batch.pod_states.size());
    state.counters["peak_rss_growth_MiB"] = peak;
    state.counters["held_MiB"] = held / (1 << 20);
    state.counters["held_bytes_per_record"] = records > 0 ? held / records : 0;
    { [[maybe_unused]] auto dropped = std::move(*pass); }
    state.counters["resident_left_MiB"] =
        static_cast<double>(resident_bytes() - resident_before) / (1 << 20);
  }
}
BENCHMARK(BM_SamplingOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KubectlTopPodsAllNamespaces(benchmark::State& state) {
  measure_kubectl(state, metered_server(), {"top", "pods", "-A", "--no-headers"},
                  summary.kubectl_seconds, summary.kubectl_peak_mib);
}
BENCHMARK(BM_KubectlTopPodsAllNamespaces)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The allocator as the window sets it up.
  tarvelin::platform::async::limit_allocator_arenas();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // client_for_context reads the kubeconfig the environment names.
  ::setenv("KUBECONFIG", metered_server().kubeconfig().c_str(), 1);
  ::setenv("HOME", metered_server().home().c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (summary.kubectl_seconds > 0 && summary.pass_seconds > 0) {
    std::printf(
        "\nlast run: recorder pass %.0f ms, kubectl top pods -A %.0f ms: %.2f of kubectl's time\n",
        summary.pass_seconds * 1e3, summary.kubectl_seconds * 1e3,
        summary.pass_seconds / summary.kubectl_seconds);
    std::printf("peak memory: recorder pass +%.1f MiB, kubectl %.1f MiB\n", summary.pass_peak_mib,
                summary.kubectl_peak_mib);
  }
  return 0;
}
