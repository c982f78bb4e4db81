// The cluster reads of 10,000 pods in 100 namespaces on the shared scale
// fixture (a separate fake-kube process): fetch_all_objects (namespace list,
// one pod list per namespace, summary rows), the typed list_in_namespaces
// (whole objects), list_trees_in_namespaces with the timeline's small trees
// of pods, and `kubectl get pods -A -o json` against the same server
// in the same run. Reported: wall time per run and peak resident-set growth
// (ours sampled from /proc/self/statm, kubectl's ru_maxrss from wait4).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>

#include "bench/pod_scale_fixture.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/resources_namespaces.hpp"
#include "core/diagnosis/timeline_trees.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

namespace {

using namespace tarvelin::bench;
namespace core = tarvelin::core;
namespace async = tarvelin::platform::async;

// Each run must return exactly this many pods. measure() rejects any other count, so a partial
// list can't be recorded as a fast one.
constexpr std::size_t pod_total = namespace_count * pods_per_namespace;

// Carries figures from the benchmarks to the lines main prints at the end. Seconds hold the last
// finished iteration and the first three peaks the largest one seen. A zero means that benchmark
// never finished an iteration, for example because a filter left it out.
struct Summary {
  double rows_seconds = 0, typed_seconds = 0, trees_seconds = 0, kubectl_seconds = 0;
  double rows_peak_mib = 0, typed_peak_mib = 0, trees_peak_mib = 0, kubectl_peak_mib = 0;
} summary;

// Built on first use and shared by the warm-up and the timed runs, so starting the runtime isn't
// part of a measured time.
async::Runtime& runtime() {
  static async::Runtime instance("bench-read", 2);
  return instance;
}

// Takes the name from the fixture's own kubeconfig, so it needn't be repeated here. If that file
// can't be loaded the result is an empty string, not an error.
std::string current_context() {
  kube::KubeEnvironment env;
  env.kubeconfig = server().kubeconfig();
  auto config = kube::load_kubeconfig(env);
  return config ? config->current_context : std::string();
}

// The typed and tree reads are handed their namespaces, so these names must match the ones the
// fixture serves. The number is padded to three digits: 7 becomes "ns-007".
std::vector<std::string> namespace_names() {
  std::vector<std::string> out;
  for (int n = 0; n < namespace_count; ++n) {
    char ns[16];
    std::snprintf(ns, sizeof ns, "ns-%03d", n);
    out.emplace_back(ns);
  }
  return out;
}

// Runs `op` once per iteration under a peak sampler and records the time.
template <class MakeOp, class Count>
void measure(benchmark::State& state, MakeOp make_op, Count count, double& seconds_out,
             double& peak_out) {
  auto warm = async::block_on(runtime(), make_op());  // connections up, client cached
  // A failed warm-up skips the benchmark before the timed loop starts, with the read's own error
  // as the message.
  if (!warm) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    // Started before the clock, so setting up the sampler isn't timed.
    PeakSampler sampler;
    const auto started = std::chrono::steady_clock::now();
    // make_op is called again for each run because an awaitable can be run only once. The result
    // lives to the end of the iteration, so it is still held when the sampler stops.
    auto result = async::block_on(runtime(), make_op());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Bytes to MiB: 52,428,800 / 1,048,576 gives 50.0.
    const double peak = static_cast<double>(sampler.stop()) / (1 << 20);
    // The result is tested before it is dereferenced for the count.
    if (!result || count(*result) != pod_total) {
      state.SkipWithError("wrong number of pods");
      return;
    }
    // The benchmarks are registered with UseManualTime, so this is the time the library reports.
    // Stopping the sampler and counting the pods stay outside it.
    state.SetIterationTime(seconds);
    state.counters["pods"] = static_cast<double>(count(*result));
    state.counters["peak_rss_growth_MiB"] = peak;
    // The time is overwritten on each run, while the peak keeps its maximum.
    seconds_out = seconds;
    peak_out = std::max(peak_out, peak);
  }
}

// Passes a context name instead of a client, so it depends on the environment that main sets
// before the benchmarks run.
void BM_FetchAllObjectsPods(benchmark::State& state) {
  const std::string context = current_context();
  measure(
      state,
      [&] { return core::fetch_all_objects(context, "pods", "", "v1", "Pod", std::nullopt); },
      [](const auto& rows) { return rows.size(); }, summary.rows_seconds, summary.rows_peak_mib);
}
BENCHMARK(BM_FetchAllObjectsPods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Builds its client and names before measure(), so neither is part of the timed read.
void BM_ListInNamespacesPods(benchmark::State& state) {
  const kube::Client client = make_client();
  const std::vector<std::string> namespaces = namespace_names();
  measure(
      state, [&] { return core::list_in_namespaces(core::TypedKind::Pod, client, namespaces); },
      [](const auto& items) { return items.size(); }, summary.typed_seconds,
      summary.typed_peak_mib);
}
BENCHMARK(BM_ListInNamespacesPods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Differs from the typed read only in passing timeline_pod_tree, so comparing the two shows what
// the smaller trees save in time and memory.
void BM_ListTreesInNamespacesPods(benchmark::State& state) {
  const kube::Client client = make_client();
  const std::vector<std::string> namespaces = namespace_names();
  measure(
      state,
      [&] {
        return core::list_trees_in_namespaces(core::TypedKind::Pod, client, namespaces,
                                              core::timeline_pod_tree);
      },
      [](const auto& items) { return items.size(); }, summary.trees_seconds,
      summary.trees_peak_mib);
}
BENCHMARK(BM_ListTreesInNamespacesPods)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_KubectlGetPodsAllNamespaces(benchmark::State& state) {
  measure_kubectl(state, server(), {"get", "pods", "-A", "-o", "json"}, summary.kubectl_seconds,
                  summary.kubectl_peak_mib);
}
BENCHMARK(BM_KubectlGetPodsAllNamespaces)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // client_for_context reads the kubeconfig the environment names.
  ::setenv("KUBECONFIG", server().kubeconfig().c_str(), 1);
  ::setenv("HOME", server().home().c_str(), 1);
  // Must come after the environment is set, since the row read finds its server through it.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both times must be present, as the ratio divides by kubectl's. With rows at 0.5 s and kubectl
  // at 2 s it prints 0.25.
  if (summary.kubectl_seconds > 0 && summary.rows_seconds > 0) {
    std::printf(
        "\nlast run: rows %.0f ms, whole objects %.0f ms, kubectl %.0f ms: rows in %.2f of "
        "kubectl's time\n",
        summary.rows_seconds * 1e3, summary.typed_seconds * 1e3, summary.kubectl_seconds * 1e3,
        summary.rows_seconds / summary.kubectl_seconds);
    // Our figures carry a plus sign because they are growth over what this process already used,
    // while kubectl's is the peak of its whole process.
    std::printf("peak memory: rows +%.1f MiB, whole objects +%.1f MiB, kubectl %.1f MiB\n",
                summary.rows_peak_mib, summary.typed_peak_mib, summary.kubectl_peak_mib);
  }
  if (summary.typed_seconds > 0 && summary.trees_seconds > 0) {
    std::printf("whole objects %.0f ms +%.1f MiB, timeline trees %.0f ms +%.1f MiB\n",
                summary.typed_seconds * 1e3, summary.typed_peak_mib, summary.trees_seconds * 1e3,
                summary.trees_peak_mib);
  }
  return 0;
}
