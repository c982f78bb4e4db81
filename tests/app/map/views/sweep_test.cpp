#include "app/map/views/sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

struct Expected {
  double t;
  std::size_t from, to;
  float progress;
};

TEST(Sweep, LegsHoldMoveAndWrapAround) {
  // Frames listed right to left: the tour goes left to right.
  const std::vector<SweepFrame> frames{
      {200, 0, 300, 50, 3}, {100, 0, 150, 50, 1}, {0, 0, 50, 50, 2}};
  const std::vector<Expected> cases{
      {0, 2, 1, 0},       {3.5, 2, 1, 0},  {4.5, 2, 1, 0.5f}, {5.5, 1, 0, 0},
      {15.5, 0, 2, 0.5f}, {16.5, 2, 1, 0}, {-3, 2, 1, 0},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE("t = " + std::to_string(c.t));
    auto leg = sweep_leg_at(100.0, 100.0 + c.t, frames);
    ASSERT_TRUE(leg);
    EXPECT_EQ(leg->from, c.from);
    EXPECT_EQ(leg->to, c.to);
    EXPECT_NEAR(leg->progress, c.progress, 1e-6);
  }
  EXPECT_FALSE(sweep_leg_at(std::nullopt, 5, frames)) << "sweep off";
}

TEST(Sweep, OneStopTourGoesToItself) {
  const std::vector<SweepFrame> frames{{0, 0, 10, 10, 1}};
  auto leg = sweep_leg_at(0.0, 5.0, frames);
  ASSERT_TRUE(leg);
  EXPECT_EQ(leg->from, 0u);
  EXPECT_EQ(leg->to, 0u);
  EXPECT_NEAR(leg->progress, 0.84375f, 1e-6);  // h = 0.75
}

TEST(Sweep, StopsSkipEmptyFramesAndOrderByLeftThenTop) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<SweepFrame> frames{
      {0, 0, 10, 10, 0},      // no members
      {5, 0, 5, 10, 3},       // zero width
      {0, 0, 10, 0, 3},       // zero height
      {20, 30, 30, 40, 1},    // 3
      {20, 10, 30, 20, 1},    // 4: same left, higher up
      {20, 10, 30, 20, 2},    // 5: identical keys keep layout order
      {-0.0f, 0, 10, 10, 1},  // 6: negative zero before positive zero
      {0.0f, 0, 10, 10, 1},   // 7
      {nan, 0, 10, 10, 1},    // NaN rectangle: right > left is false
  };
  EXPECT_EQ(collect_sweep_stops(frames), (std::vector<std::size_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(sweep_stops(frames), (std::vector<std::size_t>{6, 7, 4, 5, 3}));
  const std::vector<SweepFrame> none{{0, 0, 0, 0, 4}};
  EXPECT_FALSE(sweep_leg_at(0.0, 1.0, none));
}

}  // namespace
}  // namespace tarvelin::app
