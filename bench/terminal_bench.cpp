// The terminal screen model against tmux on the same 10 MB of coloured
// `ls -l`-like output: the model fed directly, the whole road of `cat` in a
// shell behind the fake cluster's exec WebSocket into the model, and tmux
// drawing the same bytes from a raw pty (its time less that of an empty file,
// which is its start and the handshake). The closing lines give the ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/terminal/exec_session.hpp"
#include "core/terminal/screen.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/run_program.hpp"

namespace fs = std::filesystem;
namespace async = tarvelin::platform::async;
namespace core = tarvelin::core;
namespace test = tarvelin::test;
using Clock = std::chrono::steady_clock;

namespace {

// Filled in by the benchmarks that time themselves and read by main once all have run. The unit is
// 1e6 bytes per second. A field stays 0 if its benchmark was filtered out or left early through
// SkipWithError.
struct Summary {
  double model_mb_s = 0, exec_mb_s = 0, tmux_mb_s = 0;
} summary;

// Built on the first call and then shared, so every benchmark reads the same bytes and the writing
// happens once. Callers reach it before their timed part starts.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "terminal-bench-XXXXXX").string();
    fs::path d = ::mkdtemp(pattern.data());
    std::string text;
    // The size is checked between whole lines, so the file ends slightly above 10,000,000 bytes;
    // rates therefore use the real file size. Lines end in \r\n because a raw pty adds no carriage
    // return, and a bare \n would leave the cursor in its column.
    for (int i = 0; text.size() < 10'000'000; ++i) {
      text += "drwxr-xr-x  2 root root  4096 Dec 19 07:40 \x1b[01;34mdirectory-" +
              std::to_string(i) + "\x1b[0m  \x1b[38;5;208m" + std::to_string(i * 7) + "\x1b[0m\r\n";
    }
    test::write_file(d / "ten.txt", text);
    test::write_file(d / "empty.txt", "");
    return d;
  }();
  return dir;
}

std::size_t file_size() { return fs::file_size(work_dir() / "ten.txt"); }

