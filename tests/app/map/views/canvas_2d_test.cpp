// The 2D canvas in the real window loop: a small known map is drawn on a
// private Xvfb server with Mesa's software renderer, the frame is read back
// and checked where each object should be, and real pointer and key input
// from xdotool selects, clears, pans, zooms and fits.

#include "app/map/views/canvas_2d.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>

#include "app/map/views/canvas_2d_view.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/widgets/theme.hpp"
#include "platform/ui/window.hpp"
#include "tests/app/map/map_fixture.hpp"
#include "tests/platform/ui/process.hpp"

// Xlib's macros clash with gtest; it comes last.
#include <SDL_syswm.h>

namespace tarvelin::app {
namespace {

namespace ui = platform::ui;
using namespace std::chrono_literals;
using testing::index_named;

using Pixel = std::array<int, 3>;

Pixel pixel(const ui::Image& image, int x, int y) {
  const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2]};
}

int distance(Pixel a, Pixel b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// The pixel nearest in colour to `want` within one pixel of (x, y): rings
// are antialiased and may fall half a pixel off.
Pixel nearest_around(const ui::Image& image, int x, int y, Pixel want) {
  Pixel best = pixel(image, x, y);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const Pixel p = pixel(image, x + dx, y + dy);
      if (distance(p, want) < distance(best, want)) best = p;
    }
  }
  return best;
}

Pixel rgb(Rgba c) { return {c.r, c.g, c.b}; }
// `top` drawn at opacity f over `under`, as straight-alpha blending does.
Pixel blend(Rgba top, Rgba under, float f) {
  auto mix = [f](int t, int u) { return static_cast<int>(std::lround(u + (t - u) * f)); };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b)};
}

// A namespace with a workload of two pods (one failed) behind a service.
struct CanvasMap {
  CanvasMap() {
    testing::TopologyFixture f;
    const auto ns = f.node("Namespace", "shop");
    const auto web = f.node("Deployment", "web", "shop");
    const auto bad = f.node("Pod", "web-bad", "shop", "Failed");
    const auto good = f.node("Pod", "web-good", "shop", "Running");
    const auto front = f.node("Service", "front", "shop");
    for (const auto& id : {web, bad, good, front}) f.link(ns, id, "contains");
    f.link(web, bad, "owns");
    f.link(web, good, "owns");
    f.link(front, bad, "routes");
    pair = build_model_pair(f.topology);
  }
  ModelPair pair;
};

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t frames = 0;
  unsigned long window = 0;
  bool want_shot = false;
  std::optional<ui::Image> shot;
  // Copies of the panel's view and selection after each frame.
  MapPoint centre;
  float zoom = 0;
  bool view_moved = false;
  std::optional<std::string> selected;
  ImVec2 mouse{-1, -1};
  bool down = false;
  std::uint64_t clicks = 0;  // primary presses the frames saw
  std::vector<GraphMapAction> actions;
  std::optional<std::size_t> menu_target;
  bool menu_open = false;

  std::string late;  // the lines of the waits that timed out

  template <class Pred>
  bool wait_until(Pred pred, std::source_location at = std::source_location::current()) {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, 20s, [&] { return pred(*this); })) return true;
    late += " " + std::to_string(at.line());
    return false;
  }
};

