#pragma once

// One whole read of a context's graph as the map shows it: the kubeconfig's
// contexts, the context's namespaces (its own namespace when they cannot be
// listed) and the topology over them. Logged under "tarvelin_core::resources"
// until the build, which logs as build_topology does.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cluster/resources_namespaces.hpp"
#include "core/graph/graph_records.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

struct ContextEntry {
  std::string name;
  bool current = false;
};

// For a stable sort: the kubeconfig's current context first, the others in
// the file's order.
bool current_context_first(const ContextEntry& a, const ContextEntry& b);

struct TopologyRead {
  std::vector<std::string> contexts;              // the kubeconfig's, current first
  std::optional<std::string> kubeconfig_error;    // why there are none
  std::optional<std::string> context;             // the one read; none when there is none
  std::optional<std::string> namespace_error;     // the namespace list failed
  std::optional<std::string> fallback_namespace;  // then read alone: the context's own
  // With no context at all: an empty error text, and nothing was read.
  Result<Topology> topology = fail(std::string());
};

// Each partial copy of the graph, with the rest of the read as it stands.
using TopologyReadProgress = std::function<void(TopologyRead)>;

// `context` none: the first of the kubeconfig's contexts. A failed namespace
// list does not fail the read.
boost::asio::awaitable<TopologyRead> read_topology(std::optional<std::string> context,
                                                   bool collapse_replicasets,
                                                   TopologyReadProgress progress);

// The names of listed namespaces, in their order; an entry without a name
// text is skipped.
std::vector<std::string> namespace_names(const std::vector<NamespaceEntry>& listed);

}  // namespace tarvelin::core
