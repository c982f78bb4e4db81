#pragma once

// Layout presets and the layout files: the first dock of a run comes from
// "layout.json" when the startup canvases are unchanged since it was saved,
// otherwise from the preset of the default_layout setting.
//
// This module knows tabs only through the caller's name and parse
// functions: name(const Tab&) -> std::optional<std::string> and
// parse(std::string_view) -> std::optional<Tab>.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services/layout_preset.hpp"
#include "core/config/settings.hpp"
#include "platform/result.hpp"
#include "platform/ui/dock.hpp"

namespace tarvelin::app {

// [SECTION] Presets

// Lanes of groups of tab positions; a group is one pane. Lanes run left to
// right when `columns`, top to bottom otherwise.
struct LayoutPlan {
  std::vector<std::vector<std::vector<std::size_t>>> lanes;
  bool has_fraction = false;
  float first_fraction = 0.0f;
  bool columns = true;
  bool operator==(const LayoutPlan&) const = default;
};

LayoutPlan plan_layout(LayoutPreset preset, std::size_t tab_count);

template <class Tab>
platform::ui::DockState<Tab> new_dock(std::vector<Tab> tabs) {
  return platform::ui::DockState<Tab>(std::move(tabs));
}

// Nothing when the plan has no lane or a lane has no group. The first pane
// keeps the focus.
template <class Tab>
std::optional<platform::ui::DockState<Tab>> build_dock(const LayoutPlan& plan,
                                                       const std::vector<Tab>& tabs) {
  using platform::ui::Edge;
  using platform::ui::NodeId;
  if (plan.lanes.empty()) return std::nullopt;
  for (const auto& lane : plan.lanes)
    if (lane.empty()) return std::nullopt;
  auto group_tabs = [&](const std::vector<std::size_t>& group) {
    std::vector<Tab> out;
    for (std::size_t i : group) out.push_back(tabs.at(i));
    return out;
  };
  platform::ui::DockState<Tab> dock(group_tabs(plan.lanes[0][0]));
  const std::size_t lane_count = plan.lanes.size();
  std::vector<NodeId> lane_leaf{dock.focused_leaf()};
  const Edge along = plan.columns ? Edge::right : Edge::bottom;
  const Edge across = plan.columns ? Edge::bottom : Edge::right;
  for (std::size_t k = 1; k < lane_count; ++k) {
    float keep = (k == 1 && plan.has_fraction) ? plan.first_fraction
                                               : 1.0f / static_cast<float>(lane_count - (k - 1));
    lane_leaf.push_back(
        dock.split_leaf(lane_leaf.back(), along, keep, group_tabs(plan.lanes[k][0])));
  }
  for (std::size_t k = 0; k < lane_count; ++k) {
    const auto& lane = plan.lanes[k];
    NodeId leaf = lane_leaf[k];
    for (std::size_t g = 1; g < lane.size(); ++g) {
      float keep = 1.0f / static_cast<float>(lane.size() - (g - 1));
      leaf = dock.split_leaf(leaf, across, keep, group_tabs(lane[g]));
    }
  }
  return dock;
}

// The given tabs (in dock order) in the preset's arrangement; nothing when
// no arrangement results (no tabs). The caller's dock is not touched.
template <class Tab>
std::optional<platform::ui::DockState<Tab>> rearrange_dock_in_preset(LayoutPreset preset,
                                                                     const std::vector<Tab>& tabs) {
  if (tabs.empty()) return std::nullopt;
  return build_dock(plan_layout(preset, tabs.size()), tabs);
}

// [SECTION] Layout files

// Canvas tabs past this index are not restored from a saved layout.
inline constexpr std::uint64_t max_canvases = 64;

// In the application directory; nothing when it is unavailable.
std::optional<std::filesystem::path> layout_file_path();
std::optional<std::filesystem::path> canvases_file_path();

// "[" {"title":…,"selected_object_types":[…]} "," … "]", compact.
std::string start_canvases_json(const std::vector<core::StartupCanvas>& canvases);

// Deletes "layout.json" then "layout.canvases.json"; failures are ignored.
void remove_saved_layout();
void remove_saved_layout(const std::filesystem::path& dir);

// The layout form as compact JSON text, and back (the error is the
// parser's or the shape checker's text).
std::string layout_to_json(const platform::ui::DockLayout& layout);
Result<platform::ui::DockLayout> layout_from_json(std::string_view text);

// False for "tab-canvas-N" with N at or past max_canvases.
bool saved_tab_name_allowed(std::string_view name);

// The saved form when "layout.canvases.json" (if readable) equals
// `start_canvases_json` and "layout.json" reads and parses; logs as the
// load describes.
std::optional<platform::ui::DockLayout> load_saved_layout_form(std::string_view start_canvases_json,
                                                               const std::filesystem::path& dir);

template <class Tab, class ParseFn>
std::optional<platform::ui::DockState<Tab>> load_saved_layout(std::string_view start_canvases_json,
                                                              const std::filesystem::path& dir,
                                                              ParseFn&& parse) {
  std::optional<platform::ui::DockLayout> form = load_saved_layout_form(start_canvases_json, dir);
  if (!form) return std::nullopt;
  // A tab is in the dock once: a repeat in an edited file would share the
  // first one's UI id, so only the first place a tab appears is kept.
  std::vector<Tab> seen;
  auto dock = platform::ui::DockState<Tab>::from_layout(
      *form, [&](std::string_view name) -> std::optional<Tab> {
        if (!saved_tab_name_allowed(name)) return std::nullopt;
        std::optional<Tab> tab = parse(name);
        if (!tab || std::find(seen.begin(), seen.end(), *tab) != seen.end()) return std::nullopt;
        seen.push_back(*tab);
        return tab;
      });
  if (!dock || dock->tab_count() == 0) return std::nullopt;
  return dock;
}

template <class Tab, class ParseFn>
std::optional<platform::ui::DockState<Tab>> load_saved_layout(std::string_view start_canvases_json,
                                                              ParseFn&& parse) {
  std::optional<std::filesystem::path> file = layout_file_path();
  if (!file) return std::nullopt;
  return load_saved_layout<Tab>(start_canvases_json, file->parent_path(),
                                std::forward<ParseFn>(parse));
}

// Writes `layout` (when it holds a tab and differs from `last_saved_layout`)
// to "layout.json", then the canvases' text to "layout.canvases.json".
// Failures leave `last_saved_layout` as it was.
void save_layout_form(std::optional<std::string>& last_saved_layout,
                      const platform::ui::DockLayout& layout, std::string_view start_canvases_json,
                      const std::filesystem::path& dir);

inline constexpr std::chrono::seconds layout_check_interval{2};

// Called every frame; looks at the dock at most every two seconds (`timer`
// starts at the run's start and is moved to each check).
template <class Tab, class NameFn>
void save_layout_if_due(std::optional<std::string>& last_saved_layout, bool capture_off,
                        std::chrono::steady_clock::time_point& timer,
                        const platform::ui::DockState<Tab>& dock, NameFn&& tab_name,
                        std::string_view start_canvases_json, const std::filesystem::path& dir,
                        std::chrono::steady_clock::time_point now) {
  if (!capture_off) return;
  if (now - timer < layout_check_interval) return;
  timer = now;
  save_layout_form(last_saved_layout, dock.to_layout(tab_name), start_canvases_json, dir);
}

template <class Tab, class NameFn>
void save_layout_if_due(std::optional<std::string>& last_saved_layout, bool capture_off,
                        std::chrono::steady_clock::time_point& timer,
                        const platform::ui::DockState<Tab>& dock, NameFn&& tab_name,
                        std::string_view start_canvases_json) {
  if (!capture_off) return;
  auto now = std::chrono::steady_clock::now();
  if (now - timer < layout_check_interval) return;
  std::optional<std::filesystem::path> file = layout_file_path();
  if (!file) {
    timer = now;
    return;
  }
  save_layout_if_due(last_saved_layout, capture_off, timer, dock, std::forward<NameFn>(tab_name),
                     start_canvases_json, file->parent_path(), now);
}

}  // namespace tarvelin::app
