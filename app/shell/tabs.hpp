#pragma once

// The tabs of the docked workspace: what a tab is, the names by which tabs
// are written on the command line, in the palette and in the layout file,
// their title keys, and the canvas records the object-list tabs draw from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/layout.hpp"
#include "core/config/settings.hpp"

namespace tarvelin::app {

enum class TabCode : std::uint8_t {
  ObjectList = 0,
  Diagnostics = 1,
  GraphMap = 2,  // sub: map slot 0..3
  Settings = 3,
  Logs = 4,
  Yaml = 5,
  Events = 6,
  Assistant = 7,
  DiagnosisView = 8,  // sub: view 0..5
  Canvas = 9,         // canvas: index
  PodTool = 10,       // sub: 0 terminal, 1 pod metrics, 2 start-up
};

struct TabKind {
  TabCode code = TabCode::ObjectList;
  std::uint8_t sub = 0;
  std::uint64_t canvas = 0;

  friend bool operator==(const TabKind&, const TabKind&) = default;
};

inline constexpr std::uint8_t graph_map_slots = 4;
inline constexpr std::uint8_t diagnosis_views = 6;
inline constexpr std::uint8_t pod_tools = 3;

constexpr TabKind object_list_tab_kind() { return {TabCode::ObjectList, 0, 0}; }
constexpr TabKind canvas_tab_kind(std::uint64_t index) { return {TabCode::Canvas, 0, index}; }
constexpr TabKind simple_tab(TabCode code) { return {code, 0, 0}; }
constexpr TabKind graph_map_tab(std::uint8_t slot) { return {TabCode::GraphMap, slot, 0}; }
constexpr TabKind diagnosis_view_tab(std::uint8_t view) {
  return {TabCode::DiagnosisView, view, 0};
}
constexpr TabKind pod_tool_tab(std::uint8_t tool) { return {TabCode::PodTool, tool, 0}; }

// Exact, case-sensitive. "tab-graph-N" takes N < 4 and "tab-canvas-N" takes
// N < max_canvases, each optionally written with one leading "+": a name such
// as "tab-canvas-9999999" would otherwise grow the canvas list that far.
std::optional<TabKind> parse_start_tab(std::string_view text);

// The start-tab name; none for the events and assistant tabs, which are not
// kept in the layout file.
std::optional<std::string> tab_name(const TabKind& tab);

// The UI id's salt: the start-tab name, or "tab-graph" and "tab-canvas" for
// maps and canvases, whose slot or index goes with it. Lives for the run.
std::string_view tab_salt_text(const TabKind& tab);

// The translation key of the tab's title (without the map number and the
// custom canvas titles, which the tab viewer adds).
std::string_view tab_title_key(const TabKind& tab);

// One object-list pane: record 0 is the main object list's, record n the
// canvas tab with index n.
struct CanvasRecord {
  std::vector<std::string> selected_object_types;
  std::optional<std::string> title;  // none for a blank title

  friend bool operator==(const CanvasRecord&, const CanvasRecord&) = default;
};

// Pane i takes the i-th startup canvas when there is one, else an empty record.
std::vector<CanvasRecord> canvases_for_panes(std::span<const core::StartupCanvas> startup,
                                             std::size_t panes);

// The start tabs: the main object list, then canvases 1 .. panes - 1.
std::vector<TabKind> start_tabs(std::size_t panes);

// Grows the list with empty records until every canvas index in `tabs` has
// one; never shrinks it.
void extend_canvases_for(std::vector<CanvasRecord>& canvases, std::span<const TabKind> tabs);

}  // namespace tarvelin::app