TEST(Canvas2dWindow, DrawsTheMapWhereTheTransformSaysAndAnswersRealInput) {
  ui::testing::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");
  const auto env = ui::testing::environment_with({{"DISPLAY", xvfb.display()}});

  const CanvasMap map;
  const GraphModel& model = *map.pair.model;
  GraphMapPanel panel;
  ReadResult read;
  read.outcome = map.pair;
  panel.latest = std::move(read);
  panel.visible = NodeMask(model.nodes.size(), true);
  panel.visible_count = model.nodes.size();
  panel.layout = finish_layout(layout_graph(model, panel.visible, false), map.pair.model, false);
  const MapRect canvas{0, 0, 640, 400};
  const std::size_t bad = index_named(model, "Pod", "web-bad");
  const std::size_t good = index_named(model, "Pod", "web-good");
  const std::size_t web = index_named(model, "Deployment", "web");

  Seen seen;
  std::optional<ui::Image> first_shot, selected_shot;
  std::optional<std::string> picked, after_menu;
  std::optional<ui::Image> menu_shot;
  std::vector<GraphMapAction> actions;
  std::optional<std::size_t> menu_target;
  bool menu_open_before_escape = false;
  MapPoint centre_before_drag, centre_after_drag;
  float zoom_before_wheel = 0, zoom_after_wheel = 0;
  MapPoint under_before{}, under_after{};
  bool moved_after_wheel = false, moved_after_fit = true;
  FitView fit_at_start;
  bool all_frames_came = true;
  std::thread input;

  ui::NativeOptions options;
  options.app_id = "tarvelin-canvas-test";
  options.width = 640;
  options.height = 400;
  auto ran = ui::run_native(options, [&](ui::CreationContext& context) -> Result<ui::UpdateFn> {
    apply_theme(Theme::Dark);
    // Frames of a loaded software renderer can lie further apart than
    // ImGui's 0.3 s for a double click.
    ImGui::GetIO().MouseDoubleClickTime = 30.0f;
    ui::UiHandle handle = context.ui;
    input = std::thread([&, handle]() mutable {
      auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ui::testing::run(args, env, 10s);
      };
      auto move = [&](MapPoint to) {
        const int x = static_cast<int>(std::lround(to.x)), y = static_cast<int>(std::lround(to.y));
        xdo({"mousemove", "--window", std::to_string(seen.window), std::to_string(x),
             std::to_string(y)});
        all_frames_came &= seen.wait_until([&](const Seen& s) {
          return static_cast<int>(s.mouse.x) == x && static_cast<int>(s.mouse.y) == y;
        });
      };
      auto shoot = [&]() -> std::optional<ui::Image> {
        {
          std::lock_guard lock(seen.mutex);
          seen.shot.reset();
          seen.want_shot = true;
        }
        handle.request_repaint("test");
        all_frames_came &= seen.wait_until([](const Seen& s) { return s.shot.has_value(); });
        std::lock_guard lock(seen.mutex);
        return std::move(seen.shot);
      };
      auto view_now = [&] {
        std::lock_guard lock(seen.mutex);
        return CanvasTransform{seen.centre, seen.zoom, rect_centre(canvas)};
      };
      // The window is known and the first frame has fitted the layout.
      all_frames_came &= seen.wait_until([](const Seen& s) { return s.window != 0 && s.zoom > 0; });
      {
        std::lock_guard lock(seen.mutex);
        fit_at_start = {seen.centre, seen.zoom};
      }
      first_shot = shoot();

      // A click on the failed pod selects it; its chain stays bright.
      const MapPoint bad_at = view_now().to_screen(*panel.layout->base.positions[bad]);
      move(bad_at);
      xdo({"click", "1"});
      all_frames_came &= seen.wait_until([](const Seen& s) { return s.selected.has_value(); });
      {
        std::lock_guard lock(seen.mutex);
        picked = seen.selected;
      }
      move({20, 380});  // off the nodes, so no hover label changes the picture
      selected_shot = shoot();

      // ImGui 1.86 keeps key states only: a press and its release read in
      // one slow frame leave nothing. Each key is held until a frame acted on it.
      xdo({"windowfocus", "--sync", std::to_string(seen.window)});
      xdo({"keydown", "Escape"});
      all_frames_came &= seen.wait_until([](const Seen& s) { return !s.selected.has_value(); });
      xdo({"keyup", "Escape"});

      // A drag on empty space pans by the pointer's way.
      {
        std::lock_guard lock(seen.mutex);
        centre_before_drag = seen.centre;
      }
      move({20, 380});
      xdo({"mousedown", "1"});
      all_frames_came &= seen.wait_until([](const Seen& s) { return s.down; });
      for (int i = 1; i <= 5; ++i) move({20.0f + 20.0f * i, 380});
      xdo({"mouseup", "1"});
      all_frames_came &= seen.wait_until([](const Seen& s) { return !s.down; });
      all_frames_came &= seen.wait_until([&](const Seen& s) { return s.view_moved; });
      {
        std::lock_guard lock(seen.mutex);
        centre_after_drag = seen.centre;
      }

      // One notch of the wheel zooms in about the pointer.
      const MapPoint anchor{500, 120};
      move(anchor);
      {
        std::lock_guard lock(seen.mutex);
        zoom_before_wheel = seen.zoom;
      }
      under_before = view_now().to_layout(anchor);
      xdo({"click", "4"});
      all_frames_came &=
          seen.wait_until([&](const Seen& s) { return s.zoom != zoom_before_wheel; });
      {
        std::lock_guard lock(seen.mutex);
        zoom_after_wheel = seen.zoom;
        moved_after_wheel = seen.view_moved;
      }
      under_after = view_now().to_layout(anchor);

      // F fits again and lets the view follow the canvas from now on.
      xdo({"keydown", "f"});
      all_frames_came &= seen.wait_until([](const Seen& s) { return !s.view_moved; });
      xdo({"keyup", "f"});
      {
        std::lock_guard lock(seen.mutex);
        moved_after_fit = seen.view_moved;
      }

      // A double click on the workload asks to open it; a right click on
      // the failed pod selects it and opens its menu.
      // Each click waits for a frame that saw it released: on a loaded
      // machine two quick clicks can fall into one frame and count once.
      // ImGui pairs a click with the one before it near the same place, so
      // of three clicks exactly one pair makes the double click, whatever
      // click came before them.
      move(view_now().to_screen(*panel.layout->base.positions[web]));
      for (int i = 0; i < 3; ++i) {
        std::uint64_t clicks = 0;
        {
          std::lock_guard lock(seen.mutex);
          clicks = seen.clicks;
        }
        xdo({"click", "1"});
        all_frames_came &=
            seen.wait_until([&](const Seen& s) { return s.clicks > clicks && !s.down; });
      }
      all_frames_came &= seen.wait_until([](const Seen& s) { return !s.actions.empty(); });
      move(view_now().to_screen(*panel.layout->base.positions[bad]));
      xdo({"click", "3"});
      all_frames_came &= seen.wait_until([](const Seen& s) { return s.menu_target.has_value(); });
      menu_shot = shoot();
      {
        std::lock_guard lock(seen.mutex);
        actions = seen.actions;
        menu_target = seen.menu_target;
        after_menu = seen.selected;
        menu_open_before_escape = seen.menu_open;
      }
      // Escape clears the selection and takes the node menu with it.
      xdo({"keydown", "Escape"});
      all_frames_came &= seen.wait_until(
          [](const Seen& s) { return !s.selected && !s.menu_open && !s.menu_target; });
      xdo({"keyup", "Escape"});
      handle.send_viewport_command({ui::ViewportCommandKind::Close});
    });
    return [&](ui::Frame& frame) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({640, 400});
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      graph_canvas_2d(frame, Language::en, panel, canvas);
      ImGui::End();
      ImGui::PopStyleVar();
      std::lock_guard lock(seen.mutex);
      // Known once mapped: a pointer moved over a window not yet mapped goes nowhere.
      if (seen.window == 0) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        XWindowAttributes attributes{};
        if (SDL_GetWindowWMInfo(SDL_GL_GetCurrentWindow(), &info) &&
            info.subsystem == SDL_SYSWM_X11 &&
            XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) &&
            attributes.map_state == IsViewable) {
          seen.window = info.info.x11.window;
        }
        if (seen.window == 0) frame.ui.request_repaint("until mapped");
      }
      ++seen.frames;
      if (frame.screenshot && !seen.want_shot) seen.shot = std::move(frame.screenshot);
      if (seen.want_shot) {
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Screenshot});
        seen.want_shot = false;
      }
      seen.centre = panel.centre2d;
      seen.zoom = panel.zoom2d;
      seen.view_moved = panel.view_moved;
      seen.selected = panel.selected;
      seen.mouse = ImGui::GetIO().MousePos;
      seen.down = ImGui::GetIO().MouseDown[0];
      if (ImGui::IsMouseClicked(0)) ++seen.clicks;
      if (auto taken = take_graph_map_actions(frame.memory)) {
        seen.actions.insert(seen.actions.end(), taken->begin(), taken->end());
      }
      seen.menu_target.reset();
      if (panel.menu_target) seen.menu_target = panel.menu_target->index;
      seen.menu_open =
          ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
      seen.changed.notify_all();
    };
  });
  if (input.joinable()) input.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(all_frames_came) << "waits that timed out at lines" << seen.late;
  ASSERT_TRUE(first_shot && selected_shot);
  if (const char* dir = std::getenv("TARVELIN_CANVAS_SHOT")) {
    (void)ui::write_image(std::string(dir) + "/canvas_2d.png", *first_shot);
    (void)ui::write_image(std::string(dir) + "/canvas_2d_selected.png", *selected_shot);
    if (menu_shot) (void)ui::write_image(std::string(dir) + "/canvas_2d_menu.png", *menu_shot);
  }

  // The first frame fitted the layout into the canvas.
  const FitView fit = fit_view(panel.layout->base.bounds, canvas);
  EXPECT_FLOAT_EQ(fit_at_start.zoom, fit.zoom);
  EXPECT_EQ(fit_at_start.centre, fit.centre);

  const Palette& p = palette(Theme::Dark);
  const CanvasTransform view{fit.centre, fit.zoom, rect_centre(canvas)};
  // A status ring sits inside each disc: its middle line at R - w / 2.
  auto ring_at = [&](std::size_t node, float k) {
    const MapPoint s = view.to_screen(*panel.layout->base.positions[node]);
    const float r = std::max(node_base_size(model.nodes[node].kind) * fit.zoom, 12.0f) / 2;
    const float w = std::max(r * k, 1.5f);
    return std::array<int, 2>{static_cast<int>(std::lround(s.x - (r - w / 2))),
                              static_cast<int>(std::lround(s.y))};
  };
  struct Case {
    const char* what;
    std::array<int, 2> at;
    Pixel want;
  };
  const Case first_cases[] = {
      {"failed pod's ring", ring_at(bad, 0.203125f), rgb(p.error)},
      {"other pod's ring", ring_at(good, 0.125f), rgb(p.text_weak)},
      {"ready deployment's ring", ring_at(web, 0.125f), rgb(p.ok)},
      {"background outside the frame", {4, 396}, rgb(p.background)},
  };
  for (const Case& c : first_cases) {
    const Pixel got = nearest_around(*first_shot, c.at[0], c.at[1], c.want);
    EXPECT_LE(distance(got, c.want), 24) << c.what << " at " << c.at[0] << "," << c.at[1];
  }

  // With the failed pod selected, the pod outside its chain fades to 0.28
  // (its disc and then its ring over the frame's surface): blended once,
  // not darkened twice.
  EXPECT_EQ(picked, model.nodes[bad].id);
  const Pixel disc = blend(p.background, p.surface, 0.28f);
  const Pixel faded =
      blend(p.text_weak,
            Rgba{static_cast<std::uint8_t>(disc[0]), static_cast<std::uint8_t>(disc[1]),
                 static_cast<std::uint8_t>(disc[2]), 255},
            0.28f);
  const auto at = ring_at(good, 0.125f);
  EXPECT_LE(distance(nearest_around(*selected_shot, at[0], at[1], faded), faded), 24)
      << "faded ring";
  const Pixel owner = rgb(p.ok);
  const auto owner_at = ring_at(web, 0.125f);
  EXPECT_LE(distance(nearest_around(*selected_shot, owner_at[0], owner_at[1], owner), owner), 24)
      << "the owner in the chain keeps its colour";

  // 100 pixels of drag move the centre by 100 / zoom the other way.
  EXPECT_NEAR(centre_after_drag.x, centre_before_drag.x - 100 / fit.zoom, 0.5f / fit.zoom);
  EXPECT_NEAR(centre_after_drag.y, centre_before_drag.y, 1e-3);
  // One notch is 50 points: exp(0.1), with the point under the pointer kept.
  EXPECT_NEAR(zoom_after_wheel / zoom_before_wheel, std::exp(0.1f), 1e-4);
  EXPECT_NEAR(under_after.x, under_before.x, 0.05);
  EXPECT_NEAR(under_after.y, under_before.y, 0.05);
  EXPECT_TRUE(moved_after_wheel);
  EXPECT_FALSE(moved_after_fit);
  EXPECT_FLOAT_EQ(panel.zoom2d, fit.zoom);

  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].code, GraphMapAction::Code::Open);
  EXPECT_EQ(actions[0].kind, "Deployment");
  EXPECT_EQ(actions[0].name, "web");
  EXPECT_EQ(menu_target, bad);
  EXPECT_EQ(after_menu, model.nodes[bad].id);
  EXPECT_TRUE(menu_open_before_escape);
}

