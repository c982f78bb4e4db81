// Summary rows of 10,000 pods, built from the fixture pods (every phase) with
// distinct names, namespaces, times and resource requests: the derivation,
// the JSON text that fingerprints hash, both together, and the tree form for
// comparison. Throughput is bytes of pod JSON in, or of row text out.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cluster/object_summary.hpp"
#include "core/cluster/object_summary_json.hpp"

namespace {

using nlohmann::json;
namespace core = tarvelin::core;

constexpr int pod_count = 10'000;

// pod_bytes is the size of the pods as compact JSON, the input side of the throughput figures.
struct Fixture {
  std::vector<json> pods;
  std::size_t pod_bytes = 0;
};

// Built once, at first use, and then shared read-only. A missing or malformed fixture file makes
// the parse throw, and its items must not be empty because their count is the divisor below.
const Fixture& fixture() {
  static const Fixture built = [] {
    std::ifstream in(std::string(TARVELIN_SOURCE_DIR) +
                     "/tests/support/fixtures/objects/pods.json");
    std::stringstream text;
    text << in.rdbuf();
    const json templates = json::parse(text.str())["items"];
    Fixture f;
    f.pods.reserve(pod_count);
    for (int i = 0; i < pod_count; ++i) {
      // A copy, so the edits below leave the template as it was for its next turn.
      json pod = templates[static_cast<std::size_t>(i) % templates.size()];
      auto& meta = pod["metadata"];
      // The index suffix keeps names unique although templates repeat; the namespaces get 500 pods
      // each.
      meta["name"] = meta["name"].get<std::string>() + "-" + std::to_string(i);
      meta["namespace"] = "team-" + std::to_string(i % 20);
      // Days run from 10 to 28, so they have two digits without padding and exist in May.
      meta["creationTimestamp"] = "2024-05-" + std::to_string(10 + i % 19) + "T08:00:00Z";
      meta["labels"]["pod-template-hash"] = std::to_string(1'000'000 + i);
      // Pod 700 requests 150m and 252Mi. The two cycles, 200 and 512 long, only line up again
      // after 12,800 pods, so no two of the 10,000 share the same pair.
      for (auto& container : pod["spec"]["containers"]) {
        container["resources"] = {{"requests",
                                   {{"cpu", std::to_string(50 + i % 200) + "m"},
                                    {"memory", std::to_string(64 + i % 512) + "Mi"}}},
                                  {"limits", {{"cpu", "1"}, {"memory", "1Gi"}}}};
      }
      // Measured before the move, which empties pod.
      f.pod_bytes += pod.dump().size();
      f.pods.push_back(std::move(pod));
    }
    return f;
  }();
  return built;
}

// Takes the pods by value: a caller can move in a copy it made untimed, or pass the shared fixture
// and leave it intact.
std::vector<core::ObjectSummary> rows_of(std::vector<json> pods) {
  return core::summarize_objects(std::move(pods), "bench", "Pod", "", "v1", "pods");
}

void BM_SummarizeObjects(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<json> pods = f.pods;  // the call takes its input over
    state.ResumeTiming();
    auto rows = rows_of(std::move(pods));
    benchmark::DoNotOptimize(rows.data());
    state.PauseTiming();
    // Freed while the timer is paused, so the figure covers the derivation without the rows'
    // destruction.
    rows = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.pod_bytes));
  state.counters["pods"] = pod_count;
}

// The rows are made before the loop, leaving only the writing timed. Each iteration starts with an
// empty string, so its growth counts too.
void BM_ObjectSummariesToJson(benchmark::State& state) {
  const auto rows = rows_of(fixture().pods);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    core::object_summaries_to_json(rows, text);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
}

// Unlike in BM_SummarizeObjects, the rows are destroyed with the timer running, so this time need
// not equal the sum of the two separate ones.
void BM_SummarizeAndWriteJson(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<json> pods = f.pods;
    state.ResumeTiming();
    const auto rows = rows_of(std::move(pods));
    std::string text;
    core::object_summaries_to_json(rows, text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.pod_bytes));
}

// Builds one JSON value per row and no text, hence a pod count and no byte rate.
void BM_ObjectSummaryToValue(benchmark::State& state) {
  const auto rows = rows_of(fixture().pods);
  for (auto _ : state) {
    json array = json::array();
    for (const auto& row : rows) array.push_back(core::object_summary_to_value(row));
    benchmark::DoNotOptimize(array.size());
  }
  state.counters["pods"] = pod_count;
}

}  // namespace

// No iteration count is fixed, so the library picks one; the byte totals above therefore multiply
// by state.iterations().
BENCHMARK(BM_SummarizeObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectSummariesToJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummarizeAndWriteJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectSummaryToValue)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
