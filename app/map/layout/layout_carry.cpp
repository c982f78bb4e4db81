/*
 * Re-indexes a finished layout for a newer model and derives the lookup data a map needs from it.
 * Node ids link the two models: remap_layout translates positions directly and frame members
 * through carry_frame_members. finish_layout then runs the pod bundling, frame status, kind and
 * pick grid steps over one base layout and one model, so their indices agree. Grid building and
 * picking share pick_cell_of, which keeps a point and the nodes near it in matching cells, even
 * for extreme coordinates.
 */
#include "app/map/layout/layout_carry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

namespace tarvelin::app {
namespace {

// Saturating; NaN gives 0.
std::int32_t saturate(float value) {
  // Must come first: NaN fails both comparisons below and would reach the cast, which is undefined
  // for it.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  // As a float the int32 maximum rounds up to 2147483648, so >= also stops that value, which the
  // cast could not represent.
  if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// The sum is formed in 64 bits and clamped afterwards, so a cell offset near the int32 limits
// cannot wrap round to the far side.
std::int32_t saturating_add(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      a + b, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Keeps the order of the members; a stale index or a node whose id is gone from `to` is dropped,
// so the result can be shorter than the input.
std::vector<std::size_t> carry_frame_members(std::span<const std::size_t> members,
                                             const GraphModel& from, const GraphModel& to) {
  std::vector<std::size_t> out;
  out.reserve(members.size());
  for (const std::size_t m : members) {
    if (m >= from.nodes.size()) continue;
    if (const auto found = index_of_node_id(to, from.nodes[m].id)) out.push_back(*found);
  }
  return out;
}

BaseLayout remap_layout(const BaseLayout& layout, const GraphModel& from, const GraphModel& to) {
  BaseLayout out;
  // Sized for the new model: a node that exists only in `to` stays unplaced.
  out.positions.assign(to.nodes.size(), std::nullopt);
  const std::size_t count = std::min(layout.positions.size(), from.nodes.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!layout.positions[i]) continue;
    if (const auto found = index_of_node_id(to, from.nodes[i].id)) {
      out.positions[*found] = layout.positions[i];
    }
  }
  out.groups.reserve(layout.groups.size());
  for (const auto& frame : layout.groups) {
    out.groups.push_back(
        {frame.title, carry_frame_members(frame.members, from, to), frame.rect, frame.kind});
  }
  out.bounds = layout.bounds;
  out.signature = layout.signature;
  return out;
}

PodBundles pod_bundles(const GraphModel& model, const BaseLayout& layout) {
  const std::size_t count = std::min(model.nodes.size(), layout.positions.size());
  std::vector<std::optional<std::size_t>> group_of(model.nodes.size());
  for (std::size_t g = 0; g < layout.groups.size(); ++g) {
    for (const std::size_t m : layout.groups[g].members) {
      // A pod listed by several frames ends up with the last one.
      if (m < group_of.size()) group_of[m] = g;
    }
  }
  // Frames first in order, pods of no frame last; within one, no owner first.
  using Key = std::pair<std::size_t, std::size_t>;
  const auto key_of = [&](std::size_t pod) {
    const std::size_t group =
        group_of[pod] ? *group_of[pod] : std::numeric_limits<std::size_t>::max();
    // Shifted by one so that 0 is free for "no owner": owner 0 becomes 1, owner 4 becomes 5.
    // owner_of is read unchecked and needs an entry for the pod.
    const std::size_t owner = model.owner_of[pod] ? *model.owner_of[pod] + 1 : 0;
    return Key{group, owner};
  };
  // The ordered map fixes the order of the bundles, and filing by rising index leaves each member
  // list ascending.
  std::map<Key, std::vector<std::size_t>> filed;
  for (std::size_t i = 0; i < count; ++i) {
    if (layout.positions[i] && model.nodes[i].kind == "Pod") filed[key_of(i)].push_back(i);
  }
  PodBundles out;
  out.bundle_of.assign(model.nodes.size(), std::nullopt);
  for (auto& [key, members] : filed) {
    PodBundle bundle;
    // Undoes the shift made in key_of.
    bundle.owner = key.second == 0 ? std::nullopt : std::optional<std::size_t>(key.second - 1);
    double x = 0;
    double y = 0;
    for (const std::size_t m : members) {
      x += layout.positions[m]->x;
      y += layout.positions[m]->y;
      const std::uint8_t rank = model.status_ranks[m];
      if (rank == 0) ++bundle.failed;
      if (rank == 1) ++bundle.warning;
      // A lower rank is worse, so the minimum is the worst status; 0 counts as failed and 1 as
      // warning.
      bundle.worst = std::min(bundle.worst, rank);
      // The bundle is not pushed yet, so the current size is the index it is about to get.
      out.bundle_of[m] = out.bundles.size();
    }
    const auto n = static_cast<double>(members.size());
    bundle.position = {static_cast<float>(x / n), static_cast<float>(y / n)};
    bundle.members = std::move(members);
    out.bundles.push_back(std::move(bundle));
  }
  return out;
}

std::vector<FrameProblem> frame_problems(std::span<const GroupFrame> frames,
                                         const GraphModel& model) {
  std::vector<FrameProblem> out;
  out.reserve(frames.size());
  for (const auto& frame : frames) {
    FrameProblem problem;
    for (const std::size_t m : frame.members) {
      if (m >= model.nodes.size()) continue;
      const std::uint8_t rank = model.status_ranks[m];
      // A Namespace leaves `worst` alone but is still counted in `problems` below when its rank is
      // under 2.
      if (model.nodes[m].kind != "Namespace") problem.worst = std::min(problem.worst, rank);
      if (rank < 2) ++problem.problems;
    }
    out.push_back(problem);
  }
  return out;
}

// [SECTION] Pick grid

PickCell pick_cell_of(float x, float y) {
  // floor, not truncation, keeps cells equally wide across zero: with 80-unit cells x = -10 gives
  // column -1 and x = 10 gives column 0.
  return {saturate(std::floor(x / pick_cell_size)), saturate(std::floor(y / pick_cell_size))};
}

PickGrid build_pick_grid(std::span<const std::optional<MapPoint>> positions) {
  PickGrid grid;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i]) grid.cells[pick_cell_of(positions[i]->x, positions[i]->y)].push_back(i);
  }
  return grid;
}

