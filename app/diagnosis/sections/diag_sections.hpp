#pragma once

// The collapsible diagnosis sections: a clickable header with a disclosure
// triangle, the view's title and a one-line summary of the loaded data, and,
// while open, the view's body. The diagnostics panel draws all six closed;
// a diagnosis tab draws its own one open. Each copy keeps its own open state.

#include <string>
#include <vector>

#include "app/diagnosis/shared/diag_state.hpp"
#include "core/diagnosis/findings.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// The report's pods of the filter's class; all of them without a filter or
// for the node class.
std::vector<const core::PodStatusRow*> pods_in_view(const core::ClusterDiagnostics& report,
                                                    std::uint8_t problem_filter);

// The section's summary line.
std::string section_summary(Language language, const DiagState& state, const DiagViewModel& model,
                            std::span<const core::PodStatusRow* const> pods, DiagView view);

// The section header: triangle, 15-point title, the summary cut to the row.
void section_header_row(platform::ui::Frame& frame, bool open, Language language, DiagView view,
                        std::string_view summary);

void diagnosis_sections(platform::ui::Frame& frame, Language language, DiagState& state,
                        const DiagSelection& selection, const DiagViewModel& model, DiagView view,
                        bool own_tab);

}  // namespace tarvelin::app
