#pragma once

// The checks view: what the in-cluster rule scanner recorded over a chosen
// window, per context: which rules failed, in how many cycles, when (a
// strip of time slots per rule), which objects fail now and which
// recovered, with notes about missing, outdated or silent collectors.

#include <string>
#include <string_view>
#include <vector>

#include "app/diagnosis/sections/section_body.hpp"

namespace tarvelin::app {

void checks_section(platform::ui::Frame& frame, const SectionInputs& inputs);

void checks_view(platform::ui::Frame& frame, Language language, DiagState& state,
                 const std::vector<std::string>& contexts,
                 const std::vector<std::string>& namespaces);

// The section's one-line summary.
std::string checks_summary(Language language, const DiagState& state,
                           const std::vector<std::string>& contexts,
                           const std::vector<std::string>& namespaces);

// 11-point lines in the weak and the warning colour.
void checks_text_line(platform::ui::Frame& frame, std::string_view text);
void checks_warning_line(platform::ui::Frame& frame, std::string_view text);

}  // namespace tarvelin::app
