// The docking area in a headless ImGui context: frame time of six tabs in
// four leaves, idle and while a tab is dragged over the edge zones, with the
// heap allocations each frame makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/ui/dock.hpp"
#include "tests/platform/ui/headless.hpp"

namespace ui = tarvelin::platform::ui;

namespace {
// Constant-initialized, so it is ready before any static initializer calls operator new. Relaxed
// increments suffice because only the total is read.
std::atomic<long> allocations{0};

// ImGui's own heap use counts too.
void* imgui_alloc(std::size_t size, void*) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}
void imgui_free(void* p, void*) { std::free(p); }
// Runs during static initialization, before main and so before a Fixture exists. ImGui needs
// memory freed by the allocator pair that supplied it.
const bool imgui_counted = [] {
  ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free);
  return true;
}();
}  // namespace

// GCC 12 warns falsely on a malloc-backed replacement of operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would read as failure, so an empty request asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// Compilers may call this sized form instead of the plain one; both must pair with malloc.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Tab {
  int id = 0;
  bool operator==(const Tab&) const = default;
};

// Titles like the application's: translated texts borrowed, no formatting.
struct Viewer final : ui::TabViewer<Tab> {
  std::string_view title(Tab& tab) override {
    static constexpr std::string_view titles[] = {
        "Object List", "Diagnostics", "Cluster map", "Logs", "YAML", "Saturation over time"};
    // The views point at static storage, so a title costs no allocation.
    return titles[tab.id % 6];
  }
  ui::TabSalt id_salt(const Tab& tab) override {
    return {"tab-bench", static_cast<std::uint64_t>(tab.id)};
  }
  void body(Tab&) override { ImGui::TextUnformatted("body"); }
};

// One leaf with three tabs, then three splits adding a leaf and a tab each: four leaves, six tabs.
ui::DockState<Tab> four_leaves() {
  ui::DockState<Tab> dock({Tab{0}, Tab{1}, Tab{2}});
  ui::NodeId right = dock.split_leaf(dock.focused_leaf(), ui::Edge::right, 0.6f, Tab{3});
  dock.split_leaf(right, ui::Edge::bottom, 0.5f, Tab{4});
  dock.split_leaf(dock.find_tab(Tab{0})->leaf, ui::Edge::bottom, 0.7f, Tab{5});
  return dock;
}

struct Fixture {
  // Declared first, so it is built before the dock and viewer and destroyed after them.
  ui::testing::Headless headless{ImVec2(1280, 800)};
  ui::DockState<Tab> dock = four_leaves();
  Viewer viewer;

  void frame(ImVec2 mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    headless.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      // NoMove keeps a drag from moving the host window itself.
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      ui::draw_dock(dock, viewer);
      ImGui::End();
    });
  }
};

void run(benchmark::State& state, Fixture& f, auto&& next_frame) {
  long frames = 0;
  // Read after the caller's setup frames, which therefore stay out of the average.
  long before = allocations.load();
  for (auto _ : state) {
    next_frame(frames);
    ++frames;
  }
  state.counters["allocs_per_frame"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(frames));
  (void)f;
}

void BM_DockIdle(benchmark::State& state) {
  Fixture f;
  for (int i = 0; i < 10; ++i) f.frame(ImVec2(640, 400), false);
  run(state, f, [&](long) { f.frame(ImVec2(640, 400), false); });
}
BENCHMARK(BM_DockIdle);

void BM_DockTabDrag(benchmark::State& state) {
  Fixture f;
  // One frame must draw the dock before the leaf's rect is read.
  f.frame(ImVec2(-1, -1), false);
  const ui::DockRect leaf = f.dock.tree().node(f.dock.find_tab(Tab{0})->leaf).rect;
  const ImVec2 tab(leaf.min.x + 12, leaf.min.y + ImGui::GetFrameHeight() * 0.5f);
  // Hover first, then press, so ImGui sees the button go down over the tab.
  f.frame(tab, false);
  f.frame(tab, true);
  // Ends 120 pixels away on both axes, well past ImGui's default drag threshold.
  for (int i = 1; i <= 6; ++i) f.frame(ImVec2(tab.x + 20.0f * i, tab.y + 20.0f * i), true);
  // Without a payload the loop would time an ordinary frame as a drag.
  if (!ImGui::GetDragDropPayload()) {
    state.SkipWithError("the tab drag did not start");
    return;
  }
  // Sweep across the leaves' edge zones with the button held.
  run(state, f, [&](long n) {
    // k runs from 0 to 119/120 and wraps; n = 60 gives (640, 400). The button is never released,
    // so no drop alters the layout.
    float k = static_cast<float>(n % 120) / 120.0f;
    f.frame(ImVec2(40 + 1200 * k, 80 + 640 * k), true);
  });
}
BENCHMARK(BM_DockTabDrag);

}  // namespace

BENCHMARK_MAIN();
