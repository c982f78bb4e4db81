/*
 * Builds and draws the context menu of one object row. row_menu_entries turns the row's kind,
 * status and namespace into an ordered list of entries, and row_context_menu draws that list with
 * the icon and caption key from look. A click performs nothing here: it is noted in RowOutputs,
 * which the tab applies once the table is drawn. row_context_menu has to run between the begin and
 * end of an open popup, as draw_table does.
 */
#include <imgui.h>

#include "app/objects/table/table_parts.hpp"
#include "app/widgets/theme.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

// An entry's two flags are whether it can be clicked and whether a separator goes above it. What
// the kind does not support is left out, while what the status forbids for now stays visible but
// disabled: a Pending row of a kind with logs still lists Logs, greyed.
std::vector<RowMenuEntry> row_menu_entries(const core::ObjectSummary& row) {
  using K = RowMenuEntry::Kind;
  const core::KindCapabilities allows = core::kind_capabilities(row.kind);
  // A row without a status reads as the empty string, which leaves Logs and Delete enabled and
  // Terminal disabled.
  const std::string status = row.status.value_or("");
  const bool namespaced = row.namespace_name && !row.namespace_name->empty();
  std::vector<RowMenuEntry> entries{{K::Details, true, false}, {K::Yaml, true, false}};
  // A scalable kind's restart sits beside its scale entry.
  if (allows.restartable && !allows.scalable && namespaced)
    entries.push_back({K::Restart, true, false});
  entries.push_back({K::AskAi, true, false});
  if (allows.logs) entries.push_back({K::Logs, status != "Pending", true});
  if (allows.exec) entries.push_back({K::Terminal, status == "Running", false});
  if (allows.metrics) entries.push_back({K::Metrics, true, false});
  if (allows.startup) entries.push_back({K::StartupBreakdown, true, false});
  if (allows.scalable && namespaced) {
    entries.push_back({K::Scale, true, true});
    if (allows.restartable) entries.push_back({K::Restart, true, false});
  }
  // After a scalable kind's entries it joins their group.
  if (allows.row_events) entries.push_back({K::Events, true, !allows.scalable});
  entries.push_back({K::Delete, status != "Terminating", true});
  return entries;
}

namespace {

struct EntryLook {
  Icon icon;
  std::string_view key;
};

EntryLook look(RowMenuEntry::Kind kind) {
  using K = RowMenuEntry::Kind;
  // There is no default case, so a compiler can warn about a kind that is not handled; Delete
  // leaves the switch for the return at the end.
  switch (kind) {
    case K::Details:
      return {Icon::Info, "clickToViewDetails"};
    case K::Yaml:
      return {Icon::Yaml, "viewYaml"};
    case K::Restart:
      return {Icon::Refresh, "restart"};
    case K::AskAi:
      return {Icon::Stream, "aiAskAi"};
    case K::Logs:
      return {Icon::Log, "panelLogs"};
    case K::Terminal:
      return {Icon::Terminal, "terminal"};
    case K::Metrics:
      return {Icon::Metrics, "viewMetrics"};
    case K::StartupBreakdown:
      return {Icon::Clock, "startupBreakdown"};
    case K::Events:
      return {Icon::Event, "events"};
    case K::Scale:
      return {Icon::Scale, "scale"};
    case K::Delete:
      break;
  }
  return {Icon::Delete, "delete"};
}

}  // namespace

void row_context_menu(Frame& frame, Language language, const core::ObjectSummary& row,
                      RowOutputs& outputs) {
  using K = RowMenuEntry::Kind;
  const core::ObjectRef ref = core::object_ref_from_row(row);
  for (const RowMenuEntry& entry : row_menu_entries(row)) {
    if (entry.separated) ImGui::Separator();
    const EntryLook shown = look(entry.kind);
    // A kind occurs at most once in a menu, since the two Restart branches exclude each other, so
    // the kind is a unique id.
    ImGui::PushID(static_cast<int>(entry.kind));
    bool clicked = false;
    if (entry.kind == K::Delete) {
      // The entry of the menu widgets, with the icon in the error colour.
      ImGui::BeginDisabled(!entry.enabled);
      ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
      // ImGui takes the id from "###" onwards, so the button stays the same item when the language
      // changes its caption.
      const std::string label = tr_owned(language, shown.key) + "###" + std::string(shown.key);
      clicked = icon_text_button(frame, icon_image(Icon::Delete, current_palette().error), label)
                    .clicked &&
                entry.enabled;
      ImGui::PopStyleColor();
      ImGui::EndDisabled();
      // A plain button does not close the popup it sits in, unlike a menu item, so the click does
      // it here.
      if (clicked) ImGui::CloseCurrentPopup();
    } else {
      clicked = icon_menu_button(language, frame, shown.icon, shown.key, entry.enabled);
    }
    ImGui::PopID();
    if (!clicked || !entry.enabled) continue;
    switch (entry.kind) {
      case K::Details:
        outputs.details = row;
        break;
      case K::Yaml:
        outputs.panels.push_back({OpenPanel::Yaml, ref});
        break;
      case K::Restart:
        outputs.restart = row;
        break;
      case K::AskAi:
        outputs.panels.push_back({OpenPanel::AskAi, ref});
        break;
      case K::Logs:
        outputs.panels.push_back({OpenPanel::Logs, ref});
        break;
      case K::Terminal:
        outputs.panels.push_back({OpenPanel::Terminal, ref});
        break;
      case K::Metrics:
        outputs.panels.push_back({OpenPanel::PodMetrics, ref});
        break;
      case K::StartupBreakdown:
        outputs.panels.push_back({OpenPanel::PodStartup, ref});
        break;
      case K::Events:
        outputs.events = ref;
        break;
      case K::Scale:
        outputs.scale = row;
        break;
      case K::Delete:
        outputs.delete_row = row;
        break;
    }
  }
}

}  // namespace tarvelin::app
