#pragma once

// The state bands section: one band per pod over the window, coloured by
// the pod's state, worst pods first.

#include "app/diagnosis/diag_series.hpp"
#include "app/diagnosis/section_body.hpp"

namespace tarvelin::app {

void state_bands_section(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app
