/*
 * Draws the modal dialogs that choose the contexts and namespaces of a ListScope, both for the
 * state's main scope and for its own_scope when there is one. scope_dialogs offers every dialog
 * its turn in a frame, and one is drawn only while its flag in the scope is set; the close icon or
 * the modal's own closing clears that flag. Clicks inside the lists are collected while the rows
 * are drawn and applied afterwards, so the data being walked does not change underway. Each change
 * to the chosen namespaces also raises the scope's change_counter.
 */
#include "app/objects/scope/scope_dialogs.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/widgets/context_badge.hpp"
#include "app/widgets/modal.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/modal.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// The 15-point title at the left, the close icon at the right edge.
void dialog_title_bar(Frame& frame, std::string_view title, bool& open) {
  ImGui::AlignTextToFramePadding();
  styled_label(frame, title, {.size = 15, .colour = {}, .strong = true, .wrap = false});
  // The close button's width, taken as a 14-point icon with the frame padding on both sides: 22 at
  // a padding of 4.
  const float icon = 14 + ImGui::GetStyle().FramePadding.x * 2;
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - icon));
  if (icon_text_button(frame, icon_image(Icon::Close), "##dialog-close").clicked) open = false;
}

// [SECTION] Contexts

void check_mark(Rgba colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Three points in a 14-point square: down to the low corner, then up to the right. The first
  // lies 2.1 right of and 7.7 below the square's top left.
  const ImVec2 points[] = {{at.x + 14 * 0.15f, at.y + 14 * 0.55f},
                           {at.x + 14 * 0.40f, at.y + 14 * 0.80f},
                           {at.x + 14 * 0.85f, at.y + 14 * 0.20f}};
  ImGui::GetWindowDrawList()->AddPolyline(points, 3, to_u32(colour), ImDrawFlags_None, 1.6f);
  // Drawing into the draw list does not move the layout, so the Dummy reserves the square.
  ImGui::Dummy(ImVec2(14, 14));
}

void contexts_table_header(Frame& frame, Language language) {
  // In the order of the columns set up in contexts_table. The empty first key leaves the check box
  // column without a title.
  static constexpr std::string_view keys[] = {"",     "name",      "cluster", "server",
                                              "user", "namespace", "current", "color"};
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 22);
  for (int i = 0; i < 8; ++i) {
    ImGui::TableSetColumnIndex(i);
    if (keys[i].empty()) continue;
    styled_label(frame, tr(language, keys[i]),
                 {.size = 11, .colour = current_palette().text_weak, .wrap = false});
  }
}

// One row per context; the name of the row clicked in this frame, if any.
std::optional<std::string> contexts_table_rows(Frame& frame,
                                               const std::vector<core::ContextInfo>& contexts,
                                               const ListScope& scope) {
  const Palette& p = current_palette();
  const LabelStyle weak{.size = 13, .colour = p.text_weak, .wrap = false};
  std::optional<std::string> clicked;
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    const core::ContextInfo& c = contexts[i];
    const bool selected =
        std::find(scope.contexts.begin(), scope.contexts.end(), c.name) != scope.contexts.end();
    // The row's index keeps the ids "##row" and "##check", which are the same in each row, apart.
    ImGui::PushID(static_cast<int>(i));
    ImGui::TableNextRow(ImGuiTableRowFlags_None, 26);
    ImGui::TableSetColumnIndex(0);
    // Kept because the selectable moves the cursor; the check box is put back at this spot, over
    // the selectable.
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // The row's 26 points without the padding above and below, so the selectable does not stretch
    // the row: 22 at a padding of 2.
    const float height = 26 - ImGui::GetStyle().CellPadding.y * 2;
    // The check box is drawn over the row's selectable and takes the click
    // where it sits, so one click reports one name.
    if (ImGui::Selectable(
            "##row", selected,
            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
            ImVec2(0, height)) &&
        !clicked) {
      clicked = c.name;
    }
    ImGui::SetCursorScreenPos(cell);
    // The check box flips this copy only. The scope itself changes in contexts_table once the rows
    // are drawn.
    bool checked = selected;
    // The widget call comes first in the condition, so the box is drawn even when a click is
    // already recorded; the first click of a frame is the one kept.
    if (ImGui::Checkbox("##check", &checked) && !clicked) clicked = c.name;

    ImGui::TableSetColumnIndex(1);
    ImGui::AlignTextToFramePadding();
    styled_label(frame, c.name, {.size = 13, .colour = {}, .wrap = false});
    ImGui::TableSetColumnIndex(2);
    ImGui::AlignTextToFramePadding();
    styled_label(frame, c.cluster.value_or("-"), weak);
    ImGui::TableSetColumnIndex(3);
    ImGui::AlignTextToFramePadding();
    styled_label(frame, c.server.value_or("-"), weak);
    ImGui::TableSetColumnIndex(4);
    ImGui::AlignTextToFramePadding();
    styled_label(frame, c.user.value_or("-"), weak);
    ImGui::TableSetColumnIndex(5);
    ImGui::AlignTextToFramePadding();
    // A context that names no namespace works in "default", so that is shown instead of a dash.
    styled_label(frame, c.namespace_name.value_or("default"), weak);
    ImGui::TableSetColumnIndex(6);
    if (c.is_current) check_mark(p.text);
    ImGui::TableSetColumnIndex(7);
    context_badge(c.name, 20);
    ImGui::PopID();
  }
  return clicked;
}

