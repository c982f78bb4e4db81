#pragma once

// The Updates section of the settings: the start-up check switch of the
// working copy, a check on demand, the install of an offer and the outcome
// of the last check or installation, from the same status as the banner.

#include "app/widgets/i18n.hpp"
#include "core/update/updater.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

void update_settings_section(platform::ui::Frame& frame, Language language, core::Updater& updater,
                             bool& check_updates_on_startup);

}  // namespace tarvelin::app
