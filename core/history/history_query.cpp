/*
 * Runs one history question against the bridges of several contexts at once and lays the answers
 * over what is stored locally. The query functions build one query, hand it to for_each_context
 * and return one outcome per context, so a failing cluster costs only its own slot. The merge
 * functions do no waiting: they take local and bridge results by value, replace or join series,
 * drop duplicate timeline entries, and turn failures into error lines. object_metric_history
 * supplies the two halves that merge_metric_series takes, and the outcomes of query_all_timelines
 * have the type that merge_stored_timeline takes.
 */
#include "core/history/history_query.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "core/history/history.hpp"
#include "platform/async/join.hpp"

namespace tarvelin::core {
namespace {

namespace async = platform::async;
using platform::text::Instant;
using platform::text::rfc3339_instant;

// One operation per context, all started together; outcomes in context
// order. An operation that threw (it never should) becomes that context's
// failure, so one context never hides the others.
template <class T, class Start>
boost::asio::awaitable<std::vector<ContextOutcome<T>>> for_each_context(
    std::vector<std::string> contexts, Start start) {
  // The contexts are a by-value parameter and so live in this coroutine's frame. Each operation is
  // given a reference to one of its strings, and that stays valid because the join is awaited
  // before the frame ends.
  std::vector<boost::asio::awaitable<ContextOutcome<T>>> ops;
  ops.reserve(contexts.size());
  for (const std::string& context : contexts) ops.push_back(start(context));
  auto joined = async::join_all(std::move(ops));
  auto results = co_await std::move(joined);
  std::vector<ContextOutcome<T>> outcomes;
  outcomes.reserve(results.size());
  // Results are matched to contexts by index alone, so ops must be filled in the order of
  // contexts, with no context skipped.
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i]) {
      outcomes.push_back(std::move(*results[i]));
    } else {
      outcomes.push_back({contexts[i], BridgeFailed{std::move(results[i].error())}});
    }
  }
  co_return outcomes;
}

// A time text in one form per instant, so that "…00Z" and "…00+00:00" are
// the same entry; a text that does not read stands for itself.
std::string canonical_time(const std::string& text) {
  // The result serves only as a comparison key and is not shown. The "?" keeps an unreadable text
  // apart from the canonical times, which begin with a digit.
  if (auto at = rfc3339_instant(text)) return platform::text::rfc3339_z(*at);
  return "?" + text;
}

}  // namespace

// [SECTION] Fan-outs

boost::asio::awaitable<BridgeMetricSeries> bridge_metric_history(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t window_seconds) {
  BridgeMetricSeries merged;
  std::string namespace_name;
  HistoryKind query_kind = HistoryKind::Pod;
  if (kind == "Pod") {
    // A pod is looked up in exactly one namespace. With none or several, the answer is empty and
    // carries no error, just as for a kind other than Pod or Node.
    if (namespaces.size() != 1) co_return merged;
    namespace_name = namespaces.front();
  } else if (kind == "Node") {
    query_kind = HistoryKind::Node;
  } else {
    co_return merged;
  }
  // For a Node the namespace stays empty. The query lives in this frame and every operation reads
  // it by reference, so it must outlast the await below.
  const MetricsQuery query =
      metrics_query(query_kind, std::move(namespace_name), std::move(name), window_seconds);
  auto run = for_each_context<MetricHistory>(
      std::move(contexts),
      [&query](const std::string& context) { return query_metrics(context, query); });
  auto outcomes = co_await std::move(run);
  // Series are appended answer by answer, so those of one answer stay adjacent.
  // merge_metric_series counts on that when it lists the cluster contexts.
  for (ContextOutcome<MetricHistory>& item : outcomes) {
    if (auto* answer = std::get_if<MetricHistory>(&item.outcome)) {
      for (MetricSeries& series : answer->series) merged.series.push_back(std::move(series));
      for (const std::string& error : answer->errors)
        merged.errors.push_back(item.context + ": " + error);
    } else if (auto* failed = std::get_if<BridgeFailed>(&item.outcome)) {
      merged.errors.push_back(item.context + ": " + failed->message);
    }
  }
  co_return merged;
}