// Check box, name, cluster, server, user, namespace, current; the colour
// column takes what is left, at least 44 points.
constexpr float fixed_widths[] = {28, 200, 140, 180, 110, 80, 60};
// Counts only towards the width the dialog body reserves; the column itself is set up to stretch.
constexpr float colour_width = 44;

void contexts_table(Frame& frame, Language language, ListScope& scope,
                    const std::vector<core::ContextInfo>& contexts) {
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
  // The header's 22 points, 26 for each row and 4 to spare. 15 contexts take 416 and show in full;
  // 16 would take 442, so the table stops at 420 and scrolls.
  const float wanted = 22 + 26 * static_cast<float>(contexts.size()) + 4;
  // The two scopes get different ids, so ImGui keeps a separate table state, such as the scroll
  // position, for each.
  const std::string id = scope.for_tab ? "contexts-table/tab" : "contexts-table";
  // EndTable may be called only after BeginTable returned true, hence the return without it.
  if (!ImGui::BeginTable(id.c_str(), 8, flags, ImVec2(0, std::min(wanted, 420.0f)))) return;
  static constexpr const char* fixed_ids[] = {"##check", "##name",      "##cluster", "##server",
                                              "##user",  "##namespace", "##current"};
  for (std::size_t i = 0; i < std::size(fixed_ids); ++i) {
    ImGui::TableSetupColumn(fixed_ids[i], ImGuiTableColumnFlags_WidthFixed, fixed_widths[i]);
  }
  ImGui::TableSetupColumn("##color",
                          ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoClip);
  // Keeps the header row in view while the rows scroll. ImGui wants this set before the first row
  // is begun.
  ImGui::TableSetupScrollFreeze(0, 1);
  contexts_table_header(frame, language);
  const std::optional<std::string> clicked = contexts_table_rows(frame, contexts, scope);
  ImGui::EndTable();
  // Waits until the table has ended, so that all rows of a frame are drawn against the same chosen
  // contexts.
  if (clicked) toggle_scope_context(scope, *clicked);
}

void contexts_dialog_body(Frame& frame, Language language, ListScope& scope,
                          const ContextsState& contexts) {
  const Palette& p = current_palette();
  // Wide enough for the fixed columns, the colour column's 44 points and a
  // scroll bar, each cell with its padding.
  const ImGuiStyle& style = ImGui::GetStyle();
  // The fixed columns add up to 798, or 842 with the colour column. A cell padding of 4 adds 64
  // and a scroll bar of 14 brings it to 920. A new column needs its width in fixed_widths and the
  // 8 raised, here and in the table.
  const float table = std::accumulate(std::begin(fixed_widths), std::end(fixed_widths), 0.0f) +
                      colour_width + 8 * style.CellPadding.x * 2 + style.ScrollbarSize;
  // An item without height that makes the content at least this wide, so the dialog keeps its
  // width in the phases that show no table.
  ImGui::Dummy(ImVec2(std::max(820.0f, table), 0));
  dialog_title_bar(frame, tr(language, "selectContexts"), scope.contexts_dialog_open);
  add_space(8);
  switch (contexts.phase) {
    // Both phases show the spinner; nothing here starts the loading.
    case ContextsState::Phase::NotLoaded:
    case ContextsState::Phase::Loading:
      spinner_line(frame, tr(language, "loadingContexts"));
      break;
    case ContextsState::Phase::Failed:
      styled_label(frame, tr(language, "error"), {.size = 13, .colour = p.error});
      styled_label(frame, contexts.error, {.size = 13, .colour = p.text_weak});
      break;
    case ContextsState::Phase::Loaded:
      // A successful read can still yield no contexts, which gets a hint in place of an empty
      // table.
      if (contexts.list.empty()) {
        styled_label(frame, tr(language, "emptyNoContextHint"),
                     {.size = 13, .colour = p.text_weak});
      } else {
        contexts_table(frame, language, scope, contexts.list);
      }
      break;
  }
}

