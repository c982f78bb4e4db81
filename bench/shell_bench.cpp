// The shell's frame on Mesa's software renderer under a private Xvfb: the
// workspace with six tabs in four leaves, idle and while a tab is dragged by
// a real pointer (xdotool), the same with 200 toasts stacked over it, and the
// CPU the idle workspace uses over ten seconds.
//
// Measured on a shared 15-core VM under load (RelWithDebInfo, llvmpipe,
// 1024 x 640, the object table drawn with no cluster): workspace idle 7.9 to
// 10.1 ms per frame, during a tab drag 12.8 ms, with 200 toasts 10.5 to
// 15.3 ms; the idle workspace uses 0.0024 s of CPU per second.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/app.hpp"
#include "app/shell/frame.hpp"
#include "platform/ui/window.hpp"
#include "tests/platform/ui/process.hpp"

namespace ui = tarvelin::platform::ui;
namespace app = tarvelin::app;
using namespace std::chrono_literals;

namespace {

void ensure_display() {
  static std::unique_ptr<ui::testing::Xvfb> xvfb;
  if (xvfb || std::getenv("TARVELIN_BENCH_KEEP_DISPLAY")) return;
  xvfb = std::make_unique<ui::testing::Xvfb>();
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("TARVELIN_CAPTURE");
  ::unsetenv("TARVELIN_START_TAB");
  // A home of its own: no saved layout, no cluster.
  static std::string home = [] {
    std::string pattern = "/tmp/tarvelin-bench-XXXXXX";
    return std::string(::mkdtemp(pattern.data()));
  }();
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("KUBECONFIG", (home + "/no-kubeconfig").c_str(), 1);
}

void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  ui::testing::run(args, ui::testing::environment_with({}), 10s);
}

