// The logs tab following a fast container: 200,000 lines arrive in batches,
// one batch per frame; each frame drains its batch (parsing every line once)
// and draws the tab. Reported: the mean and slowest frame per batch size,
// the lines per second that rate gives, and the resident memory the tab
// holds afterwards (its line cap bounds it).
//
// Figures on the development VM (Release, a CI build running beside it):
//   100 lines a frame: mean 0.67 ms, slowest 10.9 ms (the first frame);
//   1,000 a frame (60,000 lines/s at 60 frames/s): mean 3.8 ms, slowest
//   4.9 ms; 3,000: mean 9.4 ms, slowest 23 ms; 5,000: mean 15 ms, slowest
//   17.5 ms. Busy throughput 150k-330k lines/s. 10,000 lines kept whatever
//   arrived; resident growth 5.6-15 MiB.

#include <benchmark/benchmark.h>

#include <imgui.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/pods/logs_state.hpp"
#include "app/pods/logs_view.hpp"
#include "app/services/pod_snapshot.hpp"
#include "bench/pod_scale_fixture.hpp"
#include "tests/app/shell_headless.hpp"

namespace {

namespace app = tarvelin::app;

constexpr int total_lines = 200'000;

// A mix a busy web pod writes: access lines, JSON lines and klog lines, each
// behind the timestamp the API puts in front.
std::vector<std::string> make_lines() {
  std::vector<std::string> lines;
  lines.reserve(total_lines);
  for (int i = 0; i < total_lines; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2026-12-19T10:%02d:%02d.%09dZ ", (i / 6000) % 60,
                  (i / 100) % 60, (i % 100) * 10'000'000);
    std::string line = stamp;
    switch (i % 4) {
      case 0:
        line += "10.244.1." + std::to_string(i % 250) + " - - \"GET /api/items/" +
                std::to_string(i) + " HTTP/1.1\" " + (i % 97 == 0 ? "503" : "200") +
                " 512 \"-\" \"client/1.0\"\n";
        break;
      case 1:
        line +=
            R"({"level":")" + std::string(i % 13 == 0 ? "warn" : "info") +
            R"(","ts":1734602400.5,"msg":"request served","path":"/api/items","status":200,"duration_ms":)" +
            std::to_string(i % 90) + "}\n";
        break;
      case 2:
        line += "I1219 10:00:00.000000       1 controller.go:123] synced item " +
                std::to_string(i) + "\n";
        break;
      default:
        line += "level=debug msg=\"cache refresh\" entries=" + std::to_string(i % 5000) + "\n";
        break;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

const std::vector<std::string>& all_lines() {
  static const std::vector<std::string> lines = make_lines();
  return lines;
}

void BM_LogsTabFollowing(benchmark::State& state) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  const auto& lines = all_lines();
  double slowest_ms = 0;
  double total_ms = 0;
  std::size_t frames = 0;
  std::size_t kept = 0;
  long rss_growth = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    const long before = tarvelin::bench::resident_bytes();
    tarvelin::app::testing::ShellHeadless shell;
    app::LogsState logs;
    logs.target = app::LogTarget{"ctx", "shop", "web-0"};
    logs.status = app::LogsStatus::of(app::LogsStatus::Tag::Streaming);
    const std::optional<app::DataSnapshot> no_answer;
    for (std::size_t next = 0; next < lines.size();) {
      const auto start = std::chrono::steady_clock::now();
      const std::size_t end = std::min(lines.size(), next + batch);
      for (; next < end; ++next) {
        app::apply_log_event(logs, app::LogEvent{0, app::LogEvent::Line{lines[next]}});
      }
      shell.frame([&](tarvelin::platform::ui::Frame& frame) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("logs", nullptr, ImGuiWindowFlags_NoDecoration);
        app::logs_tab(frame, app::Language::en, no_answer, logs);
        ImGui::End();
      });
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      slowest_ms = std::max(slowest_ms, ms);
      total_ms += ms;
      ++frames;
    }
    kept = logs.lines.size();
    rss_growth = tarvelin::bench::resident_bytes() - before;
  }
  state.counters["frame_mean_ms"] = total_ms / static_cast<double>(frames);
  state.counters["frame_slowest_ms"] = slowest_ms;
  // At one batch a frame and 60 frames a second, while frames stay short.
  state.counters["lines_per_s_at_60fps"] = static_cast<double>(batch) * 60.0;
  state.counters["lines_per_s_busy"] = static_cast<double>(lines.size()) / (total_ms / 1000.0);
  state.counters["lines_kept"] = static_cast<double>(kept);
  state.counters["rss_growth_MiB"] = static_cast<double>(rss_growth) / (1 << 20);
}
BENCHMARK(BM_LogsTabFollowing)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
