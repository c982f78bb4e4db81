// Streams against the fake API server over loopback, ours beside kubectl's in
// the same run: a followed pod log of 200,000 lines read to the end (lines/s;
// ours through LineReader, kubectl's `logs -f` counted from its output), and
// the round trip of one line through `cat` in an exec session (ours over the
// WebSocket directly, kubectl's `exec -i` through its stdin and stdout).
// kubectl's log time includes starting the process, so it is given in full
// and also less one `kubectl version --client` start.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/kube/exec.hpp"
#include "platform/kube/pod_logs.hpp"
#include "platform/kube/process.hpp"
#include "platform/kube/stream.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace kube = tarvelin::platform::kube;
namespace asio = boost::asio;
namespace test = tarvelin::test;
using Clock = std::chrono::steady_clock;

namespace {

// Sets both the length of the stored log and the count at which readers are considered complete,
// so the two can't drift apart.
constexpr int kLogLines = 200000;

// Filled by the benchmarks and printed by main. Each field keeps the value of the last finished
// run, and zero means there was none.
struct Summary {
  double ours_lines_per_s = 0, kubectl_lines_per_s = 0, kubectl_start_s = 0, kubectl_log_s = 0;
  double ours_round_trip_us = 0, kubectl_round_trip_us = 0;
} summary;

// [SECTION] The fake and its clients

class Server {
 public:
  Server() {
    // mkdtemp replaces the X's in place, so it needs a writable string and not a literal.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kube-stream-bench-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    // The log and exec requests below name this pod, and its single container lets them leave the
    // container out.
    fake_.add_object(nlohmann::json{
        {"apiVersion", "v1"},
        {"kind", "Pod"},
        {"metadata", {{"name", "web"}, {"namespace", "default"}}},
        {"spec", {{"containers", {{{"name", "main"}, {"image", "registry.example/app:1"}}}}}}});
    // Needs home_ to be set already, because kubeconfig() builds its path from it.
    fake_.write_kubeconfig(kubeconfig(), "fake");
    std::string log;
    // The ids run from 100000 to 299999, always six digits, so every line has the same length of
    // 61 bytes and the whole log is 12,200,000 bytes.
    for (int i = 0; i < kLogLines; ++i)
      log +=
          "level=info msg=\"request served\" path=/api/v1/items id=" + std::to_string(100000 + i) +
          "\n";
    test::append_pod_log(fake_, "default", "web", "main", log);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Server() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  test::FakeKube& fake() { return fake_; }
  std::string kubeconfig() const { return home_ + "/kubeconfig"; }
  const std::string& home() const { return home_; }
  // HOME points at the temporary directory too, so kubectl's cache under it doesn't touch the
  // user's own and is removed with the directory.
  std::vector<std::string> kubectl_env() const {
    return kube::environment_with({{"KUBECONFIG", kubeconfig()}, {"HOME", home_}});
  }
  // Configured straight from the fake's address, CA and token, without reading the kubeconfig that
  // kubectl uses.
  kube::Client client() const {
    kube::ConnectionConfig config;
    config.context_name = "fake";
    config.server = fake_.server();
    config.ca_pem = fake_.ca_pem();
    config.token = fake_.token();
    config.default_namespace = "default";
    auto client = kube::make_client(std::move(config), {});
    if (!client) throw std::runtime_error(client.error());
    return *client;
  }

 private:
  std::string home_;
  test::FakeKube fake_;
};

// Built on the first call. main makes that call before any benchmark runs, so generating the log
// isn't timed.
Server& server() {
  static Server instance;
  return instance;
}

// Runs one coroutine to its end on the calling thread. run() returns once the context has no work
// left, so the future is ready by then, and get() rethrows anything the coroutine threw.
template <class Awaitable>
auto run_await(Awaitable awaitable) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(awaitable), asio::use_future);
  io.run();
  return future.get();
}

// [SECTION] Log throughput

// Lines read until all of the stored log has come, then the follow is dropped.
asio::awaitable<kube::KubeResult<int>> follow_all(kube::Client client) {
  kube::PodLogParams params;
  // A followed log stays open after its stored lines, so the loop below has to stop by count and
  // not wait for the end of the stream.
  params.follow = true;
  auto stream = co_await kube::open_pod_log(client, "default", "web", params);
  if (!stream) co_return std::unexpected(stream.error());
  kube::LineReader reader(std::move(*stream));
  int lines = 0;
  while (lines < kLogLines) {
    auto line = co_await reader.read_line();
    if (!line) co_return std::unexpected(line.error());
    // An empty result ends the loop early. The short count is returned as a normal value, and the
    // caller turns it into "short log".
    if (line->empty()) break;
    ++lines;
  }
  co_return lines;
}

