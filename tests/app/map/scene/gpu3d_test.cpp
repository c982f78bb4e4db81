// The 3D map's pipelines for real: the window loop runs against a private
// Xvfb server with Mesa's software renderer, a known scene is painted
// through the ImGui draw callback and the frame is read back.
#include "app/map/scene/gpu3d.hpp"

// Must stand before the GL headers: with it, glext.h declares functions such as glBindFramebuffer,
// called below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/map/scene/kind_icons.hpp"
#include "app/map/scene/orbit_camera.hpp"
#include "platform/ui/window.hpp"
#include "tests/platform/ui/process.hpp"

namespace tarvelin::app {
namespace {

namespace ui = platform::ui;
using namespace std::chrono_literals;

using Pixel = std::array<int, 4>;

// One Xvfb server serves the whole suite. The environment must be in place before a test opens its
// window: DISPLAY points at the private server, software rendering is forced, and the Wayland
// variables are removed so that a desktop session isn't picked instead.
class Gpu3d : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new ui::testing::Xvfb();
    // A failed assertion returns from here, so the variables below keep their values.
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
ui::testing::Xvfb* Gpu3d::xvfb_ = nullptr;

// Closes a run that never finishes instead of hanging the test binary.
struct Watchdog {
  // The thread works on this object through its pointer, so the object must stay in place; the
  // tests hold it in a unique_ptr.
  explicit Watchdog(ui::UiHandle handle) : handle_(std::move(handle)) {
    thread_ = std::thread([this] {
      // 600 naps of 50 ms give a run about 30 seconds. Short naps also let the join in the
      // destructor return soon after done_ is set.
      for (int i = 0; i < 600 && !done_; ++i) std::this_thread::sleep_for(50ms);
      if (!done_) {
        fired_ = true;
        handle_.send_viewport_command({ui::ViewportCommandKind::Close});
      }
    });
  }
  ~Watchdog() {
    // done_ goes first, or join would wait out the full time. The join is needed too: destroying a
    // joinable std::thread ends the program.
    done_ = true;
    thread_.join();
  }
  ui::UiHandle handle_;
  std::atomic<bool> done_ = false;
  std::atomic<bool> fired_ = false;
  std::thread thread_;
};

Pixel pixel(const ui::Image& image, int x, int y) {
  // Rows are tightly packed, 4 bytes a pixel. x and y must lie inside the image.
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expect_near(Pixel got, Pixel want, int tolerance, const std::string& what) {
  // Compares red, green and blue; the alpha in want is not looked at.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], tolerance)
        << what << ", channel " << i;
  }
}

// A one-pixel line may fall on the row above or below the projected point.
Pixel closest_in_column(const ui::Image& image, int x, int y, Pixel want) {
  // The projected row wins a tie, as a neighbour must be strictly closer. y needs a row on both
  // sides.
  Pixel best = pixel(image, x, y);
  auto error = [&](Pixel p) {
    return std::abs(p[0] - want[0]) + std::abs(p[1] - want[1]) + std::abs(p[2] - want[2]);
  };
  for (int dy : {-1, 1}) {
    Pixel p = pixel(image, x, y + dy);
    if (error(p) < error(best)) best = p;
  }
  return best;
}

// Turns a 0..1 channel into 0..255, rounded to nearest: 0.35 gives 89.25 and so 89.
int byte(float v) { return static_cast<int>(std::lround(v * 255)); }

// The scene: a camera on the +z axis looking at the origin; a red sphere at
// the origin; a green line through it and a faded white line above it; a
// blue box behind the sphere.
const ImVec2 view_min(40, 40), view_max(280, 200);
const OrbitCamera scene_camera{0, 0, 10, {0, 0, 0}};
constexpr std::array<float, 3> background{0.1f, 0.1f, 0.15f};

Graph3dFrame scene() {
  Graph3dFrame frame;
  // 240 by 160 points, an aspect of 1.5. screen_of has to work this out the same way, or its
  // points would miss the picture.
  const float aspect = (view_max.x - view_min.x) / (view_max.y - view_min.y);
  frame.globals.view_proj = camera_projection(scene_camera, aspect);
  const CameraBasis b = camera_basis(scene_camera);
  frame.globals.eye = {b.eye[0], b.eye[1], b.eye[2], 1};
  frame.globals.right = {b.right[0], b.right[1], b.right[2], 0};
  frame.globals.up = {b.up[0], b.up[1], b.up[2], 0};
  frame.globals.light = {0.35f, 0.8f, 0.5f, 0};
  frame.width = static_cast<std::uint32_t>(view_max.x - view_min.x);
  frame.height = static_cast<std::uint32_t>(view_max.y - view_min.y);
  frame.background = background;
  add_line(frame, {{-4, 0.05f, 1}, {0, 1, 0, 1}}, {{4, 0.05f, 1}, {0, 1, 0, 1}});
  add_line(frame, {{-4, 2, 0}, {1, 1, 1, 0.35f}}, {{4, 2, 0}, {1, 1, 1, 0.35f}});
  // The second group holds half sizes: the box spans y -2.1 to -0.9 and its front face is at z
  // -4.5.
  add_box(frame, {{0, -1.5f, -5, 0}, {6, 0.6f, 0.5f, 0}, {0, 0, 1, 1}});
  add_sphere(frame, {{0, 0, 0, 1}, {1, 0, 0, 1}});
  return frame;
}

// Where a scene point lands in the read-back image (top row first).
std::array<int, 2> screen_of(Vec3 p) {
  const float aspect = (view_max.x - view_min.x) / (view_max.y - view_min.y);
  const auto m = camera_projection(scene_camera, aspect);
  float c[4];
  // The matrix is stored by columns, and p is taken as a point with w = 1.
  for (int r = 0; r < 4; ++r) c[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  // Dividing by w gives -1..1 across the picture, so 0, 0 lands in its middle at 160, 120. y is
  // flipped below because rows count downwards.
  const float x = c[0] / c[3], y = c[1] / c[3];
  return {static_cast<int>(view_min.x + (x * 0.5f + 0.5f) * (view_max.x - view_min.x)),
          static_cast<int>(view_min.y + (0.5f - y * 0.5f) * (view_max.y - view_min.y))};
}

TEST_F(Gpu3d, KnownSceneRendersExpectedColoursThroughTheDrawCallback) {
  ui::NativeOptions options;
  options.width = 320;
  options.height = 240;
  std::optional<ui::Image> shot;
  std::string created;
  std::unique_ptr<Watchdog> watchdog;
  auto ran = ui::run_native(options, [&](ui::CreationContext& context) -> Result<ui::UpdateFn> {
    watchdog = std::make_unique<Watchdog>(context.ui);
    // A failure is kept in created and the run goes on, so the test can report the reason
    // afterwards.
    if (auto made = create_graph3d_pipelines(context.memory); !made) created = made.error();
    return [&](ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(320, 240));
      // This yellow differs from the picture's background, so pixel 20, 20 shows that painting
      // stays inside the view.
      ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(200, 200, 0, 255));
      ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration);
      ImDrawList* list = ImGui::GetWindowDrawList();
      graph3d_paint_callback(frame.memory, list, view_min, view_max, scene());
      // Drawn after the picture: ImGui's blending must be back.
      list->AddRectFilled(ImVec2(250, 170), ImVec2(270, 190), IM_COL32(255, 255, 255, 128));
      ImGui::End();
      ImGui::PopStyleColor();
      // The image comes with a later frame than the one that asks for it. Until then the scene is
      // painted again.
      if (frame.number == 1) {
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Screenshot});
      } else if (frame.screenshot) {
        shot = std::move(frame.screenshot);
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
      }
    };
  });
  // Checked first: watchdog is filled in by the creation callback and stays null if that never
  // ran.
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(created.empty()) << created;
  EXPECT_FALSE(watchdog->fired_);
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 320);
  // Setting the variable to a directory saves the picture there; a failed write doesn't fail the
  // test.
  if (const char* dir = std::getenv("TARVELIN_GPU3D_SHOT")) {
    (void)ui::write_image(std::string(dir) + "/gpu3d_scene.png", *shot);
  }

  const Pixel bg{byte(background[0]), byte(background[1]), byte(background[2]), 255};
  // Straight at the eye the sphere's normal is +z: 0.38 + 0.62 * l.z / |l|
  // plus a faint highlight.
  const float l = std::sqrt(0.35f * 0.35f + 0.8f * 0.8f + 0.5f * 0.5f);
  // l is about 1.006, so this is 0.38 + 0.308 + 0.0025 = 0.691, or 176. The highlight alone adds
  // 0.64 to green and blue, hence their 1.
  const int red = byte(0.38f + 0.62f * 0.5f / l + 0.0025f);
  auto centre = screen_of({0, 0, 0});
  expect_near(pixel(*shot, centre[0], centre[1]), {red, 1, 1, 255}, 3,
              "sphere centre over the nearer line");
  auto line = screen_of({-3, 0.05f, 1});
  expect_near(closest_in_column(*shot, line[0], line[1], {0, 255, 0, 255}), {0, 255, 0, 255}, 2,
              "line outside the sphere");
  auto faded = screen_of({-3, 2, 0});
  // Red is 26 + 0.35 * 0.9 * 255, about 106. Blending with 0.35 squared would give about 54, far
  // outside the tolerance.
  const Pixel faded_want{bg[0] + byte(0.35f * (1 - background[0])),
                         bg[1] + byte(0.35f * (1 - background[1])),
                         bg[2] + byte(0.35f * (1 - background[2])), 255};
  expect_near(closest_in_column(*shot, faded[0], faded[1], faded_want), faded_want, 2,
              "a faded line blends by its alpha once");
  // The box's front face also points along +z but has other weights: 0.34 + 0.66 * 0.497 = 0.668,
  // or 170.
  const int blue = byte(0.34f + 0.66f * 0.5f / l);
  auto box = screen_of({-4, -1.5f, -4.5f});
  expect_near(pixel(*shot, box[0], box[1]), {0, 0, blue, 255}, 3, "box beside the sphere");
  // The ray through this point meets the plane of the box's front face at y = -0.8 * 14.5 / 10 =
  // -1.16, within the box. Both shapes cover the pixel, so depth has to decide.
  auto hidden = screen_of({0, -0.8f, 0});
  EXPECT_GT(pixel(*shot, hidden[0], hidden[1])[0], 80) << "the nearer sphere hides the box";
  EXPECT_LT(pixel(*shot, hidden[0], hidden[1])[2], 40);
  expect_near(pixel(*shot, 60, 60), bg, 1, "background of the picture");
  expect_near(pixel(*shot, 20, 20), {200, 200, 0, 255}, 1, "window outside the picture");
  // Half-transparent white over the background gives (255 + 26) / 2 = 140 in red; with blending
  // left off the pixel would be plain white.
  expect_near(pixel(*shot, 260, 180),
              {(255 + bg[0]) / 2, (255 + bg[1]) / 2, (255 + bg[2]) / 2, 255}, 2,
              "ImGui blends again after the picture");
}

