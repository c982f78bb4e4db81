// The diagnostics panel over "a bad morning" on the in-process fake cluster:
// the header, the class chips, the capacity of the healthy nodes, and the
// row menu, drawn in real ImGui frames.

#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>

#include "app/diagnosis/panel/diag_panel.hpp"
#include "app/diagnosis/sections/problem_list.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/store/store.hpp"
#include "core/store/store_writes.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/ui/capture.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/kind_cases.hpp"
#include "tests/support/fixture_times.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::app {
namespace {

const std::string bad_morning =
    std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/bad-morning";

class Panel : public test::AccessTest {
 protected:
  void SetUp() override {
    auto objects = test::read_fixture_at_now(bad_morning, test::k_realistic_written_at);
    ASSERT_TRUE(objects) << objects.error();
    for (const auto& object : *objects) fake.add_object(object);
    write_kubeconfig({test::context_on("morning", fake)}, "morning");
    core::set_history_db_path(root() / "history.sqlite");
    state.loader = std::make_shared<core::DiagLoader>(waker, core::no_history_bridge(), nullptr);
    selection.current_context = "morning";
    selection.has_scope_bar = true;
  }
  void TearDown() override { state.loader->wait_until_idle(); }

  // The panel, or the tab of one view.
  void draw(platform::ui::Frame& f, std::optional<DiagView> view) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 700));
    ImGui::Begin("panel");
    if (view)
      diagnosis_view_tab(f, *view, Language::en, state, selection);
    else
      diagnostics_panel_tab(f, Language::en, state, selection);
    ImGui::End();
  }
  // One frame; the text it drew, as the capture mode's dump holds it.
  std::string draw_once(std::optional<DiagView> view = std::nullopt) {
    std::optional<platform::ui::TextDump> dump =
        platform::ui::TextDump{(root() / "drawn.txt").string(), {}};
    ui.frame([&](platform::ui::Frame& f) {
      platform::ui::text_dump_begin(dump);
      draw(f, view);
      platform::ui::text_dump_end(dump);
    });
    return test::read_file(root() / "drawn.txt");
  }
  // Frames until what the first one asked for is applied (the load and its
  // log tails); the text the last frame drew.
  std::string draw_loaded(std::optional<DiagView> view = std::nullopt) {
    ui.frame([&](platform::ui::Frame& f) { draw(f, view); });
    state.loader->wait_until_idle();
    return draw_once(view);
  }
  // A frame after each answer of the loader until one draws `text`; the
  // text the last frame drew. The loader keeps running, unlike after
  // draw_loaded.
  std::string draw_until(std::optional<DiagView> view, std::string_view text) {
    // A draw asks for repaints of its own, so an answer that lands during one
    // may bring no later request: the wait is short and the draws go on.
    std::string drawn = draw_once(view);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (drawn.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      waker->wait_for(waker->count() + 1, std::chrono::milliseconds(200));
      drawn = draw_once(view);
    }
    return drawn;
  }

  test::FakeKube fake;
  std::shared_ptr<platform::async::CountingWaker> waker =
      std::make_shared<platform::async::CountingWaker>();
  DiagState state;
  DiagSelection selection;
  float width = 1000;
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
  const std::string filtered = draw_loaded();
  EXPECT_NE(filtered.find("reports-archive"), std::string::npos);
  EXPECT_EQ(filtered.find("payments-5c6d7f8b9-qz7lm"), std::string::npos);
  EXPECT_NE(filtered.find("show all"), std::string::npos);
}

// In a narrow pane the class chips go on below the title, whole, and the
// header's strip keeps its Refresh button in the pane.
TEST_F(Panel, ANarrowPaneWrapsTheChipsAndTheHeaderInsideIt) {
  width = 600;
  const std::string drawn = draw_loaded();
  ASSERT_NE(drawn.find("Nodes 1"), std::string::npos) << drawn;
  const auto overruns = testing::right_overruns("panel", 0);
  EXPECT_TRUE(overruns.empty()) << testing::describe(overruns);
}

