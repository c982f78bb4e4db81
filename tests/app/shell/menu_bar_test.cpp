// The menu bar through real ImGui frames: menus opened and entries clicked
// with the mouse, the outcome read back; the entry tables checked as rules.
#include "app/shell/menu_bar.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <vector>

#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

using Action = MenuAction;
// Shorthand that lets the tables below name an entry by the tab it opens.
Action tab(std::string_view name) { return Action{Action::OpenTab{name}}; }

// Draws the bar with a language and a preset that live here, as a caller would keep them, and
// collects what each frame reports. A click takes several frames while an outcome belongs to one,
// so the tests read the collected values.
class MenuBar : public ::testing::Test {
 protected:
  void SetUp() override { apply_theme(Theme::Dark); }

  // The callback refers to this fixture and adds to its fields on every frame it draws.
  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      const MenuBarOutcome outcome = menu_bar_panel(f, language_, preset_);
      // A later frame without an action must not erase the one already reported; the two flags
      // below stay set for the same reason, until forget() clears them.
      if (outcome.action) action_ = outcome.action;
      layout_changed_ = layout_changed_ || outcome.layout_changed;
      new_canvas_ = new_canvas_ || outcome.new_canvas;
      ++frames_;
    };
  }

  // The widgets along the bar, left to right: four menus, the list, the button.
  std::vector<testing::ShellHeadless::Hit> bar_widgets() {
    // A first frame lays out the bar before the mouse starts to move over it.
    h_.frame(draw());
    std::vector<testing::ShellHeadless::Hit> hits;
    const float y = ImGui::GetFrameHeight() / 2;
    // Sweeps the mouse along the middle of the bar in steps of two pixels and notes each widget
    // once, when the hovered id changes. Id 0 means that nothing is hovered, as in the gaps.
    for (float x = 1; x < 1000; x += 2) {
      testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
      h_.frame(draw());
      const ImGuiID id = GImGui->HoveredId;
      // One pixel further right keeps the later click inside the widget instead of on its edge.
      if (id != 0 && (hits.empty() || hits.back().id != id)) hits.push_back({id, ImVec2(x + 1, y)});
    }
    return hits;
  }

  // Opens the widget at `at` and gives the rows of the list it opened.
  std::vector<testing::ShellHeadless::Hit> open_list(ImVec2 at) {
    h_.click(draw(), at);
    // One more frame, so that the list has its position and size before they are read.
    h_.frame(draw());
    if (GImGui->OpenPopupStack.empty()) return {};
    ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    // ImGui fills in the window only once the popup has been drawn, so an entry on the stack may
    // still have none.
    if (!popup) return {};
    const float x = popup->Pos.x + 12;
    // The scan runs down the list 12 pixels inside its left edge and stays a pixel clear of the
    // top and bottom borders.
    return h_.scan_column(draw(), x, popup->Pos.y + 1, popup->Pos.y + popup->Size.y - 1);
  }

  // Drops what was collected so far, so that the next values belong to the next click. Language
  // and preset stay as they are.
  void forget() {
    action_.reset();
    layout_changed_ = new_canvas_ = false;
  }

  testing::ShellHeadless h_;
  Language language_ = Language::en;
  // The starting preset, which the layout list test picks again to show that nothing changes.
  LayoutPreset preset_ = LayoutPreset::Horizontal;
  std::optional<Action> action_;
  bool layout_changed_ = false;
  bool new_canvas_ = false;
  int frames_ = 0;
};

