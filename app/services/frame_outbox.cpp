#include "app/services/frame_outbox.hpp"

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

}  // namespace tarvelin::app
