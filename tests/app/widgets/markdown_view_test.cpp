// Drawing parsed markdown in real ImGui frames: code-block copy feedback,
// links that open only when they are web links, texts drawn verbatim.
#include "app/widgets/markdown_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> opened;
bool record_link(std::string_view url) {
  opened.emplace_back(url);
  return true;
}

class MarkdownView : public ::testing::Test {
 protected:
  void SetUp() override {
    opened.clear();
    apply_theme(Theme::Dark);
  }
  std::function<void(platform::ui::Frame&)> draw(const std::vector<MarkdownBlock>& blocks) {
    return [this, &blocks](platform::ui::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(700, 600));
      ImGui::Begin("answer", nullptr, ImGuiWindowFlags_NoDecoration);
      render_markdown(f, blocks, feedback_, Language::en, 100, record_link);
      ImGui::End();
    };
  }
  testing::ShellHeadless h_;
  CopyFeedback feedback_;
};

TEST_F(MarkdownView, CopyButtonCopiesTheCodeAndTurnsBackAfterASecondAndAHalf) {
  const auto blocks =
      parse_markdown("Try this:\n\n```yaml\nreplicas: 3\n```\n\n```sh\nkubectl get pods\n```");
  auto d = draw(blocks);
  h_.frame(d);
  auto buttons = h_.scan_column(d, 700 - 16 - 20, 0, 600);
  ASSERT_EQ(buttons.size(), 2u);
  // The repaint deadline is taken on the real clock when the click is drawn.
  const auto before = platform::ui::Clock::now();
  h_.click(d, buttons[0].at);
  const auto after = platform::ui::Clock::now();
  EXPECT_STREQ(ImGui::GetClipboardText(), "replicas: 3");
  EXPECT_EQ(feedback_.block, 100u + 1);  // the second block of the answer
  EXPECT_EQ(copy_button_caption(feedback_, 101, h_.now, Language::en), "Copied");
  const auto deadline = h_.handle.next_deadline();
  ASSERT_TRUE(deadline.has_value());
  EXPECT_GE(*deadline, before + std::chrono::milliseconds(1500));
  EXPECT_LE(*deadline, after + std::chrono::milliseconds(1500));

  // Copying the other block moves the feedback at once.
  h_.click(d, buttons[1].at);
  EXPECT_STREQ(ImGui::GetClipboardText(), "kubectl get pods");
  EXPECT_EQ(copy_button_caption(feedback_, 101, h_.now, Language::en), "Copy");
  EXPECT_EQ(copy_button_caption(feedback_, 102, h_.now, Language::en), "Copied");
}

TEST_F(MarkdownView, OnlyWebLinksAreHandedToTheBrowser) {
  const auto blocks = parse_markdown(
      "See [the docs](https://kubernetes.io/docs/) or [a file](file:///etc/passwd) now.");
  auto d = draw(blocks);
  h_.frame(d);
  // Walk along the line; every clickable piece is a link.
  std::vector<ImVec2> links;
  ImGuiID last = 0;
  for (float x = 16; x < 690; x += 2) {
    testing::ShellHeadless::set_mouse(ImVec2(x, 24), false);
    h_.frame(d);
    const ImGuiID id = GImGui->HoveredId;
    if (id != 0 && id != last) links.push_back(ImVec2(x, 24));
    last = id;
  }
  ASSERT_EQ(links.size(), 2u);  // "the" and "docs"; the file link is plain text
  h_.click(d, links[1]);
  EXPECT_EQ(opened, std::vector<std::string>{"https://kubernetes.io/docs/"});
}

TEST_F(MarkdownView, TextsAreDrawnVerbatimWhateverTheyHold) {
  // Cluster texts end up in answers: format directives must stay text.
  for (const char* text :
       {"%s%s%s%n %x", "emptied `` code", "**", "line\nbreak\n\n- %d item",
        "\xE8\xA8\xAD\xE5\xAE\x9A\xE3\x81\xAF\xE4\xBF\x9D\xE5\xAD\x98\xE3\x81\x95"
        "\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F"}) {
    SCOPED_TRACE(text);
    const auto blocks = parse_markdown(text);
    h_.frame(draw(blocks));
  }
}

}  // namespace
}  // namespace tarvelin::app
