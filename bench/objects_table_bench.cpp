// The object table's frame in a headless ImGui context at 1600x1000: the
// whole frame the tab builds on the UI thread (filter pass, order, the
// visible rows' widgets and draw lists), without a GPU. Rows are display rows
// of realistic pod summaries, in place with their kept index as the worker
// hands them over. Measured: frames with nothing changed, frames right after
// the search changed, the frame after each keystroke of a typed query, the
// first sort by a column, usage orders, and what 10,000 loaded pods add to
// the resident set against their JSON.
//
// Measured on a shared 15-core VM (Release, load average 10-20), wall time:
//   idle frame 0.23-0.27 ms at 10,000 and at 50,000 rows
//   after a regex search change 1.2-2.2 ms (10,000), 2.4-4.0 ms (50,000);
//     sorted by name 1.0-1.8 / 2.1-4.7 ms; problems switch 0.25 / 0.5 ms
//     (since the pass of a search over 8,192 rows or more runs off the
//     frame: 0.85 / 0.95 ms, by name 0.8 / 0.8 ms, load average 15)
//   typing over 50,000 rows, mean and slowest frame: regex 2.0-3.8 ms,
//     3.4-10 ms; plain text 1.3-1.8 ms, 2.5 ms; literal 1.0-1.3 ms, 2-3 ms
//     (helper threads that were joined every frame: slowest 15-25 ms);
//     with the pass made off the frame (load average 15): regex 0.5 ms,
//     slowest 4.5 ms (13 ms, slowest 49 ms, in the same run before);
//     plain text 0.8 / 3.4 ms; literal 0.75 / 3.8 ms
//   first click on a header: the click's frame 0.4-0.9 ms at 10,000 and at
//     50,000 rows, slowest frame 0.6-4.7 ms (load average 24-27); the order
//     is made on a helper thread in 5 ms (10,000) and 11-22 ms (50,000), and
//     the frame that shows it takes 0.5-0.6 ms (made within the click's
//     frame: 4.8-6 ms at 10,000, 18-26 ms by Name and 22-33 ms by others);
//     with number keys read when the index is made and each order a radix
//     sort over the name order (load average 15): click to sorted rows on
//     screen 1.8 ms at 10,000, 2.4 ms by Name, 4.4 ms by Age and by
//     Restarts at 50,000 (order made 1.1 / 1.5-3.4 ms; it was 15.6 ms at
//     10,000 and 40 ms by Name, 56 ms in turn at 50,000 in the same run)
//   sorted by CPU: idle frame 0.3-0.4 ms (sorted again every frame: 127 ms
//     at 10,000, 1.1 s at 50,000); the frame after a usage answer 1.4 ms
//     (10,000) and 4.4 ms (50,000) with the order made off the frame (it
//     was 7.9-8.7 ms and 55-67 ms made within it)
//   10,000 pods: JSON 17.9 MiB (1,881 bytes a pod), resident growth 41.4 MiB,
//     2.3x (3.15x, 56.4 MiB, while each summary held its eleven detail
//     records in place)

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/objects/list/schedule.hpp"
#include "app/objects/table/table.hpp"
#include "bench/pod_scale_fixture.hpp"
#include "core/cluster/object_summary.hpp"
#include "tests/app/shell_headless.hpp"

namespace {

namespace app = tarvelin::app;
namespace core = tarvelin::core;
using nlohmann::json;

constexpr std::int64_t bench_now = 1'715'000'000;  // 2024-05-06

// The scale fixture's pod with a creation time and a mix of states: one in
// eleven crash-looping, one in seventeen pending.
json realistic_pod(int index) {
  char ns[16];
  std::snprintf(ns, sizeof ns, "ns-%03d", index / tarvelin::bench::pods_per_namespace);
  json pod = tarvelin::bench::make_pod(ns, index);
  pod["metadata"]["creationTimestamp"] = "2024-05-0" + std::to_string(1 + index % 5) + "T10:00:00Z";
  json& status = pod["status"];
  if (index % 11 == 0) {
    json& container = status["containerStatuses"][0];
    container["ready"] = false;
    container["restartCount"] = 7 + index % 40;
    container["state"] = {
        {"waiting", {{"reason", "CrashLoopBackOff"}, {"message", "back-off restarting"}}}};
  } else if (index % 17 == 0) {
    status["phase"] = "Pending";
    status.erase("containerStatuses");
  }
  return pod;
}

const char* context_of(int index) {
  static const char* const names[] = {"ctx-a", "ctx-b", "ctx-c"};
  return names[index % 3];
}

app::ObjectRow pod_row(int index) {
  const json pod = realistic_pod(index);
  return app::make_display_row(
      app::Language::en, core::summarize_object(pod, context_of(index), "Pod", "", "v1", "pods"),
      bench_now);
}

std::vector<app::ObjectRow> pod_rows(int count) {
  std::vector<app::ObjectRow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) rows.push_back(pod_row(i));
  return rows;
}

