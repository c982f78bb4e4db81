#pragma once

// What views, dialogs and the graph map leave for the frame while they draw;
// the frame performs each entry once, after the dock and the dialogs.

#include <cstddef>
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

// Every panel a view, a dialog or the map asks the shell to open; the shell
// holds one opener per entry.
enum class OpenPanel : std::uint8_t {
  Logs = 0,
  Terminal = 1,
  PodMetrics = 2,
  PodStartup = 3,
  AskAi = 4,
  Yaml = 5,
  Events = 6,
  Assistant = 7,
  Settings = 8,
  MetricsServer = 9,  // the settings' metrics-server section
  Collector = 10,     // the settings' collector section
};
inline constexpr std::size_t open_panel_count = 11;

struct PanelRequest {
  OpenPanel panel = OpenPanel::Yaml;
  core::ObjectRef target;  // empty for the assistant and the settings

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
