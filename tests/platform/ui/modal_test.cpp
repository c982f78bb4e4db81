/*
 * Drives modals through whole headless ImGui frames and checks where the panel lands and how each
 * one reports that it closed. A scene redraws a window underneath and then the listed modals, so a
 * test feeds input by changing ImGui's IO between frames and reads what the latest frame recorded.
 * A close is reported only in the frame that saw the input, so it has to be checked before the
 * next one is drawn. ImGui derives presses from changes between frames, which is why idle frames
 * come before the input.
 */
#include "platform/ui/modal.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "headless.hpp"

namespace tarvelin::platform::ui {
namespace {

using testing::Headless;

// Modals open in the order given, each reporting how it closed this frame.
struct Scene {
  Headless imgui;
  // Cleared at the start of each frame, so it holds just the modals that the latest frame drew.
  std::map<std::string, ModalClose> closed;
  std::map<std::string, ImVec2> centres;
  // Optional hook, run between begin_modal and end_modal of every modal in the frame, so a popup
  // it opens belongs to that modal.
  std::function<void()> inside;

  void frame(std::initializer_list<std::pair<const char*, ModalOptions>> modals) {
    closed.clear();
    imgui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("underneath");
      ImGui::Button("behind");
      ImGui::End();
      for (const auto& [id, options] : modals) {
        ModalClose close = begin_modal(id, options);
        ImGui::TextUnformatted("Scale deployment web");
        ImGui::Button("Cancel");
        if (inside) inside();
        // Read before end_modal, while the modal's window is still ImGui's current one.
        ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        centres[id] = ImVec2(pos.x + size.x / 2, pos.y + size.y / 2);
        end_modal();
        closed[id] = close;
      }
    });
  }
};

// Takes effect in the next frame and needs a current ImGui context, so call it once a Scene
// exists.
void set_mouse(ImVec2 pos, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = pos;
  io.MouseDown[0] = down;
}

TEST(UiModal, PanelIsCentredAndStaysOpenWithoutInput) {
  Scene s;
  // An auto-sized ImGui window learns its content size by being drawn, so the centre is read only
  // after a few frames. The expected 400, 300 is half of the 800 by 600 window underneath.
  for (int i = 0; i < 3; ++i) s.frame({{"scale-dialog", {}}});
  EXPECT_EQ(s.closed["scale-dialog"], ModalClose::None);
  EXPECT_NEAR(s.centres["scale-dialog"].x, 400, 1);
  EXPECT_NEAR(s.centres["scale-dialog"].y, 300, 1);
}

