#pragma once

// Real ImGui frames without a window for the shell's widgets: a platform
// Frame with a repaint handle, UI memory, unbaked fonts (the default font
// serves) and an icon cache that cannot upload, plus pointer helpers that
// find widgets by hovering over them and click them like a user.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/textures.hpp"
#include "tests/platform/ui/headless.hpp"

namespace tarvelin::app::testing {

namespace ui = platform::ui;

class ShellHeadless {
 public:
  explicit ShellHeadless(ImVec2 display = ImVec2(1000, 700))
      : imgui_(display),
        icons_([](const ui::Image&) -> Result<ui::Texture> { return fail("no GPU in tests"); }),
        textures_(std::make_shared<ui::TextureFreeQueue>()) {}

  // One frame around `draw`, which gets the platform frame.
  void frame(const std::function<void(ui::Frame&)>& draw) {
    imgui_.frame([&] {
      ui::Frame f{handle,
                  memory,
                  fonts_,
                  icons_,
                  textures_,
                  std::nullopt,
                  {},
                  std::nullopt,
                  now,
                  number_++,
                  std::exchange(events, {})};
      draw(f);
    });
  }

  // The distinct hovered widgets met walking the mouse down a vertical line
  // (and one point inside each), top to bottom.
  struct Hit {
    ImGuiID id = 0;
    ImVec2 at;
  };
  std::vector<Hit> scan_column(const std::function<void(ui::Frame&)>& draw, float x, float top,
                               float bottom, float step = 2) {
    std::vector<Hit> hits;
    for (float y = top; y <= bottom; y += step) {
      set_mouse(ImVec2(x, y), false);
      frame(draw);
      const ImGuiID id = GImGui->HoveredId;
      if (id != 0 && (hits.empty() || hits.back().id != id)) hits.push_back({id, ImVec2(x, y)});
    }
    return hits;
  }

  // Hover, press, release: the widget sees its click in the last frame.
  void click(const std::function<void(ui::Frame&)>& draw, ImVec2 at) {
    set_mouse(at, false);
    frame(draw);
    set_mouse(at, true);
    frame(draw);
    set_mouse(at, false);
    frame(draw);
  }

  void press_key(const std::function<void(ui::Frame&)>& draw, int key_slot) {
    ImGui::GetIO().KeysDown[key_slot] = true;
    frame(draw);
    ImGui::GetIO().KeysDown[key_slot] = false;
    frame(draw);
  }

  static void set_mouse(ImVec2 pos, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = down;
  }

  // The frames' fonts: unbaked unless a test loads them into ImGui's atlas.
  ui::Fonts& fonts() { return fonts_; }

  ui::UiHandle handle;
  ui::UiMemory memory;
  std::vector<ui::InputEvent> events;  // handed to the next frame
  ui::Clock::time_point now = ui::Clock::now();

 private:
  platform::ui::testing::Headless imgui_;
  ui::Fonts fonts_;
  ui::IconCache icons_;
  std::shared_ptr<ui::TextureFreeQueue> textures_;
  std::uint64_t number_ = 0;
};

// What the last frame drew past a right edge: a window under `root` (the
// window of that name, or a child window so named) whose items reach beyond
// its visible edge (its scroll bar excluded) or into the root's last
// `margin` points. A window under the root made to scroll sideways (a log
// without wrapping, a wide table) may hold wider items.
struct Overrun {
  std::string window;
  float right = 0;
  float edge = 0;
};
inline std::vector<Overrun> right_overruns(std::string_view root, float margin) {
  const auto named = [&](const ImGuiWindow* w) {
    std::string_view name = w->Name;
    if (name == root) return true;
    name.remove_prefix(std::min(name.size(), name.rfind('/') + 1));  // a child's own part
    return name.starts_with(std::string(root) + "_");
  };
  std::vector<Overrun> out;
  for (ImGuiWindow* top : GImGui->Windows) {
    if (!top->Active || !named(top)) continue;
    for (ImGuiWindow* w : GImGui->Windows) {
      if (!w->Active) continue;
      if (w != top && (!ImGui::IsWindowChildOf(w, top, false) ||
                       (w->Flags & ImGuiWindowFlags_HorizontalScrollbar)))
        continue;
      const float edge = std::min(w->InnerRect.Max.x, top->InnerRect.Max.x - margin);
      if (w->DC.CursorMaxPos.x > edge + 0.5f) out.push_back({w->Name, w->DC.CursorMaxPos.x, edge});
    }
  }
  return out;
}

// The text one frame of `draw` shows inside a window named `window`, as the
// window's text dump writes it to `dump`.
inline std::string drawn_text(ShellHeadless& shell, std::optional<ui::TextDump>& dump,
                              const char* window, const std::function<void(ui::Frame&)>& draw) {
  shell.frame([&](ui::Frame& frame) {
    ui::text_dump_begin(dump);
    ImGui::Begin(window);
    draw(frame);
    ImGui::End();
    ui::text_dump_end(dump);
  });
  std::ifstream in(dump->path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string describe(const std::vector<Overrun>& overruns) {
  std::string out;
  for (const Overrun& o : overruns)
    out +=
        o.window + " reaches " + std::to_string(o.right) + " past " + std::to_string(o.edge) + "\n";
  return out;
}

}  // namespace tarvelin::app::testing
