#pragma once

// What is done with a finished layout: carrying it over to a newer model of
// the same shape (by node id), gathering the pods of one owner into
// bundles, the worst status of each frame, the kinds it places and the pick
// grid that finds the object under the pointer. `finish_layout` bundles all
// of it with the model whose indices every list uses.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/map/layout/map_layout.hpp"
#include "app/map/model/graph_model.hpp"

namespace tarvelin::app {

std::vector<std::size_t> carry_frame_members(std::span<const std::size_t> members,
                                             const GraphModel& from, const GraphModel& to);
// Positions and frame members re-indexed by node id; bounds and signature kept.
BaseLayout remap_layout(const BaseLayout& layout, const GraphModel& from, const GraphModel& to);

struct PodBundle {
  std::optional<std::size_t> owner;
  std::vector<std::size_t> members;  // ascending pod indices
  MapPoint position;                 // mean of the members' positions
  std::uint64_t failed = 0;
  std::uint64_t warning = 0;
  std::uint8_t worst = 3;

  friend bool operator==(const PodBundle&, const PodBundle&) = default;
};

struct PodBundles {
  std::vector<PodBundle> bundles;
  std::vector<std::optional<std::size_t>> bundle_of;  // per model node
};

PodBundles pod_bundles(const GraphModel& model, const BaseLayout& layout);

struct FrameProblem {
  std::uint8_t worst = 3;  // Namespace objects do not count
  std::uint64_t problems = 0;

  friend bool operator==(const FrameProblem&, const FrameProblem&) = default;
};

std::vector<FrameProblem> frame_problems(std::span<const GroupFrame> frames,
                                         const GraphModel& model);

// Each kind the layout places once, by layout column then name.
using LayoutKinds = std::set<std::pair<std::uint8_t, std::string>>;
LayoutKinds placed_kinds(const GraphModel& model, const BaseLayout& layout);

// [SECTION] Pick grid

inline constexpr float pick_cell_size = 80.0f;

struct PickCell {
  std::int32_t column = 0;
  std::int32_t row = 0;
  friend bool operator==(const PickCell&, const PickCell&) = default;
};

struct PickCellHash {
  std::size_t operator()(const PickCell& cell) const noexcept {
    return (static_cast<std::size_t>(static_cast<std::uint32_t>(cell.column)) << 32) ^
           static_cast<std::uint32_t>(cell.row);
  }
};

struct PickGrid {
  std::unordered_map<PickCell, std::vector<std::size_t>, PickCellHash> cells;
};

PickCell pick_cell_of(float x, float y);
PickGrid build_pick_grid(std::span<const std::optional<MapPoint>> positions);
// The placed node nearest to the point within the radius; the first found wins a tie.
std::optional<std::size_t> grid_pick_nearest(const PickGrid& grid,
                                             std::span<const std::optional<MapPoint>> positions,
                                             MapPoint point, float radius);

// [SECTION] The installed layout

struct GraphLayout {
  BaseLayout base;
  std::vector<PodBundle> bundles;
  std::vector<std::optional<std::size_t>> bundle_of;
  std::vector<FrameProblem> frame_problems;
  std::vector<std::optional<RouteFigure>> route_figures;
  LayoutKinds kinds;
  std::shared_ptr<const GraphModel> model;  // every index above is one of this model
  PickGrid pick_grid;
  bool partial = false;
};

GraphLayout finish_layout(BaseLayout base, std::shared_ptr<const GraphModel> model, bool partial);

}  // namespace tarvelin::app
