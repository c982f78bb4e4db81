// The Checks view with 60 rules over 30 days of 60-second buckets (43,200
// slots a rule) in a real window on Mesa's software renderer under a
// private Xvfb, the answer read from a scans file as capture mode does.
// Reported: our code's time per frame (layout, the strips and the draw
// lists) and the frame-to-frame time (with llvmpipe's rendering and the
// swap), over 120 frames once the answer is on screen.
//
// Measured on the shared 15-core VM (RelWithDebInfo, 1280 x 800, load 14 to
// 17 from other builds): 919 ms of our own a frame and 1,385 ms from frame
// to frame (0.7 frames a second) while every frame copied each scan and
// built each rule's 43,200 slots again; 1.2 ms and 12 ms (about 80 frames a
// second) with the scans read in place and each rule's runs of slots kept
// per answer and window.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/diagnosis/sections/checks_section.hpp"
#include "app/diagnosis/shared/diag_state.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/window.hpp"
#include "tests/platform/ui/process.hpp"

namespace {

namespace ui = tarvelin::platform::ui;
namespace app = tarvelin::app;
namespace core = tarvelin::core;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int rule_count = 60;
constexpr std::int64_t bucket_s = 60;
constexpr std::int64_t window_s = 30 * 86'400;

std::string rfc3339(std::int64_t unix_seconds) {
  return tarvelin::platform::text::rfc3339_utc(unix_seconds);
}

// One scan cycle a minute over the window; each rule fails for 20 minutes
// out of every 500, at its own offset, on two Deployments.
json scans_answer(std::int64_t now_s) {
  const std::int64_t first = (now_s - window_s) / bucket_s * bucket_s;
  json buckets = json::array();
  for (std::int64_t t = first; t < now_s; t += bucket_s)
    buckets.push_back({{"start", rfc3339(t)}, {"cycles", 1}, {"observed", 1}});
  json rules = json::array();
  for (int r = 0; r < rule_count; ++r) {
    json failed = json::array();
    std::int64_t failed_cycles = 0;
    for (std::int64_t t = first; t < now_s; t += bucket_s) {
      if ((t / bucket_s + r * 37) % 500 >= 20) continue;
      failed.push_back({{"start", rfc3339(t)}, {"failedCycles", 1}, {"violations", 2}});
      ++failed_cycles;
    }
    json objects = json::array();
    for (int o = 0; o < 2; ++o)
      objects.push_back({{"objectType", "deployments"},
                         {"namespace", "ns-" + std::to_string(r % 7)},
                         {"name", "app-" + std::to_string(r) + "-" + std::to_string(o)},
                         {"failures", failed_cycles},
                         {"lastFailureAt", rfc3339(now_s - 60)},
                         {"sinceAt", rfc3339(now_s - 3600)},
                         {"sinceExact", true},
                         {"current", o == 0},
                         {"message", "spec.replicas SUP_OR_EQUAL 2 but got 1"}});
    rules.push_back({{"name", "rule-" + std::to_string(r)},
                     {"description", "Deployments run at least two replicas"},
                     {"level", 1 + r % 2},
                     {"objectType", "deployments"},
                     {"failedCycles", failed_cycles},
                     {"violations", 2 * failed_cycles},
                     {"buckets", std::move(failed)},
                     {"objects", std::move(objects)}});
  }
  return {{"context", ""},
          {"rules", std::move(rules)},
          {"buckets", std::move(buckets)},
          {"bucketSeconds", bucket_s},
          {"cycles", window_s / bucket_s},
          {"observedSince", rfc3339(first)},
          {"latestCycleAt", rfc3339(now_s - 20)},
          {"truncated", false},
          {"generatedAt", rfc3339(now_s)},
          {"errors", json::array()}};
}

struct Environment {
  std::unique_ptr<ui::testing::Xvfb> xvfb;
  fs::path home;
};

const Environment& environment() {
  static const Environment env = [] {
    Environment out;
    out.xvfb = std::make_unique<ui::testing::Xvfb>();
    std::string pattern = (fs::temp_directory_path() / "tarvelin-checks-bench-XXXXXX").string();
    out.home = ::mkdtemp(pattern.data());
    std::ofstream(out.home / "scans.json") << scans_answer(std::time(nullptr)).dump();
    ::setenv("DISPLAY", out.xvfb->display().c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("HOME", out.home.c_str(), 1);
    ::setenv("TARVELIN_CAPTURE", "1", 1);
    ::setenv("TARVELIN_SCANS_FIXTURE", (out.home / "scans.json").c_str(), 1);
    ::setenv("TARVELIN_CHECKS_WINDOW", std::to_string(window_s).c_str(), 1);
    return out;
  }();
  return env;
}

void BM_ChecksView60Rules30Days(benchmark::State& bench) {
  (void)environment();
  constexpr int frames_per_run = 120;
  for (auto _ : bench) {
    std::chrono::steady_clock::duration ours{}, whole{};
    const auto run_started = std::chrono::steady_clock::now();
    int counted = 0;
    std::size_t rules = 0;
    std::string refused;
    auto ran = ui::run_native({}, [&](ui::CreationContext&) -> tarvelin::Result<ui::UpdateFn> {
      auto state = std::make_shared<app::DiagState>(app::new_diagnosis_state(
          std::make_shared<core::DiagLoader>(nullptr, core::no_history_bridge(), nullptr)));
      return [&, state, last = std::chrono::steady_clock::time_point{},
              settled = 0](ui::Frame& frame) mutable {
        const auto begin = std::chrono::steady_clock::now();
        state->loader->apply_results();
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("checks", nullptr, ImGuiWindowFlags_NoDecoration);
        app::checks_view(frame, app::Language::en, *state, {"bench"}, {});
        ImGui::End();
        const auto end = std::chrono::steady_clock::now();
        // A few frames after the answer for whatever is kept to fill.
        const auto& answer = state->loader->scans().answer;
        if (answer && !answer->errors.empty()) refused = answer->errors.front();
        if (answer && !answer->histories.empty()) rules = answer->histories.front().rules.size();
        if (answer && ++settled > 10) {
          if (last != std::chrono::steady_clock::time_point{}) {
            whole += begin - last;
            ours += end - begin;
            ++counted;
          }
          last = begin;
        }
        if (counted == frames_per_run || std::chrono::steady_clock::now() - run_started > 300s) {
          frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
        } else {
          frame.ui.request_repaint("bench");
        }
      };
    });
    if (!ran) {
      bench.SkipWithError(ran.error().c_str());
      return;
    }
    if (counted == 0 || rules == 0) {
      bench.SkipWithError(refused.empty() ? "the scans answer never arrived" : refused.c_str());
      return;
    }
    bench.SetIterationTime(std::chrono::duration<double>(ours).count() / counted);
    const double frame_ms = std::chrono::duration<double, std::milli>(whole).count() / counted;
    bench.counters["rules"] = static_cast<double>(rules);
    bench.counters["frame_to_frame_ms"] = frame_ms;
    bench.counters["frames_per_second"] = 1000.0 / frame_ms;
  }
}
BENCHMARK(BM_ChecksView60Rules30Days)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
