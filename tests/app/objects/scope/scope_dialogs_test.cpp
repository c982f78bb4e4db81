// The contexts and namespaces dialogs driven through real ImGui frames with
// the pointer and the keyboard, editing a real ListScope.
#include "app/objects/scope/scope_dialogs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// The key index the tests hand to press_key for Escape.
constexpr int escape_slot = 41;
using Draw = std::function<void(platform::ui::Frame&)>;
using Pairs = PairSet;

// Builds a context whose other fields derive from its name: "a" gets the cluster "a-cluster" and
// the user "a-admin". The later lines read c.name because name has been moved from by then.
core::ContextInfo context(std::string name, bool current = false) {
  core::ContextInfo c;
  c.name = std::move(name);
  c.cluster = c.name + "-cluster";
  c.server = "https://" + c.name + ".example:6443";
  c.user = c.name + "-admin";
  c.is_current = current;
  return c;
}

// Tests locate widgets by moving the pointer and watching which id ImGui reports as hovered, so
// they hold offsets from the panel's edges instead of screen positions. Both dialogs edit the same
// scope_, and contexts_ feeds only the contexts dialog.
class ScopeDialogs : public ::testing::Test {
 protected:
  void SetUp() override { apply_theme(Theme::Dark); }

  Draw contexts_draw() {
    return [this](platform::ui::Frame& f) { contexts_dialog(f, Language::en, scope_, contexts_); };
  }
  Draw namespaces_draw() {
    return [this](platform::ui::Frame& f) { namespaces_dialog(f, Language::en, scope_); };
  }

  // A modal that appears settles its size over its first frames.
  ImGuiWindow* panel(const Draw& draw, const char* id) {
    for (int i = 0; i < 4; ++i) h_.frame(draw);
    ImGuiWindow* w = ImGui::FindWindowByName((std::string("##modal-panel/") + id).c_str());
    // ImGui keeps a window's record after it stops being drawn, so finding the name is not enough.
    // Active tells whether the last frame drew it, and a closed dialog gives null like one that
    // never opened.
    return w && w->Active ? w : nullptr;
  }

  // The widgets met walking down the panel `dx` points from its left edge
  // (negative: from its right edge).
  std::vector<ImVec2> down(const Draw& draw, const char* id, float dx) {
    std::vector<ImVec2> out;
    for (const auto& hit : down_hits(draw, id, dx)) out.push_back(hit.at);
    return out;
  }
  std::vector<testing::ShellHeadless::Hit> down_hits(const Draw& draw, const char* id, float dx) {
    ImGuiWindow* w = panel(draw, id);
    // A dialog that is not drawn yields an empty list, so callers check the size before they
    // index.
    if (!w) return {};
    // For a panel at x = 100 that is 600 wide, a dx of 24 scans at 124 and a dx of -22 scans at
    // 678.
    const float x = dx >= 0 ? w->Pos.x + dx : w->Pos.x + w->Size.x + dx;
    auto hits = h_.scan_column(draw, x, w->Pos.y, w->Pos.y + w->Size.y);
    for (auto& hit : hits) hit.at.y += 2;
    // Parks the pointer off the screen so that no widget stays hovered in the frames that follow.
    testing::ShellHeadless::set_mouse(ImVec2(-100, -100), false);
    return hits;
  }

  // The widgets met walking right along the line through `at`.
  std::vector<ImVec2> across(const Draw& draw, const char* id, ImVec2 at) {
    ImGuiWindow* w = panel(draw, id);
    if (!w) return {};
    std::vector<ImVec2> out;
    ImGuiID last = 0;
    for (float x = w->Pos.x; x < w->Pos.x + w->Size.x; x += 2) {
      testing::ShellHeadless::set_mouse(ImVec2(x, at.y), false);
      h_.frame(draw);
      const ImGuiID here = GImGui->HoveredId;
      // Gaps reset last to 0, so a widget met again after a gap is listed twice, unlike in
      // down_hits' callers that compare ids. The point is moved 3 to the right to land inside the
      // widget.
      if (here != 0 && here != last) out.push_back(ImVec2(x + 3, at.y));
      last = here;
    }
    testing::ShellHeadless::set_mouse(ImVec2(-100, -100), false);
    return out;
  }

  testing::ShellHeadless h_;
  ListScope scope_;
  ContextsState contexts_;
};

// [SECTION] Contexts