// Entries are matched by position, and the row count has to agree, so a new or moved entry fails
// here until the table follows.
TEST_F(MenuBar, EveryEntryReportsItsActionAndClosesItsMenu) {
  const struct {
    const char* name;
    std::size_t menu;
    std::vector<Action> entries;
  } menus[] = {
      {"product",
       0,
       {Action{Action::About{}}, tab("tab-settings"), Action{Action::Share{}},
        Action{Action::Exit{}}}},
      {"diagnostics",
       1,
       {tab("tab-diagnostics"), tab("tab-diag-saturation"), tab("tab-diag-timeline"),
        tab("tab-diag-state"), tab("tab-diag-sizing"), tab("tab-diag-events"),
        tab("tab-diag-checks")}},
      {"graph", 2, {tab("tab-graph"), Action{Action::NewGraphMap{}}, tab("tab-diag-sizing")}},
      {"view",
       3,
       {tab("tab-pods"), tab("tab-logs"), tab("tab-yaml"), tab("tab-terminal"),
        tab("tab-pod-metrics"), tab("tab-pod-startup")}},
  };
  const auto bar = bar_widgets();
  ASSERT_EQ(bar.size(), 6u);
  for (const auto& m : menus) {
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
      SCOPED_TRACE(std::string(m.name) + " entry " + std::to_string(i));
      // The menu is opened anew for every entry, because choosing one closes it.
      const auto rows = open_list(bar[m.menu].at);
      ASSERT_EQ(rows.size(), m.entries.size());
      forget();
      h_.click(draw(), rows[i].at);
      // Stops here when nothing was reported, since the next line reads the value.
      ASSERT_TRUE(action_.has_value());
      EXPECT_EQ(*action_, m.entries[i]);
      EXPECT_FALSE(layout_changed_);
      // An empty popup stack means that the menu has closed.
      EXPECT_TRUE(GImGui->OpenPopupStack.empty());
      EXPECT_EQ(preset_, LayoutPreset::Horizontal);
    }
  }
}

TEST_F(MenuBar, OnlyTheGraphEntriesHaveHoverTexts) {
  const auto bar = bar_widgets();
  ASSERT_EQ(bar.size(), 6u);
  // Opens a menu, rests the mouse on one entry and tells whether a tooltip appears. It leaves the
  // list closed, so calls can follow one another.
  auto tooltip_shown = [&](std::size_t menu, std::size_t entry) {
    const auto rows = open_list(bar[menu].at);
    EXPECT_GT(rows.size(), entry);
    if (rows.size() <= entry) return false;
    testing::ShellHeadless::set_mouse(rows[entry].at, false);
    h_.frame(draw());
    h_.frame(draw());
    // ImGui keeps a window after it was last shown, so finding the tooltip by name is not enough:
    // it must also be active in this frame.
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    const bool shown = tooltip && tooltip->Active;
    h_.click(draw(), ImVec2(500, 400));  // a click elsewhere closes the list
    return shown;
  };
  EXPECT_TRUE(tooltip_shown(2, 0));
  EXPECT_TRUE(tooltip_shown(2, 2));
  EXPECT_FALSE(tooltip_shown(1, 0));
  EXPECT_FALSE(tooltip_shown(3, 1));
  // The entries were only hovered, and the click that closes a list chooses nothing.
  EXPECT_FALSE(action_.has_value());
}

TEST_F(MenuBar, NoClickNoAction) {
  h_.frame(draw());
  h_.frame(draw());
  EXPECT_FALSE(action_.has_value());
  EXPECT_FALSE(layout_changed_ || new_canvas_);
}

TEST_F(MenuBar, LayoutListChangesThePresetOnlyForAnotherChoice) {
  const auto bar = bar_widgets();
  ASSERT_EQ(bar.size(), 6u);
  // The layout list is the fifth widget, after the four menus, and has one row for each offered
  // preset.
  auto rows = open_list(bar[4].at);
  ASSERT_EQ(rows.size(), offered_layout_presets.size());
  h_.click(draw(), rows[1].at);  // Horizontal, the current one
  EXPECT_FALSE(layout_changed_);
  EXPECT_EQ(preset_, LayoutPreset::Horizontal);

  rows = open_list(bar[4].at);
  ASSERT_EQ(rows.size(), offered_layout_presets.size());
  // Counting from zero, row 6 is the 2x2 grid. The preset changes in place and the flag reports
  // it, without a menu action.
  h_.click(draw(), rows[6].at);
  EXPECT_TRUE(layout_changed_);
  EXPECT_EQ(preset_, LayoutPreset::Grid2x2);
  EXPECT_FALSE(action_.has_value());
  EXPECT_FALSE(new_canvas_);
}

