#include "app/map/layout/circle_packer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>

namespace tarvelin::app {

namespace {

constexpr float gap = 2.0f;
constexpr float tolerance = 0.001f;
constexpr float coincident = 0.0001f;
constexpr int points_per_circle = 12;

struct Placed {
  float x, y, r;
};

struct Point {
  float x, y;
};

// IEEE total order as a signed integer key.
std::int32_t total_order_key(float value) {
  auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

std::vector<std::size_t> placement_order(std::span<const float> radii) {
  std::vector<std::size_t> order(radii.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(radii[a]) > total_order_key(radii[b]);
  });
  return order;
}

struct Direction {
  float cos, sin;
};

// The twelve directions, computed once exactly as each placement would.
const std::array<Direction, points_per_circle>& directions() {
  static const auto table = [] {
    std::array<Direction, points_per_circle> out{};
    for (int j = 0; j < points_per_circle; ++j) {
      const float t = (static_cast<float>(j) * 6.2831855f) / static_cast<float>(points_per_circle);
      out[static_cast<std::size_t>(j)] = {std::cos(t), std::sin(t)};
    }
    return out;
  }();
  return table;
}

// Calls emit(point) for every candidate around `placed` for a circle of
// radius r, in generation order.
template <class Emit>
void candidates_of(const std::vector<Placed>& placed, std::size_t i, float r, Emit&& emit) {
  const Placed& a = placed[i];
  const float d1 = a.r + r + gap;
  for (int j = 0; j < points_per_circle; ++j) {
    const Direction& u = directions()[static_cast<std::size_t>(j)];
    emit(Point{a.x + d1 * u.cos, a.y + d1 * u.sin}, j);
  }
  for (std::size_t k = i + 1; k < placed.size(); ++k) {
    const Placed& b = placed[k];
    const float r1 = d1;
    const float r2 = b.r + r + gap;
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float d = std::hypot(dx, dy);
    if (d < coincident || d > r1 + r2 || std::fabs(r1 - r2) > d) continue;
    const float along = (d * d + (r1 * r1 - r2 * r2)) / (d + d);
    const float h = std::sqrt(std::max(r1 * r1 - along * along, 0.0f));
    const float ux = dx / d, uy = dy / d;
    const float fx = a.x + along * ux, fy = a.y + along * uy;
    const float ox = -uy * h, oy = ux * h;
    const int base = points_per_circle + static_cast<int>(2 * (k - i - 1));
    emit(Point{fx + ox, fy + oy}, base);
    emit(Point{fx - ox, fy - oy}, base + 1);
  }
}

// A NaN distance fails, as the comparison is false.
bool clear_of(const Placed& m, Point p, float r) {
  return std::hypot(p.x - m.x, p.y - m.y) >= m.r + r + gap - tolerance;
}

Point fallback_position(const std::vector<Placed>& placed, float r) {
  float e = 0.0f;
  for (const Placed& m : placed) {
    const float v = std::hypot(m.x, m.y) + m.r;
    if (!std::isnan(v)) e = std::max(e, v);
  }
  return Point{r + e + gap, 0.0f};
}

PackedCircles centre_and_measure(std::span<const float> radii, std::vector<Placed>& placed,
                                 const std::vector<std::size_t>& order) {
  constexpr float big = std::numeric_limits<float>::max();
  float min_x = big, min_y = big, max_x = -big, max_y = -big;
  auto take_min = [](float& acc, float v) {
    if (!std::isnan(v)) acc = std::min(acc, v);
  };
  auto take_max = [](float& acc, float v) {
    if (!std::isnan(v)) acc = std::max(acc, v);
  };
  for (const Placed& c : placed) {
    take_min(min_x, c.x - c.r);
    take_min(min_y, c.y - c.r);
    take_max(max_x, c.x + c.r);
    take_max(max_y, c.y + c.r);
  }
  const float cx = (min_x + max_x) * 0.5f, cy = (min_y + max_y) * 0.5f;
  PackedCircles out;
  out.positions.resize(radii.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    out.positions[order[p]] = {placed[p].x - cx, placed[p].y - cy};
  }
  for (std::size_t i = 0; i < radii.size(); ++i) {
    const float v = std::hypot(out.positions[i][0], out.positions[i][1]) + radii[i];
    if (!std::isnan(v)) out.extent = std::max(out.extent, v);
  }
  return out;
}

// The clearance test without the square root where the answer is plain:
// the squared distance in doubles is within a few ulps of the true one, so
// only values near the threshold need the exact float hypot.
[[gnu::always_inline]] inline bool clear_of_fast(const Placed& m, Point p, float r) {
  const float dx = p.x - m.x, dy = p.y - m.y;
  const float need = m.r + r + gap - tolerance;
  const double q = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy;
  const double n2 = static_cast<double>(need) * need;
  if (need > 0.0f) {
    if (q > n2 * (1.0 + 1e-5)) return true;
    if (q < n2 * (1.0 - 1e-5)) return false;
  }
  return std::hypot(dx, dy) >= need;
}

// Whether the ring of radius rho about `centre` lies inside the union of the
// discs of the near circles for radius r, each shrunk by depth. Conservative:
// the arcs are trimmed a little for the rounding of acos and atan2.
bool ring_buried(const std::vector<Placed>& placed, const std::vector<std::uint32_t>& near,
                 const Placed& centre, float r, double rho, double depth) {
  constexpr double two_pi = 6.283185307179586;
  std::vector<std::pair<double, double>> arcs;
  arcs.reserve(near.size() * 2);
  for (std::uint32_t m : near) {
    const Placed& o = placed[m];
    const double s = static_cast<double>(o.r) + r + gap - tolerance - depth;
    if (s <= 0) continue;
    const double dx = static_cast<double>(o.x) - centre.x, dy = static_cast<double>(o.y) - centre.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d + rho <= s) return true;  // the whole ring inside one disc
    if (d >= rho + s || rho >= d + s || d <= 0) continue;
    const double cos_half = (rho * rho + d * d - s * s) / (2 * rho * d);
    const double half = std::acos(std::clamp(cos_half, -1.0, 1.0)) - 1e-7;
    if (half <= 0) continue;
    double from = std::atan2(dy, dx) - half;
    double to = from + 2 * half;
    if (from < 0) {
      from += two_pi;
      to += two_pi;
    }
    if (to > two_pi) {
      arcs.emplace_back(from, two_pi);
      arcs.emplace_back(0.0, to - two_pi);
    } else {
      arcs.emplace_back(from, to);
    }
  }
  std::sort(arcs.begin(), arcs.end());
  double covered = 0.0;
  for (const auto& [from, to] : arcs) {
    if (from > covered) return false;
    covered = std::max(covered, to);
  }
  return covered >= two_pi;
}

constexpr std::uint32_t unknown = 0xffffffffu;  // a NaN, never a radius here
constexpr double burial_depth = 6.0;

// A circle whose whole candidate ring lies `depth` inside its neighbours'
// discs keeps every candidate blocked until the radius has dropped by half
// that depth: each candidate moves by the drop and each disc shrinks by
// it. Such buried circles are skipped outright; most of a large packing
// is buried, so each placement looks mostly at the rim.
struct Burial {
  float radius = 0.0f;
  double depth = -1.0;        // none
  std::size_t near_size = 0;  // near list length of a failed attempt
};

// The centre-to-centre figures of each near pair, fixed once both are placed.
struct PairGeometry {
  float dx, dy, d, ux, uy;
};

// The placed circles and, per placed circle, what the search has learnt.
struct Packing {
  explicit Packing(std::size_t count)
      : near(count),
        blockers(count),
        dead_for(count),
        all_dead_for(count, unknown),
        all_dead_slots(count, 0),
        burial(count),
        pairs(count) {
    placed.reserve(count);
  }

