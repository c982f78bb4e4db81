/*
 * Turns pointer input on a time plot into a zoom over the window, and draws the axis below the
 * plot. Once per frame time_axis reads ImGui's state for the last item, lets apply_axis_input work
 * out the next zoom and writes it to the UI memory if it changed. visible_range clamps a stored
 * zoom into the current window, so a zoom that the moving window has left behind still gives a
 * valid range. timeline_now_marker takes a range in that form, picks a step through time_axis_step
 * and places the labels.
 */
#include "app/diagnosis/shared/time_axis.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>

#include "app/diagnosis/shared/diag_format.hpp"
#include "app/widgets/theme.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {
namespace {

constexpr double int64_high = 9.2233720368547748e18;  // 2^63, the first double past int64

// Casting a double outside the int64 range is undefined, so such values saturate first; NaN
// becomes 0.
std::int64_t to_whole_ms(double value) {
  if (std::isnan(value)) return 0;
  if (value >= int64_high) return std::numeric_limits<std::int64_t>::max();
  if (value <= -int64_high) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// C++ gives the remainder the sign of a, so -1 % 5 is -1; adding b makes it 4. Needs a positive b.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

ImFont* axis_font(platform::ui::Frame& frame) {
  ImFont* font = frame.fonts.get(platform::ui::FontStyle::Regular, 11);
  return font ? font : ImGui::GetFont();
}

// ImGui scrolls the window under the pointer before the plot sees the wheel;
// the plot takes the wheel, so the window goes back to where it stood when
// the frame began (several plots of one window share the record).
struct ScrollSeen {
  std::uint64_t frame = 0;
  float before = 0;  // at the end of the previous frame
  float seen = 0;
};

void keep_scroll_of_plot_window(platform::ui::Frame& frame, bool wheel_used) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  // A child window that cannot scroll, or that ignores the wheel, passes the wheel to its parent,
  // so climb to the window that really moved.
  while ((window->Flags & ImGuiWindowFlags_ChildWindow) &&
         (window->ScrollMax.y == 0.0f || (window->Flags & ImGuiWindowFlags_NoScrollWithMouse)))
    window = window->ParentWindow;
  const std::string id = "diag-axis-scroll/" + std::to_string(window->ID);
  ScrollSeen* seen = frame.memory.get<ScrollSeen>(id);
  if (!seen)
    seen = &frame.memory.insert(id, ScrollSeen{frame.number, window->Scroll.y, window->Scroll.y});
  // Only the first plot of a frame shifts last frame's position into before; later plots of the
  // same window find the frame number already set.
  if (seen->frame != frame.number) {
    seen->before = seen->seen;
    seen->frame = frame.number;
  }
  seen->seen = window->Scroll.y;
  if (wheel_used && seen->before != window->Scroll.y) {
    // ImGui applies this at the window's next Begin, so Scroll.y still holds the moved value here
    // and the record takes the restored one instead.
    ImGui::SetScrollY(window, seen->before);
    seen->seen = seen->before;
  }
}

}  // namespace

VisibleRange visible_range(std::int64_t window_start, std::int64_t now,
                           const std::optional<ZoomPair>& zoom) {
  if (!zoom) return {window_start, now};
  const double lower = static_cast<double>(window_start);
  const double upper = static_cast<double>(now);
  const double whole = std::max(upper - lower, 0.0);
  double span = zoom->second - zoom->first;
  if (!(span > 0)) span = 0;  // NaN too
  span = std::min(span, whole);
  double start = std::isnan(zoom->first) ? lower : zoom->first;
  // The width is kept and the start gives way: in a window 0 to 1000, a zoom 800 to 1200 has span
  // 400 and becomes 600 to 1000. The inner max keeps the upper bound from falling below the lower
  // one, which std::clamp requires.
  start = std::clamp(start, lower, std::max(lower, upper - span));
  const std::int64_t whole_start = to_whole_ms(start);
  const std::int64_t whole_span = to_whole_ms(span);
  std::int64_t end = 0;
  if (__builtin_add_overflow(whole_start, whole_span, &end))
    end = std::numeric_limits<std::int64_t>::max();
  return {whole_start, end};
}

// With the window length in the id, each length keeps its own zoom.
std::string zoom_id(std::string_view base, std::int64_t window_seconds) {
  std::string id(base);
  id += '/';
  id += std::to_string(window_seconds);
  return id;
}

