// The window at rest as a user starts it (its own fresh home, default
// settings: auto-refresh and the history recorder on, no capture mode) on
// generated clusters of 100 and 10,000 pods (bench/pod_scale_fixture's
// `FullCluster`: 104 namespaces, 200 nodes): the CPU the whole process uses
// from 15 s to 75 s after its start, and how its threads share it.
//
// TARVELIN_REST_PEER names other builds' tarvelin binaries (earlier
// commits', say), separated by colons; their windows run in the same rounds
// beside ours, on the same fakes, so all meet the machine in the same state. Each round starts
// every build's window of one size side by side, then those of the next size; the medians of the
// rounds are reported (TARVELIN_REST_ROUNDS, 5 by default).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/pod_scale_fixture.hpp"
#include "bench/process_cpu.hpp"
#include "bench/window_process.hpp"

namespace {

using namespace tarvelin::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const int rounds = [] {
  const char* asked = std::getenv("TARVELIN_REST_ROUNDS");
  const int n = asked ? std::atoi(asked) : 0;
  return n > 0 ? n : 5;
}();
// Index 0 is this build (an empty path); the peers follow.
const std::vector<fs::path> binaries = [] {
  std::vector<fs::path> out = {fs::path()};
  const char* asked = std::getenv("TARVELIN_REST_PEER");
  std::string_view rest = asked ? asked : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto one = rest.substr(0, colon);
    if (!one.empty()) out.emplace_back(one);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return out;
}();
constexpr int sizes[] = {100, 10000};       // pods
constexpr double targets[] = {0.01, 0.10};  // share of a core
constexpr auto span_from = 15s;
constexpr auto span_to = 75s;

struct Figures {
  std::vector<double> share;  // one entry per round
  // Each thread name's share of a core, one entry per round.
  std::map<std::string, std::vector<double>> threads;
};
std::map<std::pair<std::size_t, int>, Figures> figures;  // by (index in `binaries`, pods)

bool any_frame(const std::string&) { return true; }

void BM_WindowAtRest(benchmark::State& state) {
  {
    // Builds the font atlas that every measured window then reads, as at a
    // user's later starts.
    Window first(full_fake_of(sizes[0]), true);
    if (first.until_drawn(any_frame, 120s) < 0) {
      state.SkipWithError("the first window drew no frame");
      return;
    }
  }
  for (auto _ : state) {
    const auto round = Clock::now();
    struct Run {
      std::size_t build;
      std::unique_ptr<Window> window;
      double cpu = 0;
      std::map<std::string, double> threads;
    };
    // One size at a time: a big cluster's window and its fake load the
    // machine, which would raise a small one's figure beside it.
    for (int pods : sizes) {
      std::vector<Run> runs;
      const auto started = Clock::now();
      for (std::size_t build = 0; build < binaries.size(); ++build)
        runs.push_back(
            {.build = build,
             .window = std::make_unique<Window>(full_fake_of(pods), false, binaries[build]),
             .cpu = 0,
             .threads = {}});
      std::this_thread::sleep_until(started + span_from);
      for (auto& run : runs) {
        run.cpu = run.window->cpu_seconds();
        run.threads = thread_cpu_seconds(run.window->pid());
      }
      std::this_thread::sleep_until(started + span_to);
      const double wall = std::chrono::duration<double>(span_to - span_from).count();
      for (auto& run : runs) {
        if (!run.window->running()) {
          state.SkipWithError("a window ended before it was measured");
          return;
        }
        Figures& f = figures[{run.build, pods}];
        f.share.push_back((run.window->cpu_seconds() - run.cpu) / wall);
        for (const auto& [name, seconds] : thread_cpu_seconds(run.window->pid()))
          f.threads[name].push_back((seconds - run.threads[name]) / wall);
      }
      for (auto& run : runs) run.window->ask_to_end();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - round).count());
  }
}

BENCHMARK(BM_WindowAtRest)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(cache_dir(), ec);
  if (figures[{0, sizes[0]}].share.empty()) return 1;
  std::printf("\nmedians of %zu interleaved rounds, CPU from %lld s to %lld s after start\n",
              figures[{0, sizes[0]}].share.size(), static_cast<long long>(span_from.count()),
              static_cast<long long>(span_to.count()));
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const int pods = sizes[i];
    const double ours = median(figures[{0, pods}].share);
    std::printf("\n%d pods: at rest %.2f%% of a core (target: at most %.0f%%)", pods, ours * 100,
                targets[i] * 100);
    for (std::size_t build = 1; build < binaries.size(); ++build) {
      const double peer = median(figures[{build, pods}].share);
      std::printf("; %s %.2f%%, %.2fx", binaries[build].c_str(), peer * 100,
                  peer > 0 ? ours / peer : 0.0);
    }
    std::printf("\n");
    const auto label = [](std::size_t build) {
      return build == 0 ? std::string("ours") : "peer " + std::to_string(build);
    };
    // The rounds themselves: a median between far-apart rounds says less.
    for (std::size_t build = 0; build < binaries.size(); ++build) {
      std::printf("  %s rounds:", label(build).c_str());
      for (const double share : figures[{build, pods}].share) std::printf(" %.2f%%", share * 100);
      std::printf("\n");
    }
    for (std::size_t build = 0; build < binaries.size(); ++build) {
      for (const auto& [name, shares] : figures[{build, pods}].threads) {
        const double share = median(shares);
        if (share >= 0.0005)
          std::printf("  %s thread %s: %.2f%%\n", label(build).c_str(), name.c_str(), share * 100);
      }
    }
  }
  return 0;
}