void load(app::ObjectListState& state, std::vector<app::ObjectRow> rows) {
  state.scope.contexts = {"ctx-a", "ctx-b", "ctx-c"};
  state.contexts.phase = app::ContextsState::Phase::Loaded;
  state.selected_kinds = {{"", "v1", "Pod", "pods", true, {}}};
  state.result_arrived = true;
  app::RowIndex index(rows);
  app::replace_rows(state, std::move(rows), std::move(index));
  // As if these rows answered the read of this choice, so the view's read
  // scheduling keeps them.
  state.read_key =
      app::object_read_key(state.selected_kinds, state.scope,
                           std::chrono::milliseconds(core::AppSettings{}.refresh_interval_ms));
  state.rows_read_key = state.read_key;
}

// One list per size, loaded once; the rows are copied (summaries shared).
app::ObjectListState& loaded_state(int count) {
  static std::map<int, std::unique_ptr<app::ObjectListState>> states;
  auto& state = states[count];
  if (!state) {
    state = std::make_unique<app::ObjectListState>();
    load(*state, pod_rows(count));
  }
  return *state;
}

class TableFrames {
 public:
  explicit TableFrames(app::ObjectListState& state) : state_(state) {}

  void draw() {
    shell_.frame([&](tarvelin::platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("objects", nullptr, ImGuiWindowFlags_NoDecoration);
      app::RowOutputs outputs;
      app::object_list_view(frame, state_, app::Language::en, settings_, outputs);
      ImGui::End();
    });
  }

 private:
  app::ObjectListState& state_;
  core::AppSettings settings_;
  tarvelin::app::testing::ShellHeadless shell_{ImVec2(1600, 1000)};
};

