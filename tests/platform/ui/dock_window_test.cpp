// A tab dragged by a real pointer: XTEST events through Xvfb into the window
// loop, which must see the press, the moves and the release in separate
// frames for the drag to start and land.
#include <SDL.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ui/dock.hpp"
#include "platform/ui/window.hpp"
#include "process.hpp"

// Xlib's macros clash with gtest; it comes last.
#include <SDL_syswm.h>

namespace tarvelin::platform::ui {
namespace {

using namespace std::chrono_literals;

struct Tab {
  char kind = 'a';
  bool operator==(const Tab&) const = default;
};

struct Viewer final : TabViewer<Tab> {
  std::string text;
  std::string_view title(Tab& tab) override {
    text = std::string("Tab ") + tab.kind;
    return text;
  }
  TabSalt id_salt(const Tab& tab) override { return {"tab", static_cast<std::uint64_t>(tab.kind)}; }
  void body(Tab&) override { ImGui::TextUnformatted("body"); }
};

// What the frames tell the pointer thread.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t frames = 0;
  unsigned long window = 0;
  bool viewable = false;  // a pointer moved over a window not yet mapped goes nowhere
  DockRect leaf;
  float bar = 0;
  ImVec2 mouse{-1, -1};
  bool down = false;
  bool dragging = false;

  // Waits for a frame that saw the pointer so; false when none came in time.
  template <class Pred>
  bool wait_until(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return pred(*this); });
  }
};

TEST(DockWindow, ARealPointerDragOntoTheRightEdgeSplitsTheLeaf) {
  testing::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("WAYLAND_SOCKET");
  auto env = testing::environment_with({{"DISPLAY", xvfb.display()}});

  DockState<Tab> dock({Tab{'a'}, Tab{'b'}});
  Viewer viewer;
  Seen seen;
  std::thread pointer;
  std::string missed;  // the frames waited for in vain
  const auto came = [&missed](bool in_time, const std::string& what) {
    if (!in_time) missed += what + "; ";
  };
  NativeOptions options;
  options.app_id = "tarvelin-dock-test";
  options.width = 640;
  options.height = 400;
  auto ran = run_native(options, [&](CreationContext& context) -> Result<UpdateFn> {
    UiHandle ui = context.ui;
    pointer = std::thread([&, ui]() mutable {
      auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        testing::run(args, env, 10s);
      };
      auto move = [&](float x, float y) {
        int ix = static_cast<int>(x), iy = static_cast<int>(y);
        xdo({"mousemove", "--window", std::to_string(seen.window), std::to_string(ix),
             std::to_string(iy)});
        came(seen.wait_until([&](const Seen& s) { return s.mouse.x == ix && s.mouse.y == iy; }),
             "the pointer at " + std::to_string(ix) + ", " + std::to_string(iy));
      };
      // Counted from the start: the loop goes idle once its first frames
      // are drawn, which may be before this thread first runs.
      came(seen.wait_until([](const Seen& s) { return s.frames >= 3 && s.viewable; }),
           "three frames, the window shown");
      DockRect leaf;
      float bar = 0;
      {
        std::lock_guard lock(seen.mutex);
        leaf = seen.leaf;
        bar = seen.bar;
      }
      const float x0 = leaf.min.x + 12, y0 = leaf.min.y + bar * 0.5f;
      const float x1 = leaf.max.x - 20, y1 = (leaf.min.y + leaf.max.y) * 0.5f;
      move(x0, y0);
      xdo({"mousedown", "1"});
      came(seen.wait_until([](const Seen& s) { return s.down; }), "the press");
      for (int i = 1; i <= 6; ++i) move(x0 + (x1 - x0) * i / 6.0f, y0 + (y1 - y0) * i / 6.0f);
      came(seen.wait_until([](const Seen& s) { return s.dragging; }), "the drag");
      xdo({"mouseup", "1"});
      came(seen.wait_until([](const Seen& s) { return !s.down && !s.dragging; }), "the drop");
      ui.send_viewport_command({ViewportCommandKind::Close});
    });
    return [&](Frame&) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
      draw_dock(dock, viewer);
      ImGui::End();
      std::lock_guard lock(seen.mutex);
      if (!seen.viewable) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        XWindowAttributes attributes{};
        if (SDL_GetWindowWMInfo(SDL_GL_GetCurrentWindow(), &info) &&
            info.subsystem == SDL_SYSWM_X11) {
          seen.window = info.info.x11.window;
          seen.viewable =
              XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) &&
              attributes.map_state == IsViewable;
        }
      }
      // Every frame: a loaded server may map the window at another size
      // after the first frames.
      if (!seen.down) {
        seen.leaf = dock.tree().node(dock.focused_leaf()).rect;
        seen.bar = ImGui::GetFrameHeight();
      }
      ++seen.frames;
      seen.mouse = ImGui::GetIO().MousePos;
      seen.down = ImGui::GetIO().MouseDown[0];
      seen.dragging = ImGui::GetDragDropPayload() != nullptr;
      seen.changed.notify_all();
    };
  });
  if (pointer.joinable()) pointer.join();
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(missed, "");
  ASSERT_EQ(dock.leaves().size(), 2u);
  const DockNode& root = dock.tree().node(dock.tree().root());
  EXPECT_EQ(root.axis, SplitAxis::columns);
  EXPECT_EQ(dock.tab(dock.leaf_tabs(root.second)[0]), Tab{'a'});
  EXPECT_EQ(dock.tab(dock.leaf_tabs(root.first)[0]), Tab{'b'});
}

}  // namespace
}  // namespace tarvelin::platform::ui
