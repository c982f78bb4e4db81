#pragma once

// The events section: the window's warning events as a sortable log table or grouped by reason.

#include "app/diagnosis/sections/section_body.hpp"

namespace tarvelin::app {

void events_section(platform::ui::Frame& frame, const SectionInputs& inputs);

// The start of an event's row under its reason: the object, its namespace,
// and how often and how long ago the event occurred, in a wrapping row.
void diag_occurrence_cell(platform::ui::Frame& frame, Language language,
                          const core::DiagnosisEvent& event, std::int64_t now_ms);

}  // namespace tarvelin::app
