#pragma once

// The records of recorded history: what the in-cluster bridge answers and
// what the local store builds from its tables. Each record declares its JSON
// fields once, in the order that fixes the array form and which missing
// field is named first; decode_bridge_answer (core/bridge_client.hpp) reads
// the answers with them.
//
// `namespace` is a keyword, so that key's member is `namespace_name`.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/json/strict_reader.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

// [SECTION] Metrics

struct MetricPoint {
  // Parsed once where the point is made, so that a read of many points holds
  // no text per point. Absent when the bridge's "at" is no RFC 3339 time or
  // a stored second lies outside the years 0000-9999: such a point has no
  // place on a time axis.
  std::optional<platform::text::Instant> at;
  double cpu_millicores = 0;
  double memory_bytes = 0;
  std::optional<double> net_rx_bytes_per_second;  // absent: not measured, never zero traffic
  std::optional<double> net_tx_bytes_per_second;
};

struct MetricSeries {
  std::string context;
  std::string namespace_name;
  std::string kind;  // "Pod" or "Node"
  std::string name;
  std::vector<MetricPoint> points;  // oldest first from the local store
};

struct MetricHistory {
  std::vector<MetricSeries> series;
  std::string generated_at;
  std::vector<std::string> errors;
  std::vector<std::string> cluster_contexts;
};

// [SECTION] Pod states

struct PodStateSegment {
  std::string state;
  std::string reason;
  std::string from;
  std::string to;
  std::int64_t seconds = 0;
};

struct PodStateRow {
  std::string context;
  std::string namespace_name;
  std::string pod;
  std::vector<PodStateSegment> segments;  // oldest first from the local store
};

struct PodStateBands {
  std::vector<PodStateRow> rows;
  std::optional<std::string> earliest_observation_at;
  std::uint64_t sample_interval_ms = 0;
  bool collecting = false;
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
};

// [SECTION] Timeline

struct StoredTimelineEntry {
  std::string context;
  std::string namespace_name;
  std::string at;
  std::string lane;      // "rollout", "restart", "event"; others carried as given
  std::string severity;  // "critical", "warning", "info"
  std::string object;    // kind "/" name
  std::string title;
  std::string detail;
  std::int64_t count = 0;
  // The recorder's key of the observation (its dedup_key), also worked out
  // for live events; empty from peers. Not on the wire.
  std::string key;
};

// The events lane holds the Warning events and, filed as "info", the Normal
// lifecycle events around them (Pulled, Started, Killing, ...): only the
// former are warnings.
inline bool is_warning_event(std::string_view lane, std::string_view severity) {
  return lane == "event" && severity != "info";
}

struct HistoryTimeline {
  std::vector<StoredTimelineEntry> entries;
  std::string generated_at;
  std::vector<std::string> errors;
};

// [SECTION] Stored logs

struct LogLine {
  std::string at;
  std::string container;
  std::string level;
  std::string message;
};

struct LogHistory {
  std::vector<LogLine> lines;
  bool truncated = false;  // older lines exist beyond the limit
  std::string generated_at;
  std::vector<std::string> errors;
};

// [SECTION] Sizing

struct PodSizing {
  std::string context;
  std::string namespace_name;
  std::string pod;
  double cpu_max_millicores = 0;
  double cpu_p95_millicores = 0;
  double memory_max_bytes = 0;
  double memory_p95_bytes = 0;
  std::int64_t samples = 0;
  std::string first_at;
  std::string last_at;
};

struct SizingHistory {
  std::vector<PodSizing> pods;
  std::string resolution;  // "raw", "5m", "1h", or the collector's own word
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
};

// [SECTION] Rule scans

struct ScanBucket {
  std::string start;
  std::int64_t cycles = 0;
  std::int64_t observed = 0;
};

struct RuleBucket {
  std::string start;
  std::int64_t failed_cycles = 0;
  std::int64_t violations = 0;
};

struct FailingObject {
  std::string object_type;
  std::string namespace_name;
  std::string name;  // empty: the cluster as a whole
  std::int64_t failures = 0;
  std::string last_failure_at;
  std::string since_at;
  bool since_exact = false;  // false: failing since before `since_at`
  bool current = false;
  std::string message;
};

struct RuleHistory {
  std::string name;
  std::string description;
  std::int32_t level = 0;
  std::string object_type;  // lower-case resource plural
  std::int64_t failed_cycles = 0;
  std::int64_t violations = 0;
  std::vector<RuleBucket> buckets;
  std::vector<FailingObject> objects;
};

