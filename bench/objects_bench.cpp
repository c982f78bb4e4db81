// The object list's two hot paths: one read cycle of the twelve built-in
// kinds over three contexts of the 10,000-pod fake cluster (a fake-kube
// process of its own), and visible_rows over 50,000 rows with a regular
// expression search and a column sort, which the table runs whenever its
// inputs change and must stay well under a frame.
//
// Measured on a shared 15-core VM (RelWithDebInfo), 50,000 rows:
//   frame with changed filters, kept index, four parts side by side:
//     regex + Name sort 5.9 ms, regex + Restarts descending 4.8 ms, literal
//     1.3 ms, no filter with a sort 0.02 ms; unchanged frame 0.005-0.009 ms
//     (one part: 10-13 ms and 9-11 ms for the two regex cases)
//   (Release, chunks shared by this thread and three helpers: regex + Name
//     sort 3.4 ms, regex + Restarts descending 2.5 ms, literal 1.1 ms)
//   the same regex + Name sort with no kept index (index and order made per
//     call) 108-146 ms; the row-walking pass it replaced took 41-67 ms
//   the worker's display rows, index and default order per changed answer
//     265 ms, off the UI thread; freeing the replaced 50,000 rows 162 ms,
//     which the list leaves to the shell's background runtime
//   read cycle of 12 kinds over 3 contexts (30,300 rows): 4.5 s real, 0.34 s
//     of our CPU; the rest is the fake server writing 10,000 pods thrice

#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/objects/fetch/fetch.hpp"
#include "app/objects/model/filters.hpp"
#include "app/objects/model/kinds.hpp"
#include "bench/pod_scale_fixture.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

