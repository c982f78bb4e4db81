/*
 * Translates between tab names and TabKind values and prepares the canvas records behind the
 * object-list tabs. One table of fixed names serves parsing, naming and UI salts, while maps and
 * canvases add a number after a prefix. Indices are checked against their limits before a tab is
 * made from text or the record list grows.
 */
#include "app/shell/tabs.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

// Entries are matched by name when parsing and by the whole TabKind when naming, so code, sub and
// canvas must all agree.
struct NamedTab {
  std::string_view name;
  TabKind tab;
};

// The names are literals, which is why tab_salt_text can return views of them. The events and
// assistant entries are used for parsing and salts, but tab_name skips them. A changed name no
// longer matches layouts or commands written with the old one.
constexpr std::array<NamedTab, 17> named_tabs = {{
    {"tab-pods", object_list_tab_kind()},
    {"tab-diagnostics", simple_tab(TabCode::Diagnostics)},
    {"tab-graph", graph_map_tab(0)},
    {"tab-settings", simple_tab(TabCode::Settings)},
    {"tab-logs", simple_tab(TabCode::Logs)},
    {"tab-yaml", simple_tab(TabCode::Yaml)},
    {"tab-events", simple_tab(TabCode::Events)},
    {"tab-ai", simple_tab(TabCode::Assistant)},
    {"tab-diag-saturation", diagnosis_view_tab(0)},
    {"tab-diag-timeline", diagnosis_view_tab(1)},
    {"tab-diag-state", diagnosis_view_tab(2)},
    {"tab-diag-sizing", diagnosis_view_tab(3)},
    {"tab-diag-events", diagnosis_view_tab(4)},
    {"tab-diag-checks", diagnosis_view_tab(5)},
    {"tab-terminal", pod_tool_tab(0)},
    {"tab-pod-metrics", pod_tool_tab(1)},
    {"tab-pod-startup", pod_tool_tab(2)},
}};

constexpr std::string_view graph_prefix = "tab-graph-";
constexpr std::string_view canvas_prefix = "tab-canvas-";

// Indexed by the tab's sub, so the order must follow the view numbers in named_tabs; the pod tool
// keys below work the same way.
constexpr std::array<std::string_view, diagnosis_views> diagnosis_title_keys = {
    "diagSaturation", "diagTimeline", "diagBands", "diagSizingTitle", "diagEvents", "checksTitle"};
constexpr std::array<std::string_view, pod_tools> pod_tool_title_keys = {
    "panelTerminal", "podMetrics", "startupBreakdown"};

// Decimal digits with one optional leading "+", nothing else, no overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  // For a std::uint8_t, "+3" and "03" both give 3, "3x" fails because characters are left over,
  // and "300" fails because it overflows the type. "++3" is refused by the digit check, as only
  // one plus is removed.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Fixed names are tried first, so "tab-graph" means slot 0 without a number. "tab-graph-2" gives
// slot 2, and "tab-graph-4" gives none because the slots end at 3.
std::optional<TabKind> parse_start_tab(std::string_view text) {
  for (const auto& entry : named_tabs) {
    if (entry.name == text) return entry.tab;
  }
  if (text.starts_with(graph_prefix)) {
    const auto slot = parse_unsigned<std::uint8_t>(text.substr(graph_prefix.size()));
    if (slot && *slot < graph_map_slots) return graph_map_tab(*slot);
    return std::nullopt;
  }
  if (text.starts_with(canvas_prefix)) {
    const auto index = parse_unsigned<std::uint64_t>(text.substr(canvas_prefix.size()));
    if (index && *index < max_canvases) return canvas_tab_kind(*index);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> tab_name(const TabKind& tab) {
  switch (tab.code) {
    case TabCode::Events:
    case TabCode::Assistant:
      return std::nullopt;
    // Slot 0 is written as plain "tab-graph" and the others with their number; parse_start_tab
    // reads both forms back to the same slot.
    case TabCode::GraphMap:
      if (tab.sub == 0) return std::string("tab-graph");
      return std::string(graph_prefix) + std::to_string(tab.sub);
    case TabCode::Canvas:
      return std::string(canvas_prefix) + std::to_string(tab.canvas);
    default:
      break;
  }
  for (const auto& entry : named_tabs) {
    if (entry.tab == tab) return std::string(entry.name);
  }
  return std::nullopt;
}

std::string_view tab_salt_text(const TabKind& tab) {
  switch (tab.code) {
    case TabCode::GraphMap:
      return "tab-graph";
    case TabCode::Canvas:
      return "tab-canvas";
    default:
      break;
  }
  for (const auto& entry : named_tabs) {
    if (entry.tab == tab) return entry.name;
  }
  // Reached by a tab that no table entry equals, such as a pod tool with sub 3.
  return "tab-unknown";
}

// The sub is checked before it indexes a key array, so an unknown view or tool gets a general
// title. The return after the switch covers a code outside the enumerators.
std::string_view tab_title_key(const TabKind& tab) {
  switch (tab.code) {
    case TabCode::ObjectList:
    case TabCode::Canvas:
      return "panelObjectList";
    case TabCode::Diagnostics:
      return "panelDiagnostics";
    case TabCode::GraphMap:
      return "graphClusterMap";
    case TabCode::Settings:
      return "settings";
    case TabCode::Logs:
      return "panelLogs";
    case TabCode::Yaml:
      return "panelYaml";
    case TabCode::Events:
      return "panelEvents";
    case TabCode::Assistant:
      return "aiCopilot";
    case TabCode::DiagnosisView:
      return tab.sub < diagnosis_views ? diagnosis_title_keys[tab.sub] : "panelDiagnostics";
    case TabCode::PodTool:
      return tab.sub < pod_tools ? pod_tool_title_keys[tab.sub] : "panelTerminal";
  }
  return "panelObjectList";
}

// The result has exactly `panes` records. With three panes and two startup canvases the third
// record stays empty; surplus startup canvases are ignored. A title of white space alone is
// dropped, which lets the translated default show, while any other title is stored untrimmed.
std::vector<CanvasRecord> canvases_for_panes(std::span<const core::StartupCanvas> startup,
                                             std::size_t panes) {
  std::vector<CanvasRecord> records(panes);
  for (std::size_t i = 0; i < panes && i < startup.size(); ++i) {
    records[i].selected_object_types = startup[i].selected_object_types;
    if (!platform::text::trim_white_space(startup[i].title).empty()) {
      records[i].title = startup[i].title;
    }
  }
  return records;
}

// Zero panes still give the main object list, the same result as one pane.
std::vector<TabKind> start_tabs(std::size_t panes) {
  std::vector<TabKind> tabs{object_list_tab_kind()};
  for (std::size_t i = 1; i < panes; ++i) tabs.push_back(canvas_tab_kind(i));
  return tabs;
}

// The needed size is the highest index plus one: tabs for canvases 2 and 5 need six records.
// Indices at or above max_canvases are skipped, so they cannot enlarge the list.
void extend_canvases_for(std::vector<CanvasRecord>& canvases, std::span<const TabKind> tabs) {
  std::size_t needed = 0;
  for (const auto& tab : tabs) {
    if (tab.code == TabCode::Canvas && tab.canvas < max_canvases) {
      needed = std::max<std::size_t>(needed, static_cast<std::size_t>(tab.canvas) + 1);
    }
  }
  if (canvases.size() < needed) canvases.resize(needed);
}

}  // namespace tarvelin::app
