#pragma once

// The fixed orderings of the map's lists and layout. Each is a "comes
// before" test for a stable sort; text compares as raw bytes. Float keys
// order NaN after every number, so the sorts always see a strict weak order.

#include <cstddef>
#include <span>
#include <string>

#include "app/map/model/graph_model.hpp"
#include "core/graph/topology_read.hpp"

namespace tarvelin::app {

// The context list comes ordered from the topology read.
using core::ContextEntry;
using core::current_context_first;
bool count_then_name(const NameCount& a, const NameCount& b);
// Failed, then Warning, then every other status together; then name.
bool pod_order(const GraphModel& model, std::size_t a, std::size_t b);
// Rank ascending, restarts descending (absent counts 0), then name.
bool attention_order(const GraphModel& model, std::size_t a, std::size_t b);
bool node_name_kind_order(std::span<const core::TopologyNode> nodes, std::size_t a, std::size_t b);

// Name, kind, then id: the layout's total order, so that nodes of equal
// name and kind (pods of two namespaces on one cluster node) do not keep
// their input order.
bool node_layout_order(std::span<const core::TopologyNode> nodes, std::size_t a, std::size_t b);

// -1 when a comes first, 1 when b does, 0 when they tie; NaN after numbers.
int compare_float_keys(float a, float b);

// Key ascending, then name, kind and id.
bool layout_sort_cmp(float key_a, float key_b, std::span<const core::TopologyNode> nodes,
                     std::size_t a, std::size_t b);

}  // namespace tarvelin::app
