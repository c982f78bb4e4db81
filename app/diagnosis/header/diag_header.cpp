/*
 * Draws the diagnosis header as one row: a toned title, the contexts and namespaces in scope, the
 * data's age, then right-aligned controls. Everything is worked out again on each draw from the
 * inputs and DiagState, whose loader tells whether a load is running and whether it is for a
 * changed scope. Refresh and Retry both build a scope from the state's present choices and start a
 * load with it. The scope menu gets those same choices.
 */
#include "app/diagnosis/header/diag_header.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/diagnosis/header/diagnosis_scope_menu.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

// False as well while no loader exists yet.
bool loading(const DiagState& state) { return state.loader && state.loader->loading(); }
bool scope_changed(const DiagState& state) { return state.loader && state.loader->scope_changed(); }

// Missing rows and empty rows differ: missing ones give the plain panel name in the normal colour,
// empty ones the "no problem" text in the ok colour. With 3 rows the count is shown, in the error
// colour if at least one is critical, else in the warning colour.
void title(ui::Frame& frame, DiagState& state, const HeaderInputs& in) {
  (void)state;
  const Palette& p = current_palette();
  std::string text;
  Rgba colour = p.text;
  if (!in.scope) {
    text =
        tr(in.language, in.selection.has_scope_bar ? "diagNoClusterSelected" : "panelDiagnostics");
  } else if (in.rows && !in.rows->empty()) {
    text = tr_plural(in.language, "diagProblemCount", static_cast<std::int64_t>(in.rows->size()));
    colour = in.critical_count > 0 ? p.error : p.warning;
  } else if (in.rows) {
    text = tr(in.language, "diagNoProblem");
    colour = p.ok;
  } else {
    text = tr(in.language, "panelDiagnostics");
  }
  styled_label(frame, text, {.size = 15, .colour = colour, .strong = true, .wrap = false});
}

}  // namespace

void diagnosis_panel_header(ui::Frame& frame, DiagState& state, const HeaderInputs& in) {
  title(frame, state, in);
  std::vector<std::string> contexts;
  // A preset wins over the current context even when it is empty, and an empty one leads to the
  // hint to pick a context.
  if (state.contexts_preset) {
    contexts = *state.contexts_preset;
  } else if (in.selection.current_context) {
    contexts.push_back(*in.selection.current_context);
  }
  ImGui::SameLine(0, 10);
  if (contexts.empty()) {
    small_text(frame, tr(in.language, "diagPickContextHint"));
  } else if (contexts.size() == 1) {
    small_text(frame, contexts.front());
  } else {
    small_text(frame, tr_format(tr(in.language, "diagContextCount"),
                                {{"count", std::to_string(contexts.size())}}));
  }
  ImGui::SameLine();
  // No chosen namespaces means all of them, not none.
  if (!state.namespaces_preset.empty()) {
    small_text(frame, tr_plural(in.language, "diagNamespaceCount",
                                static_cast<std::int64_t>(state.namespaces_preset.size())));
  } else {
    small_text(frame, tr(in.language, "diagAllNamespaces"));
  }
  if (in.model) {
    ImGui::SameLine();
    const std::string age =
        format_relative_age(in.language, in.model->snapshot().generated_at, now_unix_ms());
    small_text(frame, tr_format(tr(in.language, "diagDataAge"), {{"age", age}}));
    if (in.model->history_pending()) {
      ImGui::SameLine();
      // The spinner is kept for a load with a changed scope; a reload of the same scope shows only
      // the text.
      if (scope_changed(state) && loading(state)) {
        diag_spinner(frame);
        ImGui::SameLine();
      }
      small_text(frame, tr(in.language, "diagClusterHistoryReading"));
    }
  }
  ImGui::SameLine();
  // Comes last because the strip moves the cursor to the right edge.
  loading_strip(frame, state, in.language, in.scope, in.selection, in.model);
}

