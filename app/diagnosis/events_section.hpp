#pragma once

// The events section: the window's warning events as a sortable log table or grouped by reason.

#include "app/diagnosis/section_body.hpp"

namespace tarvelin::app {

void events_section(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app