// Let go before any view drew, the pipelines are built again by the first
// picture, which paints as ever; once drawn they stay.
TEST_F(Gpu3d, ReleasedPipelinesAreBuiltAgainByTheFirstPicture) {
  ui::NativeOptions options;
  options.width = 320;
  options.height = 240;
  std::optional<ui::Image> shot;
  std::string created;
  bool released = false, kept = false;
  std::unique_ptr<Watchdog> watchdog;
  using Held = std::shared_ptr<Graph3dPipelines>;
  auto ran = ui::run_native(options, [&](ui::CreationContext& context) -> Result<ui::UpdateFn> {
    watchdog = std::make_unique<Watchdog>(context.ui);
    if (auto made = create_graph3d_pipelines(context.memory); !made) created = made.error();
    release_undrawn_graph3d_pipelines(context.memory);
    const Held* first = context.memory.get<Held>(graph3d_pipelines_id);
    // The entry must still exist with an empty pointer inside, which is not the same as a missing
    // entry.
    released = first && !*first;
    return [&](ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(320, 240));
      ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration);
      graph3d_paint_callback(frame.memory, ImGui::GetWindowDrawList(), view_min, view_max, scene());
      ImGui::End();
      release_undrawn_graph3d_pipelines(frame.memory);
      const Held* held = frame.memory.get<Held>(graph3d_pipelines_id);
      // Overwritten in each frame; the test reads the value from the last one, after earlier
      // frames have been drawn.
      kept = held && *held;
      if (frame.number == 1) {
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Screenshot});
      } else if (frame.screenshot) {
        shot = std::move(frame.screenshot);
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
      }
    };
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(created.empty()) << created;
  EXPECT_FALSE(watchdog->fired_);
  EXPECT_TRUE(released);
  EXPECT_TRUE(kept);
  EXPECT_TRUE(graph3d_available);
  ASSERT_TRUE(shot);
  const float l = std::sqrt(0.35f * 0.35f + 0.8f * 0.8f + 0.5f * 0.5f);
  auto centre = screen_of({0, 0, 0});
  expect_near(pixel(*shot, centre[0], centre[1]),
              {byte(0.38f + 0.62f * 0.5f / l + 0.0025f), 1, 1, 255}, 3, "sphere centre");
  const Pixel bg{byte(background[0]), byte(background[1]), byte(background[2]), 255};
  expect_near(pixel(*shot, 60, 60), bg, 1, "background of the picture");
}