namespace {

namespace app = tarvelin::app;
namespace async = tarvelin::platform::async;
namespace core = tarvelin::core;

// The fixture's kubeconfig with its one context copied under three names.
const std::string& three_context_kubeconfig() {
  static const std::string path = [] {
    const auto& server = tarvelin::bench::server();
    YAML::Node config = YAML::LoadFile(server.kubeconfig());
    YAML::Node first = config["contexts"][0];
    YAML::Node contexts(YAML::NodeType::Sequence);
    for (const char* name : {"ctx-a", "ctx-b", "ctx-c"}) {
      YAML::Node entry = YAML::Clone(first);
      entry["name"] = name;
      contexts.push_back(entry);
    }
    config["contexts"] = contexts;
    config["current-context"] = "ctx-a";
    const std::string out = server.home() + "/kubeconfig-3";
    std::ofstream(out) << YAML::Dump(config);
    return out;
  }();
  return path;
}

std::vector<app::KindReadJob> cycle_jobs() {
  std::vector<app::KindReadJob> jobs;
  for (const auto& kind : app::default_object_types()) {
    for (const char* context : {"ctx-a", "ctx-b", "ctx-c"}) {
      jobs.push_back({context,
                      kind.group,
                      kind.version,
                      kind.kind,
                      kind.plural,
                      {},
                      kind.namespaced,
                      {},
                      std::nullopt});
    }
  }
  return jobs;
}

void BM_ReadCycle12KindsOver3Contexts(benchmark::State& state) {
  ::setenv("KUBECONFIG", three_context_kubeconfig().c_str(), 1);
  async::Runtime runtime("object-fetch", 2);  // the worker's runtime
  const auto jobs = cycle_jobs();
  // The first cycle builds the three clients (TLS, connections).
  auto warm = async::block_on(runtime, app::join_set_collect(jobs, 0, async::real_clock()));
  if (!warm || !warm->errors.empty()) {
    state.SkipWithError(warm ? warm->errors.front().c_str() : warm.error().c_str());
    return;
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    auto answer = async::block_on(runtime, app::join_set_collect(jobs, 1, async::real_clock()));
    rows = answer ? answer->rows.size() : 0;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReadCycle12KindsOver3Contexts)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::vector<app::ObjectRow>& rows_50k() {
  static const std::vector<app::ObjectRow> rows = [] {
    const char* statuses[] = {"Running",          "Running",   "Running",          "Pending",
                              "CrashLoopBackOff", "Completed", "ContainerCreating"};
    std::vector<app::ObjectRow> out;
    out.reserve(50'000);
    for (int i = 0; i < 50'000; ++i) {
      core::ObjectSummary s;
      char ns[16];
      std::snprintf(ns, sizeof ns, "ns-%03d", i % 100);
      s.name = "app-" + std::to_string(i % 7) + "-7d9f8c6b5-" + std::to_string(10000 + i);
      s.namespace_name = ns;
      s.kind = "Pod";
      s.context = i % 3 == 0 ? "ctx-a" : (i % 3 == 1 ? "ctx-b" : "ctx-c");
      s.age = "2024-05-0" + std::to_string(1 + i % 9) + "T10:00:00Z";
      s.status = statuses[i % 7];
      s.labels = {{"app", "app-" + std::to_string(i % 7)},
                  {"pod-template-hash", "7d9f8c6b5"},
                  {"tier", i % 2 ? "web" : "worker"}};
      s.pod_details.emplace();
      s.pod_details->phase = "Running";
      s.pod_details->node_name = "node-" + std::to_string(i % 20);
      core::ContainerSummary c;
      c.ready = i % 5 != 0;
      c.restart_count = i % 4;
      s.pod_details->containers = {c};
      out.push_back(app::make_display_row(app::Language::en, std::move(s), 1'715'000'000));
    }
    return out;
  }();
  return rows;
}

// What the table pays on a frame whose filters changed (a key typed in the
// search box): the list keeps the index of its rows, and the order for the
// sort column was made by an earlier frame. Two spellings of one search
// take turns, so no call finds its answer from the frame before.
void visible_rows_case(benchmark::State& state, std::string search,
                       std::optional<app::ObjectColumn> column, bool descending) {
  const auto& rows = rows_50k();
  const app::RowIndex index(rows);
  app::ObjectFilters spellings[2];
  spellings[0].search = search;
  spellings[1].search = search.empty() ? " " : "(?:" + search + ")";
  (void)index.visible_rows(rows, spellings[0], column, descending);
  std::size_t shown = 0;
  std::size_t turn = 0;
  for (auto _ : state) {
    const auto indices = index.visible_rows(rows, spellings[++turn % 2], column, descending);
    shown = indices.size();
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["shown"] = static_cast<double>(shown);
}

// A frame like the one before: the same filters and order.
void BM_VisibleRowsUnchangedFrame(benchmark::State& state) {
  const auto& rows = rows_50k();
  const app::RowIndex index(rows);
  app::ObjectFilters filters;
  filters.search = "app-[1-3]-7d9f|tier=web";
  (void)index.visible_rows(rows, filters, app::ObjectColumn::Name, false);
  for (auto _ : state) {
    const auto indices = index.visible_rows(rows, filters, app::ObjectColumn::Name, false);
    benchmark::DoNotOptimize(indices.data());
  }
}
BENCHMARK(BM_VisibleRowsUnchangedFrame)->Unit(benchmark::kMillisecond);

// What the worker adds to each changed answer: display rows, their index
// and the default order (the UI thread then only moves them into place).
void BM_PrepareRows50k(benchmark::State& state) {
  const auto& rows = rows_50k();
  std::vector<tarvelin::core::ObjectSummary> summaries;
  for (const auto& row : rows) summaries.push_back(*row.summary);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = summaries;
    state.ResumeTiming();
    auto prepared = app::prepare_rows(app::Language::en, std::move(copy), 1'715'000'000);
    benchmark::DoNotOptimize(prepared.rows.data());
    state.PauseTiming();
    prepared = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrepareRows50k)->Unit(benchmark::kMillisecond);

// Freeing a replaced list of 50,000 rows and their summaries.
void BM_DropRows50k(benchmark::State& state) {
  const auto& rows = rows_50k();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<app::ObjectRow> copy;
    copy.reserve(rows.size());
    for (const auto& row : rows) {
      app::ObjectRow r = row;
      r.summary = std::make_shared<const tarvelin::core::ObjectSummary>(*row.summary);
      copy.push_back(std::move(r));
    }
    state.ResumeTiming();
    copy = {};
  }
}
BENCHMARK(BM_DropRows50k)->Unit(benchmark::kMillisecond);

// A list that kept no index: every call makes one and sorts all rows.
void BM_VisibleRowsWithoutIndexRegexSortByName(benchmark::State& state) {
  const auto& rows = rows_50k();
  app::ObjectFilters filters;
  filters.search = "app-[1-3]-7d9f|tier=web";
  for (auto _ : state) {
    const auto indices = app::visible_rows(rows, filters, app::ObjectColumn::Name, false);
    benchmark::DoNotOptimize(indices.data());
  }
}
BENCHMARK(BM_VisibleRowsWithoutIndexRegexSortByName)->Unit(benchmark::kMillisecond);

void BM_VisibleRowsRegexSortByName(benchmark::State& state) {
  visible_rows_case(state, "app-[1-3]-7d9f|tier=web", app::ObjectColumn::Name, false);
}
BENCHMARK(BM_VisibleRowsRegexSortByName)->Unit(benchmark::kMillisecond);

void BM_VisibleRowsRegexSortByRestartsDescending(benchmark::State& state) {
  visible_rows_case(state, "ns-0[0-4]", app::ObjectColumn::Restarts, true);
}
BENCHMARK(BM_VisibleRowsRegexSortByRestartsDescending)->Unit(benchmark::kMillisecond);

void BM_VisibleRowsLiteralDefaultOrder(benchmark::State& state) {
  visible_rows_case(state, "web-[", std::nullopt, false);
}
BENCHMARK(BM_VisibleRowsLiteralDefaultOrder)->Unit(benchmark::kMillisecond);

void BM_VisibleRowsNoFilterSortByStatus(benchmark::State& state) {
  visible_rows_case(state, "", app::ObjectColumn::Status, false);
}
BENCHMARK(BM_VisibleRowsNoFilterSortByStatus)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
