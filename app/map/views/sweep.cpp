/*
 * Turns a start time and the current time into the tour's present leg, without stored state.
 * sweep_leg_at orders the usable frames afresh on every call, so a changed frame list can change
 * the stop at the same clock time.
 */
#include "app/map/views/sweep.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace tarvelin::app {

std::vector<std::size_t> collect_sweep_stops(std::span<const SweepFrame> frames) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const SweepFrame& f = frames[i];
    if (f.members > 0 && f.right > f.left && f.bottom > f.top) out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> sweep_stops(std::span<const SweepFrame> frames) {
  std::vector<std::size_t> stops = collect_sweep_stops(frames);
  std::stable_sort(stops.begin(), stops.end(), [&](std::size_t a, std::size_t b) {
    const SweepFrame& x = frames[a];
    const SweepFrame& y = frames[b];
    // A total order even with NaN edges, which plain less-than would not give std::stable_sort.
    if (auto c = std::strong_order(x.left, y.left); c != 0) return c < 0;
    return std::strong_order(x.top, y.top) < 0;
  });
  return stops;
}

std::optional<SweepLeg> sweep_leg_at(std::optional<double> started, double now,
                                     std::span<const SweepFrame> frames) {
  if (!started) return std::nullopt;
  const std::vector<std::size_t> stops = sweep_stops(frames);
  if (stops.empty()) return std::nullopt;
  const auto t = static_cast<float>(std::max(now - *started, 0.0));
  const float legs = std::floor(t / static_cast<float>(sweep_leg_seconds));
  // Saturating conversion: a NaN or negative count is leg 0.
  std::size_t leg = 0;
  // Converting a float beyond the range of size_t is undefined, hence the cap.
  if (legs >= static_cast<float>(std::numeric_limits<std::size_t>::max())) {
    leg = std::numeric_limits<std::size_t>::max();
  } else if (legs > 0.0f) {
    leg = static_cast<std::size_t>(legs);
  }
  const std::size_t current = leg % stops.size();
  // Seconds into the leg: at t = 10 the leg is 1 and s is 4.5, so h and the eased progress are
  // both 0.5.
  const float s = t - static_cast<float>(sweep_leg_seconds) * static_cast<float>(leg);
  float progress = 0.0f;
  if (s > static_cast<float>(sweep_hold_seconds)) {
    const float h = std::clamp((s - static_cast<float>(sweep_hold_seconds)) * 0.5f, 0.0f, 1.0f);
    progress = h * h * (3.0f - 2.0f * h);
  }
  // Wraps to the first stop; with a single stop both ends are the same frame.
  const std::size_t next = current + 1 == stops.size() ? 0 : current + 1;
  return SweepLeg{stops[current], stops[next], progress};
}

}  // namespace tarvelin::app
