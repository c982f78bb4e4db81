// The shell's frame on Mesa's software renderer under a private Xvfb: the
// workspace with 200 toasts stacked over it, and the CPU the idle shell uses
// over ten seconds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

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
