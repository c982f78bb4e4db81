#pragma once

// Local and in-cluster history together: the fan-outs that ask the bridge of
// every chosen context at once (outcomes in context order), and the merges
// that lay the bridge's history over the local one.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/history/bridge_client.hpp"
#include "core/store/history_records.hpp"
#include "platform/result.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

// [SECTION] Fan-outs over contexts

struct BridgeMetricSeries {
  std::vector<MetricSeries> series;
  // One line per failed context ("{context}: {failure}") and one per error
  // a bridge listed in its answer ("{context}: {error}").
  std::vector<std::string> errors;
};

boost::asio::awaitable<BridgeMetricSeries> bridge_metric_history(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t window_seconds);

struct ObjectMetricHistory {
  Result<std::vector<MetricSeries>> local;
  BridgeMetricSeries bridge;
};

// The local and the bridge reads of one object, run at the same time.
boost::asio::awaitable<ObjectMetricHistory> object_metric_history(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t window_seconds);

boost::asio::awaitable<std::vector<ContextOutcome<PodStateBands>>> query_all_pod_states(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds);
boost::asio::awaitable<std::vector<ContextOutcome<HistoryTimeline>>> query_all_timelines(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds);
boost::asio::awaitable<std::vector<ContextOutcome<SizingHistory>>> query_all_sizing(
    std::vector<std::string> contexts, SizingQuery query);
boost::asio::awaitable<std::vector<ContextOutcome<TrendsHistory>>> query_all_trends(
    std::vector<std::string> contexts, TrendsQuery query);
boost::asio::awaitable<std::vector<ContextOutcome<ScanHistory>>> query_all_scans(
    std::vector<std::string> contexts, std::int64_t since_seconds);
boost::asio::awaitable<std::vector<ContextOutcome<bool>>> probe_all_bridges(
    std::vector<std::string> contexts);

// [SECTION] Merges

// The bridge's points replace the local ones over the span they cover; local
// points before and after it stay. Instants compare to the nanosecond.
std::vector<MetricPoint> merge_metric_points(std::vector<MetricPoint> local,
                                             std::vector<MetricPoint> bridge);
// Bridge series join the local series of the same context, namespace, kind
// and name; the others are appended.
std::vector<MetricSeries> merge_series_lists(std::vector<MetricSeries> local,
                                             std::vector<MetricSeries> bridge);

// Every error reaches the answer: the bridge's lines, and the local failure
// as one more line whenever the bridge had something to show. The local
// failure is the result only when the bridge brought neither series nor
// errors.
Result<MetricHistory> merge_metric_series(Result<std::vector<MetricSeries>> local,
                                          BridgeMetricSeries bridge);
// The same with the merge time given (tests).
Result<MetricHistory> merge_metric_series(Result<std::vector<MetricSeries>> local,
                                          BridgeMetricSeries bridge, platform::text::Instant now);

std::vector<MetricSeries> set_series_context(std::vector<MetricSeries> series,
                                             const std::string& context);

struct HistorySampleRow {
  std::string context;
  std::string namespace_name;
  std::string kind;
  std::string name;
  std::int64_t at = 0;  // Unix seconds, fraction dropped
  double cpu_millicores = 0;
  double memory_bytes = 0;
  std::optional<double> net_rx_bytes_per_second;
  std::optional<double> net_tx_bytes_per_second;
};

// Time order (stable); points whose time does not read are left out.
std::vector<HistorySampleRow> sort_metric_series(const std::vector<MetricSeries>& series);

// Newest first by the instant a time text names ("…00Z", "…00.5Z" and
// "…00+00:00" compare as times); texts that do not read come after, newest
// text first.
bool timeline_entry_newer(const StoredTimelineEntry& a, const StoredTimelineEntry& b);

// The local entries and every bridge's, newest first, each entry once: two
// entries are one when they differ only in how their time is written.
// Failures and the bridges' own errors are lines of `errors`; the local
// failure is the result only when no bridge answered or failed.
Result<HistoryTimeline> merge_stored_timeline(Result<std::vector<StoredTimelineEntry>> local,
                                              std::vector<ContextOutcome<HistoryTimeline>> bridges);

}  // namespace tarvelin::core
