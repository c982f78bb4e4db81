// The scope bar: its button texts as a table, and its buttons, badges and
// spinners through real ImGui frames over an object-list state.
#include "app/objects/scope/scope_bar.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/objects/list/list.hpp"
#include "app/services/pod_snapshot.hpp"
#include "app/shell/frame.hpp"
#include "app/widgets/theme.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

// These are plain value checks with no ImGui frame: the same inputs give the same text whatever is
// on screen. The table covers the namespaces button, and single calls cover the rest.
TEST(ScopeBarTexts, ButtonTexts) {
  const struct {
    const char* name;
    bool loading;
    std::size_t chosen;
    std::size_t known;
    const char* text;
  } cases[] = {
      {"loading, none known", true, 0, 0, "Loading namespaces..."},
      {"loading with some known", true, 1, 4, "Namespaces 1 / 4"},
      {"all chosen", false, 3, 3, "Namespaces 3"},
      {"some chosen", false, 1, 3, "Namespaces 1 / 3"},
      {"none known", false, 0, 0, "Namespaces 0"},
  };
  // Only loading with nothing known gives the loading text. With 1 chosen of 4 known, the counts
  // are shown although loading is still true. Equal counts shrink to one number, so 3 of 3 reads
  // "Namespaces 3" and 0 of 0 reads "Namespaces 0".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(namespaces_button_text(Language::en, c.loading, c.chosen, c.known), c.text);
  }
  EXPECT_EQ(contexts_button_text(Language::en, 0), "Contexts");
  EXPECT_EQ(contexts_button_text(Language::en, 2), "Contexts 2");
  // The German word comes from tr() here too, so this checks how word and count are joined, not
  // the translation.
  EXPECT_EQ(contexts_button_text(Language::de, 1),
            std::string(tr(Language::de, "contexts")) + " 1");

  ListScope scope;
  scope.namespace_rows = {{"a", "web", "Active"}, {"a", "api", "Active"}, {"b", "web", "Active"}};
  // One chosen pair has a row and the other, b/gone, has none. Only a/web is counted, so a choice
  // whose namespace has vanished cannot push the count above the known rows.
  scope.selected_namespaces = {{"a", "web"}, {"b", "gone"}};
  EXPECT_EQ(chosen_namespace_count(scope), 1u);
  scope.namespace_errors = {{"a", "forbidden"}, {"b", "timeout"}};
  EXPECT_EQ(namespace_errors_text(scope), "a: forbidden\nb: timeout");

  DataWorkerHandle worker;
  // A fresh handle waits for nothing. Setting pending_context alone is enough to turn the answer.
  EXPECT_FALSE(data_worker_waiting(worker));
  worker.pending_context = std::string("b");  // g++ 12 warns falsely on the literal (-Wrestrict)
  EXPECT_TRUE(data_worker_waiting(worker));
}

class ScopeBar : public ::testing::Test {
 protected:
  void SetUp() override { apply_theme(Theme::Dark); }

  // The closure reads the members at each frame, so a test may change objects_ or waiting_ between
  // frames. The panel reports its lower edge through bottom_.
  std::function<void(platform::ui::Frame&)> draw() {
    return [this](platform::ui::Frame& f) {
      scope_bar_panel(f, objects_, Language::en, waiting_, 0, &bottom_);
    };
  }

  std::vector<testing::ShellHeadless::Hit> row() {
    // The first frame exists to fill bottom_, which is 0 until the bar has been drawn and gives
    // the height to scan at.
    h_.frame(draw());
    std::vector<testing::ShellHeadless::Hit> hits;
    const float y = bottom_ / 2;
    for (float x = 1; x < 1000; x += 2) {
      testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
      h_.frame(draw());
      const ImGuiID id = GImGui->HoveredId;
      // A widget is recorded when its id differs from the last one recorded, and gaps with id 0
      // are skipped. The stored point lies one point further right, so a button first met at x =
      // 21 is clicked at 22.
      if (id != 0 && (hits.empty() || hits.back().id != id)) hits.push_back({id, ImVec2(x + 1, y)});
    }
    return hits;
  }