struct ScanHistory {
  std::string context;
  std::vector<RuleHistory> rules;
  std::vector<ScanBucket> buckets;
  std::int64_t bucket_seconds = 0;
  std::int64_t cycles = 0;
  std::optional<std::string> observed_since;
  std::optional<std::string> latest_cycle_at;
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
};

// [SECTION] Trends

struct WeekUsage {
  double cpu_mean_millicores = 0;
  double cpu_p95_millicores = 0;
  double memory_mean_bytes = 0;
  double memory_p95_bytes = 0;
  std::int64_t samples = 0;
};

struct DayUsage {
  std::int32_t days_ago = 0;
  double cpu_p95_millicores = 0;
  double memory_p95_bytes = 0;
};

struct UsageTrend {
  std::string context;
  std::string kind;  // "Pod" (a workload's pods) or "Node"
  std::string namespace_name;
  std::string name;
  std::int64_t replicas = 0;
  std::optional<WeekUsage> this_week;
  std::optional<WeekUsage> previous_week;
  std::vector<DayUsage> days;
  std::optional<double> allocatable_cpu_millicores;
  std::optional<double> allocatable_memory_bytes;
  std::string first_at;
  std::string last_at;
};

struct TrendsHistory {
  std::vector<UsageTrend> trends;
  std::string resolution;
  bool truncated = false;
  std::string generated_at;
  std::vector<std::string> errors;
};

// [SECTION] JSON fields

// The largest figures an answer may carry. A bucket is at most as long as
// the longest window asked for (730 days; a short or negative one counts as
// 60 s); no count reaches 10^12 either way, and within these the views' sums
// and time steps stay far inside 64 bits.
inline constexpr std::int64_t max_bucket_seconds = 63'072'000;
inline constexpr std::int64_t max_record_count = 1'000'000'000'000;
inline constexpr std::int64_t min_record_count = -max_record_count;
inline constexpr std::int64_t any_short_bucket = std::numeric_limits<std::int64_t>::min();

// The largest amounts a pod or node can have, far above any machine built
// (the largest hold a few thousand cores and tens of TiB): a million cores,
// an exabyte, a petabyte a second. A bridge answer with a figure beyond them,
// or below zero, is refused as a whole: the rest of it cannot be trusted.
inline constexpr std::int64_t max_cpu_millicores = 1'000'000'000;
inline constexpr std::int64_t max_memory_bytes = 1'000'000'000'000'000'000;
inline constexpr std::int64_t max_network_bytes_per_second = 1'000'000'000'000'000;

template <auto Member>
constexpr auto cpu_field(std::string_view name) {
  return platform::json::required_figure_field<Member, max_cpu_millicores>(name);
}
template <auto Member>
constexpr auto memory_field(std::string_view name) {
  return platform::json::required_figure_field<Member, max_memory_bytes>(name);
}

template <auto Member>
constexpr auto count_field(std::string_view name) {
  return platform::json::required_field_in<Member, min_record_count, max_record_count>(name);
}

inline void read_point_time(std::string_view text, std::optional<platform::text::Instant>& at) {
  at = platform::text::rfc3339_instant(text);
}

constexpr auto json_record(std::type_identity<MetricPoint>) {
  namespace json = platform::json;
  using R = MetricPoint;
  return json::record<R>(
      "MetricPoint", json::required_parsed_field<&R::at, &read_point_time>("at"),
      cpu_field<&R::cpu_millicores>("cpuMillicores"), memory_field<&R::memory_bytes>("memoryBytes"),
      json::optional_figure_field<&R::net_rx_bytes_per_second, max_network_bytes_per_second>(
          "netRxBytesPerSecond"),
      json::optional_figure_field<&R::net_tx_bytes_per_second, max_network_bytes_per_second>(
          "netTxBytesPerSecond"));
}

constexpr auto json_record(std::type_identity<MetricSeries>) {
  namespace json = platform::json;
  using R = MetricSeries;
  return json::record<R>(
      "MetricSeries", json::required_field<&R::context>("context"),
      json::required_field<&R::namespace_name>("namespace"), json::required_field<&R::kind>("kind"),
      json::required_field<&R::name>("name"), json::required_field<&R::points>("points"));
}

constexpr auto json_record(std::type_identity<MetricHistory>) {
  namespace json = platform::json;
  using R = MetricHistory;
  return json::record<R>("MetricHistory", json::required_field<&R::series>("series"),
                         json::required_field<&R::generated_at>("generatedAt"),
                         json::required_field<&R::errors>("errors"),
                         json::defaulted_field<&R::cluster_contexts>("clusterContexts"));
}

