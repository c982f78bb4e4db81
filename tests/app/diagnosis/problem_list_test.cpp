// The diagnostics panel over "a bad morning" on the in-process fake cluster:
// the header, the class chips, the capacity of the healthy nodes, and the
// row menu, drawn in real ImGui frames.

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/diagnosis/diag_panel.hpp"
#include "app/diagnosis/diag_rows.hpp"
#include "app/diagnosis/problem_list.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/store/store.hpp"
#include "platform/ui/capture.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fixture_times.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::app {
namespace {

// Built from the source directory given at compile time, so the tests find the fixture from any
// working directory.
const std::string bad_morning =
    std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/bad-morning";

// Loads the fixture's objects into the fake cluster and draws the whole panel over them. The
// selection names the same context, "morning", as the kubeconfig, so the panel's load goes to that
// cluster.
class Panel : public test::AccessTest {
 protected:
  void SetUp() override {
    auto objects = test::read_fixture_at_now(bad_morning, test::k_realistic_written_at);
    ASSERT_TRUE(objects) << objects.error();
    for (const auto& object : *objects) fake.add_object(object);
    write_kubeconfig({test::context_on("morning", fake)}, "morning");
    core::set_history_db_path(root() / "history.sqlite");
    state.loader = std::make_shared<core::DiagLoader>(nullptr, core::no_history_bridge(), nullptr);
    selection.current_context = "morning";
    selection.has_scope_bar = true;
  }
  // The loader works in the background, so it has to be idle before the fake cluster and the panel
  // state are destroyed.
  void TearDown() override { state.loader->wait_until_idle(); }

  // Frames of the panel until the load and its log tails are applied; the
  // text the last frame drew, as the capture mode's dump holds it.
  std::string draw_loaded() {
    const auto draw = [&](platform::ui::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 700));
      ImGui::Begin("panel");
      diagnostics_panel_tab(f, Language::en, state, selection);
      ImGui::End();
    };
    // The first frame makes the panel ask for its data, the wait lets the loader finish, and the
    // second frame draws the result. Only that second frame is dumped, so the text holds no trace
    // of the loading state.
    ui.frame(draw);
    state.loader->wait_until_idle();
    std::optional<platform::ui::TextDump> dump =
        platform::ui::TextDump{(root() / "drawn.txt").string(), {}};
    ui.frame([&](platform::ui::Frame& f) {
      // Begin and end must enclose the drawing within the same frame; the file is read only after
      // the dump has ended.
      platform::ui::text_dump_begin(dump);
      draw(f);
      platform::ui::text_dump_end(dump);
    });
    return test::read_file(root() / "drawn.txt");
  }

  test::FakeKube fake;
  DiagState state;
  DiagSelection selection;
  testing::ShellHeadless ui{ImVec2(1000, 700)};
};

TEST_F(Panel, HeaderChipsAndCapacityOfTheLoadedMorning) {
  const std::string drawn = draw_loaded();
  EXPECT_NE(drawn.find("9 problems"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("morning"), std::string::npos);
  EXPECT_NE(drawn.find("all namespaces"), std::string::npos);
  // One chip per class with rows, in the chip order.
  const auto crash = drawn.find("CrashLoop 1");
  const auto rollout = drawn.find("Stuck rollout 1");
  const auto nodes = drawn.find("Nodes 1");
  ASSERT_NE(crash, std::string::npos) << drawn;
  ASSERT_NE(rollout, std::string::npos) << drawn;
  ASSERT_NE(nodes, std::string::npos) << drawn;
  // Compares offsets in the dump, so it relies on the text being written in the order it was
  // drawn.
  EXPECT_LT(crash, rollout);
  EXPECT_LT(rollout, nodes);
  // node-c is a problem row, not a capacity card.
  EXPECT_NE(drawn.find("2 healthy nodes of 3"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("kubelet v1."), std::string::npos) << drawn;
  // The six sections close the panel, closed, each with its summary.
  for (const char* title : {"Saturation over time", "Timeline", "State over time",
                            "Sizing: usage vs requests", "Events", "Checks over time"}) {
    EXPECT_NE(drawn.find(title), std::string::npos) << title;
  }
  EXPECT_NE(drawn.find("distinct warnings"), std::string::npos) << drawn;

  // A filter keeps only its class's rows.
  state.problem_filter = static_cast<std::uint8_t>(core::ProblemKind::pending_claim);
  // Draws again with the same state, so the filter set above stays in force, and the dump file now
  // holds the filtered panel.
  const std::string filtered = draw_loaded();
  EXPECT_NE(filtered.find("reports-archive"), std::string::npos);
  EXPECT_EQ(filtered.find("payments-5c6d7f8b9-qz7lm"), std::string::npos);
  EXPECT_NE(filtered.find("show all"), std::string::npos);
}

// A row counts for each of its kinds, so three rows with the kinds {crash_loop, not_ready} twice
// and {pending_claim} once give three chips, crash_loop with a count of 2. Filtering by
// failed_job, which no row has, adds a fourth chip with count 0. It sits at index 2, before
// pending_claim, so chips follow a fixed order of kinds and a selected filter stays visible to be
// switched off.
TEST(ProblemChips, AFilterWithoutRowsKeepsItsChipAtZero) {
  core::WorkloadProblem a, b, c;
  a.kinds = {core::ProblemKind::crash_loop, core::ProblemKind::not_ready};
  b.kinds = a.kinds;
  c.kinds = {core::ProblemKind::pending_claim};
  const std::vector<core::WorkloadProblem> rows{a, b, c};
  const auto chips = problem_chips(rows, no_problem_filter);
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].kind, core::ProblemKind::crash_loop);
  EXPECT_EQ(chips[0].count, 2u);
  EXPECT_EQ(chips[1].kind, core::ProblemKind::not_ready);
  EXPECT_EQ(chips[2].kind, core::ProblemKind::pending_claim);
  const auto kept = problem_chips(rows, static_cast<std::uint8_t>(core::ProblemKind::failed_job));
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[2].kind, core::ProblemKind::failed_job);
  EXPECT_EQ(kept[2].count, 0u);
  EXPECT_TRUE(kept[2].selected);
}