// 52 namespaces of 3 Deployments with 20 pods on 12 cluster nodes: 3,600
// nodes, close enough for icons and rings, give one draw list far more
// vertices than 16-bit indices reach; ImGui then starts commands at a vertex
// offset, which the renderer has to honour or lose the later nodes.
TEST(Canvas2dWindow, DrawsEveryNodeOfADrawListPastSixteenBitIndices) {
  ui::testing::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");

  const ModelPair pair = build_model_pair(testing::sample_cluster(52, 20, 3, 12));
  const GraphModel& model = *pair.model;
  ASSERT_EQ(model.nodes.size(), 3600u);
  GraphMapPanel panel;
  ReadResult read;
  read.outcome = pair;
  panel.latest = std::move(read);
  panel.visible = NodeMask(model.nodes.size(), true);
  panel.visible_count = model.nodes.size();
  panel.layout = finish_layout(layout_graph(model, panel.visible, false), pair.model, false);
  const MapRect canvas{0, 0, 1280, 800};
  const FitView fit = fit_view(panel.layout->base.bounds, canvas);
  const CanvasTransform view{fit.centre, 0.4f, rect_centre(canvas)};
  ASSERT_FALSE(overview_mode(panel.visible_count, view.zoom));

  bool vtx_offset_flag = false;
  std::size_t vertices = 0, commands_past_limit = 0, indices_outside = 0;
  std::optional<ui::Image> shot;
  ui::NativeOptions options;
  options.app_id = "tarvelin-canvas-test";
  options.width = 1280;
  options.height = 800;
  auto ran = ui::run_native(options, [&](ui::CreationContext&) -> Result<ui::UpdateFn> {
    apply_theme(Theme::Dark);
    return [&](ui::Frame& frame) {
      panel.fit_pending = false;
      panel.view_moved = true;
      panel.centre2d = view.centre;
      panel.zoom2d = view.zoom;
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({1280, 800});
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      graph_canvas_2d(frame, Language::en, panel, canvas);
      const ImDrawList* list = ImGui::GetWindowDrawList();
      ImGui::End();
      ImGui::PopStyleVar();
      vtx_offset_flag = (ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
      vertices = static_cast<std::size_t>(list->VtxBuffer.Size);
      commands_past_limit = indices_outside = 0;
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.UserCallback) continue;
        if (cmd.VtxOffset > 0) ++commands_past_limit;
        for (unsigned int k = cmd.IdxOffset; k < cmd.IdxOffset + cmd.ElemCount; ++k) {
          const bool inside = k < static_cast<unsigned int>(list->IdxBuffer.Size) &&
                              cmd.VtxOffset + list->IdxBuffer[static_cast<int>(k)] < vertices;
          if (!inside) ++indices_outside;
        }
      }
      if (frame.screenshot) {
        shot = std::move(frame.screenshot);
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Close});
      } else if (frame.number == 2) {
        frame.ui.send_viewport_command({ui::ViewportCommandKind::Screenshot});
      } else {
        frame.ui.request_repaint("test");
      }
    };
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(shot);
  if (const char* dir = std::getenv("TARVELIN_CANVAS_SHOT")) {
    (void)ui::write_image(std::string(dir) + "/canvas_2d_3600.png", *shot);
  }
  EXPECT_TRUE(vtx_offset_flag);
  ASSERT_GT(vertices, 65535u);
  if (sizeof(ImDrawIdx) == 2) {
    EXPECT_GT(commands_past_limit, 0u);
  }
  EXPECT_EQ(indices_outside, 0u);

  // The canvas paints failed objects last: the last few in its order lie
  // at the end of the vertex buffer, past every 16-bit index.
  std::vector<std::size_t> order = visible_node_indices(
      panel.layout->base.positions, visible_layout_rect(view, canvas), model.nodes.size());
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return model.status_ranks[a] > model.status_ranks[b];
  });
  const Pixel error = rgb(palette(Theme::Dark).error);
  std::size_t checked = 0;
  for (auto it = order.rbegin(); it != order.rend() && checked < 5; ++it) {
    const MapPoint s = view.to_screen(*panel.layout->base.positions[*it]);
    const float r = std::max(node_base_size(model.nodes[*it].kind) * view.zoom, 12.0f) / 2;
    const float w = std::max(r * 0.203125f, 1.5f);
    const int x = static_cast<int>(std::lround(s.x - (r - w / 2)));
    const int y = static_cast<int>(std::lround(s.y));
    if (x < 2 || y < 2 || x > 1277 || y > 797) continue;  // cut by the window's edge
    ASSERT_EQ(model.status_ranks[*it], 0);
    EXPECT_LE(distance(nearest_around(*shot, x, y, error), error), 24)
        << model.nodes[*it].name << " at " << x << "," << y;
    ++checked;
  }
  EXPECT_EQ(checked, 5u);
}

}  // namespace
}  // namespace tarvelin::app
