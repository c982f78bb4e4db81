#pragma once

// The 3D map and city: the visible graph as a scene under the orbit camera, with its overlay
// of labels, rings and legends, hover, picks and menus.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/map/layout/map_layout.hpp"
#include "app/map/scene/gpu3d_records.hpp"
#include "app/map/scene/orbit_camera.hpp"
#include "app/map/scene/scene3d.hpp"
#include "app/map/state/map_state.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// RGBA in gamma space, 0 to 1.
using Colour4 = std::array<float, 4>;

Colour4 colour4(Rgba colour);
// c + (d - c) * f on all four channels.
Colour4 mix_colour(const Colour4& c, const Colour4& d, float f);

// [SECTION] Screen projection and picking

struct ProjectedSphere {
  bool visible = false;
  float x = 0, y = 0;  // points
  float radius = 0;    // points
  float depth = 0;     // 0 at the near plane, 1 at the far plane
};

// Scene units to points at `distance` from the eye in a view `view_height` points high.
float points_per_unit(float distance, float view_height);
ProjectedSphere project_sphere(const std::array<float, 16>& view_proj, const Vec3& eye,
                               const Vec3& centre, float radius, const MapRect& rect);
// The hovered sphere (a position in `spheres`): the nearest whose screen
// circle, widened to at least 4 points and by 3 more, holds the pointer.
std::optional<std::size_t> pick_sphere(std::span<const ProjectedSphere> spheres, MapPoint pointer);
// The on-screen spheres (their circle touches rect), farthest first; equal depths keep order.
std::vector<std::size_t> ring_order(std::span<const ProjectedSphere> spheres, const MapRect& rect);

// [SECTION] Colours of the scene

// The colour of a city building: a problem first, then use against the
// limit, then accent for a pod without limits and border for other kinds;
// other kinds are faded toward the background, dimmed ones further.
Colour4 building_colour(const Palette& palette, const core::TopologyNode& node, std::uint8_t rank,
                        bool dimmed);
// A traffic link's width factor: sqrt(v / max), 0 when max is 0.
float traffic_weight(double traffic, double largest);

// [SECTION] Labels and legends

// The object label's priority (0 hovered or selected, 1 important, 3 other),
// none when it gets no label.
struct LabelFacts {
  bool hovered_or_selected = false;
  bool leader = false;  // among the figure leaders
  std::uint8_t rank = 2;
  bool dimmed = false;
  bool close = false;  // camera within 0.45 of the fit distance
  bool city = false;
  bool pod = false;
};
std::optional<std::uint8_t> object_label_priority(const LabelFacts& facts);

struct Leader {
  std::size_t node = 0;
  double value = 0;
};
// Figure leaders: the five largest sphere figures, in the city the five
// largest CPU figures added; largest first, equal values in scene order.
std::vector<Leader> figure_leaders(const Scene3d& scene, std::span<const CityBox> city,
                                   bool city_mode);
// The eight busiest links with both ends placed (link indices).
std::vector<std::size_t> busiest_links(const GraphModel& model,
                                       std::span<const std::optional<RouteFigure>> figures,
                                       const Scene3d& scene);

// The legend lines at the bottom right, as catalogue keys, first at the bottom.
struct LegendFacts {
  SizeMode mode = SizeMode::Kind;
  bool city = false;
  bool traffic_view = false;
  bool any_used = false;  // a sphere's node has a used figure
  double largest_traffic = 0;
};
std::vector<std::string_view> legend_keys(const LegendFacts& facts);

struct LabelBox {
  MapRect rect;
  std::uint8_t priority = 3;
};
// The labels drawn, in drawing order: stable by priority, then without overlap.
std::vector<std::size_t> place_labels(std::span<const LabelBox> labels);

// Draws into `rect` (screen points) and updates the state; the state is locked by the caller.
void graph_view_3d(platform::ui::Frame& frame, Language language, GraphMapPanel& panel,
                   const MapRect& rect);

}  // namespace tarvelin::app
