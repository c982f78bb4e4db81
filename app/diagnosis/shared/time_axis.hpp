#pragma once

// The time range of the diagnosis time plots (timeline, state bands): a
// zoom kept per view in the UI memory, changed by the wheel, a zoom gesture,
// horizontal scrolling, dragging and a double click; and the axis under a
// plot with ticks at round local times and the "now" label.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
class UiMemory;
}  // namespace tarvelin::platform::ui

namespace tarvelin::app {

using ZoomPair = std::pair<double, double>;  // start, end in Unix ms

struct VisibleRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const VisibleRange&, const VisibleRange&) = default;
};

// The window without a zoom; a stored zoom clamped into the window, never
// wider than it.
VisibleRange visible_range(std::int64_t window_start, std::int64_t now,
                           const std::optional<ZoomPair>& zoom);

// The id of a view's zoom for one window length ("diag-state-zoom", 3600).
std::string zoom_id(std::string_view base, std::int64_t window_seconds);

std::optional<ZoomPair> stored_zoom(platform::ui::UiMemory& memory, std::string_view id);
// The whole window (or none) removes the entry.
void store_zoom(platform::ui::UiMemory& memory, std::string_view id, std::optional<ZoomPair> zoom);

inline constexpr double smallest_zoom_span_ms = 120'000;

// The user's input on a plot during one frame.
// The toolkit counts the wheel in notches; the zoom rule in points of
// scrolling, 50 to a notch.
inline constexpr float wheel_notch_points = 50;

struct AxisInput {
  bool double_clicked = false;
  bool dragging = false;
  float drag_dx = 0;  // points since the previous frame
  bool hovered = false;
  float wheel_y = 0;  // points of scrolling
  float wheel_x = 0;
  float gesture = 1;               // zoom gesture factor, 1 without one
  std::optional<float> pointer_x;  // none when the pointer's place is unknown
};

// The zoom after the input: none for the whole window.
std::optional<ZoomPair> apply_axis_input(const AxisInput& input,
                                         const std::optional<ZoomPair>& zoom,
                                         std::int64_t window_start, std::int64_t now,
                                         float plot_left, float plot_width);

// Reads the plot's input from ImGui (the last item is the plot), applies it
// to the zoom under `id` and consumes the wheel the plot used.
void time_axis(platform::ui::Frame& frame, std::string_view id, std::int64_t window_start,
               std::int64_t now, float plot_left, float plot_width);

struct AxisStep {
  std::int64_t step_ms = 0;
  std::vector<std::int64_t> ticks;
};

// The first round step giving at most `max_ticks` ticks, and the ticks at
// whole multiples of it in local time (offset_ms east of UTC).
AxisStep time_axis_step(std::int64_t start, std::int64_t end, std::int64_t max_ticks,
                        std::int64_t offset_ms);

// The local time zone's offset from UTC at that instant, in ms.
std::int64_t local_offset_ms(std::int64_t at_ms);

// The axis line on the rectangle's bottom edge, its tick labels and, when
// the visible end is now, the "now" label.
void timeline_now_marker(platform::ui::Frame& frame, Language language, ImVec2 min, ImVec2 max,
                         std::int64_t start, std::int64_t end, bool at_now);

}  // namespace tarvelin::app