// [SECTION] Namespaces

using Toggles = std::vector<NamespacePair>;
using BulkRequests = std::vector<std::pair<std::string, bool>>;

// Takes the context's rows before the search narrows them, so the count covers hidden rows as
// well, just as the two buttons act on them. The buttons only add a request to `bulk`, because the
// caller is still walking the scope.
void namespace_context_header(Frame& frame, const std::string& context,
                              const std::vector<const NamespaceRow*>& rows, const PairSet& selected,
                              Language language, BulkRequests& bulk) {
  const Palette& p = current_palette();
  context_badge(context, 20);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  styled_label(frame, context, {.size = 13, .colour = {}, .strong = true, .wrap = false});
  ImGui::SameLine();
  const auto chosen = std::count_if(rows.begin(), rows.end(), [&](const NamespaceRow* r) {
    return pair_selected(selected, r->context, r->name);
  });
  styled_label(frame,
               std::to_string(chosen) + " / " + std::to_string(rows.size()) + " " +
                   std::string(tr(language, "namespaces")),
               {.size = 11, .colour = p.text_weak, .wrap = false});

  const std::string select = tr_owned(language, "selectAll") + "###select-context";
  const std::string deselect = tr_owned(language, "deselect") + "###deselect-context";
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto width = [&](const std::string& label) {
    // The last argument leaves the "###" part out of the measurement, as it is not drawn.
    return ImGui::CalcTextSize(label.c_str(), nullptr, true).x + style.FramePadding.x * 2;
  };
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Starts the pair so that it ends at the right edge: both button widths and the one gap between
  // them are taken off.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(),
                           right - width(deselect) - style.ItemSpacing.x - width(select)));
  if (ImGui::Button(select.c_str())) bulk.emplace_back(context, true);
  ImGui::SameLine();
  if (ImGui::Button(deselect.c_str())) bulk.emplace_back(context, false);
}

// Reports a click as a pair in `toggles` and leaves the selection alone; the box changes only a
// local copy. The name serves as both label and id, so the caller must have pushed the context's
// id.
void namespace_row(Frame& frame, const NamespaceRow& row, bool checked, Toggles& toggles) {
  ImGui::Indent(24);
  bool value = checked;
  if (ImGui::Checkbox(row.name.c_str(), &value)) toggles.emplace_back(row.context, row.name);
  // "Active" is the normal state and goes unmarked; another status, such as "Terminating", is
  // shown as a warning.
  if (row.status != "Active") {
    ImGui::SameLine();
    styled_label(frame, row.status,
                 {.size = 11, .colour = current_palette().warning, .wrap = false});
  }
  ImGui::Unindent(24);
}

void namespace_list(Frame& frame, const ListScope& scope, Language language,
                    const std::string& search, Toggles& toggles, BulkRequests& bulk) {
  // Follows the order of the chosen contexts, so rows belonging to a context that is not chosen
  // are not drawn.
  for (const std::string& context : scope.contexts) {
    // Points into scope.namespace_rows, which must not change while these pointers are in use; the
    // clicks are therefore collected, not applied.
    std::vector<const NamespaceRow*> rows;
    for (const NamespaceRow& r : scope.namespace_rows) {
      if (r.context == context) rows.push_back(&r);
    }
    // Keeps namespaces of the same name in two contexts, and the two header buttons, from sharing
    // ids.
    ImGui::PushID(context.c_str());
    namespace_context_header(frame, context, rows, scope.selected_namespaces, language, bulk);
    for (const NamespaceRow* r : rows) {
      // Expects `search` already in lower case; only the name is lowered here. An empty search
      // lets every row through.
      if (!search.empty() &&
          platform::text::ascii_lowercase(r->name).find(search) == std::string::npos)
        continue;
      namespace_row(frame, *r, pair_selected(scope.selected_namespaces, r->context, r->name),
                    toggles);
    }
    ImGui::PopID();
    add_space(6);
  }
}

