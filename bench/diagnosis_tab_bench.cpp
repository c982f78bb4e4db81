// The diagnostics tab on Mesa's software renderer under a private Xvfb,
// against the 10,000-pod fake (a separate fake-kube process) with 500 of
// its pods crash-looping and a history store holding 30 days of their
// state bands:
// - BM_DiagnosticsTabFrame: the tab with every section open over the 30-day
//   window, once the diagnosis and its history are on screen; reported: our
//   code's time per frame (the shell's update: layout, the problem rows, the
//   bands and the draw lists) and the frame-to-frame time (with llvmpipe's
//   rendering and the swap).
// - BM_FirstProblemRowsOnScreen: the real binary started in capture mode on
//   the tab, timed until its text dump holds the first problem row, beside
//   the headless diagnosis of the same cluster (collect and findings).
//
// Measured on the shared 15-core VM under load (RelWithDebInfo, 1024 x 640,
// builds beside it): our code 0.9 to 1.7 ms a frame, 19 to 34 ms frame to
// frame (10.7 ms before the scope pods and the sizing rows were kept per
// answer and the bands and charts out of sight left unpainted; 25 ms before
// the section summaries were kept); the first problem row 2.6 to 3.2 s after
// the start, 1.7 to 1.9 times the headless 1.4 to 1.7 s, with the fake
// serving on a pool of threads (2.75 to 2.9 s and 1.9 to 2.2 times while it
// served on one; 3.2 to 3.9 s while the load waited for the first frame's
// context and the log tail targets searched every pod's facts; 4.3 s while
// the recorder's first round read the same pods beside the load, 9.1 s while
// the report waited for the timeline and the local history). The load now
// starts in main before the window opens, about 0.05 s after the exec (0.3 to
// 0.9 s while create_app started it, after the window and llvmpipe's context):
// at load 7 to 14, 1.3 to 1.5 times headless where the start in create_app
// gave 1.5 to 1.9 in the same runs; at load 17 to 27 both 1.6 to 2.0.
// The headless figure itself moves with the machine's load, 1.0 to 2.2 s
// from one minute to the next (the pod list's arrival 0.4 to 1.0 s, its
// parse 0.55 to 1.4 s), so each app run follows a headless run of its own
// on an idle fake and the ratio is the median of the five pairs' ratios.
// While the object list's first read (it starts with the first frame, the
// list's tab drawn once before the diagnosis tab comes to front) ran beside
// the load, the pod list reached the app 0.4 to 0.6 s later than headless;
// with that read waiting for the diagnosis's reads, alternated at load 13
// to 17: 2.0 to 2.2 s, 1.16 to 1.27 times headless, where the read beside
// it gave 2.3 to 2.7 s, 1.16 to 1.38 times. Capture mode still draws every
// frame meanwhile, llvmpipe's threads taking about 2.5 cores. Reported
// beside the time (medians): when the load started and when its report
// arrived (from the app's log), from the exec on, the headless time and the
// largest over the smallest headless run.

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/app.hpp"
#include "app/shell/frame.hpp"
#include "bench/pod_scale_fixture.hpp"
#include "bench/process_cpu.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/diagnosis/diagnostics.hpp"
#include "core/diagnosis/findings.hpp"
#include "core/history/history.hpp"
#include "core/store/sqlite.hpp"
#include "core/store/store.hpp"
#include "core/store/store_writes.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/ui/window.hpp"
#include "tests/platform/ui/process.hpp"
#include "tests/support/run_program.hpp"