void loading_strip(ui::Frame& frame, DiagState& state, Language language,
                   const std::optional<DiagScope>& scope, const DiagSelection& selection,
                   const std::optional<DiagViewModel>& model) {
  // Laid out from the right edge: Refresh, spinner, Auto 30 s, Scope.
  const bool was_loading = loading(state);
  const std::string_view refresh_text = tr(language, was_loading ? "diagLoadingShort" : "refresh");
  const std::string_view auto_text = tr(language, "diagAutoRefresh");
  const std::string_view scope_text = tr(language, "diagScope");
  // The controls' widths are added up before drawing so that align_right can place the first one.
  // A control added or resized below must change this sum too.
  float widths = 0;
  {
    // The scope button and the checkbox are drawn at size 11, so they are measured at it; Refresh
    // is measured in the surrounding font.
    FontScope font(frame, 11);
    const ImGuiStyle& style = ImGui::GetStyle();
    widths += ImGui::CalcTextSize(scope_text.data(), scope_text.data() + scope_text.size()).x +
              style.FramePadding.x * 2 + style.ItemSpacing.x;
    widths += ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
              ImGui::CalcTextSize(auto_text.data(), auto_text.data() + auto_text.size()).x +
              style.ItemSpacing.x;
  }
  // The spinner's 12 pixels are counted even when it is not shown, matching the empty box drawn in
  // its place, so Refresh does not jump sideways.
  widths += 12 + ImGui::GetStyle().ItemSpacing.x;
  widths += ImGui::CalcTextSize(refresh_text.data(), refresh_text.data() + refresh_text.size()).x +
            14 + ImGui::GetStyle().FramePadding.x * 2 + ImGui::GetStyle().ItemInnerSpacing.x;
  ui::align_right(widths);

  scope_menu_button(frame, language, state, selection, model);
  ImGui::SameLine();
  {
    FontScope font(frame, 11);
    const std::string label = std::string(auto_text) + "###diag-auto-refresh";
    ui::text_dump_resume();
    ImGui::Checkbox(label.c_str(), &state.auto_refresh);
  }
  ImGui::SameLine();
  if (was_loading && scope_changed(state)) {
    diag_spinner(frame);
  } else {
    ImGui::Dummy(ImVec2(12, 12));
  }
  ImGui::SameLine();
  const bool enabled = !was_loading && scope.has_value();
  if (!enabled) ImGui::BeginDisabled();
  // The caption switches between refresh and loading, while the "###" part keeps the button's id
  // the same.
  const std::string label = std::string(refresh_text) + "###diag-refresh";
  ImageSource refresh = icon_image(Icon::Refresh);
  const Response clicked = icon_text_button(frame, refresh, label);
  if (!enabled) ImGui::EndDisabled();
  if (clicked.clicked && enabled) {
    // The scope is built afresh from the state, because the scope menu drawn above comes after the
    // caller worked out `scope`.
    if (auto now = diagnosis_scope(state, selection)) start_diagnosis_load(state, *now);
  }
}

void retry_row(ui::Frame& frame, DiagState& state, Language language,
               const DiagSelection& selection) {
  // Only a load for a changed scope blocks the button. The value is read before the click, so the
  // spinner appears on the next draw at the earliest.
  const bool busy = scope_changed(state) && loading(state);
  if (small_button(frame, tr(language, "diagRetry"), "diag-retry", !busy)) {
    if (auto scope = diagnosis_scope(state, selection)) start_diagnosis_load(state, *scope);
  }
  if (busy) {
    ImGui::SameLine();
    diag_spinner(frame);
  }
}

void scope_menu_button(ui::Frame& frame, Language language, DiagState& state,
                       const DiagSelection& selection, const std::optional<DiagViewModel>& model) {
  const std::string label = std::string(tr(language, "diagScope")) + "###diag-scope";
  {
    // The small font ends with this block and does not reach the popup.
    FontScope font(frame, 11);
    ui::text_dump_resume();
    if (ImGui::Button(label.c_str())) ImGui::OpenPopup("diag-scope-menu");
  }
  // Runs on each draw, not just after the click, because ImGui keeps a popup open only while it is
  // submitted. Its name must match the one given to OpenPopup.
  if (ImGui::BeginPopup("diag-scope-menu")) {
    KnownContexts known{selection.known_contexts, selection.current_context};
    std::vector<std::string> namespaces;
    if (model) {
      // Adds one entry per pod, so three pods in one namespace list it three times; without a
      // model the list stays empty.
      for (const auto& pod : model->snapshot().pods) namespaces.push_back(pod.namespace_name);
    }
    diagnosis_scope_menu(frame, language,
                         DiagnosisScopeFields{state.contexts_preset, state.namespaces_preset},
                         known, namespaces);
    ImGui::EndPopup();
  }
}

}  // namespace tarvelin::app