boost::asio::awaitable<ObjectMetricHistory> object_metric_history(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t window_seconds) {
  // The local read gets its arguments first, because the bridge call after it moves them away.
  auto local = local_metric_history(contexts, namespaces, kind, name, window_seconds);
  auto bridge = bridge_metric_history(std::move(contexts), std::move(namespaces), std::move(kind),
                                      std::move(name), window_seconds);
  // Both run inside this task; the bridge part is wrapped so that the two
  // awaitables have one type for the join.
  std::optional<BridgeMetricSeries> bridge_result;
  // The lambda captures nothing and takes all it needs as parameters, which the coroutine keeps in
  // its own frame. The value travels through the pointer to bridge_result; the empty vector it
  // returns only satisfies the shared type.
  auto run_bridge = [](boost::asio::awaitable<BridgeMetricSeries> op,
                       std::optional<BridgeMetricSeries>* out)
      -> boost::asio::awaitable<Result<std::vector<MetricSeries>>> {
    auto value = co_await std::move(op);
    out->emplace(std::move(value));
    co_return std::vector<MetricSeries>{};
  };
  std::vector<boost::asio::awaitable<Result<std::vector<MetricSeries>>>> ops;
  ops.push_back(std::move(local));
  ops.push_back(run_bridge(std::move(bridge), &bridge_result));
  auto joined = async::join_all(std::move(ops));
  auto results = co_await std::move(joined);
  // Starts as a failure because local must hold something; both branches below overwrite it.
  ObjectMetricHistory answer{
      fail(std::string("History task failed: ") + std::string(async::cancelled_text)), {}};
  if (results[0]) {
    answer.local = std::move(*results[0]);
  } else {
    answer.local = fail(std::move(results[0].error()));
  }
  if (bridge_result) answer.bridge = std::move(*bridge_result);
  co_return answer;
}

boost::asio::awaitable<std::vector<ContextOutcome<PodStateBands>>> query_all_pod_states(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds) {
  // One query is built for all contexts, so they are asked about the same namespaces and window.
  // It is captured by reference and must live until the await is done.
  const StatesQuery query = states_query(std::move(namespaces), window_seconds);
  auto run = for_each_context<PodStateBands>(
      std::move(contexts),
      [&query](const std::string& context) { return query_pod_states(context, query); });
  auto outcomes = co_await std::move(run);
  co_return outcomes;
}

boost::asio::awaitable<std::vector<ContextOutcome<HistoryTimeline>>> query_all_timelines(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds) {
  const StatesQuery query = states_query(std::move(namespaces), window_seconds);
  auto run = for_each_context<HistoryTimeline>(
      std::move(contexts),
      [&query](const std::string& context) { return query_timeline(context, query); });
  auto outcomes = co_await std::move(run);
  co_return outcomes;
}

boost::asio::awaitable<std::vector<ContextOutcome<SizingHistory>>> query_all_sizing(
    std::vector<std::string> contexts, SizingQuery query) {
  // The by-value query parameter is kept in the coroutine frame, which makes the reference capture
  // valid until the join ends.
  auto run = for_each_context<SizingHistory>(
      std::move(contexts),
      [&query](const std::string& context) { return query_sizing(context, query); });
  auto outcomes = co_await std::move(run);
  co_return outcomes;
}

boost::asio::awaitable<std::vector<ContextOutcome<TrendsHistory>>> query_all_trends(
    std::vector<std::string> contexts, TrendsQuery query) {
  auto run = for_each_context<TrendsHistory>(
      std::move(contexts),
      [&query](const std::string& context) { return query_trends(context, query); });
  auto outcomes = co_await std::move(run);
  co_return outcomes;
}

boost::asio::awaitable<std::vector<ContextOutcome<ScanHistory>>> query_all_scans(
    std::vector<std::string> contexts, std::int64_t since_seconds) {
  auto run = for_each_context<ScanHistory>(
      std::move(contexts),
      [since_seconds](const std::string& context) { return query_scans(context, since_seconds); });
  auto outcomes = co_await std::move(run);
  co_return outcomes;
}

