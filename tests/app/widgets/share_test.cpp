// The share links and the share modal, driven through real ImGui frames.
#include "app/widgets/share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// Tests link building as plain string comparison and the share dialog through headless frames with
// simulated clicks and keys. share_modal is given record_link as its opener, so a chosen address
// lands in `opened`, which SetUp empties before each dialog test. The fixture's open_ and copied_
// live across frames: each closure from draw() passes open_ in for the dialog to clear and
// collects the copy report in copied_.
std::vector<std::string> opened;
bool record_link(std::string_view url) {
  // The view is copied into an owned string, so the entry does not depend on the caller's buffer.
  opened.emplace_back(url);
  return true;
}

// source: python3 urllib.parse.quote(text, safe="-._~") for the query values.
TEST(Share, LinksPutEachSitesQueryKeysInTheirOrder) {
  const std::string text = "Tarvelin, a native Kubernetes client";
  const std::string t = "Tarvelin%2C%20a%20native%20Kubernetes%20client";
  const std::string a = "https%3A%2F%2Ftarvelin.app";
  // LinkedIn takes the address alone, so the text is dropped there. The last row casts 9 to the
  // enum and expects the LinkedIn link as the fallback.
  const struct {
    const char* name;
    ShareSite site;
    std::string expected;
  } cases[] = {
      {"linkedin", ShareSite::LinkedIn, "https://www.linkedin.com/sharing/share-offsite/?url=" + a},
      {"x: text first", ShareSite::X, "https://x.com/intent/post?text=" + t + "&url=" + a},
      {"reddit: address first", ShareSite::Reddit,
       "https://www.reddit.com/submit?url=" + a + "&title=" + t},
      {"hacker news", ShareSite::HackerNews,
       "https://news.ycombinator.com/submitlink?u=" + a + "&t=" + t},
      {"out of range", static_cast<ShareSite>(9),
       "https://www.linkedin.com/sharing/share-offsite/?url=" + a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(share_link(c.site, text, "https://tarvelin.app"), c.expected);
  }
  // Escaping works on UTF-8 bytes: the dash E2 80 94 becomes three escapes and the accented letter
  // C3 A9 two.
  EXPECT_EQ(share_link(ShareSite::X, "natif \xE2\x80\x94 \xC3\xA9", "https://tarvelin.app"),
            "https://x.com/intent/post?text=natif%20%E2%80%94%20%C3%A9&url=" + a);
}

class ShareModal : public ::testing::Test {
 protected:
  void SetUp() override {
    opened.clear();
    apply_theme(Theme::Dark);
  }

  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      // share_modal must stay on the left of ||. With the operands swapped, a true copied_ would
      // short-circuit the call and the dialog would no longer be drawn.
      copied_ = share_modal(f, Language::en, open_, record_link) || copied_;
    };
  }

  // The dialog's buttons top to bottom: four sites, copy, close.
  std::vector<testing::ShellHeadless::Hit> buttons() {
    h_.frame(draw());
    h_.frame(draw());
    ImGuiWindow* panel = ImGui::FindWindowByName("##modal-panel/share-modal");
    // An empty list makes the callers' size assertion stop the test before they index into it.
    if (!panel) return {};
    const float x = panel->Pos.x + 16 + 40;  // inside every button, the close one too
    return h_.scan_column(draw(), x, panel->Pos.y, panel->Pos.y + panel->Size.y);
  }

  testing::ShellHeadless h_;
  bool open_ = true;
  bool copied_ = false;
};

TEST_F(ShareModal, ClosedFlagDrawsNothing) {
  open_ = false;
  h_.frame(draw());
  EXPECT_FALSE(copied_);
  // ImGui keeps its record of a window after it closes, so null means the panel was never created,
  // not just hidden.
  EXPECT_EQ(ImGui::FindWindowByName("##modal-panel/share-modal"), nullptr);
}

TEST_F(ShareModal, ASiteButtonOpensOneLinkAndCloses) {
  auto hits = buttons();
  ASSERT_EQ(hits.size(), 6u);
  h_.click(draw(), hits[2].at);  // Reddit
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("https://www.reddit.com/submit?url=https%3A%2F%2Ftarvelin.app"))
      << opened[0];
  EXPECT_FALSE(open_);
  EXPECT_FALSE(copied_);
}

TEST_F(ShareModal, CopyPutsTheAddressOnTheClipboardAndReportsItOnce) {
  auto hits = buttons();
  ASSERT_EQ(hits.size(), 6u);
  h_.click(draw(), hits[4].at);
  EXPECT_TRUE(copied_);
  EXPECT_FALSE(open_);
  EXPECT_STREQ(ImGui::GetClipboardText(), "https://tarvelin.app");
  EXPECT_TRUE(opened.empty());
}

TEST_F(ShareModal, CloseButtonAndEscapeCloseWithoutCopying) {
  auto hits = buttons();
  ASSERT_EQ(hits.size(), 6u);
  h_.click(draw(), hits[5].at);
  EXPECT_FALSE(open_);

  open_ = true;
  h_.frame(draw());
  h_.frame(draw());
  h_.press_key(draw(), 41);  // Escape's slot
  EXPECT_FALSE(open_);
  // copied_ is not reset between the two closings, so this covers both the button and Escape.
  EXPECT_FALSE(copied_);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace tarvelin::app