// The library picks the iteration count here, and its clock also covers building and destroying
// the Screen.
void BM_ScreenModelFeed(benchmark::State& state) {
  const std::string bytes = test::read_file(work_dir() / "ten.txt");
  for (auto _ : state) {
    core::terminal::Screen screen(50, 200, 5000);
    // A chunk boundary can fall inside an escape sequence, so the screen has to carry its parser
    // state from one feed to the next. substr shortens the last chunk.
    for (std::size_t at = 0; at < bytes.size(); at += 8192)
      screen.feed(std::string_view(bytes).substr(at, 8192));
    benchmark::DoNotOptimize(screen.cursor());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// [SECTION] cat through the exec WebSocket

void BM_ExecCatIntoScreen(benchmark::State& state) {
  test::FakeKube fake;
  fake.add_object(nlohmann::json{{"apiVersion", "v1"},
                                 {"kind", "Pod"},
                                 {"metadata", {{"name", "shell"}, {"namespace", "default"}}},
                                 {"spec", {{"containers", {{{"name", "main"}}}}}}});
  const fs::path kubeconfig = work_dir() / "kubeconfig";
  fake.write_kubeconfig(kubeconfig.string(), "bench");
  ::setenv("KUBECONFIG", kubeconfig.c_str(), 1);
  // Created after setenv, because changing the environment while another thread reads it is a data
  // race.
  async::Runtime runtime("podtools", 2);
  double total = 0;
  for (auto _ : state) {
    auto reply = async::make_channel<core::ExecReply>();
    async::spawn(runtime, core::open_exec_session("bench", "default", "shell", std::nullopt,
                                                  {200, 50}, nullptr, std::move(reply.sender),
                                                  std::chrono::seconds(30)))
        .detach();
    std::optional<core::ExecReply> session;
    // The outer optional says that a reply has arrived, the inner test below whether it holds a
    // session or an error. Opening the session is not part of the measured time.
    while (!session) {
      if (auto got = reply.receiver.try_recv()) session.emplace(std::move(*got));
      std::this_thread::yield();
    }
    if (!*session) {
      state.SkipWithError((*session).error().c_str());
      return;
    }
    core::terminal::Screen screen(50, 200, 5000);
    // The command spells the marker END-OF-""CAT, which the shell joins to END-OF-CAT. An echo of
    // the typed command thus cannot match, only the output of echo after cat has finished.
    const std::string marker = "END-OF-CAT";
    (void)(*session)->input.send("stty -echo; cat " + (work_dir() / "ten.txt").string() +
                                 "; echo END-OF-\"\"CAT\r");
    const auto start = Clock::now();
    std::string tail;
    for (bool done = false; !done;) {
      auto chunk = (*session)->output.try_recv();
      if (!chunk) {
        // Closed ends the loop; any other error means polling again after a yield.
        if (chunk.error() == async::RecvError::Closed) break;
        std::this_thread::yield();
        continue;
      }
      screen.feed(*chunk);
      // Up to 64 old bytes are kept before the chunk's last 64 are added, so a marker split as
      // "END-O" and "F-CAT" is still found without searching the whole output.
      tail = tail.size() > 64 ? tail.substr(tail.size() - 64) : tail;
      tail += chunk->substr(chunk->size() > 64 ? chunk->size() - 64 : 0);
      done = tail.find(marker) != std::string::npos;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  // Total bytes over total seconds: three passes of 10 MB in 0.6 s give 50 MB/s.
  summary.exec_mb_s = static_cast<double>(file_size()) * state.iterations() / total / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size()));
}

// [SECTION] tmux drawing the same bytes

double tmux_seconds(const fs::path& file, int n) {
  const std::string tmux = test::find_on_path("tmux");
  const fs::path conf = work_dir() / "tmux.conf";
  // The history limit matches the 5000 given to Screen, and the window below is likewise 200 by
  // 50.
  test::write_file(conf, "set -g status off\nset -g history-limit 5000\n");
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + work_dir().string(),
                                        "TERM=xterm-256color", "LANG=C.UTF-8"};
  // A socket of its own gives each run a new server, so server start is in both the empty and the
  // full time and cancels out.
  const std::string socket = (work_dir() / ("tmux" + std::to_string(n))).string();
  // bash -c takes the file as $0 and the socket as $1. The cursor query \033[6n is answered only
  // after tmux has processed the bytes before it, and the answer ends in R, where read stops. The
  // sleep keeps the pane alive until kill-server.
  const std::string script =
      "stty raw -echo; cat \"$0\"; printf '\\033[6n'; IFS= read -r -s -d R _; "
      "tmux -S \"$1\" wait-for -S drawn; exec sleep 600";
  const auto start = Clock::now();
  test::run_program({tmux, "-S", socket, "-f", conf.string(), "new-session", "-d", "-x", "200",
                     "-y", "50", "bash", "-c", script, file.string(), socket},
                    env);
  // tmux remembers a signal sent before anyone waits, so a script that finishes first does not
  // leave this call hanging.
  test::run_program({tmux, "-S", socket, "wait-for", "drawn"}, env);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  test::run_program({tmux, "-S", socket, "kill-server"}, env);
  return seconds;
}

void BM_TmuxDrawsTheSameBytes(benchmark::State& state) {
  if (test::find_on_path("tmux").empty()) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  int n = 0;
  double total = 0;
  for (auto _ : state) {
    const double empty = tmux_seconds(work_dir() / "empty.txt", n++);
    const double full = tmux_seconds(work_dir() / "ten.txt", n++);
    // With 0.50 s full and 0.05 s empty, 0.45 s counts as drawing. The floor keeps the divisor
    // positive when noise makes the empty run the slower one.
    const double seconds = std::max(full - empty, 1e-6);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  summary.tmux_mb_s = static_cast<double>(file_size()) * state.iterations() / total / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size()));
}

// Unlike BM_ScreenModelFeed, the clock starts after the Screen is built, and the result goes into
// the summary.
void BM_ScreenModelFeedTimed(benchmark::State& state) {
  const std::string bytes = test::read_file(work_dir() / "ten.txt");
  double total = 0;
  for (auto _ : state) {
    core::terminal::Screen screen(50, 200, 5000);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += 8192)
      screen.feed(std::string_view(bytes).substr(at, 8192));
    benchmark::DoNotOptimize(screen.cursor());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  summary.model_mb_s = static_cast<double>(bytes.size()) * state.iterations() / total / 1e6;
}

}  // namespace

BENCHMARK(BM_ScreenModelFeed)->Unit(benchmark::kMillisecond);
// A fixed iteration count spares the library its trial runs, so the summary comes from a single
// call of the function.
BENCHMARK(BM_ScreenModelFeedTimed)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecCatIntoScreen)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TmuxDrawsTheSameBytes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // tmux's rate is the divisor of both ratios, so nothing is printed without it.
  if (summary.tmux_mb_s > 0) {
    std::printf(
        "screen model alone: %.1f MB/s; cat through exec into the model: %.1f MB/s; tmux: %.1f "
        "MB/s\n",
        summary.model_mb_s, summary.exec_mb_s, summary.tmux_mb_s);
    std::printf("exec road / tmux: %.2f; model / tmux: %.2f\n",
                summary.exec_mb_s / summary.tmux_mb_s, summary.model_mb_s / summary.tmux_mb_s);
  }
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing after the results are out.
  fs::remove_all(work_dir(), ignored);
  return 0;
}
