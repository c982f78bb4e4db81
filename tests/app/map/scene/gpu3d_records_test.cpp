/*
 * Checks the data side of the 3D map: records flattened into float lists, the sizes of buffers and
 * targets, and colour conversion. The three tests share no state.
 */
#include "app/map/scene/gpu3d_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

TEST(Gpu3dRecords, FramesHoldTheFloatsInRecordOrder) {
  Graph3dFrame frame;
  add_sphere(frame, SphereInstance{{1, 2, 3, 0.5f}, {0.1f, 0.2f, 0.3f, 1}});
  add_box(frame, BoxInstance{{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 1}});
  add_line(frame, LineVertex{{1, 2, 3}, {4, 5, 6, 7}}, LineVertex{{8, 9, 10}, {11, 12, 13, 14}});
  EXPECT_EQ(frame.spheres, (std::vector<float>{1, 2, 3, 0.5f, 0.1f, 0.2f, 0.3f, 1}));
  EXPECT_EQ(frame.boxes, (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 1}));
  // A vertex is 3 position floats and 4 colour floats, so two make 14 and index 7 is the second
  // one's x.
  EXPECT_EQ(frame.lines.size(), 14u);
  EXPECT_EQ(frame.lines[7], 8);
}

TEST(Gpu3dRecords, BuffersGrowByPowersOfTwoAndNeverShrink) {
  struct Case {
    std::string name;
    std::size_t current, bytes, expected;
  };
  const std::vector<Case> cases{
      {"an empty list still makes 32 bytes", 0, 0, 32},
      {"33 spheres need 1056 bytes", 0, 33 * 32, 2048},
      {"fewer keep the buffer", 2048, 10 * 32, 2048},
      {"exact fit", 1024, 1024, 1024},
      {"one byte more doubles", 1024, 1025, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vertex_buffer_capacity(c.current, c.bytes), c.expected);
  }
  // The side is capped by the smaller of 4096 and the second argument, and 0 is raised to 1.
  EXPECT_EQ(target_side(0, 16384), 1u);
  EXPECT_EQ(target_side(5000, 16384), 4096u);
  EXPECT_EQ(target_side(5000, 2048), 2048u);
  EXPECT_EQ(target_side(640, 16384), 640u);
}

TEST(Gpu3dRecords, PremultipliedColoursBecomeStraightAlpha) {
  // Weak text (0.55) at alpha 0.35, premultiplied, is 0.1925 per channel.
  auto c = straight_alpha({0.1925f, 0.1925f, 0.1925f, 0.35f});
  // 0.1925 / 0.35 = 0.55.
  EXPECT_NEAR(c[0], 0.55f, 1e-6);
  EXPECT_FLOAT_EQ(c[3], 0.35f);
  // Alpha 0 can't be divided by, so the colour becomes all zeros.
  EXPECT_EQ(straight_alpha({0.4f, 0.2f, 0.1f, 0}), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(straight_alpha({0.4f, 0.2f, 0.1f, 1}), (std::array<float, 4>{0.4f, 0.2f, 0.1f, 1}));
}

}  // namespace
}  // namespace tarvelin::app
