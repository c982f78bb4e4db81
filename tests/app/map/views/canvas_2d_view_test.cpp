// The 2D canvas's figures: the transform, the fit rules, zooming about the
// pointer and its clamps, the hover pick, link styles, the busiest traffic
// links, culling, the usage ring and the label rules; hand-checked values.

#include "app/map/views/canvas_2d_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tests/app/map/map_fixture.hpp"

namespace tarvelin::app {
namespace {

using testing::TopologyFixture;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(Canvas2dView, TransformRoundTripsAndKeepsTheCentreInTheMiddle) {
  const CanvasTransform view{{100, 50}, 2.0f, {400, 300}};
  EXPECT_EQ(view.to_screen({100, 50}), (MapPoint{400, 300}));
  EXPECT_EQ(view.to_screen({110, 40}), (MapPoint{420, 280}));
  EXPECT_EQ(view.to_layout({420, 280}), (MapPoint{110, 40}));
  // The visible rectangle is the canvas in layout units grown by 210.
  const MapRect visible = visible_layout_rect(view, {0, 0, 800, 600});
  EXPECT_EQ(visible, (MapRect{-100 - 210, -100 - 210, 300 + 210, 200 + 210}));
}

TEST(Canvas2dView, FitFollowsTheBoundsWithItsMarginAndCaps) {
  struct Case {
    const char* what;
    MapRect bounds;
    MapRect canvas;
    MapPoint centre;
    float zoom;
  };
  const Case cases[] = {
      {"both axes, the height decides", {0, 0, 400, 200}, {0, 0, 248, 148}, {200, 100}, 0.5f},
      {"never closer than 1.25", {0, 0, 10, 10}, {0, 0, 800, 600}, {5, 5}, 1.25f},
      {"never farther than 0.01", {0, 0, 1e6f, 1e6f}, {0, 0, 800, 600}, {5e5f, 5e5f}, 0.01f},
      {"a canvas smaller than its margin counts as 1",
       {0, 0, 100, 100},
       {0, 0, 20, 20},
       {50, 50},
       0.01f},
      {"one node: zero extent fits at 1", {30, 40, 30, 40}, {0, 0, 800, 600}, {30, 40}, 1.0f},
      {"nothing laid out", MapRect{}, {0, 0, 800, 600}, {0, 0}, 1.0f},
      {"a NaN corner", {nan, 0, 10, 10}, {0, 0, 800, 600}, {0, 0}, 1.0f},
  };
  for (const Case& c : cases) {
    const FitView fit = fit_view(c.bounds, c.canvas);
    EXPECT_FLOAT_EQ(fit.zoom, c.zoom) << c.what;
    EXPECT_FLOAT_EQ(fit.centre.x, c.centre.x) << c.what;
    EXPECT_FLOAT_EQ(fit.centre.y, c.centre.y) << c.what;
  }
}

TEST(Canvas2dView, ZoomKeepsTheLayoutPointUnderTheAnchorAndStaysInRange) {
  EXPECT_FLOAT_EQ(wheel_zoom_factor(100), std::exp(0.2f));
  EXPECT_FLOAT_EQ(wheel_zoom_factor(1000), std::exp(0.5f));
  EXPECT_FLOAT_EQ(wheel_zoom_factor(-1000), std::exp(-0.5f));
  EXPECT_FLOAT_EQ(wheel_zoom_factor(0), 1.0f);
  // Notches become points; with Ctrl the vertical wheel pinches instead.
  EXPECT_EQ(canvas_wheel(0.5f, 2, false), (CanvasWheel{-25, 100, 1}));
  EXPECT_EQ(canvas_wheel(0, 0, true), (CanvasWheel{0, 0, 1}));
  const CanvasWheel pinch = canvas_wheel(3, -1, true);
  EXPECT_EQ(pinch.dx, 0);
  EXPECT_EQ(pinch.dy, 0);
  EXPECT_FLOAT_EQ(pinch.zoom_factor, std::exp(-0.1f));

  struct Case {
    float zoom;
    float factor;
    float want;
  };
  const Case cases[] = {
      {1.0f, std::exp(0.2f), std::exp(0.2f)},
      {6.0f, 1.25f, 6.0f},    // already at the top
      {5.0f, 1.5f, 6.0f},     // clamped on the way
      {0.01f, 0.8f, 0.01f},   // already at the bottom
      {0.02f, 0.25f, 0.01f},  // clamped on the way
      {1.0f, nan, 0.01f},     // no gesture makes the transform singular
  };
  const MapPoint canvas_centre{400, 300};
  const MapPoint anchor{650, 120};
  for (const Case& c : cases) {
    MapPoint centre{10, -20};
    float zoom = c.zoom;
    const MapPoint under = CanvasTransform{centre, zoom, canvas_centre}.to_layout(anchor);
    zoom_about(centre, zoom, anchor, canvas_centre, c.factor);
    EXPECT_FLOAT_EQ(zoom, c.want) << c.zoom << " x " << c.factor;
    const MapPoint after = CanvasTransform{centre, zoom, canvas_centre}.to_screen(under);
    EXPECT_NEAR(after.x, anchor.x, 1e-2) << c.zoom << " x " << c.factor;
    EXPECT_NEAR(after.y, anchor.y, 1e-2) << c.zoom << " x " << c.factor;
  }

  // The keys zoom about the canvas centre: the view centre stays.
  MapPoint centre{10, -20};
  float zoom = 1.0f;
  zoom_about(centre, zoom, canvas_centre, canvas_centre, 1.25f);
  zoom_about(centre, zoom, canvas_centre, canvas_centre, 0.8f);
  zoom_about(centre, zoom, canvas_centre, canvas_centre, 0.8f);
  EXPECT_EQ(centre, (MapPoint{10, -20}));
  EXPECT_FLOAT_EQ(zoom, 0.8f);
}

TEST(Canvas2dView, AFrameTitleTakesALineOfItsOwn) {
  // Screen rectangles; the row above runs from top - 19 to top - 3, the row
  // inside from top + 4 to top + 20 and wants 2 points clear of the content.
  const MapRect upper{100, 100, 300, 200};
  struct Case {
    const char* name;
    MapRect frame;
    float content_top;
    FrameTitlePlace expected;
  };
  const Case cases[] = {
      {"room enough inside", {100, 210, 300, 300}, 232, {true, 214, 210}},
      {"short inside, a clear gap above", {100, 230, 300, 300}, 240, {true, 211, 230}},
      {"short inside, edge to edge with the row above",
       {100, 219, 300, 300},
       225,
       {true, 200, 219}},
      {"short inside, under the frame above: the top rises",
       {100, 215, 300, 300},
       225,
       {true, 207, 203}},
      {"risen to touch the frame above", {100, 210, 300, 300}, 222, {true, 204, 200}},
      {"no room to rise: no title", {100, 205, 300, 300}, 215, {false, 0, 205}},
      {"beside the frame above, not under it", {310, 205, 400, 300}, 215, {true, 186, 205}},
      {"partly under it", {250, 205, 400, 300}, 215, {false, 0, 205}},
      {"nothing placed in it", {100, 205, 300, 300}, inf, {true, 209, 205}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_title_place({upper, c.frame}, 1, c.content_top), c.expected);
  }
  EXPECT_EQ(frame_title_place({upper}, 0, 110), (FrameTitlePlace{true, 81, 100}));
}

// Namespaces of one row each (the namespace, an Ingress, a ConfigMap, a
// Deployment with its Service and one pod), laid out as the map lays them out
// and seen from far to close: wherever a frame's title row is drawn, it lies
// on no node, no node's label and no other frame.
TEST(Canvas2dView, NoFrameTitleFallsOnANodeItsLabelOrAnotherFrame) {
  const GraphModel model = build_graph_model(testing::sample_cluster(6, 1, 1, 1));
  const BaseLayout layout = layout_graph(model, NodeMask(model.nodes.size(), true), false);
  ASSERT_GE(layout.groups.size(), 6u);
  const MapPoint canvas_centre{640, 400};
  for (const float zoom : {0.1f, 0.18f, 0.25f, 0.3f, 0.32f, 0.4f, 0.5f, 0.75f, 0.8f, 1.0f, 3.0f}) {
    SCOPED_TRACE(zoom);
    const CanvasTransform view{rect_centre(layout.bounds), zoom, canvas_centre};
    const std::vector<MapRect> frames = frame_screen_rects(layout.groups, view);
    // Each node's circle with its rings, and its label to the right of it
    // (11-point monospace, 6.6 points a character, on its backing).
    std::vector<MapRect> drawn;
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
      ASSERT_TRUE(layout.positions[i]);
      const MapPoint at = view.to_screen(*layout.positions[i]);
      const float h = node_drawn_half_height(model.nodes[i].kind, zoom);
      const float r = std::max(node_base_size(model.nodes[i].kind) * zoom, 12.0f) / 2.0f;
      const auto label = static_cast<float>(model.nodes[i].name.size()) * 6.6f + 1.5f;
      drawn.push_back({at.x - h, at.y - h, at.x + r + 5 + label, at.y + h});
    }
    const auto overlaps = [](const MapRect& a, const MapRect& b) {
      return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
    };
    std::size_t shown = 0;
    for (std::size_t g = 0; g < frames.size(); ++g) {
      const FrameTitlePlace place = frame_title_place(
          frames, g, frame_content_top(layout.groups[g], model, layout.positions, view));
      if (!place.shown) continue;
      ++shown;
      // From the icon's left to the badge's right.
      const MapRect row{frames[g].min_x + 6, place.row_top, frames[g].max_x - 8,
                        place.row_top + 16};
      const MapRect risen{frames[g].min_x, place.frame_top, frames[g].max_x, frames[g].min_y};
      for (const MapRect& node : drawn) EXPECT_FALSE(overlaps(row, node)) << "frame " << g;
      for (std::size_t other = 0; other < frames.size(); ++other) {
        if (other == g) continue;
        EXPECT_FALSE(overlaps(row, frames[other])) << "frame " << g << " on " << other;
        EXPECT_FALSE(overlaps(risen, frames[other])) << "frame " << g << " on " << other;
      }
    }
    // Close up every frame has its title; far away a stacked frame has no line to spare.
    if (zoom >= 0.32f) {
      EXPECT_EQ(shown, frames.size());
    }
  }
}

TEST(Canvas2dView, OverviewNeedsManyNodesSeenFromFar) {
  EXPECT_TRUE(overview_mode(121, 0.37f));
  EXPECT_FALSE(overview_mode(121, 0.375f));
  EXPECT_FALSE(overview_mode(120, 0.01f));
  EXPECT_TRUE(overview_mode(10000, 0.01f));
}

TEST(Canvas2dView, SweepMovesTheCentreLinearlyAndTheScaleGeometrically) {
  const MapRect canvas{0, 0, 448, 448};    // 400 points inside the margin
  const MapRect near{0, 0, 400, 400};      // fits at 1.0
  const MapRect far{1000, 0, 2600, 1600};  // fits at 0.25
  const FitView start = sweep_view(near, far, canvas, 0);
  EXPECT_FLOAT_EQ(start.zoom, 1.0f);
  EXPECT_EQ(start.centre, (MapPoint{200, 200}));
  const FitView middle = sweep_view(near, far, canvas, 0.5f);
  EXPECT_FLOAT_EQ(middle.zoom, 0.5f);
  EXPECT_FLOAT_EQ(middle.centre.x, 1000);
  EXPECT_FLOAT_EQ(middle.centre.y, 500);
  const FitView end = sweep_view(near, far, canvas, 7);  // clamped to 1
  EXPECT_FLOAT_EQ(end.zoom, 0.25f);
  EXPECT_EQ(end.centre, (MapPoint{1800, 800}));
  // A degenerate frame counts as scale 1 around its middle.
  EXPECT_FLOAT_EQ(sweep_view({5, 5, 5, 5}, {5, 5, 5, 5}, canvas, 0.3f).zoom, 1.0f);
}

TEST(Canvas2dView, BundleClickZoomsCloseEnoughToLeaveTheOverview) {
  const std::vector<std::optional<MapPoint>> positions{MapPoint{0, 0}, MapPoint{9000, 0},
                                                       std::nullopt, MapPoint{100, 40}};
  const MapRect canvas{0, 0, 848, 648};
  PodBundle wide;
  wide.members = {0, 1};
  const FitView far = bundle_fit(wide, positions, canvas);
  EXPECT_FLOAT_EQ(far.zoom, 0.6f);  // the fit would be 800 / 9160
  EXPECT_EQ(far.centre, (MapPoint{4500, 0}));
  PodBundle tight;
  tight.members = {0, 2, 3};  // the unplaced member is left out
  const FitView close = bundle_fit(tight, positions, canvas);
  EXPECT_FLOAT_EQ(close.zoom, std::min(800.0f / 260.0f, 600.0f / 200.0f));
  EXPECT_EQ(close.centre, (MapPoint{50, 20}));
  PodBundle lost;
  lost.members = {2};
  const FitView none = bundle_fit(lost, positions, canvas);
  EXPECT_FLOAT_EQ(none.zoom, 1.0f);
  EXPECT_EQ(none.centre, (MapPoint{0, 0}));
}

TEST(Canvas2dView, SizesOfBundlesAndNodes) {
  EXPECT_FLOAT_EQ(bundle_radius(36), 12.6f);
  EXPECT_FLOAT_EQ(bundle_radius(4), 6.2f);
  EXPECT_FLOAT_EQ(bundle_radius(1000), 18.0f);
  EXPECT_FLOAT_EQ(node_base_size("Namespace"), 34);
  EXPECT_FLOAT_EQ(node_base_size("Node"), 34);
  EXPECT_FLOAT_EQ(node_base_size("Pod"), 28);
}

// Three pods of one workload and a service, placed by hand.
struct PickFixture {
  PickFixture() {
    TopologyFixture f;
    f.node("Deployment", "web", "shop");
    f.node("Pod", "w1", "shop");
    f.node("Pod", "w2", "shop");
    f.node("Service", "front", "shop");
    model = testing::model_of(f.topology);
    BaseLayout base;
    base.positions = {MapPoint{0, 0}, MapPoint{200, 0}, MapPoint{200, 40}, MapPoint{600, 0}};
    base.bounds = {0, 0, 600, 40};
    layout = finish_layout(base, model, false);
    // One bundle of the two pods, its disc drawn apart from them.
    layout.bundles = {PodBundle{0, {1, 2}, {200, 200}, 0, 0, 3}};
    layout.bundle_of = {std::nullopt, 0, 0, std::nullopt};
  }
  std::shared_ptr<const GraphModel> model;
  GraphLayout layout;
};

TEST(Canvas2dView, HoverPicksTheNodeOrBundleUnderThePointer) {
  const PickFixture fx;
  using K = CanvasHover::Kind;
  struct Case {
    const char* what;
    float zoom;
    bool overview;
    MapPoint pointer;  // screen; the canvas centre shows layout (0, 0)
    CanvasHover want;
  };
  // At zoom 1 an ordinary node is drawn 28 wide: picked up to 14 + 4 pixels away.
  // At zoom 0.1 the drawn size is 12: up to 10 pixels.
  const Case cases[] = {
      {"on the node", 1, false, {400, 300}, {K::Node, 0}},
      {"4 pixels beyond the disc", 1, false, {418, 300}, {K::Node, 0}},
      {"just past that", 1, false, {418.5f, 300}, {}},
      {"the small size at low zoom", 0.1f, false, {390, 300}, {K::Node, 0}},
      {"past the small size", 0.1f, false, {389, 300}, {}},
      {"a pod in normal mode", 1, false, {600, 300}, {K::Node, 1}},
      {"overview: the bundle's disc and 3 pixels", 0.1f, true, {428.2f, 320}, {K::Bundle, 0}},
      {"overview: past the bundle's reach", 0.1f, true, {428.4f, 320}, {}},
      {"overview: a bundled pod is no hover", 0.1f, true, {420, 300}, {}},
      {"overview: a loose node by the grid", 0.1f, true, {461, 300}, {K::Node, 3}},
      {"nothing near", 1, false, {100, 100}, {}},
  };
  for (const Case& c : cases) {
    const CanvasTransform view{{0, 0}, c.zoom, {400, 300}};
    EXPECT_EQ(pick_hover(fx.layout, view, c.pointer, c.overview), c.want) << c.what;
  }
}

TEST(Canvas2dView, LinkStylesFollowRelationAndEmphasis) {
  const Palette& p = palette(Theme::Dark);
  struct Case {
    Relation relation;
    std::uint8_t emphasis;
    LinkStyle want;
  };
  const Case cases[] = {
      {Relation::Routes, 0, {1.4f, scaled_colour(p.text, 0.55f), false}},
      {Relation::Owns, 0, {1.3f, scaled_colour(p.text_weak, 0.75f), false}},
      {Relation::Schedules, 0, {1.0f, scaled_colour(p.text_weak, 0.22f), false}},
      {Relation::Mounts, 0, {1.2f, scaled_colour(p.text_weak, 0.70f), true}},
      {Relation::Routes, 1, {1.4f + 0.9f, scaled_colour(p.text, 0.95f), false}},
      {Relation::Mounts, 1, {1.2f + 0.9f, scaled_colour(p.text, 0.95f), true}},
      {Relation::Owns, 2, {1.3f, scaled_colour(p.text_weak, 0.75f * 0.18f), false}},
      {Relation::Mounts, 2, {1.2f, scaled_colour(p.text_weak, 0.70f * 0.18f), true}},
  };
  for (const Case& c : cases) {
    const auto style = link_style(p, c.relation, c.emphasis);
    ASSERT_TRUE(style);
    EXPECT_FLOAT_EQ(style->width, c.want.width);
    EXPECT_EQ(style->colour, c.want.colour);
    EXPECT_EQ(style->dashed, c.want.dashed);
  }
  EXPECT_FALSE(link_style(p, Relation::Contains, 0));
}

TEST(Canvas2dView, TopTrafficLinksAreTheEightBusiestInStableOrder) {
  std::vector<ModelLink> links;
  std::vector<std::optional<RouteFigure>> figures;
  const double traffic[] = {5, 9, 0, 7, 7, 3, 1, 2, 8, 6, 4};
  for (std::size_t i = 0; i < std::size(traffic); ++i) {
    links.push_back({0, 1, Relation::Routes});
    figures.push_back(RouteFigure{traffic[i], 0});
  }
  links.push_back({0, 2, Relation::Routes});  // an end without a position
  figures.push_back(RouteFigure{100, 0});
  links.push_back({0, 1, Relation::Routes});  // no figure
  figures.push_back(std::nullopt);
  const std::vector<std::optional<MapPoint>> positions{MapPoint{0, 0}, MapPoint{1, 1},
                                                       std::nullopt};
  const auto top = top_traffic_links(links, figures, positions);
  const std::vector<TrafficLink> want{{1, 9}, {8, 8}, {3, 7},  {4, 7},
                                      {9, 6}, {0, 5}, {10, 4}, {5, 3}};
  EXPECT_EQ(top, want);
  figures.resize(3);
  links.resize(3);
  EXPECT_EQ(top_traffic_links(links, figures, positions),
            (std::vector<TrafficLink>{{1, 9}, {0, 5}}));
}

TEST(Canvas2dView, VisibleIndicesArePlacedInsideEdgesIncluded) {
  const std::vector<std::optional<MapPoint>> positions{
      MapPoint{0, 0},     MapPoint{10, 10}, std::nullopt,  MapPoint{10.5f, 5},
      MapPoint{-0.1f, 5}, MapPoint{5, 5},   MapPoint{5, 5}};
  const MapRect visible{0, 0, 10, 10};
  EXPECT_EQ(visible_node_indices(positions, visible, positions.size()),
            (std::vector<std::size_t>{0, 1, 5, 6}));
  // Positions beyond the model's node count are not its nodes.
  EXPECT_EQ(visible_node_indices(positions, visible, 6), (std::vector<std::size_t>{0, 1, 5}));
  EXPECT_TRUE(visible_node_indices(positions, MapRect{}, positions.size()).empty());
}

TEST(Canvas2dView, RingPointsRunClockwiseFromTheStart) {
  const float pi = std::numbers::pi_v<float>;
  const auto quarter = ring_points(-pi / 2, pi / 2, 2, {10, 10}, 5);
  ASSERT_EQ(quarter.size(), 3u);
  const MapPoint want[] = {
      {10, 5}, {10 + 5 * std::cos(-pi / 4), 10 + 5 * std::sin(-pi / 4)}, {15, 10}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(quarter[i].x, want[i].x, 1e-4) << i;
    EXPECT_NEAR(quarter[i].y, want[i].y, 1e-4) << i;
  }
  const auto full = ring_points(-pi / 2, 2 * pi, 32, {0, 0}, 1);
  ASSERT_EQ(full.size(), 33u);
  EXPECT_NEAR(full.front().x, full.back().x, 1e-5);
  EXPECT_NEAR(full.front().y, full.back().y, 1e-5);
}

TEST(Canvas2dView, LabelLimitsFollowTheZoom) {
  struct Case {
    float zoom;
    LabelLimits want;
  };
  const Case cases[] = {
      {1.0f, {25, 28}},
      {0.2f, {3, 4}},
      {0.01f, {-2, -2}},
      {nan, {0, 0}},
      {inf, {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()}},
  };
  for (const Case& c : cases) EXPECT_EQ(label_limits(c.zoom), c.want) << c.zoom;
}

TEST(Canvas2dView, LabelsArePlacedByPriorityAndNeverTouch) {
  auto at = [](float x, float y, std::uint8_t priority) {
    LabelCandidate c;
    c.rect = {x, y, x + 50, y + 12};
    c.priority = priority;
    return c;
  };
  const std::vector<LabelCandidate> candidates{
      at(0, 0, 3),       // loses to the selection below
      at(10, 5, 0),      // the selection wins any overlap
      at(200, 0, 2),     // first of two equal ones
      at(220, 0, 2),     // overlaps the one made before it
      at(30, 18, 4),     // 1 pixel below the selection's box: touches its grown box
      at(30, 19.5f, 4),  // clear of it
  };
  EXPECT_EQ(place_labels(candidates), (std::vector<bool>{false, true, true, false, false, true}));
}

}  // namespace
}  // namespace tarvelin::app