  std::vector<Placed> placed;
  // Per placed circle, the later and earlier circles near enough to block
  // one of its candidates or to form a tangent pair with it, for this and
  // every later (never larger) radius. Circles further away pass every test
  // by the triangle inequality, so skipping them keeps the literal result.
  std::vector<std::vector<std::uint32_t>> near;
  // Per placed circle and candidate slot (12 points, then two per entry of
  // its near list), the circle that last blocked that candidate. Radii shrink
  // slowly from one placement to the next, so it mostly blocks it again and
  // one test rejects the candidate; which circle is tried first never
  // changes the answer.
  std::vector<std::vector<std::uint32_t>> blockers;
  // A candidate found blocked stays blocked while the radius stays the same
  // (same point, and placed circles stay): per slot, the radius (as bits)
  // for which that is known, and per circle whether all its slots were.
  std::vector<std::vector<std::uint32_t>> dead_for;
  std::vector<std::uint32_t> all_dead_for;
  std::vector<std::size_t> all_dead_slots;
  std::vector<Burial> burial;
  std::vector<std::vector<PairGeometry>> pairs;
};

// Offers every live candidate around placed circle i for a circle of radius
// r, keeping the nearest clear one in best.
void try_candidates_of(Packing& k, std::size_t i, float r, std::uint32_t r_bits,
                       std::optional<Point>& best, float& best_distance) {
  const std::vector<Placed>& placed = k.placed;
  const std::vector<std::uint32_t>& near = k.near[i];
  Burial& burial = k.burial[i];
  const Placed& a = placed[i];
  const float reach = a.r + r + gap;
  // Every candidate of circle i lies `reach` from its centre: none of
  // them can beat the best when the whole ring is further out.
  if (best) {
    const float from_origin = std::hypot(a.x, a.y);
    const float slack = 1e-5f * (from_origin + std::fabs(reach) + best_distance) + 1e-3f;
    if (from_origin - reach > best_distance + slack) return;
  }
  if (burial.depth > 0) {
    const double slack = 1e-3 + 1e-5 * (std::fabs(a.x) + std::fabs(a.y) + std::fabs(reach));
    const double drop = static_cast<double>(burial.radius) - r;
    if (2.0 * drop + slack < burial.depth) return;
    burial.depth = -1.0;
  }
  const std::size_t slots = points_per_circle + 2 * near.size();
  if (k.all_dead_for[i] == r_bits && k.all_dead_slots[i] == slots) return;
  std::vector<std::uint32_t>& blocked_by = k.blockers[i];
  blocked_by.resize(slots, static_cast<std::uint32_t>(i));
  std::vector<std::uint32_t>& dead = k.dead_for[i];
  dead.resize(slots, unknown);
  std::size_t dead_slots = 0;
  auto consider = [&](Point p, std::size_t slot) {
    std::uint32_t& last_blocker = blocked_by[slot];
    // Only a strictly nearer valid candidate replaces the best.
    if (best) {
      const double q = static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y;
      const double b2 = static_cast<double>(best_distance) * best_distance;
      if (q > b2 * (1.0 + 1e-5)) return;
    }
    auto blocked = [&](std::uint32_t m) {
      last_blocker = m;
      dead[slot] = r_bits;
      ++dead_slots;
    };
    if (!clear_of_fast(placed[last_blocker], p, r)) return blocked(last_blocker);
    if (!clear_of_fast(a, p, r)) return blocked(static_cast<std::uint32_t>(i));
    for (std::uint32_t m : near) {
      if (!clear_of_fast(placed[m], p, r)) return blocked(m);
    }
    const float d = std::hypot(p.x, p.y);
    if (best && !(d < best_distance)) return;
    best = p;
    best_distance = d;
  };
  for (std::size_t j = 0; j < points_per_circle; ++j) {
    if (dead[j] == r_bits) {
      ++dead_slots;
      continue;
    }
    const Direction& u = directions()[j];
    consider(Point{a.x + reach * u.cos, a.y + reach * u.sin}, j);
  }
  std::vector<PairGeometry>& geometry = k.pairs[i];
  for (std::size_t n = geometry.size(); n < near.size(); ++n) {
    const Placed& b = placed[near[n]];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float d = std::hypot(dx, dy);
    geometry.push_back({dx, dy, d, dx / d, dy / d});
  }
  for (std::size_t n = 0; n < near.size(); ++n) {
    const std::size_t slot = points_per_circle + 2 * n;
    const std::uint32_t other = near[n];
    if (other <= i || (dead[slot] == r_bits && dead[slot + 1] == r_bits)) {
      dead_slots += 2;
      continue;
    }
    const Placed& b = placed[other];
    const float r1 = reach;
    const float r2 = b.r + r + gap;
    const auto [dx, dy, d, ux, uy] = geometry[n];
    if (d < coincident || d > r1 + r2 || std::fabs(r1 - r2) > d) {
      dead[slot] = dead[slot + 1] = r_bits;
      dead_slots += 2;
      continue;
    }
    const float along = (d * d + (r1 * r1 - r2 * r2)) / (d + d);
    const float h = std::sqrt(std::max(r1 * r1 - along * along, 0.0f));
    const float fx = a.x + along * ux, fy = a.y + along * uy;
    const float ox = -uy * h, oy = ux * h;
    if (dead[slot] == r_bits) {
      ++dead_slots;
    } else {
      consider(Point{fx + ox, fy + oy}, slot);
    }
    if (dead[slot + 1] == r_bits) {
      ++dead_slots;
    } else {
      consider(Point{fx - ox, fy - oy}, slot + 1);
    }
  }
  if (dead_slots == slots) {
    k.all_dead_for[i] = r_bits;
    k.all_dead_slots[i] = slots;
    if (burial.near_size != near.size() &&
        ring_buried(placed, near, a, r, static_cast<double>(reach), burial_depth)) {
      burial = Burial{r, burial_depth, 0};
    } else {
      burial.near_size = near.size();
    }
  }
}

void add_placed(Packing& k, Point chosen, float r) {
  std::vector<Placed>& placed = k.placed;
  const auto index = static_cast<std::uint32_t>(placed.size());
  placed.push_back(Placed{chosen.x, chosen.y, r});
  // Later radii are never larger than r, so this bound holds for the rest
  // of the packing; the margin covers rounding at large coordinates.
  for (std::uint32_t m = 0; m < index; ++m) {
    const Placed& o = placed[m];
    const double bound = static_cast<double>(o.r) + r + 2.0 * r + 2.0 * gap;
    const double margin = 1.0 + 1e-5 * (std::fabs(o.x) + std::fabs(o.y) + std::fabs(chosen.x) +
                                        std::fabs(chosen.y) + std::fabs(bound));
    const double dx = static_cast<double>(o.x) - chosen.x, dy = static_cast<double>(o.y) - chosen.y;
    if (std::sqrt(dx * dx + dy * dy) <= bound + margin) {
      k.near[m].push_back(index);
      k.near[index].push_back(m);
    }
  }
}

}  // namespace

