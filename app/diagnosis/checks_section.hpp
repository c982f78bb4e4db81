#pragma once

// The checks section: the rule checks the in-cluster scanner recorded over
// time. Their history is not read yet; the section says so.

#include <string>

#include "app/diagnosis/section_body.hpp"

namespace tarvelin::app {

void checks_section(platform::ui::Frame& frame, const SectionInputs& inputs);

// The section's one-line summary.
std::string checks_summary(Language language);

}  // namespace tarvelin::app
