/*
 * Draws the two kinds of diagnosis tab around one shared step. Each tab first refreshes the
 * diagnosis state, then calls diagnosis_state_notice, which draws the header and either returns a
 * model or has already drawn what replaces the content. Without a model the tab stops there; with
 * one it draws the problem list or the section of its view.
 */
#include "app/diagnosis/panel/diag_panel.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/diagnosis/header/diag_header.hpp"
#include "app/diagnosis/sections/diag_sections.hpp"
#include "app/diagnosis/sections/problem_list.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

// A context that answered has its usage status, whatever it may not list;
// error lines also carry the unread lists of contexts that answered.
bool every_context_failed(const DiagViewModel& model) {
  const core::ClusterDiagnostics& report = model.snapshot();
  const auto answered = [&](const std::string& context) {
    // Usage entries are matched by context name, so a single entry is enough for a context to
    // count as answered.
    return std::ranges::any_of(
        report.usage, [&](const core::UsageStatus& usage) { return usage.context == context; });
  };
  // The test for an empty list matters because none_of is true for no elements, and a model
  // without contexts would otherwise count as failed. If one of three contexts answered, the
  // result is false and the content is drawn.
  return !model.contexts().empty() && std::ranges::none_of(model.contexts(), answered) &&
         report.nodes.empty() && report.pods.empty();
}

std::optional<DiagViewModel> diagnosis_state_notice(ui::Frame& frame, Language language,
                                                    DiagState& state,
                                                    const DiagSelection& selection) {
  // Scope, rows and model stay in locals because HeaderInputs keeps references to some of them
  // during the header call.
  const std::optional<DiagScope> scope = diagnosis_scope(state, selection);
  const std::optional<DiagViewModel> model = loaded_view_model(state);
  const bool failed = model && every_context_failed(*model);
  // Stays null unless there is a usable model, which tells the header that there are no results to
  // count; a zero count alone could also mean a healthy cluster.
  ProblemRows rows;
  std::size_t critical = 0;
  if (model && !failed) {
    rows = cached_workload_causes(state, language, *model);
    critical = static_cast<std::size_t>(std::count_if(
        rows->begin(), rows->end(),
        [](const core::WorkloadProblem& row) { return row.severity == core::Severity::critical; }));
  }
  // Drawn ahead of all the returns below, so the header is there in each state, also while loading
  // or after a failure.
  diagnosis_panel_header(frame, state,
                         HeaderInputs{scope, rows, critical, language, selection, model});
  const Palette& p = current_palette();
  // Errors next to usable data are marked as a partial collection. When every context failed they
  // are listed further down instead, so no error appears twice.
  if (model && !failed) {
    for (const auto& error : model->snapshot().errors) {
      styled_label(frame, tr_format(tr(language, "diagPartialCollection"), {{"error", error}}),
                   {.size = 11, .colour = p.error});
    }
  }
  ImGui::Separator();
  // Scope is tested before the model: without a scope there is nothing to wait for, whatever was
  // loaded before. The selection's scope bar decides whether that reads as no data or as still
  // loading.
  if (!scope) {
    if (selection.has_scope_bar) {
      styled_text(frame, tr(language, "diagNoData"));
    } else {
      loading_line(frame, tr(language, "diagLoadingData"));
    }
    return std::nullopt;
  }
  if (!model) {
    loading_line(frame, tr(language, "diagLoadingData"));
    return std::nullopt;
  }
  // Only a model that exists can be failed, so the dereference below relies on the return just
  // above.
  if (failed) {
    add_space(6);
    styled_label(frame, tr(language, "diagUnavailableTitle"),
                 {.size = 15, .colour = p.error, .strong = true});
    styled_text(frame, tr(language, "diagAllContextsFailed"));
    for (const auto& error : model->snapshot().errors) {
      styled_label(frame, error, {.size = 11, .colour = p.text_weak});
    }
    add_space(6);
    retry_row(frame, state, language, selection);
    return std::nullopt;
  }
  return model;
}

void diagnostics_panel_tab(ui::Frame& frame, Language language, DiagState& state,
                           const DiagSelection& selection) {
  // Has to run before the notice, which reads the loaded model and the scope from the same state.
  refresh_diagnosis_view(state, frame, selection);
  const std::optional<DiagViewModel> model =
      diagnosis_state_notice(frame, language, state, selection);
  // Returns before BeginChild, so Begin and End stay paired. ImGui wants EndChild whatever
  // BeginChild returned, which is why that result is not tested.
  if (!model) return;
  ImGui::BeginChild("diag-panel-scroll");
  ui::text_dump_resume();
  diagnosis_problem_list(frame, language, state, selection, *model);
  ImGui::EndChild();
  ui::text_dump_resume();
}

void diagnosis_view_tab(ui::Frame& frame, DiagView view, Language language, DiagState& state,
                        const DiagSelection& selection) {
  refresh_diagnosis_view(state, frame, selection);
  const std::optional<DiagViewModel> model =
      diagnosis_state_notice(frame, language, state, selection);
  if (!model) return;
  // These two views are drawn straight into the tab; the others get a scrolling child window,
  // which leaves the header in place while the section scrolls.
  if (view == DiagView::Sizing || view == DiagView::Events) {
    diagnosis_sections(frame, language, state, selection, *model, view, true);
    return;
  }
  ImGui::BeginChild("diag-view-scroll");
  ui::text_dump_resume();
  diagnosis_sections(frame, language, state, selection, *model, view, true);
  ImGui::EndChild();
  ui::text_dump_resume();
}

}  // namespace tarvelin::app
