#pragma once

// The timeline: restarts, warnings and rollouts of the window on three lanes.

#include "app/diagnosis/section_body.hpp"

namespace tarvelin::app {

void timeline_section(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app
