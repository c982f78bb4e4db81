// `tarvelin mcp` beside kubernetes-mcp-server (from npm) on the 10,000-pod
// scale fixture, both driven over stdio by the same MCP SDK client script
// (bench/peers/mcp_side_by_side.mjs): pods of one namespace, pods of all
// namespaces, one pod's log (5,000 lines) and one namespace's events (300),
// the median of five calls each, and each server's peak resident memory.
//
// Needs the peer's Linux binary, which the set-up does not install:
//   (cd bench/peers && npm ci)
// It is run directly: the npm package's node launcher would be the process
// whose memory is read (the figures up to 41.5 MiB below were the
// launcher's).
// and the SDK of the test peers (tests/peers/mcp, installed by the set-up).
//
// First run (Release, load average 16, kubernetes-mcp-server 0.0.67), ours
// beside the peer: pods of one namespace 46 ms / 26 ms (1.8x), all
// namespaces 64 ms / 2,023 ms (ours sheds rows to stay under the answer
// cut, so not equal work), pod log 12 ms / 6.4 ms (1.9x), events 24 ms /
// 65 ms (0.37x); peak memory 37 MiB / 42 MiB.
//
// After list_objects stopped listing past the cut (a first page sized by
// the last answer, rows written only as far as they fit, on several
// workers), the kubeconfig read was kept while its files stay the same and
// the fake stopped closing the connection after a log answer (load average
// 5-8, five runs, medians of the runs): pods of one namespace 8.5 ms /
// 14.3 ms (0.40-0.72x, median 0.58x), all namespaces 13.0 ms / 1,151 ms,
// pod log 2.4 ms / 2.5 ms (0.71-1.17x), events 8.1 ms / 32.3 ms
// (0.23-0.28x); peak memory 34.6 MiB / 41.5 MiB.
//
// After rows were written straight to text and an object listed again
// unchanged reused its row (load average 2, five runs): pods of one
// namespace 5.5-6.6 ms / 16.0-20.2 ms (0.30-0.41x, median 0.35x), all
// namespaces 8.0-10.7 ms / 1,255-1,365 ms, pod log 2.9-3.6 ms / 3.1-3.9 ms
// (0.74-1.17x), events 9.7-11.4 ms / 35.5-41.1 ms (0.26-0.28x); peak memory
// 35.3-35.7 MiB / 41.5 MiB.
//
// The peer's binary run directly (one run while a CI build ran, load
// average 9): peak memory 34.6 MiB / 193 MiB; pods of one namespace
// 10.7 ms / 21.1 ms (0.51x), pod log 3.7 ms / 4.0 ms (0.93x), events
// 17.4 ms / 42.9 ms (0.40x).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/pod_scale_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string source_dir = TARVELIN_SOURCE_DIR;

void add_events(json& list, const std::string& ns, int n) {
  if (n != 0) return;
  for (int i = 0; i < 300; ++i) {
    const std::string pod =
        "app-" + std::to_string(i % 7) + "-7d9f8c6b5-" + std::to_string(10000 + i % 100);
    list["items"].push_back(
        {{"apiVersion", "v1"},
         {"kind", "Event"},
         {"metadata", {{"name", pod + "." + std::to_string(i)}, {"namespace", ns}}},
         {"involvedObject", {{"kind", "Pod"}, {"name", pod}, {"namespace", ns}}},
         {"reason", i % 3 == 0 ? "BackOff" : "Pulled"},
         {"type", i % 3 == 0 ? "Warning" : "Normal"},
         {"message", "event " + std::to_string(i) + " of " + pod},
         {"count", 1 + i % 5},
         {"lastTimestamp", "2024-05-01T10:00:00Z"}});
  }
}

void add_log(const std::string& fixture) {
  const std::string dir = fixture + "/logs/ns-000/app-0-7d9f8c6b5-10000";
  fs::create_directories(dir);
  std::ofstream out(dir + "/app.log");
  for (int i = 0; i < 5000; ++i) {
    out << "level=info msg=\"request served\" path=/api/items/" << i << " status=200\n";
  }
}

std::string run_text(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

void BM_McpBesidePeer(benchmark::State& state) {
  const std::string peer = source_dir +
                           "/bench/peers/node_modules/kubernetes-mcp-server-linux-amd64/bin/"
                           "kubernetes-mcp-server-linux-amd64";
  const std::string sdk = source_dir + "/tests/peers/mcp";
  if (!fs::exists(peer) || !fs::exists(sdk + "/node_modules")) {
    state.SkipWithError("run (cd bench/peers && npm ci) and the set-up first");
    return;
  }
  static tarvelin::bench::FakeServer fake(add_events, add_log);
  const std::string binary =
      (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "tarvelin")
          .string();
  json report;
  for (auto _ : state) {
    const std::string text = run_text("HOME='" + fake.home() + "' node '" + source_dir +
                                      "/bench/peers/mcp_side_by_side.mjs' '" + sdk + "' '" +
                                      binary + "' '" + peer + "' '" + fake.kubeconfig() + "'");
    report = json::parse(text, nullptr, false);
  }
  if (report.is_discarded() || !report.contains("tarvelin")) {
    state.SkipWithError("the side-by-side script gave no report");
    return;
  }
  for (const auto& [op, ours] : report["tarvelin"]["operations"].items()) {
    const auto& theirs = report["kubernetes-mcp-server"]["operations"][op];
    state.counters[op + "_ms"] = ours["median_ms"].get<double>();
    state.counters[op + "_peer_ms"] = theirs["median_ms"].get<double>();
    state.counters[op + "_ratio"] =
        ours["median_ms"].get<double>() / theirs["median_ms"].get<double>();
  }
  state.counters["peak_MiB"] = report["tarvelin"]["peak_rss_kib"].get<double>() / 1024;
  state.counters["peer_peak_MiB"] =
      report["kubernetes-mcp-server"]["peak_rss_kib"].get<double>() / 1024;
  std::fprintf(stderr, "%s\n", report.dump().c_str());
}
BENCHMARK(BM_McpBesidePeer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