TEST(UiModal, BackdropClickClosesOnlyWhenAllowed) {
  struct Case {
    const char* name;
    ImVec2 click;
    bool allow;
    ModalClose expected;
  };
  const Case cases[] = {
      {"click on the backdrop", {20, 20}, true, ModalClose::Backdrop},
      {"backdrop click not allowed", {20, 20}, false, ModalClose::None},
      {"click inside the panel", {400, 300}, true, ModalClose::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    ModalOptions options;
    options.close_on_backdrop = c.allow;
    // The pointer rests at the spot with the button up first, so that the later down state counts
    // as a fresh press there.
    set_mouse(c.click, false);
    for (int i = 0; i < 3; ++i) s.frame({{"m", options}});
    set_mouse(c.click, true);
    s.frame({{"m", options}});
    EXPECT_EQ(s.closed["m"], c.expected);
    // The release must not report a second close.
    set_mouse(c.click, false);
    s.frame({{"m", options}});
    EXPECT_EQ(s.closed["m"], ModalClose::None);
  }
}

// A double click on a row opens a modal with its first click; its second
// lands on the backdrop, and must not close what it just opened.
TEST(UiModal, TheSecondClickOfADoubleClickDoesNotCloseIt) {
  Scene s;
  const ImVec2 at(20, 20);
  set_mouse(at, true);
  s.frame({});
  set_mouse(at, false);
  s.frame({});
  for (int i = 0; i < 2; ++i) s.frame({{"details", {}}});
  set_mouse(at, true);
  s.frame({{"details", {}}});
  // Proves that ImGui paired the two presses; without it, the next check could pass on an ordinary
  // click.
  EXPECT_TRUE(ImGui::IsMouseDoubleClicked(0));
  EXPECT_EQ(s.closed["details"], ModalClose::None);
  set_mouse(at, false);
  s.frame({{"details", {}}});
  // A click later on is a click on the backdrop again.
  for (int i = 0; i < 40; ++i) s.frame({{"details", {}}});
  set_mouse(at, true);
  s.frame({{"details", {}}});
  EXPECT_EQ(s.closed["details"], ModalClose::Backdrop);
}

TEST(UiModal, EscapeClosesTheTopmostModalOnly) {
  Scene s;
  for (int i = 0; i < 3; ++i) s.frame({{"palette", {}}, {"confirm-modal", {}}});
  ImGui::GetIO().KeysDown[41] = true;  // Escape
  s.frame({{"palette", {}}, {"confirm-modal", {}}});
  EXPECT_EQ(s.closed["palette"], ModalClose::None);
  EXPECT_EQ(s.closed["confirm-modal"], ModalClose::Escape);
  // The key has to be up for one frame, or the next down state would be a held key and no new
  // press.
  ImGui::GetIO().KeysDown[41] = false;

  // With the upper one gone, Escape reaches the palette.
  s.frame({{"palette", {}}});
  ImGui::GetIO().KeysDown[41] = true;
  s.frame({{"palette", {}}});
  EXPECT_EQ(s.closed["palette"], ModalClose::Escape);
}

TEST(UiModal, EscapeIsIgnoredWhileAPopupIsOpenOrWhenNotAllowed) {
  {
    SCOPED_TRACE("popup open inside the modal");
    Scene s;
    s.inside = [] {
      // The popup is opened on the first call only; BeginPopup then has to run in each frame to
      // keep it open.
      static bool opened = false;
      if (!opened) ImGui::OpenPopup("menu");
      opened = true;
      if (ImGui::BeginPopup("menu")) {
        ImGui::TextUnformatted("item");
        ImGui::EndPopup();
      }
    };
    for (int i = 0; i < 3; ++i) s.frame({{"m", {}}});
    ImGui::GetIO().KeysDown[41] = true;
    s.frame({{"m", {}}});
    EXPECT_EQ(s.closed["m"], ModalClose::None);
  }
  {
    SCOPED_TRACE("escape not allowed");
    Scene s;
    ModalOptions options;
    options.close_on_escape = false;
    for (int i = 0; i < 3; ++i) s.frame({{"m", options}});
    ImGui::GetIO().KeysDown[41] = true;
    s.frame({{"m", options}});
    EXPECT_EQ(s.closed["m"], ModalClose::None);
  }
}

TEST(UiModal, WindowsUnderTheBackdropGetNoClicks) {
  Scene s;
  bool behind_clicked = false;
  // Scene::frame drops the button's result, so this test draws its own frame to catch it.
  auto frame = [&] {
    s.closed.clear();
    s.imgui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("underneath");
      ImGui::SetCursorScreenPos(ImVec2(20, 20));
      behind_clicked |= ImGui::Button("behind");
      ImGui::End();
      ModalOptions options;
      // With closing off, the modal stays up for the whole click.
      options.close_on_backdrop = false;
      begin_modal("m", options);
      ImGui::TextUnformatted("body");
      end_modal();
    });
  };
  set_mouse(ImVec2(25, 25), false);
  for (int i = 0; i < 3; ++i) frame();
  set_mouse(ImVec2(25, 25), true);
  frame();
  // An ImGui button reports its click on release by default, so the frame after the release is the
  // one that could set the flag.
  set_mouse(ImVec2(25, 25), false);
  frame();
  EXPECT_FALSE(behind_clicked);
}

}  // namespace
}  // namespace tarvelin::platform::ui
