/*
 * Works out the geometry, picking and label choices of the 2D map in functions that draw nothing
 * and keep no state of their own. A view is a layout centre plus a zoom: CanvasTransform applies
 * it, while the fit, sweep and wheel functions produce or change it. Layout sizes shrink with the
 * zoom but minimum sizes are in screen points, so much of the code converts between the two. For
 * titles, frame_screen_rects supplies the rectangles and frame_content_top the content edge that
 * frame_title_place needs. A node may have no position, so loops over nodes skip such entries.
 */
#include "app/map/views/canvas_2d_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "app/map/scene/scene3d.hpp"

namespace tarvelin::app {

namespace {

// This is the total for both sides: the fit centres the bounds, so about 24 points stay free at
// each end of the axis that sets the scale.
constexpr float fit_margin = 48.0f;
constexpr float fit_zoom_max = 1.25f;

bool finite_point(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// The fit rule's scale for a valid rectangle, before its clamp.
float raw_fit_scale(const MapRect& bounds, const MapRect& canvas) {
  // The max keeps the scale above zero when the canvas is narrower than the margin. A canvas 848
  // wide and bounds 400 wide give 800 / 400 = 2, which fit_view then cuts to 1.25.
  const float sx =
      std::max(canvas.max_x - canvas.min_x - fit_margin, 1.0f) / (bounds.max_x - bounds.min_x);
  const float sy =
      std::max(canvas.max_y - canvas.min_y - fit_margin, 1.0f) / (bounds.max_y - bounds.min_y);
  // The smaller scale wins so both axes fit. A NaN sx still comes through, which is why both
  // callers test the result before they clamp it.
  return std::isnan(sy) ? sx : std::min(sx, sy);
}

// The strict comparisons also reject zero width, zero height and NaN, so a rectangle that passes
// can be used as a divisor in raw_fit_scale.
bool valid_rect(const MapRect& r) { return r.min_x < r.max_x && r.min_y < r.max_y; }

// Casting a NaN or out-of-range float to an integer is undefined in C++, so such values are caught
// before the cast.
std::int32_t saturate_i32(float v) {
  if (std::isnan(v)) return 0;
  // The largest 32-bit integer, 2147483647, rounds up to 2147483648 as a float. A value equal to
  // that bound is already too large to cast, hence >= and not >.
  if (v >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (v <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

float clamp_canvas_zoom(float zoom) {
  // std::clamp returns NaN unchanged because its comparisons are false, so NaN needs its own test.
  if (std::isnan(zoom)) return zoom2d_min;
  return std::clamp(zoom, zoom2d_min, zoom2d_max);
}

// With centre (100, 50), zoom 2 and canvas centre (400, 300), layout point (110, 50) lands at
// (420, 300). to_layout undoes these steps in reverse order and must change with this; it also
// needs a zoom other than 0.
MapPoint CanvasTransform::to_screen(MapPoint p) const {
  return {(p.x - centre.x) * zoom + canvas_centre.x, (p.y - centre.y) * zoom + canvas_centre.y};
}

MapPoint CanvasTransform::to_layout(MapPoint s) const {
  return {(s.x - canvas_centre.x) / zoom + centre.x, (s.y - canvas_centre.y) / zoom + centre.y};
}

MapPoint rect_centre(const MapRect& rect) {
  return {(rect.min_x + rect.max_x) * 0.5f, (rect.min_y + rect.max_y) * 0.5f};
}

FitView fit_view(const MapRect& bounds, const MapRect& canvas) {
  if (valid_rect(bounds)) {
    float scale = raw_fit_scale(bounds, canvas);
    scale = std::isnan(scale) ? zoom2d_min : std::clamp(scale, zoom2d_min, fit_zoom_max);
    return {rect_centre(bounds), scale};
  }
  // Bounds without area, such as a single point, still have a usable middle. There is no size to
  // derive a scale from, so the scale is 1.
  if (finite_point(bounds.min_x, bounds.min_y) && finite_point(bounds.max_x, bounds.max_y)) {
    return {rect_centre(bounds), 1.0f};
  }
  return {{0, 0}, 1.0f};
}

MapRect visible_layout_rect(const CanvasTransform& view, const MapRect& canvas) {
  const MapPoint a = view.to_layout({canvas.min_x, canvas.min_y});
  const MapPoint b = view.to_layout({canvas.max_x, canvas.max_y});
  // The margin is added after the conversion to layout units, so on screen it shrinks with the
  // zoom: 210 units are 105 points at zoom 0.5.
  return {std::min(a.x, b.x) - canvas_cull_margin, std::min(a.y, b.y) - canvas_cull_margin,
          std::max(a.x, b.x) + canvas_cull_margin, std::max(a.y, b.y) + canvas_cull_margin};
}

// Rectangles that merely share an edge count as overlapping here, unlike in falls_on_another
// below.
bool rects_overlap(const MapRect& a, const MapRect& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

namespace {

// Touching edges are no overlap: frames laid out edge to edge keep their titles.
bool falls_on_another(const std::vector<MapRect>& frames, std::size_t index, const MapRect& area) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const MapRect& other = frames[i];
    if (i != index && area.min_x < other.max_x && other.min_x < area.max_x &&
        area.min_y < other.max_y && other.min_y < area.max_y)
      return true;
  }
  return false;
}

}  // namespace

FrameTitlePlace frame_title_place(const std::vector<MapRect>& frames, std::size_t index,
                                  float content_top) {
  constexpr float inside = 4.0f, over = -19.0f, row_height = 16.0f, below_row = 2.0f;
  // The title needs 4 + 16 + 2 = 22 points between the frame's top and its content. An infinite
  // content_top, from a frame with no placed node, passes the test below and gets its title
  // inside.
  constexpr float line = inside + row_height + below_row;
  const MapRect& own = frames[index];
  if (content_top - own.min_y >= line) return {true, own.min_y + inside, own.min_y};
  // The row spans from 19 to 3 points above the frame. For a frame top of 100 that is 81 to 97,
  // leaving a gap of 3.
  const MapRect row{own.min_x, own.min_y + over, own.max_x, own.min_y + over + row_height};
  if (!falls_on_another(frames, index, row)) return {true, row.min_y, own.min_y};
  // With the frame top at 100 and content at 110, the top rises to 88 and the title starts at 92,
  // ending 2 points above the content. The whole raised frame is tested, not just the added strip,
  // since the frame is drawn at its new height.
  const float raised = content_top - line;
  if (!falls_on_another(frames, index, {own.min_x, raised, own.max_x, own.max_y}))
    return {true, raised + inside, raised};
  return {false, 0, own.min_y};
}

std::vector<MapRect> frame_screen_rects(const std::vector<GroupFrame>& groups,
                                        const CanvasTransform& view) {
  const float z = view.zoom;
  // Nodes stop shrinking at 12 points while the frame keeps shrinking, so frames must grow at low
  // zoom. At zoom 0.25 this is 12 / 2 + 4 - 7 = 3 points; at zoom 1 it would be -7 and becomes 0.
  // The 34 is the largest size in node_base_size and must follow it.
  const float a = std::max(std::max(34.0f * z, 12.0f) / 2.0f + 4.0f - 28.0f * z, 0.0f);
  std::vector<MapRect> frames;
  frames.reserve(groups.size());
  for (const GroupFrame& g : groups) {
    const MapPoint lt = view.to_screen({g.rect.min_x, g.rect.min_y});
    const MapPoint rb = view.to_screen({g.rect.max_x, g.rect.max_y});
    // One rectangle per group in the same order, so a group's index also serves as the index for
    // frame_title_place.
    frames.push_back({lt.x - a, lt.y - a / 2, rb.x + a, rb.y + a / 2});
  }
  return frames;
}

// The 12-point minimum counts for small zooms: a 28-unit node at zoom 0.1 reaches 12 / 2 + 4 = 10
// points up, while at zoom 1 it reaches 18.
float node_drawn_half_height(std::string_view kind, float zoom) {
  // The status ring and the pod's limit ring lie within 4 points of the
  // circle; an 11-point label with its backing stands 8 over its centre.
  return std::max(std::max(node_base_size(kind) * zoom, 12.0f) / 2.0f + 4.0f, 8.0f);
}

float frame_content_top(const GroupFrame& group, const GraphModel& model,
                        std::span<const std::optional<MapPoint>> positions,
                        const CanvasTransform& view) {
  float top = std::numeric_limits<float>::infinity();
  for (const std::size_t m : group.members) {
    if (m >= positions.size() || !positions[m] || m >= model.nodes.size()) continue;
    const float y = view.to_screen(*positions[m]).y;
    top = std::min(top, y - node_drawn_half_height(model.nodes[m].kind, view.zoom));
  }
  return top;
}

bool overview_mode(std::size_t visible_count, float zoom) {
  // Both conditions must hold: at least 121 visible nodes and a zoom below 0.375, since 40 * 0.375
  // is exactly 15.
  return visible_count >= 121 && 40.0f * zoom < 15.0f;
}

CanvasWheel canvas_wheel(float notches_x, float notches_y, bool ctrl) {
  constexpr float points_per_notch = 50.0f;
  // The exponential makes equal notches cancel: one up gives about 1.105, one down about 0.905,
  // and their product is 1.
  if (ctrl) return {0, 0, notches_y != 0 ? std::exp(notches_y * 0.1f) : 1.0f};
  return {-notches_x * points_per_notch, notches_y * points_per_notch, 1.0f};
}

// The clamp limits one event to a factor between about 0.61 and 1.65, reached at 250 points either
// way. A delta of 50 gives exp(0.1), the same as one Ctrl notch.
float wheel_zoom_factor(float dy) { return std::exp(std::clamp(dy * 0.002f, -0.5f, 0.5f)); }

void zoom_about(MapPoint& centre, float& zoom, MapPoint anchor, MapPoint canvas_centre,
                float factor) {
  const float before = zoom;
  // The centre shift below uses the clamped zoom, so at a zoom limit the view stays still instead
  // of drifting.
  const float after = clamp_canvas_zoom(zoom * factor);
  const float dx = anchor.x - canvas_centre.x;
  const float dy = anchor.y - canvas_centre.y;
  // The layout point under the anchor is centre + dx / zoom, and the shift keeps that sum equal.
  // With dx = 100 and zoom going from 1 to 2, the centre moves by 100 - 50 = 50.
  centre.x += dx / before - dx / after;
  centre.y += dy / before - dy / after;
  zoom = after;
}

FitView sweep_view(const MapRect& from, const MapRect& to, const MapRect& canvas, float t) {
  const FitView a = fit_view(from, canvas);
  const FitView b = fit_view(to, canvas);
  const float k = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  // The zoom moves by equal ratios, not equal steps, so the change looks even: halfway between
  // 0.25 and 1 it is 0.5, not 0.625.
  const float zoom = clamp_canvas_zoom(a.zoom * std::pow(b.zoom / a.zoom, k));
  return {{a.centre.x + (b.centre.x - a.centre.x) * k, a.centre.y + (b.centre.y - a.centre.y) * k},
          zoom};
}

FitView bundle_fit(const PodBundle& bundle, std::span<const std::optional<MapPoint>> positions,
                   const MapRect& canvas) {
  // The loop relies on a default MapRect being inside out, so that the first placed member sets
  // all four edges.
  MapRect box;
  for (std::size_t member : bundle.members) {
    if (member >= positions.size() || !positions[member]) continue;
    const MapPoint p = *positions[member];
    box.min_x = std::min(box.min_x, p.x);
    box.min_y = std::min(box.min_y, p.y);
    box.max_x = std::max(box.max_x, p.x);
    box.max_y = std::max(box.max_y, p.y);
  }
  if (box.empty()) return {{0, 0}, 1.0f};
  constexpr float grow = 80.0f;
  const MapRect grown{box.min_x - grow, box.min_y - grow, box.max_x + grow, box.max_y + grow};
  // Infinite coordinates, or ones so large that 80 is lost in rounding, can leave no area even
  // after growing. fit_view then picks the fallback.
  if (!valid_rect(grown)) return fit_view(grown, canvas);
  float scale = raw_fit_scale(grown, canvas);
  // Unlike fit_view, this may zoom in up to the canvas maximum, and the 0.6 floor may leave
  // members outside the canvas. A box 2000 wide grows to 2160; on a canvas 848 wide it would need
  // 0.37 but gets 0.6.
  scale = std::isnan(scale) ? 0.6f : std::clamp(scale, 0.6f, zoom2d_max);
  return {rect_centre(grown), scale};
}

float bundle_radius(std::size_t members) {
  // The square root makes the disc's area, not its radius, roughly follow the count: 25 members
  // give 11 points. The cap of 18 is reached at 88 members.
  return std::min(1.6f * std::sqrt(static_cast<float>(members)) + 3.0f, 18.0f);
}

float node_base_size(std::string_view kind) {
  return kind == "Namespace" || kind == "Node" ? 34.0f : 28.0f;
}

CanvasHover pick_hover(const GraphLayout& layout, const CanvasTransform& view, MapPoint pointer,
                       bool overview) {
  const MapPoint p = view.to_layout(pointer);
  const auto& positions = layout.base.positions;
  const float z = view.zoom;
  if (overview) {
    std::optional<std::size_t> best;
    float best_distance = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < layout.bundles.size(); ++i) {
      const PodBundle& bundle = layout.bundles[i];
      const MapPoint s = view.to_screen(bundle.position);
      const float d = std::hypot(s.x - pointer.x, s.y - pointer.y);
      // Distances are in screen points with 3 points of slack. The strict < keeps the earlier
      // bundle when two are equally near.
      if (d <= bundle_radius(bundle.members.size()) + 3.0f && d < best_distance) {
        best = i;
        best_distance = d;
      }
    }
    if (best) return {CanvasHover::Kind::Bundle, *best};
    // The grid works in layout units, so 6 screen points are divided by the zoom: 24 units at zoom
    // 0.25. From about zoom 0.43 up, the 14-unit minimum takes over.
    const auto node = grid_pick_nearest(layout.pick_grid, positions, p, std::max(6.0f / z, 14.0f));
    if (!node) return {};
    // A pod that belongs to a bundle is not picked by itself in overview. The search is not
    // repeated, so a free node slightly further away is not picked either.
    if (*node < layout.bundle_of.size() && layout.bundle_of[*node]) return {};
    return {CanvasHover::Kind::Node, *node};
  }
  // This is the drawn radius of a 28-unit node plus 4 points, turned back into layout units: 18 at
  // zoom 1, and 10 / 0.25 = 40 at zoom 0.25.
  const float radius = (std::max(28.0f * z, 12.0f) / 2.0f + 4.0f) / z;
  const auto node = grid_pick_nearest(layout.pick_grid, positions, p, radius);
  if (!node) return {};
  return {CanvasHover::Kind::Node, *node};
}

std::optional<LinkStyle> link_style(const Palette& palette, Relation relation,
                                    std::uint8_t emphasis) {
  Rgba colour;
  float width = 1.0f;
  float opacity = 1.0f;
  bool dashed = false;
  switch (relation) {
    case Relation::Routes:
      colour = palette.text;
      width = 1.4f;
      opacity = 0.55f;
      break;
    case Relation::Owns:
      colour = palette.text_weak;
      width = 1.3f;
      opacity = 0.75f;
      break;
    case Relation::Schedules:
      colour = palette.text_weak;
      width = 1.0f;
      opacity = 0.22f;
      break;
    case Relation::Mounts:
      colour = palette.text_weak;
      width = 1.2f;
      opacity = 0.70f;
      dashed = true;
      break;
    default:
      return std::nullopt;
  }
  // Emphasis replaces the relation's colour and opacity but keeps its dashes, so a mount link
  // stays recognisable.
  if (emphasis == 1) return LinkStyle{width + 0.9f, scaled_colour(palette.text, 0.95f), dashed};
  // Dimming scales the relation's own opacity, so a route drops from 0.55 to about 0.1. Emphasis
  // values other than 1 and 2 draw as normal.
  if (emphasis == 2) return LinkStyle{width, scaled_colour(colour, opacity * 0.18f), dashed};
  return LinkStyle{width, scaled_colour(colour, opacity), dashed};
}

std::vector<TrafficLink> top_traffic_links(
    std::span<const ModelLink> links, std::span<const std::optional<RouteFigure>> route_figures,
    std::span<const std::optional<MapPoint>> positions) {
  auto placed = [&](std::size_t i) { return i < positions.size() && positions[i].has_value(); };
  std::vector<TrafficLink> out;
  for (std::size_t i = 0; i < links.size() && i < route_figures.size(); ++i) {
    const auto& figure = route_figures[i];
    // Links and figures are matched by index. Writing !(traffic > 0.0) instead of traffic <= 0.0
    // also drops NaN, which the sort below relies on.
    if (!figure || !(figure->traffic > 0.0) || !placed(links[i].from) || !placed(links[i].to)) {
      continue;
    }
    out.push_back({i, figure->traffic});
  }
  // Traffic above 0 is never NaN, so the plain order is the total order here.
  std::stable_sort(out.begin(), out.end(), [](const TrafficLink& a, const TrafficLink& b) {
    return a.traffic > b.traffic;
  });
  if (out.size() > traffic_label_count) out.resize(traffic_label_count);
  return out;
}

void visible_node_indices_into(std::span<const std::optional<MapPoint>> positions,
                               const MapRect& visible, std::size_t node_count,
                               std::vector<std::size_t>& out) {
  // Clearing keeps the buffer's capacity, so a caller that reuses it avoids allocating again.
  out.clear();
  const std::size_t n = std::min(node_count, positions.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = positions[i];
    if (p && p->x >= visible.min_x && p->x <= visible.max_x && p->y >= visible.min_y &&
        p->y <= visible.max_y) {
      out.push_back(i);
    }
  }
}

std::vector<std::size_t> visible_node_indices(std::span<const std::optional<MapPoint>> positions,
                                              const MapRect& visible, std::size_t node_count) {
  std::vector<std::size_t> out;
  visible_node_indices_into(positions, visible, node_count, out);
  return out;
}

std::vector<MapPoint> ring_points(float start, float sweep, std::size_t segments, MapPoint centre,
                                  float radius) {
  std::vector<MapPoint> out;
  out.reserve(segments + 1);
  // With 0 segments the loop still runs once, and dividing by 1 instead of 0 keeps that single
  // angle at start instead of NaN.
  const float n = static_cast<float>(std::max<std::size_t>(segments, 1));
  for (std::size_t i = 0; i <= segments; ++i) {
    const float theta = start + static_cast<float>(i) * sweep / n;
    out.push_back({centre.x + radius * std::cos(theta), centre.y + radius * std::sin(theta)});
  }
  return out;
}

LabelLimits label_limits(float zoom) {
  // Zoom 1 gives 168 / 6.6, so 25 characters, and 172 / 6, so 28. Very small zooms give negative
  // limits, such as -1 at zoom 0.05, which the caller has to expect.
  return {saturate_i32(std::floor((182.0f * zoom - 14.0f) / 6.6f)),
          saturate_i32(std::floor((182.0f * zoom - 10.0f) / 6.0f))};
}

std::vector<bool> place_labels(std::span<const LabelCandidate> candidates) {
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].priority < candidates[b].priority;
  });
  std::vector<MapRect> rects;
  rects.reserve(order.size());
  for (std::size_t i : order) rects.push_back(candidates[i].rect);
  const std::vector<bool> shown = labels_without_overlap(rects);
  std::vector<bool> out(candidates.size(), false);
  // The answers come back in priority order and are mapped to the caller's order. Priorities 4, 1,
  // 4 give the order 1, 0, 2, so the first answer belongs to candidate 1.
  for (std::size_t k = 0; k < order.size(); ++k) out[order[k]] = shown[k];
  return out;
}

}  // namespace tarvelin::app
