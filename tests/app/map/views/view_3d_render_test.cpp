// The 3D map drawn for real: the window loop runs against a private Xvfb
// server with Mesa's software renderer, `graph_view_3d` paints a small map
// and the frame is read back where the scene says its objects stand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/map/scene/gpu3d.hpp"
#include "app/map/state/map_state.hpp"
#include "app/map/views/view_3d.hpp"
#include "platform/ui/window.hpp"
#include "tests/app/map/map_fixture.hpp"
#include "tests/platform/ui/process.hpp"

namespace tarvelin::app {
namespace {

namespace ui = platform::ui;
using namespace std::chrono_literals;
using Pixel = std::array<int, 4>;

class View3dRender : public ::testing::Test {
 protected:
  // One server serves the whole suite. The variables must be set before a window opens, because
  // the window and GL libraries read them then. Removing the Wayland ones keeps a desktop session
  // from being picked instead of the private display. A failed assertion returns early and leaves
  // the environment as it was.
  static void SetUpTestSuite() {
    xvfb_ = new ui::testing::Xvfb();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  static ui::testing::Xvfb* xvfb_;
};
ui::testing::Xvfb* View3dRender::xvfb_ = nullptr;

// Closes the window if a run hangs, so that a lost frame or screenshot ends in a failed check and
// not in a stuck test. The limit is 600 waits of 50 ms, about 30 seconds.
struct Watchdog {
  explicit Watchdog(ui::UiHandle handle) : handle_(std::move(handle)) {
    // Started in the constructor body, when the handle and both flags the thread uses are already
    // initialised.
    thread_ = std::thread([this] {
      for (int i = 0; i < 600 && !done_; ++i) std::this_thread::sleep_for(50ms);
      if (!done_) {
        // Set before the close command goes out, so the flag is already true when the window loop
        // ends because of it.
        fired_ = true;
        handle_.send_viewport_command({ui::ViewportCommandKind::Close});
      }
    });
  }
  // A joinable std::thread must be joined before it is destroyed, or the program terminates. The
  // thread looks at done_ between waits, so this takes about 50 ms at most.
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  ui::UiHandle handle_;
  std::atomic<bool> done_ = false;
  std::atomic<bool> fired_ = false;
  std::thread thread_;
};

// Reads one RGBA pixel, with positions outside the picture moved to its edge. The image must not
// be empty, as the clamp needs an upper bound of at least 0; the tests check the width first. In a
// picture 560 wide, (3, 2) starts at byte (2 * 560 + 3) * 4 = 4492.
Pixel pixel(const ui::Image& image, int x, int y) {
  x = std::clamp(x, 0, static_cast<int>(image.width) - 1);
  y = std::clamp(y, 0, static_cast<int>(image.height) - 1);
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr float window_w = 560, window_h = 360;
// Covers the whole window from its origin, so points projected into this rectangle can be used as
// pixel positions in the screenshot.
const MapRect map_rect{0, 0, window_w, window_h};

// One namespace: a busy pod, a calm one and a failed one behind a Deployment.
core::Topology small_cluster() {
  testing::TopologyFixture f;
  const std::string ns = f.node("Namespace", "shop");
  const std::string deploy = f.node("Deployment", "web", "shop");
  f.link(ns, deploy, "contains");
  struct PodCase {
    const char* name;
    const char* status;
    double cpu;
  };
  for (const PodCase& p : {PodCase{"busy", "Ready", 1800}, PodCase{"calm", "Ready", 100},
                           PodCase{"broken", "Failed", 50}}) {
    const std::string pod = f.node("Pod", p.name, "shop", p.status);
    // last() refers to the node just added, so the figures must be set before the next node()
    // call. Memory is the same for all three pods and only the CPU use tells them apart.
    f.last().cpu_used = p.cpu;
    f.last().memory_used = 256.0 * 1024 * 1024;
    f.link(deploy, pod, "owns");
  }
  return f.topology;
}

GraphMapPanel panel_for(bool city) {
  GraphMapPanel panel;
  ReadResult result;
  result.outcome = build_model_pair(small_cluster());
  panel.latest = std::move(result);
  // Taken from the panel after the result has moved into it, so that the layout and the panel
  // refer to the same model.
  const auto model = latest_model(panel)->model;
  panel.visible.assign(model->nodes.size(), true);
  panel.layout = finish_layout(layout_graph(*model, panel.visible, false), model, false);
  panel.city = city;
  panel.showcase = true;  // no legends or controls over the picture
  return panel;
}

// Draws the panel's map in a window and returns the second frame as drawn.
ui::Image draw(GraphMapPanel& panel) {
  ui::NativeOptions options;
  options.width = static_cast<int>(window_w);
  options.height = static_cast<int>(window_h);
  // These live outside the callbacks, which fill them by reference while run_native is running and
  // leave them to be checked afterwards.
  std::optional<ui::Image> shot;
  std::string created;
  std::unique_ptr<Watchdog> watchdog;
  auto ran = ui::run_native(options, [&](ui::CreationContext& context) -> Result<ui::UpdateFn> {
    watchdog = std::make_unique<Watchdog>(context.ui);
    // The error is kept and not returned, so the window still runs and the message shows up in the
    // check after the loop.
    if (auto made = create_graph3d_pipelines(context.memory); !made) created = made.error();
    return [&](ui::Frame& frame) {
      // Origin position, full size and no padding make the ImGui window's content line up with
      // map_rect.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(window_w, window_h));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("map", nullptr, ImGuiWindowFlags_NoDecoration);
      graph_view_3d(frame, Language::en, panel, map_rect);
      ImGui::End();
      ImGui::PopStyleVar();
      // The picture asked for here arrives with a later frame, which is why closing waits for the
      // other branch.
      if (frame.number == 1) {
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Screenshot});
      } else if (frame.screenshot) {
        shot = std::move(frame.screenshot);
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
      }
    };
  });
  EXPECT_TRUE(ran) << (ran ? "" : ran.error());
  EXPECT_TRUE(created.empty()) << created;
  // The watchdog is null if the creation callback was never reached.
  EXPECT_FALSE(watchdog && watchdog->fired_);
  // An empty image has width 0, which fails the callers' width assertion before any pixel is read.
  if (!shot) return {};
  // Setting this variable to a directory keeps the pictures for a look by eye. The write result is
  // dropped, so a bad path does not fail the test.
  if (const char* dir = std::getenv("TARVELIN_GPU3D_SHOT")) {
    (void)ui::write_image(std::string(dir) + (panel.city ? "/view3d_city.png" : "/view3d.png"),
                          *shot);
  }
  return std::move(*shot);
}

// Where a scene point lands for the camera the frame stored.
std::optional<ImVec2> screen_of(const GraphMapPanel& panel, Vec3 p) {
  const auto m = camera_projection(*panel.camera3d, window_w / window_h);
  // Radius 0, because only the position is wanted. The camera must already be stored, so a frame
  // has to be drawn first.
  const ProjectedSphere s = project_sphere(m, camera_basis(*panel.camera3d).eye, p, 0, map_rect);
  if (!s.visible) return std::nullopt;
  return ImVec2(s.x, s.y);
}

TEST_F(View3dRender, AFailedPodStandsHighAndRed) {
  GraphMapPanel panel = panel_for(false);
  const ui::Image shot = draw(panel);
  ASSERT_EQ(shot.width, static_cast<std::uint32_t>(window_w));
  ASSERT_TRUE(panel.camera3d) << "the frame keeps its camera";

  const GraphModel& model = *panel.layout->model;
  // Rebuilt from the very layout that was drawn, so the sphere positions match the picture.
  const Scene3d scene =
      build_scene3d(model.nodes, model.status_ranks, panel.layout->base, SizeMode::Kind);
  const auto broken = scene.node_sphere[testing::index_named(model, "Pod", "broken")];
  const auto calm = scene.node_sphere[testing::index_named(model, "Pod", "calm")];
  ASSERT_TRUE(broken && calm);
  const SceneSphere& b = scene.spheres[*broken];
  const SceneSphere& c = scene.spheres[*calm];
  EXPECT_GT(b.centre[1], c.centre[1]) << "failed objects stand highest";
  const auto bs = screen_of(panel, b.centre), cs = screen_of(panel, c.centre);
  ASSERT_TRUE(bs && cs);
  // Screen y grows downwards, so the smaller value is the higher one.
  EXPECT_LT(bs->y, cs->y) << "and so higher on the screen";

  // Below the centre, clear of the kind icon drawn over it.
  const auto m = camera_projection(*panel.camera3d, window_w / window_h);
  const float r =
      project_sphere(m, camera_basis(*panel.camera3d).eye, b.centre, b.radius, map_rect).radius;
  // At 0.8 of the projected radius the sample is still inside the disc. The margin of 60 out of
  // 255 leaves room for shading.
  const Pixel red = pixel(shot, static_cast<int>(bs->x), static_cast<int>(bs->y + r * 0.8f));
  EXPECT_GT(red[0], red[1] + 60) << "danger red";
  EXPECT_GT(red[0], red[2] + 60);
  const Pixel ready = pixel(shot, static_cast<int>(cs->x), static_cast<int>(cs->y + r * 0.8f));
  EXPECT_GT(ready[1], ready[0]) << "a ready pod is green";
  const Pixel bg = pixel(shot, static_cast<int>(window_w) - 4, static_cast<int>(window_h) / 2);
  const Colour4 want = colour4(current_palette().background);
  EXPECT_NEAR(bg[0], want[0] * 255, 2) << "background of the picture";
}

TEST_F(View3dRender, TheCitysTallestBuildingIsTheBusiestPod) {
  GraphMapPanel panel = panel_for(true);
  const ui::Image shot = draw(panel);
  ASSERT_EQ(shot.width, static_cast<std::uint32_t>(window_w));
  ASSERT_TRUE(panel.camera3d);
  const GraphModel& model = *panel.layout->model;
  const std::vector<CityBox> city = build_city_boxes(model.nodes, panel.layout->base.positions);
  const CityBox* busy = nullptr;
  const CityBox* tallest = nullptr;
  // half[1] is half a building's height. The strict comparison keeps the first of equals, and the
  // pointers stay valid because the vector is not changed.
  for (const CityBox& box : city) {
    if (model.nodes[box.node].name == "busy") busy = &box;
    if (!tallest || box.half[1] > tallest->half[1]) tallest = &box;
  }
  ASSERT_TRUE(busy);
  EXPECT_EQ(tallest, busy);

  // Just under its roof the building stands in accent blue (a pod without limits).
  const auto roof =
      screen_of(panel, {busy->centre[0], busy->centre[1] + busy->half[1] * 0.85f, busy->centre[2]});
  // Half the height times 0.85 above the centre is 92.5% of the way up the building; the factor
  // 1.2 further down lands at 110%, just over the roof.
  ASSERT_TRUE(roof);
  const Pixel p = pixel(shot, static_cast<int>(roof->x), static_cast<int>(roof->y));
  EXPECT_GT(p[2], p[0] + 40) << "accent blue at (" << roof->x << ", " << roof->y << ")";
  // Over its roof is open sky.
  const auto sky_at =
      screen_of(panel, {busy->centre[0], busy->centre[1] + busy->half[1] * 1.2f, busy->centre[2]});
  ASSERT_TRUE(sky_at);
  const Pixel sky = pixel(shot, static_cast<int>(sky_at->x), static_cast<int>(sky_at->y));
  const Colour4 want = colour4(current_palette().background);
  EXPECT_NEAR(sky[2], want[2] * 255, 3) << "nothing stands higher";
}

}  // namespace
}  // namespace tarvelin::app
