/*
 * Draws the bar of pickers for a ListScope and builds the texts on its buttons. scope_bar_panel
 * places a borderless window, scope_bar lays out one row in it, and contexts_picker fills that row
 * from the scope. The selection is only read here; a click raises a flag that the dialog functions
 * test when they draw. The text helpers take plain values or a const scope, so they need no ImGui
 * frame.
 */
#include "app/objects/scope/scope_bar.hpp"

#include <imgui.h>

#include "app/objects/list/list.hpp"
#include "app/services/pod_snapshot.hpp"
#include "app/widgets/context_badge.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

// Refers to the item submitted last, so the call must directly follow that item. The "%s" keeps a
// percent sign in the text from being read as a format.
void hover_text(const std::string& text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

}  // namespace

std::string contexts_button_text(Language language, std::size_t chosen) {
  std::string text(tr(language, "contexts"));
  if (chosen > 0) text += " " + std::to_string(chosen);
  return text;
}

std::string namespaces_button_text(Language language, bool loading, std::size_t chosen,
                                   std::size_t known) {
  // A reload with rows already known keeps showing the counts; the loading text appears only while
  // there is nothing to count.
  if (loading && known == 0) return std::string(tr(language, "loadingNamespaces"));
  std::string text(tr(language, "namespaces"));
  text += " ";
  // 12 of 12 reads "12" and 3 of 12 reads "3 / 12". Zero of zero is equal too, so an empty list
  // that is not loading reads "0".
  if (chosen == known) return text + std::to_string(known);
  return text + std::to_string(chosen) + " / " + std::to_string(known);
}

std::size_t chosen_namespace_count(const ListScope& scope) {
  std::size_t chosen = 0;
  // Counts rows instead of taking the selection's size: a selected pair without a row is left out,
  // so the result never exceeds the number of rows.
  for (const auto& row : scope.namespace_rows) {
    if (pair_selected(scope.selected_namespaces, row.context, row.name)) ++chosen;
  }
  return chosen;
}

std::string namespace_errors_text(const ListScope& scope) {
  std::string text;
  for (const auto& [context, error] : scope.namespace_errors) {
    if (!text.empty()) text += "\n";
    text += context + ": " + error;
  }
  return text;
}

void contexts_picker(platform::ui::Frame& frame, Language language, ListScope& scope) {
  const Palette& p = current_palette();
  ImGui::PushID("contexts-picker");

  ImageSource kube = icon_image(Icon::Kubernetes, p.text);
  kube.size = ImVec2(16, 16);
  // ImGui takes the id from "###" on, so the button stays the same widget when its number or the
  // language changes.
  const std::string contexts =
      contexts_button_text(language, scope.contexts.size()) + "###contexts-button";
  if (icon_text_button(frame, kube, contexts).clicked) scope.contexts_dialog_open = true;
  hover_text(std::string(tr(language, "selectKubernetesContexts")));

  const bool with_names = scope.contexts.size() <= 3;
  for (const auto& name : scope.contexts) {
    ImGui::SameLine();
    ImGui::PushID(name.data(), name.data() + name.size());
    const bool badge_hovered = context_badge(name, 18);
    if (badge_hovered) ImGui::SetTooltip("%s", name.c_str());
    if (with_names) {
      ImGui::SameLine();
      LabelStyle style;
      style.wrap = false;
      styled_label(frame, name, style);
    }
    ImGui::PopID();
  }

  ImGui::SameLine();
  const std::size_t known = scope.namespace_rows.size();
  // The same condition as the loading text's, so the spinner and that text appear together.
  const bool loading = scope.namespaces_loading && known == 0;
  ImageSource ns = kind_icon_image("Namespace");
  ns.size = ImVec2(16, 16);
  const std::string namespaces = namespaces_button_text(language, scope.namespaces_loading,
                                                        chosen_namespace_count(scope), known) +
                                 "###namespaces-button";
  if (icon_text_button(frame, ns, namespaces).clicked) scope.namespaces_dialog_open = true;
  hover_text(std::string(tr(language, "selectNamespaces")));
  if (loading) {
    ImGui::SameLine();
    platform::ui::spinner(frame.ui, 12, to_u32(p.text));
  }

  if (!scope.namespace_errors.empty()) {
    ImGui::SameLine();
    ImageSource info = icon_image(Icon::Info, p.error);
    draw_image(frame, info);
    hover_text(namespace_errors_text(scope));
  }
  ImGui::PopID();
}

void scope_bar(platform::ui::Frame& frame, ObjectListState& objects, Language language,
               bool waiting) {
  // The group turns the pickers into one item, so the spinner's SameLine places it after the whole
  // row.
  ImGui::BeginGroup();
  contexts_picker(frame, language, objects.scope);
  ImGui::EndGroup();
  if (waiting) {
    ImGui::SameLine();
    platform::ui::spinner(frame.ui, 12, to_u32(current_palette().text));
  }
}

void scope_bar_panel(platform::ui::Frame& frame, ObjectListState& objects, Language language,
                     bool waiting, float top, float* bottom) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, top));
  // A height of 0 lets ImGui fit the window to its content.
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, 0));
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  if (ImGui::Begin("scope-bar", nullptr, flags)) scope_bar(frame, objects, language, waiting);
  // Read before End, while the panel is still the current window. ImGui fits the height from the
  // previous frame's content, so a change in height reaches the caller one frame late.
  if (bottom) *bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight();
  ImGui::End();
  ImGui::PopStyleVar(2);
}

bool data_worker_waiting(const DataWorkerHandle& worker) {
  return worker.pending_context.has_value();
}

}  // namespace tarvelin::app
