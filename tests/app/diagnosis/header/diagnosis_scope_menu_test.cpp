// The diagnosis Scope menu: its list rules as tables, and its check boxes
// clicked through real frames with the menu held open.
#include "app/diagnosis/header/diagnosis_scope_menu.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/services/pod_snapshot.hpp"
#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

using Names = std::vector<std::string>;

// Known contexts keep the order they came in and are not sorted. Choices missing from them follow
// in the order chosen: known {a} with chosen {z, a, y} gives a, z, y.
TEST(DiagnosisScopeRules, ShownContextsKeepKnownOrderThenStrayChoices) {
  const struct {
    const char* name;
    Names known;
    Names chosen;
    Names shown;
  } cases[] = {
      {"known only", {"b", "a"}, {"a"}, {"b", "a"}},
      {"chosen but gone", {"a"}, {"z", "a", "y"}, {"a", "z", "y"}},
      {"nothing known yet", {}, {"x"}, {"x"}},
      {"case matters", {"Prod"}, {"prod"}, {"Prod", "prod"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope_shown_contexts(c.known, c.chosen), c.shown);
  }
}

// Unlike contexts, namespaces from pods and choices are merged and sorted together, so the chosen
// "db" lands between "api" and "web". Names that differ only in case stay separate.
TEST(DiagnosisScopeRules, OfferedNamespacesAreSortedAndUnique) {
  const struct {
    const char* name;
    Names pods;
    Names chosen;
    Names offered;
  } cases[] = {
      {"no data, no choice", {}, {}, {}},
      {"two pods one namespace", {"web", "web"}, {}, {"web"}},
      {"case differs", {"Web", "web"}, {}, {"Web", "web"}},
      {"chosen not in data", {"web", "api"}, {"db"}, {"api", "db", "web"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope_offered_namespaces(c.pods, c.chosen), c.offered);
  }
  Names list{"a", "b", "a"};
  // Unchecking removes every equal entry, not just the first: a, b, a becomes b.
  set_scope_entry(list, "a", false);
  EXPECT_EQ(list, (Names{"b"}));
  // An empty choice is stored as no value, which means "follow the current context". Reading it
  // back gives that context as a list of one, or an empty list when there is no current context.
  EXPECT_FALSE(stored_scope_contexts({}).has_value());
  EXPECT_EQ(scope_working_contexts(std::nullopt, std::string("cur")), (Names{"cur"}));
  EXPECT_TRUE(scope_working_contexts(std::nullopt, std::nullopt).empty());
}

TEST(DiagnosisScopeRules, KnownContextsComeFromTheNewestAnswer) {
  EXPECT_TRUE(known_contexts_from(nullptr).names.empty());
  DataSnapshot snapshot;
  snapshot.contexts.resize(2);
  snapshot.contexts[0].name = "kind-a";
  snapshot.contexts[1].name = "prod";
  snapshot.context = "prod";
  const KnownContexts known = known_contexts_from(&snapshot);
  EXPECT_EQ(known.names, (Names{"kind-a", "prod"}));
  EXPECT_EQ(known.current, "prod");
}

class ScopeMenu : public ::testing::Test {
 protected:
  void SetUp() override { apply_theme(Theme::Dark); }

  // The menu works on contexts_ and namespaces_ themselves, so a click in one frame shows in the
  // fixture and in the next frame.
  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(200, 100));
      ImGui::Begin("host");
      // Opens the popup again whenever a click has closed it, so several clicks can follow each
      // other.
      if (!ImGui::IsPopupOpen("scope")) ImGui::OpenPopup("scope");
      // Applies to the popup, the next window begun, and puts it to the right of the 200 pixel
      // wide host window.
      ImGui::SetNextWindowPos(ImVec2(300, 20));
      if (ImGui::BeginPopup("scope")) {
        diagnosis_scope_menu(f, Language::en, DiagnosisScopeFields{contexts_, namespaces_}, known_,
                             pods_);
        ImGui::EndPopup();
      }
      ImGui::End();
    };
  }

  // The menu's controls top to bottom: context boxes, "all namespaces",
  // namespace boxes.
  std::vector<testing::ShellHeadless::Hit> controls() {
    // ImGui sizes a popup from the content measured in an earlier frame, so two frames run before
    // its position and size are used for the scan.
    h_.frame(draw());
    h_.frame(draw());
    ImGuiWindow* popup =
        GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    if (!popup) return {};
    auto hits = h_.scan_column(draw(), popup->Pos.x + popup->WindowPadding.x + 6, popup->Pos.y + 1,
                               popup->Pos.y + popup->Size.y - 1);
    return hits;
  }

  testing::ShellHeadless h_;
  std::optional<Names> contexts_;
  Names namespaces_;
  KnownContexts known_{{"dev", "prod", "stage"}, "prod"};
  Names pods_;
};

TEST_F(ScopeMenu, WithoutAChoiceUncheckingTheCurrentContextKeepsFollowingIt) {
  auto hits = controls();
  ASSERT_EQ(hits.size(), 4u);    // three contexts and "all namespaces"
  // With no stored choice the working list is just {prod}. Unchecking prod empties it, and an
  // empty list is stored as no value.
  h_.click(draw(), hits[1].at);  // prod, the current one
  EXPECT_FALSE(contexts_.has_value());

  // The list starts from the followed context and the new one is appended, hence prod before dev
  // although the menu shows dev first.
  h_.click(draw(), hits[0].at);  // dev
  ASSERT_TRUE(contexts_.has_value());
  EXPECT_EQ(*contexts_, (Names{"prod", "dev"}));

  h_.click(draw(), hits[1].at);
  h_.click(draw(), hits[0].at);
  EXPECT_FALSE(contexts_.has_value());  // emptied: back to the current context
}

TEST_F(ScopeMenu, AChosenContextThatWentAwayIsListedLastAndCanBeUnchecked) {
  // The rows are now dev, prod, stage, old and "all namespaces", which makes five controls with
  // "old" at index 3.
  contexts_ = Names{"old", "stage"};
  auto hits = controls();
  ASSERT_EQ(hits.size(), 5u);
  h_.click(draw(), hits[3].at);  // "old", after the known three
  EXPECT_EQ(contexts_, (Names{"stage"}));
  h_.click(draw(), hits[0].at);
  EXPECT_EQ(contexts_, (Names{"stage", "dev"}));
}

TEST_F(ScopeMenu, NamespaceBoxesAndAllNamespaces) {
  pods_ = {"web", "api", "web"};
  namespaces_ = {"db"};
  auto hits = controls();
  ASSERT_EQ(hits.size(), 7u);    // 3 contexts, all, api, db, web
  h_.click(draw(), hits[6].at);  // web
  EXPECT_EQ(namespaces_, (Names{"db", "web"}));
  h_.click(draw(), hits[3].at);  // all namespaces
  EXPECT_TRUE(namespaces_.empty());
  EXPECT_FALSE(contexts_.has_value());

  // The controls must be scanned again: db was listed only because it was chosen, so clearing the
  // choice removes its row and moves web up from index 6 to 5.
  hits = controls();
  ASSERT_EQ(hits.size(), 6u);    // db is no longer offered
  h_.click(draw(), hits[4].at);  // api
  EXPECT_EQ(namespaces_, (Names{"api"}));
  h_.click(draw(), hits[4].at);
  EXPECT_TRUE(namespaces_.empty());
}

}  // namespace
}  // namespace tarvelin::app
