#pragma once

// The sizing section: does each pod of the scope reserve about what it uses right now?

#include "app/diagnosis/section_body.hpp"

namespace tarvelin::app {

void sizing_section(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app
