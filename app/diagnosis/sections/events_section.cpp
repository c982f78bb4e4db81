/*
 * Draws the body of the events section from the report's events. A copy of the stored view state
 * is taken first, the switch row and the chosen view edit that copy, and it is stored back at the
 * end, while the time window and the open reason groups live in DiagState. The log view narrows
 * the events by window, then by filter, sorts them, and draws the filter panel, the table and the
 * details of the selected event. The grouped view draws one clickable header per reason with its
 * rows below. Both work on pointers into the report's events, which must stay unchanged while the
 * section is drawn.
 */
#include "app/diagnosis/sections/events_section.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "app/diagnosis/sections/sizing_chart.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/diagnosis/shared/events_model.hpp"
#include "app/diagnosis/shared/events_table.hpp"
#include "app/widgets/formatters.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/diagnosis/diag_orders.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// The values offered by the switch, in ascending order. Each one is stored as the window unchanged
// and also ends its toggle's id, so the values must stay distinct. A stored window that is not
// listed here leaves all the toggles unlit.
constexpr std::int64_t window_lengths[] = {3600, 21600, 86400, 604800, 2592000, 7776000};

// Measures with the font scope still active, so the size passed here must be the one the text is
// then drawn with, or a wrapping row breaks at the wrong place. The end pointer is passed because
// a string_view need not be null-terminated.
ImVec2 text_size(ui::Frame& frame, std::string_view text, float size) {
  const FontScope font(frame, size);
  return ImGui::CalcTextSize(text.data(), text.data() + text.size());
}

// A line put on the draw list takes no room in the layout, so the one-pixel Dummy reserves its
// place. The position is read after SameLine, which puts the line on the current row, and the last
// SameLine keeps the next widget there too.
void vertical_separator() {
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddLine(at, {at.x, at.y + h}, to_u32(current_palette().border), 1);
  ImGui::Dummy(ImVec2(1, h));
  ImGui::SameLine();
}

// Writes straight into the caller's values before the view is drawn, so a click already decides
// what the rest of the same frame shows.
void events_view_switch(ui::Frame& frame, Language language, std::int64_t& window,
                        bool& by_reason) {
  for (std::size_t i = 0; i < std::size(window_lengths); ++i) {
    const std::int64_t length = window_lengths[i];
    if (i > 0) ImGui::SameLine();
    // The id comes from the length and not from the translated label, so it stays the same when
    // the language changes.
    if (small_toggle(frame, format_window(language, length),
                     "diag-events-window-" + std::to_string(length), window == length))
      window = length;
  }
  vertical_separator();
  // Two toggles for one flag: one of them is lit at a time, and clicking the lit one changes
  // nothing.
  if (small_toggle(frame, tr(language, "diagEventsLog"), "diagEventsLog", !by_reason))
    by_reason = false;
  ImGui::SameLine();
  if (small_toggle(frame, tr(language, "diagEventsByReason"), "diagEventsByReason", by_reason))
    by_reason = true;
  add_space(4);
}

// [SECTION] By reason

void reason_group_header(ui::Frame& frame, bool open, const core::ReasonGroup& group,
                         Language language, std::int64_t now_ms) {
  // Draws the header line without handling clicks: the caller wraps it in a HoverBlock, which
  // reports a click on the line, and owns the open mark.
  add_space(2);
  ImGui::Indent(8);
  disclosure_triangle(frame, open);
  ImGui::SameLine();
  styled_label(frame, group.reason, {.size = 13, .colour = {}, .strong = true, .wrap = false});
  ImGui::SameLine();
  // The first number counts the group's event entries, the second its occurrences: a group with 3
  // entries and a total of 40 passes 3 and 40.
  small_text_owned(frame, tr_plural(language, "diagObjectCount",
                                    static_cast<std::int64_t>(group.events.size())) +
                              ", " + tr_plural(language, "diagOccurrenceCount", group.total));
  // A group without a last time hands on an absent value rather than an empty text.
  std::optional<std::string_view> last_seen;
  if (group.last_seen) last_seen = *group.last_seen;
  const std::string age = format_relative_age(language, last_seen, now_ms);
  ImGui::SameLine();
  float width = 0;
  {
    const FontScope font(frame, 11);
    width = ImGui::CalcTextSize(age.c_str()).x;
  }
  // Aligns the age to the right edge. With the cursor at 200, 300 available and an age 60 wide, it
  // starts at 440 and ends at 500. With just 40 available the result would be 180, so the maximum
  // below keeps it at 200, clear of the counts.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right));
  small_text(frame, age);
  ImGui::Unindent(8);
  add_space(2);
}

