// The graph map's model and layout of the 10,000-pod scale fixture (100
// namespaces of 100 pods, scheduled on 20 nodes), assembled in memory by the
// topology builder: the model with its adjacency, the visible mask, the
// layout the layout thread computes, and the frame's own share while such a
// layout runs (the frame only looks into the job's slot and carries on).

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/map/state/map_state.hpp"
#include "app/map/views/canvas_2d.hpp"
#include "app/map/views/canvas_2d_view.hpp"
#include "app/widgets/theme.hpp"
#include "bench/pod_scale_fixture.hpp"
#include "core/graph/graph_builder.hpp"
#include "platform/async/waker.hpp"
#include "platform/ui/window.hpp"
#include "tests/platform/ui/process.hpp"

namespace {

namespace app = tarvelin::app;
namespace core = tarvelin::core;
using nlohmann::json;
using tarvelin::bench::make_pod;
using tarvelin::bench::namespace_count;
using tarvelin::bench::pods_per_namespace;

constexpr tarvelin::platform::text::Instant build_time{1738490400, 0};

core::Topology scale_topology() {
  core::TopologyBuilder builder = core::new_topology_builder();
  core::GraphContext graph;
  graph.context = "bench";
  std::vector<json> nodes;
  for (int i = 0; i < 20; ++i) {
    nodes.push_back(
        {{"apiVersion", "v1"},
         {"kind", "Node"},
         {"metadata", {{"name", "node-" + std::to_string(i)}, {"uid", "n" + std::to_string(i)}}},
         {"status", {{"conditions", {{{"type", "Ready"}, {"status", "True"}}}}}}});
  }
  core::add_cluster_nodes(builder, graph, nodes, build_time);
  for (int n = 0; n < namespace_count; ++n) {
    const std::string ns = "ns-" + std::to_string(n);
    core::NamespaceObjects objects;
    for (int p = 0; p < pods_per_namespace; ++p) objects.pods.push_back(make_pod(ns, p));
    core::add_namespace_objects(builder, graph, ns, objects, true, build_time);
  }
  return core::finish_topology(std::move(builder));
}

const core::Topology& topology() {
  static const core::Topology cached = scale_topology();
  return cached;
}

void BM_MapModel(benchmark::State& state) {
  (void)topology();  // built once, outside the measured runs
  for (auto _ : state) {
    app::ModelPair pair = app::build_model_pair(topology());
    benchmark::DoNotOptimize(pair);
  }
  state.counters["nodes"] = static_cast<double>(topology().nodes.size());
  state.counters["links"] = static_cast<double>(topology().links.size());
}
BENCHMARK(BM_MapModel)->Unit(benchmark::kMillisecond);

void BM_MapVisibleMask(benchmark::State& state) {
  const app::ModelPair pair = app::build_model_pair(topology());
  app::GraphFilters filters;
  filters.focus = "app-3";
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::visible_nodes_for_view(*pair.model, *pair.adjacency, filters));
  }
}
BENCHMARK(BM_MapVisibleMask)->Unit(benchmark::kMillisecond);

void BM_MapLayout(benchmark::State& state) {
  const app::ModelPair pair = app::build_model_pair(topology());
  const app::NodeMask mask(pair.model->nodes.size(), true);
  const bool placement = state.range(0) != 0;
  for (auto _ : state) {
    app::BaseLayout layout = app::layout_graph(*pair.model, mask, placement);
    benchmark::DoNotOptimize(layout);
  }
  state.counters["nodes"] = static_cast<double>(pair.model->nodes.size());
}
BENCHMARK(BM_MapLayout)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MapSignature(benchmark::State& state) {
  const app::ModelPair pair = app::build_model_pair(topology());
  const app::NodeMask mask(pair.model->nodes.size(), true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::layout_signature(*pair.model, mask, false));
  }
}
BENCHMARK(BM_MapSignature)->Unit(benchmark::kMillisecond);

