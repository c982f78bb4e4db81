#pragma once

// The relationship graph of the chosen contexts and namespaces: one build
// reads each context's Nodes and usage, then each namespace's objects, and
// assembles a Topology, streaming partial copies to an optional callback.
// Only an empty context list fails; whatever cannot be read is logged under
// "tarvelin_core::graph", left out and named in the topology's errors.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_records.hpp"
#include "platform/async/clock.hpp"
#include "platform/kube/client.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

inline constexpr std::string_view no_contexts_text = "No contexts provided";

// The usage figures of a context's pods for the graph. Cannot fail: figures
// that cannot be had are simply missing.
using TopologyUsageReader =
    std::function<boost::asio::awaitable<TopologyUsage>(platform::kube::Client)>;

// A context's API client, or the display text of why there is none.
using TopologyClientSource =
    std::function<boost::asio::awaitable<Result<platform::kube::Client>>(std::string context)>;

// Where a build gets its clients, usage figures and time. The callables must
// outlive the build (coroutine lambdas keep pointing at their captures).
struct TopologySources {
  TopologyClientSource client_for;                // empty: client_for_context
  TopologyUsageReader usage;                      // empty: read_topology_usage
  const platform::async::Clock* clock = nullptr;  // null: the real clock
  // The read of each context ends then (on the real clock); none:
  // kube_read_bound() after it starts. What was read stays, and the errors
  // say what was not.
  std::optional<platform::async::Clock::time_point> read_by;
};

boost::asio::awaitable<Result<Topology>> build_topology(std::vector<std::string> contexts,
                                                        std::vector<std::string> namespaces,
                                                        bool collapse_replicasets,
                                                        TopologyProgress progress,
                                                        TopologySources sources);

// The same with the process-wide client cache, the usage module and the real clock.
boost::asio::awaitable<Result<Topology>> build_topology(std::vector<std::string> contexts,
                                                        std::vector<std::string> namespaces,
                                                        bool collapse_replicasets,
                                                        TopologyProgress progress);
// No progress reports; an overload, as a coroutine takes no default arguments.
boost::asio::awaitable<Result<Topology>> build_topology(std::vector<std::string> contexts,
                                                        std::vector<std::string> namespaces,
                                                        bool collapse_replicasets);

}  // namespace tarvelin::core
