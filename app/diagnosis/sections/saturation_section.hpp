#pragma once

// The saturation section: per node, CPU and memory over the window as a
// percent of allocatable against the 90 % threshold, hottest nodes first;
// the nodes' capacity now when no sample is stored.

#include <vector>

#include "app/diagnosis/sections/section_body.hpp"
#include "app/diagnosis/shared/diag_series.hpp"

namespace tarvelin::app {

// One row per report node with stored samples, highest peak first; the
// texts through format_cpu_pair and format_bytes_pair.
std::vector<SaturationRow> build_saturation_rows(const std::vector<core::NodeStatusRow>& nodes,
                                                 const std::vector<core::NodeSeries>& series);

void saturation_section(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app