  // Whether the frame's widgets asked for an animation step.
  bool animating() {
    (void)h_.handle.take_due_repaints(h_.now + std::chrono::hours(1));
    // Older repaint requests were taken just before, so a deadline found after this draw comes
    // from this frame.
    h_.frame(draw());
    return h_.handle.next_deadline().has_value();
  }

  testing::ShellHeadless h_;
  ObjectListState objects_;
  bool waiting_ = false;
  float bottom_ = 0;
};

TEST_F(ScopeBar, ButtonsOnlyAskForTheirDialogs) {
  objects_.scope.contexts = {"kind-dev"};
  objects_.scope.namespace_rows = {{"kind-dev", "default", "Active"}};
  auto hits = row();
  ASSERT_EQ(hits.size(), 2u);
  h_.click(draw(), hits[0].at);
  EXPECT_TRUE(objects_.scope.contexts_dialog_open);
  EXPECT_FALSE(objects_.scope.namespaces_dialog_open);
  // No dialog is drawn here to clear the flag, so the test clears it before the second click.
  objects_.scope.contexts_dialog_open = false;
  h_.click(draw(), hits[1].at);
  EXPECT_TRUE(objects_.scope.namespaces_dialog_open);
  EXPECT_FALSE(objects_.scope.contexts_dialog_open);
  EXPECT_EQ(objects_.scope.contexts, (std::vector<std::string>{"kind-dev"}));
}

TEST_F(ScopeBar, NamesFollowTheBadgesForUpToThreeContexts) {
  objects_.scope.contexts = {"production-eu-west", "production-us-east", "staging-eu-west"};
  auto three = row();
  ASSERT_EQ(three.size(), 2u);
  objects_.scope.contexts.push_back("dev");
  // The second hit is the namespaces button, which stands after the badges, so its x tells how
  // much room they take.
  auto four = row();
  ASSERT_EQ(four.size(), 2u);
  // Four badges without names take less room than three with them.
  EXPECT_LT(four[1].at.x + 100, three[1].at.x);
}

TEST_F(ScopeBar, SpinnersForTheWorkerAndForLoadingNamespaces) {
  const struct {
    const char* name;
    bool waiting;
    bool loading;
    bool known;
    bool spins;
  } cases[] = {
      {"idle", false, false, false, false},
      {"worker pending", true, false, false, true},
      {"namespaces loading, none known", false, true, false, true},
      {"namespaces loading, some known", false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waiting_ = c.waiting;
    objects_.scope.namespaces_loading = c.loading;
    // The state is shared by all cases, so rows left by one case would otherwise count as known in
    // the next.
    objects_.scope.namespace_rows.clear();
    if (c.known) objects_.scope.namespace_rows = {{"a", "default", "Active"}};
    EXPECT_EQ(animating(), c.spins);
  }
}

TEST_F(ScopeBar, AFailedReadOfTheChosenContextStopsTheSpinner) {
  DataWorkerHandle data;
  data.snapshots = std::make_shared<platform::async::LatestSlot<DataSnapshot>>();
  auto channel = platform::async::make_channel<std::string>();
  data.context_names = std::move(channel.sender);
  request_data(data, "gone");
  waiting_ = data_worker_waiting(data);
  EXPECT_TRUE(animating());

  // The snapshot holds an error instead of names, but its last field names "gone", the context
  // that was asked for. That match lets poll_data end the wait although no data came.
  data.snapshots->put(DataSnapshot{
      fail(std::string("gone: connection refused")), {}, std::nullopt, std::string("gone")});
  poll_data(data);
  // waiting_ is a copy taken earlier, so it must be read again after the poll.
  waiting_ = data_worker_waiting(data);
  // Nothing left to animate: the window asks for no further frame.
  EXPECT_FALSE(animating());
}

}  // namespace
}  // namespace tarvelin::app
