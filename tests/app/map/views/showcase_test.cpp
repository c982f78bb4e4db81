// The about page's live map: the automatic 2D view and 3D camera with their
// focus flight and the blend back from the user's view, the 3D claim, and
// whole frames of graph_showcase on a small map.
#include "app/map/views/showcase.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "app/map/scene/gpu3d.hpp"
#include "tests/app/map/map_fixture.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// Distance that fits a sphere of radius 3 into a 45-degree field of view, pulled in to 0.6 of
// that: 0.38268346 is the sine of 22.5 degrees, so the value is about 4.70.
constexpr float fit_of_radius_3 = 3.0f / 0.38268346f * 0.6f;

MapRect rect(float x0, float y0, float x1, float y1) { return MapRect{x0, y0, x1, y1}; }

TEST(Showcase, TheAutomaticCameraOrbitsTheSceneAndFliesToTheFocus) {
  // Empty or degenerate bounds: around the origin at radius 3.
  for (const MapRect& bounds : {MapRect{}, rect(5, 5, 5, 9)}) {
    // The arguments after the focus are its progress, the starting yaw and the seconds shown. The
    // yaw drifts by 0.05 a second, so 0.5 becomes 1.0 after 10. The second rectangle has height
    // but no width and counts as empty too.
    const OrbitCamera c = showcase_camera_3d(bounds, std::nullopt, 0, 0.5f, 10);
    EXPECT_EQ(c.target, (Vec3{0, 0, 0}));
    EXPECT_NEAR(c.distance, fit_of_radius_3, 1e-4);
    EXPECT_NEAR(c.yaw, 0.5f + 0.05f * 10, 1e-6);
    EXPECT_NEAR(c.pitch, 0.62f, 1e-6);
  }
  // 4000 x 3000 layout points: centre (50, 1, 37.5), radius 62.5.
  const MapRect bounds = rect(0, 0, 4000, 3000);
  // Forty layout points make one scene unit, so these bounds become 100 x 75, and the radius is
  // half their diagonal: sqrt(50 * 50 + 37.5 * 37.5) = 62.5.
  const OrbitCamera free = showcase_camera_3d(bounds, std::nullopt, 0, 0, 0);
  EXPECT_NEAR(free.target[0], 50, 1e-4);
  EXPECT_NEAR(free.target[1], 1, 1e-6);
  EXPECT_NEAR(free.target[2], 37.5, 1e-4);
  const float fit = 62.5f / 0.38268346f * 0.6f;
  EXPECT_NEAR(free.distance, fit, 1e-3);

  const ShowcaseFocus failed{MapPoint{400, 800}, 0};
  // The focus carries its status rank beside its point: 0 is failed, 1 a warning. At progress 1
  // the target is the object itself, at 400 / 40 = 10 and 800 / 40 = 20.
  const OrbitCamera there = showcase_camera_3d(bounds, failed, 1, 0, 0);
  EXPECT_NEAR(there.target[0], 10, 1e-4);
  EXPECT_NEAR(there.target[1], 4, 1e-6);  // a failed object stands 4 high
  EXPECT_NEAR(there.target[2], 20, 1e-4);
  EXPECT_NEAR(there.distance, 0.22f * fit, 1e-3);
  EXPECT_NEAR(there.pitch, 0.50f, 1e-6);
  const OrbitCamera half =
      showcase_camera_3d(bounds, ShowcaseFocus{MapPoint{400, 800}, 1}, 0.5f, 0, 0);
  EXPECT_NEAR(half.target[1], 1.5f, 1e-6);                         // halfway to a warning's 2
  // The fit is about 98 and the focus distance 0.22 of it, about 21.6. Their geometric middle is
  // about 46, where a straight average would give about 59.8.
  EXPECT_NEAR(half.distance, std::sqrt(fit * 0.22f * fit), 1e-2);  // geometric
  // Progress is clamped; the focus never turns the camera.
  EXPECT_EQ(showcase_camera_3d(bounds, failed, 3, 0.2f, 1),
            showcase_camera_3d(bounds, failed, 1, 0.2f, 1));
  EXPECT_EQ(showcase_camera_3d(bounds, failed, -1, 0, 0), free);

  struct Case {
    float fit;
    float focus;
  };
  for (const Case c : {Case{10, 4}, Case{30, 6.6f}, Case{3, 3}}) {
    // The focus distance is 0.22 of the fit, but at least 4 and at most the fit itself: 10 gives
    // 2.2 and is raised to 4, 30 gives 6.6, and 3 stays 3 so that the flight does not back away
    // from a tiny scene.
    EXPECT_NEAR(showcase_focus_distance(c.fit), c.focus, 1e-5) << c.fit;
  }
}