// Memory first, before other cases leave freed memory the allocator would
// hand back to it. Growth of the resident set from an idle table to 10,000
// loaded pods (rows, index, one drawn frame), against the pods' compact JSON.
void BM_TableMemory10kPods(benchmark::State& state) {
  for (auto _ : state) {
    app::ObjectListState list;
    TableFrames frames(list);
    frames.draw();
    ::malloc_trim(0);
    const long before = tarvelin::bench::resident_bytes();
    std::size_t json_bytes = 0;
    std::vector<app::ObjectRow> rows;
    rows.reserve(10'000);
    for (int i = 0; i < 10'000; ++i) {
      const json pod = realistic_pod(i);
      json_bytes += pod.dump().size();
      rows.push_back(app::make_display_row(
          app::Language::en, core::summarize_object(pod, context_of(i), "Pod", "", "v1", "pods"),
          bench_now));
    }
    load(list, std::move(rows));
    frames.draw();
    const long grown = tarvelin::bench::resident_bytes() - before;
    ::malloc_trim(0);
    const long trimmed = tarvelin::bench::resident_bytes() - before;
    state.counters["json_MiB"] = static_cast<double>(json_bytes) / (1 << 20);
    state.counters["rss_growth_MiB"] = static_cast<double>(grown) / (1 << 20);
    state.counters["rss_growth_trimmed_MiB"] = static_cast<double>(trimmed) / (1 << 20);
    state.counters["ratio"] = static_cast<double>(grown) / static_cast<double>(json_bytes);
    state.counters["json_bytes_per_pod"] = static_cast<double>(json_bytes) / 10'000;
    state.counters["rss_bytes_per_pod"] = static_cast<double>(grown) / 10'000;
  }
}
BENCHMARK(BM_TableMemory10kPods)->Iterations(1)->Unit(benchmark::kMillisecond);

// Nothing changed since the frame before.
void BM_TableIdleFrame(benchmark::State& state) {
  TableFrames frames(loaded_state(static_cast<int>(state.range(0))));
  for (int i = 0; i < 3; ++i) frames.draw();
  for (auto _ : state) frames.draw();
  // Shows that the visible rows were drawn (the same count at both sizes).
  state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_TableIdleFrame)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Nothing changed, the rows sorted by their CPU reading: every pod of the
// three contexts has one.
void BM_TableIdleFrameSortedByCpu(benchmark::State& state) {
  app::ObjectListState& list = loaded_state(static_cast<int>(state.range(0)));
  std::map<std::string, core::UsageFigures> figures;
  for (const app::ObjectRow& row : list.rows) {
    const core::ObjectSummary& s = *row.summary;
    figures[s.context].pods[{s.namespace_name.value_or(""), s.name}].cpu_millicores =
        static_cast<double>(std::hash<std::string>{}(s.name) % 4000);
  }
  for (auto& [context, usage] : figures) list.usage_by_context[context] = std::move(usage);
  ++list.usage_revision;
  list.sort_column = app::ObjectColumn::Cpu;
  list.sort_descending = true;
  TableFrames frames(list);
  for (int i = 0; i < 3; ++i) frames.draw();
  for (auto _ : state) frames.draw();
  list.sort_column.reset();
  list.sort_descending = false;
  list.usage_by_context.clear();
  ++list.usage_revision;
}
BENCHMARK(BM_TableIdleFrameSortedByCpu)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The frame after a usage answer changed the readings, sorted by CPU.
void BM_TableFrameAfterUsageChangeSortedByCpu(benchmark::State& state) {
  app::ObjectListState& list = loaded_state(static_cast<int>(state.range(0)));
  list.sort_column = app::ObjectColumn::Cpu;
  list.sort_descending = true;
  TableFrames frames(list);
  std::size_t turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::map<std::string, core::UsageFigures> figures;
    for (const app::ObjectRow& row : list.rows) {
      const core::ObjectSummary& s = *row.summary;
      figures[s.context].pods[{s.namespace_name.value_or(""), s.name}].cpu_millicores =
          static_cast<double>((std::hash<std::string>{}(s.name) + turn) % 4000);
    }
    ++turn;
    for (auto& [context, usage] : figures) list.usage_by_context[context] = std::move(usage);
    ++list.usage_revision;
    state.ResumeTiming();
    frames.draw();
    // A long list's order is made off the frame: let it land before the
    // next answer, as the seconds between two usage reads do.
    state.PauseTiming();
    while (app::usage_order_pending(list)) std::this_thread::yield();
    frames.draw();
    state.ResumeTiming();
  }
  list.sort_column.reset();
  list.sort_descending = false;
  list.usage_by_context.clear();
  ++list.usage_revision;
}
BENCHMARK(BM_TableFrameAfterUsageChangeSortedByCpu)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond);

// The frame right after the search changed. Two spellings of one search take
// turns, so no frame finds its answer from the frame before.
void changed_search_frames(benchmark::State& state, const std::string& search,
                           std::optional<app::ObjectColumn> column) {
  app::ObjectListState& list = loaded_state(static_cast<int>(state.range(0)));
  list.sort_column = column;
  list.sort_descending = false;
  const std::string spellings[2] = {search, "(?:" + search + ")"};
  TableFrames frames(list);
  list.filters.search = spellings[1];
  for (int i = 0; i < 3; ++i) frames.draw();
  std::size_t turn = 0;
  for (auto _ : state) {
    list.filters.search = spellings[turn++ % 2];
    frames.draw();
  }
  state.counters["shown"] = static_cast<double>(app::visible_indices(list).size());
  list.filters = {};
  list.sort_column.reset();
}

void BM_TableFrameAfterSearchChange(benchmark::State& state) {
  changed_search_frames(state, "app-[1-3]-7d9f.*-1[0-4]", std::nullopt);
}
BENCHMARK(BM_TableFrameAfterSearchChange)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_TableFrameAfterSearchChangeSortedByName(benchmark::State& state) {
  changed_search_frames(state, "ns-0[0-4]", app::ObjectColumn::Name);
}
BENCHMARK(BM_TableFrameAfterSearchChangeSortedByName)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond);

// The problems-only switch turned on and off, frame after frame.
void BM_TableFrameAfterProblemsSwitch(benchmark::State& state) {
  app::ObjectListState& list = loaded_state(static_cast<int>(state.range(0)));
  TableFrames frames(list);
  for (int i = 0; i < 3; ++i) frames.draw();
  for (auto _ : state) {
    list.filters.problems_only = !list.filters.problems_only;
    frames.draw();
  }
  list.filters = {};
}
BENCHMARK(BM_TableFrameAfterProblemsSwitch)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond);

