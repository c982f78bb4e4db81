// The toast list's expiry and the stack drawn in real ImGui frames.
#include "app/widgets/toasts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;

// Covers toast expiry as a calculation on a plain list, then the drawn stack in headless frames.
// Time is passed in rather than waited for: the first test adds an age to a fixed start, the frame
// tests create toasts at h_.now and move it forward. toasts_frame works on the fixture's own
// vector, so closed and expired toasts show up as missing entries after a frame.
Toast toast(std::string message, ToastClock::time_point created, ToastClock::duration lifetime,
            ToastKind kind = ToastKind::Info) {
  return Toast{std::move(message), created, lifetime, kind};
}

TEST(Toasts, ExpiryDropsTheOldAndNamesTheNextDeadline) {
  const auto t0 = ToastClock::time_point{} + 100s;
  // next_in counts from the tested age to the nearest expiry left. At age 5 s the success is
  // already gone, as the limit itself counts as expired, and the error has 12 - 5 = 7 s to go.
  const struct {
    const char* name;
    ToastClock::duration age;
    std::vector<std::string> left;
    std::optional<ToastClock::duration> next_in;
  } cases[] = {
      {"fresh", 0s, {"ok", "failed"}, 5s},
      {"just before five seconds", 5s - 1ms, {"ok", "failed"}, 1ms},
      {"at five seconds the success goes", 5s, {"failed"}, 7s},
      {"the error stays twelve seconds", 11s, {"failed"}, 1s},
      {"all gone", 12s, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Toast> list{toast("ok", t0, toast_lifetime, ToastKind::Success),
                            toast("failed", t0, error_toast_lifetime, ToastKind::Error)};
    // Removes from the list in place and returns an absolute time point, which is why the current
    // time is subtracted below.
    const auto next = drop_expired_toasts(list, t0 + c.age);
    std::vector<std::string> left;
    for (const auto& t : list) left.push_back(t.message);
    EXPECT_EQ(left, c.left);
    if (c.next_in) {
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(*next - (t0 + c.age), *c.next_in);
    } else {
      EXPECT_FALSE(next.has_value());
    }
  }
}

TEST(Toasts, BorderColourFollowsTheKind) {
  // Expected colours are read from the same palette that is passed in, so this checks the choice
  // of slot and not the colour values.
  const Palette& p = palette(Theme::Dark);
  EXPECT_EQ(toast_border_colour(p, ToastKind::Info), p.text_weak);
  EXPECT_EQ(toast_border_colour(p, ToastKind::Success), p.ok);
  EXPECT_EQ(toast_border_colour(p, ToastKind::Warning), p.warning);
  EXPECT_EQ(toast_border_colour(p, ToastKind::Error), p.error);
}

class ToastFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_theme(Theme::Dark);
    for (const char* m : {"first", "second", "third"}) {
      // All three share one creation time and lifetime, so they expire together.
      toasts_.push_back(toast(m, h_.now, toast_lifetime));
    }
  }
  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) { toasts_frame(f, toasts_); };
  }
  // The corner test computes its expected edges from this display size.
  testing::ShellHeadless h_{ImVec2(1000, 700)};
  std::vector<Toast> toasts_;
};

TEST_F(ToastFrames, StackSitsInTheBottomRightCorner) {
  h_.frame(draw());
  h_.frame(draw());
  ImGuiWindow* area = ImGui::FindWindowByName("toasts");
  ASSERT_NE(area, nullptr);
  // 400 points of content plus 12 of margin on each side, 16 from the edges.
  EXPECT_NEAR(area->Pos.x + area->Size.x, 1000 - 16, 1);
  EXPECT_NEAR(area->Pos.y + area->Size.y, 700 - 16, 8);  // the last toast's trailing space
  EXPECT_NEAR(area->Size.x, 424, 1);
  // Three close buttons, one per toast, down the right edge.
  const float x = area->Pos.x + area->Size.x - 12 - 7;
  auto closes = h_.scan_column(draw(), x, area->Pos.y, area->Pos.y + area->Size.y);
  EXPECT_EQ(closes.size(), 3u);
}

TEST_F(ToastFrames, ClosingTheSecondRemovesExactlyThatOne) {
  h_.frame(draw());
  h_.frame(draw());  // an auto-sized window knows its size from the second frame
  ImGuiWindow* area = ImGui::FindWindowByName("toasts");
  ASSERT_NE(area, nullptr);
  // With the right edge at 1000 - 16 = 984 this gives x = 965: past the 12 of margin and 7 into
  // the close button.
  const float x = area->Pos.x + area->Size.x - 12 - 7;
  auto closes = h_.scan_column(draw(), x, area->Pos.y, area->Pos.y + area->Size.y);
  ASSERT_EQ(closes.size(), 3u);
  // The scan runs from top to bottom, so index 1 is the middle toast.
  h_.click(draw(), closes[1].at);
  ASSERT_EQ(toasts_.size(), 2u);
  EXPECT_EQ(toasts_[0].message, "first");
  EXPECT_EQ(toasts_[1].message, "third");
}

TEST_F(ToastFrames, ARepaintIsDueWhenTheFirstToastExpires) {
  // Added last and living longest, so a deadline taken from the newest or the longest-lived toast
  // would give 12 s instead of 5.
  toasts_.push_back(toast("error", h_.now, error_toast_lifetime, ToastKind::Error));
  h_.frame(draw());
  const auto deadline = h_.handle.next_deadline();
  ASSERT_TRUE(deadline.has_value());
  EXPECT_NEAR(std::chrono::duration<double>(*deadline - h_.now).count(), 5.0, 0.5);
  // Without input the expiry alone empties the list.
  h_.now += 12s;
  h_.frame(draw());
  EXPECT_TRUE(toasts_.empty());
  // ImGui still finds the window by name after it stops being drawn; Active tells that this frame
  // did not submit it.
  EXPECT_EQ(ImGui::FindWindowByName("toasts")->Active, false);
}

}  // namespace
}  // namespace tarvelin::app
