/*
 * Draws the diagnosis event list as an ImGui table and turns presses on its rows into changes of
 * the view and state. On each call events_log_table builds a row list from the caller's events,
 * events_table draws the visible part and reports clicks as pointers, and apply_event_clicks then
 * updates the selection and queues row actions. Header clicks change the sort fields in the view
 * while the table is being drawn, after the row list was built, so they affect the rows from the
 * next call on. The event pointers are borrowed, so the events must stay in place for the whole
 * call.
 */
#include "app/diagnosis/shared/events_table.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/diag_state.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

// Monospace wins over strong when both are set. If the requested font is missing, the current
// ImGui font is used, so callers can push the result without a null check.
ImFont* cell_font(ui::Frame& frame, const CellStyle& style) {
  ImFont* f = frame.fonts.get(style.monospace ? ui::FontStyle::Mono
                              : style.strong  ? ui::FontStyle::Bold
                                              : ui::FontStyle::Regular,
                              11);
  return f ? f : ImGui::GetFont();
}

void cell_text(ui::Frame& frame, std::string_view text, const CellStyle& style, float row_height) {
  ImFont* f = cell_font(frame, style);
  // The font must be pushed before CalcTextSize, or the width test below would measure the text in
  // another font.
  ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(style.colour.value_or(current_palette().text)));
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (row_height - size.y) / 2));
  if (size.x <= width) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
  } else {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end{at.x + width, at.y + size.y};
    // The cut text is drawn straight to the draw list, which does not move the layout. ItemSize
    // reserves its space and ItemAdd registers it as the last item, which is what IsItemHovered
    // then tests.
    ImGui::ItemSize(ImVec2(width, size.y));
    const ImRect box(at, end);
    if (ImGui::ItemAdd(box, 0)) {
      ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, end, end.x, end.x, text.data(),
                                text.data() + text.size(), &size);
      if (ImGui::IsItemHovered()) {
        // The cell font is taken off so that the tooltip uses the surrounding font, then pushed
        // again to balance the PopFont at the end. The text colour stays pushed, so the tooltip
        // keeps the cell's colour.
        ImGui::PopFont();
        ImGui::BeginTooltip();
        ui::text_dump_resume();
        ImGui::PushTextWrapPos(480);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
        ImGui::PushFont(f);
      }
    }
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void sort_arrow(bool ascending) {
  // The position is read before Dummy reserves the space, because Dummy moves the cursor on. The
  // tip lies 3 above or below the centre and the base 2 on the other side.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float y = at.y + (ImGui::GetTextLineHeight() - 8) / 2;
  ImGui::Dummy(ImVec2(8, ImGui::GetTextLineHeight()));
  const ImVec2 c{at.x + 4, y + 4};
  const ImU32 colour = to_u32(current_palette().text_weak);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (ascending) {
    draw->AddTriangleFilled({c.x - 4, c.y + 2}, {c.x + 4, c.y + 2}, {c.x, c.y - 3}, colour);
  } else {
    draw->AddTriangleFilled({c.x - 4, c.y - 2}, {c.x + 4, c.y - 2}, {c.x, c.y + 3}, colour);
  }
}

