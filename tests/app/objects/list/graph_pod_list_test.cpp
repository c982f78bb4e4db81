// The pod list of the graph card's menu: one line per pod, a click posts one
// logs request with the pod's texts and closes the menu.

#include "app/objects/list/graph_pod_list.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <vector>

#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// Draws the pod list inside a real popup, so that closing the menu can be seen as well as the
// posted action. The test picks the plain or the scrolled form of the list for each frame.
class PodListMenu : public ::testing::Test {
 protected:
  // The menu opens at (100, 100) on the first frame and holds the list.
  void draw(bool scrolled) {
    shell.frame([&](platform::ui::Frame& frame) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 500));
      ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
      // The popup is asked to open once per run. Asking on every frame would open it again right
      // after a click closed it, and menu_open would never turn false.
      if (!opened) {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::OpenPopup("card-menu");
        opened = true;
      }
      menu_open = ImGui::BeginPopup("card-menu");
      if (menu_open) {
        if (scrolled) {
          graph_card_pod_list_scrolled(frame, pods, card);
        } else {
          graph_card_pod_list(frame, pods, card);
        }
        ImGui::EndPopup();
      }
      ImGui::End();
    });
  }

  // Moves the mouse down the list in steps of 2 and draws a frame at each step. A new hovered id
  // counts as a new line, and its first y goes to line_at for a later click. Gaps hover nothing
  // and are skipped. line_at is appended to, so clear it before a second sweep.
  std::vector<ImGuiID> lines(bool scrolled) {
    std::vector<ImGuiID> out;
    for (float y = 100; y < 460; y += 2) {
      testing::ShellHeadless::set_mouse(ImVec2(130, y), false);
      draw(scrolled);
      const ImGuiID id = GImGui->HoveredId;
      if (id != 0 && (out.empty() || out.back() != id)) {
        out.push_back(id);
        line_at.push_back(y);
      }
    }
    return out;
  }

  // Hover, press and release each need a frame of their own to count as a click. The last frame is
  // for menu_open, which is set before the list handles the release and so sees the closing one
  // frame later.
  void click(float y, bool scrolled) {
    testing::ShellHeadless::set_mouse(ImVec2(130, y), false);
    draw(scrolled);
    testing::ShellHeadless::set_mouse(ImVec2(130, y), true);
    draw(scrolled);
    testing::ShellHeadless::set_mouse(ImVec2(130, y), false);
    draw(scrolled);
    draw(scrolled);
  }

  // Looks at the queued actions without taking them; with nothing posted yet there is no entry,
  // which reads as an empty list.
  std::vector<GraphMapAction> posted() {
    auto* actions = shell.memory.get<std::vector<GraphMapAction>>(graph_map_actions_id);
    return actions ? *actions : std::vector<GraphMapAction>{};
  }

  testing::ShellHeadless shell{ImVec2(600, 500)};
  std::vector<std::uint8_t> ranks = {0, 3, 1};
  // Built from ranks, so ranks has to stay declared above it.
  CardPodState card{ranks};
  std::vector<CardPodEntry> pods = {{2, "prod", "Pod", "web-1", "shop"},
                                    {0, "prod", "Pod", "web-2", std::nullopt},
                                    {9, "prod", "Pod", "web-3", "shop"}};
  std::vector<float> line_at;
  bool opened = false;
  bool menu_open = false;
};

TEST_F(PodListMenu, AClickPostsOneLogsRequestAndClosesTheMenu) {
  for (bool scrolled : {false, true}) {
    SCOPED_TRACE(scrolled ? "scrolled" : "direct");
    // Both forms share one shell: the popup must be opened anew, and old line positions and
    // actions must not leak into the second pass.
    opened = false;
    line_at.clear();
    shell.memory.remove(graph_map_actions_id);
    draw(scrolled);
    ASSERT_EQ(lines(scrolled).size(), 3u);
    ASSERT_TRUE(menu_open);
    // The second line is web-2, the pod without a namespace.
    click(line_at[1], scrolled);
    EXPECT_FALSE(menu_open);
    // No namespace stays absent: the shell then asks with an empty one.
    EXPECT_EQ(posted(), (std::vector<GraphMapAction>{
                            {GraphMapAction::Code::Logs, "prod", "Pod", "web-2", std::nullopt}}));
    const auto taken = take_graph_map_actions(shell.memory);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->size(), 1u);
  }
  EXPECT_EQ(pod_logs_action(pods[0]),
            (GraphMapAction{GraphMapAction::Code::Logs, "prod", "Pod", "web-1", "shop"}));
}

TEST_F(PodListMenu, AnEmptyListDrawsNoLine) {
  pods.clear();
  for (bool scrolled : {false, true}) {
    opened = false;
    draw(scrolled);
    EXPECT_TRUE(lines(scrolled).empty());
    // A menu without lines stays open, as there is nothing in it to click.
    EXPECT_TRUE(menu_open);
    EXPECT_TRUE(posted().empty());
  }
}

}  // namespace
}  // namespace tarvelin::app
