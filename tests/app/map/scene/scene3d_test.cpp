/*
 * Checks how laid-out topology nodes become the figures of the 3D views: spheres and frames from
 * build_scene3d, boxes from build_city_boxes, and the small helpers for strands and labels. The
 * tests build nodes and a BaseLayout by hand, run one builder and compare sizes and positions with
 * worked numbers. Nodes, ranks and positions are matched by index, so the vectors handed to a
 * builder have the same length and order.
 */
#include "app/map/scene/scene3d.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

core::TopologyNode node(std::string kind) {
  core::TopologyNode n;
  n.kind = std::move(kind);
  n.name = "x";
  return n;
}

// Node i lands at (40 * i, 80), so node 2 sits at (80, 80) and its scaled x and z must be equal.
BaseLayout placed_at(std::size_t count) {
  BaseLayout layout;
  for (std::size_t i = 0; i < count; ++i)
    layout.positions.push_back(MapPoint{40.0f * static_cast<float>(i), 80.0f});
  return layout;
}

// The square root makes a sphere's cross-section, less the fixed 0.12, follow the figure. Against
// a maximum of 400, a figure of 100 gives 0.5 * 0.58 + 0.12 = 0.41, 200 gives 0.53 and 400 the
// full 0.70.
float figure_radius(double v, double max) {
  return static_cast<float>(std::sqrt(v / max) * 0.58 + 0.12);
}

