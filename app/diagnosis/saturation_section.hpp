#pragma once

// The saturation section: per node, CPU and memory over the window as a
// percent of allocatable, hottest nodes first.

#include "app/diagnosis/diag_series.hpp"
#include "app/diagnosis/section_body.hpp"

namespace tarvelin::app {

void saturation_section(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app
