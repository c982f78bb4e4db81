// The window loop on Mesa's software renderer under a private Xvfb: frame time
// with 200 widgets, and the CPU an idle window uses.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/layout.hpp"
#include "platform/ui/window.hpp"
#include "tests/platform/ui/process.hpp"

namespace ui = tarvelin::platform::ui;
using namespace std::chrono_literals;

namespace {

// One server for the whole run, unless a display is already given.
void ensure_display() {
  // Function-local static, so the server outlives each benchmark that calls this and ends only
  // with the process.
  static std::unique_ptr<ui::testing::Xvfb> xvfb;
  // The variable's presence is enough, whatever its value. With it set the function changes
  // nothing, so the caller's own DISPLAY and GL driver settings apply.
  if (xvfb || std::getenv("TARVELIN_BENCH_KEEP_DISPLAY")) return;
  xvfb = std::make_unique<ui::testing::Xvfb>();
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

// User plus system time of all threads of this process. RUSAGE_SELF leaves child processes out.
// Callers take the difference of two readings.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void draw_widgets(int count) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
  ui::WrappedRow row;
  char label[32];
  for (int i = 0; i < count; ++i) {
    // ImGui derives a button's identity from its label, so each one must differ within the window:
    // pod-000 to pod-199 for a count of 200.
    std::snprintf(label, sizeof(label), "pod-%03d", i);
    row.next(ui::button_size(label));
    ImGui::Button(label);
  }
  row.end();
  ImGui::End();
}

void BM_FrameWith200Widgets(benchmark::State& state) {
  ensure_display();
  constexpr int frames_per_run = 120;
  for (auto _ : state) {
    std::chrono::steady_clock::duration drawing{};
    auto ran = ui::run_native({}, [&](ui::CreationContext&) -> tarvelin::Result<ui::UpdateFn> {
      return [&, last = std::chrono::steady_clock::time_point{}](ui::Frame& frame) mutable {
        // Frame to frame, so rendering and the buffer swap count too; the
        // first frames (window mapping, font upload) are left out.
        auto now = std::chrono::steady_clock::now();
        // Frames 11 to 130 each add the interval since the frame before, which makes the 120 that
        // the total is divided by. The 10 here and the 10 in the closing test must change
        // together.
        if (frame.number > 10) drawing += now - last;
        // Set on the skipped frames too, so frame 11 is measured from frame 10 and not from the
        // clock's epoch.
        last = now;
        draw_widgets(200);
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
BENCHMARK(BM_FrameWith200Widgets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdleWindowCpu(benchmark::State& state) {
  ensure_display();
  double cpu_per_second = 0;
  for (auto _ : state) {
    std::thread watcher;
    auto ran =
        ui::run_native({}, [&](ui::CreationContext& context) -> tarvelin::Result<ui::UpdateFn> {
          // The handle is copied into the thread, while cpu_per_second is captured by reference
          // and must outlive it.
          watcher = std::thread([&, handle = context.ui]() mutable {
            std::this_thread::sleep_for(1s);  // start-up frames settle
            double before = cpu_seconds();
            auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(3s);
            // The elapsed time is measured because sleep_for may overshoot. For example, 0.03 CPU
            // seconds over 3 s give 0.01.
            double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu_per_second = (cpu_seconds() - before) / wall;
            handle.send_viewport_command({ui::ViewportCommandKind::Close});
          });
          // Unlike the frame benchmark, this callback asks for no repaint, so the window is left
          // to idle between events.
          return [](ui::Frame&) { draw_widgets(200); };
        });
    // Joining first makes sure the thread has written cpu_per_second before it is read below.
    watcher.join();
    if (!ran) {
      state.SkipWithError(ran.error().c_str());
      return;
    }
  }
  state.counters["cpu_s_per_s"] = cpu_per_second;
}
// One iteration, since a pass sleeps for four seconds by design. The figure to read is the
// counter, not the time.
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
