// Round trips of `tarvelin mcp` over stdio on the 10,000-pod scale fixture
// (a separate fake-kube process), beside kubectl doing the same read on the
// same server in the same run: tools/list, list_objects of one namespace's
// 100 pods (kubectl get pods -n ns-000 -o json), list_objects of the first
// 500 pods of all namespaces (kubectl get pods -A --chunk-size=500 -o json
// reads them all, so the ratio there only bounds ours) and get_events.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/pod_scale_fixture.hpp"
#include "platform/kube/process.hpp"

namespace {

using namespace tarvelin::bench;

// One `tarvelin mcp` for the whole run, initialised once.
class McpProcess {
 public:
  // Finds the program beside the benchmark's own directory, so a benchmark at build/bench/x runs
  // build/app/tarvelin whatever the working directory is.
  McpProcess() {
    const std::string binary =
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "tarvelin")
            .string();
    // Both pipes are named from the child's side: it reads requests from in[0] and writes answers
    // to out[1].
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
    pid_ = ::fork();
    // If exec fails, _exit ends the child without running the static destructors and exit handlers
    // it inherited from the benchmark.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // The child's stderr is discarded, which keeps its messages out of the benchmark's report.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::setenv("KUBECONFIG", server().kubeconfig().c_str(), 1);
      ::setenv("HOME", server().home().c_str(), 1);
      ::execl(binary.c_str(), binary.c_str(), "mcp", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // With the parent's copy of out[1] closed, a read gives 0 once the child has gone, and call()
    // turns that into an empty string.
    to_ = in[1];
    from_ = out[0];
    // The handshake has to come before any other request. Sending it here also keeps it out of the
    // measured round trips.
    call(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
  }
  ~McpProcess() {
    ::close(to_);
    ::waitpid(pid_, nullptr, 0);
    ::close(from_);
  }
  // Sends one request and blocks until one whole line comes back. The newline ends a message, so
  // the request must not contain a raw one. Answers are matched by order and not by id, which
  // holds as long as one request is outstanding at a time. An empty string means that the write or
  // the read failed.
  std::string call(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    for (;;) {
      // The buffer is searched before reading, since an earlier read may have brought more than
      // one line: from "A\nB" this call returns A and keeps B for the next.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return answer;
      }
      // An answer over 64 KiB takes several reads, each appended until the newline turns up.
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  // The parent's ends: to_ feeds the child's stdin and from_ drains its stdout. buffer_ holds
  // bytes read but not yet returned.
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// Started by the first benchmark that asks for it, then shared, so later benchmarks meet a server
// that has already answered requests.
McpProcess& mcp() {
  static McpProcess instance;
  return instance;
}

// Pastes arguments in as raw JSON, so it must already be a complete object; the final "}}" closes
// params and the request.
std::string tool_call(const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}";
}

// The first call is not timed: it warms the server for this request and shows whether the tool
// reports an error, in which case the start of its answer becomes the skip message.
void round_trips(benchmark::State& state, const std::string& request) {
  const std::string warm = mcp().call(request);
  if (warm.find("\"isError\":true") != std::string::npos || warm.empty()) {
    state.SkipWithError(warm.substr(0, 200).c_str());
    return;
  }
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const std::string answer = mcp().call(request);
    // In seconds; the registrations' UseManualTime makes this the reported time. The counter below
    // is overwritten each time, so it shows the last answer's size without its newline.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    state.counters["answer_bytes"] = static_cast<double>(answer.size());
  }
}

// The two doubles are there for the call's signature; nothing here reads them afterwards.
void kubectl(benchmark::State& state, std::vector<std::string> arguments) {
  double seconds = 0, peak = 0;
  measure_kubectl(state, server(), std::move(arguments), seconds, peak);
}

void BM_McpToolsList(benchmark::State& state) {
  round_trips(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
void BM_McpListPodsOneNamespace(benchmark::State& state) {
  round_trips(state, tool_call("list_objects", R"({"kind":"pods","namespace":"ns-000"})"));
}
void BM_KubectlGetPodsOneNamespace(benchmark::State& state) {
  kubectl(state, {"get", "pods", "-n", "ns-000", "-o", "json"});
}
void BM_McpListPodsAllNamespaces500(benchmark::State& state) {
  round_trips(state, tool_call("list_objects", R"({"kind":"pods","limit":500})"));
}
void BM_KubectlGetPodsAllNamespacesChunked(benchmark::State& state) {
  kubectl(state, {"get", "pods", "-A", "--chunk-size=500", "-o", "json"});
}
void BM_McpGetEventsNamespace(benchmark::State& state) {
  round_trips(state, tool_call("get_events", R"({"namespace":"ns-000"})"));
}
void BM_KubectlGetEventsNamespace(benchmark::State& state) {
  kubectl(state, {"get", "events", "-n", "ns-000", "-o", "json"});
}

// Benchmarks run in the order registered, which puts each kubectl read right after the MCP call it
// is compared with.
BENCHMARK(BM_McpToolsList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_McpListPodsOneNamespace)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_KubectlGetPodsOneNamespace)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_McpListPodsAllNamespaces500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_KubectlGetPodsAllNamespacesChunked)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_McpGetEventsNamespace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_KubectlGetEventsNamespace)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
