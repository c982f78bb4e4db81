/*
 * Turns a frame's wheel steps into a scroll in points or, with Ctrl, a zoom factor, and lets a
 * view clear ImGui's wheel values once it has used them.
 */
#include "app/map/views/view_input.hpp"

#include <imgui.h>

#include <cmath>

#include "platform/ui/frame.hpp"

namespace tarvelin::app {

MapWheel map_wheel(float notches_x, float notches_y, bool ctrl) {
  MapWheel out;
  if (!std::isfinite(notches_x)) notches_x = 0;
  if (!std::isfinite(notches_y)) notches_y = 0;
  out.scroll_x = notches_x * map_wheel_notch_points;
  if (ctrl) {
    // The exponential makes notches multiply, so one up and one down cancel out.
    out.zoom_factor = std::exp(notches_y * 0.1f);
  } else {
    out.scroll_y = notches_y * map_wheel_notch_points;
  }
  return out;
}

MapWheel map_wheel(const platform::ui::Frame& frame) {
  const ImGuiIO& io = ImGui::GetIO();
  float x = frame.wheel_x, y = frame.wheel_y;
  if (x == 0 && y == 0) {
    x = io.MouseWheelH;
    y = io.MouseWheel;
  }
  return map_wheel(x, y, io.KeyCtrl);
}

void consume_map_wheel() {
  ImGuiIO& io = ImGui::GetIO();
  io.MouseWheel = 0;
  io.MouseWheelH = 0;
}

}  // namespace tarvelin::app