TEST_F(Gpu3d, TargetsAndBuffersFollowTheFrameSizes) {
  // What one prepare call leaves behind; spheres and lines are buffer capacities in bytes, not
  // counts.
  struct Seen {
    std::array<std::uint32_t, 2> size{};
    unsigned int generation = 0;
    std::size_t spheres = 0, lines = 0;
  };
  std::vector<Seen> seen;
  std::string created;
  std::optional<ImTextureID> pod, pod_again, pods, other, unknown;
  std::size_t icons = 0;
  std::string pod_name;
  std::unique_ptr<Watchdog> watchdog;
  auto ran = ui::run_native({}, [&](ui::CreationContext& context) -> Result<ui::UpdateFn> {
    watchdog = std::make_unique<Watchdog>(context.ui);
    auto made = Graph3dPipelines::create();
    if (!made) {
      created = made.error();
      // The loop still needs an update function; this one closes the window so that the error gets
      // reported.
      return [](ui::Frame& frame) {
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
      };
    }
    std::unique_ptr<Graph3dPipelines> pipelines = std::move(*made);
    // prepare works on its own framebuffer, so the current binding is saved here and put back
    // before the first frame.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    auto prepare = [&](std::uint32_t w, std::uint32_t h, std::size_t spheres) {
      Graph3dFrame frame;
      frame.width = w;
      frame.height = h;
      for (std::size_t i = 0; i < spheres; ++i) add_sphere(frame, {{0, 0, 0, 1}, {1, 1, 1, 1}});
      pipelines->prepare(frame);
      seen.push_back({pipelines->target_size(), pipelines->target_generation(),
                      pipelines->sphere_capacity(), pipelines->line_capacity()});
    };
    // The calls share one set of pipelines and each starts from what the last one left, so their
    // order matters to the checks on growth and rebuilding.
    prepare(0, 0, 0);
    prepare(5000, 300, 33);
    prepare(5000, 300, 2);
    prepare(5000, 301, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    pipelines.reset();
    return [&](ui::Frame& frame) {
      KindIconCache cache;
      pod = kind_icon_texture(cache, frame, "Pod", 32);
      pod_again = kind_icon_texture(cache, frame, "Pod", 30);
      pods = kind_icon_texture(cache, frame, "pods", 32);
      other = kind_icon_texture(cache, frame, "Widget", 32);
      unknown = kind_icon_texture(cache, frame, "Gadget", 32);
      icons = cache.entries.size();
      if (!cache.entries.empty()) pod_name = cache.entries.rbegin()->second.name;
      frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
    };
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(created.empty()) << created;
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].size, (std::array<std::uint32_t, 2>{1, 1})) << "0 x 0 renders into 1 x 1";
  EXPECT_EQ(seen[0].spheres, 32u) << "an empty list leaves a 32-byte buffer";
  EXPECT_EQ(seen[0].lines, 32u);
  EXPECT_EQ(seen[1].size[0], 4096u) << "capped";
  EXPECT_EQ(seen[1].spheres, 2048u) << "33 spheres";
  EXPECT_EQ(seen[2].spheres, 2048u) << "never shrinks";
  EXPECT_EQ(seen[2].generation, seen[1].generation) << "same size, same targets";
  EXPECT_EQ(seen[3].generation, seen[2].generation + 1) << "one pixel more rebuilds";

  // Two empty optionals compare equal, so pod must hold a texture before the comparisons mean
  // anything.
  ASSERT_TRUE(pod);
  EXPECT_EQ(pod, pod_again) << "30 points at scale 1 is the same 32-pixel bucket";
  EXPECT_EQ(pod, pods) << "kinds with one abbreviation share a texture";
  ASSERT_TRUE(other);
  EXPECT_EQ(other, unknown) << "unknown kinds share the generic icon";
  EXPECT_EQ(icons, 2u);
  EXPECT_EQ(pod_name, "graph-icon-pod-32");
}

}  // namespace
}  // namespace tarvelin::app
