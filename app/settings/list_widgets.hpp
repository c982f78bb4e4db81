#pragma once

// Two pieces of the settings window's sections: the default-namespace list,
// toggled a line at a time, and the Add Canvas button of the startup
// canvases. Both edit the window's working copy; nothing is saved here.

#include <span>
#include <string>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "core/config/settings.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// One 13-point selectable line per available name, selected when `chosen`
// holds it; a click toggles it in `chosen` (removed, or appended at the end).
void namespace_toggle_list(platform::ui::Frame& frame, std::span<const std::string> available,
                           std::vector<std::string>& chosen);

// "+ " and "addCanvas"; a click appends a canvas titled "newCanvas" in the
// current language with no object kinds.
void add_startup_canvas_button(platform::ui::Frame& frame, Language language,
                               std::vector<core::StartupCanvas>& canvases);

}  // namespace tarvelin::app
