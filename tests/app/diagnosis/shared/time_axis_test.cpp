// The visible range of a time plot, the zoom and pan input, and the axis
// steps and ticks; the cases are worked by hand. The last test draws the
// axis in headless frames.

#include "app/diagnosis/shared/time_axis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

constexpr std::int64_t hour = 3'600'000;
constexpr std::int64_t now = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr std::int64_t ws = now - hour;

TEST(TimeAxis, VisibleRangeClampsTheStoredZoom) {
  const struct {
    const char* name;
    std::optional<ZoomPair> zoom;
    VisibleRange expected;
  } cases[] = {
      {"no zoom: the window", std::nullopt, {ws, now}},
      {"inside", ZoomPair{ws + 1000.0, ws + 61'000.0}, {ws + 1000, ws + 61'000}},
      {"past the end slides back", ZoomPair{now - 1000.0, now + 59'000.0}, {now - 60'000, now}},
      {"before the start slides forward", ZoomPair{ws - 5000.0, ws + 5000.0}, {ws, ws + 10'000}},
      {"wider than the window is the window", ZoomPair{ws - 1e12, now + 1e12}, {ws, now}},
      {"inverted is empty at its start", ZoomPair{ws + 500.0, ws + 100.0}, {ws + 500, ws + 500}},
      {"NaN start sits at the window start", ZoomPair{std::nan(""), 0.0}, {ws, ws}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible_range(ws, now, c.zoom), c.expected);
  }
}

TEST(TimeAxis, InputZoomsPansAndResets) {
  constexpr float left = 100, width = 1000;  // 3.6 s per point over the whole hour
  AxisInput wheel_up;
  wheel_up.hovered = true;
  wheel_up.wheel_y = 250;           // factor e^-1
  wheel_up.pointer_x = left + 500;  // the middle of the hour
  const auto zoomed = apply_axis_input(wheel_up, std::nullopt, ws, now, left, width);
  ASSERT_TRUE(zoomed);
  const double span = (zoomed->second - zoomed->first);
  EXPECT_NEAR(span, hour * std::exp(-1.0), 1);
  EXPECT_NEAR((zoomed->first + zoomed->second) / 2, ws + hour / 2.0, 1);  // anchor kept

  // Zooming far in stops at two minutes, around the pointer.
  AxisInput deep = wheel_up;
  deep.wheel_y = 5000;
  const auto smallest = apply_axis_input(deep, std::nullopt, ws, now, left, width);
  ASSERT_TRUE(smallest);
  EXPECT_DOUBLE_EQ(smallest->second - smallest->first, smallest_zoom_span_ms);

  // Out to the whole window removes the zoom.
  AxisInput wheel_down = wheel_up;
  wheel_down.wheel_y = -5000;
  EXPECT_FALSE(apply_axis_input(wheel_down, zoomed, ws, now, left, width));

  // A drag of 100 points to the right moves the range back by 100 x ms per point.
  AxisInput drag;
  drag.dragging = true;
  drag.drag_dx = 100;
  const ZoomPair last_quarter{now - hour / 4.0, static_cast<double>(now)};
  const auto panned = apply_axis_input(drag, last_quarter, ws, now, left, width);
  ASSERT_TRUE(panned);
  EXPECT_DOUBLE_EQ(panned->first, now - hour / 4.0 - 100 * (hour / 4.0 / width));
  // Past the start it stops there.
  drag.drag_dx = 1e6;
  const auto stopped = apply_axis_input(drag, last_quarter, ws, now, left, width);
  ASSERT_TRUE(stopped);
  EXPECT_DOUBLE_EQ(stopped->first, ws);

  AxisInput reset;
  reset.double_clicked = true;
  EXPECT_FALSE(apply_axis_input(reset, last_quarter, ws, now, left, width));

  AxisInput idle;
  EXPECT_EQ(apply_axis_input(idle, last_quarter, ws, now, left, width), last_quarter);

  // A window shorter than two minutes cannot zoom in.
  EXPECT_FALSE(apply_axis_input(wheel_up, std::nullopt, now - 60'000, now, left, width));
}

TEST(TimeAxis, StepsAndLocalTicks) {
  const struct {
    const char* name;
    std::int64_t span, max_ticks, step;
  } cases[] = {
      {"10 minutes, 5 ticks", 600'000, 5, 120'000},
      {"an hour, 5 ticks", hour, 5, 900'000},
      {"90 days, 2 ticks", 90 * 24 * hour, 2, 30 * 24 * hour},
      {"no span", 0, 5, 1000},
      {"0 ticks counts as 1", 2000, 0, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(time_axis_step(now - c.span, now, c.max_ticks, 0).step_ms, c.step);
  }
  // A day step with the zone one hour east of UTC: ticks on local midnights.
  const std::int64_t day = 24 * hour;
  const auto axis = time_axis_step(now - 3 * day - 7, now, 3, hour);
  EXPECT_EQ(axis.step_ms, day);
  ASSERT_EQ(axis.ticks.size(), 3u);
  for (std::int64_t tick : axis.ticks) EXPECT_EQ((tick + hour) % day, 0);
  const auto hours = time_axis_step(now, now + 3 * hour, 3, 0);
  EXPECT_EQ(hours.ticks,
            (std::vector<std::int64_t>{now, now + hour, now + 2 * hour, now + 3 * hour}));
  // The far end of the calendar ends the ticks rather than overflowing.
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  EXPECT_LE(time_axis_step(top - 10'000, top, 5, 0).ticks.size(), 6u);
}

TEST(TimeAxis, DrawnAxisAndWheelZoomInAFrame) {
  testing::ShellHeadless ui(ImVec2(800, 300));
  const std::string id = zoom_id("diag-test-zoom", 3600);
  const auto draw = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({800, 300});
    ImGui::Begin("axis");
    ImGui::InvisibleButton("plot", {600, 60});
    const ImVec2 min = ImGui::GetItemRectMin();
    time_axis(frame, id, ws, now, min.x, 600);
    const VisibleRange range = visible_range(ws, now, stored_zoom(frame.memory, id));
    timeline_now_marker(frame, Language::en, min, {min.x + 600, min.y + 60}, range.start, range.end,
                        range.end == now);
    ImGui::End();
  };
  ui.frame(draw);
  EXPECT_FALSE(stored_zoom(ui.memory, id));
  testing::ShellHeadless::set_mouse({300, 30}, false);
  ui.frame(draw);
  ImGui::GetIO().MouseWheel = 1;
  ui.frame(draw);
  ImGui::GetIO().MouseWheel = 0;
  const auto zoom = stored_zoom(ui.memory, id);
  ASSERT_TRUE(zoom);
  // One notch is 50 points of scrolling: the hour shrinks by e^-0.2.
  EXPECT_NEAR(zoom->second - zoom->first, std::exp(-0.2) * static_cast<double>(hour),
              0.001 * static_cast<double>(hour));
}

}  // namespace
}  // namespace tarvelin::app