TEST_F(ScopeDialogs, ContextsDialogIsDrawnOnlyWhileItsFlagIsSet) {
  // Drawing with the flag unset must not even create the window, which is why the lookup by name
  // gives null here.
  h_.frame(contexts_draw());
  EXPECT_EQ(ImGui::FindWindowByName("##modal-panel/contexts-dialog"), nullptr);
  scope_.contexts_dialog_open = true;
  EXPECT_NE(panel(contexts_draw(), "contexts-dialog"), nullptr);
}

TEST_F(ScopeDialogs, ClicksOnRowsAndCheckBoxesToggleContextsInOrder) {
  contexts_.phase = ContextsState::Phase::Loaded;
  contexts_.list = {context("a"), context("b", true), context("c")};
  scope_.contexts_dialog_open = true;
  // This column, 104 points in, passes to the right of the check boxes and meets the rows alone.
  // Their ids are kept to tell rows from boxes in the next scan.
  const auto row_hits = down_hits(contexts_draw(), "contexts-dialog", 16 + 28 + 60);
  std::vector<ImVec2> rows;
  for (const auto& hit : row_hits) rows.push_back(hit.at);
  // Down the check box column the row behind shows above and below each box.
  std::vector<ImVec2> boxes;
  for (const auto& hit : down_hits(contexts_draw(), "contexts-dialog", 16 + 8)) {
    // Rows are recognised by id and not by position, since the same row is hovered above and below
    // its box. What remains are the boxes, one for each context.
    const bool row = std::any_of(row_hits.begin(), row_hits.end(),
                                 [&](const auto& r) { return r.id == hit.id; });
    if (!row) boxes.push_back(hit.at);
  }
  ASSERT_EQ(boxes.size(), 3u);
  ASSERT_EQ(rows.size(), 3u);

  const struct {
    const char* name;
    ImVec2 at;
    std::vector<std::string> expected;
  } steps[] = {
      {"row a", rows[0], {"a"}},
      {"row b", rows[1], {"a", "b"}},
      {"box c", boxes[2], {"a", "b", "c"}},
      {"box a off", boxes[0], {"b", "c"}},
      {"row a again", rows[0], {"b", "c", "a"}},
      {"row c off", rows[2], {"b", "a"}},
  };
  // The steps build on each other and the order is that of the clicks. Switching a off leaves b,
  // c; clicking it again appends it, giving b, c, a; switching c off then leaves b, a.
  std::uint64_t counter = scope_.change_counter;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    h_.click(contexts_draw(), s.at);
    EXPECT_EQ(scope_.contexts, s.expected);
    // Had both the box and the row behind it taken the click, the counter would rise by 2 and the
    // choice would be back where it was.
    EXPECT_EQ(scope_.change_counter, ++counter);  // one click, one toggle
    EXPECT_TRUE(scope_.contexts_dialog_open);
  }
}