// The list's height as drawn, at most 440 points; past that it scrolls.
float namespace_list_height(const ListScope& scope, const std::string& search) {
  // Adds up what namespace_list draws, with the same filter. A change to the rows, gaps or filter
  // there must be made here too, or the child window ends up too tall or scrolls without need.
  const float line = ImGui::GetFrameHeight();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  float height = 0;
  for (const std::string& context : scope.contexts) {
    // A context's header, as tall as its badge or a framed line, then the gap after its rows. With
    // a frame height of 21 and a spacing of 4 this is 31, and each row adds 25: three rows make
    // 106, or 102 once the last spacing is taken off.
    height += std::max(20.0f, line) + spacing + std::max(6.0f, spacing);
    for (const NamespaceRow& r : scope.namespace_rows) {
      if (r.context != context) continue;
      if (!search.empty() &&
          platform::text::ascii_lowercase(r.name).find(search) == std::string::npos)
        continue;
      height += line + spacing;
    }
  }
  // The lower bound matters: BeginChild reads a height of 0 as all the space that is left.
  return std::clamp(height - spacing, 1.0f, 440.0f);
}

// Laid on the current line while it fits, else on a new one.
void wrap_same_line(float next_width) {
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Works in screen coordinates, as the item rectangle does, so the window's position is added to
  // the content edge below. An item ending at 300 with a spacing of 8 and a next width of 100
  // needs the edge at 408 or beyond. It must follow the item it continues.
  const float end = ImGui::GetItemRectMax().x + spacing + next_width;
  if (end <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

void selected_contexts_row(Frame& frame, Language language, const ListScope& scope) {
  const Palette& p = current_palette();
  ImGui::AlignTextToFramePadding();
  styled_label(frame, tr(language, "selectedContexts"),
               {.size = 13, .colour = p.text_weak, .wrap = false});
  for (const std::string& context : scope.contexts) {
    const float text = ImGui::CalcTextSize(context.c_str(), nullptr, false).x;
    // Badge, gap and name are measured as one, so that a badge is not parted from its name by a
    // line break.
    wrap_same_line(18 + ImGui::GetStyle().ItemSpacing.x + text);
    context_badge(context, 18);
    ImGui::SameLine();
    styled_label(frame, context, {.size = 13, .colour = {}, .wrap = false});
  }
}

// Every listed namespace of every context; one change.
void set_all_namespaces(ListScope& scope, bool select) {
  // The search does not narrow this: rows it hides are set too. Selected pairs without a row are
  // left as they are.
  for (const NamespaceRow& r : scope.namespace_rows) {
    if (select) {
      select_pair(scope.selected_namespaces, {r.context, r.name});
    } else {
      scope.selected_namespaces.erase({r.context, r.name});
    }
  }
  ++scope.change_counter;
}

void namespaces_dialog_body(Frame& frame, Language language, ListScope& scope) {
  const Palette& p = current_palette();
  ImGui::Dummy(ImVec2(560, 0));
  dialog_title_bar(frame, tr(language, "selectNamespaces"), scope.namespaces_dialog_open);
  add_space(6);
  // Without a context there is nothing to list, so the buttons, the search and the list are all
  // left out.
  if (scope.contexts.empty()) {
    styled_label(frame, tr(language, "pleaseSelectContextFirst"),
                 {.size = 13, .colour = p.text_weak});
    return;
  }
  selected_contexts_row(frame, language, scope);
  add_space(4);
  // The clicks are kept until the whole button row is drawn, then applied before the list, which
  // so shows the new selection in the same frame.
  bool select_all = false;
  bool deselect_all = false;
  if (ImGui::Button((tr_owned(language, "selectAllNamespaces") + "###select-all").c_str())) {
    select_all = true;
  }
  ImGui::SameLine();
  if (ImGui::Button((tr_owned(language, "deselectAllNamespaces") + "###deselect-all").c_str())) {
    deselect_all = true;
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(180);
  // Edits the scope's own string, so each scope keeps its search between frames.
  ImGui::InputTextWithHint("##namespace-search", tr_owned(language, "search").c_str(),
                           &scope.namespace_search);
  if (select_all) set_all_namespaces(scope, true);
  if (deselect_all) set_all_namespaces(scope, false);

  // Errors stand above the list and do not replace it: contexts that could be read still show
  // their namespaces.
  for (const auto& [context, error] : scope.namespace_errors) {
    styled_label(frame, std::string(tr(language, "error")) + ": " + context,
                 {.size = 13, .colour = p.error});
    styled_label(frame, error, {.size = 11, .colour = p.text_weak});
  }

  // While a reload runs, rows already known stay on screen and usable; the spinner is only for an
  // empty list.
  if (scope.namespaces_loading && scope.namespace_rows.empty()) {
    spinner_line(frame, tr(language, "loadingNamespaces"));
    return;
  }
  // Lowered once for both the height and the list, which compare it with lowered names: "Kube"
  // finds "kube-system". Only ASCII letters are folded.
  const std::string search = platform::text::ascii_lowercase(scope.namespace_search);
  Toggles toggles;
  BulkRequests bulk;
  if (ImGui::BeginChild("##namespace-list", ImVec2(0, namespace_list_height(scope, search)))) {
    namespace_list(frame, scope, language, search, toggles, bulk);
  }
  // Must run whatever BeginChild returned, unlike EndTable.
  ImGui::EndChild();
  // Each recorded pair flips its state: a selected one is erased, another is inserted. The counter
  // rises once per pair.
  for (NamespacePair& pair : toggles) {
    if (const auto it = scope.selected_namespaces.find(pair);
        it != scope.selected_namespaces.end()) {
      scope.selected_namespaces.erase(it);
    } else {
      scope.selected_namespaces.insert(std::move(pair));
    }
    ++scope.change_counter;
  }
  // Runs after the single toggles, so a request for a whole context has the last word over them.
  for (const auto& [context, select] : bulk) set_context_namespaces(scope, context, select);
}

}  // namespace

// Sets the rows of one context and, like the button for all, ignores the search. The counter rises
// once per call, even when the context has no rows or nothing changed.
void set_context_namespaces(ListScope& scope, std::string_view context, bool select) {
  for (const NamespaceRow& r : scope.namespace_rows) {
    if (r.context != context) continue;
    if (select) {
      select_pair(scope.selected_namespaces, {r.context, r.name});
    } else {
      scope.selected_namespaces.erase({r.context, r.name});
    }
  }
  ++scope.change_counter;
}

void contexts_dialog(Frame& frame, Language language, ListScope& scope,
                     const ContextsState& contexts) {
  // A reference to the scope's flag, so the close icon inside the body and the check after the
  // modal clear the same value.
  bool& open = scope.contexts_dialog_open;
  // Both scopes' dialogs are offered in one frame, so for_tab has to differ between them for their
  // ids to stay apart.
  const char* id = scope.for_tab ? "contexts-dialog/tab" : "contexts-dialog";
  const auto body = [&] { contexts_dialog_body(frame, language, scope, contexts); };
  // The flag is tested first, so a closed dialog never reaches themed_modal.
  if (open && themed_modal(id, body) != ui::ModalClose::None) open = false;
}

void namespaces_dialog(Frame& frame, Language language, ListScope& scope) {
  bool& open = scope.namespaces_dialog_open;
  const char* id = scope.for_tab ? "namespaces-dialog/tab" : "namespaces-dialog";
  const auto body = [&] { namespaces_dialog_body(frame, language, scope); };
  // `open` is the namespaces flag here, so closing this dialog leaves the contexts dialog's flag
  // untouched.
  if (open && themed_modal(id, body) != ui::ModalClose::None) open = false;
}

// Puts the number of chosen namespaces at the left and a close button at the right. Of `chosen`
// only the size is used, and a click does no more than clear `open`.
void namespaces_selected_footer(Frame& frame, const std::vector<std::string>& chosen,
                                Language language, bool& open) {
  muted_text(frame,
             tr_plural(language, "namespacesSelected", static_cast<std::int64_t>(chosen.size())));
  const std::string close = tr_owned(language, "close") + "###footer-close";
  // The button's own font sets its width: the last frame's width places it.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID("footer-close-width");
  // The first frame has no stored width and falls back on one measured in the current font, so the
  // button may shift slightly in the next frame.
  const float width = storage->GetFloat(key, ImGui::CalcTextSize(close.c_str(), nullptr, true).x +
                                                 ImGui::GetStyle().FramePadding.x * 2);
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  const bool clicked = primary_button(frame, true, close).clicked;
  // Must come right after the button, since GetItemRectSize measures the last item.
  storage->SetFloat(key, ImGui::GetItemRectSize().x);
  if (clicked) open = false;
}

void scope_dialogs(Frame& frame, Language language, ObjectListState& state) {
  contexts_dialog(frame, language, state.scope, state.contexts);
  namespaces_dialog(frame, language, state.scope);
  // The second pair of dialogs works on its own selection and flags but shows the same list of
  // contexts.
  if (state.own_scope) {
    contexts_dialog(frame, language, *state.own_scope, state.contexts);
    namespaces_dialog(frame, language, *state.own_scope);
  }
}

}  // namespace tarvelin::app
