/*
 * Declares plain functions that take rows already read and return JSON, plus the helpers for time,
 * coverage and thinning that they share.
 */
#pragma once

// The answers of get_history, shaped from rows of the local history store.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store_reads.hpp"

namespace tarvelin::core::mcp {

struct MetricSample {
  // Seconds since the Unix epoch, like the other times here.
  std::int64_t at = 0;
  double cpu_millicores = 0;
  double memory_bytes = 0;
};

std::string history_time_text(std::int64_t seconds);
std::string coverage_text(std::optional<std::int64_t> earliest, std::int64_t window_start);
// Keeps the first and the last sample; a limit of 0 means no thinning.
std::vector<MetricSample> thin_samples(const std::vector<MetricSample>& samples, std::size_t most);

nlohmann::json events_answer(const std::vector<ObservationRow>& rows,
                             std::optional<std::int64_t> earliest, std::int64_t window_start,
                             std::int64_t since_hours);
// rows_read is the number of rows the store returned, used only to warn that the record may be
// incomplete.
nlohmann::json pod_states_answer(const std::vector<PodStateSpanRow>& rows,
                                 const std::optional<std::string>& name, std::int64_t window_start,
                                 std::int64_t now, std::size_t limit, std::size_t rows_read,
                                 std::optional<std::int64_t> earliest, std::int64_t since_hours);
// Expects samples in time order, since the last one is reported as the current figure.
nlohmann::json metrics_answer(const std::vector<MetricSample>& samples, const std::string& kind,
                              const std::string& name, std::optional<std::int64_t> earliest,
                              std::int64_t window_start, std::int64_t since_hours);

}  // namespace tarvelin::core::mcp
