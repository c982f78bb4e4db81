#pragma once

// The wheel and touchpad input the map views share: a smooth vertical scroll
// in points from SDL's precise wheel steps, and Ctrl with the wheel read as a
// pinch, the way touchpads report one.

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Points one wheel notch scrolls.
inline constexpr float map_wheel_notch_points = 50.0f;

struct MapWheel {
  float scroll_y = 0.0f;  // points; positive scrolls up (zooms in)
  float scroll_x = 0.0f;
  float zoom_factor = 1.0f;  // a pinch's factor, 1 when none
};

// `notches_y` with Ctrl held is a pinch of exp(notches * 0.1) and no scroll.
MapWheel map_wheel(float notches_x, float notches_y, bool ctrl);
// This frame's wheel: SDL's precise steps, else ImGui's notches.
MapWheel map_wheel(const platform::ui::Frame& frame);
// Takes the wheel from ImGui for the rest of the frame, so no enclosing area scrolls.
void consume_map_wheel();

}  // namespace tarvelin::app
