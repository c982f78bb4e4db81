// The shared confirmation dialog driven through real ImGui frames: buttons,
// Escape and a click beside it, and the keyboard rules of Enter and Tab.
#include "app/widgets/confirm_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/palette.hpp"
#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// Index into ImGui's KeysDown array. Some tests set it by hand to control which frame sees the key
// go down; elsewhere it goes through press().
constexpr int enter_slot = 40;
constexpr int escape_slot = 41;
constexpr int tab_slot = 43;

// The values are matched to the fields of ConfirmRequest by position, so a change in their order
// there must be followed here.
ConfirmRequest request(bool danger) {
  return {"Delete Pod?", "web (shop)\nContext: prod\n\nThis cannot be undone.",
          "Delete",      "Cancel",
          danger,        std::nullopt};
}

// Tests put a question into slot_, run frames through h_ and read the decisions from outcomes_.
// The dialog gets slot_ itself, and the tests expect it to be emptied by a decision.
class ConfirmModal : public ::testing::Test {
 protected:
  // Applied before every test because the last one switches themes.
  void SetUp() override { apply_theme(Theme::Dark); }

  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      const ConfirmOutcome o = confirm_modal(slot_, f);
      // Pending comes back while the question is undecided; leaving it out lets the tests compare
      // outcomes_ with the exact decisions, whatever number of frames was drawn.
      if (o != ConfirmOutcome::Pending) outcomes_.push_back(o);
    };
  }

  // Replaces any question still open. ImGui knows the size of a window's contents only after
  // drawing them, so a second frame runs before callers measure the panel.
  void show(bool danger) {
    slot_ = request(danger);
    h_.frame(draw());
    h_.frame(draw());
  }

  // A point inside the confirm button and one inside the cancel button.
  std::pair<ImVec2, ImVec2> buttons() {
    ImGuiWindow* panel = ImGui::FindWindowByName("##modal-panel/confirm-modal");
    // Failure is reported as two points at zero, so callers must check the coordinates before
    // clicking.
    if (!panel) return {};
    const auto column =
        h_.scan_column(draw(), panel->Pos.x + 30, panel->Pos.y, panel->Pos.y + panel->Size.y);
    if (column.empty()) return {};
    // The last hit going down the column is taken as the button row, and 2 pixels further down
    // lies inside it rather than on its edge.
    const float y = column.back().at.y + 2;
    std::vector<ImGuiID> seen;
    std::vector<float> xs;
    // Hovering is worked out while a frame is drawn, so every step of the mouse needs a frame of
    // its own.
    for (float x = panel->Pos.x; x < panel->Pos.x + panel->Size.x; x += 2) {
      testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
      h_.frame(draw());
      const ImGuiID id = GImGui->HoveredId;
      // A new item starts where the hovered id differs from the last one recorded; gaps with id 0
      // are ignored. If a button is first hit at x = 100, 104 is stored, a little inside its left
      // edge.
      if (id != 0 && (seen.empty() || seen.back() != id)) {
        seen.push_back(id);
        xs.push_back(x + 4);
      }
    }
    // Takes the mouse off the dialog so that later frames do not hover the last item scanned.
    testing::ShellHeadless::set_mouse(ImVec2(-100, -100), false);
    // Anything but two items means the row was not the expected pair. The left one is returned as
    // confirm, the right one as cancel.
    if (xs.size() != 2) return {};
    return {ImVec2(xs[0], y), ImVec2(xs[1], y)};
  }

  void press(int slot, bool shift = false) {
    // Shift is held through all the frames of the key press and released afterwards, so that a
    // following Tab goes forwards again.
    ImGui::GetIO().KeyShift = shift;
    h_.press_key(draw(), slot);
    ImGui::GetIO().KeyShift = false;
  }

  testing::ShellHeadless h_;
  std::optional<ConfirmRequest> slot_;
  std::vector<ConfirmOutcome> outcomes_;
};