TEST(Showcase, TheAutomaticViewFitsTheLayoutAndZoomsToTheFocus) {
  const MapRect canvas = rect(0, 0, 1048, 748);  // 1000 x 700 after the margin
  struct Case {
    const char* name;
    MapRect bounds;
    MapPoint centre;
    float zoom;
  };
  // The tighter axis sets the zoom: "wide" takes min(1000 / 5000, 700 / 1000) = 0.2 and "tall"
  // takes min(1000 / 200, 700 / 1400) = 0.5. A single point has no size to divide by and gets zoom
  // 1 around itself.
  const Case cases[] = {
      {"wide", rect(0, 0, 5000, 1000), {2500, 500}, 0.2f},
      {"tall", rect(-100, -100, 100, 1300), {0, 600}, 0.5f},
      {"small fits at most 1.25", rect(0, 0, 10, 10), {5, 5}, 1.25f},
      {"a single point", rect(7, 9, 7, 9), {7, 9}, 1.0f},
      {"empty", MapRect{}, {0, 0}, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShowcaseView2d view = showcase_view_2d(c.bounds, canvas, std::nullopt, 0);
    EXPECT_NEAR(view.centre.x, c.centre.x, 1e-3);
    EXPECT_NEAR(view.centre.y, c.centre.y, 1e-3);
    EXPECT_NEAR(view.zoom, c.zoom, 1e-5);
  }
  for (const auto& [fit, focus] :
       {std::pair{0.2f, 0.8f}, {0.5f, 1.4f}, {1.25f, 1.4f}, {0.001f, 0.01f}}) {
    // The focus zoom is four times the fit, held between 0.01 and 1.4: 0.2 gives 0.8, 0.5 would
    // give 2 and is cut to 1.4, and 0.001 would give 0.004 and is raised to 0.01.
    EXPECT_NEAR(showcase_focus_zoom(fit), focus, 1e-6) << fit;
  }
  const ShowcaseView2d there =
      showcase_view_2d(rect(0, 0, 5000, 1000), canvas, MapPoint{100, 100}, 1);
  EXPECT_EQ(there.centre, (MapPoint{100, 100}));
  EXPECT_NEAR(there.zoom, 0.8f, 1e-6);
  const ShowcaseView2d half =
      showcase_view_2d(rect(0, 0, 5000, 1000), canvas, MapPoint{100, 100}, 0.5f);
  // The centre moves in a straight line while the zoom does not: halfway from 2500 to 100 is 1300.
  EXPECT_NEAR(half.centre.x, 1300, 1e-3);
  EXPECT_NEAR(half.zoom, 0.4f, 1e-5);  // geometric between 0.2 and 0.8
}

TEST(Showcase, TheCameraBlendsBackFromWhereTheUserLeftIt) {
  const OrbitCamera user{1.0f, 0.3f, 40.0f, {10, 0, 10}};
  const OrbitCamera automatic{2.0f, 0.62f, 10.0f, {0, 1, 0}};
  EXPECT_EQ(blend_camera(user, automatic, 0), user);
  EXPECT_EQ(blend_camera(user, automatic, -2), user);
  const OrbitCamera half = blend_camera(user, automatic, 0.5f);
  EXPECT_NEAR(half.yaw, 1.5f, 1e-6);
  EXPECT_NEAR(half.distance, 20.0f, 1e-4);
  EXPECT_NEAR(half.target[1], 0.5f, 1e-6);
  EXPECT_NEAR(blend_camera(user, automatic, 1).distance, 10.0f, 1e-4);
  // A start distance of 0 has no useful geometric middle, since sqrt(0 * 10) stays 0, so a plain
  // average is expected: (0 + 10) / 2 = 5.
  EXPECT_NEAR(blend_camera(OrbitCamera{0, 0, 0, {}}, automatic, 0.5f).distance, 5.0f, 1e-6);

  const ShowcaseView2d view_user{{100, 100}, 4.0f};
  const ShowcaseView2d view_auto{{0, 0}, 1.0f};
  const ShowcaseView2d mid = blend_view(view_user, view_auto, 0.5f);
  EXPECT_EQ(mid.centre, (MapPoint{50, 50}));
  EXPECT_NEAR(mid.zoom, 2.0f, 1e-5);
  // The upper zoom limit of 6 holds even at blend 0, so a start view beyond it is not returned
  // unchanged.
  EXPECT_EQ(blend_view(ShowcaseView2d{{0, 0}, 100.0f}, view_auto, 0).zoom, 6.0f);
}

TEST(Showcase, TheLiveMapTakesTheThreeDViewAndGivesItBack) {
  graph3d_owner = 2;
  {
    Graph3dClaim claim = Graph3dClaim::take();
    EXPECT_EQ(graph3d_owner.load(), graph3d_no_owner);
    // Both claims end at the closing brace, `moved` first, and the owner must read 2 once both are
    // gone.
    Graph3dClaim moved = std::move(claim);
  }
  EXPECT_EQ(graph3d_owner.load(), 2);
  {
    Graph3dClaim claim = Graph3dClaim::take();
    // A claim gives the old owner back only while the view is still unowned. Restoring 2 here
    // would undo the tab's switch.
    graph3d_owner = 1;  // a tab switched to 3D while the page was open
  }
  EXPECT_EQ(graph3d_owner.load(), 1);
  graph3d_owner = 0;
}

class ShowcaseFrames : public ::testing::Test {
 protected:
  // Only the read result is filled in and no layout is made, so each test chooses when
  // refresh_visible_graph builds one.
  ShowcaseFrames() {
    testing::TopologyFixture f;
    web = f.node("Deployment", "web", "shop");
    pod = f.node("Pod", "web-1", "shop", "Failed");
    f.link(web, pod, "owns");
    state.panel.showcase = true;
    ReadResult read;
    read.context = "ctx";
    read.outcome = build_model_pair(f.topology);
    state.panel.latest = std::move(read);
  }
  // Runs one headless frame on the shared state, so effects carry over from call to call. The
  // short inputs below read: focus, focus progress, blend, seconds, paused.
  bool draw(const ShowcaseInput& input) {
    bool moved = false;
    shell.frame([&](platform::ui::Frame& frame) {
      moved = graph_showcase(state, frame, Language::en, canvas, input);
    });
    return moved;
  }

  testing::ShellHeadless shell;
  ShowcaseState state;
  MapRect canvas = rect(0, 0, 1000, 700);
  std::string web, pod;
};

TEST_F(ShowcaseFrames, TheFocusSelectsItsNodeAndAPauseFollowsTheUsersView) {
  // Before any layout: nothing happens.
  EXPECT_FALSE(draw({pod, 1, 1, 0, false}));
  EXPECT_FALSE(state.panel.selected);
  refresh_visible_graph(state.panel);
  ASSERT_TRUE(state.panel.layout);

  struct Case {
    const char* name;
    std::string focus;  // empty: none
    float progress = 1;
    bool paused = false;
    std::optional<std::string> selected;
  };
  const std::vector<Case> cases = {
      {"arriving at the pod", pod, 1, false, pod},
      {"not started", pod, 0, false, std::nullopt},
      {"not on the map", "ctx/Pod/shop/gone", 1, false, std::nullopt},
      {"paused", pod, 1, true, std::nullopt},
      {"no focus", "", 1, false, std::nullopt},
  };
  // The cases run in order on one state: the first selects the pod, so the second also proves that
  // a selection is cleared again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowcaseInput input;
    if (!c.focus.empty()) input.focus = c.focus;
    input.focus_progress = c.progress;
    input.paused = c.paused;
    EXPECT_FALSE(draw(input));
    EXPECT_EQ(state.panel.selected, c.selected);
    EXPECT_TRUE(state.panel.view_moved);
  }

  // Arrived: the view is centred on the pod at the focus zoom.
  draw({pod, 1, 1, 0, false});
  const std::size_t index = state.panel.layout->model->index_of.at(pod);
  const MapPoint at = *state.panel.layout->base.positions[index];
  EXPECT_NEAR(state.panel.centre2d.x, at.x, 1e-3);
  EXPECT_NEAR(state.panel.centre2d.y, at.y, 1e-3);
  EXPECT_FALSE(state.resume_view);

  // Paused: the user's view stays and is remembered for the blend back.
  state.panel.centre2d = MapPoint{-300, 40};
  state.panel.zoom2d = 3.0f;
  draw({pod, 0, 0, 1, true});
  EXPECT_EQ(state.panel.centre2d, (MapPoint{-300, 40}));
  ASSERT_TRUE(state.resume_view);
  EXPECT_EQ(*state.resume_view, (ShowcaseView2d{{-300, 40}, 3.0f}));
  // Blend 0 after the pause starts exactly there; full blend drops the record.
  draw({std::nullopt, 0, 0, 2, false});
  EXPECT_EQ(state.panel.centre2d, (MapPoint{-300, 40}));
  EXPECT_TRUE(state.resume_view);
  draw({std::nullopt, 0, 1, 3, false});
  EXPECT_FALSE(state.resume_view);
  EXPECT_EQ(state.panel.zoom2d,
            showcase_view_2d(state.panel.layout->base.bounds, canvas, std::nullopt, 0).zoom);
}

