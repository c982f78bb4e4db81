#pragma once

// The cluster figures of the telemetry start event: namespaces and pods of
// every kubeconfig context, counted at the same time, each within a limit.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/telemetry/telemetry.hpp"

namespace tarvelin::core {

struct ContextCounts {
  std::uint32_t namespaces = 0;
  std::uint32_t pods = 0;
  bool operator==(const ContextCounts&) const = default;
};

// (0, 0) when the client cannot be made; a failing list counts 0.
boost::asio::awaitable<ContextCounts> count_context_objects(std::string context);

// One entry per context, in order; a context past `limit` counts (0, 0).
boost::asio::awaitable<std::vector<ContextCounts>> count_contexts(std::vector<std::string> contexts,
                                                                  std::chrono::milliseconds limit);

// cluster_count, the two sums and the size class, always written.
void set_cluster_counts(TelemetryEvent& event, std::span<const ContextCounts> counts);

}  // namespace tarvelin::core