void BM_MapFinishLayout(benchmark::State& state) {
  const app::ModelPair pair = app::build_model_pair(topology());
  const app::NodeMask mask(pair.model->nodes.size(), true);
  const app::BaseLayout base = app::layout_graph(*pair.model, mask, false);
  for (auto _ : state) {
    benchmark::DoNotOptimize(app::finish_layout(base, pair.model, false));
  }
}
BENCHMARK(BM_MapFinishLayout)->Unit(benchmark::kMillisecond);

// A map whose reader has just sent the 10,000-pod model; the reader's end
// stays open as long as the map is measured.
struct ScaleMap {
  tarvelin::platform::async::Sender<app::ReadResult> reader_end;
  app::GraphMapPanel panel;
};

ScaleMap scale_map() {
  auto results = tarvelin::platform::async::make_channel<app::ReadResult>();
  app::GraphReader reader;
  reader.results = std::move(results.receiver);
  auto waker = std::make_shared<tarvelin::platform::async::CountingWaker>();
  app::GraphMapPanel panel = app::make_graph_map_panel(0, {}, std::move(reader), {}, waker);
  app::ReadResult result;
  result.context = "bench";
  result.outcome = app::build_model_pair(topology());
  (void)results.sender.send(std::move(result));
  return {std::move(results.sender), std::move(panel)};
}

