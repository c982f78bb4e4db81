/*
 * Picks the used, reserved and limit figures of a node for a size mode, passing each through
 * counted so that zero, negative and NaN values come out absent.
 */
#include "app/map/model/size_figures.hpp"

namespace tarvelin::app {

namespace {

std::optional<double> counted(const std::optional<double>& value) {
  if (value && *value > 0.0) return value;
  return std::nullopt;
}

}  // namespace

SizeFigures graph_node_size_figures(const core::TopologyNode& node, SizeMode mode) {
  switch (mode) {
    case SizeMode::Kind:
      return {};
    case SizeMode::Cpu:
      return {counted(node.cpu_used), counted(node.cpu_request), counted(node.cpu_limit)};
    case SizeMode::Memory:
      return {counted(node.memory_used), counted(node.memory_request), counted(node.memory_limit)};
    case SizeMode::Network: {
      if (!node.network_in && !node.network_out) return {};
      // A missing direction counts as 0, so 300 in with no out gives 300 used.
      return {counted(node.network_in.value_or(0.0) + node.network_out.value_or(0.0)), {}, {}};
    }
  }
  return {};
}

}  // namespace tarvelin::app