// Object list, logs and YAML in the first leaf, a map, the diagnostics and a
// diagnosis view in three more.
void six_tabs_in_four_leaves(app::App& shell) {
  using app::TabCode;
  shell.dock = app::Dock(std::vector<app::TabKind>{
      app::object_list_tab_kind(), app::simple_tab(TabCode::Logs), app::simple_tab(TabCode::Yaml)});
  const auto right = shell.dock.split_leaf(shell.dock.focused_leaf(), ui::Edge::right, 0.6f,
                                           app::graph_map_tab(0));
  shell.dock.split_leaf(right, ui::Edge::bottom, 0.5f, app::simple_tab(TabCode::Diagnostics));
  shell.dock.split_leaf(shell.dock.find_tab(app::object_list_tab_kind())->leaf, ui::Edge::bottom,
                        0.7f, app::diagnosis_view_tab(0));
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The shell as the binary builds it.
std::shared_ptr<app::App> make_shell(ui::CreationContext& context, std::size_t toasts) {
  std::shared_ptr<app::App> shell =
      app::create_app(context, tarvelin::core::default_settings(), nullptr);
  six_tabs_in_four_leaves(*shell);
  shell->toasts.clear();
  for (std::size_t i = 0; i < toasts; ++i) {
    shell->toasts.push_back(
        app::Toast{"Deployment web-" + std::to_string(i) + " scaled to 3 replicas.",
                   ui::Clock::now(), 1h, static_cast<app::ToastKind>(i % 4)});
  }
  return shell;
}

void BM_ShellFrameWith200Toasts(benchmark::State& state) {
  ensure_display();
  constexpr int frames_per_run = 120;
  for (auto _ : state) {
    std::chrono::steady_clock::duration drawing{};
    auto ran =
        ui::run_native({}, [&](ui::CreationContext& context) -> tarvelin::Result<ui::UpdateFn> {
          auto shell = make_shell(context, 200);
          return
              [&, shell, last = std::chrono::steady_clock::time_point{}](ui::Frame& frame) mutable {
                // Frame to frame, so rendering and the swap count too; the first
                // frames (mapping, font and icon uploads) are left out.
                const auto now = std::chrono::steady_clock::now();
                if (frame.number > 10) drawing += now - last;
                last = now;
                app::update(*shell, frame);
                if (frame.number == frames_per_run + 10) {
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
    state.SetIterationTime(std::chrono::duration<double>(drawing).count() / frames_per_run);
  }
}
BENCHMARK(BM_ShellFrameWith200Toasts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Frame to frame over 120 frames of the workspace; with `drag`, a thread
// holds the pointer on the first tab and sweeps it across the leaves' edge
// zones meanwhile.
void workspace_frames(benchmark::State& state, bool drag) {
  ensure_display();
  constexpr int frames_per_run = 120;
  for (auto _ : state) {
    std::chrono::steady_clock::duration drawing{};
    std::atomic<bool> dragging{false};
    int drag_frames = 0;
    std::atomic<bool> done{false};
    std::thread pointer;
    auto ran =
        ui::run_native({}, [&](ui::CreationContext& context) -> tarvelin::Result<ui::UpdateFn> {
          auto shell = make_shell(context, 0);
          if (drag) {
            pointer = std::thread([&] {
              std::this_thread::sleep_for(1500ms);  // mapped and sized
              xdotool({"search", "--sync", "--classname", "tarvelin", "mousemove", "--window", "%1",
                       "40", "95"});
              xdotool({"mousedown", "1"});
              for (int i = 1; i <= 6; ++i) {
                xdotool({"mousemove_relative", "--", "8", "8"});
              }
              dragging = true;
              for (int i = 0; !done; ++i) {
                const int x = 60 + (i * 37) % 900, y = 120 + (i * 23) % 480;
                xdotool({"search", "--classname", "tarvelin", "mousemove", "--window", "%1",
                         std::to_string(x), std::to_string(y)});
              }
              xdotool({"mouseup", "1"});
            });
          }
          return [&, shell, last = std::chrono::steady_clock::time_point{},
                  counted = 0](ui::Frame& frame) mutable {
            const auto now = std::chrono::steady_clock::now();
            const bool counting = frame.number > 10 && (!drag || dragging);
            if (counting && last != std::chrono::steady_clock::time_point{}) {
              drawing += now - last;
              ++counted;
            }
            last = counting ? now : std::chrono::steady_clock::time_point{};
            app::update(*shell, frame);
            if (counting && ImGui::GetDragDropPayload()) ++drag_frames;
            // A pointer that never got hold of the tab ends the run too.
            if (counted == frames_per_run || frame.number > 5000) {
              done = true;
              frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
            } else {
              frame.ui.request_repaint("bench");
            }
          };
        });
    done = true;
    if (pointer.joinable()) pointer.join();
    if (!ran) {
      state.SkipWithError(ran.error().c_str());
      return;
    }
    if (drag && drag_frames == 0) {
      state.SkipWithError("the tab drag did not start");
      return;
    }
    if (drag) state.counters["drag_frames"] = drag_frames;
    state.SetIterationTime(std::chrono::duration<double>(drawing).count() / frames_per_run);
  }
}

void BM_WorkspaceFrameIdle(benchmark::State& state) { workspace_frames(state, false); }
BENCHMARK(BM_WorkspaceFrameIdle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WorkspaceFrameTabDrag(benchmark::State& state) { workspace_frames(state, true); }
BENCHMARK(BM_WorkspaceFrameTabDrag)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdleShellCpu(benchmark::State& state) {
  ensure_display();
  double cpu_per_second = 0;
  for (auto _ : state) {
    std::thread watcher;
    auto ran =
        ui::run_native({}, [&](ui::CreationContext& context) -> tarvelin::Result<ui::UpdateFn> {
          auto shell = make_shell(context, 3);
          watcher = std::thread([&, handle = context.ui]() mutable {
            std::this_thread::sleep_for(2s);  // start-up frames and the window sizing settle
            const double before = cpu_seconds();
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(10s);
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu_per_second = (cpu_seconds() - before) / wall;
            handle.send_viewport_command({ui::ViewportCommandKind::Close});
          });
          return [shell](ui::Frame& frame) { app::update(*shell, frame); };
        });
    watcher.join();
    if (!ran) {
      state.SkipWithError(ran.error().c_str());
      return;
    }
  }
  state.counters["cpu_s_per_s"] = cpu_per_second;
}
BENCHMARK(BM_IdleShellCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