PackedCircles pack_circles_exhaustive(std::span<const float> radii) {
  const std::vector<std::size_t> order = placement_order(radii);
  std::vector<Placed> placed;
  placed.reserve(radii.size());
  for (std::size_t c : order) {
    const float r = radii[c];
    Point chosen{0.0f, 0.0f};
    if (!placed.empty()) {
      std::optional<Point> best;
      float best_distance = 0.0f;
      for (std::size_t i = 0; i < placed.size(); ++i) {
        candidates_of(placed, i, r, [&](Point p, int) {
          for (const Placed& m : placed) {
            if (!clear_of(m, p, r)) return;
          }
          const float d = std::hypot(p.x, p.y);
          if (!best || d < best_distance) {
            best = p;
            best_distance = d;
          }
        });
      }
      chosen = best ? *best : fallback_position(placed, r);
    }
    placed.push_back(Placed{chosen.x, chosen.y, r});
  }
  return centre_and_measure(radii, placed, order);
}

PackedCircles pack_circles(std::span<const float> radii) {
  // Radii this large or not finite leave the neighbour bound's rounding
  // margin (or produce NaN distances); the literal search handles them.
  for (float r : radii) {
    if (!std::isfinite(r) || std::fabs(r) > 1e6f) return pack_circles_exhaustive(radii);
  }
  const std::vector<std::size_t> order = placement_order(radii);
  Packing k(radii.size());
  for (std::size_t c : order) {
    const float r = radii[c];
    const auto r_bits = std::bit_cast<std::uint32_t>(r);
    Point chosen{0.0f, 0.0f};
    if (!k.placed.empty()) {
      std::optional<Point> best;
      float best_distance = 0.0f;
      for (std::size_t i = 0; i < k.placed.size(); ++i) {
        try_candidates_of(k, i, r, r_bits, best, best_distance);
      }
      chosen = best ? *best : fallback_position(k.placed, r);
    }
    add_placed(k, chosen, r);
  }
  return centre_and_measure(radii, k.placed, order);
}

}  // namespace tarvelin::app