namespace {

// Must equal the default row_height of cell_text, which the cells below rely on; otherwise their
// text would be centred for a different height than the row's selectable.
constexpr float row_height = 20;

void sortable_header_cell(ui::Frame& frame, Language language, std::string_view key,
                          std::uint8_t column, EventsViewState& view) {
  const Palette& p = current_palette();
  // Read before the click is applied, so a column that has just been chosen gets its strong label
  // and arrow on the next frame.
  const bool sorted = view.sort_column == column;
  const Response label = styled_label(frame, tr(language, key),
                                      {.size = 11,
                                       .colour = sorted ? p.text : p.text_weak,
                                       .strong = sorted,
                                       .monospace = false,
                                       .wrap = false});
  if (label.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (label.clicked) apply_sort_header_click(column, view.sort_column, view.sort_ascending);
  if (sorted) {
    ImGui::SameLine(0, 4);
    sort_arrow(view.sort_ascending);
  }
}

void events_table_header(ui::Frame& frame, Language language, EventsViewState& view) {
  const Palette& p = current_palette();
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, row_height);
  const auto plain = [&](int column, std::string_view key) {
    ImGui::TableSetColumnIndex(column);
    styled_label(
        frame, tr(language, key),
        {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  };
  // The number passed to sortable_header_cell is a sort index, not the table column: time, reason,
  // object and count sort as 0, 1, 2 and 3 but stand in columns 0, 2, 3 and 5.
  ImGui::TableSetColumnIndex(0);
  sortable_header_cell(frame, language, "time", 0, view);
  plain(1, "type");
  ImGui::TableSetColumnIndex(2);
  sortable_header_cell(frame, language, "reason", 1, view);
  ImGui::TableSetColumnIndex(3);
  sortable_header_cell(frame, language, "diagEventObject", 2, view);
  plain(4, "namespace");
  ImGui::TableSetColumnIndex(5);
  sortable_header_cell(frame, language, "count", 3, view);
  plain(6, "message");
}

void event_row(ui::Frame& frame, Language language, const DiagnosisEvent& event, bool selected,
               DiagState& state, EventsTableClicks& clicks) {
  const Palette& p = current_palette();
  ImGui::TableSetColumnIndex(0);
  // Events with the same time text have the same selectable label, so the event's address is what
  // keeps their ImGui ids apart.
  ImGui::PushID(&event);
  // The time cell is the row's selectable, which spans every column.
  const std::optional<std::int64_t> time = core::event_time_ms(event);
  const std::string label = (time ? format_time_label(*time, 1000) : std::string()) + "##row";
  {
    const FontScope mono(
        cell_font(frame, {.colour = std::nullopt, .strong = false, .monospace = true}));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text_weak));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0, 0.5f));
    ImGui::Selectable(label.c_str(), selected,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                          ImGuiSelectableFlags_AllowDoubleClick,
                      ImVec2(0, row_height));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  }
  // These item queries refer to the last item, so they must run while the selectable still is that
  // item, before other cells are drawn. The second press of a double click takes the first branch
  // and is not reported as a click as well. The focus test lets keyboard activation count as a
  // click.
  const bool hovered = ImGui::IsItemHovered();
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    clicks.double_clicked = &event;
  } else if (ImGui::IsItemClicked(ImGuiMouseButton_Left) ||
             (ImGui::IsItemFocused() && ImGui::IsItemActivated() &&
              !ImGui::IsMouseClicked(ImGuiMouseButton_Left))) {
    clicks.clicked = &event;
  }
  const bool secondary = context_menu_requested();
  if (auto ref = parse_object_ref(event.context, event.namespace_name, event.object))
    object_context_menu(frame, secondary, language, state, *ref,
                        event.reason + ": " + event.message, "diag-event-row-menu");
  ImGui::TableSetColumnIndex(1);
  cell_text(frame, event.type, {.colour = event.type == "Warning" ? p.warning : p.text_weak});
  ImGui::TableSetColumnIndex(2);
  cell_text(frame, event.reason, {});
  ImGui::TableSetColumnIndex(3);
  cell_text(frame, event.object, {.colour = std::nullopt, .strong = false, .monospace = true});
  ImGui::TableSetColumnIndex(4);
  cell_text(frame, event.namespace_name, {.colour = p.text_weak});
  ImGui::TableSetColumnIndex(5);
  // A count of zero or less is shown as 1.
  cell_text(frame, std::to_string(std::max(event.count, 1)), {});
  ImGui::TableSetColumnIndex(6);
  cell_text(frame, one_line_message(event.message),
            {.colour = p.text_weak, .strong = false, .monospace = true});
  ImGui::PopID();
}

// Fills only the time column, so a label wider than that column is cut with an ellipsis like other
// cell text.
void day_row(ui::Frame& frame, Language language, std::int64_t day, std::int64_t today) {
  ImGui::TableSetColumnIndex(0);
  cell_text(frame, format_day_label(language, day, today),
            {.colour = current_palette().text, .strong = true});
}