constexpr auto json_record(std::type_identity<PodStateSegment>) {
  namespace json = platform::json;
  using R = PodStateSegment;
  return json::record<R>("PodStateSegment", json::required_field<&R::state>("state"),
                         json::required_field<&R::reason>("reason"),
                         json::required_field<&R::from>("from"), json::required_field<&R::to>("to"),
                         json::required_field<&R::seconds>("seconds"));
}

constexpr auto json_record(std::type_identity<PodStateRow>) {
  namespace json = platform::json;
  using R = PodStateRow;
  return json::record<R>("PodStateRow", json::required_field<&R::context>("context"),
                         json::required_field<&R::namespace_name>("namespace"),
                         json::required_field<&R::pod>("pod"),
                         json::required_field<&R::segments>("segments"));
}

constexpr auto json_record(std::type_identity<PodStateBands>) {
  namespace json = platform::json;
  using R = PodStateBands;
  return json::record<R>("PodStateBands", json::required_field<&R::rows>("rows"),
                         json::optional_field<&R::earliest_observation_at>("earliestObservationAt"),
                         json::required_field<&R::sample_interval_ms>("sampleIntervalMs"),
                         json::required_field<&R::collecting>("collecting"),
                         json::required_field<&R::truncated>("truncated"),
                         json::required_field<&R::generated_at>("generatedAt"),
                         json::required_field<&R::errors>("errors"));
}

constexpr auto json_record(std::type_identity<StoredTimelineEntry>) {
  namespace json = platform::json;
  using R = StoredTimelineEntry;
  return json::record<R>(
      "StoredTimelineEntry", json::required_field<&R::context>("context"),
      json::required_field<&R::namespace_name>("namespace"), json::required_field<&R::at>("at"),
      json::required_field<&R::lane>("lane"), json::required_field<&R::severity>("severity"),
      json::required_field<&R::object>("object"), json::required_field<&R::title>("title"),
      json::required_field<&R::detail>("detail"), count_field<&R::count>("count"));
}

constexpr auto json_record(std::type_identity<HistoryTimeline>) {
  namespace json = platform::json;
  using R = HistoryTimeline;
  return json::record<R>("HistoryTimeline", json::required_field<&R::entries>("entries"),
                         json::required_field<&R::generated_at>("generatedAt"),
                         json::required_field<&R::errors>("errors"));
}

constexpr auto json_record(std::type_identity<LogLine>) {
  namespace json = platform::json;
  using R = LogLine;
  return json::record<R>("LogLine", json::required_field<&R::at>("at"),
                         json::required_field<&R::container>("container"),
                         json::required_field<&R::level>("level"),
                         json::required_field<&R::message>("message"));
}

constexpr auto json_record(std::type_identity<LogHistory>) {
  namespace json = platform::json;
  using R = LogHistory;
  return json::record<R>("LogHistory", json::required_field<&R::lines>("lines"),
                         json::required_field<&R::truncated>("truncated"),
                         json::required_field<&R::generated_at>("generatedAt"),
                         json::required_field<&R::errors>("errors"));
}

constexpr auto json_record(std::type_identity<PodSizing>) {
  namespace json = platform::json;
  using R = PodSizing;
  return json::record<R>(
      "PodSizing", json::defaulted_field<&R::context>("context"),
      json::required_field<&R::namespace_name>("namespace"), json::required_field<&R::pod>("pod"),
      cpu_field<&R::cpu_max_millicores>("cpuMaxMillicores"),
      cpu_field<&R::cpu_p95_millicores>("cpuP95Millicores"),
      memory_field<&R::memory_max_bytes>("memoryMaxBytes"),
      memory_field<&R::memory_p95_bytes>("memoryP95Bytes"), count_field<&R::samples>("samples"),
      json::required_field<&R::first_at>("firstAt"), json::required_field<&R::last_at>("lastAt"));
}

constexpr auto json_record(std::type_identity<SizingHistory>) {
  namespace json = platform::json;
  using R = SizingHistory;
  return json::record<R>("SizingHistory", json::required_field<&R::pods>("pods"),
                         json::required_field<&R::resolution>("resolution"),
                         json::required_field<&R::truncated>("truncated"),
                         json::required_field<&R::generated_at>("generatedAt"),
                         json::required_field<&R::errors>("errors"));
}

constexpr auto json_record(std::type_identity<ScanBucket>) {
  namespace json = platform::json;
  using R = ScanBucket;
  return json::record<R>("ScanBucket", json::required_field<&R::start>("start"),
                         count_field<&R::cycles>("cycles"), count_field<&R::observed>("observed"));
}

