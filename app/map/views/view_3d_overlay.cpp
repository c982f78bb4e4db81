// The pure pieces of the 3D map: colours, projection, picking, and the
// choices of labels and legends.
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "app/map/model/size_figures.hpp"
#include "app/map/views/view_3d.hpp"

namespace tarvelin::app {

Colour4 colour4(Rgba c) {
  return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f,
          static_cast<float>(c.b) / 255.0f, static_cast<float>(c.a) / 255.0f};
}

Colour4 mix_colour(const Colour4& c, const Colour4& d, float f) {
  Colour4 out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = c[i] + (d[i] - c[i]) * f;
  return out;
}

// At a given distance the view shows 2 * distance * tan_half_fov units from top to bottom, so
// dividing the height by that gives points per unit. The clamp keeps a zero distance from dividing
// by zero.
float points_per_unit(float distance, float view_height) {
  return std::max(view_height, 1.0f) / (std::max(distance, 0.01f) * 2.0f * tan_half_fov);
}

ProjectedSphere project_sphere(const std::array<float, 16>& m, const Vec3& eye, const Vec3& p,
                               float radius, const MapRect& rect) {
  float c[4];
  for (int r = 0; r < 4; ++r) c[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  ProjectedSphere out;
  // Depth runs from 0 to c[3], and c[3] must be positive for the divisions below. Only the centre
  // is tested, and only in depth; ring_order drops what lies beside the view.
  out.visible = c[3] > 0.0001f && c[2] >= 0 && c[2] <= c[3];
  if (!out.visible) return out;
  const float w = rect.max_x - rect.min_x, h = rect.max_y - rect.min_y;
  out.x = rect.min_x + (c[0] / c[3] * 0.5f + 0.5f) * w;
  out.y = rect.min_y + (0.5f - c[1] / c[3] * 0.5f) * h;
  const float distance =
      std::sqrt((p[0] - eye[0]) * (p[0] - eye[0]) + (p[1] - eye[1]) * (p[1] - eye[1]) +
                (p[2] - eye[2]) * (p[2] - eye[2]));
  out.radius = radius * points_per_unit(distance, h);
  out.depth = c[2] / c[3];
  return out;
}

std::optional<std::size_t> pick_sphere(std::span<const ProjectedSphere> spheres, MapPoint pointer) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < spheres.size(); ++i) {
    const ProjectedSphere& s = spheres[i];
    if (!s.visible) continue;
    const float reach = std::max(s.radius, 4.0f) + 3.0f;
    const float dx = pointer.x - s.x, dy = pointer.y - s.y;
    if (dx * dx + dy * dy > reach * reach) continue;
    if (!best || s.depth < spheres[*best].depth) best = i;
  }
  return best;
}

namespace {

// IEEE total order as a signed integer key.
std::int32_t total_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  // The bits of negative floats grow with their magnitude, so the flip reverses them: -0.0 becomes
  // -1, just below the 0 of +0.0. Unlike a plain float comparison, the key also ranks NaN, which
  // std::stable_sort needs for a consistent order.
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}
std::int64_t total_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits < 0 ? bits ^ 0x7fffffffffffffff : bits;
}

}  // namespace

std::vector<std::size_t> ring_order(std::span<const ProjectedSphere> spheres, const MapRect& rect) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < spheres.size(); ++i) {
    const ProjectedSphere& s = spheres[i];
    if (!s.visible) continue;
    if (s.x < rect.min_x - s.radius || s.x > rect.max_x + s.radius || s.y < rect.min_y - s.radius ||
        s.y > rect.max_y + s.radius) {
      continue;
    }
    out.push_back(i);
  }
  // Farthest first, so that nearer spheres drawn in this order cover those behind; equal depths
  // keep their index order.
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
    return total_key(spheres[a].depth) > total_key(spheres[b].depth);
  });
  return out;
}

