#pragma once

// The sweep: a clock-driven tour of the layout's group frames. Each leg holds
// on one frame for 3.5 s and moves to the next in 2 s; the views turn the
// leg into their own camera.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tarvelin::app {

// What the tour reads of one group frame: its rectangle in layout units and
// how many nodes it holds.
struct SweepFrame {
  float left = 0, top = 0, right = 0, bottom = 0;
  std::size_t members = 0;
};

struct SweepLeg {
  std::size_t from = 0;  // frame indices
  std::size_t to = 0;
  float progress = 0.0f;  // eased, 0 to 1
};

inline constexpr double sweep_leg_seconds = 5.5;
inline constexpr double sweep_hold_seconds = 3.5;

// The frames with members and a rectangle of positive size, in layout order.
std::vector<std::size_t> collect_sweep_stops(std::span<const SweepFrame> frames);
// The tour: those frames by left edge, then top edge (IEEE total order), stable.
std::vector<std::size_t> sweep_stops(std::span<const SweepFrame> frames);

// The leg at `now` for a sweep started at `started` (input clock seconds);
// none while the sweep is off or nothing can be toured. A present leg means
// the caller asks for another repaint.
std::optional<SweepLeg> sweep_leg_at(std::optional<double> started, double now,
                                     std::span<const SweepFrame> frames);

}  // namespace tarvelin::app
