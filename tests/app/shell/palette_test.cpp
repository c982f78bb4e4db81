// The command palette: the entry list, the match rule, the commands behind
// the ids, and the palette window driven through real ImGui frames (keys,
// selection, choosing, closing).
#include "app/shell/palette.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/widgets/theme.hpp"
#include "core/cluster/resources.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// Tests the palette from its plain functions up to the window. Entries are built and matched
// against a query, and the id of the chosen one is turned into a command. The window tests share a
// fixture that opens the palette over five entries, feeds keys, text and pointer moves through
// whole frames, and collects the chosen ids in order. Selection is a position among the current
// matches, not in the full entry list, so its meaning changes with the query.
constexpr int enter_slot = 40;
constexpr int escape_slot = 41;
constexpr int down_slot = 81;
constexpr int up_slot = 82;
constexpr int k_slot = 14;

// Takes the defaults of a tab entry and overrides just keep_open, which decides whether the
// palette stays open after the entry is chosen.
PaletteEntry entry(std::string id, std::string group, std::string label, bool keep_open = false) {
  PaletteEntry e = tab_entry(id, group, label);
  e.keep_open = keep_open;
  return e;
}

std::vector<std::string> ids(const std::vector<PaletteEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(PaletteEntries, ActionsThenTabsThenContexts) {
  std::vector<core::ContextInfo> contexts(2);
  contexts[0].name = "dev";
  contexts[0].cluster = "kind-dev";
  contexts[1].name = "prod";
  const auto entries = palette_entries(Language::en, contexts, "prod");
  const std::vector<std::string> expected{
      "new-canvas",        "new-graph",       "tab-graph",
      "tab-diagnostics",   "reset-layout",    "tab-settings",
      "metrics-server",    "share",           "about",
      "tab-pods",          "tab-logs",        "tab-yaml",
      "tab-events",        "tab-ai",          "tab-diag-saturation",
      "tab-diag-timeline", "tab-diag-state",  "tab-diag-sizing",
      "tab-diag-events",   "tab-diag-checks", "tab-terminal",
      "tab-pod-metrics",   "tab-pod-startup", "ctx:dev",
      "ctx:prod"};
  EXPECT_EQ(ids(entries), expected);
  EXPECT_EQ(entries[1].label, "Second map, side by side");
  EXPECT_EQ(entries[5].shortcut, std::optional<std::string>("Ctrl+,"));
  EXPECT_EQ(entries[22].label, "Startup breakdown");
  // The 23 fixed entries come first, so the contexts start at index 23.
  for (std::size_t i = 0; i < 23; ++i) {
    SCOPED_TRACE(entries[i].id);
    EXPECT_EQ(entries[i].group, "Actions");
    EXPECT_FALSE(entries[i].keep_open);
    EXPECT_FALSE(entries[i].current);
    // Index 5 is tab-settings, the one entry with a shortcut.
    if (i != 5) {
      EXPECT_FALSE(entries[i].shortcut);
    }
  }
  // The context's cluster becomes the detail text, and a context without one, like prod here, gets
  // none. The flag before the last marks the context that equals the current name.
  EXPECT_EQ(entries[23], (PaletteEntry{"ctx:dev", "Contexts", "dev", "kind-dev", false, true}));
  EXPECT_EQ(entries[24], (PaletteEntry{"ctx:prod", "Contexts", "prod", std::nullopt, true, true}));

  // With no contexts just the fixed entries remain, and their group name follows the language.
  EXPECT_EQ(palette_entries(Language::fr, {}, std::nullopt).size(), 23u);
  EXPECT_EQ(palette_entries(Language::fr, {}, std::nullopt)[0].group,
            tr(Language::fr, "paletteActions"));
}

// What follows the first "ctx:" is the context name as it stands, so "ctx:a:b" gives "a:b" and a
// bare "ctx:" an empty name. An id that is neither a context nor a known action is taken as a tab,
// and the comparison is case-sensitive: "Share" opens a tab while "share" is an action.
TEST(PaletteCommand, IdsNameActionsContextsOrTabs) {
  const struct {
    const char* id;
    PaletteCommand expected;
  } cases[] = {
      {"new-canvas", PaletteAction::NewCanvas},
      {"new-graph", PaletteAction::NewGraph},
      {"reset-layout", PaletteAction::ResetLayout},
      {"metrics-server", PaletteAction::MetricsServer},
      {"share", PaletteAction::Share},
      {"about", PaletteAction::About},
      {"ctx:prod", PaletteSwitchContext{"prod"}},
      {"ctx:", PaletteSwitchContext{""}},
      {"ctx:a:b", PaletteSwitchContext{"a:b"}},
      {"tab-graph", PaletteOpenTab{"tab-graph"}},
      {"tab-settings", PaletteOpenTab{"tab-settings"}},
      {"Share", PaletteOpenTab{"Share"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(palette_command(c.id), c.expected);
  }
}

// The query letters must appear in order in the label followed by the group, with gaps allowed.
// For "gl" the text is "Logs Diagnostics": the g of Logs is found, but no l comes after it. With
// the group first it would have matched. Accents may be written composed or decomposed on either
// side, and a query without the accent still finds the accented letter.
TEST(PaletteMatches, LettersInOrderInLabelThenGroupAnyCase) {
  const struct {
    const char* name;
    std::string query;
    std::string label;
    std::string group;
    bool expected;
  } cases[] = {
      {"empty query", "", "Logs", "Actions", true},
      {"spread letters", "dgn", "Diagnostics", "Actions", true},
      {"spread letters, upper case", "DGN", "Diagnostics", "Actions", true},
      {"letters out of order", "ngd", "Diagnostics", "Actions", false},
      {"the group takes part", "act", "Logs", "Actions", true},
      {"a context by its group", "CONTEXTS", "prod", "Contexts", true},
      {"label before group", "gl", "Logs", "Diagnostics", false},
      {"across the blank", "sa", "Logs", "Actions", true},
      {"absent letter", "xyz", "Logs", "Actions", false},
      {"longer than the text", "logsactionsx", "Logs", "Actions", false},
      {"composed query, decomposed label", "caf\xC3\xA9", "Cafe\xCC\x81", "Actions", true},
      {"decomposed query, composed label", "cafe\xCC\x81", "Caf\xC3\xA9", "Actions", true},
      {"plain letter finds an accented one", "cafe", "Caf\xC3\xA9", "Actions", true},
      {"upper-case accented letter", "\xC3\x89T", "\xC3\xA9t\xC3\xA9", "Actions", true},
      {"Japanese", "\xE3\x83\xAD\xE3\x82\xB0", "\xE3\x83\xAD\xE3\x82\xB0", "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(palette_matches(c.query, entry("id", c.group, c.label)), c.expected);
  }
}

TEST(PaletteMatches, TrimmedQueryAndAtMostSixtyInListOrder) {
  std::vector<PaletteEntry> entries;
  for (int i = 0; i < 70; ++i)
    entries.push_back(entry("e" + std::to_string(i), "G", "item " + std::to_string(i)));
  // Index 70, past the limit of sixty, to show that the limit counts matches and not the entries
  // looked at.
  entries.push_back(entry("last", "G", "zebra"));

  // Blanks are trimmed to an empty query, which matches all 71 entries; the first sixty are kept,
  // indices 0 to 59.
  const auto all = palette_match_indices(entries, "   ");
  ASSERT_EQ(all.size(), 60u);
  EXPECT_EQ(all.front(), 0u);
  EXPECT_EQ(all.back(), 59u);
  EXPECT_EQ(palette_match_indices(entries, " zebra "), std::vector<std::size_t>{70});
  // Six matches below 60 (6, 16, 26, 36, 46, 56) and ten from 60 to 69 make 16.
  const auto sixes = palette_match_indices(entries, "6");  // 6, 16, ... 60..69
  EXPECT_EQ(sixes.front(), 6u);
  EXPECT_EQ(sixes.size(), 16u);
  EXPECT_TRUE(palette_match_indices({}, "").empty());
}

TEST(PaletteState, OpeningWithAQueryAndTheShortcutToggle) {
  PaletteState state;
  // Starts away from zero, so the reset on opening can be seen.
  state.selected = 4;
  open_palette_with_query(state, "graph");
  EXPECT_TRUE(state.open);
  EXPECT_EQ(state.query, "graph");
  EXPECT_EQ(state.last_query, "graph");
  EXPECT_EQ(state.selected, 0u);

  state.selected = 2;
  toggle_palette(state);  // closing keeps what was typed
  EXPECT_FALSE(state.open);
  EXPECT_EQ(state.query, "graph");
  EXPECT_EQ(state.selected, 2u);
  toggle_palette(state);  // opening starts afresh
  EXPECT_TRUE(state.open);
  EXPECT_EQ(state.query, "");
  EXPECT_EQ(state.last_query, "");
  EXPECT_EQ(state.selected, 0u);

  testing::ShellHeadless h;
  PaletteState s;
  bool toggled = false;
  const auto chord = [&](bool ctrl) {
    ImGui::GetIO().KeyCtrl = ctrl;
    // A key press spans more than one frame and the shortcut need not report in the last, so the
    // results are combined. The call stands first because a true value on the left would skip it.
    h.press_key([&](platform::ui::Frame&) { toggled = palette_shortcut(s) || toggled; }, k_slot);
    ImGui::GetIO().KeyCtrl = false;
  };
  chord(false);  // K alone is typing
  EXPECT_FALSE(toggled);
  EXPECT_FALSE(s.open);
  chord(true);
  EXPECT_TRUE(toggled);
  EXPECT_TRUE(s.open);
  // The flag is still true from the chord before, so here just the open state is checked.
  chord(true);
  EXPECT_FALSE(s.open);
}

class Palette : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_theme(Theme::Dark);
    // Three actions that close the palette and two contexts that keep it open. The tests rely on
    // this order for their positions.
    entries_ = {entry("tab-logs", "Actions", "Logs"), entry("tab-yaml", "Actions", "YAML"),
                entry("tab-events", "Actions", "Events"), entry("ctx:dev", "Contexts", "dev", true),
                entry("ctx:prod", "Contexts", "prod", true)};
    open_palette_with_query(state_, "");
    h_.frame(draw());  // the query field takes the keyboard focus
    h_.frame(draw());
  }

  // Each choice is appended, so an entry run twice by one key press or click would show up twice.
  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      if (auto chosen = command_palette(state_, f, entries_, texts_)) chosen_.push_back(chosen->id);
    };
  }

  void press(int slot) { h_.press_key(draw(), slot); }

  // Queued characters reach the focused query field in the next frame; the second frame draws the
  // list with the new query settled.
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    h_.frame(draw());
    h_.frame(draw());
  }

  // Points where the pointer makes position i the selected one: [0] lies in
  // the query field, [i] in row i.
  std::vector<ImVec2> rows() {
    h_.frame(draw());
    h_.frame(draw());
    ImGuiWindow* panel = ImGui::FindWindowByName("##modal-panel/command-palette");
    if (!panel) return {};
    std::vector<ImVec2> out;
    const float x = panel->Pos.x + panel->Size.x / 2;
    for (float y = panel->Pos.y; y < panel->Pos.y + panel->Size.y; y += 2) {
      testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
      h_.frame(draw());
      // A point is taken when the selection equals the number of points found so far. The query
      // field gives [0] while the selection is still 0; row 0 is then passed over, because one
      // point is already held and selection 1 is awaited. The scan therefore has to start with the
      // first row selected. The 4 extra pixels move the point off the row's upper edge.
      if (GImGui->HoveredId != 0 && state_.selected == out.size()) out.push_back(ImVec2(x, y + 4));
    }
    testing::ShellHeadless::set_mouse(ImVec2(-100, -100), false);
    return out;
  }

  testing::ShellHeadless h_;
  PaletteState state_;
  std::vector<PaletteEntry> entries_;
  PaletteTexts texts_ = palette_texts(Language::en);
  std::vector<std::string> chosen_;
};

