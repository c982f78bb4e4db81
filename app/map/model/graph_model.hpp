#pragma once

// The graph map's model of one topology read: the read's nodes with index
// links, status ranks, owners, placements and an id lookup, and the
// adjacency every traversal of the map walks. Built once on the reader's
// thread, then shared read-only by the frame and the layout worker.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/graph_records.hpp"

namespace tarvelin::app {

using core::Relation;

// One byte per node: Failed 0, Warning 1, any other status 2, Ready 3.
enum class StatusRank : std::uint8_t { Failed = 0, Warning = 1, Other = 2, Ready = 3 };

struct ModelLink {
  std::size_t from = 0;
  std::size_t to = 0;
  Relation relation = Relation::Contains;

  friend bool operator==(const ModelLink&, const ModelLink&) = default;
};

using NodeIdIndex = std::unordered_map<std::string, std::size_t, core::TextHash, std::equal_to<>>;

struct GraphModel {
  std::vector<core::TopologyNode> nodes;  // a node index is a position here
  std::vector<ModelLink> links;
  std::vector<std::uint8_t> status_ranks;            // StatusRank values, one per node
  NodeIdIndex index_of;                              // a repeated id names its later node
  std::vector<std::optional<std::size_t>> owner_of;  // first owns link, per node
  std::vector<std::optional<std::size_t>> node_of;   // first schedules link, per node
  // Node indices in byte order of their ids, and each node's dense rank in
  // that order (equal ids share one): sorted once by the reader, so the
  // frame's layout signature sorts no texts.
  std::vector<std::size_t> by_id;
  std::vector<std::uint32_t> id_rank;
};

// Links whose relation is contains are left out, so no traversal of the map
// walks namespace membership.
struct ModelAdjacency {
  std::vector<std::vector<std::size_t>> outgoing;
  std::vector<std::vector<std::size_t>> incoming;
};

// What the reader hands the frame: both are immutable once built.
struct ModelPair {
  std::shared_ptr<const GraphModel> model;
  std::shared_ptr<const ModelAdjacency> adjacency;
};

std::uint8_t status_rank(std::string_view status);
std::vector<std::uint8_t> node_status_ranks(std::span<const core::TopologyNode> nodes);
NodeIdIndex node_id_index(std::span<const core::TopologyNode> nodes);
// Fills `by_id` and `id_rank` of a model whose nodes are in place.
void sort_node_ids(GraphModel& model);

// Consumes the topology; its kind list is dropped. Never fails.
GraphModel build_graph_model(core::Topology topology);
ModelAdjacency build_model_adjacency(const GraphModel& model);
ModelPair build_model_pair(core::Topology topology);

// "kind/name" or "namespace/kind/name"; the kind ignores ASCII case.
std::optional<std::size_t> find_node_by_path(const GraphModel& model, std::string_view path);
std::optional<std::size_t> index_of_node_id(const GraphModel& model, std::string_view id);

// Pods behind a node, failed first, then warning, then the rest, by name.
std::vector<std::size_t> pods_behind(const GraphModel& model, const ModelAdjacency& adjacency,
                                     std::size_t index);

struct NameCount {
  std::string name;
  std::size_t count = 0;

  friend bool operator==(const NameCount&, const NameCount&) = default;
};

struct NamespaceKindCounts {
  std::vector<NameCount> namespaces;  // over the nodes that carry one
  std::vector<NameCount> kinds;       // over all nodes
};

NamespaceKindCounts namespace_and_kind_counts(std::span<const core::TopologyNode> nodes);

// [SECTION] Traffic behind routes links

struct RouteFigure {
  double traffic = 0;  // bytes per second received and sent by the pods behind
  double errors = 0;

  friend bool operator==(const RouteFigure&, const RouteFigure&) = default;
};

// Adds each pod's receive + transmit and errors; a pod with neither rate adds nothing.
std::pair<double, double> sum_pod_traffic(std::span<const std::size_t> pods,
                                          std::span<const core::TopologyNode> nodes, double traffic,
                                          double errors);

// Per node, the targets of the routes links leaving it, in link order.
std::vector<std::vector<std::size_t>> routes_adjacency(const GraphModel& model);
// One entry per model link: present for a routes link behind which at
// least one pod reports a rate.
std::vector<std::optional<RouteFigure>> route_figures(
    const GraphModel& model, const std::vector<std::vector<std::size_t>>& routes);
std::vector<std::optional<RouteFigure>> link_traffic_figures(const GraphModel& model);

}  // namespace tarvelin::app
