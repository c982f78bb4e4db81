#pragma once

// Local history: the reads of the local store that the history client
// makes, and the clock every history window is reckoned from.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/history_records.hpp"
#include "core/store/store_reads.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// Current UTC time in whole Unix seconds.
std::int64_t now_unix_seconds();

// 0 for a window of 0 or less (the whole store), else now minus the window.
std::int64_t history_window_start(std::int64_t now, std::int64_t window_seconds);

// The recorder's shared state (scope, status) is core/history/recorder_state.hpp.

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
