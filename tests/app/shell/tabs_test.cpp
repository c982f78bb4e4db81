/*
 * Checks how tabs are named, told apart and backed by canvas records. parse_start_tab turns a name
 * into a TabKind and tab_name turns it back where the kind has a saved name. A canvas tab carries
 * an index into a list of CanvasRecord, so that list must be long enough for the tabs in use:
 * canvases_for_panes builds it and extend_canvases_for lengthens it, within the limit of
 * max_canvases.
 */
#include "app/shell/tabs.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tarvelin::app {
namespace {

TEST(StartTab, NamesParseToTheirTabsAndBack) {
  // Parsing accepts more spellings than tab_name writes: "tab-graph-0" comes back as "tab-graph"
  // and "tab-graph-+2" as "tab-graph-2". Two inputs probe overflow: 256 does not fit in eight bits
  // and 18446744073709551616 is 2^64, so either would wrap to the valid index 0 if it were
  // narrowed before the range check.
  const struct {
    const char* text;
    std::optional<TabKind> tab;
    // What tab_name gives back; none where the tab has no saved name.
    std::optional<std::string> round_trip;
  } cases[] = {
      {"tab-pods", object_list_tab_kind(), "tab-pods"},
      {"tab-diagnostics", simple_tab(TabCode::Diagnostics), "tab-diagnostics"},
      {"tab-graph", graph_map_tab(0), "tab-graph"},
      {"tab-graph-0", graph_map_tab(0), "tab-graph"},
      {"tab-graph-3", graph_map_tab(3), "tab-graph-3"},
      {"tab-graph-+2", graph_map_tab(2), "tab-graph-2"},
      {"tab-graph-4", std::nullopt, std::nullopt},
      {"tab-graph-", std::nullopt, std::nullopt},
      {"tab-graph-x", std::nullopt, std::nullopt},
      {"tab-graph-256", std::nullopt, std::nullopt},
      {"tab-graph-+", std::nullopt, std::nullopt},
      {"tab-graph--1", std::nullopt, std::nullopt},
      {"tab-settings", simple_tab(TabCode::Settings), "tab-settings"},
      {"tab-logs", simple_tab(TabCode::Logs), "tab-logs"},
      {"tab-yaml", simple_tab(TabCode::Yaml), "tab-yaml"},
      {"tab-events", simple_tab(TabCode::Events), std::nullopt},
      {"tab-ai", simple_tab(TabCode::Assistant), std::nullopt},
      {"tab-diag-saturation", diagnosis_view_tab(0), "tab-diag-saturation"},
      {"tab-diag-checks", diagnosis_view_tab(5), "tab-diag-checks"},
      {"tab-terminal", pod_tool_tab(0), "tab-terminal"},
      {"tab-pod-startup", pod_tool_tab(2), "tab-pod-startup"},
      {"tab-canvas-0", canvas_tab_kind(0), "tab-canvas-0"},
      {"tab-canvas-+7", canvas_tab_kind(7), "tab-canvas-7"},
      {"tab-canvas-63", canvas_tab_kind(63), "tab-canvas-63"},
      // Past the cap: a start variable cannot make the list grow without end.
      {"tab-canvas-64", std::nullopt, std::nullopt},
      {"tab-canvas-18446744073709551616", std::nullopt, std::nullopt},
      {"tab-canvas-1x", std::nullopt, std::nullopt},
      {"tab-canvas- 1", std::nullopt, std::nullopt},
      {"TAB-PODS", std::nullopt, std::nullopt},
      {" tab-pods", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tab = parse_start_tab(c.text);
    EXPECT_EQ(tab, c.tab);
    // A rejected name leaves no tab to convert back, so the second half is skipped.
    if (tab) {
      EXPECT_EQ(tab_name(*tab), c.round_trip);
    }
  }
}

TEST(StartTab, EveryNamedTabRoundTripsAndHasItsOwnIdSalt) {
  std::vector<TabKind> tabs = {object_list_tab_kind(),        simple_tab(TabCode::Diagnostics),
                               simple_tab(TabCode::Settings), simple_tab(TabCode::Logs),
                               simple_tab(TabCode::Yaml),     simple_tab(TabCode::Events),
                               simple_tab(TabCode::Assistant)};
  for (std::uint8_t i = 0; i < graph_map_slots; ++i) tabs.push_back(graph_map_tab(i));
  for (std::uint8_t i = 0; i < diagnosis_views; ++i) tabs.push_back(diagnosis_view_tab(i));
  for (std::uint8_t i = 0; i < pod_tools; ++i) tabs.push_back(pod_tool_tab(i));
  // A sample that reaches 10 and 11, so that indexes of two digits are covered as well.
  for (std::uint64_t i = 0; i < 12; ++i) tabs.push_back(canvas_tab_kind(i));
  std::set<std::pair<std::string_view, std::uint64_t>> salts;
  for (const auto& tab : tabs) {
    const auto name = tab_name(tab);
    // Events and assistant tabs have no saved name; for them only the salt is checked.
    if (name) {
      EXPECT_EQ(parse_start_tab(*name), tab) << *name;
    }
    // Canvas tabs keep their index in canvas and the other kinds in sub. Tabs may share a salt
    // text as long as this index differs, since the pair must be unique.
    const std::uint64_t index = tab.code == TabCode::Canvas ? tab.canvas : tab.sub;
    // insert reports false for a pair that is already in the set, so a clash fails at the second
    // tab that has it.
    EXPECT_TRUE(salts.insert({tab_salt_text(tab), index}).second) << tab_salt_text(tab);
  }
}

TEST(StartTab, TitleKeysFollowTheKind) {
  // A canvas uses the key of the object list, while the diagnosis views have keys that depend on
  // their index, as views 2 and 3 show.
  const struct {
    TabKind tab;
    std::string_view key;
  } cases[] = {
      {object_list_tab_kind(), "panelObjectList"},   {canvas_tab_kind(3), "panelObjectList"},
      {graph_map_tab(2), "graphClusterMap"},         {diagnosis_view_tab(2), "diagBands"},
      {diagnosis_view_tab(3), "diagSizingTitle"},    {pod_tool_tab(1), "podMetrics"},
      {simple_tab(TabCode::Assistant), "aiCopilot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(tab_title_key(c.tab), c.key);
  }
}

TEST(Canvases, PanesTakeTheStartupCanvasesAndBlankTitlesGiveNone) {
  const std::vector<core::StartupCanvas> startup = {{"Workloads", {"Deployment", "Pod"}},
                                                    {"   ", {"Service"}}};
  // Four panes but two startup canvases: the missing records are default ones. With a single pane,
  // further down, the surplus canvas is dropped.
  const auto records = canvases_for_panes(startup, 4);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0], (CanvasRecord{{"Deployment", "Pod"}, "Workloads"}));
  EXPECT_EQ(records[1], (CanvasRecord{{"Service"}, std::nullopt}));
  EXPECT_EQ(records[2], CanvasRecord{});
  EXPECT_EQ(records[3], CanvasRecord{});
  EXPECT_EQ(canvases_for_panes(startup, 1).size(), 1u);
  // The first pane shows the object list and canvas indexes begin at 1, so three panes give
  // canvases 1 and 2.
  EXPECT_EQ(start_tabs(3),
            (std::vector<TabKind>{object_list_tab_kind(), canvas_tab_kind(1), canvas_tab_kind(2)}));
}

TEST(Canvases, ExtensionCoversEveryCanvasTabAndNeverShrinks) {
  const struct {
    const char* name;
    std::size_t before;
    std::vector<TabKind> tabs;
    // The list grows to the highest accepted canvas index plus one and keeps its size if it is
    // already longer. An index past the cap is ignored rather than cut down to it, so in the last
    // case one record stays one.
    std::size_t after;
  } cases[] = {
      // A saved layout with canvases 0, 1 and 4 and two records gives five.
      {"gap", 2, {canvas_tab_kind(0), canvas_tab_kind(1), canvas_tab_kind(4)}, 5},
      {"no canvas tab", 2, {object_list_tab_kind(), simple_tab(TabCode::Logs)}, 2},
      {"never shrinks", 6, {canvas_tab_kind(1)}, 6},
      {"capped", 1, {canvas_tab_kind(max_canvases + 5)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Default records are enough, as only the length is compared.
    std::vector<CanvasRecord> canvases(c.before);
    extend_canvases_for(canvases, c.tabs);
    EXPECT_EQ(canvases.size(), c.after);
  }
}

}  // namespace
}  // namespace tarvelin::app
