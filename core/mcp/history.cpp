// The history tool: the local history store of this machine, and for
// metrics the bridge of an in-cluster collector.

#include <sys/stat.h>

#include <algorithm>

#include "core/config/settings.hpp"
#include "core/history/history_query.hpp"
#include "core/mcp/bodies.hpp"
#include "core/mcp/history_view.hpp"
#include "core/store/store.hpp"
#include "core/store/store_async.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;

namespace {

// Used when there is no local file and the bridge was not asked, or gave neither samples nor
// errors.
constexpr std::string_view no_history =
    "No history is recorded on this machine: the Tarvelin app records restarts, events, pod "
    "states and metrics while it runs with history collection on.";
// Nothing here is not nothing anywhere: the collector's history may exist.
constexpr std::string_view bridge_failed =
    "No history is recorded on this machine, and the in-cluster collector's history could not "
    "be read: see errors.";

// The bridge's failures and the errors it listed, one line each.
void add_errors(json& answer, const std::vector<std::string>& errors) {
  // With no errors the member is left out, not sent as an empty list.
  if (!errors.empty()) answer["errors"] = errors;
}

// Flattens the series into one list in the order sort_metric_series gives. run_get_history takes
// front() as the earliest sample and metrics_answer takes back() as the last, so that order must
// be by time.
std::vector<MetricSample> samples_of(const std::vector<MetricSeries>& series) {
  std::vector<MetricSample> out;
  for (const HistorySampleRow& row : sort_metric_series(series))
    out.push_back({row.at, row.cpu_millicores, row.memory_bytes});
  return out;
}

}  // namespace

// Without a store file only the collector's bridge can answer, and only for metrics. With one, the
// view picks the store task, and a function of history_view shapes its rows. The parameters are
// taken by value, so they live on in the coroutine across each co_await.
Answer run_get_history(std::string context, GetHistory request) {
  auto candidate = default_history_db_path();
  if (!candidate) co_return fail(std::move(candidate.error()));
  // The first setting of the path wins (the window may have chosen another
  // file at start-up), so the file tested is the one the store will open.
  set_history_db_path(*candidate);
  auto path = history_db_path();
  if (!path) co_return fail(std::move(path.error()));
  struct stat st {};
  // Any failure of stat takes this path, not just a missing file.
  if (::stat(path->c_str(), &st) != 0) {
    const json nothing = {{"coverage", no_history}};
    // A name identifies one object only within a single namespace, except for a Node, which has
    // none. A Pod request with two namespaces therefore gets the plain no-history answer.
    const bool bridge_may_answer = request.view == HistoryView::metrics &&
                                   (request.kind == "Node" || request.namespaces.size() == 1);
    if (!bridge_may_answer) co_return answer_text(nothing);
    const std::string kind = request.kind.value_or("Pod");
    // Namespaces are passed on for pods alone; other kinds get an empty list. The span is in
    // seconds: 24 hours become 86400.
    auto read = bridge_metric_history(
        {context}, kind == "Pod" ? request.namespaces : std::vector<std::string>{}, kind,
        request.name.value_or(""), request.since_hours * 3600);
    BridgeMetricSeries bridged = co_await std::move(read);
    std::vector<MetricSample> samples = samples_of(bridged.series);
    // No samples and no errors means there is nothing to tell; no samples with errors must say
    // that the bridge failed, or the model would take it for an empty history.
    if (samples.empty()) {
      if (bridged.errors.empty()) co_return answer_text(nothing);  // no bridge, or no sample
      json failed = {{"coverage", bridge_failed}, {"context", context}};
      add_errors(failed, bridged.errors);
      co_return answer_text(failed);
    }
    // With no local store to ask, the first sample's own time stands in as the start of the
    // record.
    const std::int64_t start = platform::text::now().seconds - request.since_hours * 3600;
    json answer = metrics_answer(samples, kind, request.name.value_or(""), samples.front().at,
                                 start, request.since_hours);
    answer["context"] = context;
    add_errors(answer, bridged.errors);
    co_return answer_text(answer);
  }

  const std::int64_t now = platform::text::now().seconds;
  const std::int64_t window_start = now - request.since_hours * 3600;
  const StoreScope scope{{context}, request.namespaces};
  json answer;
  if (request.view == HistoryView::events) {
    // The limit goes to the store here, whereas pod states are read without it and cut after
    // ranking.
    auto task = spawn_store_task(McpEventsTask{scope, window_start, request.limit});
    auto read = co_await std::move(task);
    if (!read) co_return fail(std::move(read.error()));
    answer = events_answer(read->observations, read->earliest_span_start, window_start,
                           request.since_hours);
  } else if (request.view == HistoryView::pod_states) {
    auto task = spawn_store_task(McpPodStatesTask{scope, window_start});
    auto read = co_await std::move(task);
    if (!read) co_return fail(std::move(read.error()));
    // The limit counts pods, not spans, so it can be applied only once the spans are grouped and
    // sorted by time not ready.
    answer = pod_states_answer(read->spans, request.name, window_start, now,
                               static_cast<std::size_t>(request.limit), read->spans.size(),
                               read->earliest_span_start, request.since_hours);
  } else {
    const std::string kind = request.kind.value_or("Pod");
    const std::string name = request.name.value_or("");
    // The earliest span is looked up for the context as a whole, not for the requested object.
    auto earliest_task = spawn_store_task(EarliestSpanTask{{context}});
    auto earliest = co_await std::move(earliest_task);
    if (!earliest) co_return fail(std::move(earliest.error()));
    // The local store and the collector's bridge, both awaited, merged.
    auto both = object_metric_history(
        {context}, kind == "Pod" ? request.namespaces : std::vector<std::string>{}, kind, name,
        request.since_hours * 3600);
    ObjectMetricHistory read = co_await std::move(both);
    Result<MetricHistory> merged =
        merge_metric_series(std::move(read.local), std::move(read.bridge));
    if (!merged) co_return fail(std::move(merged.error()));
    std::vector<MetricSample> samples = samples_of(merged->series);
    // Coverage starts at the older of the two: with a first span at 5000 and a first sample at
    // 3000, the record starts at 3000. With no span the first sample decides, and with neither it
    // stays empty.
    std::optional<std::int64_t> first = *earliest;
    if (!samples.empty()) first = first ? std::min(*first, samples.front().at) : samples.front().at;
    answer = metrics_answer(samples, kind, name, first, window_start, request.since_hours);
    add_errors(answer, merged->errors);
  }
  // Set after the branches, so the three views all carry it.
  answer["context"] = context;
  co_return answer_text(answer);
}

}  // namespace tarvelin::core::mcp