std::optional<ZoomPair> stored_zoom(platform::ui::UiMemory& memory, std::string_view id) {
  if (const ZoomPair* zoom = memory.get<ZoomPair>(id)) return *zoom;
  return std::nullopt;
}

void store_zoom(platform::ui::UiMemory& memory, std::string_view id, std::optional<ZoomPair> zoom) {
  if (zoom)
    memory.insert(id, *zoom);
  else
    memory.remove(id);
}

std::optional<ZoomPair> apply_axis_input(const AxisInput& input,
                                         const std::optional<ZoomPair>& zoom,
                                         std::int64_t window_start, std::int64_t now,
                                         float plot_left, float plot_width) {
  // A double click wins over a drag or wheel movement in the same frame.
  if (input.double_clicked) return std::nullopt;
  const VisibleRange visible = visible_range(window_start, now, zoom);
  const double lower = static_cast<double>(window_start);
  const double upper = static_cast<double>(now);
  double start = static_cast<double>(visible.start);
  double end = static_cast<double>(visible.end);
  const double width = std::max(static_cast<double>(plot_width), 1.0);
  // Milliseconds per point, fixed before any change below: one hour on 600 points gives 6000, so a
  // drag of 10 points to the right moves the start one minute back. The floor of 1 on the width
  // avoids dividing by zero.
  const double per_point = (end - start) / width;
  const auto pan = [&](double by) {
    const double span = end - start;
    start = std::clamp(start + by, lower, std::max(lower, upper - span));
    end = start + span;
  };
  if (input.dragging && input.drag_dx != 0) pan(-static_cast<double>(input.drag_dx) * per_point);
  if (input.hovered) {
    const double gesture = std::isfinite(input.gesture) && input.gesture > 0 ? input.gesture : 1;
    if (input.wheel_y != 0 || gesture != 1) {
      // The time under the pointer, held inside the plot; the middle of the range when the
      // pointer's place is unknown.
      const double anchor =
          input.pointer_x
              ? start + std::min(width,
                                 std::max(static_cast<double>(*input.pointer_x - plot_left), 0.0)) *
                            per_point
              : start + (end - start) / 2;
      // One notch up is 50 points, giving exp(-0.2), about 0.82; a gesture of 2 halves the factor.
      const double factor = std::exp(-static_cast<double>(input.wheel_y) / 250.0) / gesture;
      const TimeRange zoomed =
          zoom_range({start, end}, anchor, factor, {lower, upper}, smallest_zoom_span_ms);
      start = zoomed.start;
      end = zoomed.end;
    }
    if (input.wheel_x != 0) pan(-static_cast<double>(input.wheel_x) * per_point);
  }
  // Dropping a zoom that covers everything lets the range follow now again instead of staying at
  // fixed times.
  if (start <= lower && end >= upper) return std::nullopt;
  // Hand back the stored pair itself: start and end went through whole milliseconds, so a new pair
  // could differ from it and cause a needless write.
  if (start == static_cast<double>(visible.start) && end == static_cast<double>(visible.end))
    return zoom;
  return ZoomPair{start, end};
}

void time_axis(platform::ui::Frame& frame, std::string_view id, std::int64_t window_start,
               std::int64_t now, float plot_left, float plot_width) {
  const ImGuiIO& io = ImGui::GetIO();
  AxisInput input;
  input.hovered = ImGui::IsItemHovered();
  input.double_clicked = input.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  // An active item keeps the drag going after the pointer leaves the plot, and the zero threshold
  // skips ImGui's usual minimum drag distance.
  input.dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f);
  input.drag_dx = input.dragging ? io.MouseDelta.x : 0;
  if (input.hovered) {
    input.wheel_y = io.MouseWheel * wheel_notch_points;
    input.wheel_x = io.MouseWheelH * wheel_notch_points;
    if (ImGui::IsMousePosValid()) input.pointer_x = io.MousePos.x;
  }
  const std::optional<ZoomPair> before = stored_zoom(frame.memory, id);
  const std::optional<ZoomPair> after =
      apply_axis_input(input, before, window_start, now, plot_left, plot_width);
  if (after != before) store_zoom(frame.memory, id, after);
  // Runs in frames without a wheel too, because it records the scroll position the next frame may
  // have to restore.
  keep_scroll_of_plot_window(frame, input.hovered && input.wheel_y != 0);
}

