// The MCP settings page drawn in real ImGui frames without a window and
// clicked like a user: contexts choice, HTTP switch, token copy.
#include "app/settings/mcp_page.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <thread>

#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

using Names = std::vector<std::string>;

TEST(McpPageTexts, PortsAndAges) {
  // Ports below 1024 are refused, as are values past 65535 and trailing letters, while surrounding
  // spaces and a leading plus are accepted.
  const std::pair<const char*, std::optional<std::uint16_t>> ports[] = {
      {"80", std::nullopt}, {"1023", std::nullopt}, {"1024", 1024},
      {" 65535 ", 65535},   {"+8080", 8080},        {"65536", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt},     {"80a", std::nullopt}};
  for (const auto& [text, port] : ports) EXPECT_EQ(mcp_port_from_text(text), port) << text;
  // Ages round down to the largest whole unit: 3599 s is 59 full minutes, not 1h. A negative age
  // reads as 0s.
  const std::pair<std::int64_t, const char*> ages[] = {
      {59, "59s"},    {60, "1min"},  {3599, "59min"}, {3600, "1h"},
      {86399, "23h"}, {86400, "1d"}, {-4, "0s"}};
  for (const auto& [seconds, text] : ages) EXPECT_EQ(call_age_text(Language::en, seconds), text);
}

class McpPage : public test::TempHome {
 protected:
  void SetUp() override {
    apply_theme(Theme::Dark);
    const auto kubeconfig = std::filesystem::path(::getenv("HOME")) / "kubeconfig";
    std::string text = "apiVersion: v1\nkind: Config\nclusters: []\nusers: []\ncontexts:\n";
    for (const char* name : {"a", "b", "c"}) {
      text += std::string("- name: ") + name + "\n  context:\n    cluster: " + name +
              "\n    user: " + name + "\n";
    }
    test::write_file(kubeconfig, text);
    kubeconfig_.emplace("KUBECONFIG", kubeconfig.string());
    working_ = core::default_settings();
  }

  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 1400));
      ImGui::Begin("settings");
      mcp_settings_page(f, Language::en, working_, state_, page_);
      ImGui::End();
    };
  }
  // The context list arrives while frames are being drawn, so this draws until it is there, giving
  // way to other threads between frames. The frame cap turns a stuck load into a failure.
  void until_loaded() {
    for (int i = 0; i < 100000 && page_.context_list != McpPageState::ContextLoad::Loaded; ++i) {
      h_.frame(draw());
      std::this_thread::yield();
    }
    ASSERT_EQ(page_.context_list, McpPageState::ContextLoad::Loaded);
  }
  std::vector<testing::ShellHeadless::Hit> content_column() {
    return h_.scan_column(draw(), 160, 1, 699);
  }

  testing::ShellHeadless h_{ImVec2(900, 1400)};
  // Optional because the path is known only in SetUp; the override then lasts as long as the
  // fixture.
  std::optional<test::ScopedEnv> kubeconfig_;
  core::AppSettings working_;
  core::mcp::McpUiState state_;
  McpPageState page_;
};

TEST_F(McpPage, ContextsChoiceNeverEmptiesTheSelection) {
  until_loaded();
  EXPECT_EQ(page_.context_names, (Names{"a", "b", "c"}));
  auto hits = content_column();
  // serve-http, port, All, Only the selected, Secret values, Actions, ...
  ASSERT_GE(hits.size(), 6u);
  // The choice starts from every name rather than none, because an empty list stands for all
  // contexts.
  h_.click(draw(), hits[3].at);
  EXPECT_EQ(working_.mcp.contexts, (Names{"a", "b", "c"}));
  hits = content_column();
  // The three checkboxes stand indented under the radio buttons.
  hits = content_column();
  auto boxes = h_.scan_column(draw(), 160 + 16, hits[3].at.y + 4, hits[4].at.y - 4);
  // The scan can touch the controls just above and below the checkboxes, so those two are dropped
  // by id.
  std::erase_if(boxes, [&](const auto& b) { return b.id == hits[3].id || b.id == hits[4].id; });
  ASSERT_EQ(boxes.size(), 3u);
  h_.click(draw(), boxes[0].at);
  h_.click(draw(), boxes[1].at);
  EXPECT_EQ(working_.mcp.contexts, (Names{"c"}));
  h_.click(draw(), boxes[2].at);  // the last one is disabled
  EXPECT_EQ(working_.mcp.contexts, (Names{"c"}));
  h_.click(draw(), hits[2].at);
  EXPECT_TRUE(working_.mcp.contexts.empty());

  // The switch stands above the checkboxes, so its scanned position holds whether or not they are
  // drawn.
  h_.click(draw(), hits[0].at);
  EXPECT_TRUE(working_.mcp.http_enabled);  // the working copy only: nothing started
  EXPECT_FALSE(state_.server);
}

TEST_F(McpPage, TokenIsReadOnceAndCopiedWhole) {
  until_loaded();
  EXPECT_TRUE(page_.token_load_tried);
  EXPECT_FALSE(state_.token);  // no file yet
  // Set by hand after the one load attempt, which is not repeated and so cannot replace it.
  state_.token = "tarvelin_" + std::string(60, '0') + "beef";
  h_.frame(draw());
  // The literal is split before "beef" because a hex escape takes in every hex digit that follows
  // it. The sixty zeros are masked by a shorter run.
  EXPECT_EQ(state_.masked_token,
            "tarvelin_"
            "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"
            "\xe2\x80\xa2"
            "beef");
  // The Copy button of the token row, the first button right of the masked
  // text, found by moving the pointer over the row like a user.
  auto hits = content_column();
  ASSERT_GE(hits.size(), 3u);
  bool copied = false;
  // Looks between the port row and the All row, starting 12 px lower to clear the port field.
  for (float y = hits[1].at.y + 12; y < hits[2].at.y && !copied; y += 3) {
    for (float x = 160; x < 700 && !copied; x += 6) {
      h_.set_mouse(ImVec2(x, y), false);
      h_.frame(draw());
      // Plain text has no id, so moving right over the masked token leaves this at zero until a
      // button is reached. A hover that does not lead to a copy ends this row, and the next one is
      // tried.
      if (GImGui->HoveredId != 0) {
        h_.click(draw(), ImVec2(x + 2, y));
        copied = page_.token_copied_at.has_value();
        break;
      }
    }
  }
  ASSERT_TRUE(copied);
  // The clipboard gets the real token, not the masked text.
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), *state_.token);
}

}  // namespace
}  // namespace tarvelin::app