void reason_group_rows(ui::Frame& frame, const core::ReasonGroup& group, Language language,
                       std::int64_t now_ms, DiagState& state) {
  const Palette& p = current_palette();
  for (const DiagnosisEvent* event : group.events) {
    // The reason is not part of this id. The caller pushes it on the ImGui id stack around these
    // rows, which separates events of one object that share a first time but differ in reason.
    const std::string id = "diag-event-row/" + event->context + "/" + event->namespace_name + "/" +
                           event->object + "/" + event->first_seen.value_or("");
    HoverBlock block(id);
    add_space(2);
    ImGui::Indent(8);
    diag_occurrence_cell(frame, language, *event, now_ms);
    styled_label(frame, event->message,
                 {.size = 11, .colour = p.text_weak, .monospace = true, .wrap = true});
    ImGui::Unindent(8);
    add_space(2);
    // The click outcome is known once the block has ended, so the row's content, including the
    // Unindent, has to be finished before this.
    const HoverBlock::Outcome row = block.end();
    // An event whose object cannot be parsed into a reference is still drawn but gets no click
    // handling or menu.
    if (auto ref = parse_object_ref(event->context, event->namespace_name, event->object))
      handle_object_click(frame, row, language, state, *ref, event->reason + ": " + event->message,
                          id + "/menu");
  }
}

void by_reason_view(ui::Frame& frame, Language language, DiagState& state,
                    const std::vector<DiagnosisEvent>& events) {
  const std::vector<core::ReasonGroup> groups = core::warning_reason_groups(events);
  if (groups.empty()) {
    styled_text(frame, tr(language, "diagNoWarningEvent"));
    return;
  }
  const std::int64_t now_ms = now_unix_ms();
  for (const core::ReasonGroup& group : groups) {
    // Read before the click is handled, so the triangle and the rows agree within a frame and a
    // click shows in the next one. The mark is the reason text, not a position, so a group stays
    // open when new data reorders the groups.
    const bool open = state.events_marks.contains(group.reason);
    HoverBlock block("diag-event-group-header/" + group.reason);
    reason_group_header(frame, open, group, language, now_ms);
    if (block.end().clicked) {
      if (open) {
        state.events_marks.erase(group.reason);
      } else {
        state.events_marks.insert(group.reason);
      }
    }
    if (open) {
      // Two ids are pushed, a fixed one and the reason, and both have to be popped below. The
      // reason is passed as a range, so its full length counts.
      ImGui::PushID("diag-event-group");
      ImGui::PushID(group.reason.data(), group.reason.data() + group.reason.size());
      ImGui::Indent();
      reason_group_rows(frame, group, language, now_ms, state);
      ImGui::Unindent();
      ImGui::PopID();
      ImGui::PopID();
    }
  }
}

// [SECTION] Log

void events_filter_chip(ui::Frame& frame, Language language, std::string_view key,
                        const std::vector<std::string>& values, std::set<std::string>& chosen) {
  const std::string_view label = tr(language, key);
  const std::string text =
      filter_chip_text(language, label, std::vector<std::string>(chosen.begin(), chosen.end()));
  // Built from the untranslated key, so an open popup keeps its identity across languages. The
  // button uses the same string as its id.
  const std::string popup = "diag-events-filter/" + std::string(key);
  if (small_button(frame, text, popup)) ImGui::OpenPopup(popup.c_str());
  // Applies to the next window begun, so it must come directly before BeginPopup. The width is
  // left free, and a list taller than 320 scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 320));
  if (ImGui::BeginPopup(popup.c_str())) {
    ui::text_dump_resume();
    // The pick list edits the chosen set in place. This frame's events were filtered before the
    // panel was drawn, so a new choice affects the table from the next frame.
    events_filter_pick_list(frame, values, chosen);
    ImGui::EndPopup();
  }
}

// The values the four chips offer. They are gathered from the events in the window before
// filtering, so choosing one value does not remove the others from its list.
struct FacetLists {
  std::vector<std::string> types, reasons, namespaces, kinds;
};

// Text of white space alone counts as no filter: with two spaces typed and no chip value chosen,
// the clear button stays hidden.
bool has_filter(const EventsViewState& view) {
  return !platform::text::trim_white_space(view.filter_text).empty() || !view.reasons.empty() ||
         !view.namespaces.empty() || !view.kinds.empty() || !view.types.empty();
}

