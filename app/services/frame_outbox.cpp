/*
 * Passes requests from drawing code to the frame through UiMemory entries under fixed ids; taking
 * a request clears its entry, so it acts once.
 */
#include "app/services/frame_outbox.hpp"

#include <utility>

#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {

std::optional<std::vector<GraphMapAction>> take_graph_map_actions(platform::ui::UiMemory& memory) {
  auto actions = memory.take<std::vector<GraphMapAction>>(graph_map_actions_id);
  memory.remove(graph_map_actions_id);  // an entry of another type goes too
  return actions;
}

bool take_collector_settings_request(platform::ui::UiMemory& memory) {
  auto flag = memory.take<bool>(settings_open_collector_id);
  memory.remove(settings_open_collector_id);
  return flag.value_or(false);
}

void open_metrics_server_panel(platform::ui::UiMemory& memory, std::optional<std::string> context) {
  memory.insert<std::optional<std::string>>(metrics_server_open_id, std::move(context));
}

// Two levels of optional: the outer one is empty when no request waits, the inner one when the
// request means the current context. Test the outer one first.
std::optional<std::optional<std::string>> take_metrics_server_request(
    platform::ui::UiMemory& memory) {
  return memory.take<std::optional<std::string>>(metrics_server_open_id);
}

}  // namespace tarvelin::app