void BM_OurLogFollow(benchmark::State& state) {
  auto client = server().client();
  for (auto _ : state) {
    // Opening the log stream is inside the timed span, as it is for kubectl. The client is made
    // once, outside it.
    const auto start = Clock::now();
    auto lines = run_await(follow_all(client));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!lines || *lines != kLogLines) {
      state.SkipWithError(lines ? "short log" : lines.error().text.c_str());
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["lines_per_s"] = kLogLines / seconds;
    summary.ours_lines_per_s = kLogLines / seconds;
  }
}
BENCHMARK(BM_OurLogFollow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KubectlLogsFollow(benchmark::State& state) {
  // This run checks that kubectl works at all and measures what starting it costs. It runs once,
  // and its time is reused for every iteration.
  kube::ProcessSpec start_only;
  start_only.argv = {"kubectl", "version", "--client"};
  start_only.env = server().kubectl_env();
  auto started = kube::run_process(start_only);
  if (!started || started->exit_code != 0) {
    state.SkipWithError("kubectl is not available");
    return;
  }
  kube::ProcessSpec spec;
  spec.argv = {"kubectl", "logs", "-f", "web"};
  spec.env = server().kubectl_env();
  spec.capture_stderr = true;
  // Far above the roughly 12 MB of log that kubectl prints, so the cap doesn't cut the output.
  spec.max_output_bytes = std::size_t{256} << 20;
  for (auto _ : state) {
    // run_process returns only when kubectl exits, and kubectl keeps following until this thread
    // ends the follow, so the two must run at the same time.
    auto run = std::async(std::launch::async, [&] { return kube::run_process(spec); });
    // The stored log is queued before the follow counts as open, so ending it
    // now still delivers every line.
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    // Waits for kubectl's follow to show up at the fake before ending it, for at most 30 s.
    while (test::pod_log_followers(server().fake(), "default", "web", "main") == 0 &&
           Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    test::end_pod_log_follows(server().fake(), "default", "web", "main");
    auto out = run.get();
    // Every stored line ends in a newline, so counting newlines counts lines. A failed run counts
    // as zero.
    const auto lines = out ? std::count(out->stdout_text.begin(), out->stdout_text.end(), '\n') : 0;
    if (!out || out->exit_code != 0 || lines != kLogLines) {
      state.SkipWithError("kubectl logs -f failed or printed a short log");
      return;
    }
    // Uses the process's own wall time, so the 1 ms polling steps above don't add to it directly.
    const double seconds = std::chrono::duration<double>(out->wall_time).count();
    state.SetIterationTime(seconds);
    state.counters["lines_per_s"] = kLogLines / seconds;
    state.counters["start_ms"] =
        std::chrono::duration<double, std::milli>(started->wall_time).count();
    summary.kubectl_lines_per_s = kLogLines / seconds;
    summary.kubectl_log_s = seconds;
    summary.kubectl_start_s = std::chrono::duration<double>(started->wall_time).count();
  }
}
BENCHMARK(BM_KubectlLogsFollow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// [SECTION] Exec round trip

constexpr std::string_view kPing = "ping 0123456789abcdef\n";

// The timed loop sits inside the coroutine so that all iterations share one exec session. Holding
// state by reference works because run_await blocks until the coroutine is done.
asio::awaitable<void> our_round_trips(kube::Client client, benchmark::State& state) {
  kube::ExecOptions options;
  options.command = {"/bin/cat"};
  options.stdin = true;
  options.stderr = false;
  auto session = co_await kube::open_exec(client, "default", "web", options);
  if (!session) {
    state.SkipWithError(session.error().text.c_str());
    co_return;
  }
  double total = 0;
  std::int64_t trips = 0;
  for (auto _ : state) {
    // The clock starts after the session is open, so connecting is not part of a round trip.
    const auto start = Clock::now();
    session->write_stdin(std::string(kPing));
    std::string echoed;
    // The echo may arrive in several pieces, so reads go on until all 22 bytes of the line are
    // back. Only the length is checked, not the text.
    while (echoed.size() < kPing.size()) {
      auto out = co_await session->read();
      // The read can fail, or succeed with no output. Both must be ruled out before the bytes are
      // used.
      if (!out || !*out) {
        state.SkipWithError("the exec session ended early");
        co_return;
      }
      echoed += (*out)->bytes;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    ++trips;
  }
  session->close();
  // The mean over all trips, in microseconds: 0.5 s over 2,000 trips is 250.
  state.counters["round_trip_us"] = total / static_cast<double>(trips) * 1e6;
  summary.ours_round_trip_us = total / static_cast<double>(trips) * 1e6;
}

void BM_OurExecRoundTrip(benchmark::State& state) {
  run_await(our_round_trips(server().client(), state));
}
BENCHMARK(BM_OurExecRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// `kubectl exec -i web -- /bin/cat` on two pipes, ended by its pid.
class KubectlCat {
 public:
  // Any early return leaves pid_ at -1, which started() reports as false.
  KubectlCat() {
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the read end of the first pipe becomes stdin and the write end of the second
    // becomes stdout.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child drops all four original descriptors after the duplicates are made. If it kept
    // in[1], its own stdin would never reach end of file when the parent closes its end.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argv_text = {"kubectl", "exec", "-i", "web", "--", "/bin/cat"};
    std::vector<char*> argv;
    // The pointers refer into argv_text, which must stay unchanged until the spawn call. The list
    // has to end with a null pointer.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_text = server().kubectl_env();
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawnp returns an error number instead of -1, and pid_ may hold anything after a
    // failure, so it is reset.
    if (posix_spawnp(&pid_, "kubectl", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Closes the pipes first, then ends kubectl and waits for it, so no zombie process is left
  // behind.
  ~KubectlCat() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would close the same descriptors and signal the same process a second time.
  KubectlCat(const KubectlCat&) = delete;
  KubectlCat& operator=(const KubectlCat&) = delete;

  // Writes a line and reads it back; false after 10 s without it.
  bool round_trip(std::string_view line) {
    // A short write counts as failure. The line used here is well under PIPE_BUF, so the pipe
    // takes it in one piece.
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    std::size_t got = 0;
    char buffer[256];
    while (got < line.size()) {
      pollfd fd{from_, POLLIN, 0};
      // The 10,000 ms limit applies to each wait, so an echo that comes in pieces can take longer
      // in total.
      if (::poll(&fd, 1, 10000) <= 0) return false;
      ssize_t n = ::read(from_, buffer, sizeof buffer);
      // Zero means kubectl closed its output, which is a failure here just like a read error.
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  // -1 means not open, and the destructor skips it.
  int to_ = -1, from_ = -1;
};

void BM_KubectlExecRoundTrip(benchmark::State& state) {
  KubectlCat cat;
  if (!cat.started() || !cat.round_trip(kPing)) {  // the first one also waits for the session
    state.SkipWithError("kubectl exec -i could not start");
    return;
  }
  double total = 0;
  std::int64_t trips = 0;
  // The session is already up from the first trip above, so these measure only the pipes, kubectl
  // and the echo.
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!cat.round_trip(kPing)) {
      state.SkipWithError("kubectl exec -i stopped echoing");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
    ++trips;
  }
  state.counters["round_trip_us"] = total / static_cast<double>(trips) * 1e6;
  summary.kubectl_round_trip_us = total / static_cast<double>(trips) * 1e6;
}
BENCHMARK(BM_KubectlExecRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Called for its side effect: the fixture is built here, before any clock runs.
  server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (summary.ours_lines_per_s > 0 && summary.kubectl_lines_per_s > 0) {
    // Takes one kubectl start off the log time. With 0.5 s for the log and 0.1 s for the start,
    // 200,000 lines give 500,000 lines/s instead of 400,000. The floor of 1e-9 keeps the divisor
    // positive if the start took as long as the log.
    const double without_start =
        kLogLines / std::max(1e-9, summary.kubectl_log_s - summary.kubectl_start_s);
    std::printf(
        "\nlog follow, %d lines: ours %.0f lines/s, kubectl %.0f lines/s (%.0f less its start): "
        "%.2fx\n",
        kLogLines, summary.ours_lines_per_s, summary.kubectl_lines_per_s, without_start,
        summary.ours_lines_per_s / summary.kubectl_lines_per_s);
  }
  // Skipped unless both sides finished, since the ratio divides by kubectl's time.
  if (summary.ours_round_trip_us > 0 && summary.kubectl_round_trip_us > 0)
    std::printf(
        "exec round trip through cat: ours %.0f us, kubectl %.0f us: %.2f of kubectl's time\n",
        summary.ours_round_trip_us, summary.kubectl_round_trip_us,
        summary.ours_round_trip_us / summary.kubectl_round_trip_us);
  return 0;
}
