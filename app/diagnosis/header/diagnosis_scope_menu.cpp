/*
 * Draws the Scope menu and keeps the rules of its two lists in small functions that touch no UI.
 * The two halves write differently: contexts are edited in a working copy that is stored only
 * after a change, while namespaces are edited directly in the caller's list. That is because an
 * absent context choice has a meaning of its own, to follow the current context, and must survive
 * merely opening the menu. For namespaces the empty list itself means all.
 */
#include "app/diagnosis/header/diagnosis_scope_menu.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/services/pod_snapshot.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

// Exact, case-sensitive comparison.
bool holds(std::span<const std::string> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void heading(platform::ui::Frame& frame, Language language, std::string_view key) {
  FontScope small(frame, 11);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current_palette().text_weak));
  const std::string_view text = tr(language, key);
  // The end pointer is passed because a string_view need not end in a zero byte.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// A check box whose label is a cluster's name: the name is shown, never
// read as an id pattern or a format.
bool name_checkbox(std::string_view name, bool& checked) {
  // The id comes from the name because every box has the same hidden label, "##check"; without it
  // the boxes of a list would all be one widget to ImGui.
  ImGui::PushID(name.data(), name.data() + name.size());
  const bool changed = ImGui::Checkbox("##check", &checked);
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::TextUnformatted(name.data(), name.data() + name.size());
  // The name beside the box toggles it too, as a check box's own label does.
  bool label_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  ImGui::PopID();
  // Checkbox has already flipped the value when it reports a change; the test prevents a second
  // flip that would undo it.
  if (label_clicked && !changed) {
    checked = !checked;
    return true;
  }
  return changed;
}

}  // namespace

KnownContexts known_contexts_from(const DataSnapshot* latest) {
  KnownContexts known;
  // Before the first answer both fields stay empty, and the menu then shows just the contexts
  // already chosen.
  if (!latest) return known;
  for (const auto& info : latest->contexts) known.names.push_back(info.name);
  known.current = latest->context;
  return known;
}

std::vector<std::string> scope_working_contexts(
    const std::optional<std::vector<std::string>>& chosen,
    const std::optional<std::string>& current) {
  // With no choice and "a" current, the menu starts from {a}, so ticking "b" stores {a, b} rather
  // than {b}.
  if (chosen) return *chosen;
  if (current) return {*current};
  return {};
}

std::vector<std::string> scope_shown_contexts(std::span<const std::string> known,
                                              std::span<const std::string> chosen) {
  // Chosen names that are no longer known are kept in the list, or there would be no box to untick
  // them with. Known {a, b} and chosen {c, a} give a, b, c.
  std::vector<std::string> shown(known.begin(), known.end());
  for (const auto& name : chosen) {
    if (!holds(known, name) && !holds(std::span<const std::string>(shown), name)) {
      shown.push_back(name);
    }
  }
  return shown;
}

void set_scope_entry(std::vector<std::string>& list, std::string_view name, bool on) {
  if (on) {
    // Does not look for an equal entry. The menu calls this with `on` only for a name whose box
    // was unticked, thus not in the list.
    list.emplace_back(name);
  } else {
    std::erase(list, name);
  }
}

std::optional<std::vector<std::string>> stored_scope_contexts(std::vector<std::string> chosen) {
  // Unticking the last context goes back to following the current one, whose box is ticked again
  // in the next frame.
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

std::vector<std::string> scope_offered_namespaces(std::span<const std::string> pod_namespaces,
                                                  std::span<const std::string> chosen) {
  std::vector<std::string> offered(pod_namespaces.begin(), pod_namespaces.end());
  offered.insert(offered.end(), chosen.begin(), chosen.end());
  // Sorting has to come first, since std::unique removes only neighbouring equals: {b, a, b} with
  // chosen {c} becomes a, b, c. Chosen names are included so that a namespace without pods can
  // still be unticked.
  std::sort(offered.begin(), offered.end());
  offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
  return offered;
}

void diagnosis_scope_menu(platform::ui::Frame& frame, Language language, DiagnosisScopeFields scope,
                          const KnownContexts& known, std::span<const std::string> pod_namespaces) {
  heading(frame, language, "contexts");
  std::vector<std::string> chosen = scope_working_contexts(scope.contexts, known.current);
  // A separate list, so the loop can change `chosen` while it walks the names.
  const std::vector<std::string> shown = scope_shown_contexts(known.names, chosen);
  bool changed = false;
  {
    FontScope small(frame, 11);
    // The two lists get an id scope each; a context and a namespace may both be called "default".
    ImGui::PushID("contexts");
    for (const auto& name : shown) {
      bool checked = holds(chosen, name);
      if (name_checkbox(name, checked)) {
        set_scope_entry(chosen, name, checked);
        changed = true;
      }
    }
    ImGui::PopID();
  }
  // An untouched absent choice stays absent: it keeps following the current context.
  if (changed) scope.contexts = stored_scope_contexts(std::move(chosen));

  ImGui::Separator();
  heading(frame, language, "namespaces");
  const std::vector<std::string> offered =
      scope_offered_namespaces(pod_namespaces, scope.namespaces);
  FontScope small(frame, 11);
  // ImGui takes the id from the part after "###", so the entry stays the same widget when the
  // language changes its visible text.
  const std::string all = std::string(tr(language, "diagAllNamespaces")) + "###all-namespaces";
  if (ImGui::Selectable(all.c_str(), scope.namespaces.empty())) {
    // `offered` is a copy made earlier, so the boxes below are still drawn in this frame, now
    // unticked.
    scope.namespaces.clear();
  }
  ImGui::PushID("namespaces");
  for (const auto& name : offered) {
    bool checked = holds(scope.namespaces, name);
    // Writes through the reference into the diagnosis state at once. Unticking the last name
    // leaves the list empty, which selects all namespaces again.
    if (name_checkbox(name, checked)) set_scope_entry(scope.namespaces, name, checked);
  }
  ImGui::PopID();
}

}  // namespace tarvelin::app
