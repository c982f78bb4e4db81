#pragma once

// The start-up tab: the header with the total, then one row per stage with
// a proportional bar, its duration and times; the expired-events notice and
// failure cards.

#include <string>

#include "app/pods/pod_startup.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

std::string format_startup_duration(EpochMs ms, Language language);
// Local time; empty for an instant the C library cannot represent.
std::string format_time_hms(EpochMs at);
std::string format_datetime(EpochMs at);

void pod_startup_tab(platform::ui::Frame& frame, Language language, PodStartupState& state);

}  // namespace tarvelin::app
