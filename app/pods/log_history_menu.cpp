/*
 * Draws one entry per time span in an open ImGui popup; picking one starts the stored-log read and
 * closes the popup.
 */
#include "app/pods/log_history_menu.hpp"

#include <imgui.h>

#include <cstdint>
#include <string>

#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

void log_history_window_menu(Language language, LogsState& state, platform::ui::Frame&) {
  platform::ui::text_dump_resume();
  for (const std::int64_t hours : {1, 6, 48}) {
    const std::string label =
        tr_format(tr(language, "diagTimelineWindowHours"), {{"count", std::to_string(hours)}});
    // ImGui takes the id from the part after ###, so translations don't change it.
    if (ImGui::Selectable((label + "###hours-" + std::to_string(hours)).c_str())) {
      fetch_log_history(state, hours);
      ImGui::CloseCurrentPopup();
    }
  }
}

}  // namespace tarvelin::app