TEST_F(MenuBar, NewCanvasButtonSetsItsFlagAtTheRightEnd) {
  const auto bar = bar_widgets();
  ASSERT_EQ(bar.size(), 6u);
  EXPECT_GT(bar[5].at.x, 1000 - 200);  // the button ends the row
  h_.click(draw(), bar[5].at);
  EXPECT_TRUE(new_canvas_);
  EXPECT_FALSE(layout_changed_);
  EXPECT_FALSE(action_.has_value());
}

TEST(MenuEntries, LabelsFollowTheLanguageExceptTheProductName) {
  const struct {
    const char* name;
    Language language;
    std::span<const MenuEntry> entries;
    std::size_t index;
    std::string_view label;
  } cases[] = {
      {"exit en", Language::en, app_menu_entries(), 3, "Exit"},
      {"exit fr", Language::fr, app_menu_entries(), 3, "Quitter"},
      {"settings en", Language::en, app_menu_entries(), 1, "Settings..."},
      {"share en", Language::en, app_menu_entries(), 2, "Share Tarvelin..."},
      {"state over time", Language::en, diagnostics_menu_entries(), 3, "State over time"},
      {"checks", Language::en, diagnostics_menu_entries(), 6, "Checks over time"},
      {"cluster map", Language::en, graph_menu_entries(), 0, "Cluster map"},
      {"sizing from the graph menu", Language::en, graph_menu_entries(), 2,
       "Sizing: usage vs requests"},
      {"object list", Language::en, add_panel_menu_entries(), 0, "Object List"},
      {"startup", Language::en, add_panel_menu_entries(), 5, "Startup breakdown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Texts are looked up by language code, so the same entry gives "Exit" for English and
    // "Quitter" for French.
    const MenuTexts& texts = menu_texts(language_code(c.language));
    EXPECT_EQ(menu_entry_label(c.entries[c.index], texts, c.language), c.label);
  }
  EXPECT_EQ(product_menu_label, "Tarvelin");
  // Only the product menu's exit and the graph menu's sizing have a line above.
  EXPECT_TRUE(app_menu_entries()[3].separator_before);
  EXPECT_TRUE(graph_menu_entries()[2].separator_before);
  EXPECT_EQ(graph_menu_entries()[0].hint_key, "graphMenuMapHint");
  EXPECT_EQ(menu_texts("xx").exit, "Exit");
  // Codes are matched whole: "fra" is not taken for "fr" and falls back to English, like the
  // unknown "xx".
  EXPECT_EQ(menu_texts("fra").exit, "Exit");
}

TEST(LayoutPresets, NamesKeysAndPicking) {
  const struct {
    const char* text;
    LayoutPreset preset;
    const char* key;
  } cases[] = {
      {"tabs", LayoutPreset::Tabs, "layoutTabs"},
      {"horizontal", LayoutPreset::Horizontal, "layoutHorizontal"},
      {"vertical", LayoutPreset::Vertical, "layoutVertical"},
      {"2-cols", LayoutPreset::TwoCols, "layout2Cols"},
      {"3-cols", LayoutPreset::ThreeCols, "layout3Cols"},
      {"2-rows", LayoutPreset::TwoRows, "layout2Rows"},
      {"grid-2x2", LayoutPreset::Grid2x2, "layoutGrid2x2"},
      {"main-side", LayoutPreset::MainSide, "layoutMainSide"},
      {"Tabs", LayoutPreset::None, ""},
      {"", LayoutPreset::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_layout_preset(c.text), c.preset);
    // No preset has an empty key, so unknown names lead to no label.
    EXPECT_EQ(layout_preset_label_key(c.preset), c.key);
  }
  // The two escaped bytes are the UTF-8 multiplication sign. The literal is split because a hex
  // escape takes every hex digit that follows and would swallow the 2.
  EXPECT_EQ(tr(Language::en, "layoutGrid2x2"),
            "Grid 2\xC3\x97"
            "2");
  LayoutPreset p = LayoutPreset::Tabs;
  // The result tells whether the preset changed: picking the current one gives false, another one
  // gives true and is stored.
  EXPECT_FALSE(pick_layout_preset(p, LayoutPreset::Tabs));
  EXPECT_TRUE(pick_layout_preset(p, LayoutPreset::MainSide));
  EXPECT_EQ(p, LayoutPreset::MainSide);
}

}  // namespace
}  // namespace tarvelin::app
