// The graph map's model and layout of the 10,000-pod scale fixture (100
// namespaces of 100 pods, scheduled on 20 nodes), assembled in memory by the
// topology builder: the model with its adjacency, the visible mask, the
// layout the layout thread computes, and the frame's own share while such a
// layout runs (the frame only looks into the job's slot and carries on).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/map/map_state.hpp"
#include "bench/pod_scale_fixture.hpp"
#include "core/graph/graph_builder.hpp"
#include "platform/async/waker.hpp"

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

// One frame's share of the map while the layout thread works on a 10,000-pod
// layout: polling, the unchanged visible set and a look into the empty slot.
void BM_MapFrameWhileLayoutRuns(benchmark::State& state) {
  auto results = tarvelin::platform::async::make_channel<app::ReadResult>();
  app::GraphReader reader;
  reader.results = std::move(results.receiver);
  auto waker = std::make_shared<tarvelin::platform::async::CountingWaker>();
  app::GraphMapPanel panel = app::make_graph_map_panel(0, {}, std::move(reader), {}, waker);
  app::ReadResult result;
  result.context = "bench";
  result.outcome = app::build_model_pair(topology());
  (void)results.sender.send(std::move(result));
  const auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  app::poll_graph_read(panel, no_env);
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
    app::poll_graph_read(panel, no_env);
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
  auto results = tarvelin::platform::async::make_channel<app::ReadResult>();
  app::GraphReader reader;
  reader.results = std::move(results.receiver);
  auto waker = std::make_shared<tarvelin::platform::async::CountingWaker>();
  app::GraphMapPanel panel = app::make_graph_map_panel(0, {}, std::move(reader), {}, waker);
  app::ReadResult result;
  result.context = "bench";
  result.outcome = app::build_model_pair(topology());
  (void)results.sender.send(std::move(result));
  const auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const auto settle = [&] {
    for (int i = 0; i < 20000 && (panel.layout_job || !panel.layout ||
                                  panel.visible_for->filter != panel.filter);
         ++i) {
      app::poll_graph_read(panel, no_env);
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

}  // namespace

BENCHMARK_MAIN();