void events_filter_panel(ui::Frame& frame, Language language, EventsViewState& view,
                         const FacetLists& lists, std::size_t shown, std::size_t total) {
  ImGui::SetNextItemWidth(260);
  // With "###" the id is taken from what follows and no label is shown beside the field. The
  // temporary hint string lives until the call returns.
  ImGui::InputTextWithHint("###diag-events-filter-text",
                           tr_owned(language, "diagEventsFilterHint").c_str(), &view.filter_text);
  ImGui::SameLine();
  events_filter_chip(frame, language, "type", lists.types, view.types);
  ImGui::SameLine();
  events_filter_chip(frame, language, "reason", lists.reasons, view.reasons);
  ImGui::SameLine();
  events_filter_chip(frame, language, "namespace", lists.namespaces, view.namespaces);
  ImGui::SameLine();
  events_filter_chip(frame, language, "kind", lists.kinds, view.kinds);
  ImGui::SameLine();
  small_text_owned(frame,
                   tr_format(tr(language, "diagEventsShown"),
                             {{"shown", std::to_string(shown)}, {"total", std::to_string(total)}}));
  if (has_filter(view)) {
    ImGui::SameLine();
    if (small_button(frame, tr(language, "diagEventsClearFilters"), "diag-events-clear")) {
      // Resets the same five conditions that has_filter tests. A further condition needs adding in
      // both places, or the button would stay after a click. Sort order and selection are kept.
      view.filter_text.clear();
      view.reasons.clear();
      view.namespaces.clear();
      view.kinds.clear();
      view.types.clear();
    }
  }
  add_space(4);
}

void event_header_line(ui::Frame& frame, const DiagnosisEvent& event, Language language) {
  const Palette& p = current_palette();
  styled_label(frame, event.object,
               {.size = 13, .colour = {}, .strong = true, .monospace = true, .wrap = false});
  ImGui::SameLine();
  small_text(frame, event.namespace_name);
  ImGui::SameLine();
  small_text(frame, event.context);
  ImGui::SameLine();
  styled_label(
      frame, event.type,
      {.size = 11, .colour = event.type == "Warning" ? p.warning : p.text_weak, .wrap = false});
  ImGui::SameLine();
  styled_label(frame, event.reason, {.size = 13, .colour = {}, .wrap = false});
  ImGui::SameLine();
  // A count of zero or less is shown as one, since a listed event occurred at least once.
  small_text_owned(frame, tr_plural(language, "diagOccurrenceCount", std::max(event.count, 1)));
}

// The result points into the given string, so pass an optional that outlives its use, never a
// temporary. Here it is a field of the event being drawn.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return *text;
}

void event_seen_line(ui::Frame& frame, Language language, std::int64_t now_ms,
                     const DiagnosisEvent& event) {
  small_text_owned(
      frame, tr_format(tr(language, "diagEventFirstSeen"),
                       {{"time", event_time_text(language, now_ms, view_of(event.first_seen))}}));
  ImGui::SameLine();
  small_text_owned(
      frame, tr_format(tr(language, "diagEventLastSeen"),
                       {{"time", event_time_text(language, now_ms, view_of(event.last_seen))}}));
}

void event_details(ui::Frame& frame, Language language, DiagState& state, std::int64_t now_ms,
                   const DiagnosisEvent& event) {
  event_header_line(frame, event, language);
  event_seen_line(frame, language, now_ms, event);
  // Room for four lines but at most 72: a line height of 17 gives 68, one of 20 would give 80 and
  // is cut to 72. A longer message scrolls inside the child, which keeps the details from growing
  // with the text.
  const float height = std::min(72.0f, ImGui::GetTextLineHeightWithSpacing() * 4);
  ImGui::BeginChild("diag-event-message", ImVec2(0, height));
  styled_label(frame, event.message,
               {.size = 11, .colour = current_palette().text, .monospace = true, .wrap = true});
  ImGui::EndChild();
  if (auto ref = parse_object_ref(event.context, event.namespace_name, event.object))
    event_object_actions(frame, language, state, *ref);
}

