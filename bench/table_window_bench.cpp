// The real tarvelin binary under a private Xvfb on fake clusters of 100,
// 10,000 and 50,000 pods (bench/pod_scale_fixture's kind), beside
// `kubectl get pods -A` on the same fake in the same run:
//   exec to the first frame and exec to a full object table, read off
//     capture mode's text dump (the table draws its first row once the
//     whole read is in); the windows share one cache directory, so every
//     window after the first reads the font atlas the first one kept;
//   the CPU the window uses at rest as a user starts it (default settings:
//     auto-refresh and the recorder on, no capture mode, which keeps frames
//     coming), from the process's own user and system time from 15 s to
//     75 s after its start, on the generated cluster of the memory bench
//     (FullCluster: 104 namespaces on 200 nodes) with the same pod count;
//   exec to the first frame of a bare SDL2 + OpenGL 3.3 window
//     (bare_window_peer), the floor the window's start is measured against,
//     started right before each of the app's first-frame runs; the medians
//     of seven such pairs are reported.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/pod_scale_fixture.hpp"
#include "bench/window_process.hpp"

namespace {

using namespace tarvelin::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Figures {
  double table_s = 0, kubectl_s = 0, rest_cpu = 0;
  // Exec to the first frame, each app window right after a bare one.
  std::vector<double> first_frames, bare_frames;
};
std::map<int, Figures> figures;  // by pods per namespace

double cold_first_frame_s = -1;  // the first window's, before any atlas was kept

bool full_table(const std::string& dump) {
  const auto header = dump.find("[ NAME ]");
  return header != std::string::npos && dump.find("\n| | ", header) != std::string::npos;
}

bool any_frame(const std::string&) { return true; }

// Each iteration starts the bare window and then the app's, so that both
// meet the machine in the same state; the first app window of the run, which
// builds the font atlas, is left out.
void BM_ExecToFirstFrame(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  FakeServer& fake = fake_of(pods_each);
  if (cold_first_frame_s < 0) {
    Window window(fake, true);
    cold_first_frame_s = window.until_drawn(any_frame, 60s);
  }
  Figures& f = figures[pods_each];
  for (auto _ : state) {
    double bare = -1, first = -1;
    {
      Window window;
      bare = window.until_drawn(any_frame, 60s);
    }
    {
      Window window(fake, true);
      first = window.until_drawn(any_frame, 60s);
    }
    if (bare < 0 || first < 0) {
      state.SkipWithError("a window drew no frame");
      return;
    }
    state.SetIterationTime(first);
    f.first_frames.push_back(first);
    f.bare_frames.push_back(bare);
  }
  state.counters["first_frame_s"] = median(f.first_frames);
  state.counters["bare_window_s"] = median(f.bare_frames);
}

void BM_ExecToFullTable(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  FakeServer& fake = fake_of(pods_each);
  for (auto _ : state) {
    Window window(fake, true);
    const double table = window.until_drawn(full_table, 300s);
    if (table < 0) {
      state.SkipWithError("the table was not drawn");
      return;
    }
    state.SetIterationTime(table);
    figures[pods_each].table_s = table;
  }
}

void BM_KubectlGetPods(benchmark::State& state) {
  const int pods_each = static_cast<int>(state.range(0));
  double peak = 0;
  measure_kubectl(state, fake_of(pods_each), {"get", "pods", "-A"}, figures[pods_each].kubectl_s,
                  peak);
}

// As a user starts it: a fresh home, default settings, on the generated
// cluster of the memory and at-rest benches (104 namespaces, 200 nodes),
// from 15 s to 75 s after the start (window_rest_bench's span).
void BM_RestCpu(benchmark::State& state) {
  const int pods = static_cast<int>(state.range(0)) * namespace_count;
  FakeServer& fake = full_fake_of(pods);
  for (auto _ : state) {
    const auto started = Clock::now();
    Window window(fake, false);
    std::this_thread::sleep_until(started + 15s);
    const double before = window.cpu_seconds();
    std::this_thread::sleep_until(started + 75s);
    if (!window.running()) {
      state.SkipWithError("the window ended");
      return;
    }
    const double share = (window.cpu_seconds() - before) / 60.0;
    state.SetIterationTime(60.0);
    state.counters["core_share"] = share;
    figures[static_cast<int>(state.range(0))].rest_cpu = share;
  }
}

#define SIZES Arg(1)->Arg(100)->Arg(500)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ExecToFirstFrame)->SIZES->Iterations(7);
BENCHMARK(BM_ExecToFullTable)->SIZES->Iterations(2);
BENCHMARK(BM_KubectlGetPods)->SIZES->Iterations(2);
BENCHMARK(BM_RestCpu)->SIZES->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nfirst frame of the first window (no font atlas kept yet): %.3f s\n",
              cold_first_frame_s);
  std::error_code ec;
  fs::remove_all(cache_dir(), ec);
  for (const auto& [pods_each, f] : figures) {
    const double first = median(f.first_frames), bare = median(f.bare_frames);
    std::printf(
        "\n%d pods: first frame %.3f s (median of %zu; a bare SDL2 + OpenGL 3.3 window %.3f s in "
        "the same runs, %.2fx), full table %.2f s, kubectl get pods -A %.2f s (table %.2fx "
        "kubectl), at rest %.1f%% of a core\n",
        namespace_count * pods_each, first, f.first_frames.size(), bare,
        bare > 0 ? first / bare : 0.0, f.table_s, f.kubectl_s,
        f.kubectl_s > 0 ? f.table_s / f.kubectl_s : 0.0, f.rest_cpu * 100);
  }
  return 0;
}
