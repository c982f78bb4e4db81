/*
 * Checks the choice of icon size and the texture name built from it.
 */
#include "app/map/scene/kind_icons.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

TEST(KindIcons, BucketIsTheFirstNotSmallerThanThePixels) {
  struct Case {
    float pixels;
    std::uint32_t bucket;
  };
  // 24.1 no longer fits 24 and goes to 32. NaN compares false with every bucket, so it ends at the
  // last, 384.
  const std::vector<Case> cases{
      {16, 16},      {24, 24},
      {24.1f, 32},   {0, 16},
      {-3, 16},      {48, 48},
      {96.5f, 192},  {192, 192},
      {192.5f, 384}, {std::numeric_limits<float>::quiet_NaN(), 384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pixels));
    EXPECT_EQ(kind_icon_bucket(c.pixels), c.bucket);
  }
  EXPECT_EQ(kind_icon_texture_name("pod", 32), "graph-icon-pod-32");
}

}  // namespace
}  // namespace tarvelin::app