namespace {

namespace ui = tarvelin::platform::ui;
namespace app = tarvelin::app;
namespace core = tarvelin::core;
namespace bench = tarvelin::bench;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int crashing_per_namespace = 5;   // 500 in the 100 namespaces
constexpr const char* context = "fixture";  // the fake names it after its folder
constexpr std::int64_t day_s = 86'400;

std::string crashing_name(const std::string& ns, int i) {
  return "worker-6c8d9f7b5-" + ns.substr(3) + std::to_string(i);
}

// A crash-looping pod as the kubelet reports it.
json crashing_pod(const std::string& ns, int i) {
  json pod = bench::make_pod(ns, i);
  pod["metadata"]["name"] = crashing_name(ns, i);
  pod["metadata"]["labels"]["app"] = "worker";
  json& status = pod["status"];
  status["conditions"] = {
      {{"type", "Ready"}, {"status", "False"}, {"reason", "ContainersNotReady"}}};
  json& container = status["containerStatuses"][0];
  container["ready"] = false;
  container["restartCount"] = 7 + i;
  container["state"] = {{"waiting",
                         {{"reason", "CrashLoopBackOff"},
                          {"message", "back-off 5m0s restarting failed container=app"}}}};
  container["lastState"] = {{"terminated",
                             {{"exitCode", 1},
                              {"reason", "Error"},
                              {"startedAt", "2024-05-01T09:58:05Z"},
                              {"finishedAt", "2024-05-01T09:58:09Z"}}}};
  return pod;
}

bench::FakeServer& server() {
  static bench::FakeServer instance([](json& list, const std::string& ns, int n) {
    if (n < 0) return;
    for (int i = 0; i < crashing_per_namespace; ++i) list["items"].push_back(crashing_pod(ns, i));
  });
  return instance;
}

// 30 days of the crash-looping pods' states, changing about every three
// hours, with a recorder pause now and then: 120,000 spans.
void seed_history(const fs::path& db, std::int64_t now) {
  auto store = core::open_store(db);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().c_str());
    std::exit(1);
  }
  core::HistoryWriteBatch batch;
  batch.span_gap_seconds = 60;
  constexpr const char* states[] = {"Ready", "Ready",   "NotReady", "Ready",
                                    "Ready", "Waiting", "Ready",    "Pending"};
  for (int n = 0; n < bench::namespace_count; ++n) {
    char ns[16];
    std::snprintf(ns, sizeof ns, "ns-%03d", n);
    // The records hold views: the names are kept in the batch's texts.
    const std::string_view ns_text = batch.texts.keep(ns);
    for (int i = 0; i < crashing_per_namespace; ++i) {
      const std::string_view pod = batch.texts.keep(crashing_name(ns, i));
      std::int64_t t = now - 30 * day_s;
      for (int s = 0; t < now; ++s) {
        const std::int64_t length = 3 * 3600 + (n * 37 + i * 5 + s * 11) % 1800;
        const std::int64_t end = std::min(t + length, now);
        const char* state = states[(n + i + s) % 8];
        const char* reason = std::string_view(state) == "Waiting" ? "CrashLoopBackOff" : "";
        batch.pod_states.push_back({context, ns_text, pod, state, reason, t});
        batch.pod_states.push_back({context, ns_text, pod, state, reason, end});
        t = end + (s % 40 == 0 ? 600 : 1);
      }
    }
  }
  auto written = core::write_history_batch(*store, batch);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    std::exit(1);
  }
}

// A display, a home of its own with the 30-day retention, the store, and
// the presets of the tab: the 30-day window with every section open.
struct Environment {
  std::unique_ptr<ui::testing::Xvfb> xvfb;
  std::string home;
  fs::path db;
  Environment() = default;
  Environment(Environment&& other) noexcept
      : xvfb(std::move(other.xvfb)), home(std::exchange(other.home, {})), db(std::move(other.db)) {}
  ~Environment() {
    std::error_code ec;
    if (!home.empty()) fs::remove_all(home, ec);
  }
};

