// The bubbles view's camera (fit, wheel, sweep), its hit test and its fills.
#include "app/map/views/bubbles_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/map/views/map_panels.hpp"

namespace tarvelin::app {
namespace {

// The centre, (224, 124), is written out as plain numbers in the tests below, and the expected
// zooms rest on the 24-point margin of each side (448 - 2 * 24 = 400). A change of this size has
// to be carried into all of them.
const MapRect view{0, 0, 448, 248};  // 400 x 200 inside the margin

// The expected zoom is the smaller of 400 / width and 200 / height, held between 0.01 and 1.25.
// The 800 x 800 world gives min(0.5, 0.25) = 0.25, and the 1600 x 20 one min(0.25, 10) = 0.25. A
// world that cannot be divided by gets zoom 1 instead.
TEST(BubblesView, FitBubbles) {
  struct Case {
    const char* what;
    MapRect world;
    MapPoint centre;
    float zoom;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases{
      {"height limits", {0, 0, 800, 800}, {400, 400}, 0.25f},
      {"width limits", {-100, -10, 1500, 10}, {700, 0}, 0.25f},
      {"never closer than 1.25", {0, 0, 10, 10}, {5, 5}, 1.25f},
      {"never farther than 0.01", {0, 0, 1e6f, 1e6f}, {5e5f, 5e5f}, 0.01f},
      {"a flat world: zoom 1 at its centre", {10, 20, 10, 40}, {10, 30}, 1.0f},
      {"an empty rectangle: the origin", MapRect{}, {0, 0}, 1.0f},
      {"an infinite corner: no infinite centre", {0, 0, inf, 5}, {0, 0}, 1.0f},
  };
  for (const Case& c : cases) {
    const BubbleCamera got = fit_bubbles(c.world, view);
    EXPECT_FLOAT_EQ(got.centre.x, c.centre.x) << c.what;
    EXPECT_FLOAT_EQ(got.centre.y, c.centre.y) << c.what;
    EXPECT_FLOAT_EQ(got.zoom, c.zoom) << c.what;
  }
  // A view smaller than its margin still fits (each side at least 1 point).
  EXPECT_FLOAT_EQ(fit_bubbles({0, 0, 100, 100}, {0, 0, 20, 20}).zoom, 0.01f);
}

TEST(BubblesView, WheelZoomsAboutThePointerWithinItsLimits) {
  const MapPoint anchor{300, 50};
  // Inverse of the camera's mapping: the offset from the view's centre divided by the zoom, plus
  // the camera's centre. At zoom 1 about {10, 20} the anchor lies over (86, -54).
  auto world_under = [](const BubbleCamera& c, MapPoint p) {
    return MapPoint{(p.x - 224) / c.zoom + c.centre.x, (p.y - 124) / c.zoom + c.centre.y};
  };
  struct Case {
    const char* what;
    float zoom, dy, factor, want;
  };
  // The scroll's exponent is 0.002 per point, capped at 0.5 either way, so 100 points give
  // exp(0.2) and 500 are already past the cap. The pinch factor multiplies that, and the limits
  // apply last: 5 * exp(0.5) is about 8.2 and ends at 6.
  const std::vector<Case> cases{
      {"+500 points: exp(0.5)", 1, 500, 1, std::exp(0.5f)},
      {"-500 points: exp(-0.5)", 1, -500, 1, std::exp(-0.5f)},
      {"+5000 points is capped alike", 1, 5000, 1, std::exp(0.5f)},
      {"a pinch", 1, 0, 2, 2},
      {"scroll then pinch", 1, 100, 2, 2 * std::exp(0.2f)},
      {"never beyond 6", 5, 500, 1, 6},
      {"never below 0.01", 0.011f, -500, 0.5f, 0.01f},
      {"nothing", 2, 0, 1, 2},
  };
  for (const Case& c : cases) {
    const BubbleCamera before{{10, 20}, c.zoom};
    const BubbleCamera after = bubble_zoom(before, c.dy, c.factor, anchor, view);
    EXPECT_NEAR(after.zoom, c.want, 1e-5) << c.what;
    // This also runs for the rows stopped by a limit, so the centre has to follow from the limited
    // zoom, not the requested one. For the pinch to 2 the centre moves from (10, 20) to (48, -17).
    const MapPoint a = world_under(before, anchor), b = world_under(after, anchor);
    EXPECT_NEAR(a.x, b.x, 1e-2) << c.what;
    EXPECT_NEAR(a.y, b.y, 1e-2) << c.what;
  }
}

// Only the two namespaces are stops, in list order; the node and the pod must not become one.
BubbleLayout sweep_layout() {
  BubbleLayout layout;
  layout.circles = {
      {std::nullopt, "node", 0, 0, 500, BubbleLevel::ClusterNode, 3},
      {std::nullopt, "a", 0, 0, 30, BubbleLevel::Namespace, 3},
      {3, "pod", 0, 0, 8, BubbleLevel::Pod, 3},
      {std::nullopt, "b", 200, 0, 80, BubbleLevel::Namespace, 3},
  };
  return layout;
}

TEST(BubblesView, SweepHoldsEachNamespaceThenMoves) {
  const BubbleLayout layout = sweep_layout();
  // The framed square reaches 20 units past the circle: 30 + 20 = 50 here, 80 + 20 = 100 for b.
  // The zooms are 1.25 (limited from 2) and 1.
  const BubbleCamera a = fit_bubbles({-50, -50, 50, 50}, view);
  const BubbleCamera b = fit_bubbles({100, -100, 300, 100}, view);
  struct Case {
    double elapsed;
    float e;  // the blend from the current stop
    bool from_a;
  };
  // Each stop takes 5.5 seconds: still at rest at 3.5, halfway at 4.5, at the next stop by 5.5.
  // After the last stop the sweep wraps, so 11 is the first again. A time before the start shows
  // the first stop.
  for (const Case& c :
       {Case{0, 0, true}, Case{3.5, 0, true}, Case{4.5, 0.5f, true}, Case{5.5, 0, false},
        Case{10, 0.5f, false}, Case{11, 0, true}, Case{-3, 0, true}}) {
    const auto got = bubble_sweep_camera(layout, 100.0, 100.0 + c.elapsed, view);
    ASSERT_TRUE(got);
    const BubbleCamera& from = c.from_a ? a : b;
    const BubbleCamera& to = c.from_a ? b : a;
    EXPECT_NEAR(got->centre.x, from.centre.x + (to.centre.x - from.centre.x) * c.e, 1e-3)
        << c.elapsed;
    // Zoom blends by ratio while the centre blends linearly: halfway from 1.25 to 1 is sqrt(1.25),
    // about 1.118, not 1.125.
    EXPECT_NEAR(got->zoom, from.zoom * std::pow(to.zoom / from.zoom, c.e), 1e-5) << c.elapsed;
  }
  BubbleLayout none;
  none.circles = {{std::nullopt, "node", 0, 0, 50, BubbleLevel::ClusterNode, 3}};
  EXPECT_FALSE(bubble_sweep_camera(none, 0, 4, view));
}

TEST(BubblesView, HitTestPrefersPodsThenTheFirstClusterNode) {
  BubbleLayout layout;
  // Order matters here, as the expected values are positions in this list, not the circles' first
  // field: p2 holds 3 but is hit as 6.
  layout.circles = {
      {std::nullopt, "Not scheduled", -300, 0, 60, BubbleLevel::ClusterNode, 3},
      {std::nullopt, "ns", -300, 0, 30, BubbleLevel::Namespace, 3},
      {9, "lost", -300, 0, 8, BubbleLevel::Pod, 3},
      {1, "node", 0, 0, 100, BubbleLevel::ClusterNode, 3},
      {std::nullopt, "ns", 0, 0, 60, BubbleLevel::Namespace, 3},
      {2, "p1", -20, 0, 15, BubbleLevel::Pod, 3},
      {3, "p2", -10, 0, 15, BubbleLevel::Pod, 3},
      {4, "other node", 150, 0, 100, BubbleLevel::ClusterNode, 3},
  };
  const BubbleCamera camera{{0, 0}, 1};
  auto at = [&](float x, float y) { return bubble_hit(layout, camera, view, {x + 224, y + 124}); };
  struct Case {
    const char* what;
    MapPoint world;
    std::optional<std::size_t> want;
  };
  const std::vector<Case> cases{
      {"two pods: the last", {-15, 0}, 6},
      {"one pod", {-30, 0}, 5},
      {"a namespace between pods: its node", {0, 40}, 3},
      {"the node's margin", {0, 90}, 3},
      {"where two nodes meet: the first", {75, 0}, 3},
      {"the other node alone", {200, 0}, 7},
      {"a pod without a node", {-300, 0}, 2},
      {"the not-scheduled circle itself", {-300, 50}, std::nullopt},
      {"empty space", {0, 200}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.world.x, c.world.y), c.want) << c.what;
  // The zoom scales the radii: 31 points above p1's centre miss it at zoom 2
  // (15.5 units), 7 points hit it at zoom 0.5 (14 units).
  EXPECT_EQ(bubble_hit(layout, {{-20, 0}, 2}, view, {224, 124 + 31}),
            std::optional<std::size_t>(3));
  // p2 comes later and would win a tie, but its centre is 10 units aside and so about 17.2 away,
  // outside its radius of 15.
  EXPECT_EQ(bubble_hit(layout, {{-20, 0}, 0.5f}, view, {224, 124 + 7}),
            std::optional<std::size_t>(5));
}

TEST(BubblesView, FillsScaleEveryChannelOfThePremultipliedColour) {
  // Channels round to nearest, alpha included (216.75 becomes 217, 0.55 becomes 1), and stop at
  // 255 when the factor exceeds 1.
  EXPECT_EQ(scale_premultiplied({200, 100, 0, 255}, 0.85f), (Rgba{170, 85, 0, 217}));
  EXPECT_EQ(scale_premultiplied({200, 100, 1, 255}, 0.55f), (Rgba{110, 55, 1, 140}));
  EXPECT_EQ(scale_premultiplied({255, 255, 255, 255}, 2.0f), (Rgba{255, 255, 255, 255}));
  const Palette& p = palette(Theme::Light);
  EXPECT_EQ(status_colour(p, 0), p.error);
  EXPECT_EQ(status_colour(p, 1), p.warning);
  EXPECT_EQ(status_colour(p, 2), p.text_weak);
  EXPECT_EQ(status_colour(p, 3), p.ok);
}

}  // namespace
}  // namespace tarvelin::app