// A header click that sorts by a column for the first time. The order is
// made on a helper thread; the click's frame keeps the order shown before,
// and the frame after the helper is done shows the new one. Timed: the
// click's frame (the iteration time), the frame that shows the new order,
// the slowest of both, and how long the order took to be made. The second
// argument is the column, or -1 for Name, Restarts and Age in turn.
void BM_TableFrameAfterFirstSortClick(benchmark::State& state) {
  app::ObjectListState& list = loaded_state(static_cast<int>(state.range(0)));
  TableFrames frames(list);
  for (int i = 0; i < 3; ++i) frames.draw();
  const app::ObjectColumn columns[] = {app::ObjectColumn::Name, app::ObjectColumn::Restarts,
                                       app::ObjectColumn::Age};
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::size_t turn = 0;
  double slowest = 0, landing = 0, ready = 0, on_screen = 0;
  bool sorted = true;
  for (auto _ : state) {
    // As the fetch worker hands a new list over: the default order made.
    list.row_index = app::RowIndex(list.rows);
    list.row_index.make_order(std::nullopt, false);
    list.sort_column.reset();
    frames.draw();
    const app::ObjectColumn column =
        state.range(1) < 0 ? columns[turn++ % 3] : static_cast<app::ObjectColumn>(state.range(1));
    const auto clicked = Clock::now();
    app::apply_sort_click(list, column);
    frames.draw();
    const auto drawn = Clock::now();
    list.row_index.wait_for_orders();
    const auto made = Clock::now();
    frames.draw();
    const auto shown = Clock::now();
    const std::vector<std::uint32_t> expected = app::visible_rows(list.rows, {}, column, false);
    sorted = sorted && app::visible_indices(list) == expected;
    state.SetIterationTime(std::chrono::duration<double>(drawn - clicked).count());
    slowest = std::max({slowest, ms(drawn - clicked), ms(shown - made)});
    landing += ms(shown - made);
    ready += ms(made - clicked);
    on_screen += ms(shown - clicked);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["landing_frame_ms"] = landing / n;
  state.counters["slowest_frame_ms"] = slowest;
  state.counters["order_made_ms"] = ready / n;
  state.counters["click_to_shown_ms"] = on_screen / n;
  if (!sorted) state.SkipWithError("the frame after the order was made did not show it");
  list.sort_column.reset();
  list.row_index = app::RowIndex(list.rows);
}
BENCHMARK(BM_TableFrameAfterFirstSortClick)
    ->Args({10'000, -1})
    ->Args({50'000, -1})
    ->Args({50'000, 0})
    ->Args({50'000, 4})
    ->Args({50'000, 7})
    ->Iterations(12)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A query typed one character per frame into the search box over 50,000
// rows, then cleared; every frame is timed and the slowest one reported.
void typed_query_frames(benchmark::State& state, const std::string& query) {
  app::ObjectListState& list = loaded_state(50'000);
  TableFrames frames(list);
  for (int i = 0; i < 3; ++i) frames.draw();
  double slowest = 0;
  std::size_t typed = 0;
  for (auto _ : state) {
    typed = (typed + 1) % (query.size() + 1);
    list.filters.search = query.substr(0, typed);
    const auto start = std::chrono::steady_clock::now();
    frames.draw();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["slowest_ms"] = slowest * 1e3;
  // A long list is searched off the frame: once the last pass is done, the
  // frame shows the rows of the text typed last.
  const auto typed_at = std::chrono::steady_clock::now();
  for (int frame = 0; frame < 4; ++frame) {
    list.row_index.wait_for_orders();
    frames.draw();
  }
  state.counters["last_pass_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - typed_at)
          .count();
  if (app::visible_indices(list) != app::visible_rows(list.rows, list.filters, std::nullopt, false))
    state.SkipWithError("the rows of the last text typed were not shown");
  list.filters = {};
}

void BM_TableTypingRegex50k(benchmark::State& state) {
  typed_query_frames(state, "app-[1-3]-7d9f.*1[0-4]|tier=worker");
}
BENCHMARK(BM_TableTypingRegex50k)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TableTypingPlainText50k(benchmark::State& state) {
  typed_query_frames(state, "app-3-7d9f8c6b5-2");
}
BENCHMARK(BM_TableTypingPlainText50k)->UseManualTime()->Unit(benchmark::kMillisecond);

// An unclosed bracket: from there on the text is sought literally.
void BM_TableTypingLiteral50k(benchmark::State& state) { typed_query_frames(state, "web-[ns-04"); }
BENCHMARK(BM_TableTypingLiteral50k)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
