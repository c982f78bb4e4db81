#pragma once

// The figures a map object is sized by in the CPU, memory and network modes,
// always as used, reserved (the requests) and limit.

#include <cstdint>
#include <optional>

#include "core/graph/graph_records.hpp"

namespace tarvelin::app {

enum class SizeMode : std::uint8_t { Kind = 0, Cpu = 1, Memory = 2, Network = 3 };

struct SizeFigures {
  std::optional<double> used;
  std::optional<double> reserved;
  std::optional<double> limit;

  friend bool operator==(const SizeFigures&, const SizeFigures&) = default;
};

// A figure is present only when its field is and is above 0 (NaN is absent).
SizeFigures graph_node_size_figures(const core::TopologyNode& node, SizeMode mode);

}  // namespace tarvelin::app
