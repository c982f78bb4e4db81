#include "app/map/layout/circle_packer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

float distance(const std::array<float, 2>& a, const std::array<float, 2>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1]);
}

void expect_no_overlaps(const std::vector<float>& radii, const PackedCircles& packed) {
  ASSERT_EQ(packed.positions.size(), radii.size());
  for (std::size_t i = 0; i < radii.size(); ++i) {
    for (std::size_t j = i + 1; j < radii.size(); ++j) {
      EXPECT_GE(distance(packed.positions[i], packed.positions[j]),
                radii[i] + radii[j] + 2 - 0.001f)
          << "circles " << i << " and " << j;
    }
  }
}

// Hand-checked cases of the packer's definition.
TEST(CirclePacker, SmallGroupsTouchAtTheGapAndAreCentred) {
  EXPECT_TRUE(pack_circles(std::vector<float>{}).positions.empty());
  EXPECT_EQ(pack_circles(std::vector<float>{}).extent, 0.0f);

  PackedCircles one = pack_circles(std::vector<float>{5});
  EXPECT_EQ(one.positions[0], (std::array<float, 2>{0, 0}));
  EXPECT_FLOAT_EQ(one.extent, 5);

  PackedCircles two = pack_circles(std::vector<float>{10, 10});
  EXPECT_NEAR(distance(two.positions[0], two.positions[1]), 22, 1e-4);
  EXPECT_NEAR(std::hypot(two.positions[0][0], two.positions[0][1]), 11, 1e-4);
  EXPECT_NEAR(std::hypot(two.positions[1][0], two.positions[1][1]), 11, 1e-4);
  EXPECT_NEAR(two.positions[0][0] + two.positions[1][0], 0, 1e-4) << "symmetric about the centre";
  EXPECT_NEAR(two.extent, 21, 1e-4);

  PackedCircles three = pack_circles(std::vector<float>{10, 10, 10});
  for (auto [a, b] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
    EXPECT_NEAR(distance(three.positions[a], three.positions[b]), 22, 1e-3);
  }
}

TEST(CirclePacker, LargestFirstWithEqualRadiiInInputOrder) {
  // Before centring the first placed circle sits at the origin, so the
  // largest circle is the one the others were placed around: it touches
  // the most circles.
  std::vector<float> radii{3, 12, 3, 3, 12};
  PackedCircles packed = pack_circles(radii);
  expect_no_overlaps(radii, packed);
  // Circle 1 (first of the two largest) went first: circle 4 touches it.
  EXPECT_NEAR(distance(packed.positions[1], packed.positions[4]), 26, 1e-3);

  // A NaN radius sorts first; its neighbours fail against it and fall to the +x axis.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  PackedCircles odd = pack_circles(std::vector<float>{4, nan, 4});
  ASSERT_EQ(odd.positions.size(), 3u);
  EXPECT_NEAR(odd.positions[2][0] - odd.positions[0][0], 10, 1e-4)
      << "the second fallback lies past the first";
  EXPECT_FLOAT_EQ(odd.positions[0][1], odd.positions[2][1]);
}

// The fast search must give the very bits of the literal one.
TEST(CirclePacker, MatchesTheExhaustiveSearchExactly) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(4.0f, 34.0f);
  for (int round = 0; round < 13; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The last round is large enough for most circles to be buried and
    // skipped for a while, and to come back as the radii shrink.
    std::vector<float> radii(static_cast<std::size_t>(round == 12 ? 160 : 5 + round * 6));
    for (float& r : radii)
      r = round % 3 == 0 && round < 12 ? 8.0f : spread(random);  // equal radii too
    const PackedCircles fast = pack_circles(radii);
    const PackedCircles slow = pack_circles_exhaustive(radii);
    EXPECT_EQ(fast.positions, slow.positions);
    EXPECT_EQ(fast.extent, slow.extent);
    expect_no_overlaps(radii, fast);
    EXPECT_EQ(pack_circles(radii).positions, fast.positions) << "deterministic";
  }
}

TEST(CirclePacker, LargeGroupStaysCompact) {
  std::vector<float> radii(250);
  for (std::size_t i = 0; i < radii.size(); ++i) radii[i] = 8.0f + static_cast<float>(i % 9) * 3.0f;
  const PackedCircles packed = pack_circles(radii);
  expect_no_overlaps(radii, packed);
  double area = 0;
  for (float r : radii) area += (r + 1) * (r + 1);
  // A packing no worse than half dense fits in sqrt(2 * area) of radius.
  EXPECT_LT(packed.extent, std::sqrt(2.0 * area));
}

}  // namespace
}  // namespace tarvelin::app
