#pragma once

// Reads of the history store: the store's own rows and the history client's
// records built from them. No read writes or keeps state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/history_records.hpp"
#include "platform/result.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

namespace sqlite {
class Connection;
}

// A snapshot of the local recorder's state, as the state bands report it.
struct RecorderStatus {
  bool started = false;
  bool enabled = true;
  std::uint64_t sample_interval_ms = 30000;
  std::optional<std::int64_t> last_round_at;  // the latest round whose data was stored
  std::vector<std::string> contexts;          // the remembered scope's
  std::optional<std::string> last_error;
};

// [SECTION] The store's own rows

struct ObservationRow {
  std::string dedup_key;
  std::string context;
  std::string namespace_name;
  std::int64_t at = 0;
  std::string lane;
  std::string severity;
  std::string object;
  std::string title;
  std::string detail;
  std::int64_t count = 0;
};

struct MetricSampleRow {
  std::string context;
  std::string namespace_name;
  std::string kind;
  std::string name;
  double cpu_millicores = 0;
  double memory_bytes = 0;
  std::int64_t sampled_at = 0;
  std::optional<double> net_rx_bps;
  std::optional<double> net_tx_bps;
};

struct PodStateSpanRow {
  std::string context;
  std::string namespace_name;
  std::string pod;
  std::string state;
  std::string reason;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
};

// An empty list places no restriction on its column.
struct StoreScope {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;
};

inline constexpr std::int64_t pod_state_bands_row_limit = 20000;
inline constexpr std::int64_t timeline_row_limit = 2000;
// Caller-given row limits are clamped into 0 ..= this.
inline constexpr std::int64_t max_read_row_limit = 100000;

// [SECTION] Reads

Result<std::vector<ObservationRow>> pod_observations(sqlite::Connection& connection,
                                                     const std::string& context,
                                                     const std::string& namespace_name,
                                                     const std::string& pod);

Result<std::vector<MetricSampleRow>> metric_samples_since(sqlite::Connection& connection,
                                                          const StoreScope& scope,
                                                          const std::string& kind,
                                                          const std::string& name,
                                                          std::int64_t since);

// One series per (context, namespace, kind, name), in the order of each
// series' first sample; points oldest first.
Result<std::vector<MetricSeries>> metric_series_since(sqlite::Connection& connection,
                                                      const StoreScope& scope,
                                                      const std::string& kind,
                                                      const std::string& name, std::int64_t since);

Result<std::vector<PodStateSpanRow>> pod_state_spans_since(sqlite::Connection& connection,
                                                           const StoreScope& scope,
                                                           std::int64_t since, std::int64_t limit);

Result<std::optional<std::int64_t>> earliest_span_start(sqlite::Connection& connection,
                                                        const StoreScope& scope);

Result<PodStateBands> pod_state_bands_since(sqlite::Connection& connection, const StoreScope& scope,
                                            std::int64_t since, const RecorderStatus& status);
// The same with the answer's generatedAt taken from `now`.
Result<PodStateBands> pod_state_bands_since(sqlite::Connection& connection, const StoreScope& scope,
                                            std::int64_t since, const RecorderStatus& status,
                                            platform::text::Instant now);

// Newest first; the lane "pod" never appears. An event row under the
// recorder's older key gives way to the same Event's row under the newer one.
Result<std::vector<ObservationRow>> observations_since(sqlite::Connection& connection,
                                                       const StoreScope& scope, std::int64_t since,
                                                       std::int64_t limit);

Result<std::vector<StoredTimelineEntry>> timeline_entries_since(sqlite::Connection& connection,
                                                                const StoreScope& scope,
                                                                std::int64_t since);

// The names the history client's services give these reads.
inline Result<std::vector<MetricSeries>> read_metric_series(sqlite::Connection& connection,
                                                            const StoreScope& scope,
                                                            const std::string& kind,
                                                            const std::string& name,
                                                            std::int64_t since) {
  return metric_series_since(connection, scope, kind, name, since);
}
inline Result<PodStateBands> read_pod_state_bands(sqlite::Connection& connection,
                                                  const StoreScope& scope, std::int64_t since,
                                                  const RecorderStatus& status) {
  return pod_state_bands_since(connection, scope, since, status);
}
inline Result<std::vector<StoredTimelineEntry>> read_timeline_entries(
    sqlite::Connection& connection, const StoreScope& scope, std::int64_t since) {
  return timeline_entries_since(connection, scope, since);
}

// [SECTION] Scope filter, exposed for its placeholder numbering

struct BoundValue {
  bool is_text = true;
  std::int64_t integer = 0;
  std::string text;
};

// Appends " AND {column} IN (?k,...)" for a non-empty list, numbering the
// placeholders after the parameters already in `parameters`.
void scope_filter_sql(std::string& sql, std::vector<BoundValue>& parameters,
                      std::string_view column, const std::vector<std::string>& values);

}  // namespace tarvelin::core
