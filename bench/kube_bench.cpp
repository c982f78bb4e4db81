// Listing 10,000 pods in 100 namespaces from the fake API server, run as its
// own process so only the client's memory is measured: our client (one LIST
// per namespace, all at once, items kept as validated text) against
// `kubectl get pods -A -o json` on the same server in the same run.
// Reported: wall time per run, the client's peak resident-set growth (ours
// sampled from /proc/self/statm, kubectl's ru_maxrss from wait4) and the
// size of the JSON the server sent.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "bench/pod_scale_fixture.hpp"
#include "platform/kube/process.hpp"
#include "platform/kube/requests.hpp"

extern char** environ;

namespace kube = tarvelin::platform::kube;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using namespace tarvelin::bench;

struct Summary {
  double ours_seconds = 0, ours_decode_seconds = 0, kubectl_seconds = 0;
  double ours_peak_mib = 0, kubectl_peak_mib = 0, json_mib = 0;
} summary;

// [SECTION] Runs

// Lists the namespaces, then every namespace's pods at once; the lists stay
// alive until all have arrived, as a caller merging them would keep them.
std::vector<kube::ObjectList> list_all(const kube::Client& client) {
  asio::io_context io;
  auto namespaces =
      asio::co_spawn(io, kube::list_objects(client, kube::kinds::namespace_type(), std::nullopt),
                     asio::use_future);
  io.run();
  auto ns_list = namespaces.get();
  if (!ns_list) throw std::runtime_error(ns_list.error().text);
  io.restart();
  std::vector<std::future<kube::KubeResult<kube::ObjectList>>> pending;
  for (const auto& item : kube::parse_items(*ns_list)) {
    pending.push_back(asio::co_spawn(
        io,
        kube::list_objects(client, kube::kinds::pod(), item["metadata"]["name"].get<std::string>()),
        asio::use_future));
  }
  std::thread helper([&] { io.run(); });
  io.run();
  helper.join();
  std::vector<kube::ObjectList> lists;
  for (auto& answer : pending) {
    auto list = answer.get();
    if (!list) throw std::runtime_error(list.error().text);
    lists.push_back(std::move(*list));
  }
  return lists;
}

void BM_OurClientListsPodsPerNamespace(benchmark::State& state) {
  const bool decode = state.range(0) != 0;
  kube::Client client = make_client();
  list_all(client);  // warm: connections up, credentials read
  for (auto _ : state) {
    PeakSampler sampler;
    auto started = std::chrono::steady_clock::now();
    auto lists = list_all(client);
    std::size_t items = 0, bytes = 0, decoded = 0;
    for (const auto& list : lists) {
      items += list.items.size();
      bytes += list.body->size();
      if (decode) {
        for (auto item : list.items)
          decoded +=
              kube::parse_item(item)["metadata"]["name"].get_ref<const std::string&>().size();
      }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long peak = sampler.stop();
    benchmark::DoNotOptimize(decoded);
    if (items != namespace_count * pods_per_namespace) state.SkipWithError("wrong number of pods");
    state.SetIterationTime(seconds);
    state.counters["pods"] = static_cast<double>(items);
    state.counters["json_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak) / (1 << 20);
    (decode ? summary.ours_decode_seconds : summary.ours_seconds) = seconds;
    if (!decode) {
      summary.json_mib = static_cast<double>(bytes) / (1 << 20);
      summary.ours_peak_mib =
          std::max(summary.ours_peak_mib, static_cast<double>(peak) / (1 << 20));
    }
  }
}
BENCHMARK(BM_OurClientListsPodsPerNamespace)
    ->ArgName("decode_items")
    ->Arg(0)
    ->Arg(1)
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
  server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (summary.kubectl_seconds > 0 && summary.ours_seconds > 0) {
    std::printf(
        "\nlast run: ours %.0f ms (%.0f ms decoding every item), kubectl %.0f ms: %.2f of "
        "kubectl's time\n",
        summary.ours_seconds * 1e3, summary.ours_decode_seconds * 1e3,
        summary.kubectl_seconds * 1e3, summary.ours_seconds / summary.kubectl_seconds);
    std::printf(
        "peak memory: ours +%.1f MiB, kubectl %.1f MiB, JSON %.1f MiB: ours %.2fx the JSON size\n",
        summary.ours_peak_mib, summary.kubectl_peak_mib, summary.json_mib,
        summary.ours_peak_mib / summary.json_mib);
  }
  return 0;
}