TEST_F(ScopeDialogs, ContextsWithoutATableOfferNoRows) {
  const struct {
    const char* name;
    ContextsState::Phase phase;
    std::vector<core::ContextInfo> list;
  } cases[] = {
      {"loading", ContextsState::Phase::Loading, {}},
      {"failed", ContextsState::Phase::Failed, {}},
      {"no contexts", ContextsState::Phase::Loaded, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The error text is set in all three cases, also in the phases that did not fail, and must not
    // bring up rows there.
    contexts_ = {c.phase, c.list, "kubeconfig unreadable"};
    // Escape closed the dialog at the end of the previous case, so it is opened again for each
    // one.
    scope_.contexts_dialog_open = true;
    EXPECT_TRUE(down(contexts_draw(), "contexts-dialog", 16 + 8).empty());
    EXPECT_EQ(down(contexts_draw(), "contexts-dialog", -16 - 6).size(), 1u);  // close icon
    h_.press_key(contexts_draw(), escape_slot);
    EXPECT_FALSE(scope_.contexts_dialog_open);
  }
}

// [SECTION] Both dialogs

TEST_F(ScopeDialogs, EachDialogClosesByItsIconABackdropClickAndEscape) {
  struct Dialog {
    const char* id;
    // A pointer to member lets one loop set and read the flag of either dialog.
    bool ListScope::*flag;
    Draw draw;
  };
  const Dialog dialogs[] = {
      {"contexts-dialog", &ListScope::contexts_dialog_open, contexts_draw()},
      {"namespaces-dialog", &ListScope::namespaces_dialog_open, namespaces_draw()},
  };
  enum class How { Icon, Backdrop, Escape };
  const struct {
    const char* name;
    How how;
  } ways[] = {{"close icon", How::Icon}, {"backdrop", How::Backdrop}, {"escape", How::Escape}};
  contexts_.phase = ContextsState::Phase::Loaded;
  contexts_.list = {context("a")};
  for (const auto& d : dialogs) {
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(d.id) + " " + w.name);
      // Starts every combination from a fresh scope with one dialog open, so nothing left by the
      // previous way of closing can pass for a result.
      scope_ = {};
      scope_.contexts = {"a"};
      scope_.*d.flag = true;
      switch (w.how) {
        case How::Icon: {
          // Hits come from top to bottom, so the first one in the right column is the icon in the
          // title bar, even if the dialog has buttons further down.
          const auto icon = down(d.draw, d.id, -16 - 6);
          ASSERT_FALSE(icon.empty());
          h_.click(d.draw, icon[0]);
          break;
        }
        case How::Backdrop:
          // A point near the screen's corner, outside the centred panel.
          h_.click(d.draw, ImVec2(5, 5));
          break;
        case How::Escape:
          // Shows the dialog for a frame before the key press. The icon case gets such frames from
          // down().
          h_.frame(d.draw);
          h_.press_key(d.draw, escape_slot);
          break;
      }
      EXPECT_FALSE(scope_.*d.flag);
      EXPECT_EQ(scope_.contexts, std::vector<std::string>{"a"});  // closing keeps the choice
    }
  }
}

TEST_F(ScopeDialogs, EscapeClosesOnlyTheTopmostDialog) {
  ObjectListState state;
  state.scope.contexts_dialog_open = true;
  state.scope.namespaces_dialog_open = true;  // drawn later, so on top
  // Draws through scope_dialogs, which handles both dialogs in one call, because the question is
  // which of them takes the key.
  const Draw draw = [&](platform::ui::Frame& f) { scope_dialogs(f, Language::en, state); };
  for (int i = 0; i < 3; ++i) h_.frame(draw);
  // A single press must close a single dialog. If both read the key, the contexts flag checked
  // below would be gone as well.
  h_.press_key(draw, escape_slot);
  EXPECT_FALSE(state.scope.namespaces_dialog_open);
  EXPECT_TRUE(state.scope.contexts_dialog_open);
  // Lets a frame pass without the upper dialog, so the remaining one is topmost when the second
  // press comes.
  h_.frame(draw);
  h_.press_key(draw, escape_slot);
  EXPECT_FALSE(state.scope.contexts_dialog_open);
}

TEST_F(ScopeDialogs, ATabScopeHasItsOwnWindows) {
  ObjectListState state;
  state.scope.contexts_dialog_open = true;
  // The tab's own scope stands beside the shared one, and each has a different dialog open. With
  // for_tab set, the window name ends in "/tab", which keeps the two scopes' windows apart in
  // ImGui.
  state.own_scope = ListScope{};
  state.own_scope->for_tab = true;
  state.own_scope->namespaces_dialog_open = true;
  const Draw draw = [&](platform::ui::Frame& f) { scope_dialogs(f, Language::en, state); };
  EXPECT_NE(panel(draw, "contexts-dialog"), nullptr);
  EXPECT_NE(panel(draw, "namespaces-dialog/tab"), nullptr);
  // Neither flag may open the other scope's window: namespaces is open for the tab only, and
  // contexts for the shared scope only.
  EXPECT_EQ(panel(draw, "namespaces-dialog"), nullptr);
  EXPECT_EQ(panel(draw, "contexts-dialog/tab"), nullptr);
}

// [SECTION] Namespaces

class NamespaceDialog : public ScopeDialogs {
 protected:
  void SetUp() override {
    // The override replaces the base SetUp, which applies the theme, so it has to be called by
    // hand.
    ScopeDialogs::SetUp();
    scope_.contexts = {"a", "b"};
    // The rows are chosen for the tests below: "default" exists in both contexts, "shop" appears
    // in two letter cases, and one namespace is terminating.
    scope_.namespace_rows = {{"a", "default", "Active"},
                             {"a", "kube-system", "Active"},
                             {"a", "shop", "Terminating"},
                             {"b", "default", "Active"},
                             {"b", "Shop-eu", "Active"}};
    scope_.namespaces_dialog_open = true;
  }