TEST_F(ShowcaseFrames, ThreeDIsUsedOnlyWhileNoTabHoldsTheView) {
  refresh_visible_graph(state.panel);
  state.panel.show_3d = true;
  graph3d_available = true;
  graph3d_owner = 1;
  EXPECT_FALSE(showcase_draws_3d(state.panel));
  draw({pod, 1, 1, 0, false});
  // The 3D view stores its camera in the panel, so an empty one shows that it did not run.
  EXPECT_FALSE(state.panel.camera3d);  // the 2D canvas drew it

  graph3d_owner = graph3d_no_owner;
  EXPECT_TRUE(showcase_draws_3d(state.panel));
  draw({pod, 1, 1, 4, false});
  ASSERT_TRUE(state.panel.camera3d);
  EXPECT_NEAR(state.panel.camera3d->pitch, 0.50f, 1e-6);
  EXPECT_NEAR(state.panel.camera3d->target[1], 4.0f, 1e-6);  // the failed pod stands high
  // Paused after the user turned the camera: the drift continues from their heading.
  state.panel.camera3d->yaw = 2.0f;
  draw({pod, 0, 0, 6, true});
  EXPECT_EQ(state.panel.camera3d->yaw, 2.0f);
  // The pause solves the drift formula for its start: 2.0 - 0.05 * 6 = 1.7, so the yaw at second 6
  // is still 2.0 and resuming causes no jump. At second 8 it is 1.7 + 0.4 = 2.1.
  EXPECT_NEAR(state.base_yaw, 2.0f - 0.05f * 6, 1e-6);
  ASSERT_TRUE(state.resume_camera);
  draw({std::nullopt, 0, 1, 8, false});
  EXPECT_FALSE(state.resume_camera);
  EXPECT_NEAR(state.panel.camera3d->yaw, state.base_yaw + 0.05f * 8, 1e-5);
  // These two are global and outlive the test, so they are put back for whatever runs next.
  graph3d_available = false;
  graph3d_owner = 0;
}

}  // namespace
}  // namespace tarvelin::app
