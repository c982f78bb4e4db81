// The settings window's namespace list and Add Canvas button, clicked
// through real ImGui frames.
#include "app/settings/list_widgets.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

using Names = std::vector<std::string>;

class SettingsLists : public ::testing::Test {
 protected:
  void SetUp() override { apply_theme(Theme::Dark); }

  // The closure draws from the live members, so a test may change them between frames. The fixed
  // position and size keep scanned coordinates valid for later clicks.
  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 400));
      ImGui::Begin("settings");
      namespace_toggle_list(f, available_, chosen_);
      add_startup_canvas_button(f, language_, canvases_);
      ImGui::End();
    };
  }

  // ImGui tests the pointer against the windows of the frame before, so one frame is drawn ahead
  // of the scan. The column at x = 40 crosses the name lines and the button.
  std::vector<testing::ShellHeadless::Hit> controls() {
    h_.frame(draw());
    return h_.scan_column(draw(), 40, 1, 399);
  }

  testing::ShellHeadless h_;
  Names available_;
  Names chosen_;
  std::vector<core::StartupCanvas> canvases_;
  Language language_ = Language::en;
};

TEST_F(SettingsLists, LinesToggleTheirNameAtTheEndOfTheChosenList) {
  // ImGui shows only the part of a label before "##", but the chosen list must get the whole name.
  available_ = {"default", "kube-system", "web##x"};
  // "elsewhere" is not available, so it has no line of its own.
  chosen_ = {"default", "elsewhere"};
  auto hits = controls();
  ASSERT_EQ(hits.size(), 4u);  // three lines and the button
  h_.click(draw(), hits[2].at);
  EXPECT_EQ(chosen_, (Names{"default", "elsewhere", "web##x"}));
  h_.click(draw(), hits[0].at);
  h_.click(draw(), hits[0].at);
  // Twice on a chosen line: still chosen, now last; the unlisted name stays.
  EXPECT_EQ(chosen_, (Names{"elsewhere", "web##x", "default"}));
  EXPECT_TRUE(canvases_.empty());
}

TEST_F(SettingsLists, NoNamesNoLines) {
  chosen_ = {"default"};
  auto hits = controls();
  ASSERT_EQ(hits.size(), 1u);  // only the button
  EXPECT_EQ(chosen_, (Names{"default"}));
}

TEST_F(SettingsLists, EachAddCanvasClickAppendsANewCanvas) {
  // A null title means the expected text is looked up in the translations; the English one is
  // spelled out to pin its wording.
  const struct {
    Language language;
    const char* title;
  } cases[] = {{Language::en, "New Canvas"}, {Language::fr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(language_code(c.language));
    language_ = c.language;
    // Emptied so that the count of 2 below is this language's own.
    canvases_.clear();
    auto hits = controls();
    ASSERT_EQ(hits.size(), 1u);
    h_.click(draw(), hits[0].at);
    h_.click(draw(), hits[0].at);
    ASSERT_EQ(canvases_.size(), 2u);
    const std::string title = c.title ? c.title : tr_owned(c.language, "newCanvas");
    for (const auto& canvas : canvases_) {
      EXPECT_EQ(canvas.title, title);
      EXPECT_TRUE(canvas.selected_object_types.empty());
    }
  }
  EXPECT_EQ(tr(Language::en, "addCanvas"), "Add Canvas");
}

}  // namespace
}  // namespace tarvelin::app
