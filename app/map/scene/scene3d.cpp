/*
 * Turns the installed 2D layout into plain geometry values and keeps no state between calls. Where
 * sizes depend on figures, a first pass over the placed pods finds the largest one and a second
 * pass sizes the nodes against it, so a size is relative to what is on the map. Layout x and y
 * become scene x and z through scene_scale; height carries the status rank for spheres and CPU for
 * city boxes. Nodes without a position are skipped, so an output index is not a node index and
 * every sphere and box records its node. The last three functions are independent helpers for
 * bands, label rectangles and UTF-8 text.
 */
#include "app/map/scene/scene3d.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvelin::app {

namespace {

// Lower ranks are worse and float higher; every rank from 2 up shares height 0.
constexpr float ground_height(std::uint8_t rank) {
  return rank == 0 ? 4.0f : rank == 1 ? 2.0f : 0.0f;
}

float kind_radius(std::string_view kind) {
  if (kind == "Pod") return 0.3f;
  if (kind == "Node" || kind == "Namespace") return 0.46f;
  return 0.38f;
}

// sqrt(clamp(v / max, 0, 1)) * span + base, or base without a maximum.
float scaled(double value, double max, double span, double base) {
  // The negated test also sends a NaN maximum to the base. With value 25, max 100, span 0.58 and
  // base 0.12 the root is 0.5 and the result 0.41.
  if (!(max > 0)) return static_cast<float>(base);
  return static_cast<float>(std::sqrt(std::clamp(value / max, 0.0, 1.0)) * span + base);
}

// A zero counts as absent, so first_counted moves on: used 0 with a request of 200 yields 200.
std::optional<double> counted(const std::optional<double>& value) {
  if (value && *value > 0.0) return value;
  return std::nullopt;
}

std::optional<double> first_counted(const std::optional<double>& a, const std::optional<double>& b,
                                    const std::optional<double>& c) {
  if (auto v = counted(a)) return v;
  if (auto v = counted(b)) return v;
  return counted(c);
}

// The positions may be fewer than the nodes; a node past their end is simply not placed.
bool placed(std::span<const std::optional<MapPoint>> positions, std::size_t i) {
  return i < positions.size() && positions[i].has_value();
}

}  // namespace

Scene3d build_scene3d(std::span<const core::TopologyNode> nodes,
                      std::span<const std::uint8_t> status_ranks, const BaseLayout& layout,
                      SizeMode mode) {
  const auto& positions = layout.positions;
  double max = 0;
  if (mode != SizeMode::Kind) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!placed(positions, i) || nodes[i].kind != "Pod") continue;
      const SizeFigures f = graph_node_size_figures(nodes[i], mode);
      // All three figures enter the maximum because ring and dashed radii use the same scale. Used
      // 100, reserved 200 and limit 400 give radii of 0.41, about 0.53 and 0.70.
      for (const auto& v : {f.used, f.reserved, f.limit}) {
        if (v) max = std::max(max, *v);
      }
    }
  }
  const auto radius_of = [max](double v) { return scaled(v, max, 0.58, 0.12); };

  Scene3d scene;
  scene.node_sphere.assign(nodes.size(), std::nullopt);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!placed(positions, i)) continue;
    const MapPoint p = *positions[i];
    const std::uint8_t rank = i < status_ranks.size() ? status_ranks[i] : 2;
    SceneSphere sphere;
    sphere.node = i;
    sphere.centre = {p.x * scene_scale, ground_height(rank), p.y * scene_scale};
    const bool pod = nodes[i].kind == "Pod";
    if (mode == SizeMode::Kind || !pod) {
      sphere.radius = kind_radius(nodes[i].kind);
    } else {
      const SizeFigures f = graph_node_size_figures(nodes[i], mode);
      // Presence alone decides here, so a used figure of 0 that is present stays the primary one.
      const std::optional<double> primary = f.used ? f.used : f.reserved ? f.reserved : f.limit;
      if (!primary) {
        sphere.radius = 0.12f;
      } else {
        sphere.has_figure = true;
        sphere.figure = *primary;
        sphere.radius = radius_of(*primary);
        // The ring needs a used figure: without one, the reservation is already the sphere's own
        // radius and the ring would coincide with it.
        if (f.used && f.reserved) {
          sphere.has_ring = true;
          sphere.ring_radius = radius_of(*f.reserved);
        }
        const bool primary_is_limit = !f.used && !f.reserved;
        if (f.limit && !primary_is_limit) {
          sphere.has_dashed = true;
          sphere.dashed_radius = radius_of(*f.limit);
        }
      }
    }
    // Taken before the push, the size is the index the new sphere is about to get.
    scene.node_sphere[i] = scene.spheres.size();
    scene.spheres.push_back(sphere);
  }
  for (std::size_t k = 0; k < layout.groups.size(); ++k) {
    const MapRect& r = layout.groups[k].rect;
    scene.frames.push_back({k, r.min_x * scene_scale, r.min_y * scene_scale, r.max_x * scene_scale,
                            r.max_y * scene_scale});
  }
  const MapRect& b = layout.bounds;
  // Bounds without area leave the defaults in place: centre at the origin, radius 3.
  if (b.max_x > b.min_x && b.max_y > b.min_y) {
    scene.centre = {(b.min_x + b.max_x) / 2 * scene_scale, 1.0f,
                    (b.min_y + b.max_y) / 2 * scene_scale};
    // Half the diagonal reaches the corners: 400 by 300 layout units give 500 * 0.025 * 0.5 =
    // 6.25. Small maps are held at 3.
    scene.radius =
        std::max(std::hypot(b.max_x - b.min_x, b.max_y - b.min_y) * scene_scale * 0.5f, 3.0f);
  }
  return scene;
}