boost::asio::awaitable<std::vector<ContextOutcome<bool>>> probe_all_bridges(
    std::vector<std::string> contexts) {
  auto run = for_each_context<bool>(
      std::move(contexts), [](const std::string& context) { return probe_bridge(context); });
  auto outcomes = co_await std::move(run);
  co_return outcomes;
}

// [SECTION] Merges

std::vector<MetricPoint> merge_metric_points(std::vector<MetricPoint> local,
                                             std::vector<MetricPoint> bridge) {
  if (bridge.empty()) return local;
  // The span is read from the two ends only, so the bridge points must arrive in time order. If
  // either end has no readable time, the span is unknown and the local points are returned
  // unchanged.
  const std::optional<Instant> first = bridge.front().at;
  const std::optional<Instant> last = bridge.back().at;
  if (!first || !last) return local;
  std::vector<MetricPoint> leading, trailing;
  for (MetricPoint& point : local) {
    const std::optional<Instant>& at = point.at;
    // A local point without a time cannot be placed before or after the span, so it is dropped.
    if (!at) continue;
    // Both comparisons are strict, so a local point at the edge of the span gives way to the
    // bridge. With bridge points from 10:05 to 10:20, local points at 10:00 and 10:25 stay, while
    // those at 10:10 and 10:20 go, even if the bridge has a gap there.
    if (*at < *first) {
      leading.push_back(std::move(point));
    } else if (*at > *last) {
      trailing.push_back(std::move(point));
    }
  }
  leading.reserve(leading.size() + bridge.size() + trailing.size());
  std::move(bridge.begin(), bridge.end(), std::back_inserter(leading));
  std::move(trailing.begin(), trailing.end(), std::back_inserter(leading));
  return leading;
}

std::vector<MetricSeries> merge_series_lists(std::vector<MetricSeries> local,
                                             std::vector<MetricSeries> bridge) {
  std::vector<MetricSeries> merged = std::move(local);
  for (MetricSeries& series : bridge) {
    // All four fields must match, so pods of the same name in two clusters or namespaces remain
    // separate series.
    auto same = [&series](const MetricSeries& s) {
      return s.context == series.context && s.namespace_name == series.namespace_name &&
             s.kind == series.kind && s.name == series.name;
    };
    // The search covers bridge series appended earlier in this loop too. If two bridge series
    // share a key, the later one is laid over the earlier one.
    auto it = std::find_if(merged.begin(), merged.end(), same);
    if (it == merged.end()) {
      merged.push_back(std::move(series));
    } else {
      it->points = merge_metric_points(std::move(it->points), std::move(series.points));
    }
  }
  return merged;
}

Result<MetricHistory> merge_metric_series(Result<std::vector<MetricSeries>> local,
                                          BridgeMetricSeries bridge) {
  return merge_metric_series(std::move(local), std::move(bridge), platform::text::now());
}

Result<MetricHistory> merge_metric_series(Result<std::vector<MetricSeries>> local,
                                          BridgeMetricSeries bridge, Instant now) {
  // An empty bridge answer without errors does not hide a local failure. One series or one error
  // line is enough to return a history instead.
  if (!local && bridge.series.empty() && bridge.errors.empty())
    return fail(std::move(local.error()));
  MetricHistory history;
  // Must run before the bridge series are moved from below. Only the last listed context is
  // compared, so series from a, a, b give a, b, but a, b, a would list a twice.
  for (const MetricSeries& series : bridge.series) {
    if (history.cluster_contexts.empty() || history.cluster_contexts.back() != series.context) {
      history.cluster_contexts.push_back(series.context);
    }
  }
  if (local) {
    history.series = merge_series_lists(std::move(*local), std::move(bridge.series));
  } else {
    history.series = std::move(bridge.series);
    // The local failure is added before the bridge's lines and so heads the error list.
    history.errors.push_back(std::move(local.error()));
  }
  for (std::string& error : bridge.errors) history.errors.push_back(std::move(error));
  history.generated_at = platform::text::rfc3339_utc(now);
  return history;
}

