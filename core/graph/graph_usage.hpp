#pragma once

// The graph's share of a context's usage figures: per pod CPU, memory and
// traffic, read through the usage module's pods-only request.

#include <boost/asio/awaitable.hpp>

#include "core/graph/graph_inputs.hpp"
#include "core/usage/usage.hpp"
#include "platform/kube/client.hpp"

namespace tarvelin::core {

TopologyUsage topology_usage_of(const UsageFigures& figures);

// topology_usage, kept to what the graph reads.
boost::asio::awaitable<TopologyUsage> read_topology_usage(platform::kube::Client client);

}  // namespace tarvelin::core
