#pragma once

// Assembling the relationship graph from objects already read: the builder
// that refuses duplicate ids and links, the throttle of partial snapshots,
// and the passes over a context's Nodes and over one namespace.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/graph_inputs.hpp"
#include "core/graph/graph_links.hpp"
#include "core/graph/graph_records.hpp"
#include "platform/async/clock.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

// A link by the indices of its ends in `nodes`, so refusing a duplicate
// costs two id lookups and no copy.
struct LinkKey {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  Relation relation = Relation::Contains;

  friend bool operator==(const LinkKey&, const LinkKey&) = default;
};

struct LinkKeyHash {
  std::size_t operator()(const LinkKey& key) const noexcept {
    const std::uint64_t packed = std::uint64_t{key.source} << 32 | key.target;
    return std::hash<std::uint64_t>{}(packed * 0x9e3779b97f4a7c15ULL +
                                      static_cast<std::uint64_t>(key.relation));
  }
};

struct TopologyBuilder {
  std::vector<TopologyNode> nodes;
  std::vector<TopologyLink> links;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>
      node_ids;  // id to index in nodes
  std::unordered_set<LinkKey, LinkKeyHash> link_keys;
  std::vector<std::string> errors;
};

TopologyBuilder new_topology_builder();
// The first node of an id wins; false when `node` was discarded.
bool push_topology_node(TopologyBuilder& builder, TopologyNode node);
// False when the same (source, target, relation) is already there, or when an
// end is no node of the builder (a link never dangles).
bool add_topology_link(TopologyBuilder& builder, std::string_view source, std::string_view target,
                       Relation relation);
bool has_topology_node(const TopologyBuilder& builder, std::string_view id);

// A copy of the graph so far, and the final graph.
Topology topology_snapshot(const TopologyBuilder& builder);
Topology finish_topology(TopologyBuilder&& builder);

struct ProgressThrottle {
  std::optional<platform::async::Clock::time_point> last_emitted;
  std::size_t last_node_count = 0;
  std::chrono::milliseconds interval{400};
};

// Sends a snapshot when the node count changed and the interval has passed
// since the last one (the first needs no time); true when one was sent.
bool emit_partial_topology(const TopologyProgress& progress, ProgressThrottle& throttle,
                           const TopologyBuilder& builder, const platform::async::Clock& clock);

// (involvedObject.kind, involvedObject.name) to the first three Warning events.
using WarningsByObject = std::unordered_map<std::pair<std::string, std::string>,
                                            std::vector<WarningNote>, TextPairHash, TextPairEqual>;

WarningsByObject group_warning_events(const std::vector<nlohmann::json>& events);
std::vector<WarningNote> recent_warnings_for(const WarningsByObject& warnings,
                                             std::string_view kind, std::string_view name);

// Sums over spec.containers; each absent when no container has a readable value.
struct PodContainerBounds {
  std::optional<double> cpu_limit;
  std::optional<double> memory_limit;
  std::optional<double> cpu_request;
  std::optional<double> memory_request;

  friend bool operator==(const PodContainerBounds&, const PodContainerBounds&) = default;
};

PodContainerBounds pod_container_bounds(const nlohmann::json& pod);

// Pushes a workload node (kind_size 34), registering the object as a possible
// owner when it has a uid; gives the node's id.
std::string add_object_node(TopologyBuilder& builder, OwnerRegistry& registry,
                            std::string_view context, std::string_view namespace_name,
                            std::string_view kind, const nlohmann::json& object,
                            std::string_view status, std::string detail,
                            std::vector<WarningNote> warnings, platform::text::Instant now);

// Adds a Node node per listed Node and records its name in `graph.node_names`.
void add_cluster_nodes(TopologyBuilder& builder, GraphContext& graph,
                       const std::vector<nlohmann::json>& nodes, platform::text::Instant now);

// One namespace's nodes and links; `now` is the build's time for ages.
void add_namespace_objects(TopologyBuilder& builder, const GraphContext& graph,
                           std::string_view namespace_name, const NamespaceObjects& objects,
                           bool collapse_replicasets, platform::text::Instant now);

}  // namespace tarvelin::core
