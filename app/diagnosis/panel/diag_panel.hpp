#pragma once

// The dock-tab bodies of the diagnosis: the diagnostics panel (header,
// problem list, capacity, the six sections) and the tab of one diagnosis
// view (header and its own section, open). Both run the per-frame refresh
// first and draw the state that stands in for the content while nothing can
// be shown: no context, loading, or every context failed.

#include <optional>

#include "app/diagnosis/shared/diag_state.hpp"
#include "core/diagnosis/diag_loader.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Every context failed: none of the model's contexts answered (each that
// did has its usage status in the report), and there is no node or pod.
bool every_context_failed(const DiagViewModel& model);

// Draws the header and the partial-collection lines, or the state that
// stands instead of the content; returns the model to draw, if any.
std::optional<DiagViewModel> diagnosis_state_notice(platform::ui::Frame& frame, Language language,
                                                    DiagState& state,
                                                    const DiagSelection& selection);

void diagnostics_panel_tab(platform::ui::Frame& frame, Language language, DiagState& state,
                           const DiagSelection& selection);

void diagnosis_view_tab(platform::ui::Frame& frame, DiagView view, Language language,
                        DiagState& state, const DiagSelection& selection);

}  // namespace tarvelin::app