TEST(Scene3d, AnEmptyLayoutGivesTheDefaultCameraSphere) {
  const std::vector<core::TopologyNode> nodes{node("Pod"), node("Service")};
  BaseLayout layout;
  layout.positions.assign(2, std::nullopt);
  const Scene3d scene =
      build_scene3d(nodes, std::vector<std::uint8_t>{0, 3}, layout, SizeMode::Cpu);
  EXPECT_TRUE(scene.spheres.empty());
  ASSERT_EQ(scene.node_sphere.size(), 2u);
  EXPECT_FALSE(scene.node_sphere[0] || scene.node_sphere[1]);
  EXPECT_EQ(scene.centre, (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(scene.radius, 3.0f);
}

TEST(Scene3d, PodsAreSizedByTheirFiguresAndOthersByKind) {
  auto used_small = node("Pod");
  used_small.cpu_used = 100;
  auto used_big = node("Pod");
  used_big.cpu_used = 400;
  used_big.cpu_request = 100;
  auto request_and_limit = node("Pod");
  request_and_limit.cpu_request = 200;
  request_and_limit.cpu_limit = 400;
  auto only_limit = node("Pod");
  only_limit.cpu_limit = 400;
  auto zero = node("Pod");
  zero.cpu_used = 0;
  auto used_equals_limit = node("Pod");
  used_equals_limit.cpu_used = 400;
  used_equals_limit.cpu_limit = 400;
  const std::vector<core::TopologyNode> nodes{
      used_small, used_big,     request_and_limit,  only_limit,
      zero,       node("Node"), node("Deployment"), used_equals_limit};
  // The rank sets the height: 0 stands at 4, 1 at 2, and 2 and 3 lie on the ground.
  const std::vector<std::uint8_t> ranks{0, 1, 2, 3, 3, 3, 3, 3};
  const Scene3d scene = build_scene3d(nodes, ranks, placed_at(nodes.size()), SizeMode::Cpu);
  ASSERT_EQ(scene.spheres.size(), nodes.size());
  const auto& s = scene.spheres;
  EXPECT_NEAR(s[0].radius, 0.41f, 1e-5);
  EXPECT_NEAR(s[1].radius, 0.70f, 1e-5);
  EXPECT_EQ(s[0].centre[1], 4.0f);  // failed stands highest
  EXPECT_EQ(s[1].centre[1], 2.0f);
  EXPECT_EQ(s[2].centre[1], 0.0f);
  EXPECT_TRUE(s[1].has_ring);
  // The ring marks the request, 100 of 400, so at 0.41 it lies inside the usage sphere of 0.70.
  EXPECT_NEAR(s[1].ring_radius, figure_radius(100, 400), 1e-5);
  EXPECT_FALSE(s[1].has_dashed);
  // The request stands in for missing usage; the limit is dashed, no ring.
  EXPECT_NEAR(s[2].radius, figure_radius(200, 400), 1e-5);
  EXPECT_FALSE(s[2].has_ring);
  EXPECT_TRUE(s[2].has_dashed);
  EXPECT_NEAR(s[2].dashed_radius, 0.70f, 1e-5);
  // Only a limit: the sphere is the limit, nothing around it.
  EXPECT_TRUE(s[3].has_figure);
  EXPECT_FALSE(s[3].has_ring || s[3].has_dashed);
  // A zero figure is missing.
  EXPECT_FALSE(s[4].has_figure);
  // 0.12 is the bottom of the scale, so a pod without a figure is no larger than one with a tiny
  // figure.
  EXPECT_EQ(s[4].radius, 0.12f);
  EXPECT_EQ(s[5].radius, 0.46f);
  EXPECT_EQ(s[6].radius, 0.38f);
  // A limit equal to the usage is still drawn.
  EXPECT_TRUE(s[7].has_dashed);
  EXPECT_EQ(s[2].centre[0], 80.0f * scene_scale);
  EXPECT_EQ(s[2].centre[2], 80.0f * scene_scale);

  const Scene3d by_kind = build_scene3d(nodes, ranks, placed_at(nodes.size()), SizeMode::Kind);
  EXPECT_EQ(by_kind.spheres[0].radius, 0.3f);
  EXPECT_FALSE(by_kind.spheres[0].has_figure);
}

TEST(Scene3d, NetworkCountsInAndOutFramesAndBoundsAreScaled) {
  auto pod = node("Pod");
  pod.network_in = 300;
  BaseLayout layout = placed_at(1);
  GroupFrame frame;
  frame.rect = {0, 40, 400, 200};
  layout.groups.push_back(frame);
  layout.bounds = {0, 0, 400, 300};
  const Scene3d scene =
      build_scene3d(std::vector{pod}, std::vector<std::uint8_t>{3}, layout, SizeMode::Network);
  EXPECT_EQ(scene.spheres[0].figure, 300);
  ASSERT_EQ(scene.frames.size(), 1u);
  EXPECT_FLOAT_EQ(scene.frames[0].z0, 1.0f);
  EXPECT_FLOAT_EQ(scene.frames[0].x1, 10.0f);
  EXPECT_FLOAT_EQ(scene.centre[0], 5.0f);
  EXPECT_FLOAT_EQ(scene.centre[1], 1.0f);
  // The 400 by 300 bounds scale by 1/40 to 10 by 7.5. The radius is half their diagonal: 12.5 / 2
  // = 6.25.
  EXPECT_FLOAT_EQ(scene.radius, 6.25f);
}

TEST(CityBoxes, PodsGrowWithMemoryAndCpuOthersAreTiles) {
  auto big = node("Pod");
  big.memory_used = 400;
  big.cpu_request = 2;
  auto small = node("Pod");
  small.memory_limit = 100;
  const std::vector<core::TopologyNode> nodes{big, small, node("Pod"), node("Service")};
  const BaseLayout layout = placed_at(nodes.size());
  const auto boxes = build_city_boxes(nodes, layout.positions);
  ASSERT_EQ(boxes.size(), 4u);
  // Memory sets the footprint: 400 of 400 gives 0.35 + 0.07 = 0.42. The smaller pod has just a
  // limit of 100, which stands in for usage and gives 0.245.
  EXPECT_NEAR(boxes[0].half[0], 0.42f, 1e-5);
  EXPECT_NEAR(boxes[0].half[1], 3.0f, 1e-5);
  // The centre is the half height less 0.35, so the box stands with its base at -0.35 however tall
  // it grows.
  EXPECT_NEAR(boxes[0].centre[1], 3.0f - 0.35f, 1e-5);
  EXPECT_NEAR(boxes[1].half[0], 0.5 * 0.35 + 0.07, 1e-5);
  EXPECT_EQ(boxes[1].half[1], 0.06f);
  EXPECT_FALSE(boxes[2].has_memory || boxes[2].has_cpu);
  EXPECT_EQ(boxes[2].half[0], 0.07f);
  EXPECT_EQ(boxes[3].half, (std::array<float, 3>{0.2f, 0.02f, 0.2f}));
}

TEST(SceneHelpers, StrandsLabelsAndEllipsis) {
  // An ASSERT leaves just this lambda when it fails, which is enough to keep the loop from reading
  // past the shorter vector.
  const auto near = [](std::vector<float> got, std::vector<float> want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4);
  };
  // A width of 2.5 at spacing 1 is rounded up to three gaps, so the strands move closer together,
  // 0.833 apart, and still reach both edges.
  near(strand_offsets(3, 1), {-1.5f, -0.5f, 0.5f, 1.5f});
  near(strand_offsets(2.5f, 1), {-1.25f, -0.41667f, 0.41667f, 1.25f});
  near(strand_offsets(0.5f, 1), {0});
  // A zero spacing would ask for endless strands; the count is capped at 65537.
  EXPECT_LE(strand_offsets(1e30f, 0).size(), (1u << 16) + 1);

  const std::vector<MapRect> one_apart{{0, 0, 10, 10}, {11, 0, 20, 10}};
  EXPECT_EQ(labels_without_overlap(one_apart), (std::vector<bool>{true, false}));
  // Labels are taken in order and earlier ones win. A gap of 1 is too narrow, 1.5 is enough, and
  // the third rect lies inside the first.
  const std::vector<MapRect> apart{{0, 0, 10, 10}, {11.5f, 0, 20, 10}, {5, 5, 6, 6}};
  EXPECT_EQ(labels_without_overlap(apart), (std::vector<bool>{true, true, false}));

  EXPECT_EQ(truncate_with_ellipsis("namespace", 4), "nam\u2026");
  EXPECT_EQ(truncate_with_ellipsis("pod", 3), "pod");
  EXPECT_EQ(truncate_with_ellipsis("pod", 1), "\u2026");
  EXPECT_EQ(truncate_with_ellipsis("pod", 0), "\u2026");
  EXPECT_EQ(truncate_with_ellipsis("\u00e9t\u00e9-long", 3), "\u00e9t\u2026");
}

}  // namespace
}  // namespace tarvelin::app
