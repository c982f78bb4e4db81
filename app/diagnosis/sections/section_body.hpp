#pragma once

// The body of one open diagnosis section: one dispatch over its view. Each
// view is drawn by its own function (one header each); the section host
// hands every case the same inputs, borrowed for the frame.

#include <span>

#include "app/diagnosis/shared/diag_state.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "core/diagnosis/diag_loader.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct SectionInputs {
  DiagView view = DiagView::Saturation;
  Language language = Language::en;
  DiagState& state;
  const DiagSelection& selection;
  const DiagViewModel& model;
  // The snapshot part of the model (its report).
  const core::ClusterDiagnostics& report;
  // True when the section fills a diagnosis tab of its own, false inside
  // the diagnostics panel (where the timeline and the others sit around it).
  bool standalone = false;
  // The report's pods of the problem filter's class (all of them without a
  // filter, or for the node class).
  std::span<const core::PodStatusRow* const> scope_pods;
};

void diagnosis_section_body(platform::ui::Frame& frame, const SectionInputs& inputs);

}  // namespace tarvelin::app