constexpr auto json_record(std::type_identity<RuleBucket>) {
  namespace json = platform::json;
  using R = RuleBucket;
  return json::record<R>("RuleBucket", json::required_field<&R::start>("start"),
                         count_field<&R::failed_cycles>("failedCycles"),
                         count_field<&R::violations>("violations"));
}

constexpr auto json_record(std::type_identity<FailingObject>) {
  namespace json = platform::json;
  using R = FailingObject;
  return json::record<R>(
      "FailingObject", json::required_field<&R::object_type>("objectType"),
      json::required_field<&R::namespace_name>("namespace"), json::required_field<&R::name>("name"),
      count_field<&R::failures>("failures"),
      json::required_field<&R::last_failure_at>("lastFailureAt"),
      json::required_field<&R::since_at>("sinceAt"),
      json::required_field<&R::since_exact>("sinceExact"),
      json::required_field<&R::current>("current"), json::required_field<&R::message>("message"));
}

constexpr auto json_record(std::type_identity<RuleHistory>) {
  namespace json = platform::json;
  using R = RuleHistory;
  return json::record<R>(
      "RuleHistory", json::required_field<&R::name>("name"),
      json::required_field<&R::description>("description"),
      json::required_field<&R::level>("level"), json::required_field<&R::object_type>("objectType"),
      count_field<&R::failed_cycles>("failedCycles"), count_field<&R::violations>("violations"),
      json::required_field<&R::buckets>("buckets"), json::required_field<&R::objects>("objects"));
}

constexpr auto json_record(std::type_identity<ScanHistory>) {
  namespace json = platform::json;
  using R = ScanHistory;
  return json::record<R>(
      "ScanHistory", json::defaulted_field<&R::context>("context"),
      json::required_field<&R::rules>("rules"), json::required_field<&R::buckets>("buckets"),
      json::required_field_in<&R::bucket_seconds, any_short_bucket, max_bucket_seconds>(
          "bucketSeconds"),
      count_field<&R::cycles>("cycles"), json::optional_field<&R::observed_since>("observedSince"),
      json::optional_field<&R::latest_cycle_at>("latestCycleAt"),
      json::required_field<&R::truncated>("truncated"),
      json::required_field<&R::generated_at>("generatedAt"),
      json::required_field<&R::errors>("errors"));
}

constexpr auto json_record(std::type_identity<WeekUsage>) {
  namespace json = platform::json;
  using R = WeekUsage;
  return json::record<R>("WeekUsage", cpu_field<&R::cpu_mean_millicores>("cpuMeanMillicores"),
                         cpu_field<&R::cpu_p95_millicores>("cpuP95Millicores"),
                         memory_field<&R::memory_mean_bytes>("memoryMeanBytes"),
                         memory_field<&R::memory_p95_bytes>("memoryP95Bytes"),
                         count_field<&R::samples>("samples"));
}

constexpr auto json_record(std::type_identity<DayUsage>) {
  namespace json = platform::json;
  using R = DayUsage;
  return json::record<R>("DayUsage", json::required_field<&R::days_ago>("daysAgo"),
                         cpu_field<&R::cpu_p95_millicores>("cpuP95Millicores"),
                         memory_field<&R::memory_p95_bytes>("memoryP95Bytes"));
}

constexpr auto json_record(std::type_identity<UsageTrend>) {
  namespace json = platform::json;
  using R = UsageTrend;
  return json::record<R>(
      "UsageTrend", json::defaulted_field<&R::context>("context"),
      json::required_field<&R::kind>("kind"), json::required_field<&R::namespace_name>("namespace"),
      json::required_field<&R::name>("name"), count_field<&R::replicas>("replicas"),
      json::optional_field<&R::this_week>("thisWeek"),
      json::optional_field<&R::previous_week>("previousWeek"),
      json::required_field<&R::days>("days"),
      json::optional_figure_field<&R::allocatable_cpu_millicores, max_cpu_millicores>(
          "allocatableCpuMillicores"),
      json::optional_figure_field<&R::allocatable_memory_bytes, max_memory_bytes>(
          "allocatableMemoryBytes"),
      json::required_field<&R::first_at>("firstAt"), json::required_field<&R::last_at>("lastAt"));
}

constexpr auto json_record(std::type_identity<TrendsHistory>) {
  namespace json = platform::json;
  using R = TrendsHistory;
  return json::record<R>("TrendsHistory", json::required_field<&R::trends>("trends"),
                         json::required_field<&R::resolution>("resolution"),
                         json::required_field<&R::truncated>("truncated"),
                         json::required_field<&R::generated_at>("generatedAt"),
                         json::required_field<&R::errors>("errors"));
}

}  // namespace tarvelin::core
