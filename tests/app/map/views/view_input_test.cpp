// The wheel as the map views read it: precise steps to points, Ctrl to a pinch.
#include "app/map/views/view_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarvelin::app {
namespace {

// Runs a table of wheel steps through map_wheel and checks scroll and zoom together in each row,
// so a plain step must leave the zoom at 1 and a Ctrl step must leave both scrolls at 0.
TEST(ViewInput, WheelStepsBecomeScrollOrPinch) {
  struct Case {
    const char* what;
    float x, y;
    bool ctrl;
    float scroll_x, scroll_y, zoom;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A step is 50 points, so -0.25 gives -12.5; with Ctrl the zoom is exp(0.1 * y), so 2 gives
  // exp(0.2), about 1.22.
  const std::vector<Case> cases{
      {"one notch up", 0, 1, false, 0, 50, 1},
      {"a touchpad's fraction", 0, -0.25f, false, 0, -12.5f, 1},
      {"sideways", 2, 0, false, 100, 0, 1},
      {"Ctrl: a pinch, no scroll", 0, 2, true, 0, 0, std::exp(0.2f)},
      {"Ctrl the other way", 0, -1, true, 0, 0, std::exp(-0.1f)},
      {"broken deltas count as none", nan, nan, false, 0, 0, 1},
  };
  for (const Case& c : cases) {
    const MapWheel got = map_wheel(c.x, c.y, c.ctrl);
    EXPECT_FLOAT_EQ(got.scroll_x, c.scroll_x) << c.what;
    EXPECT_FLOAT_EQ(got.scroll_y, c.scroll_y) << c.what;
    EXPECT_FLOAT_EQ(got.zoom_factor, c.zoom) << c.what;
  }
}

}  // namespace
}  // namespace tarvelin::app
