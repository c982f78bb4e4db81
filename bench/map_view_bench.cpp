// The map views drawn in the real window loop on Mesa's software renderer
// under a private Xvfb: the 3D map, the city and the bubbles over about
// 10,000 pods (100 namespaces, 4 cluster nodes), those and the 2D canvas
// over a graph of 3,600 nodes. Per frame: the view's own call (scene,
// camera, picking, labels, draw lists, the frame records), the renderer's
// share and frame to frame, each apart.

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/map/scene/gpu3d.hpp"
#include "app/map/state/bubble_layout.hpp"
#include "app/map/state/map_state.hpp"
#include "app/map/views/bubbles_view.hpp"
#include "app/map/views/canvas_2d.hpp"
#include "app/map/views/canvas_2d_view.hpp"
#include "app/map/views/view_3d.hpp"
#include "app/widgets/theme.hpp"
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

// Everything visible and laid out, as the tab shows a settled map.
app::GraphMapPanel laid_out_map(tarvelin::core::Topology topology) {
  app::GraphMapPanel p;
  app::ReadResult result;
  result.outcome = app::build_model_pair(std::move(topology));
  p.latest = std::move(result);
  const auto model = app::latest_model(p)->model;
  p.visible.assign(model->nodes.size(), true);
  p.visible_count = model->nodes.size();
  p.layout = app::finish_layout(app::layout_graph(*model, p.visible, false), model, false);
  return p;
}

// 100 namespaces of 3 Deployments with 34 pods each: 10,200 pods.
app::GraphMapPanel& big_map() {
  static app::GraphMapPanel panel = laid_out_map(app::testing::sample_cluster(100, 34, 3, 4));
  return panel;
}

// 52 namespaces, each with an Ingress, a ConfigMap and 3 Deployments of 20
// pods behind a Service, on 12 cluster nodes: 3,120 pods and 480 other
// objects (156 Deployments, 156 Services, 52 each of Namespaces, Ingresses
// and ConfigMaps, 12 Nodes), 3,600 nodes in all.
app::GraphMapPanel& map_3600() {
  static app::GraphMapPanel panel = laid_out_map(app::testing::sample_cluster(52, 20, 3, 12));
  return panel;
}

enum class View { Canvas2d, Map3d, City, Bubbles };

// Per frame, after 10 to warm up, over 60: our call (draw lists, the scene,
// the instance records) as the iteration time; the renderer's time from the
// end of our frame to the start of the next, with a glFinish there, so that
// ImGui's render data, the back end's GL calls, the 3D callbacks' uploads
// and draws, the swap and llvmpipe's rasterisation all fall in it; and the
// time from frame to frame.
void run_view(benchmark::State& state, app::GraphMapPanel& panel, View view) {
  ensure_display();
  const std::size_t nodes = app::latest_model(panel)->model->nodes.size();
  panel.show_3d = view == View::Map3d || view == View::City;
  panel.city = view == View::City;
  panel.bubbles = view == View::Bubbles;
  panel.camera3d.reset();
  panel.bubbles_fit_pending = true;
  panel.fit_pending = true;
  panel.view_moved = false;
  constexpr std::uint64_t warm = 10, frames = 60;
  std::size_t vertices = 0;  // of the window's draw list, where the views draw
  double ours_ms = 0, renderer_ms = 0, frame_ms = 0;  // summed over the iterations
  for (auto _ : state) {
    std::chrono::steady_clock::duration ours{}, renderer{}, whole{};
    ui::NativeOptions options;
    options.width = 1280;
    options.height = 800;
    auto ran = ui::run_native(
        options, [&](ui::CreationContext& context) -> tarvelin::Result<ui::UpdateFn> {
          app::apply_theme(app::Theme::Dark);
          if (auto made = app::create_graph3d_pipelines(context.memory); !made) {
            return tarvelin::fail(made.error());
          }
          using Clock = std::chrono::steady_clock;
          return [&, last_start = Clock::time_point{},
                  last_end = Clock::time_point{}](ui::Frame& frame) mutable {
            // The previous frame's rendering is complete once this returns.
            glFinish();
            const auto start = Clock::now();
            if (frame.number > warm) {
              whole += start - last_start;
              renderer += start - last_end;
            }
            last_start = start;
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            const app::MapRect rect{0, 0, size.x, size.y};
            switch (view) {
              case View::Canvas2d:
                app::graph_canvas_2d(frame, app::Language::en, panel, rect);
                break;
              case View::Bubbles:
                app::graph_bubbles_view(frame, app::Language::en, panel, rect);
                // The first build of a large group runs on its thread: wait
                // for it once, outside the measured frames.
                if (frame.number < warm) app::wait_for_bubble_build(panel);
                break;
              case View::Map3d:
              case View::City:
                app::graph_view_3d(frame, app::Language::en, panel, rect);
                break;
            }
            vertices = static_cast<std::size_t>(ImGui::GetWindowDrawList()->VtxBuffer.Size);
            ImGui::End();
            last_end = Clock::now();
            if (frame.number > warm) ours += last_end - start;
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
    const auto per_frame_ms = [](std::chrono::steady_clock::duration d) {
      return std::chrono::duration<double, std::milli>(d).count() / frames;
    };
    state.SetIterationTime(per_frame_ms(ours) / 1000);
    ours_ms += per_frame_ms(ours);
    renderer_ms += per_frame_ms(renderer);
    frame_ms += per_frame_ms(whole);
  }
  // Means over the iterations, as the time is.
  const auto mean = [](double sum) {
    return benchmark::Counter(sum, benchmark::Counter::kAvgIterations);
  };
  state.counters["ours_ms"] = mean(ours_ms);
  state.counters["renderer_ms"] = mean(renderer_ms);
  state.counters["frame_ms"] = mean(frame_ms);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["vertices"] = static_cast<double>(vertices);
}

void BM_Map3dFrame10kPods(benchmark::State& state) { run_view(state, big_map(), View::Map3d); }
void BM_CityFrame10kPods(benchmark::State& state) { run_view(state, big_map(), View::City); }
void BM_BubblesFrame10kPods(benchmark::State& state) { run_view(state, big_map(), View::Bubbles); }
BENCHMARK(BM_Map3dFrame10kPods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CityFrame10kPods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BubblesFrame10kPods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Canvas2dFrame3600Nodes(benchmark::State& state) {
  run_view(state, map_3600(), View::Canvas2d);
}
void BM_Map3dFrame3600Nodes(benchmark::State& state) { run_view(state, map_3600(), View::Map3d); }
void BM_CityFrame3600Nodes(benchmark::State& state) { run_view(state, map_3600(), View::City); }
void BM_BubblesFrame3600Nodes(benchmark::State& state) {
  run_view(state, map_3600(), View::Bubbles);
}
BENCHMARK(BM_Canvas2dFrame3600Nodes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Map3dFrame3600Nodes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CityFrame3600Nodes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BubblesFrame3600Nodes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