std::vector<MetricSeries> set_series_context(std::vector<MetricSeries> series,
                                             const std::string& context) {
  // Overwrites whatever context was there. As the context is part of the key in
  // merge_series_lists, it has to be set before that merge for series to match.
  for (MetricSeries& s : series) s.context = context;
  return series;
}

std::vector<HistorySampleRow> sort_metric_series(const std::vector<MetricSeries>& series) {
  std::vector<HistorySampleRow> rows;
  for (const MetricSeries& s : series) {
    for (const MetricPoint& point : s.points) {
      const std::optional<Instant>& at = point.at;
      if (!at) continue;
      // Only whole seconds are kept, so points at 10.2 s and 10.9 s both become 10 and count as
      // equal in the sort below.
      rows.push_back({s.context, s.namespace_name, s.kind, s.name, at->seconds,
                      point.cpu_millicores, point.memory_bytes, point.net_rx_bytes_per_second,
                      point.net_tx_bytes_per_second});
    }
  }
  // Rows of the same second keep the order in which they were collected: by series, then by point
  // within the series.
  std::stable_sort(
      rows.begin(), rows.end(),
      [](const HistorySampleRow& a, const HistorySampleRow& b) { return a.at < b.at; });
  return rows;
}

// Compares instants, not texts: 12:00+02:00 is 10:00Z and so sorts after 11:00Z. Equal instants
// yield false both ways, as the sort's strict ordering requires.
bool timeline_entry_newer(const StoredTimelineEntry& a, const StoredTimelineEntry& b) {
  const std::optional<Instant> at_a = rfc3339_instant(a.at);
  const std::optional<Instant> at_b = rfc3339_instant(b.at);
  if (at_a && at_b) return *at_a > *at_b;
  // Exactly one of the two reads here, and the readable one goes first.
  if (at_a || at_b) return at_a.has_value();
  return a.at > b.at;
}

Result<HistoryTimeline> merge_stored_timeline(
    Result<std::vector<StoredTimelineEntry>> local,
    std::vector<ContextOutcome<HistoryTimeline>> bridges) {
  HistoryTimeline merged;
  // Set by an answer, even an empty one, and by a failure alike. In either case a local failure
  // becomes an error line rather than the result.
  bool bridge_spoke = false;
  std::vector<StoredTimelineEntry> all;
  // Local entries go in first, so when a bridge reports the same entry, the local copy is the one
  // kept.
  if (local) all = std::move(*local);
  for (ContextOutcome<HistoryTimeline>& item : bridges) {
    if (auto* answer = std::get_if<HistoryTimeline>(&item.outcome)) {
      bridge_spoke = true;
      std::move(answer->entries.begin(), answer->entries.end(), std::back_inserter(all));
      for (const std::string& error : answer->errors)
        merged.errors.push_back(item.context + ": " + error);
    } else if (auto* failed = std::get_if<BridgeFailed>(&item.outcome)) {
      bridge_spoke = true;
      merged.errors.push_back(item.context + ": " + failed->message);
    }
  }
  if (!local) {
    if (!bridge_spoke) return fail(std::move(local.error()));
    merged.errors.insert(merged.errors.begin(), std::move(local.error()));
  }
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string,
                         std::string, std::string, std::string, std::int64_t>;
  std::set<Key> seen;
  for (StoredTimelineEntry& entry : all) {
    // The key copies the fields, since the entry itself is moved into the result afterwards. The
    // count is part of it, so the same event seen with counts 3 and 4 stays as two entries.
    Key key{entry.context, entry.namespace_name, canonical_time(entry.at),
            entry.lane,    entry.severity,       entry.object,
            entry.title,   entry.detail,         entry.count};
    if (seen.insert(std::move(key)).second) merged.entries.push_back(std::move(entry));
  }
  // Being stable, the sort leaves entries of the same instant in gathering order: local ones
  // first, then the bridges' in the order given.
  std::stable_sort(merged.entries.begin(), merged.entries.end(), timeline_entry_newer);
  merged.generated_at = platform::text::rfc3339_utc(platform::text::now());
  return merged;
}

}  // namespace tarvelin::core
