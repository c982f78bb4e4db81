// The workspace's rules without a window: the start dock of each preset, the
// tab operations, the canvas records, the requests the frame performs and
// the data worker's pending context.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "app/objects/scope/scope_bar.hpp"
#include "app/objects/table/table.hpp"
#include "app/shell/app.hpp"
#include "app/shell/frame.hpp"
#include "app/shell/panel_openers.hpp"
#include "app/shell/tab_viewer.hpp"
#include "core/store/store.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

// Drives the shell's free functions on plain App, Dock and DataWorkerHandle values and checks the
// state they leave behind. Canvas tabs refer to canvas records by index, so the layout tests check
// dock and record list together. Map and diagnosis actions either change app.objects at once or
// append a PanelRequest, and a second call performs those requests in order, setting panel targets
// and opening tabs. In the data worker tests the test itself plays the worker: it puts answers
// into the snapshot slot and reads the requested names from the channel. Tests that read or write
// files run in a temporary home.
std::size_t leaf_count(const Dock& dock) { return dock.leaves().size(); }

// One inner list per leaf, in the order dock.leaves() gives, so comparing the result checks both
// the number of panes and the tab order inside each. Split direction and sizes are not part of it:
// "vertical" and "main-side" both come out as two leaves with one tab each.
std::vector<std::vector<TabKind>> leaf_tabs(const Dock& dock) {
  std::vector<std::vector<TabKind>> out;
  for (const auto leaf : dock.leaves()) {
    std::vector<TabKind> tabs;
    for (const auto handle : dock.leaf_tabs(leaf)) tabs.push_back(dock.tab(handle));
    out.push_back(tabs);
  }
  return out;
}