  // Check boxes, top to bottom; the first widget down their column is the
  // "Select All" button above the list.
  std::vector<ImVec2> boxes() {
    auto hits = down(namespaces_draw(), "namespaces-dialog", 16 + 24 + 8);
    // An empty result means no list was drawn. Erasing from it would be undefined, hence the
    // check.
    if (!hits.empty()) hits.erase(hits.begin());
    return hits;
  }
  // [0] close icon, then each context's "Deselect".
  std::vector<ImVec2> right_column() {
    return down(namespaces_draw(), "namespaces-dialog", -16 - 6);
  }
};

TEST_F(NamespaceDialog, WithoutContextsOnlyTheTitleBarIsLeft) {
  scope_.contexts.clear();
  EXPECT_TRUE(down(namespaces_draw(), "namespaces-dialog", 16 + 24 + 8).empty());
  // The one widget left in the right column is the close icon, as there are no context headers.
  EXPECT_EQ(right_column().size(), 1u);
}

TEST_F(NamespaceDialog, CheckBoxesTogglePairsOfTheirOwnContext) {
  // The indexes follow namespace_rows: 0 is a/default, 2 is a/shop and 3 is b/default. The points
  // are taken once and reused for all four clicks.
  const auto at = boxes();
  ASSERT_EQ(at.size(), 5u);
  const struct {
    const char* name;
    std::size_t box;
    Pairs expected;
  } steps[] = {
      {"a/default", 0, {{"a", "default"}}},
      {"b/default is another pair", 3, {{"a", "default"}, {"b", "default"}}},
      {"a/default off", 0, {{"b", "default"}}},
      {"terminating one", 2, {{"a", "shop"}, {"b", "default"}}},
  };
  std::uint64_t counter = scope_.change_counter;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    h_.click(namespaces_draw(), at[s.box]);
    // Selection is by context and name together. Box 0 switches a/default off again while
    // b/default, of the same name, stays chosen.
    EXPECT_EQ(scope_.selected_namespaces, s.expected);
    EXPECT_EQ(scope_.change_counter, ++counter);
  }
}

TEST_F(NamespaceDialog, SearchHidesRowsInAnyLetterCase) {
  const struct {
    const char* name;
    std::string search;
    std::size_t shown;
  } cases[] = {{"none", "", 5}, {"capitals", "SHOP", 2}, {"one", "kube", 1}, {"nothing", "zzz", 0}};
  // "SHOP" finds both a/shop and b/Shop-eu, so neither the letters typed nor those in the name
  // need to match in case. "zzz" leaves no boxes at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scope_.namespace_search = c.search;
    EXPECT_EQ(boxes().size(), c.shown);
    // The three are the close icon and one "Deselect" for each of the two contexts, even when the
    // search hides all of a context's rows.
    EXPECT_EQ(right_column().size(), 3u);  // both context headers stay
  }
}

TEST_F(NamespaceDialog, TypingInTheSearchFieldFiltersTheList) {
  const auto top = down(namespaces_draw(), "namespaces-dialog", 16 + 24 + 8);
  ASSERT_FALSE(top.empty());
  // The line through "Select All" also crosses the search field, which comes third.
  const auto bulk = across(namespaces_draw(), "namespaces-dialog", top[0]);
  ASSERT_EQ(bulk.size(), 3u);
  // Clicking 20 points into the field gives it the keyboard focus, without which the typed letters
  // would go nowhere.
  h_.click(namespaces_draw(), ImVec2(bulk[2].x + 20, bulk[2].y));
  // ImGui queues the characters, and the next frame delivers them to the focused field.
  for (const char c : std::string("SHOP")) ImGui::GetIO().AddInputCharacter(c);
  h_.frame(namespaces_draw());
  EXPECT_EQ(scope_.namespace_search, "SHOP");
  EXPECT_EQ(boxes().size(), 2u);
  // Filtering changes what is shown and must not choose anything.
  EXPECT_TRUE(scope_.selected_namespaces.empty());
}

