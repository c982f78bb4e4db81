/*
 * Comparators for the map's lists and layout, each a chain of keys in which a later key is read
 * only when the earlier ones tie. The node comparators take indices and look up ranks, names and
 * kinds through them, so both indices must lie inside the model or span. A full tie gives false
 * both ways round, which leaves a stable sort to keep the input order.
 */
#include "app/map/model/map_orderings.hpp"

#include <cmath>
#include <cstdint>

namespace tarvelin::app {
namespace {

// Folds Ready (3) into Other (2), so a Ready pod and one of any other status are ordered by name
// alone.
int status_class(const GraphModel& model, std::size_t index) {
  const std::uint8_t rank = model.status_ranks[index];
  return rank < 2 ? rank : 2;
}

}  // namespace

bool count_then_name(const NameCount& a, const NameCount& b) {
  if (a.count != b.count) return a.count > b.count;
  return a.name < b.name;
}

bool pod_order(const GraphModel& model, std::size_t a, std::size_t b) {
  const int ca = status_class(model, a);
  const int cb = status_class(model, b);
  if (ca != cb) return ca < cb;
  return model.nodes[a].name < model.nodes[b].name;
}

bool attention_order(const GraphModel& model, std::size_t a, std::size_t b) {
  if (model.status_ranks[a] != model.status_ranks[b]) {
    return model.status_ranks[a] < model.status_ranks[b];
  }
  // Compared as signed 32-bit counts.
  const auto ra = static_cast<std::int32_t>(model.nodes[a].restarts.value_or(0));
  const auto rb = static_cast<std::int32_t>(model.nodes[b].restarts.value_or(0));
  if (ra != rb) return ra > rb;
  return model.nodes[a].name < model.nodes[b].name;
}

bool node_name_kind_order(std::span<const core::TopologyNode> nodes, std::size_t a, std::size_t b) {
  if (nodes[a].name != nodes[b].name) return nodes[a].name < nodes[b].name;
  return nodes[a].kind < nodes[b].kind;
}

bool node_layout_order(std::span<const core::TopologyNode> nodes, std::size_t a, std::size_t b) {
  if (nodes[a].name != nodes[b].name) return nodes[a].name < nodes[b].name;
  if (nodes[a].kind != nodes[b].kind) return nodes[a].kind < nodes[b].kind;
  return nodes[a].id < nodes[b].id;
}

int compare_float_keys(float a, float b) {
  const bool nan_a = std::isnan(a);
  const bool nan_b = std::isnan(b);
  // With plain comparisons a NaN would tie with every number while those numbers differ among
  // themselves, and a sort cannot rely on such an order.
  if (nan_a || nan_b) return nan_a == nan_b ? 0 : (nan_a ? 1 : -1);
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

bool layout_sort_cmp(float key_a, float key_b, std::span<const core::TopologyNode> nodes,
                     std::size_t a, std::size_t b) {
  if (const int order = compare_float_keys(key_a, key_b); order != 0) return order < 0;
  return node_layout_order(nodes, a, b);
}

}  // namespace tarvelin::app