Colour4 building_colour(const Palette& palette, const core::TopologyNode& node, std::uint8_t rank,
                        bool dimmed) {
  Rgba base;
  if (rank == 0) {
    base = palette.error;
  } else if (rank == 1) {
    base = palette.warning;
  } else {
    std::optional<double> ratio;
    auto consider = [&](const std::optional<double>& used, const std::optional<double>& limit) {
      // The fuller resource decides: CPU at half and memory at three quarters of their limits give
      // 0.75, a warning. A missing or zero limit says nothing, and without either ratio the kind
      // picks the colour.
      if (used && limit && *limit > 0) ratio = std::max(ratio.value_or(0.0), *used / *limit);
    };
    consider(node.cpu_used, node.cpu_limit);
    consider(node.memory_used, node.memory_limit);
    if (ratio) {
      base = *ratio >= 0.9 ? palette.error : (*ratio >= 0.7 ? palette.warning : palette.ok);
    } else {
      base = node.kind == "Pod" ? palette.accent : palette.border;
    }
  }
  Colour4 c = colour4(base);
  const Colour4 background = colour4(palette.background);
  if (node.kind != "Pod") c = mix_colour(c, background, 0.35f);
  if (dimmed) c = mix_colour(c, background, 0.75f);
  return c;
}

float traffic_weight(double traffic, double largest) {
  if (!(largest > 0)) return 0.0f;
  // The root lifts small flows: a quarter of the largest weighs 0.5, a hundredth 0.1.
  return static_cast<float>(std::sqrt(std::max(traffic, 0.0) / largest));
}

// place_labels serves lower numbers first. Hovering or selecting wins even over dimming; leaders
// and ranks 0 and 1 get their label at any distance unless dimmed; the rest must be close, and in
// the city also be pods.
std::optional<std::uint8_t> object_label_priority(const LabelFacts& f) {
  if (f.hovered_or_selected) return 0;
  if (!f.leader && f.rank >= 2) {
    if (!f.close || f.dimmed) return std::nullopt;
    if (f.city && !f.pod) return std::nullopt;
    return 3;
  }
  if (f.dimmed) return std::nullopt;
  return 1;
}

namespace {

void sort_leaders(std::vector<Leader>& leaders) {
  std::stable_sort(leaders.begin(), leaders.end(), [](const Leader& a, const Leader& b) {
    return total_key(a.value) > total_key(b.value);
  });
}

}  // namespace

// Up to five leaders come from the scene and, in city mode, up to five more by CPU behind them.
// The two lists are ranked apart, so the result is not sorted as a whole; a CPU leader already
// present is skipped.
std::vector<Leader> figure_leaders(const Scene3d& scene, std::span<const CityBox> city,
                                   bool city_mode) {
  std::vector<Leader> out;
  for (const SceneSphere& s : scene.spheres) {
    if (s.has_figure) out.push_back({s.node, s.figure});
  }
  sort_leaders(out);
  if (out.size() > 5) out.resize(5);
  if (city_mode) {
    std::vector<Leader> cpu;
    for (const CityBox& b : city) {
      if (b.has_cpu) cpu.push_back({b.node, b.cpu});
    }
    sort_leaders(cpu);
    if (cpu.size() > 5) cpu.resize(5);
    for (const Leader& l : cpu) {
      const bool known =
          std::any_of(out.begin(), out.end(), [&](const Leader& o) { return o.node == l.node; });
      if (!known) out.push_back(l);
    }
  }
  return out;
}

std::vector<std::size_t> busiest_links(const GraphModel& model,
                                       std::span<const std::optional<RouteFigure>> figures,
                                       const Scene3d& scene) {
  std::vector<Leader> links;
  auto placed = [&](std::size_t node) {
    return node < scene.node_sphere.size() && scene.node_sphere[node].has_value();
  };
  for (std::size_t i = 0; i < model.links.size() && i < figures.size(); ++i) {
    const ModelLink& link = model.links[i];
    if (!figures[i] || !(figures[i]->traffic > 0) || !placed(link.from) || !placed(link.to)) {
      continue;
    }
    // Leader is borrowed for its sorting: its node field holds the link's index here, which the
    // last loop returns.
    links.push_back({i, figures[i]->traffic});
  }
  sort_leaders(links);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < links.size() && i < 8; ++i) out.push_back(links[i].node);
  return out;
}