Environment& environment() {
  static Environment env = [] {
    Environment out;
    server();
    out.xvfb = std::make_unique<ui::testing::Xvfb>();
    std::string pattern = "/tmp/tarvelin-diag-tab-bench-XXXXXX";
    out.home = ::mkdtemp(pattern.data());
    const fs::path config = fs::path(out.home) / ".config" / "com.tarvelin.tarvelin-app";
    fs::create_directories(config);
    core::AppSettings settings = core::default_settings();
    settings.history_retention_days = 30;
    std::ofstream(config / "settings.json") << core::settings_to_json_text(settings);
    out.db = fs::path(out.home) / "history.sqlite";
    seed_history(out.db, core::now_unix_seconds());
    return out;
  }();
  return env;
}

void use_environment(const Environment& env) {
  ::setenv("DISPLAY", env.xvfb->display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("TARVELIN_CAPTURE");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", env.home.c_str(), 1);
  ::setenv("KUBECONFIG", server().kubeconfig().c_str(), 1);
  ::setenv("TARVELIN_HISTORY_DB", env.db.c_str(), 1);
  ::setenv("TARVELIN_START_TAB", "tab-diagnostics", 1);
  ::setenv("TARVELIN_DIAG_WINDOW", "2592000", 1);
  ::setenv("TARVELIN_DIAG_OPEN", "all", 1);
}

bool history_on_screen(const app::App& shell) {
  const auto& answer = shell.diag.loader ? shell.diag.loader->diagnosis() : nullptr;
  return answer && answer->pod_states && !answer->pod_states->rows.empty() &&
         !answer->report.pods.empty();
}

void BM_DiagnosticsTabFrame(benchmark::State& state) {
  const Environment& env = environment();
  use_environment(env);
  constexpr int frames_per_run = 120;
  for (auto _ : state) {
    std::chrono::steady_clock::duration ours{}, whole{};
    const auto run_started = std::chrono::steady_clock::now();
    int counted = 0;
    std::size_t rows = 0;
    auto ran =
        ui::run_native({}, [&](ui::CreationContext& creation) -> tarvelin::Result<ui::UpdateFn> {
          std::shared_ptr<app::App> shell =
              app::create_app(creation, core::default_settings(), nullptr);
          return [&, shell, last = std::chrono::steady_clock::time_point{},
                  settled = 0](ui::Frame& frame) mutable {
            const auto begin = std::chrono::steady_clock::now();
            app::update(*shell, frame);
            const auto end = std::chrono::steady_clock::now();
            // A few frames after the answer for the caches to fill.
            if (history_on_screen(*shell) && ++settled > 10) {
              if (last != std::chrono::steady_clock::time_point{}) {
                whole += begin - last;
                ours += end - begin;
                ++counted;
              }
              last = begin;
              if (shell->diag.cause_cache.rows) rows = shell->diag.cause_cache.rows->size();
            }
            // A diagnosis that never arrives ends the run too.
            if (counted == frames_per_run ||
                std::chrono::steady_clock::now() - run_started > 180s) {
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
    if (counted == 0) {
      state.SkipWithError("the diagnosis never arrived");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(ours).count() / counted);
    state.counters["problem_rows"] = static_cast<double>(rows);
    state.counters["frame_to_frame_ms"] =
        std::chrono::duration<double, std::milli>(whole).count() / counted;
  }
}
BENCHMARK(BM_DiagnosticsTabFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// [SECTION] The first problem rows of the real binary

tarvelin::platform::async::Runtime& runtime() {
  static tarvelin::platform::async::Runtime instance{"diag-tab-bench", 2};
  return instance;
}

double headless_diagnosis_seconds() {
  const auto started = std::chrono::steady_clock::now();
  auto snapshot = tarvelin::platform::async::block_on(
      runtime(), core::collect_cluster_diagnostics({context}, {}));
  if (!snapshot) return -1;
  const core::LogTails tails;
  const auto rows = core::workload_causes(
      core::Language::en, core::cause_inputs(*snapshot, tails, core::now_unix_seconds() * 1000));
  if (rows.empty()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Seconds from `from` to the first line of the app's log at or after it that
// holds `message`; -1 when there is none.
double logged_after(const fs::path& log, const tarvelin::platform::text::Instant& from,
                    std::string_view message) {
  std::ifstream in(log);
  std::string line;
  constexpr std::string_view stamp = "{\"timestamp\":\"";
  while (std::getline(in, line)) {
    if (!line.starts_with(stamp) || line.find(message) == std::string::npos) continue;
    const auto end = line.find('"', stamp.size());
    const auto at = tarvelin::platform::text::rfc3339_instant(
        std::string_view(line).substr(stamp.size(), end - stamp.size()));
    if (!at || *at < from) continue;
    return static_cast<double>(at->seconds - from.seconds) +
           (static_cast<double>(at->nanoseconds) - static_cast<double>(from.nanoseconds)) / 1e9;
  }
  return -1;
}

double fake_cpu_seconds() { return tarvelin::bench::process_cpu_seconds(server().pid()); }

// Until the fake has stopped serving what a stopped app still asked for, so
// that no run pays for the one before (at most 10 s).
void wait_until_fake_idle() {
  double last = fake_cpu_seconds();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(50ms);
    const double now = fake_cpu_seconds();
    if (now - last < 0.015) return;  // a clock tick of work at most
    last = now;
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each app run follows a headless diagnosis of its own, both on an idle
// fake, so that the two sides meet the same load on the shared machine; the
// ratio is the median of the runs' ratios.
void BM_FirstProblemRowsOnScreen(benchmark::State& state) {
  const Environment& env = environment();
  use_environment(env);
  const std::string binary =
      (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "tarvelin")
          .string();
  headless_diagnosis_seconds();  // warm: the client cached, connections up
  const fs::path dump = fs::path(env.home) / "drawn.txt";
  const fs::path log =
      fs::path(env.home) / ".local/share/com.tarvelin.tarvelin-app/logs/tarvelin.log";
  std::vector<double> load_start, report, headless, ratio;
  for (auto _ : state) {
    wait_until_fake_idle();
    const double alone = headless_diagnosis_seconds();
    if (alone < 0) {
      state.SkipWithError("the headless diagnosis failed");
      return;
    }
    wait_until_fake_idle();
    fs::remove(dump);
    const auto wall_started = tarvelin::platform::text::now();
    const auto started = std::chrono::steady_clock::now();
    tarvelin::test::RunningProgram program(
        {binary},
        ui::testing::environment_with({{"TARVELIN_CAPTURE", env.home + "/unused.png"},
                                       {"TARVELIN_CAPTURE_WARMUP", "100000"},
                                       {"TARVELIN_TEXT_DUMP", dump.string()},
                                       {"TARVELIN_DIAG_WINDOW", "3600"},
                                       {"TARVELIN_DIAG_OPEN", ""}}),
        env.home + "/app.out");
    double seconds = -1;
    while (std::chrono::steady_clock::now() - started < 120s) {
      // The first crash-looping pod's row, with its cause.
      if (read_text(dump).find("container app keeps exiting") != std::string::npos) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    program.stop(SIGTERM);
    if (seconds < 0) {
      state.SkipWithError("no problem row within 120 s");
      return;
    }
    state.SetIterationTime(seconds);
    // Where the time went: the load's start and the cluster report's end.
    load_start.push_back(logged_after(log, wall_started, "Collecting cluster diagnostics"));
    report.push_back(logged_after(log, wall_started, "Diagnostics collected"));
    headless.push_back(alone);
    ratio.push_back(seconds / alone);
  }
  if (ratio.empty()) return;
  state.counters["load_start_s"] = median(load_start);
  state.counters["report_s"] = median(report);
  state.counters["headless_s"] = median(headless);
  state.counters["headless_spread"] =
      *std::ranges::max_element(headless) / *std::ranges::min_element(headless);
  state.counters["over_headless"] = median(ratio);
}
BENCHMARK(BM_FirstProblemRowsOnScreen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