TEST_F(NamespaceDialog, BulkButtonsActOnEveryRowWhateverTheSearch) {
  // Hides most rows, not from the buttons; set first, as the centred panel
  // moves when its list changes height.
  scope_.namespace_search = "kube";
  // All points below are measured with this search in place and stay valid only while the list
  // keeps its height.
  const auto top = down(namespaces_draw(), "namespaces-dialog", 16 + 24 + 8);
  ASSERT_FALSE(top.empty());
  const auto bulk = across(namespaces_draw(), "namespaces-dialog", top[0]);
  ASSERT_EQ(bulk.size(), 3u);  // Select All, Deselect All, search field
  const auto headers = right_column();
  ASSERT_EQ(headers.size(), 3u);
  // Index 2 is b's "Deselect", after the close icon and a's button. Scanning along its line also
  // finds b's "Select All" to its left.
  const auto b_header = across(namespaces_draw(), "namespaces-dialog", headers[2]);
  ASSERT_EQ(b_header.size(), 2u);  // b's Select All, Deselect

  const Pairs all = {
      {"a", "default"}, {"a", "kube-system"}, {"a", "shop"}, {"b", "Shop-eu"}, {"b", "default"}};
  // A chosen pair without a row. "Select All" adds the five rows to it, and "Deselect All" removes
  // only pairs that have a row, so it survives both.
  const Pairs stray = {{"gone", "x"}};
  const struct {
    const char* name;
    ImVec2 at;
    Pairs before;
    Pairs expected;
  } cases[] = {
      {"select all", bulk[0], stray,
       [&] {
         Pairs p = all;
         p.insert({"gone", "x"});
         return p;
       }()},
      {"deselect all", bulk[1],
       [&] {
         Pairs p = all;
         p.insert({"gone", "x"});
         return p;
       }(),
       stray},
      {"deselect all of nothing", bulk[1], {}, {}},
      {"b's deselect", headers[2], all, {{"a", "default"}, {"a", "kube-system"}, {"a", "shop"}}},
      {"b's select all",
       b_header[0],
       {{"a", "shop"}},
       {{"a", "shop"}, {"b", "Shop-eu"}, {"b", "default"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The choice is set directly, so the counter is read only afterwards and the click alone
    // accounts for the change.
    scope_.selected_namespaces = c.before;
    const std::uint64_t counter = scope_.change_counter;
    h_.click(namespaces_draw(), c.at);
    EXPECT_EQ(scope_.selected_namespaces, c.expected);
    // One click counts as one change, whether it touches five pairs or, as in "deselect all of
    // nothing", none.
    EXPECT_EQ(scope_.change_counter, counter + 1);
  }
}

TEST_F(NamespaceDialog, TheFirstReadInFlightShowsNoList) {
  const struct {
    const char* name;
    bool loading;
    bool rows;
    std::size_t shown;
  } cases[] = {{"first read", true, false, 0},
               {"later read", true, true, 5},
               {"failed read", false, false, 0}};
  // A copy, because the loop overwrites the scope's rows and the later read needs them back.
  const auto rows = scope_.namespace_rows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scope_.namespaces_loading = c.loading;
    scope_.namespace_rows = c.rows ? rows : std::vector<NamespaceRow>{};
    // The error for b is there in every case, so the number of boxes depends on loading and rows
    // alone.
    scope_.namespace_errors = {{"b", "forbidden"}};
    // During the first read the right column holds just the close icon. After a failed read there
    // are no boxes either, but the two headers are back, which makes three.
    EXPECT_EQ(boxes().size(), c.shown);
    // Without a list there are no header buttons either.
    EXPECT_EQ(right_column().size(), c.loading && !c.rows ? 1u : 3u);
  }
}

TEST_F(ScopeDialogs, TheSelectedFooterClosesItsDialog) {
  const std::vector<std::string> chosen = {"default", "shop"};
  bool open = true;
  // The footer needs a window around it. Fixing its place at the origin and its width at 400 makes
  // the scan column at x = 380 a known spot.
  const Draw draw = [&](platform::ui::Frame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 100));
    ImGui::Begin("footer", nullptr, ImGuiWindowFlags_NoDecoration);
    namespaces_selected_footer(f, chosen, Language::en, open);
    ImGui::End();
  };
  const auto hits = h_.scan_column(draw, 380, 0, 60);  // inside the right edge
  ASSERT_EQ(hits.size(), 1u);  // the button at the right edge; the count is text
  h_.click(draw, hits[0].at);
  // The footer got open by reference and clears it on the click. Closing needs no ListScope.
  EXPECT_FALSE(open);
}

}  // namespace
}  // namespace tarvelin::app
