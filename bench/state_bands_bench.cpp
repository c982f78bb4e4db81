// The State section of the diagnosis with 30 days of bands for 500 pods, in
// headless ImGui frames: the rows are built from the answer and the 20 worst
// drawn every frame, as the section does. Reported: our code's time per
// frame (building, layout and draw lists; no GPU).
//
// Figure on the development VM (RelWithDebInfo, seven other builds running
// beside it): 0.68 ms a frame with the rows kept between frames; 70 ms when
// every frame parsed the 120,000 segments' times again.

#include <benchmark/benchmark.h>

#include <imgui.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/diagnosis/sections/state_bands_section.hpp"
#include "tests/app/shell_headless.hpp"

namespace {

namespace app = tarvelin::app;
namespace core = tarvelin::core;

constexpr int pods = 500;
constexpr std::int64_t day_s = 86'400;
constexpr std::int64_t window_s = 30 * day_s;
constexpr std::int64_t now_s = 1'767'225'600;  // 2026-01-01T00:00:00Z

std::string rfc3339(std::int64_t unix_seconds) {
  const std::time_t t = unix_seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Each pod changes state about every three hours over the 30 days, with a
// recorder pause now and then: 240 segments a pod, 120,000 in all.
std::shared_ptr<core::DiagAnswer> answer() {
  auto out = std::make_shared<core::DiagAnswer>();
  out->request.contexts = {"bench"};
  out->request.window_seconds = window_s;
  out->report.generated_at = rfc3339(now_s);
  core::PodStateBands bands;
  bands.sample_interval_ms = 15'000;
  bands.collecting = true;
  constexpr const char* states[] = {"Ready",   "Ready", "NotReady", "Ready",
                                    "Pending", "Ready", "Failed",   "Ready"};
  for (int p = 0; p < pods; ++p) {
    core::PodStateRow row{"bench", "ns-" + std::to_string(p % 10), "pod-" + std::to_string(p), {}};
    std::int64_t t = now_s - window_s;
    for (int s = 0; t < now_s; ++s) {
      const std::int64_t length = 3 * 3600 + (p * 37 + s * 11) % 1800;
      const std::int64_t end = std::min(t + length, now_s);
      row.segments.push_back({states[(p + s) % 8], s % 5 == 0 ? "CrashLoopBackOff" : "", rfc3339(t),
                              rfc3339(end), end - t});
      t = end + (s % 40 == 0 ? 600 : 0);
    }
    bands.rows.push_back(std::move(row));
  }
  out->pod_states = std::move(bands);
  return out;
}

void BM_StateSection500Pods30Days(benchmark::State& bench) {
  tarvelin::app::testing::ShellHeadless ui(ImVec2(1400, 900));
  app::DiagState state = app::new_diagnosis_state(nullptr);
  const app::DiagSelection selection;
  const app::DiagViewModel model{answer()};
  const auto draw = [&](tarvelin::platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1400, 900});
    ImGui::Begin("bench");
    const app::SectionInputs inputs{app::DiagView::State,
                                    app::Language::en,
                                    state,
                                    selection,
                                    model,
                                    model.snapshot(),
                                    true,
                                    {}};
    app::state_bands_section(frame, inputs);
    ImGui::End();
  };
  ui.frame(draw);
  tarvelin::app::testing::ShellHeadless::set_mouse({700, 120}, false);  // over a band
  for (auto _ : bench) ui.frame(draw);
  bench.counters["ms_per_frame"] =
      benchmark::Counter(static_cast<double>(bench.iterations()) / 1000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StateSection500Pods30Days)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