// The order of the steps matters: the chip lists need the events of the window, the preset needs
// the sorted result, and the panel needs both counts.
void log_view(ui::Frame& frame, Language language, DiagState& state,
              const std::vector<DiagnosisEvent>& events, bool own_tab, EventsViewState& view) {
  const std::int64_t now_ms = now_unix_ms();
  std::vector<const DiagnosisEvent*> in_window;
  for (const DiagnosisEvent& event : events)
    if (event_in_window(event, state.window, now_ms)) in_window.push_back(&event);
  // Returns before the filter panel, as there is nothing to filter. The window switch is already
  // drawn above, so a longer window can still be chosen.
  if (in_window.empty()) {
    styled_text(frame, tr_format(tr(language, "diagEventsNone"),
                                 {{"window", format_window(language, state.window)}}));
    return;
  }
  const FacetLists lists{
      facet_values(in_window, EventFacet::Type), facet_values(in_window, EventFacet::Reason),
      facet_values(in_window, EventFacet::Namespace), facet_values(in_window, EventFacet::Kind)};
  std::vector<const DiagnosisEvent*> filtered;
  for (const DiagnosisEvent* event : in_window)
    if (event_matches_filter(*event, view)) filtered.push_back(event);
  // The view stores the column as a plain value and the direction as ascending, while the sort
  // takes a descending flag, hence the negation.
  if (filtered.size() >= 2)
    core::sort_events_by_column(filtered, static_cast<core::EventSortColumn>(view.sort_column),
                                !view.sort_ascending);
  // Selects the first event, in displayed order, whose object contains the given text. It runs
  // after filtering and sorting for that reason, and without a match the earlier selection stays.
  if (auto needle = preset_once(frame, state.presets.select, "TARVELIN_DIAG_SELECT", "events")) {
    for (const DiagnosisEvent* event : filtered)
      if (event->object.find(*needle) != std::string::npos) {
        view.selected = selection_key_of(*event);
        break;
      }
  }
  // Drawn before the check for an empty result, so that a filter matching nothing can still be
  // loosened or cleared.
  events_filter_panel(frame, language, view, lists, filtered.size(), in_window.size());
  if (filtered.empty()) {
    styled_text(frame, tr(language, "diagEventsNoMatch"));
    return;
  }
  const std::int64_t today = local_day_of_ms(now_ms);
  const DiagnosisEvent* selected = nullptr;
  // The selection is kept as a key and looked up again in each frame, because event pointers do
  // not outlast the report. If the filter hides the selected event, the key stays: the hint
  // appears instead of the details, and the event is selected again once the filter lets it
  // through.
  if (view.selected) {
    for (const DiagnosisEvent* event : filtered)
      if (selection_key_of(*event) == *view.selected) {
        selected = event;
        break;
      }
  }
  events_log_table(frame, language, filtered, today, selected, own_tab, view, state);
  ImGui::Separator();
  if (selected) {
    event_details(frame, language, state, now_ms, *selected);
  } else {
    small_text(frame, tr(language, "diagEventsSelectHint"));
  }
}

}  // namespace

// The occurrence cell: object, namespace, then the count and the age, each
// whole, continuing on a further line when the row is too narrow.
void diag_occurrence_cell(ui::Frame& frame, Language language, const DiagnosisEvent& event,
                          std::int64_t now_ms) {
  // Count and age form one text, so they move to the next line together. Each size passed to the
  // row must match the font size of the label drawn right after it.
  const std::string occurrences = core::occurrence_text(language, event, now_ms);
  ui::WrappedRow row;
  row.next(text_size(frame, event.object, 13));
  styled_label(frame, event.object, {.size = 13, .colour = {}, .wrap = false});
  row.next(text_size(frame, event.namespace_name, 11));
  small_text(frame, event.namespace_name);
  row.next(text_size(frame, occurrences, 11));
  small_text(frame, occurrences);
  row.end();
}

void events_section(ui::Frame& frame, const SectionInputs& inputs) {
  // A copy, so edits last only through the insert at the end, which also replaces anything stored
  // under this id in between. The id does not depend on inputs.standalone: a tab and the panel
  // drawn with the same frame memory share filter, sort and selection.
  EventsViewState view = frame.memory.get_or_insert<EventsViewState>(events_view_state_id);
  events_view_switch(frame, inputs.language, inputs.state.window, view.by_reason);
  if (view.by_reason) {
    by_reason_view(frame, inputs.language, inputs.state, inputs.report.events);
  } else {
    log_view(frame, inputs.language, inputs.state, inputs.report.events, inputs.standalone, view);
  }
  frame.memory.insert(events_view_state_id, std::move(view));
}

}  // namespace tarvelin::app
