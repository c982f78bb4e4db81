// The 3D map's screen maths and its choices of picks, colours, labels and legends.
#include "app/map/views/view_3d.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/app/map/map_fixture.hpp"

namespace tarvelin::app {
namespace {

// A camera on the +z axis, 10 units from the origin, looking at it.
const OrbitCamera front{0, 0, 10, {0, 0, 0}};
// The view starts away from the origin, so a projection that forgot to add its left or top edge
// would miss the expected centre of (300, 200).
const MapRect view{100, 50, 500, 350};  // 400 x 300 points

std::array<float, 16> front_matrix() { return camera_projection(front, 400.0f / 300.0f); }
Vec3 front_eye() { return camera_basis(front).eye; }

TEST(View3d, ProjectionOfSpheres) {
  const auto m = front_matrix();
  // The camera's target lands in the middle of the view. The expected radius works out at about
  // 36.2 points.
  const ProjectedSphere centre = project_sphere(m, front_eye(), {0, 0, 0}, 1, view);
  ASSERT_TRUE(centre.visible);
  EXPECT_NEAR(centre.x, 300, 1e-3);
  EXPECT_NEAR(centre.y, 200, 1e-3);
  // 1 unit at distance 10 in a 300-point view: 300 / (10 * 2 * tan 22.5°).
  EXPECT_NEAR(centre.radius, 300 / (10 * 2 * 0.41421357f), 1e-3);
  EXPECT_GT(centre.depth, 0);
  EXPECT_LT(centre.depth, 1);

  const ProjectedSphere up = project_sphere(m, front_eye(), {0, 1, 0}, 1, view);
  EXPECT_LT(up.y, centre.y) << "up in the scene is up on the screen";
  const ProjectedSphere right = project_sphere(m, front_eye(), {1, 0, 0}, 1, view);
  EXPECT_GT(right.x, centre.x);
  // The eye is at z = 10, so z = 20 lies behind it, while 9.95 is in front by only 0.05, closer
  // than the near plane allows.
  EXPECT_FALSE(project_sphere(m, front_eye(), {0, 0, 20}, 1, view).visible) << "behind the eye";
  EXPECT_FALSE(project_sphere(m, front_eye(), {0, 0, 9.95f}, 1, view).visible)
      << "before the near plane";
}

TEST(View3d, PickingTakesTheNearestSphereUnderThePointer) {
  auto at = [](float x, float y, float r, float depth) {
    return ProjectedSphere{true, x, y, r, depth};
  };
  struct Case {
    const char* what;
    std::vector<ProjectedSphere> spheres;
    MapPoint pointer;
    std::optional<std::size_t> want;
  };
  // The reach is max(radius, 4) + 3. A radius of 5 reaches 8 points, so from x = 10 the edge is at
  // 18: 17.9 hits and 18.1 misses. A radius of 1 counts as 4 and reaches 7, so 16.9 still hits.
  // Smaller depth is nearer, and only a strictly smaller one replaces an earlier hit.
  const std::vector<Case> cases{
      {"inside one", {at(10, 10, 5, 0.5f)}, {12, 12}, 0},
      {"within radius + 3", {at(10, 10, 5, 0.5f)}, {17.9f, 10}, 0},
      {"beyond radius + 3", {at(10, 10, 5, 0.5f)}, {18.1f, 10}, std::nullopt},
      {"a tiny sphere reaches 4 + 3", {at(10, 10, 1, 0.5f)}, {16.9f, 10}, 0},
      {"the nearer of two wins", {at(10, 10, 5, 0.6f), at(11, 10, 5, 0.4f)}, {10, 10}, 1},
      {"equal depth: the first", {at(10, 10, 5, 0.5f), at(11, 10, 5, 0.5f)}, {10, 10}, 0},
      {"an invisible one is skipped",
       {ProjectedSphere{false, 10, 10, 5, 0.1f}, at(10, 10, 5, 0.9f)},
       {10, 10},
       1},
      {"none", {}, {0, 0}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_sphere(c.spheres, c.pointer), c.want) << c.what;

  // Projected and picked together: the sphere in front hides the one behind.
  const auto m = front_matrix();
  // From the eye at z = 10 these are 13 and 8 units away, so the second is in front although it is
  // listed last.
  const std::vector<ProjectedSphere> scene{project_sphere(m, front_eye(), {0, 0, -3}, 1, view),
                                           project_sphere(m, front_eye(), {0, 0, 2}, 1, view)};
  EXPECT_EQ(pick_sphere(scene, {300, 200}), 1u);
}

TEST(View3d, RingsAreDrawnFarthestFirstAndOnlyOnScreen) {
  // Farthest first lets nearer rings be painted over the ones behind. Depth 0.9 leads, the two at
  // 0.7 keep their list order (1, then 5) and 0.3 comes last. Index 4 is left out as invisible
  // although its depth is the largest.
  const std::vector<ProjectedSphere> spheres{
      {true, 200, 100, 5, 0.3f}, {true, 300, 100, 5, 0.7f}, {true, 96, 100, 5, 0.9f},
      {true, 80, 100, 5, 0.95f}, {false, 200, 100, 5, 1},   {true, 250, 200, 5, 0.7f},
  };
  // 96 + 5 reaches into the view, 80 + 5 does not.
  EXPECT_EQ(ring_order(spheres, view), (std::vector<std::size_t>{2, 1, 5, 0}));
}

TEST(View3d, BuildingColours) {
  const Palette& p = palette(Theme::Dark);
  const Colour4 bg = colour4(p.background);
  // An empty optional means that the figure was not reported, which differs from a reported zero.
  auto pod = [](std::optional<double> cpu_used, std::optional<double> cpu_limit,
                std::optional<double> mem_used, std::optional<double> mem_limit) {
    core::TopologyNode n;
    n.kind = "Pod";
    n.cpu_used = cpu_used;
    n.cpu_limit = cpu_limit;
    n.memory_used = mem_used;
    n.memory_limit = mem_limit;
    return n;
  };
  core::TopologyNode config;
  config.kind = "ConfigMap";
  struct Case {
    const char* what;
    core::TopologyNode node;
    std::uint8_t rank;
    bool dimmed;
    Colour4 want;
  };
  // The higher of the CPU and memory shares decides, so 95% memory gives the error colour despite
  // 10% CPU. A share of 0.75 is already a warning and 0.5 is still fine. Rank 0 overrides even 1%
  // use, and a pod without a usable limit falls back to the accent colour. Dimming mixes the
  // finished colour with the background.
  const std::vector<Case> cases{
      {"memory at 95%, CPU at 10%", pod(10, 100, 95, 100), 3, false, colour4(p.error)},
      {"use at 75%", pod(75, 100, {}, {}), 3, false, colour4(p.warning)},
      {"use at 50%", pod(50, 100, 10, 100), 3, false, colour4(p.ok)},
      {"figures without a limit", pod(50, {}, 10, {}), 3, false, colour4(p.accent)},
      {"a zero limit counts as none", pod(50, 0, {}, {}), 3, false, colour4(p.accent)},
      {"failed before any use", pod(1, 100, {}, {}), 0, false, colour4(p.error)},
      {"warning", pod({}, {}, {}, {}), 1, false, colour4(p.warning)},
      {"another kind: border, faded", config, 3, false, mix_colour(colour4(p.border), bg, 0.35f)},
      {"dimmed", pod({}, {}, {}, {}), 2, true, mix_colour(colour4(p.accent), bg, 0.75f)},
  };
  for (const Case& c : cases) {
    const Colour4 got = building_colour(p, c.node, c.rank, c.dimmed);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6) << c.what;
  }
  // The weight is the square root of the share, sqrt(25 / 100) = 0.5, which keeps light traffic
  // visible beside the busiest link. A largest value of 0 gives 0 and not a division by zero.
  EXPECT_FLOAT_EQ(traffic_weight(25, 100), 0.5f);
  EXPECT_FLOAT_EQ(traffic_weight(100, 100), 1.0f);
  EXPECT_FLOAT_EQ(traffic_weight(5, 0), 0.0f);
}

TEST(View3d, LabelPriorities) {
  struct Case {
    const char* what;
    LabelFacts facts;
    std::optional<std::uint8_t> want;
  };
  // Argument order: hovered, leader, status rank, dimmed, close, city, pod. The defaults describe
  // a pod outside the city view.
  auto f = [](bool hot, bool leader, std::uint8_t rank, bool dimmed, bool close, bool city = false,
              bool pod = true) { return LabelFacts{hot, leader, rank, dimmed, close, city, pod}; };
  // A smaller number is more important and nullopt means no label. Hovering beats everything,
  // including dimming; dimming then hides even a warning. Failed objects and leaders get 1 at any
  // distance, while a ready one needs to be close for its 3. In the city that last rule holds for
  // pods only, yet a failed service is still named.
  const std::vector<Case> cases{
      {"hovered, even dimmed and far", f(true, false, 3, true, false), 0},
      {"a ready object far away", f(false, false, 3, false, false), std::nullopt},
      {"a ready object close by", f(false, false, 3, false, true), 3},
      {"close but dimmed", f(false, false, 2, true, true), std::nullopt},
      {"a failed object far away", f(false, false, 0, false, false), 1},
      {"a warning, dimmed", f(false, false, 1, true, false), std::nullopt},
      {"a leader far away", f(false, true, 3, false, false), 1},
      {"city: a close service", f(false, false, 3, false, true, true, false), std::nullopt},
      {"city: a close pod", f(false, false, 3, false, true, true, true), 3},
      {"city: a failed service", f(false, false, 0, false, false, true, false), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(object_label_priority(c.facts), c.want) << c.what;
}

TEST(View3d, LegendLines) {
  struct Case {
    const char* what;
    LegendFacts facts;
    std::vector<std::string_view> want;
  };
  using S = SizeMode;
  // The facts read: size mode, city, traffic view, figures present, largest traffic. The size line
  // comes before the traffic line. Network sizing and the traffic view can both ask for the same
  // wait line, and it must then appear once.
  const std::vector<Case> cases{
      {"kind sizing: none", {S::Kind, false, false, false, 0}, {}},
      {"memory with figures", {S::Memory, false, false, true, 0}, {"graphSizeLegend"}},
      {"CPU without figures", {S::Cpu, false, false, false, 0}, {"graphSizeLegendNoUse"}},
      {"network before two readings",
       {S::Network, false, false, false, 0},
       {"graphSizeLegendNetworkWait"}},
      {"network with figures", {S::Network, false, false, true, 0}, {"graphSizeLegendNetwork"}},
      {"the city has no size legend", {S::Memory, true, false, true, 0}, {}},
      {"traffic view with traffic", {S::Kind, false, true, false, 10}, {"graphTrafficLegend"}},
      {"traffic view, city, no traffic",
       {S::Kind, true, true, false, 0},
       {"graphSizeLegendNetworkWait"}},
      {"the wait line once only",
       {S::Network, false, true, false, 0},
       {"graphSizeLegendNetworkWait"}},
      {"both lines", {S::Cpu, false, true, true, 5}, {"graphSizeLegend", "graphTrafficLegend"}},
  };
  for (const Case& c : cases) EXPECT_EQ(legend_keys(c.facts), c.want) << c.what;
}

TEST(View3d, LabelPlacementKeepsTheMoreImportantOfTwoNeighbours) {
  // Labels 1 point apart touch once the kept one is grown by 1.
  const std::vector<LabelBox> labels{
      {{0, 0, 50, 10}, 3},    {{51, 0, 100, 10}, 1},
      {{0, 30, 50, 40}, 2},   {{0, 42, 50, 52}, 2},  // 2 points below the one before: both stay
      {{200, 0, 250, 10}, 3},
  };
  EXPECT_EQ(place_labels(labels), (std::vector<std::size_t>{1, 2, 3, 4}));

  // The grid gives what the plain rule gives, on crowded random labels.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> at(-50, 900), width(16, 300), height(8, 18);
  std::vector<LabelBox> crowd;
  for (int i = 0; i < 600; ++i) {
    // Halving y packs the labels into a band from -25 to 450, which makes overlaps common.
    const float x = at(random), y = at(random) * 0.5f;
    crowd.push_back(
        {{x, y, x + width(random), y + height(random)}, static_cast<std::uint8_t>(random() % 4)});
  }
  std::vector<std::size_t> order(crowd.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort must be stable: labels of equal priority keep their list order, and that order
  // decides which of two neighbours stays.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return crowd[a].priority < crowd[b].priority;
  });
  std::vector<MapRect> sorted;
  for (const std::size_t i : order) sorted.push_back(crowd[i].rect);
  // labels_without_overlap takes rectangles with the most important first and answers in that same
  // order, so each position k has to be mapped back through `order` to the label's own index.
  const std::vector<bool> shown = labels_without_overlap(sorted);
  std::vector<std::size_t> want;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (shown[k]) want.push_back(order[k]);
  }
  EXPECT_EQ(place_labels(crowd), want);
  // Bounds on the sample itself: if nearly all labels stayed or nearly all were dropped, the
  // comparison above would prove little.
  EXPECT_GT(want.size(), 20u);
  EXPECT_LT(want.size(), 400u);
}

TEST(View3d, LeadersAndBusiestLinks) {
  Scene3d scene;
  for (std::size_t i = 0; i < 8; ++i) {
    SceneSphere s;
    s.node = i;
    // Sphere 3 has no figure and sphere 6 gets 50; the others have their own index as figure.
    s.has_figure = i != 3;
    s.figure = i == 6 ? 50.0 : static_cast<double>(i);
    scene.spheres.push_back(s);
  }
  auto nodes = [](const std::vector<Leader>& leaders) {
    std::vector<std::size_t> out;
    for (const Leader& l : leaders) out.push_back(l.node);
    return out;
  };
  // Five leaders by falling figure: 50, 7, 5, 4, 2. Node 3 is passed over for want of a figure,
  // and node 1 would be the sixth.
  EXPECT_EQ(nodes(figure_leaders(scene, {}, false)), (std::vector<std::size_t>{6, 7, 5, 4, 2}));
  std::vector<CityBox> city(3);
  city[0] = {false, 0, true, 900, 0, {}, {}};
  city[1] = {false, 0, true, 800, 6, {}, {}};  // already a leader
  city[2] = {false, 0, false, 0, 1, {}, {}};
  // City leaders are added behind the sphere leaders and not sorted in among them, so node 0 comes
  // last despite its 900. Node 6 is not repeated, and node 1 has no figure in its box. With the
  // flag off, the boxes are ignored.
  EXPECT_EQ(nodes(figure_leaders(scene, city, true)), (std::vector<std::size_t>{6, 7, 5, 4, 2, 0}));
  EXPECT_EQ(nodes(figure_leaders(scene, city, false)), (std::vector<std::size_t>{6, 7, 5, 4, 2}));

  testing::TopologyFixture f;
  const std::string svc = f.node("Service", "s", "ns");
  std::vector<std::string> pods;
  for (int i = 0; i < 10; ++i) {
    pods.push_back(f.node("Pod", "p" + std::to_string(i), "ns"));
    f.link(svc, pods.back(), "routes");
  }
  f.link(svc, f.node("Pod", "unplaced", "ns"), "routes");
  const auto model = testing::model_of(f.topology);
  Scene3d placed;
  placed.node_sphere.assign(model->nodes.size(), std::nullopt);
  // Stops one short of the end, so the last node, the pod "unplaced", is left without a sphere.
  for (std::size_t i = 0; i + 1 < model->nodes.size(); ++i) placed.node_sphere[i] = i;
  std::vector<std::optional<RouteFigure>> figures(model->links.size());
  for (std::size_t i = 0; i < figures.size(); ++i) {
    // Since 7 and 10 share no factor, links 0 to 9 get the ten values 0 to 9 once each in mixed
    // order, so the expected ranking has no ties.
    figures[i] = RouteFigure{static_cast<double>((i * 7) % 10), 0};
  }
  // By far the largest figure, so this link would lead the result if links with an undrawn end
  // were not skipped.
  figures.back() = RouteFigure{1e9, 0};  // its pod has no sphere
  figures[2].reset();
  // Traffic per link: 0, 7, -, 1, 8, 5, 2, 9, 6, 3; the zero is not busy.
  EXPECT_EQ(busiest_links(*model, figures, placed),
            (std::vector<std::size_t>{7, 4, 1, 8, 5, 9, 6, 3}));
}

}  // namespace
}  // namespace tarvelin::app