TEST(StartDock, EachPresetGivesItsPanesAndCanvasRecords) {
  const TabKind pods = object_list_tab_kind();
  // The object list tab shows record 0 and canvas_tab_kind(n) record n, so a dock reaching tab 3
  // needs 4 records. Startup canvases fill the records from the front: "grid-2x2" with one of them
  // still gets 4, while "bogus" with two keeps 1, having one pane. Layout names match by exact
  // case, so "Grid-2x2" falls back to the single pane just as an unknown name does.
  const struct {
    const char* layout;
    std::vector<core::StartupCanvas> startup;
    std::vector<std::vector<TabKind>> leaves;  // depth first
    std::size_t canvases;
  } cases[] = {
      {"horizontal", {}, {{pods}}, 1},
      {"tabs", {{"A", {}}, {"B", {}}}, {{pods, canvas_tab_kind(1)}}, 2},
      {"vertical", {{"A", {}}, {"B", {}}}, {{pods}, {canvas_tab_kind(1)}}, 2},
      {"grid-2x2",
       {{"Mine", {"Deployment"}}},
       {{pods}, {canvas_tab_kind(1)}, {canvas_tab_kind(2)}, {canvas_tab_kind(3)}},
       4},
      {"Grid-2x2", {{"Mine", {}}}, {{pods}}, 1},
      {"main-side", {}, {{pods}, {canvas_tab_kind(1)}}, 2},
      {"3-cols", {}, {{pods}, {canvas_tab_kind(1)}, {canvas_tab_kind(2)}}, 3},
      {"bogus", {{"A", {}}, {"B", {}}}, {{pods}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    core::AppSettings settings = core::default_settings();
    settings.default_layout = c.layout;
    settings.startup_canvases = c.startup;
    const StartDock start = build_start_dock(settings);
    EXPECT_EQ(leaf_tabs(start.dock), c.leaves);
    // Fatal on a mismatch, because the lines below index the first record.
    ASSERT_EQ(start.canvases.size(), c.canvases);
    if (!c.startup.empty()) {
      EXPECT_EQ(start.canvases[0].title, c.startup[0].title);
      EXPECT_EQ(start.canvases[0].selected_object_types, c.startup[0].selected_object_types);
    }
  }
}

TEST(StartDock, OpenOrFocusAddsOnceToTheFocusedLeafAndActivatesWhereItIs) {
  core::AppSettings settings = core::default_settings();
  settings.default_layout = "2-cols";
  StartDock start = build_start_dock(settings);
  Dock& dock = start.dock;
  ASSERT_EQ(leaf_count(dock), 2u);
  const auto leaves = dock.leaves();
  // Focus is set by hand so that the new tab's place follows from the focused leaf and not from
  // whatever focus the start dock came with.
  dock.focus_leaf(leaves[0]);

  open_or_focus_tab(dock, simple_tab(TabCode::Logs));
  open_or_focus_tab(dock, simple_tab(TabCode::Logs));
  // The object list, canvas 1 and one Logs tab: the second call found Logs open and added nothing.
  EXPECT_EQ(dock.tab_count(), 3u);
  EXPECT_EQ(dock.active_tab(leaves[0]), simple_tab(TabCode::Logs));

  // Already open in the other leaf: made active there, no copy, focus stays.
  open_or_focus_tab(dock, canvas_tab_kind(1));
  EXPECT_EQ(dock.tab_count(), 3u);
  EXPECT_EQ(dock.focused_leaf(), leaves[0]);
  EXPECT_EQ(dock.active_tab(leaves[1]), canvas_tab_kind(1));
}

class WorkspaceHome : public test::TempHome {};

TEST_F(WorkspaceHome, StartTabsNeverNameAMissingCanvasRecord) {
  App app;
  app.capture_off = false;  // no saved layout
  app.settings = core::default_settings();
  StartPresets presets;
  // No record 5 exists in the default layout, so opening this tab has to extend the list to
  // records 0 to 5, which makes the six expected below.
  presets.shell.tab_names = {"tab-canvas-5", "tab-yaml"};
  place_start_dock(app, presets);
  EXPECT_EQ(app.canvases.size(), 6u);
  EXPECT_TRUE(app.dock.find_tab(canvas_tab_kind(5)));
  EXPECT_TRUE(app.dock.find_tab(simple_tab(TabCode::Yaml)));
  for (const auto& tab : app.dock.tabs()) {
    if (tab.code == TabCode::Canvas) {
      EXPECT_LT(tab.canvas, app.canvases.size());
    }
  }
}

TEST_F(WorkspaceHome, AddCanvasAndResetLayout) {
  App app;
  // The new canvas takes its title from the language at the time it is added, and the texts
  // compared below are the English ones.
  app.language = Language::en;
  app.settings = core::default_settings();
  StartDock start = build_start_dock(app.settings);
  // Dock and records have to come from the same StartDock: a canvas tab holds just an index into
  // the record list.
  app.dock = std::move(start.dock);
  app.canvases = std::move(start.canvases);

  add_canvas(app, ToastClock::now());
  ASSERT_EQ(app.canvases.size(), 2u);
  EXPECT_EQ(app.canvases[1].title, std::optional<std::string>("New Object List"));
  EXPECT_TRUE(app.dock.find_tab(canvas_tab_kind(1)));
  EXPECT_EQ(tab_title(app.canvases, app.language, 0, canvas_tab_kind(1)), "New Object List");

  // Files of an earlier run go; the dock is the settings' again.
  const auto dir = layout_file_path()->parent_path();
  std::filesystem::create_directories(dir);
  test::write_file(dir / "layout.json", "{}");
  test::write_file(dir / "layout.canvases.json", "[]");
  reset_layout(app);
  EXPECT_FALSE(std::filesystem::exists(dir / "layout.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "layout.canvases.json"));
  EXPECT_EQ(app.canvases.size(), 1u);
  EXPECT_EQ(app.dock.tabs(), std::vector<TabKind>{object_list_tab_kind()});
  EXPECT_EQ(app.layout_preset, LayoutPreset::Horizontal);
  reset_layout(app);  // again, with no files at all
  EXPECT_EQ(app.dock.tab_count(), 1u);

  // No canvas past the cap, so its tab would always have a saved name; each
  // refused one says why.
  for (std::uint64_t i = 0; i < max_canvases + 3; ++i) add_canvas(app, ToastClock::now());
  EXPECT_EQ(app.canvases.size(), max_canvases);
  EXPECT_TRUE(app.dock.find_tab(canvas_tab_kind(max_canvases - 1)));
  // With the cap at 64 the loop makes 67 calls. The first 63 take the list from 1 to 64 without a
  // toast, and the other 4 are refused with one toast each.
  ASSERT_EQ(app.toasts.size(), 4u);  // the list held one canvas before
  EXPECT_EQ(app.toasts[0].message,
            "A layout holds at most 64 canvases: \"Reset layout\" in the command palette starts "
            "afresh.");
  EXPECT_EQ(app.toasts[0].kind, ToastKind::Info);
}

TEST_F(WorkspaceHome, ColumnLayoutIsWrittenOnlyWhenItChangedAndThePointerIsUp) {
  App app;
  const auto path = column_prefs_path();
  ASSERT_TRUE(path);
  save_layout_when_due(app.objects, false);
  EXPECT_FALSE(std::filesystem::exists(*path));

  // A drag changes the layout in every frame; none of them writes.
  for (float width = 100; width < 160; width += 10) {
    // Six frames, with widths from 100 to 150. The write after the release has to hold the last of
    // them, which the comparison with column_prefs checks.
    app.objects.column_prefs.widths["columnAge"] = width;
    save_layout_when_due(app.objects, true);
  }
  EXPECT_FALSE(std::filesystem::exists(*path));
  save_layout_when_due(app.objects, false);  // the release
  ASSERT_TRUE(std::filesystem::exists(*path));
  EXPECT_EQ(load_column_prefs(*path), app.objects.column_prefs);

  set_column_hidden(app.objects.column_prefs, ObjectColumn::Age, true);
  save_layout_when_due(app.objects, false);
  EXPECT_EQ(load_column_prefs(*path), app.objects.column_prefs);

  // Deleting the file makes a needless write visible. It stays away because the layout is compared
  // with the one last saved, not with what is on disk.
  std::filesystem::remove(*path);
  save_layout_when_due(app.objects, false);  // unchanged: not written again
  EXPECT_FALSE(std::filesystem::exists(*path));
}

// Each runs in a process of its own (the path is set once per process).
TEST_F(WorkspaceHome, HistoryDatabaseComesFromTheVariable) {
  const std::filesystem::path chosen = config_home() / "elsewhere.sqlite";
  // The variable lookup is passed in, so the test leaves the process environment alone. Every
  // other name gets no value, so the chosen path can only come through this one.
  choose_history_db_path([&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "TARVELIN_HISTORY_DB") return chosen.string();
    return std::nullopt;
  });
  EXPECT_EQ(core::history_db_path(), chosen);
}

TEST_F(WorkspaceHome, HistoryDatabaseDefaultsToTheApplicationDirectory) {
  choose_history_db_path([](const char*) -> std::optional<std::string> { return ""; });
  EXPECT_EQ(core::history_db_path(), core::default_history_db_path());
}

TEST(TabTitle, CanvasTitlesAndMapNumbers) {
  const std::vector<CanvasRecord> canvases = {{{}, "Mine"}, {{}, std::nullopt}};
  const struct {
    const char* name;
    TabKind tab;
    // The map count decides whether a title is numbered at all; the number itself is the tab's
    // index plus one. So graph_map_tab(1) reads "Cluster map" with a count of 1, but "Cluster map
    // 2" with a count of 2.
    std::size_t maps;
    std::string title;
  } cases[] = {
      {"own title", object_list_tab_kind(), 0, "Mine"},
      {"blank title", canvas_tab_kind(1), 0, "Object List"},
      {"no record", canvas_tab_kind(9), 0, "Object List"},
      {"one map", graph_map_tab(1), 1, "Cluster map"},
      {"two maps, first", graph_map_tab(0), 2, "Cluster map 1"},
      {"two maps, second", graph_map_tab(1), 2, "Cluster map 2"},
      {"events", simple_tab(TabCode::Events), 0, "Events"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tab_title(canvases, Language::en, c.maps, c.tab), c.title);
  }
}

TEST(FrameRequests, MapAndDiagnosisActionsAllReachAView) {
  App app;
  platform::ui::UiHandle ui;
  app.yaml = new_yaml_panel_state(ui);
  app.dock = Dock(std::vector<TabKind>{object_list_tab_kind()});
  // Lists one kind only. Deployment and Pod below still get their group, version and plural, so
  // those do not depend on this list.
  app.objects.available_kinds = {
      {"scheduling.k8s.io", "v1", "PriorityClass", "priorityclasses", false, {}}};
  using Code = GraphMapAction::Code;
  const std::vector<GraphMapAction> map = {
      {Code::Open, "dev", "Deployment", "web", "shop"},
      {Code::Events, "dev", "Service", "web", "shop"},
      {Code::Logs, "dev", "Pod", "web-1", "shop"},
      {Code::Yaml, "dev", "PriorityClass", "high", std::nullopt},
  };
  std::vector<PanelRequest> requests;
  perform_graph_map_actions(app, map, requests);
  perform_diag_row_actions(app, {{DiagRowAction::Kind::Open, "dev", "shop", "StatefulSet", "db"}},
                           requests);
  ASSERT_EQ(requests.size(), 5u);
  // Open becomes a YAML request here because app.objects.rows is empty. For an object that is in
  // the rows, the same action sets details_target and queues nothing, as the map scale test shows.
  EXPECT_EQ(requests[0],
            (PanelRequest{OpenPanel::Yaml,
                          {"dev", "Deployment", "web", "apps", "v1", "deployments", "shop"}}));
  EXPECT_EQ(requests[1].panel, OpenPanel::Events);
  EXPECT_EQ(requests[2],
            (PanelRequest{OpenPanel::Logs, {"dev", "Pod", "web-1", "", "v1", "pods", "shop"}}));
  EXPECT_EQ(requests[3].target.resource_plural, "priorityclasses");
  EXPECT_EQ(requests[4].panel, OpenPanel::Yaml);
  EXPECT_EQ(requests[4].target.kind, "StatefulSet");

  // Requests 0, 3 and 4 all name the YAML panel, so the order of performing them decides which
  // target remains.
  perform_panel_requests(app, requests);
  EXPECT_EQ(app.yaml.target, requests[4].target);  // the last one shown
  EXPECT_EQ(app.objects.events_target, requests[1].target);
  EXPECT_EQ(app.logs.target, (LogTarget{"dev", "shop", "web-1"}));
  for (const auto tab :
       {simple_tab(TabCode::Yaml), simple_tab(TabCode::Events), simple_tab(TabCode::Logs)}) {
    EXPECT_TRUE(app.dock.find_tab(tab));
  }
}

// Every panel a request can name has an opener, and it opens that panel.
TEST(FrameRequests, EveryOpenablePanelOpens) {
  const core::ObjectRef pod{"dev", "Pod", "web-1", "", "v1", "pods", "shop"};
  // The returned check captures the tab by value, since it runs long after this call's parameter
  // is gone.
  const auto tab_open = [](const TabKind& tab) {
    return [tab](const App& app) { return app.dock.find_tab(tab).has_value(); };
  };
  const auto section = [](SettingsSection wanted) {
    return [wanted](const App& app) {
      return app.settings_window.section == wanted &&
             app.dock.find_tab(simple_tab(TabCode::Settings)).has_value();
    };
  };
  // One check per panel, looked up by the loop below. A new OpenPanel value therefore needs an
  // entry here as well as an opener, or the test stops with "no check".
  const std::map<OpenPanel, std::function<bool(const App&)>> opened = {
      {OpenPanel::Logs,
       [&](const App& app) {
         return app.logs.target == LogTarget{"dev", "shop", "web-1"} &&
                app.dock.find_tab(simple_tab(TabCode::Logs));
       }},
      {OpenPanel::Terminal, tab_open(pod_tool_tab(0))},
      {OpenPanel::PodMetrics,
       [&](const App& app) {
         return app.metrics_pod_request && app.metrics_pod_request->pod == "web-1" &&
                app.dock.find_tab(pod_tool_tab(1));
       }},
      {OpenPanel::PodStartup, tab_open(pod_tool_tab(2))},
      {OpenPanel::AskAi,
       [&](const App& app) {
         return app.ai.target == pod && app.ai.focus_request == OpenPanel::Assistant;
       }},
      {OpenPanel::Yaml,
       [&](const App& app) {
         return app.yaml.target == pod && app.dock.find_tab(simple_tab(TabCode::Yaml));
       }},
      {OpenPanel::Events,
       [&](const App& app) {
         return app.objects.events_target == pod && app.dock.find_tab(simple_tab(TabCode::Events));
       }},
      {OpenPanel::Assistant, tab_open(simple_tab(TabCode::Assistant))},
      {OpenPanel::Settings, tab_open(simple_tab(TabCode::Settings))},
      {OpenPanel::MetricsServer, section(SettingsSection::Metrics)},
      {OpenPanel::Collector, section(SettingsSection::Collector)},
  };
  platform::ui::UiHandle ui;
  // The cast reaches every panel only while the enumerators run from 0 to open_panel_count - 1
  // without gaps.
  for (std::size_t i = 0; i < open_panel_count; ++i) {
    const auto panel = static_cast<OpenPanel>(i);
    SCOPED_TRACE(i);
    ASSERT_NE(panel_opener(panel), nullptr) << "no opener";
    ASSERT_TRUE(opened.contains(panel)) << "no check";
    // A fresh App for each panel, so a tab opened by an earlier one cannot satisfy a later check.
    App app;
    app.yaml = new_yaml_panel_state(ui);
    app.dock = Dock(std::vector<TabKind>{object_list_tab_kind()});
    // Starts on a section that neither section check wants, so those pass only if the opener
    // switches it.
    app.settings_window.section = SettingsSection::General;
    perform_panel_requests(app, std::vector<PanelRequest>{{panel, pod}});
    EXPECT_TRUE(opened.at(panel)(app));
  }
}

TEST(FrameRequests, MapScaleOpensTheDialogAtOnceOnlyForAListedObject) {
  App app;
  core::ObjectSummary row;
  row.context = "dev";
  row.kind = "Deployment";
  row.name = "web";
  row.namespace_name = "shop";
  row.deployment_details.emplace();
  row.deployment_details->desired_replicas = 3;
  app.objects.rows.push_back(ObjectRow{std::make_shared<core::ObjectSummary>(row), {}, {}, {}});
  std::vector<PanelRequest> requests;
  using Code = GraphMapAction::Code;
  // No row is named "api", so no dialog opens. The same requests vector goes through all three
  // calls, and its being empty at the end shows that none of them queued a panel either.
  perform_graph_map_actions(
      app, std::vector<GraphMapAction>{{Code::Scale, "dev", "Deployment", "api", "shop"}},
      requests);
  EXPECT_FALSE(app.objects.scale_target);
  perform_graph_map_actions(
      app, std::vector<GraphMapAction>{{Code::Scale, "dev", "Deployment", "web", "shop"}},
      requests);
  ASSERT_TRUE(app.objects.scale_target);
  EXPECT_EQ(app.objects.scale_target->name, "web");
  // The dialog starts from the row's desired replica count.
  EXPECT_EQ(app.objects.scale_replicas, 3);
  // Open on a listed object shows its details window, not its YAML.
  perform_graph_map_actions(
      app, std::vector<GraphMapAction>{{Code::Open, "dev", "Deployment", "web", "shop"}}, requests);
  ASSERT_TRUE(app.objects.details_target);
  EXPECT_EQ(app.objects.details_target->name, "web");
  EXPECT_TRUE(requests.empty());
}

TEST(DataWorker, PendingContextClearsOnlyWithItsAnswer) {
  DataWorkerHandle data;
  data.snapshots = std::make_shared<platform::async::LatestSlot<DataSnapshot>>();
  auto channel = platform::async::make_channel<std::string>();
  data.context_names = std::move(channel.sender);
  const auto answer = [](const char* context) {
    return DataSnapshot{core::SharedRows{}, {}, std::string(context)};
  };

  request_data(data, "a");
  // Replaces the pending context, though "a" was already sent and its answer will still arrive.
  // That late answer is delivered below but must not end the wait for "b".
  request_data(data, "b");
  EXPECT_EQ(data.pending_context, std::optional<std::string>("b"));
  data.snapshots->put(answer("a"));
  EXPECT_EQ(poll_data(data)->context, std::optional<std::string>("a"));
  EXPECT_EQ(data.pending_context, std::optional<std::string>("b"));
  data.snapshots->put(answer("b"));
  poll_data(data);
  EXPECT_FALSE(data.pending_context);
  // Asking for the context already shown leaves nothing pending, but still asks.
  request_data(data, "b");
  EXPECT_FALSE(data.pending_context);

  // A failed read answers too: only the one for the pending context clears it.
  const auto failed = [](const char* context) {
    // A failure shows no context, so the third field is empty and the fourth names the context
    // that was asked for. That name is what gets matched with the pending one.
    return DataSnapshot{fail(std::string(context) + ": connection refused"),
                        {},
                        std::nullopt,
                        std::string(context)};
  };
  request_data(data, "gone");
  data.snapshots->put(failed("b"));
  poll_data(data);
  EXPECT_EQ(data.pending_context, std::optional<std::string>("gone"));
  data.snapshots->put(failed("gone"));
  ASSERT_FALSE(poll_data(data)->pods);
  EXPECT_FALSE(data.pending_context);
  EXPECT_FALSE(data_worker_waiting(data));

  std::vector<std::string> sent;
  while (auto name = channel.receiver.try_recv()) sent.push_back(*name);
  // "b" appears twice because the repeated request was sent too. No start_request is set on this
  // handle, so no request is held back.
  EXPECT_EQ(sent, (std::vector<std::string>{"a", "b", "b", "gone"}));
}

TEST(DataWorker, TheFirstRequestForTheStartContextIsAlreadyServed) {
  struct Case {
    const char* name;
    std::vector<std::string> requests;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"the start context first", {"dev", "dev", "prod"}, {"dev", "prod"}},
      {"another context first", {"prod", "dev"}, {"prod", "dev"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataWorkerHandle data;
    auto channel = platform::async::make_channel<std::string>();
    data.context_names = std::move(channel.sender);
    data.pending_context = "dev";
    // Stands for a worker already reading "dev" from the start. The first request is dropped if it
    // names that context, so "dev", "dev", "prod" sends "dev", "prod". Any first request uses this
    // up: after "prod", a request for "dev" is sent, as the context has changed in between.
    data.start_request = "dev";
    for (const auto& context : c.requests) request_data(data, context);
    std::vector<std::string> sent;
    while (auto name = channel.receiver.try_recv()) sent.push_back(*name);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(data.pending_context, std::optional<std::string>(c.requests.back()));
  }
}

TEST(DataWorker, DefaultContextIsChosenOnceFromTheFirstAnswerWithContexts) {
  App app;
  // In order of preference. "missing" is skipped because no listed context has that name, and
  // "prod" wins over "dev" although the answer lists "dev" first.
  app.default_contexts = {"missing", "prod", "dev"};
  app.default_context_applied = false;
  DataSnapshot none{core::SharedRows{}, {}, std::nullopt};
  // An answer without contexts must not use up the single choice, or the defaults would be lost
  // before the real list arrives.
  EXPECT_EQ(default_context_to_apply(app, none), std::nullopt);
  EXPECT_FALSE(app.default_context_applied);
  DataSnapshot listed{core::SharedRows{}, {}, std::nullopt};
  listed.contexts.resize(2);
  listed.contexts[0].name = "dev";
  listed.contexts[1].name = "prod";
  EXPECT_EQ(default_context_to_apply(app, listed), std::optional<std::string>("prod"));
  // The same answer gives nothing the second time, so later answers cannot pull the user back to
  // the default context.
  EXPECT_EQ(default_context_to_apply(app, listed), std::nullopt);
}

}  // namespace
}  // namespace tarvelin::app
