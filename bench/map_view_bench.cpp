// The 3D map, the city and the bubbles view over a map of about 10,000 pods
// (100 namespaces, 4 cluster nodes), drawn in the real window loop on Mesa's
// software renderer under a private Xvfb: the time of the view's own call per
// frame (scene, camera, picking, labels, the frame records) and frame to frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/map/bubble_layout.hpp"
#include "app/map/bubbles_view.hpp"
#include "app/map/gpu3d.hpp"
#include "app/map/map_state.hpp"
#include "app/map/view_3d.hpp"
#include "platform/ui/window.hpp"
#include "tests/app/map/map_fixture.hpp"
#include "tests/platform/ui/process.hpp"

namespace {

namespace app = tarvelin::app;
namespace ui = tarvelin::platform::ui;

void ensure_display() {
  static std::unique_ptr<ui::testing::Xvfb> xvfb;
  if (xvfb || std::getenv("TARVELIN_BENCH_KEEP_DISPLAY")) return;
  xvfb = std::make_unique<ui::testing::Xvfb>();
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

// 100 namespaces of 3 Deployments with 34 pods each: 10,200 pods.
app::GraphMapPanel& big_map() {
  static app::GraphMapPanel panel = [] {
    app::GraphMapPanel p;
    app::ReadResult result;
    result.outcome = app::build_model_pair(app::testing::sample_cluster(100, 34, 3, 4));
    p.latest = std::move(result);
    const auto model = app::latest_model(p)->model;
    p.visible.assign(model->nodes.size(), true);
    p.layout = app::finish_layout(app::layout_graph(*model, p.visible, false), model, false);
    return p;
  }();
  return panel;
}

enum class View { Map3d, City, Bubbles };

void run_view(benchmark::State& state, View view) {
  ensure_display();
  app::GraphMapPanel& panel = big_map();
  panel.city = view == View::City;
  panel.camera3d.reset();
  panel.bubbles_fit_pending = true;
  constexpr std::uint64_t warm = 10, frames = 60;
  for (auto _ : state) {
    std::chrono::steady_clock::duration own{}, whole{};
    auto ran =
        ui::run_native({}, [&](ui::CreationContext& context) -> tarvelin::Result<ui::UpdateFn> {
          if (auto made = app::create_graph3d_pipelines(context.memory); !made) {
            return tarvelin::fail(made.error());
          }
          return [&, last = std::chrono::steady_clock::time_point{}](ui::Frame& frame) mutable {
            const auto start = std::chrono::steady_clock::now();
            if (frame.number > warm) whole += start - last;
            last = start;
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            const app::MapRect rect{0, 0, size.x, size.y};
            if (view == View::Bubbles) {
              app::graph_bubbles_view(frame, tarvelin::app::Language::en, panel, rect);
              // The first build of a large group runs on its thread: wait for it
              // once, outside the measured frames.
              if (frame.number < warm) app::wait_for_bubble_build(panel);
            } else {
              app::graph_view_3d(frame, tarvelin::app::Language::en, panel, rect);
            }
            ImGui::End();
            if (frame.number > warm) own += std::chrono::steady_clock::now() - start;
            if (frame.number == warm + frames) {
              frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
            } else {
              frame.ui.request_repaint("bench");
            }
          };
        });
    if (!ran) {
      state.SkipWithError(ran.error().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(own).count() / frames);
    state.counters["frame_ms"] = std::chrono::duration<double, std::milli>(whole).count() / frames;
  }
}

void BM_Map3dFrame10kPods(benchmark::State& state) { run_view(state, View::Map3d); }
void BM_CityFrame10kPods(benchmark::State& state) { run_view(state, View::City); }
void BM_BubblesFrame10kPods(benchmark::State& state) { run_view(state, View::Bubbles); }
BENCHMARK(BM_Map3dFrame10kPods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CityFrame10kPods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BubblesFrame10kPods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