// One frame's share of the map while the layout thread works on a 10,000-pod
// layout: polling, the unchanged visible set and a look into the empty slot.
void BM_MapFrameWhileLayoutRuns(benchmark::State& state) {
  ScaleMap map = scale_map();
  app::GraphMapPanel& panel = map.panel;
  app::poll_graph_read(panel);
  app::refresh_visible_graph(panel);  // starts the job
  double longest = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    // Keep a job running: each round asks for another layout of a new view.
    if (!panel.layout_job) {
      panel.filter.view = panel.filter.view == app::GraphView::Topology ? app::GraphView::Placement
                                                                        : app::GraphView::Topology;
    }
    const auto started = std::chrono::steady_clock::now();
    app::poll_graph_read(panel);
    app::refresh_visible_graph(panel);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    // Frames that install a finished layout (bundles, pick grid, figures) count too.
    longest = std::max(longest, ms);
    ++frames;
  }
  state.counters["longest_frame_ms"] = longest;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_MapFrameWhileLayoutRuns)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The frame in which the user flips a filter on the 10,000-pod map (the
// visible set stays the same, so no layout follows): only the frame's own
// share is timed, the visible set and its signature being the work at stake.
void BM_MapFilterChangeFrame(benchmark::State& state) {
  ScaleMap map = scale_map();
  app::GraphMapPanel& panel = map.panel;
  const auto settle = [&] {
    for (int i = 0; i < 20000 && (panel.layout_job || !panel.layout ||
                                  panel.visible_for->filter != panel.filter);
         ++i) {
      app::poll_graph_read(panel);
      app::refresh_visible_graph(panel);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  settle();
  double longest = 0;
  for (auto _ : state) {
    panel.filter.hide_config_storage = !panel.filter.hide_config_storage;
    const auto started = std::chrono::steady_clock::now();
    app::refresh_visible_graph(panel);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    longest = std::max(longest, ms);
    state.PauseTiming();
    settle();  // the next change starts from a settled map
    state.ResumeTiming();
  }
  state.counters["longest_frame_ms"] = longest;
}
BENCHMARK(BM_MapFilterChangeFrame)->Unit(benchmark::kMillisecond)->Iterations(40);

// [SECTION] The 2D canvas in a real window

void ensure_display() {
  static std::unique_ptr<tarvelin::platform::ui::testing::Xvfb> xvfb;
  if (xvfb) return;
  xvfb = std::make_unique<tarvelin::platform::ui::testing::Xvfb>();
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

// One frame of the canvas over the whole 10,000-pod layout on Mesa's
// software renderer, 1280 x 800: our code's time (graph_canvas_2d: culling,
// hover, frames, links, nodes, labels) as the iteration time, and the
// frame-to-frame time with llvmpipe's rendering and the swap beside it.
// Arg 0: fitted (overview: dots and bundles); 1: zoom 0.5 on the middle
// (icons and labels); 2: zoom 1.0; 3: fitted with one pod selected.
// Measured on the shared 15-core VM under load (RelWithDebInfo, other trees
// building beside it): our code 1.2 ms fitted (10,120 nodes in view), 4.0 ms
// at 0.5 (358 nodes drawn with icons and labels), 3.0 ms at 1.0, 1.3 ms
// fitted with a selection; frame to frame 39 to 230 ms, nearly all of it
// llvmpipe's rasterisation (its JIT code tops the profile), which swings
// with the machine's load.
void BM_MapCanvasFrame(benchmark::State& state) {
  namespace ui = tarvelin::platform::ui;
  ensure_display();
  const app::ModelPair pair = app::build_model_pair(topology());
  const app::NodeMask mask(pair.model->nodes.size(), true);
  app::GraphMapPanel panel;
  app::ReadResult read;
  read.outcome = pair;
  panel.latest = std::move(read);
  panel.visible = mask;
  panel.visible_count = pair.model->nodes.size();
  panel.layout = app::finish_layout(app::layout_graph(*pair.model, mask, false), pair.model, false);
  const app::MapRect canvas{0, 0, 1280, 800};
  const app::FitView fit = app::fit_view(panel.layout->base.bounds, canvas);
  const int mode = static_cast<int>(state.range(0));
  if (mode == 3) {
    for (std::size_t i = 0; i < pair.model->nodes.size(); ++i) {
      if (pair.model->nodes[i].kind == "Pod") {
        panel.selected = pair.model->nodes[i].id;
        break;
      }
    }
  }
  constexpr int frames_per_run = 60;
  std::size_t visible = 0;
  for (auto _ : state) {
    std::chrono::steady_clock::duration ours{}, whole{};
    int counted = 0;
    ui::NativeOptions options;
    options.width = 1280;
    options.height = 800;
    auto ran = ui::run_native(options, [&](ui::CreationContext&) -> tarvelin::Result<ui::UpdateFn> {
      app::apply_theme(app::Theme::Dark);
      return [&, last = std::chrono::steady_clock::time_point{},
              settled = 0](ui::Frame& frame) mutable {
        // The view is set every frame: the fit of the first frame would undo it.
        panel.fit_pending = false;
        panel.view_moved = true;
        panel.centre2d = fit.centre;
        panel.zoom2d = mode == 1 ? 0.5f : mode == 2 ? 1.0f : fit.zoom;
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1280, 800});
        ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
        const auto begin = std::chrono::steady_clock::now();
        app::graph_canvas_2d(frame, app::Language::en, panel, canvas);
        const auto end = std::chrono::steady_clock::now();
        ImGui::End();
        if (++settled > 5) {
          if (last != std::chrono::steady_clock::time_point{}) {
            whole += begin - last;
            ours += end - begin;
            ++counted;
          }
          last = begin;
        }
        if (counted == frames_per_run) {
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
    state.SetIterationTime(std::chrono::duration<double>(ours).count() / counted);
    state.counters["frame_to_frame_ms"] =
        std::chrono::duration<double, std::milli>(whole).count() / counted;
  }
  const app::CanvasTransform view{panel.centre2d, panel.zoom2d, app::rect_centre(canvas)};
  visible =
      app::visible_node_indices(panel.layout->base.positions,
                                app::visible_layout_rect(view, canvas), pair.model->nodes.size())
          .size();
  state.counters["nodes"] = static_cast<double>(pair.model->nodes.size());
  state.counters["drawn_nodes"] = static_cast<double>(visible);
  state.counters["zoom"] = panel.zoom2d;
}
BENCHMARK(BM_MapCanvasFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