TEST_F(Palette, ArrowsWrapAndEnterRunsTheSelectedEntry) {
  type("s");  // in both groups' names: every entry
  ASSERT_EQ(state_.selected, 0u);
  // The steps build on each other over five matches: 0 wraps up to 4, 4 wraps down to 0, then 1, 2
  // and back to 1, which is the YAML entry that Enter runs.
  const struct {
    const char* name;
    int key;
    std::size_t expected;
  } steps[] = {
      {"up from the first goes to the last", up_slot, 4},
      {"down from the last goes to the first", down_slot, 0},
      {"down", down_slot, 1},
      {"down again", down_slot, 2},
      {"up", up_slot, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    press(s.key);
    EXPECT_EQ(state_.selected, s.expected);
  }
  press(enter_slot);
  EXPECT_EQ(chosen_, std::vector<std::string>{"tab-yaml"});
  EXPECT_FALSE(state_.open);
  EXPECT_EQ(state_.query, "s");  // closing keeps the query
}

TEST_F(Palette, TypingPutsTheSelectionBackOnTheFirstMatch) {
  type("o");  // Logs and both contexts
  press(down_slot);
  press(down_slot);
  // A selection away from zero is needed here, or the reset below would prove nothing.
  ASSERT_EQ(state_.selected, 2u);
  type(" ");  // the trimmed query stays "o": the selection still resets
  EXPECT_EQ(state_.query, "o ");
  EXPECT_EQ(state_.selected, 0u);
}

TEST_F(Palette, AContextStaysOpenAndAnActionCloses) {
  type("prod");
  press(enter_slot);
  EXPECT_EQ(chosen_, std::vector<std::string>{"ctx:prod"});
  EXPECT_TRUE(state_.open);
  EXPECT_EQ(state_.query, "prod");
  // Closes the palette that the context left open, so that the second half starts from a fresh
  // opening with another query.
  toggle_palette(state_);
  h_.frame(draw());
  open_palette_with_query(state_, "yaml");
  // As in SetUp, the reopened query field needs frames to take the focus before Enter is pressed.
  h_.frame(draw());
  h_.frame(draw());
  press(enter_slot);
  EXPECT_EQ(chosen_, (std::vector<std::string>{"ctx:prod", "tab-yaml"}));
  EXPECT_FALSE(state_.open);
}

// With no matches there is no last row to wrap to, so both arrows must leave the selection at 0
// instead of stepping outside the empty list.
TEST_F(Palette, NoMatchKeepsTheSelectionAtZeroAndEnterRunsNothing) {
  type("qqq");
  press(down_slot);
  EXPECT_EQ(state_.selected, 0u);
  press(up_slot);
  EXPECT_EQ(state_.selected, 0u);
  press(enter_slot);
  EXPECT_TRUE(chosen_.empty());
  EXPECT_TRUE(state_.open);
}

TEST_F(Palette, EscapeClosesEvenWithEnterInTheSameFrame) {
  // The key slots are set by hand because both keys have to go down in the same frame, while the
  // press helper handles one key at a time.
  ImGui::GetIO().KeysDown[enter_slot] = true;
  ImGui::GetIO().KeysDown[escape_slot] = true;
  h_.frame(draw());
  ImGui::GetIO().KeysDown[enter_slot] = false;
  ImGui::GetIO().KeysDown[escape_slot] = false;
  h_.frame(draw());
  EXPECT_FALSE(state_.open);
  EXPECT_TRUE(chosen_.empty());
  // ImGui keeps a window it has once created, so the lookup still succeeds; Active is false
  // because the last frame did not submit it.
  EXPECT_EQ(ImGui::FindWindowByName("##modal-panel/command-palette")->Active, false);
}

TEST_F(Palette, HoverSelectsAClickRunsAndABackdropClickClosesWithoutRunning) {
  const auto at = rows();
  ASSERT_EQ(at.size(), 5u);
  // A context row is clicked first because it leaves the palette open for the backdrop click that
  // follows.
  h_.click(draw(), at[3]);
  EXPECT_EQ(chosen_, std::vector<std::string>{"ctx:dev"});
  EXPECT_TRUE(state_.open);  // keep open

  h_.click(draw(), ImVec2(4, 4));
  EXPECT_FALSE(state_.open);
  EXPECT_EQ(chosen_, std::vector<std::string>{"ctx:dev"});
}

TEST_F(Palette, AClickBeatsEnterInTheSameFrame) {
  const auto at = rows();
  ASSERT_EQ(at.size(), 5u);
  // Hovering first puts the selection on Events, so that Up has a known row to leave.
  testing::ShellHeadless::set_mouse(at[2], false);
  h_.frame(draw());
  ASSERT_EQ(state_.selected, 2u);
  testing::ShellHeadless::set_mouse(at[2], true);
  h_.frame(draw());
  // Up moves the selection to YAML before Enter takes it; the click on
  // Events lands after both.
  testing::ShellHeadless::set_mouse(at[2], false);
  // The button is released in this frame too, which completes the click. Up takes the selection
  // from 2 to 1, so Enter alone would run tab-yaml; the single tab-events below shows that the
  // click wins and that just one entry runs.
  ImGui::GetIO().KeysDown[up_slot] = true;
  ImGui::GetIO().KeysDown[enter_slot] = true;
  h_.frame(draw());
  ImGui::GetIO().KeysDown[up_slot] = false;
  ImGui::GetIO().KeysDown[enter_slot] = false;
  EXPECT_EQ(chosen_, std::vector<std::string>{"tab-events"});
}

}  // namespace
}  // namespace tarvelin::app