TEST_F(ConfirmModal, NoRequestDrawsNothing) {
  h_.frame(draw());
  EXPECT_TRUE(outcomes_.empty());
  // ImGui keeps its record of a window after it is no longer drawn, so null means the panel was
  // never drawn in this context.
  EXPECT_EQ(ImGui::FindWindowByName("##modal-panel/confirm-modal"), nullptr);
}

TEST_F(ConfirmModal, ButtonsBackdropAndEscapeDecide) {
  const struct {
    const char* name;
    int how;  // 0 confirm button, 1 cancel button, 2 backdrop, 3 Escape
    ConfirmOutcome expected;
  } cases[] = {
      {"confirm button", 0, ConfirmOutcome::Confirmed},
      {"cancel button", 1, ConfirmOutcome::Cancelled},
      {"click beside the dialog", 2, ConfirmOutcome::Cancelled},
      {"escape", 3, ConfirmOutcome::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    show(true);
    const auto [yes, no] = buttons();
    // Catches the zero points that buttons() returns on failure; a click there would land beside
    // the dialog and look like a cancel.
    ASSERT_GT(yes.x, 0);
    ASSERT_GT(no.x, yes.x);
    if (c.how == 0) h_.click(draw(), yes);
    if (c.how == 1) h_.click(draw(), no);
    if (c.how == 2) h_.click(draw(), ImVec2(5, 5));
    if (c.how == 3) press(escape_slot);
    // The exact list also shows that the decision is reported once and not again in later frames
    // of the same click or key press.
    EXPECT_EQ(outcomes_, std::vector<ConfirmOutcome>{c.expected});
    EXPECT_FALSE(slot_);
  }
}

TEST_F(ConfirmModal, EnterConfirmsAHarmlessQuestionAndRunsOnlyAFocusedButtonOfADangerousOne) {
  const struct {
    const char* name;
    bool danger;
    // Focus starts on nothing: one Tab reaches confirm, two reach cancel and three wrap round to
    // confirm, while Shift+Tab from nothing goes straight to cancel.
    int tabs;  // presses of Tab before Enter; -1 is one Shift+Tab
    std::vector<ConfirmOutcome> expected;
  } cases[] = {
      {"harmless, no focus", false, 0, {ConfirmOutcome::Confirmed}},
      {"harmless, cancel focused", false, 2, {ConfirmOutcome::Cancelled}},
      {"dangerous, no focus: Enter does nothing", true, 0, {}},
      {"dangerous, confirm focused", true, 1, {ConfirmOutcome::Confirmed}},
      {"dangerous, cancel focused", true, 2, {ConfirmOutcome::Cancelled}},
      {"dangerous, back from nothing to cancel", true, -1, {ConfirmOutcome::Cancelled}},
      {"dangerous, focus wraps to confirm", true, 3, {ConfirmOutcome::Confirmed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    // A case that expects no outcome leaves its question open, so the slot is emptied and a frame
    // drawn without it before the next case.
    slot_.reset();
    h_.frame(draw());  // the dialog opens afresh, with no focus
    show(c.danger);
    if (c.tabs < 0) press(tab_slot, true);
    for (int i = 0; i < c.tabs; ++i) press(tab_slot);
    press(enter_slot);
    EXPECT_EQ(outcomes_, c.expected);
    // The question stays open exactly when nothing was decided.
    EXPECT_EQ(slot_.has_value(), c.expected.empty());
  }
}

TEST_F(ConfirmModal, AClickAfterEnterInTheSameFrameWins) {
  // A harmless question, since Enter alone would confirm it; only then do the key and the click
  // compete.
  show(false);
  const auto [yes, no] = buttons();
  ASSERT_GT(no.x, 0);
  testing::ShellHeadless::set_mouse(no, false);
  h_.frame(draw());
  testing::ShellHeadless::set_mouse(no, true);
  h_.frame(draw());
  // ImGui's buttons act by default on release, so the mouse is hovered, pressed and released over
  // three frames. Enter goes down in the release frame, and a single Cancelled shows that the
  // click decided and the key added nothing.
  testing::ShellHeadless::set_mouse(no, false);
  ImGui::GetIO().KeysDown[enter_slot] = true;
  h_.frame(draw());
  ImGui::GetIO().KeysDown[enter_slot] = false;
  EXPECT_EQ(outcomes_, std::vector<ConfirmOutcome>{ConfirmOutcome::Cancelled});
}

TEST_F(ConfirmModal, KeysGoToAPaletteOpenedOverTheQuestion) {
  PaletteState palette;
  const std::vector<PaletteEntry> entries{{"tab-logs", "Actions", "Logs", {}, false, false},
                                          {"tab-yaml", "Actions", "YAML", {}, false, false}};
  std::vector<std::string> chosen;
  // Draws the question first and the palette after it in the same frame, the arrangement in which
  // both could take the same key.
  const auto both = [&](platform::ui::Frame& f) {
    draw()(f);
    if (auto entry = command_palette(palette, f, entries, palette_texts(Language::en)))
      chosen.push_back(entry->id);
  };
  // press() draws only the dialog, so Enter is sent here through frames that hold both. The second
  // frame sees the key up, which makes the next call a new press.
  const auto enter = [&] {
    ImGui::GetIO().KeysDown[enter_slot] = true;
    h_.frame(both);
    ImGui::GetIO().KeysDown[enter_slot] = false;
    h_.frame(both);
  };
  slot_ = request(false);  // harmless: Enter alone would confirm it
  h_.frame(both);
  h_.frame(both);
  open_palette_with_query(palette, "");
  h_.frame(both);
  h_.frame(both);
  // Typed text goes to the active input, so the palette has been drawn before the characters are
  // queued. Of the two entries only YAML matches "yam".
  ImGui::GetIO().AddInputCharactersUTF8("yam");
  h_.frame(both);
  h_.frame(both);
  enter();
  EXPECT_EQ(chosen, std::vector<std::string>{"tab-yaml"});
  EXPECT_FALSE(palette.open);
  // The Enter that chose the entry must not reach the question below, which is still open and
  // undecided.
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_TRUE(slot_);
  // With the palette gone the question is the topmost again and takes Enter.
  h_.frame(both);
  enter();
  EXPECT_EQ(outcomes_, std::vector<ConfirmOutcome>{ConfirmOutcome::Confirmed});
}

TEST_F(ConfirmModal, ARequestIdNamesTheModal) {
  slot_ = request(false);
  // The id takes the place of confirm-modal in the panel's window name; the second check shows
  // that no panel with the default name was drawn too.
  slot_->id = "settings-confirm";
  h_.frame(draw());
  EXPECT_NE(ImGui::FindWindowByName("##modal-panel/settings-confirm"), nullptr);
  EXPECT_EQ(ImGui::FindWindowByName("##modal-panel/confirm-modal"), nullptr);
}

// True when some vertex the panel drew this frame has exactly this colour.
bool panel_draws(const char* panel_name, Rgba colour) {
  ImGuiWindow* panel = ImGui::FindWindowByName(panel_name);
  if (!panel) return false;
  // The match is exact, alpha included, so the same colour drawn faded would not count.
  const ImU32 wanted = to_u32(colour);
  // This is the panel's own draw list; ImGui gives child windows separate ones, which are not
  // searched.
  for (const ImDrawVert& v : panel->DrawList->VtxBuffer) {
    if (v.col == wanted) return true;
  }
  return false;
}

TEST_F(ConfirmModal, ADangerousConfirmLabelIsRedInEveryTheme) {
  for (const Theme theme : {Theme::Dark, Theme::Light, Theme::Contrast}) {
    for (const bool danger : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(theme)) + (danger ? " danger" : " plain"));
      apply_theme(theme);
      show(danger);
      // Checked both ways: a plain question must not use the error colour anywhere in the panel,
      // or finding it in a dangerous one would say nothing about the label.
      EXPECT_EQ(panel_draws("##modal-panel/confirm-modal", palette(theme).error), danger);
    }
  }
}

}  // namespace
}  // namespace tarvelin::app
