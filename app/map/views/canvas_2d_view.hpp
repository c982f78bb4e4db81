#pragma once

// The figures of the 2D map canvas that need no window: the view transform,
// the fit rules, zooming about a point, the hover pick, the link styles,
// the busiest traffic links, the culled node list, the usage ring and the
// label rules. The canvas draws with them; the tests check them directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/map/layout/layout_carry.hpp"
#include "app/map/layout/map_layout.hpp"
#include "app/map/model/graph_model.hpp"
#include "app/map/views/map_overlay.hpp"
#include "app/map/views/map_panels.hpp"
#include "app/widgets/theme.hpp"

namespace tarvelin::app {

// Layout units beyond the screen that still count as visible.
inline constexpr float canvas_cull_margin = 210.0f;

// Within [zoom2d_min, zoom2d_max]; NaN gives the minimum.
float clamp_canvas_zoom(float zoom);

// screen = (layout - centre) * zoom + canvas centre, and back.
struct CanvasTransform {
  MapPoint centre;
  float zoom = 1.0f;
  MapPoint canvas_centre;

  MapPoint to_screen(MapPoint layout) const;
  MapPoint to_layout(MapPoint screen) const;
};

MapPoint rect_centre(const MapRect& rect);

// The view that shows `bounds` inside `canvas` with 48 points of margin,
// never closer than 1.25; scale 1 around the middle (or the origin) for
// empty or non-finite bounds.
FitView fit_view(const MapRect& bounds, const MapRect& canvas);

// The canvas rectangle in layout units, grown by the cull margin.
MapRect visible_layout_rect(const CanvasTransform& view, const MapRect& canvas);
bool rects_overlap(const MapRect& a, const MapRect& b);

// Where a frame's 16-point title row goes, among `frames` (screen
// rectangles), given the screen top of what the frame holds (its nodes and
// their labels). Inside, the row takes its own line above that content (4
// points under the frame's top, 2 above the content); where the frame's own
// head room is short the row goes above the frame (19 points over it), and
// where that would fall on another frame the frame's top rises to make the
// line. No title where neither fits without touching another frame.
struct FrameTitlePlace {
  bool shown = false;
  float row_top = 0;    // the title row's top
  float frame_top = 0;  // the frame's top edge as drawn

  friend bool operator==(const FrameTitlePlace&, const FrameTitlePlace&) = default;
};
FrameTitlePlace frame_title_place(const std::vector<MapRect>& frames, std::size_t index,
                                  float content_top);

// The groups' frames on screen: each layout rectangle mapped, grown so the
// largest node fits with 4 points to spare.
std::vector<MapRect> frame_screen_rects(const std::vector<GroupFrame>& groups,
                                        const CanvasTransform& view);

// The screen distance from a node's centre up to the top of what is drawn of
// it: its circle and rings, or its label.
float node_drawn_half_height(std::string_view kind, float zoom);
// The screen top of what a frame's nodes draw; infinite for none placed.
float frame_content_top(const GroupFrame& group, const GraphModel& model,
                        std::span<const std::optional<MapPoint>> positions,
                        const CanvasTransform& view);

// Dots and bundles in place of icons: many nodes seen from far away.
bool overview_mode(std::size_t visible_count, float zoom);

// A frame's wheel as the canvas reads it: SDL's precise notches at 50
// points each (dy > 0 turned away from the user, dx > 0 moves the content
// right), or with Ctrl held a pinch of exp(0.1) a notch and no scroll.
struct CanvasWheel {
  float dx = 0;
  float dy = 0;
  float zoom_factor = 1.0f;

  friend bool operator==(const CanvasWheel&, const CanvasWheel&) = default;
};
CanvasWheel canvas_wheel(float notches_x, float notches_y, bool ctrl);

// The wheel's factor for a vertical smooth-scroll delta in points.
float wheel_zoom_factor(float dy);
// Zooms by `factor` keeping the layout point under `anchor` (screen) in place.
void zoom_about(MapPoint& centre, float& zoom, MapPoint anchor, MapPoint canvas_centre,
                float factor);

// The sweep's camera between two frame rectangles at progress t.
FitView sweep_view(const MapRect& from, const MapRect& to, const MapRect& canvas, float t);

// The view a bundle click moves to: its members' box grown by 80, zoomed to
// at least 0.6 so its pods show one by one.
FitView bundle_fit(const PodBundle& bundle, std::span<const std::optional<MapPoint>> positions,
                   const MapRect& canvas);

// Screen radius of a pod bundle's disc.
float bundle_radius(std::size_t members);
// 34 layout units for namespaces and cluster nodes, 28 for the rest.
float node_base_size(std::string_view kind);

struct CanvasHover {
  enum class Kind : std::uint8_t { None, Node, Bundle };
  Kind kind = Kind::None;
  std::size_t index = 0;  // a model index or a bundle index

  friend bool operator==(const CanvasHover&, const CanvasHover&) = default;
};

// What lies under the pointer (screen position).
CanvasHover pick_hover(const GraphLayout& layout, const CanvasTransform& view, MapPoint pointer,
                       bool overview);

struct LinkStyle {
  float width = 1.0f;
  Rgba colour;
  bool dashed = false;

  friend bool operator==(const LinkStyle&, const LinkStyle&) = default;
};

// Emphasis 0 normal, 1 emphasised, 2 dimmed; none for contains links.
std::optional<LinkStyle> link_style(const Palette& palette, Relation relation,
                                    std::uint8_t emphasis);

struct TrafficLink {
  std::size_t link = 0;
  double traffic = 0;

  friend bool operator==(const TrafficLink&, const TrafficLink&) = default;
};

inline constexpr std::size_t traffic_label_count = 8;

// Links with both ends placed and traffic above 0, busiest first (stable),
// at most `traffic_label_count`.
std::vector<TrafficLink> top_traffic_links(
    std::span<const ModelLink> links, std::span<const std::optional<RouteFigure>> route_figures,
    std::span<const std::optional<MapPoint>> positions);

// Model indices, ascending, placed inside `visible` (edges included).
std::vector<std::size_t> visible_node_indices(std::span<const std::optional<MapPoint>> positions,
                                              const MapRect& visible, std::size_t node_count);
// Same, into a buffer the caller keeps between frames.
void visible_node_indices_into(std::span<const std::optional<MapPoint>> positions,
                               const MapRect& visible, std::size_t node_count,
                               std::vector<std::size_t>& out);

// n + 1 points of an arc, angles in radians; y grows downward, so it turns clockwise.
std::vector<MapPoint> ring_points(float start, float sweep, std::size_t segments, MapPoint centre,
                                  float radius);

// Characters of a node label in normal mode (N) and of a workload label in
// overview mode (M), saturated to 32 bits, NaN 0.
struct LabelLimits {
  std::int32_t normal = 0;
  std::int32_t overview = 0;

  friend bool operator==(const LabelLimits&, const LabelLimits&) = default;
};
LabelLimits label_limits(float zoom);

// A name label: lower priority wins the place.
struct LabelCandidate {
  std::string text;
  float font_size = 11.0f;
  bool mono = true;
  Rgba colour;
  MapRect rect;
  std::uint8_t priority = 4;
};

// Which candidates are drawn: by priority (stable), none touching another.
std::vector<bool> place_labels(std::span<const LabelCandidate> candidates);

}  // namespace tarvelin::app