std::vector<std::string_view> legend_keys(const LegendFacts& f) {
  std::vector<std::string_view> out;
  const bool network = f.mode == SizeMode::Network;
  if (f.mode != SizeMode::Kind && !f.city) {
    if (f.any_used) {
      out.push_back(network ? "graphSizeLegendNetwork" : "graphSizeLegend");
    } else {
      out.push_back(network ? "graphSizeLegendNetworkWait" : "graphSizeLegendNoUse");
    }
  }
  if (f.traffic_view) {
    const std::string_view key =
        f.largest_traffic > 0 ? "graphTrafficLegend" : "graphSizeLegendNetworkWait";
    // In network mode without figures the size part has already added the waiting key.
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
  }
  return out;
}

// Greedy: each label in priority order is kept unless it meets one kept before, so the earlier
// index wins within a priority. The result lists indices in that order, not in input order.
std::vector<std::size_t> place_labels(std::span<const LabelBox> labels) {
  std::vector<std::size_t> order(labels.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return labels[a].priority < labels[b].priority;
  });
  // labels_without_overlap's rule, with the kept rectangles filed in a grid of
  // screen cells so that thousands of candidates stay linear.
  constexpr float cell = 64.0f;
  // A kept rectangle is filed under every cell it touches. Two rectangles that meet share at least
  // one cell, so looking through a label's own cells finds the conflict.
  std::unordered_map<std::uint64_t, std::vector<MapRect>> grid;
  auto cells = [&](const MapRect& r, auto&& visit) {
    if (!(r.min_x <= r.max_x && r.min_y <= r.max_y)) return;
    const auto x0 = static_cast<std::int32_t>(std::floor(std::max(r.min_x, -1e6f) / cell));
    const auto x1 = static_cast<std::int32_t>(std::floor(std::min(r.max_x, 1e6f) / cell));
    const auto y0 = static_cast<std::int32_t>(std::floor(std::max(r.min_y, -1e6f) / cell));
    const auto y1 = static_cast<std::int32_t>(std::floor(std::min(r.max_y, 1e6f) / cell));
    for (std::int32_t y = y0; y <= y1; ++y) {
      for (std::int32_t x = x0; x <= x1; ++x) {
        // x fills the upper half of the key and y the lower. Going through uint32 keeps a negative
        // y from spreading its sign bits over x.
        if (visit((static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                  static_cast<std::uint32_t>(y))) {
          return;
        }
      }
    }
  };
  std::vector<std::size_t> out;
  for (const std::size_t i : order) {
    const MapRect& r = labels[i].rect;
    bool blocked = false;
    cells(r, [&](std::uint64_t key) {
      const auto found = grid.find(key);
      if (found == grid.end()) return false;
      for (const MapRect& t : found->second) {
        // Edges that touch count as meeting. With the one-point growth below, a label kept up to x
        // = 100 blocks one starting at 101 but not one at 101.5.
        if (r.max_x >= t.min_x && r.min_x <= t.max_x && r.max_y >= t.min_y && r.min_y <= t.max_y) {
          blocked = true;
          return true;
        }
      }
      return false;
    });
    if (blocked || !(r.min_x <= r.max_x && r.min_y <= r.max_y)) {
      // A rectangle without area is kept by the rule, and then touches nothing.
      if (!blocked) out.push_back(i);
      continue;
    }
    out.push_back(i);
    const MapRect grown{r.min_x - 1, r.min_y - 1, r.max_x + 1, r.max_y + 1};
    // Filed by the grown bounds, since the margin may cross into another cell: a label ending at x
    // = 63.5 grows to 64.5, and one starting at 64.2 looks only from the second cell on.
    cells(grown, [&](std::uint64_t key) {
      grid[key].push_back(grown);
      return false;
    });
  }
  return out;
}

}  // namespace tarvelin::app
