#pragma once

// Local history: the reads of the local store that the history client
// makes, the clock every history window is reckoned from, and the state the
// local recorder shares with its readers.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/history/history_records.hpp"
#include "core/store/store_reads.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// Current UTC time in whole Unix seconds.
std::int64_t now_unix_seconds();

// 0 for a window of 0 or less (the whole store), else now minus the window.
std::int64_t history_window_start(std::int64_t now, std::int64_t window_seconds);

// Shared with the local recorder for the life of the process. Each field has
// its own guard; recorder_status alone holds several, in declaration order.
struct RecorderState {
  std::mutex round_mutex;
  std::optional<std::int64_t> last_round_at;
  std::mutex error_mutex;
  std::optional<std::string> last_error;
  std::mutex scope_mutex;
  std::vector<std::string> scope_contexts;
  std::vector<std::string> scope_namespaces;
  std::mutex interval_mutex;
  std::uint64_t sample_interval_ms = 30000;
  std::atomic<bool> started{false};
  std::atomic<bool> enabled{false};
};

RecorderState& recorder_state();

// Replaces the scope the recorder samples; an empty contexts list changes
// nothing.
void remember_history_scope(std::vector<std::string> contexts, std::vector<std::string> namespaces);

RecorderStatus recorder_status();

// The series of one Pod or Node. A per-object read never changes the
// recorder's scope: only the scope-wide reads below speak for what the user
// is looking at.
boost::asio::awaitable<Result<std::vector<MetricSeries>>> local_metric_history(
    std::vector<std::string> contexts, std::vector<std::string> namespaces, std::string kind,
    std::string name, std::int64_t window_seconds);
// The diagnosis loader's per-node form.
boost::asio::awaitable<Result<std::vector<MetricSeries>>> local_node_metric_history(
    std::string context, std::string node, std::int64_t window_seconds);

// The scope-wide reads remember their scope for the recorder (when they name
// contexts), also when the store then fails.
boost::asio::awaitable<Result<PodStateBands>> local_pod_states(std::vector<std::string> contexts,
                                                               std::vector<std::string> namespaces,
                                                               std::int64_t window_seconds);
boost::asio::awaitable<Result<std::vector<StoredTimelineEntry>>> local_timeline(
    std::vector<std::string> contexts, std::vector<std::string> namespaces,
    std::int64_t window_seconds);

}  // namespace tarvelin::core