std::optional<std::size_t> grid_pick_nearest(const PickGrid& grid,
                                             std::span<const std::optional<MapPoint>> positions,
                                             MapPoint point, float radius) {
  // Cells to search on each side of the centre: a radius of 100 gives ceil(1.25) = 2, a 5 by 5
  // square. An infinite radius saturates; NaN becomes 0 here and is turned away by the next test.
  const std::int32_t reach = saturate(std::ceil(radius / pick_cell_size));
  if (reach < 0 || grid.cells.empty() || std::isnan(radius)) return std::nullopt;
  const PickCell centre = pick_cell_of(point.x, point.y);
  std::optional<std::size_t> best;
  float best_distance = 0;
  // A radius far larger than the map scans the map's own cells, not the square.
  const double span = 2.0 * static_cast<double>(reach) + 1.0;
  // Computed in double because a saturated reach would overflow an integer square. With reach 2
  // the square has 25 cells, so a grid of 6 filled cells is scanned directly (25 > 24) and one of
  // 7 is not.
  if (span * span > static_cast<double>(grid.cells.size()) * 4.0) {
    std::vector<std::pair<PickCell, const std::vector<std::size_t>*>> cells;
    for (const auto& [cell, members] : grid.cells) {
      if (std::abs(static_cast<std::int64_t>(cell.column) - centre.column) <= reach &&
          std::abs(static_cast<std::int64_t>(cell.row) - centre.row) <= reach) {
        cells.emplace_back(cell, &members);
      }
    }
    // Hash map order is unspecified. Sorting by column then row matches the order of the loops
    // below, so both paths settle a tie on the same node.
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
      return std::pair(a.first.column, a.first.row) < std::pair(b.first.column, b.first.row);
    });
    for (const auto& [cell, members] : cells) {
      for (const std::size_t i : *members) {
        if (i >= positions.size() || !positions[i]) continue;
        const float d = std::hypot(positions[i]->x - point.x, positions[i]->y - point.y);
        // The strict comparison keeps the earlier node on equal distance; a NaN distance fails the
        // radius test.
        if (d <= radius && (!best || d < best_distance)) {
          best = i;
          best_distance = d;
        }
      }
    }
    return best;
  }
  for (std::int64_t dc = -reach; dc <= reach; ++dc) {
    for (std::int64_t dr = -reach; dr <= reach; ++dr) {
      // At the int32 edge several offsets clamp to one cell, which is then searched again; the
      // strict comparison leaves the result unchanged.
      const PickCell cell{saturating_add(centre.column, dc), saturating_add(centre.row, dr)};
      const auto found = grid.cells.find(cell);
      if (found == grid.cells.end()) continue;
      for (const std::size_t i : found->second) {
        if (i >= positions.size() || !positions[i]) continue;
        const float d = std::hypot(positions[i]->x - point.x, positions[i]->y - point.y);
        if (d <= radius && (!best || d < best_distance)) {
          best = i;
          best_distance = d;
        }
      }
    }
  }
  return best;
}

// [SECTION] The installed layout

LayoutKinds placed_kinds(const GraphModel& model, const BaseLayout& layout) {
  LayoutKinds kinds;
  const std::size_t count = std::min(model.nodes.size(), layout.positions.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!layout.positions[i]) continue;
    kinds.emplace(kind_layout_column(model.nodes[i].kind), model.nodes[i].kind);
  }
  return kinds;
}

// `model` must not be null, since it is dereferenced throughout. The base and the model are moved
// into the result last because the steps before still read them.
GraphLayout finish_layout(BaseLayout base, std::shared_ptr<const GraphModel> model, bool partial) {
  GraphLayout out;
  out.pick_grid = build_pick_grid(base.positions);
  PodBundles bundles = pod_bundles(*model, base);
  out.bundles = std::move(bundles.bundles);
  out.bundle_of = std::move(bundles.bundle_of);
  out.frame_problems = frame_problems(base.groups, *model);
  out.route_figures = link_traffic_figures(*model);
  out.kinds = placed_kinds(*model, base);
  out.base = std::move(base);
  out.model = std::move(model);
  out.partial = partial;
  return out;
}

}  // namespace tarvelin::app