EventsTableClicks events_table(ui::Frame& frame, Language language,
                               const std::vector<EventTableRow>& rows, std::int64_t today,
                               const DiagnosisEvent* selected, bool own_tab, EventsViewState& view,
                               DiagState& state) {
  EventsTableClicks clicks;
  const float available = ImGui::GetContentRegionAvail().x;
  const float max_height =
      events_table_max_height(own_tab, ImGui::GetContentRegionAvail().y, selected != nullptr);
  const float row_step = row_height + ImGui::GetStyle().CellPadding.y * 2;
  // One extra row makes room for the header. With a vertical cell padding of 2, three rows give 24
  // * 4 + 2 = 98, and the table scrolls once this exceeds max_height.
  const float content = row_step * static_cast<float>(rows.size() + 1) + 2;
  constexpr ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoPadOuterX;
  // ImGui takes the id from the ### part on, so the tab and the panel keep separate table state
  // such as the scroll position.
  const char* id = own_tab ? "diag-events-table###tab" : "diag-events-table###panel";
  // EndTable may be called only after BeginTable returned true, hence the early return with no
  // clicks.
  if (!ImGui::BeginTable(id, 7, flags, ImVec2(0, std::min(content, max_height)))) return clicks;
  const auto fixed = ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("time", fixed, 64);
  ImGui::TableSetupColumn("type", fixed, 64);
  ImGui::TableSetupColumn("reason", fixed, 150);
  ImGui::TableSetupColumn("object", fixed, std::clamp(0.22f * available, 160.0f, 320.0f));
  ImGui::TableSetupColumn("namespace", fixed, 120);
  ImGui::TableSetupColumn("count", fixed, 48);
  ImGui::TableSetupColumn("message",
                          ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoResize);
  events_table_header(frame, language, view);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(rows.size()), row_step);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const EventTableRow& row = rows[static_cast<std::size_t>(i)];
      ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
      if (row.event) {
        // The selected row is found by address, so `selected` must point at the same event objects
        // as the rows do.
        event_row(frame, language, *row.event, row.event == selected, state, clicks);
      } else {
        day_row(frame, language, row.day, today);
      }
    }
  }
  ImGui::EndTable();
  return clicks;
}

}  // namespace

void apply_event_clicks(const EventsTableClicks& clicks, EventsViewState& view, DiagState& state) {
  if (clicks.clicked) {
    EventKey key = selection_key_of(*clicks.clicked);
    // Keys are compared, not addresses, so the toggle does not depend on the event object staying
    // the same between frames.
    if (view.selected == key) {
      view.selected.reset();
    } else {
      view.selected = std::move(key);
    }
  }
  if (const DiagnosisEvent* event = clicks.double_clicked) {
    // The first press of a double click has already toggled the selection, and may have cleared
    // it, so it is set again here. If the object cannot be parsed, the result of that first press
    // stands.
    if (auto ref = parse_object_ref(event->context, event->namespace_name, event->object)) {
      view.selected = selection_key_of(*event);
      state.row_actions.push_back(clone_object_ref(*ref));
    }
  }
}

void events_log_table(ui::Frame& frame, Language language,
                      std::vector<const DiagnosisEvent*>& events, std::int64_t today,
                      const DiagnosisEvent* selected, bool own_tab, EventsViewState& view,
                      DiagState& state) {
  // Sort column 0 is time, the one order that gets day rows. In the other orders each row carries
  // an event and its day of 0 goes unread; a null event would be drawn as a day row.
  const std::vector<EventTableRow> rows = view.sort_column == 0 ? events_table_rows(events) : [&] {
    std::vector<EventTableRow> plain;
    plain.reserve(events.size());
    for (const DiagnosisEvent* event : events) plain.push_back({event, 0});
    return plain;
  }();
  const EventsTableClicks clicks =
      events_table(frame, language, rows, today, selected, own_tab, view, state);
  apply_event_clicks(clicks, view, state);
  // Runs after the clicks, so Escape wins over a click in the same frame.
  if (ui::key_pressed(ui::Key::Escape)) view.selected.reset();
}

}  // namespace tarvelin::app
