#pragma once

// The deterministic block layout of the visible graph: groups (namespaces,
// a context's cluster-scoped objects, or cluster nodes in the placement
// view) hold kind columns, a crossing-reduction sweep orders each column,
// and the group blocks are packed into shelves near 16:9. Pure: the same
// model, mask and flag always give the same layout, on any thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/map/model/graph_model.hpp"
#include "app/map/model/map_views.hpp"

namespace tarvelin::app {

inline constexpr float layout_column_pitch = 210.0f;
inline constexpr float layout_row_pitch = 40.0f;

enum class GroupKind : std::uint8_t {
  Namespace = 0,
  ClusterNode = 1,  // placement view
  Unscheduled = 2,  // placement view
  ClusterScoped = 3,
};

struct GroupKey {
  std::string key;  // context, NUL, a sort letter, and for n and a NUL and a name
  GroupKind kind = GroupKind::Namespace;
  std::string title;

  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

struct MapPoint {
  float x = 0;
  float y = 0;

  friend bool operator==(const MapPoint&, const MapPoint&) = default;
};

struct MapRect {
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = std::numeric_limits<float>::infinity();
  float max_x = -std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();

  bool empty() const { return !(min_x <= max_x && min_y <= max_y); }
  friend bool operator==(const MapRect&, const MapRect&) = default;
};

struct GroupFrame {
  std::string title;
  std::vector<std::size_t> members;  // ascending model indices
  MapRect rect;
  GroupKind kind = GroupKind::Namespace;

  friend bool operator==(const GroupFrame&, const GroupFrame&) = default;
};

// What `layout_graph` returns; every index is one of the model it was made for.
struct BaseLayout {
  std::vector<std::optional<MapPoint>> positions;  // present exactly for the visible nodes
  std::vector<GroupFrame> groups;                  // in key order
  MapRect bounds;                                  // margin included; empty when nothing shows
  std::uint64_t signature = 0;

  friend bool operator==(const BaseLayout&, const BaseLayout&) = default;
};

std::uint8_t kind_layout_column(std::string_view kind);
GroupKey layout_group_key(const core::TopologyNode& node);
// The columns a group's sweep visits: up, back down, and up again.
std::vector<std::uint8_t> sweep_sequence(std::span<const std::uint8_t> columns);

std::vector<std::size_t> visible_indices(const NodeMask& mask);
std::vector<std::string_view> signature_node_keys(const GraphModel& model, const NodeMask& mask);
using LinkKey = std::tuple<std::string_view, std::string_view, Relation>;
std::vector<LinkKey> signature_link_keys(const GraphModel& model, const NodeMask& mask);

// Changes when the visible ids, the visible non-contains links or the flag
// change; statuses, figures and input order do not take part.
std::uint64_t layout_signature(const GraphModel& model, const NodeMask& mask, bool placement);

BaseLayout layout_graph(const GraphModel& model, const NodeMask& mask, bool placement);

// The smaller of the two canvas-to-bounds ratios (48 points of margin),
// clamped to [0.01, 1.25]; 1 for empty bounds.
float fit_scale(const MapRect& bounds, const MapRect& canvas);

}  // namespace tarvelin::app
