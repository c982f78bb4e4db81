#pragma once

// What views, dialogs and the graph map leave for the frame while they draw;
// the frame performs each entry once, after the dock and the dialogs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster/object_ref.hpp"

namespace tarvelin::platform::ui {
class UiMemory;
}

namespace tarvelin::app {

struct PanelRequest {
  enum class Tag : std::uint8_t {
    ShowLogs = 0,
    OpenTerminal = 1,
    ShowPodMetrics = 2,
    ShowPodStartup = 3,
    AskAi = 4,
    ShowYaml = 5,
    ShowEvents = 6,
  };
  Tag tag = Tag::ShowYaml;
  core::ObjectRef target;

  friend bool operator==(const PanelRequest&, const PanelRequest&) = default;
};

// One request of the graph map, kept under "graph-map-actions".
struct GraphMapAction {
  enum class Code : std::uint8_t {
    Open = 0,
    Yaml = 1,
    Logs = 2,
    Terminal = 3,
    Events = 4,
    Diagnose = 5,
    Scale = 6,
  };
  Code code = Code::Open;
  std::string context;
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_name;

  friend bool operator==(const GraphMapAction&, const GraphMapAction&) = default;
};

inline constexpr std::string_view graph_map_actions_id = "graph-map-actions";
inline constexpr std::string_view settings_open_collector_id = "settings-open-collector";
inline constexpr std::string_view metrics_server_open_id = "metrics-server-open";

// Each removes its entry (present or not); none or false when absent or of
// another type.
std::optional<std::vector<GraphMapAction>> take_graph_map_actions(platform::ui::UiMemory& memory);
bool take_collector_settings_request(platform::ui::UiMemory& memory);

// Leaves an open request for the shell: the settings' metrics-server section
// on that context (none: the current one).
void open_metrics_server_panel(platform::ui::UiMemory& memory, std::optional<std::string> context);
// Takes the request left under "metrics-server-open" (a context name, or
// none for the current context), so that each request acts once.
std::optional<std::optional<std::string>> take_metrics_server_request(
    platform::ui::UiMemory& memory);

}  // namespace tarvelin::app
