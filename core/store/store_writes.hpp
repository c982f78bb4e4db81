#pragma once

// The recorder's writes into the history store: one transaction per kind of
// record and sampling pass. A record's texts are views: into its batch's
// arena, or into texts that outlive the write.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/store/text_arena.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

namespace sqlite {
class Connection;
}

struct MetricSampleRecord {
  std::string_view context;
  std::string_view namespace_name;  // empty for a node
  std::string_view kind;            // "Pod" or "Node"
  std::string_view name;
  std::int64_t sampled_at = 0;
  double cpu_millicores = 0;
  double memory_bytes = 0;
  std::optional<double> net_rx_bps;  // absent: not measured
  std::optional<double> net_tx_bps;
};

struct ObservationRecord {
  std::string_view dedup_key;
  std::string_view context;
  std::string_view namespace_name;
  std::int64_t at = 0;
  std::string_view lane;  // "pod" for a pod's own moments
  std::string_view severity;
  std::string_view object;
  std::string_view title;
  std::string_view detail;
  std::int64_t count = 0;
};

struct PodStateRecord {
  std::string_view context;
  std::string_view namespace_name;
  std::string_view pod;
  std::string_view state;   // Ready, NotReady, Pending, Waiting, Succeeded, Failed
  std::string_view reason;  // Kubernetes' word, or empty
  std::int64_t at = 0;
};

struct HistoryWriteBatch {
  std::vector<MetricSampleRecord> samples;
  std::vector<ObservationRecord> observations;
  std::vector<PodStateRecord> pod_states;
  // What the records' views point into (besides texts that outlive them).
  TextArena texts;
  // Longest gap between two sightings of a pod that still counts as one span.
  std::int64_t span_gap_seconds = 15;
};

struct HistoryWriteOutcome {
  std::int64_t samples_written = 0;
  std::int64_t new_observations = 0;
};

// Returns the number of records (all written or merged).
Result<std::int64_t> record_metric_samples(sqlite::Connection& connection,
                                           const std::vector<MetricSampleRecord>& samples);
// Returns how many rows the observations table gained.
Result<std::int64_t> record_observations(sqlite::Connection& connection,
                                         const std::vector<ObservationRecord>& observations);
// Returns how many span rows were inserted (or merged by the upsert).
Result<std::int64_t> record_pod_states(sqlite::Connection& connection,
                                       const std::vector<PodStateRecord>& states,
                                       std::int64_t span_gap_seconds);

// The three writes in order, stopping at the first error; earlier ones stay.
Result<HistoryWriteOutcome> write_history_batch(sqlite::Connection& connection,
                                                const HistoryWriteBatch& batch);

}  // namespace tarvelin::core
