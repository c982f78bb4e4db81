#pragma once

// The header row of the diagnostics panel and the diagnosis tabs: what the
// diagnosis covers, how fresh it is, and at its right end the Refresh
// button, the spinner, the "Auto 30 s" switch and the Scope menu. Also the
// Retry row placed where a load failed.

#include <cstddef>
#include <optional>

#include "app/diagnosis/shared/diag_state.hpp"
#include "core/diagnosis/diag_loader.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct HeaderInputs {
  const std::optional<DiagScope>& scope;
  ProblemRows rows;  // null: nothing loaded, no report, or every context failed
  std::size_t critical_count = 0;
  Language language = Language::en;
  const DiagSelection& selection;
  const std::optional<DiagViewModel>& model;
};

void diagnosis_panel_header(platform::ui::Frame& frame, DiagState& state,
                            const HeaderInputs& inputs);

void loading_strip(platform::ui::Frame& frame, DiagState& state, Language language,
                   const std::optional<DiagScope>& scope, const DiagSelection& selection,
                   const std::optional<DiagViewModel>& model);

void retry_row(platform::ui::Frame& frame, DiagState& state, Language language,
               const DiagSelection& selection);

// The "Scope" menu: the contexts and namespaces the diagnosis covers.
void scope_menu_button(platform::ui::Frame& frame, Language language, DiagState& state,
                       const DiagSelection& selection, const std::optional<DiagViewModel>& model);

}  // namespace tarvelin::app
