#pragma once

// Which nodes of a model a Graph Map shows: the five views, the focus and
// the filters give one flag per node (the visible mask). Beside it: the
// chain highlighted around a selection, the attention list, the start-up
// preset names, and the two number formats of the map's labels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/map/model/graph_model.hpp"
#include "app/map/model/size_figures.hpp"

namespace tarvelin::app {

enum class GraphView : std::uint8_t {
  Topology = 0,
  Failures = 1,
  TrafficPath = 2,
  Placement = 3,
  ConfigStorage = 4,
};

struct GraphFilters {
  std::string focus;
  std::set<std::string, std::less<>> namespaces;  // empty: all
  std::set<std::string, std::less<>> kinds;       // empty: all
  bool hide_healthy = false;
  bool hide_config_storage = false;
  GraphView view = GraphView::Topology;
  std::uint8_t focus_depth = 1;  // 0 counts as 1

  friend bool operator==(const GraphFilters&, const GraphFilters&) = default;
};

using NodeMask = std::vector<bool>;

// Case-insensitive "topology", "failures", "traffic" or "traffic-path",
// "placement", "config", "storage" or "config-storage".
std::optional<GraphView> parse_graph_view(std::string_view text);
// Case-insensitive "kind", "cpu", "mem" or "memory", "net" or "network".
std::optional<SizeMode> parse_graph_size_mode(std::string_view text);

// [SECTION] Node selections and the filter step

// The map's filter texts drop ASCII blanks only: a pasted no-break space
// stays part of what is searched.
std::string_view trim_spaces(std::string_view text);

std::vector<std::size_t> failure_seeds(const GraphModel& model);
std::vector<std::size_t> attention_candidates(const GraphModel& model);
NodeMask placement_kinds(std::span<const core::TopologyNode> nodes);
bool passes_filters(const GraphModel& model, const NodeMask& view_mask, const NodeMask* focus_mask,
                    const GraphFilters& filters, std::size_t index);

// [SECTION] Masks

NodeMask visible_nodes_for_view(const GraphModel& model, const ModelAdjacency& adjacency,
                                const GraphFilters& filters);
// Seeds widened by `steps` link steps in both directions.
NodeMask neighbourhood_mask(const ModelAdjacency& adjacency, std::span<const std::size_t> seeds,
                            std::size_t steps);
// Marks everything reachable from `start` along `lists` (start included).
void reachable_mask(const std::vector<std::vector<std::size_t>>& lists, std::size_t start,
                    NodeMask& mask);
// Downstream of the selection and, unless downstream only, upstream too;
// all clear for an index outside the model.
NodeMask selection_chain_mask(const ModelAdjacency& adjacency, std::size_t selected,
                              bool downstream_only);

std::size_t mask_count(const NodeMask& mask);

// Failed before warning, more restarts first, then name.
std::vector<std::size_t> attention_list(const GraphModel& model);

// [SECTION] Label figures

// `cores_template` is the translated "{value} cores".
std::string format_graph_cpu(std::string_view cores_template, double millicores);
std::string format_graph_bytes(double bytes);

}  // namespace tarvelin::app