AxisStep time_axis_step(std::int64_t start, std::int64_t end, std::int64_t max_ticks,
                        std::int64_t offset_ms) {
  constexpr std::int64_t s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
  constexpr std::array<std::int64_t, 21> steps{
      1 * s,  2 * s, 5 * s, 10 * s, 15 * s, 30 * s, 1 * m, 2 * m, 5 * m, 10 * m, 15 * m,
      30 * m, 1 * h, 2 * h, 3 * h,  6 * h,  12 * h, 1 * d, 2 * d, 7 * d, 14 * d};
  const std::int64_t n = max_ticks <= 0 ? 1 : max_ticks;
  const std::int64_t span = end > start ? end - start : 0;
  // Spans too long for n steps of 14 days fall back to 30 days.
  AxisStep out{30 * d, {}};
  for (std::int64_t step : steps)
    if (span / step <= n) {
      out.step_ms = step;
      break;
    }
  const std::int64_t step = out.step_ms;
  // Shifting by the offset aligns ticks to local time. With a 12 hour step at UTC+2, a start of
  // 09:00 UTC is 11:00 local, rest is 11 hours and the first tick comes one hour later, at local
  // noon.
  const std::int64_t rest = floor_mod(start + offset_ms, step);
  std::int64_t tick = rest == 0 ? start : start + (step - rest);
  // The span fits n steps, so at most n + 1 ticks.
  while (tick <= end && out.ticks.size() <= static_cast<std::size_t>(n) + 1) {
    out.ticks.push_back(tick);
    if (__builtin_add_overflow(tick, step, &tick)) break;
  }
  return out;
}

std::int64_t local_offset_ms(std::int64_t at_ms) {
  // Division truncates towards zero, so an instant before 1970 with a part second needs one less:
  // -1 ms belongs to second -1.
  const auto seconds = static_cast<std::time_t>(at_ms / 1000 - (at_ms % 1000 < 0 ? 1 : 0));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

void timeline_now_marker(platform::ui::Frame& frame, Language language, ImVec2 min, ImVec2 max,
                         std::int64_t start, std::int64_t end, bool at_now) {
  const Palette& palette = current_palette();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = axis_font(frame);
  constexpr float size = 11;
  const ImU32 border = to_u32(palette.border);
  const ImU32 weak = to_u32(palette.text_weak);
  draw->AddLine({min.x, max.y}, {max.x, max.y}, border, 1.0f);
  const float width = max.x - min.x;
  // About one tick per 80 points, so 800 points ask for 10.
  const auto max_ticks = std::max<std::int64_t>(static_cast<std::int64_t>(width / 80), 2);
  float right_limit = max.x + 20;
  if (at_now) {
    const std::string_view now_text = tr(language, "diagTimelineNow");
    const ImVec2 text_size =
        font->CalcTextSizeA(size, FLT_MAX, 0, now_text.data(), now_text.data() + now_text.size());
    const float left = max.x - text_size.x;
    draw->AddText(font, size, {left, max.y + 3}, weak, now_text.data(),
                  now_text.data() + now_text.size());
    // The "now" label is placed first and reserves its room; tick labels must end 8 points before
    // it.
    right_limit = left - 8;
  }
  const AxisStep axis = time_axis_step(start, end, max_ticks, local_offset_ms(end));
  const double span = static_cast<double>(std::max<std::int64_t>(end - start, 1));
  std::optional<float> previous_right;
  for (std::int64_t tick : axis.ticks) {
    const double f = std::clamp(static_cast<double>(tick - start) / span, 0.0, 1.0);
    const float x = min.x + static_cast<float>(f) * width;
    const std::string label = format_time_label(tick, static_cast<std::uint64_t>(axis.step_ms));
    const ImVec2 text_size = font->CalcTextSizeA(size, FLT_MAX, 0, label.c_str());
    const float left = std::max(x - text_size.x / 2, min.x - 20);
    // A label that would crowd its neighbour is skipped together with its tick mark, and
    // previous_right stays at the last label drawn.
    if (previous_right && left < *previous_right + 8) continue;
    if (left + text_size.x > right_limit) continue;
    draw->AddLine({x, max.y}, {x, max.y + 3}, border, 1.0f);
    draw->AddText(font, size, {left, max.y + 3}, weak, label.c_str());
    previous_right = left + text_size.x;
  }
}

}  // namespace tarvelin::app