std::vector<CityBox> build_city_boxes(std::span<const core::TopologyNode> nodes,
                                      std::span<const std::optional<MapPoint>> positions) {
  double max_memory = 0, max_cpu = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!placed(positions, i) || nodes[i].kind != "Pod") continue;
    const auto& n = nodes[i];
    if (auto m = first_counted(n.memory_used, n.memory_request, n.memory_limit))
      max_memory = std::max(max_memory, *m);
    if (auto c = first_counted(n.cpu_used, n.cpu_request, n.cpu_limit))
      max_cpu = std::max(max_cpu, *c);
  }
  std::vector<CityBox> boxes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!placed(positions, i)) continue;
    const MapPoint p = *positions[i];
    const auto& n = nodes[i];
    CityBox box;
    box.node = i;
    // Other kinds keep these values and become flat plates; a pod starts from its own minimums,
    // which remain for a missing figure.
    float footprint = 0.2f, half_height = 0.02f;
    if (n.kind == "Pod") {
      footprint = 0.07f;
      half_height = 0.06f;
      if (auto m = first_counted(n.memory_used, n.memory_request, n.memory_limit)) {
        box.has_memory = true;
        box.memory = *m;
        if (max_memory > 0) footprint = scaled(*m, max_memory, 0.35, 0.07);
      }
      if (auto c = first_counted(n.cpu_used, n.cpu_request, n.cpu_limit)) {
        box.has_cpu = true;
        box.cpu = *c;
        // Height grows linearly, unlike the footprint, from 0.12 to 6.0 in full. Half the largest
        // CPU gives (2.94 + 0.12) * 0.5 = 1.53.
        if (max_cpu > 0)
          half_height =
              static_cast<float>((std::clamp(*c / max_cpu, 0.0, 1.0) * 5.88 + 0.12) * 0.5);
      }
    }
    // Raising the centre by half the height rests the base of every box on scene_ground_y.
    box.centre = {p.x * scene_scale, half_height + scene_ground_y, p.y * scene_scale};
    box.half = {footprint, half_height, footprint};
    boxes.push_back(box);
  }
  return boxes;
}

std::vector<float> strand_offsets(float width, float spacing) {
  spacing = std::max(spacing, 0.001f);
  // A band no wider than the spacing gets one line in its middle. Past this test the step count is
  // at least 2, so the division by n below is sound.
  if (!(spacing < width)) return {0.0f};
  // Rounding up keeps lines no further apart than asked until the cap applies. Width 1 at spacing
  // 0.3 gives 4 steps of 0.25 and five offsets from -0.5 to 0.5.
  const double steps = std::ceil(static_cast<double>(width) / spacing);
  // Saturate: a huge width must not wrap the count (or ask for all memory).
  constexpr double cap = 1 << 16;
  const auto n = static_cast<std::size_t>(std::min(steps, cap));
  std::vector<float> out;
  out.reserve(n + 1);
  const float step = width / static_cast<float>(n);
  for (std::size_t i = 0; i <= n; ++i) out.push_back(static_cast<float>(i) * step - width / 2);
  return out;
}

// Greedy in input order: a rejected label reserves no space, so it cannot block a later one.
std::vector<bool> labels_without_overlap(std::span<const MapRect> rectangles) {
  std::vector<MapRect> taken;
  std::vector<bool> shown;
  shown.reserve(rectangles.size());
  for (const MapRect& r : rectangles) {
    const bool blocked = std::any_of(taken.begin(), taken.end(), [&](const MapRect& t) {
      return r.max_x >= t.min_x && r.min_x <= t.max_x && r.max_y >= t.min_y && r.min_y <= t.max_y;
    });
    shown.push_back(!blocked);
    // The margin of 1 and the inclusive test keep labels apart: after one ending at x = 10, a
    // neighbour starting at 11 is still blocked, one at 11.5 is not.
    if (!blocked) taken.push_back({r.min_x - 1, r.min_y - 1, r.max_x + 1, r.max_y + 1});
  }
  return shown;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
  // Byte offsets where each scalar value starts; continuation bytes are 10xxxxxx.
  std::size_t chars = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Cuts where the last permitted character starts, leaving its place to the ellipsis: "abcde"
    // with a maximum of 4 becomes "abc" plus the ellipsis. Cutting only at such starts never
    // splits a UTF-8 sequence.
    if (chars + 1 == max_chars) cut = i;
    ++chars;
  }
  if (chars <= max_chars) return std::string(text);
  if (max_chars <= 1) return "\u2026";
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace tarvelin::app