// The timeline's header counts the Warning events the cluster holds, as
// kubectl lists them; the Normal lifecycle events beside them are no
// warnings.
TEST_F(Panel, TheTimelineCountsTheWarningsTheClusterHolds) {
  const std::string kubectl = test::find_on_path("kubectl");
  if (kubectl.empty()) GTEST_SKIP() << "kubectl is not installed";
  const auto listed = test::run_program(
      {kubectl, "get", "events", "-A", "--field-selector", "type=Warning", "-o", "json"},
      {"KUBECONFIG=" + kubeconfig_path().string(), "HOME=" + root().string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const nlohmann::json warnings = nlohmann::json::parse(listed.out)["items"];
  // An event of a series counts its series' occurrences.
  std::int64_t occurrences = 0;
  for (const auto& event : warnings) {
    const std::int64_t series = event.contains("series") ? event["series"].value("count", 1) : 1;
    occurrences += std::max<std::int64_t>(event.value("count", series), 1);
  }
  ASSERT_GT(warnings.size(), 0u);
  // A week holds every event of the morning.
  state.window = 604'800;
  const std::string drawn = draw_loaded();
  const std::string expected = std::to_string(warnings.size()) + " distinct warnings (" +
                               std::to_string(occurrences) + " occurrences)";
  EXPECT_NE(drawn.find(expected), std::string::npos) << expected << "\n" << drawn;
}

// A namespace-scoped user may list neither Nodes nor StorageClasses and may
// find no pod in its namespace: the context answered all the same.
TEST_F(Panel, OnlyAContextThatFailedAsAWholeMakesTheDiagnosisUnavailable) {
  for (const char* path :
       {"^/api/v1/nodes", "^/apis/storage.k8s.io/v1/storageclasses", "^/api/v1/persistentvolumes"})
    fake.fail("GET", path, 403, "Forbidden", "nobody may list this");
  write_kubeconfig({test::context_on("morning", fake), test::unreachable_context("gone")},
                   "morning");
  state.namespaces_preset = {"quiet"};
  const std::string answered = draw_until(std::nullopt, "Partial collection");
  EXPECT_EQ(answered.find("No selected context answered."), std::string::npos) << answered;
  EXPECT_NE(answered.find("Partial collection"), std::string::npos) << answered;

  state.contexts_preset = std::vector<std::string>{"gone"};
  const std::string failed = draw_until(std::nullopt, "No selected context answered.");
  EXPECT_NE(failed.find("Diagnostics unavailable"), std::string::npos) << failed;
  EXPECT_NE(failed.find("No selected context answered."), std::string::npos) << failed;
}

// The morning with what a collector answers, from the files capture mode
// reads in place of its bridge.
class PanelWithCollector : public Panel {
 protected:
  void SetUp() override {
    Panel::SetUp();
    state.loader = std::make_shared<core::DiagLoader>(waker, core::no_history_bridge(),
                                                      core::store_history(&store));
    const auto ago = [](std::int64_t seconds) {
      return nlohmann::json(platform::text::rfc3339_utc(platform::text::now().seconds - seconds));
    };
    const nlohmann::json payments = {{"objectType", "deployments"},
                                     {"namespace", "shop"},
                                     {"name", "payments"},
                                     {"failures", 30},
                                     {"lastFailureAt", ago(60)},
                                     {"sinceAt", ago(3000)},
                                     {"sinceExact", false},
                                     {"current", true},
                                     {"message", "spec.replicas SUP_OR_EQUAL 2 but got 1"}};
    const nlohmann::json rule = {{"name", "deployment-min-replicas"},
                                 {"description", "Deployments run at least two replicas"},
                                 {"level", 2},
                                 {"objectType", "deployments"},
                                 {"failedCycles", 50},
                                 {"violations", 50},
                                 {"buckets", nlohmann::json::array()},
                                 {"objects", {payments}}};
    const nlohmann::json scans = {{"context", ""},
                                  {"rules", {rule}},
                                  {"buckets", nlohmann::json::array()},
                                  {"bucketSeconds", 3600},
                                  {"cycles", 60},
                                  {"observedSince", ago(3600)},
                                  {"latestCycleAt", ago(30)},
                                  {"truncated", false},
                                  {"generatedAt", ago(0)},
                                  {"errors", nlohmann::json::array()}};
    test::write_file(root() / "scans.json", scans.dump());
  }

  // The trends answer, or none: its file is then missing.
  void give_trends(const std::optional<nlohmann::json>& answer) {
    if (answer) test::write_file(root() / "trends.json", answer->dump());
  }

  core::Store store{
      [path = root() / "own-history.sqlite"] { return Result<std::filesystem::path>(path); }};
  test::ScopedEnv capture{"TARVELIN_CAPTURE", "1"};
  test::ScopedEnv scans_file{"TARVELIN_SCANS_FIXTURE", (root() / "scans.json").string()};
  test::ScopedEnv trends_file{"TARVELIN_TRENDS_FIXTURE", (root() / "trends.json").string()};
};

// The Checks header follows the scans answer its body shows, and a new
// checks window, whose answer is still to come.
TEST_F(PanelWithCollector, TheChecksSummaryFollowsTheScansAnswerAndItsWindow) {
  const std::string failing = "1 rule failing now, 1 objects";
  const std::string answered = draw_until(DiagView::Checks, "deployment-min-replicas");
  ASSERT_NE(answered.find("deployment-min-replicas"), std::string::npos) << answered;
  EXPECT_NE(answered.find(failing), std::string::npos) << answered;

  state.checks_window = 3600;
  const std::string asked = draw_once(DiagView::Checks);
  EXPECT_EQ(asked.find(failing), std::string::npos) << asked;
  EXPECT_NE(asked.find("The rule scanner's rules, failing and passing, over time"),
            std::string::npos)
      << asked;
  const std::string again = draw_until(DiagView::Checks, failing);
  EXPECT_NE(again.find(failing), std::string::npos) << again;
}

// What the trends answer lacks is said at the top of Saturation, also while
// no node sample is stored.
TEST_F(PanelWithCollector, SaturationSaysWhatTheTrendsLackAboveItsHistory) {
  give_trends(std::nullopt);
  const std::string drawn = draw_until(DiagView::Saturation, "No node sample stored");
  const auto lacking = drawn.find("trends.json: No such file or directory");
  ASSERT_NE(lacking, std::string::npos) << drawn;
  const auto empty = drawn.find("No node sample stored");
  ASSERT_NE(empty, std::string::npos) << drawn;
  EXPECT_LT(lacking, empty);
}

// A node's trend line comes under its card, before its charts.
TEST_F(PanelWithCollector, SaturationPutsANodesTrendLineBeforeItsCharts) {
  const std::int64_t now = platform::text::now().seconds;
  const auto ago = [&](std::int64_t seconds) { return platform::text::rfc3339_utc(now - seconds); };
  const nlohmann::json week = {{"cpuMeanMillicores", 780.0},
                               {"cpuP95Millicores", 1300},
                               {"memoryMeanBytes", 4781506560.0},
                               {"memoryP95Bytes", 5976883200},
                               {"samples", 2016}};
  const nlohmann::json trend = {{"kind", "Node"},
                                {"namespace", ""},
                                {"name", "node-a"},
                                {"replicas", 0},
                                {"thisWeek", week},
                                {"previousWeek", week},
                                {"days", nlohmann::json::array()},
                                {"firstAt", ago(2'592'000)},
                                {"lastAt", ago(60)}};
  give_trends(nlohmann::json{{"trends", {trend}},
                             {"resolution", "1h"},
                             {"truncated", false},
                             {"generatedAt", ago(0)},
                             {"errors", nlohmann::json::array()}});
  core::HistoryWriteBatch batch;
  for (std::int64_t t = now - 3000; t <= now; t += 60)
    batch.samples.push_back(
        {"morning", "", "Node", "node-a", t, 900, 4e9, std::nullopt, std::nullopt});
  {
    auto written = core::open_store(root() / "own-history.sqlite");
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(core::write_history_batch(*written, batch));
  }

  // The trends and the local history answer apart: wait for both.
  draw_until(DiagView::Saturation, "CPU p95");
  const std::string drawn = draw_until(DiagView::Saturation, "peak ");
  const auto trend_line = drawn.find("CPU p95 1.3 vCPU");
  const auto chart = drawn.find("peak ");
  ASSERT_NE(trend_line, std::string::npos) << drawn;
  ASSERT_NE(chart, std::string::npos) << drawn;
  EXPECT_LT(trend_line, chart);
}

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
  std::vector<DiagRowAction> choose_each(const DiagObjectRef& object,
                                         const std::optional<std::string>& text) {
    std::vector<DiagRowAction> chosen;
    for (std::size_t entry = 0;; ++entry) {
      DiagState state;
      const auto draw = [&](platform::ui::Frame& f) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("rows");
        ImGui::OpenPopup("menu");
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        if (ImGui::BeginPopup("menu")) {
          diag_row_menu(f, Language::en, state, object, text);
          ImGui::EndPopup();
        }
        ImGui::End();
      };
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
  EXPECT_EQ(pod_actions[0], (DiagRowAction{K::Open, "c", "shop", "Pod", "web-1"}));
  EXPECT_EQ(pod_actions[1].kind, K::ViewYaml);
  EXPECT_EQ(pod_actions[2].kind, K::ViewLogs);
  // The assistant gets the object only: the row's words (log lines among
  // them) never travel with the action.
  EXPECT_EQ(pod_actions[3], (DiagRowAction{K::AskAi, "c", "shop", "Pod", "web-1"}));

  const auto deployment = choose_each({"c", "Deployment", "web", "shop"}, std::nullopt);
  ASSERT_EQ(deployment.size(), 2u);
  EXPECT_EQ(deployment[1].kind, K::ViewYaml);
  EXPECT_EQ(choose_each({"c", "pod", "web-1", "shop"}, std::nullopt).size(), 2u);
  EXPECT_EQ(choose_each({"c", "Pod", "web-1", std::nullopt}, std::nullopt).size(), 2u);
}

// Logs are offered for the kinds the kind table gives logs, no other.
TEST_F(RowMenu, LogsFollowTheKindTable) {
  for (const auto& kind : test::capability_kinds()) {
    SCOPED_TRACE(kind);
    bool logs = false;
    for (const auto& action : choose_each({"c", kind, "web", "shop"}, std::nullopt))
      logs = logs || action.kind == DiagRowAction::Kind::ViewLogs;
    EXPECT_EQ(logs, core::kind_capabilities(kind).logs);
  }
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
      HoverBlock block(id);
      ImGui::TextUnformatted(id.c_str());
      const HoverBlock::Outcome row = block.end();
      handle_object_click(f, row, Language::en, state, {"c", "Pod", id, "ns"}, std::nullopt, id);
    }
    ImGui::End();
  };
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
  ui.click(draw, ImVec2(390, 290));
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  right_click(ImVec2(20, 50));
  EXPECT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  EXPECT_TRUE(state.row_actions.empty());
}

}  // namespace
}  // namespace tarvelin::app