// The menu's entries as a user meets them: hovered top to bottom, clicked.
class RowMenu : public ::testing::Test {
 protected:
  // Returns the action behind each menu entry, in menu order. Each pass scans the menu afresh,
  // clicks one entry and collects what it queued; the loop ends once the index reaches the number
  // of entries found. A menu of four entries therefore takes five scans, and an empty menu gives
  // an empty list.
  std::vector<DiagRowAction> choose_each(const DiagObjectRef& object,
                                         const std::optional<std::string>& text) {
    std::vector<DiagRowAction> chosen;
    for (std::size_t entry = 0;; ++entry) {
      // A new state for each entry, so row_actions holds only the action of this pass's click.
      DiagState state;
      const auto draw = [&](platform::ui::Frame& f) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("rows");
        // Requested in every frame, so the menu is there again after a click on an entry has
        // closed it.
        ImGui::OpenPopup("menu");
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        if (ImGui::BeginPopup("menu")) {
          diag_row_menu(f, Language::en, state, object, text);
          ImGui::EndPopup();
        }
        ImGui::End();
      };
      // The column at x = 120 runs 20 pixels inside the popup's left edge, from its top at y = 100
      // down to 300. An entry below that would not be found.
      const auto hits = ui.scan_column(draw, 120, 100, 300);
      if (entry >= hits.size()) break;
      ui.click(draw, hits[entry].at);
      EXPECT_EQ(state.row_actions.size(), 1u);
      chosen.insert(chosen.end(), state.row_actions.begin(), state.row_actions.end());
    }
    return chosen;
  }
  testing::ShellHeadless ui;
};

TEST_F(RowMenu, APodRowOffersLogsAndTheAssistantOnlyWithItsText) {
  using K = DiagRowAction::Kind;
  const DiagObjectRef pod{"c", "Pod", "web-1", "shop"};
  const auto pod_actions = choose_each(pod, std::string("row text"));
  ASSERT_EQ(pod_actions.size(), 4u);
  // The field order differs between the two types: the object is context, kind, name, namespace,
  // while the action is its own kind, context, namespace, object kind, name.
  EXPECT_EQ(pod_actions[0], (DiagRowAction{K::Open, "c", "shop", "Pod", "web-1"}));
  EXPECT_EQ(pod_actions[1].kind, K::ViewYaml);
  EXPECT_EQ(pod_actions[2].kind, K::ViewLogs);
  // The assistant gets the object only: the row's words (log lines among
  // them) never travel with the action.
  EXPECT_EQ(pod_actions[3], (DiagRowAction{K::AskAi, "c", "shop", "Pod", "web-1"}));

  // A Deployment has no logs entry, and without row text there is no assistant entry, which leaves
  // Open and ViewYaml.
  const auto deployment = choose_each({"c", "Deployment", "web", "shop"}, std::nullopt);
  ASSERT_EQ(deployment.size(), 2u);
  EXPECT_EQ(deployment[1].kind, K::ViewYaml);
  // The logs entry needs the kind spelled exactly "Pod" and a namespace; the lower-case kind here
  // and the absent namespace below each leave two entries.
  EXPECT_EQ(choose_each({"c", "pod", "web-1", "shop"}, std::nullopt).size(), 2u);
  EXPECT_EQ(choose_each({"c", "Pod", "web-1", std::nullopt}, std::nullopt).size(), 2u);
}

}  // namespace
}  // namespace tarvelin::app

namespace tarvelin::app {
namespace {

// A second row's menu opens after the first one's was closed by a click beside it.
TEST(RowMenus, OneAfterAnother) {
  testing::ShellHeadless ui;
  DiagState state;
  const auto draw = [&](platform::ui::Frame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("rows");
    for (int i = 0; i < 2; ++i) {
      const std::string id = "row/" + std::to_string(i);
      // The block is opened before the row's content and ended after it, so its outcome covers the
      // whole row, and handle_object_click turns that outcome into the menu.
      HoverBlock block(id);
      ImGui::TextUnformatted(id.c_str());
      const HoverBlock::Outcome row = block.end();
      handle_object_click(f, row, Language::en, state, {"c", "Pod", id, "ns"}, std::nullopt, id);
    }
    ImGui::End();
  };
  // ImGui detects a press by comparing the button with the previous frame, so hovering, pressing
  // and releasing each get a frame of their own. Button 1 is the right one.
  const auto right_click = [&](ImVec2 at) {
    testing::ShellHeadless::set_mouse(at, false);
    ui.frame(draw);
    ImGui::GetIO().MouseDown[1] = true;
    ui.frame(draw);
    ImGui::GetIO().MouseDown[1] = false;
    ui.frame(draw);
  };
  ui.frame(draw);
  right_click(ImVec2(20, 32));
  EXPECT_TRUE(ImGui::IsPopupOpen("diag-row-menu/row/0", ImGuiPopupFlags_AnyPopupId));
  // This point lies inside the 400 by 300 window but away from the rows and the open menu, so the
  // click only dismisses the menu.
  ui.click(draw, ImVec2(390, 290));
  // The two flags together ask for any popup at any level, so this holds only when no menu at all
  // is left open.
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  right_click(ImVec2(20, 50));
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  // Opening and dismissing menus queues nothing; no entry was chosen here.
  EXPECT_TRUE(state.row_actions.empty());
}

}  // namespace
}  // namespace tarvelin::app
