/*
 * Draws a sizing history from answers that a loader gathers, rebuilding the advice for each pod on
 * every frame. sizing_history_view drives it: it sends the requests, handles Escape and the
 * toolbar, and stops early while there is no usable answer. Otherwise it draws summary, chart,
 * detail and table from one sorted advice list. Window, resource and sort order live in DiagState,
 * while the selection, zoom and copied marks live in frame.memory. Chart and table only report a
 * click; the view stores it as a pod key, and the next frame looks that key up again.
 * node_trend_line stands apart and shares just the trend drawing.
 */
#include "app/diagnosis/sections/sizing_history.hpp"

// Index of this file
// [SECTION] Colours, requests and ids
// [SECTION] Trends
// [SECTION] Toolbar and notices
// [SECTION] Table

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/diagnosis/sections/sizing_chart.hpp"
#include "app/diagnosis/sections/sizing_section.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/diag_state.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/diagnosis/shared/events_table.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/widgets/formatters.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

// [SECTION] Colours, requests and ids

namespace ui = platform::ui;

// Seconds, at 86,400 a day: 7, 30 and 90 days. The toolbar makes one toggle for each entry, so a
// new window needs only a new number here.
constexpr std::array<std::int64_t, 3> sizing_windows = {604'800, 2'592'000, 7'776'000};
// 30 days in seconds. Trends keep this window whichever one the toolbar has selected for sizing.
constexpr std::uint64_t trends_window = 2'592'000;
// Shared by the row, its cells and the table's height sum. The clipper's step is built from it
// too, so a row drawn at another height would throw the scrolling off.
constexpr float table_row_height = 22;

// Picks the colour of a verdict for both the table and the detail. Fine and NotEnough leave the
// switch and end as Weak, as would a value outside the enum. Having no default label lets a
// compiler that checks enum switches point out a verdict added later.
Tone verdict_tone(SizingVerdict verdict) {
  switch (verdict) {
    case SizingVerdict::NearLimit:
      return Tone::Bad;
    case SizingVerdict::Under:
    case SizingVerdict::NoLimit:
      return Tone::Warning;
    case SizingVerdict::Over:
      return Tone::Text;
    case SizingVerdict::Fine:
    case SizingVerdict::NotEnough:
      break;
  }
  return Tone::Weak;
}

// Size 11 text in a given colour. It wraps unless told otherwise, which suits the notices, whose
// length depends on context names and error texts.
void small_coloured(ui::Frame& frame, std::string_view text, Rgba colour, bool wrap = true) {
  styled_label(frame, text,
               {.size = 11, .colour = colour, .strong = false, .monospace = false, .wrap = wrap});
}

// The braces fill DiagRequest by position, so the order here has to follow the order of its
// fields.
core::DiagRequest request_of(const std::vector<std::string>& contexts,
                             const std::vector<std::string>& namespaces, std::uint64_t window) {
  return {contexts, namespaces, window};
}

// One key per resource, so the CPU chart and the memory chart each keep their own zoom. The number
// is promoted to int by to_string, so 1 is written as the digit "1" and not as a character code.
std::string zoom_id(std::uint8_t resource) {
  return "diag-sizing-history-zoom/" + std::to_string(resource);
}

// [SECTION] Trends

void trends_detail(ui::Frame& frame, Language language, const WorkloadTrend& trend,
                   bool allocatable) {
  // Sets the font for the whole function, so the widths measured below are taken at the size the
  // texts are drawn in.
  const FontScope font(frame, 11);
  const Palette& p = current_palette();
  // Passes both ends of the text, because a string_view need not end in a null character.
  const auto measured = [](std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size());
  };
  const std::string_view heading = tr(language, "trendsWeekOverWeek");
  const std::string cpu = trend_figure(language, tr(language, "diagCpu"),
                                       trend.cpu_this_week_millicores, trend.cpu_change, false);
  const std::string memory = trend_figure(language, tr(language, "diagMemory"),
                                          trend.memory_this_week_bytes, trend.memory_change, true);
  // Empty when there is nothing to say about growth; the row then ends after the memory figure.
  // The allocatable flag is passed through to choose the wording: pods give false here and nodes
  // give true.
  const auto growth = trend_growth_line(language, trend, allocatable);
  // Each text moves to a further line whole: squeezed into what is left of
  // the line, the growth line wrapped a letter or two per line. One wider
  // than the row wraps across it, and the row makes room for all its lines.
  ui::WrappedRow row;
  // Must come before the cursor is read: it may move the row on to a further line, and a position
  // taken earlier would then put the heading in the wrong place.
  row.next({64, 14});
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = measured(heading);
  // Text added through the draw list takes no room in the layout, so this empty item holds the 64
  // by 14 cell. The heading is centred in it: one 40 wide starts 12 in, and one wider than 64
  // starts at the left edge instead of at a negative offset.
  ImGui::Dummy({64, 14});
  ImGui::GetWindowDrawList()->AddText(
      {at.x + std::max(0.0f, (64 - size.x) / 2), at.y + std::max(0.0f, (14 - size.y) / 2)},
      to_u32(p.text_weak), heading.data(), heading.data() + heading.size());
  row.next(row.text_size(cpu));
  small_coloured(frame, cpu, tone_colour(p, trend_change_tone(trend.cpu_change)));
  row.next(row.text_size(memory));
  small_coloured(frame, memory, tone_colour(p, trend_change_tone(trend.memory_change)));
  if (growth) {
    row.next(row.text_size(growth->text));
    small_coloured(frame, growth->text, tone_colour(p, growth->tone));
  }
  row.end();
}

}  // namespace

// Draws nothing when both lists are empty, so callers need no check beyond having an answer.
void trends_outdated_notice(ui::Frame& frame, Language language, const core::TrendAnswers& answer) {
  const Palette& p = current_palette();
  for (const std::string& context : answer.outdated)
    small_coloured(frame, tr_format(tr(language, "trendsOutdated"), {{"context", context}}),
                   p.warning);
  for (const std::string& error : answer.errors) small_coloured(frame, error, p.text_weak);
}

namespace {

// [SECTION] Toolbar and notices

void sizing_history_toolbar(ui::Frame& frame, Language language, DiagState& state,
                            std::string_view zoom) {
  sizing_mode_switch(frame, language, state, true);
  // A press changes the window only after this frame's requests have gone out, so the new window
  // is asked for on the next frame.
  for (const std::int64_t window : sizing_windows) {
    ImGui::SameLine();
    if (small_toggle(frame, format_window(language, window),
                     "sizing-window/" + std::to_string(window), state.sizing_window == window))
      state.sizing_window = window;
  }
  ImGui::SameLine();
  ImGui::TextDisabled("|");
  ImGui::SameLine();
  const bool memory_clicked =
      small_toggle(frame, tr(language, "diagMemory"), "sizing-history-memory",
                   state.sizing_resource == sizing_memory);
  // Stored before the CPU toggle is drawn, so that toggle already shows as off in the frame of the
  // press.
  if (memory_clicked) state.sizing_resource = sizing_memory;
  ImGui::SameLine();
  if (small_toggle(frame, tr(language, "diagCpu"), "sizing-history-cpu",
                   !memory_clicked && state.sizing_resource == sizing_cpu))
    state.sizing_resource = sizing_cpu;
  ImGui::SameLine();
  small_text(frame, tr(language, "sizingHistoryHint"));
  ImGui::SameLine();
  // Reset button and hint share the same place in the line. Removing the stored entry is all a
  // reset does; the chart then finds no zoom under this key.
  if (has_sizing_zoom(frame, zoom)) {
    if (small_button(frame, tr(language, "diagZoomReset"), "diag-sizing-history-zoom-reset"))
      frame.memory.remove(zoom);
  } else {
    small_text(frame, tr(language, "diagSizingZoomHint"));
  }
}

void open_collector_button(ui::Frame& frame, Language language) {
  if (small_button(frame, tr(language, "sizingHistoryOpenCollector"), "sizing-open-collector")) {
    // The press only leaves a flag in frame memory. The repaint asks for a further frame, so
    // whatever reads the flag need not wait for the next input.
    frame.memory.insert(settings_open_collector_id, true);
    frame.ui.request_repaint("open collector settings");
  }
}

// Stands in for the whole view when the answer names no resolutions. The spinner tells that a
// newer answer is still on its way, so the message may yet give way to data.
void sizing_needs_collector_notice(ui::Frame& frame, Language language,
                                   const core::SizingAnswers& answer, bool pending) {
  const Palette& p = current_palette();
  add_space(6);
  if (pending) {
    diag_spinner(frame);
    ImGui::SameLine();
  }
  styled_label(frame, tr(language, "sizingHistoryNeedsCollector"),
               {.size = 13, .colour = p.text, .strong = false, .monospace = false, .wrap = true});
  for (const std::string& context : answer.outdated)
    styled_label(
        frame, tr_format(tr(language, "sizingHistoryOutdated"), {{"context", context}}),
        {.size = 13, .colour = p.warning, .strong = false, .monospace = false, .wrap = true});
  for (const std::string& error : answer.errors) small_coloured(frame, error, p.text_weak);
  add_space(4);
  open_collector_button(frame, language);
}

// [SECTION] Table

void sort_header(ui::Frame& frame, Language language, std::string_view key, SizingSortColumn column,
                 DiagState& state) {
  const Palette& p = current_palette();
  // The state keeps the column as a plain number, so the enum is cast once here, both for the
  // comparison and for the click.
  const auto value = static_cast<std::uint8_t>(column);
  const bool sorted = state.sizing_sort_column == value;
  const Response label = styled_label(frame, tr(language, key),
                                      {.size = 11,
                                       .colour = sorted ? p.text : p.text_weak,
                                       .strong = sorted,
                                       .monospace = false,
                                       .wrap = false});
  if (label.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The mark for the sorted column was taken before the click, so a newly chosen column turns
  // strong and gets its arrow on the next frame. The rows follow then too, since the view sorts
  // them before it draws the table.
  if (label.clicked)
    apply_sizing_sort_click(value, state.sizing_sort_column, state.sizing_sort_descending);
  if (sorted) {
    ImGui::SameLine(0, 4);
    // The arrow takes "ascending", the state holds "descending", hence the negation.
    sort_arrow(!state.sizing_sort_descending);
  }
}

// Column numbers are a contract between this header, sizing_history_row and the column setup in
// sizing_history_table. The array fills 0 to 5 by position, so inserting an entry shifts the
// headers and needs the same shift in the other two.
void sizing_history_header(ui::Frame& frame, Language language, DiagState& state) {
  const Palette& p = current_palette();
  // The height of 20 is counted again in the content height of sizing_history_table; change both
  // together.
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 20);
  const std::array<std::pair<std::string_view, SizingSortColumn>, 6> sortable = {{
      {"sizingColPod", SizingSortColumn::Pod},
      {"sizingColCpu", SizingSortColumn::CpuP95},
      {"sizingColCpuRequest", SizingSortColumn::CpuRequest},
      {"sizingColMemory", SizingSortColumn::MemoryP95},
      {"sizingColMemoryRequest", SizingSortColumn::MemoryRequest},
      {"sizingColVerdict", SizingSortColumn::Verdict},
  }};
  for (std::size_t i = 0; i < sortable.size(); ++i) {
    ImGui::TableSetColumnIndex(static_cast<int>(i));
    sort_header(frame, language, sortable[i].first, sortable[i].second, state);
  }
  ImGui::TableSetColumnIndex(6);
  // Trend and recommendation are plain labels: they have no sort column, so a click on them does
  // nothing.
  const Response trend = styled_label(
      frame, tr(language, "trendsColumn"),
      {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  if (trend.hovered) {
    ImGui::BeginTooltip();
    ui::text_dump_resume();
    small_text(frame, tr(language, "trendsColumnHint"));
    ImGui::EndTooltip();
  }
  ImGui::TableSetColumnIndex(7);
  styled_label(
      frame, tr(language, "sizingColRecommended"),
      {.size = 11, .colour = p.text_weak, .strong = false, .monospace = false, .wrap = false});
  ImGui::TableSetColumnIndex(8);
  // The last column follows the selected resource in its title, as the row does in its value.
  sort_header(frame, language,
              state.sizing_resource == sizing_cpu ? "sizingColSavingCpu" : "sizingColSavingMemory",
              SizingSortColumn::Freed, state);
}

// Draws one row in two layers: first an invisible-label Selectable over all columns, which takes
// hover and clicks, then the cells on top of it. Both the row and the sizing pointer of the advice
// must be set, as they are dereferenced without a check.
void sizing_history_row(ui::Frame& frame, Language language, DiagState& state,
                        const SizingAdvice& advice, const std::vector<core::UsageTrend>& trends,
                        bool selected, SizingTableOutcome& out) {
  const core::PodStatusRow& row = *advice.row;
  const core::PodSizing& s = *advice.sizing;
  const Palette& p = current_palette();
  ImGui::TableNextRow(ImGuiTableRowFlags_None, table_row_height);
  ImGui::TableSetColumnIndex(0);
  const std::string label = row.namespace_name + "/" + row.name;
  // The advice list is rebuilt every frame: the id comes from the pod, so a
  // press and its release, or an open row menu, meet the same row.
  ImGui::PushID((row.context + "/" + label).c_str());
  // Remembered because the Selectable moves the cursor on, and the pod label has to start at the
  // same spot.
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::Selectable("##row", selected,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                    ImVec2(0, table_row_height));
  // The item queries from here down refer to the last item submitted, so they have to stay between
  // the Selectable and the first cell.
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) out.hovered = sizing_pod_key(row);
  // A mouse press counts through the first test. The second lets in activation without the mouse,
  // such as from the keyboard, and leaves out the frame of a left press. The reported pointer
  // refers into the caller's list and lasts no longer than that list stays unchanged.
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left) ||
      (ImGui::IsItemActivated() && !ImGui::IsMouseClicked(ImGuiMouseButton_Left)))
    out.clicked = &advice;
  const bool secondary = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
  object_context_menu(frame, secondary, language, state, pod_object_ref(row), std::nullopt,
                      "diag-sizing-history-menu");
  ImGui::SetCursorPos(start);
  // A selected row gets the full text colour; otherwise the empty value leaves the choice to
  // cell_text. Verdict and trend cells keep their own tones in either case.
  const std::optional<Rgba> plain = selected ? std::optional<Rgba>(p.text) : std::nullopt;
  cell_text(frame, label, {.colour = plain}, table_row_height);
  ImGui::TableSetColumnIndex(1);
  cell_text(frame,
            format_cpu_cores(s.cpu_p95_millicores) + " / " + format_cpu_cores(s.cpu_max_millicores),
            {.colour = plain}, table_row_height);
  ImGui::TableSetColumnIndex(2);
  cell_text(frame, format_cpu_cores(row.cpu_request_millicores), {.colour = plain},
            table_row_height);
  ImGui::TableSetColumnIndex(3);
  cell_text(frame, format_bytes(s.memory_p95_bytes) + " / " + format_bytes(s.memory_max_bytes),
            {.colour = plain}, table_row_height);
  ImGui::TableSetColumnIndex(4);
  cell_text(frame,
            format_bytes(row.memory_request_bytes) + " / " + format_bytes(row.memory_limit_bytes),
            {.colour = plain}, table_row_height);
  ImGui::TableSetColumnIndex(5);
  cell_text(frame, tr(language, sizing_verdict_label_key(advice.verdict)),
            {.colour = tone_colour(p, verdict_tone(advice.verdict))}, table_row_height);
  ImGui::TableSetColumnIndex(6);
  // Stays empty when no trend matches this pod. trend_cell still gets called and decides what such
  // a cell shows, so the column is filled in every row.
  std::optional<WorkloadTrend> trend;
  if (const core::UsageTrend* t = find_sizing_pod(trends, row))
    trend = workload_trend(*t, row.memory_limit_bytes);
  const TrendCell cell = trend_cell(language, trend, state.sizing_resource == sizing_memory);
  cell_text(frame, cell.text, {.colour = tone_colour(p, cell.tone)}, table_row_height);
  ImGui::TableSetColumnIndex(7);
  cell_text(frame, advice.recommendation ? recommendation_cell(*advice.recommendation) : "\u2014",
            {.colour = plain}, table_row_height);
  ImGui::TableSetColumnIndex(8);
  const bool cpu = state.sizing_resource == sizing_cpu;
  // Only a positive amount is shown. With CPU selected, 250 millicores freed goes through
  // format_cpu_cores, while 0 or a negative number gives a dash.
  const double freed = cpu ? advice.cpu_freed_millicores : advice.memory_freed_bytes;
  cell_text(frame, freed > 0 ? (cpu ? format_cpu_cores(freed) : format_bytes(freed)) : "\u2014",
            {.colour = plain}, table_row_height);
  ImGui::PopID();
}

}  // namespace

// The key is looked at only while a selection is held. The view calls this before it reads the
// selection, so detail and table are already cleared in the frame of the press.
void escape_clears_sizing_selection(ui::Frame& frame) {
  if (read_sizing_selection(frame) && ui::key_pressed(ui::Key::Escape))
    clear_sizing_selection(frame);
}

// The figures are totals for the pod, so they cannot be pasted as they are into one of several
// containers. A pod with 3 containers gets the note with count 3; with 1 or 0 there is none.
std::optional<std::string> sizing_yaml_note(Language language, const core::PodStatusRow& row) {
  if (row.total_containers <= 1) return std::nullopt;
  return tr_format(tr(language, "sizingYamlNote"),
                   {{"count", std::to_string(row.total_containers)}});
}

// A null advice is a normal case, met when nothing is selected or when the selected pod is not in
// the current list. The advice is only read, and not kept after the call.
void sizing_pod_detail(ui::Frame& frame, Language language, const SizingAdvice* advice,
                       const std::vector<core::UsageTrend>& trends) {
  if (!advice) {
    small_text(frame, tr(language, "sizingSelectHint"));
    return;
  }
  const Palette& p = current_palette();
  const core::PodStatusRow& row = *advice->row;
  const core::PodSizing& s = *advice->sizing;
  styled_label(frame, row.name,
               {.size = 13, .colour = p.text, .strong = true, .monospace = false, .wrap = true});
  small_text_owned(frame, row.context + " \u00b7 " + row.namespace_name);
  styled_label(frame, tr(language, sizing_verdict_label_key(advice->verdict)),
               {.size = 13,
                .colour = tone_colour(p, verdict_tone(advice->verdict)),
                .strong = true,
                .monospace = false,
                .wrap = true});
  const std::string coverage = format_age(language, static_cast<double>(span_seconds(s)));
  // Peak, limit and coverage are handed over for every verdict, so one call serves all the
  // explanations.
  small_coloured(frame,
                 tr_format(tr(language, sizing_verdict_why_key(advice->verdict)),
                           {{"peak", format_bytes(s.memory_max_bytes)},
                            {"limit", format_bytes(row.memory_limit_bytes)},
                            {"coverage", coverage}}),
                 p.text_weak);
  add_space(4);
  const LabelStyle mono{.size = 11, .colour = {}, .strong = false, .monospace = true, .wrap = true};
  styled_label(frame,
               tr_format(tr(language, "sizingDetailCpu"),
                         {{"p95", format_cpu_cores(s.cpu_p95_millicores)},
                          {"peak", format_cpu_cores(s.cpu_max_millicores)},
                          {"request", format_cpu_cores(row.cpu_request_millicores)}}),
               mono);
  styled_label(frame,
               tr_format(tr(language, "sizingDetailMemory"),
                         {{"p95", format_bytes(s.memory_p95_bytes)},
                          {"peak", format_bytes(s.memory_max_bytes)},
                          {"request", format_bytes(row.memory_request_bytes)},
                          {"limit", format_bytes(row.memory_limit_bytes)}}),
               mono);
  small_text_owned(frame,
                   tr_format(tr(language, "sizingDetailCoverage"),
                             {{"coverage", coverage}, {"samples", std::to_string(s.samples)}}));
  // The trend is measured against the pod's own memory limit, hence false for allocatable. Without
  // a matching trend the whole block is left out, spacing included.
  if (const core::UsageTrend* t = find_sizing_pod(trends, row)) {
    add_space(4);
    small_text_owned(frame,
                     tr_format(tr(language, "trendsWorkload"),
                               {{"workload", t->name}, {"replicas", std::to_string(t->replicas)}}));
    trends_detail(frame, language, workload_trend(*t, row.memory_limit_bytes), false);
  }
  // Everything below depends on the recommendation, so this check must stay ahead of the YAML text
  // and its copy button.
  if (!advice->recommendation) return;
  add_space(6);
  const std::string yaml =
      sizing_resources_yaml(*advice->recommendation, sizing_yaml_note(language, row));
  styled_label(frame, tr(language, "sizingYamlTitle"),
               {.size = 13, .colour = {}, .strong = true, .monospace = false, .wrap = false});
  ImGui::SameLine();
  const std::string copied_id = "sizing-yaml-copied/" + row.namespace_name + "/" + row.name;
  // Read before the button that sets it, so the label changes to the copied wording on the frame
  // after the press.
  const bool copied = frame.memory.get<bool>(copied_id) != nullptr;
  if (small_button(frame, tr(language, copied ? "sizingYamlCopied" : "sizingYamlCopy"),
                   "sizing-yaml-copy")) {
    ImGui::SetClipboardText(yaml.c_str());
    frame.memory.insert(copied_id, true);
  }
  // The framed box: panel fill, 1-point border, 4-point corners, 6 points inside.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The box can be sized only once the text is laid out, yet has to lie behind it. So the text
  // goes into channel 1 first, the box into channel 0 afterwards, and the merge puts channel 0
  // underneath. Split and merge must stay paired, with no return between them.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos({at.x + 6, at.y + 6});
  ImGui::BeginGroup();
  styled_label(frame, yaml,
               {.size = 11, .colour = p.text, .strong = false, .monospace = true, .wrap = false});
  ImGui::EndGroup();
  // The group was moved in by 6, and 6 more are added past its end. With the box at (10, 10) and
  // text of 200 by 60, the text spans (16, 16) to (216, 76) and the box ends at (222, 82).
  const ImVec2 end{ImGui::GetItemRectMax().x + 6, ImGui::GetItemRectMax().y + 6};
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(at, end, to_u32(p.surface), 4);
  draw->AddRect(at, end, to_u32(p.border), 4, 0, 1);
  draw->ChannelsMerge();
  // Goes back to the left edge just under the box. The empty item then makes the layout count the
  // full width of the box, right padding included.
  ImGui::SetCursorScreenPos({at.x, end.y});
  ImGui::Dummy({end.x - at.x, 0});
  small_coloured(frame, tr(language, "sizingNoCpuLimit"), p.text_weak);
}

// Draws only the rows in view and reports what was clicked and hovered, leaving the selection
// itself to the caller. The rows must arrive sorted and stay untouched while the outcome's pointer
// is in use.
SizingTableOutcome sizing_history_table(ui::Frame& frame, Language language, DiagState& state,
                                        const std::vector<SizingAdvice>& rows,
                                        const std::vector<core::UsageTrend>& trends,
                                        const std::optional<SizingPodKey>& selected, bool tall) {
  SizingTableOutcome out;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const float h = sizing_table_height(tall, available.y);
  // A table row takes its height plus the cell padding above and below. With a padding of 2 a step
  // is 26, so 10 rows need 260 plus 24 for header and slack, or 284. The table takes that or the
  // height limit, whichever is smaller, and scrolls beyond it.
  const float row_step = table_row_height + ImGui::GetStyle().CellPadding.y * 2;
  const float content = row_step * static_cast<float>(rows.size()) + 20 + 4;
  constexpr ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoPadOuterX;
  // When BeginTable returns false, EndTable must not be called, so this leaves at once with an
  // empty outcome.
  if (!ImGui::BeginTable("diag-sizing-history-table", 9, flags, ImVec2(0, std::min(content, h))))
    return out;
  const auto fixed = ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize;
  // Keeps the header row in place while the rows scroll. It has to be set before the first row is
  // started.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("pod", fixed, sizing_pod_column_width(available.x));
  ImGui::TableSetupColumn("cpu", fixed, 104);
  ImGui::TableSetupColumn("cpu-request", fixed, 72);
  ImGui::TableSetupColumn("memory", fixed, 124);
  ImGui::TableSetupColumn("memory-request", fixed, 124);
  ImGui::TableSetupColumn("verdict", fixed, 150);
  ImGui::TableSetupColumn("trend", fixed, 150);
  ImGui::TableSetupColumn("recommended", fixed, 170);
  ImGui::TableSetupColumn("freed",
                          ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoResize);
  sizing_history_header(frame, language, state);
  ImGuiListClipper clipper;
  // A known step spares the clipper from measuring a row, and holds only because all rows are
  // equally high.
  clipper.Begin(static_cast<int>(rows.size()), row_step);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const SizingAdvice& advice = rows[static_cast<std::size_t>(i)];
      // Compared by key and not by address, since the advice objects are new on every frame.
      const bool is_selected = selected && *selected == sizing_pod_key(*advice.row);
      sizing_history_row(frame, language, state, advice, trends, is_selected, out);
    }
  }
  ImGui::EndTable();
  return out;
}

void sizing_history_view(ui::Frame& frame, Language language, DiagState& state,
                         std::span<const core::PodStatusRow* const> pods,
                         const std::vector<std::string>& contexts,
                         const std::vector<std::string>& namespaces, bool tall) {
  const Palette& p = current_palette();
  core::DiagLoader* loader = state.loader.get();
  // The requests are launched on every frame with the current filters, and nothing here waits for
  // them: the slots read further down hold whatever has arrived.
  if (loader) {
    loader->launch_sizing(
        request_of(contexts, namespaces, static_cast<std::uint64_t>(state.sizing_window)));
    loader->launch_trends(core::TrendKind::Pod, request_of(contexts, namespaces, trends_window));
  }
  const std::string zoom = zoom_id(state.sizing_resource);
  escape_clears_sizing_selection(frame);
  const std::string window_label = format_window(language, state.sizing_window);
  sizing_history_toolbar(frame, language, state, zoom);

  const core::HistorySlot<core::SizingAnswers>* slot = loader ? &loader->sizing() : nullptr;
  const core::HistorySlot<core::TrendAnswers>* trends_slot =
      loader ? &loader->trends(core::TrendKind::Pod) : nullptr;
  // Gives the reference below something lasting to bind to while there is no trends answer, so the
  // table and the detail can search the list without a null check.
  static const std::vector<core::UsageTrend> no_trends;
  const std::vector<core::UsageTrend>& trends =
      trends_slot && trends_slot->answer ? trends_slot->answer->trends : no_trends;
  // Runs at each of the three ways out of the view, so trend notices appear at the bottom even
  // while sizing is loading or has no data. A new early return has to call it as well.
  const auto end_of_frame = [&] {
    if (trends_slot && trends_slot->answer)
      trends_outdated_notice(frame, language, *trends_slot->answer);
  };

  if (!slot || !slot->answer) {
    ImGui::AlignTextToFramePadding();
    loading_line(frame,
                 tr_format(tr(language, "sizingHistoryLoading"), {{"window", window_label}}));
    end_of_frame();
    return;
  }
  const core::SizingAnswers& answer = *slot->answer;
  if (answer.resolutions.empty()) {
    sizing_needs_collector_notice(frame, language, answer, slot->pending);
    end_of_frame();
    return;
  }

  // Several pointers into this list are held until the end of the function. It may therefore be
  // sorted here, but not sorted, grown or shrunk after this step.
  std::vector<SizingAdvice> advice = sizing_verdicts_by_pod(pods, answer.pods);
  sort_sizing_rows(advice, state.sizing_sort_column, state.sizing_sort_descending,
                   state.sizing_resource);
  const std::size_t running = running_pod_count(pods);
  // An answer can be present while a newer one is pending: the old figures stay on screen with a
  // spinner beside them.
  if (slot->pending) {
    diag_spinner(frame);
    ImGui::SameLine();
  }
  // The missing count is guarded because both numbers are unsigned. With 12 running and 9 sized it
  // is 3; with 9 running and 12 sized it is 0 instead of a huge wrapped number.
  small_text_owned(
      frame, tr_format(tr(language, "sizingHistorySummary"),
                       {{"sized", std::to_string(advice.size())},
                        {"window", window_label},
                        {"resolution", sizing_resolutions_text(language, answer.resolutions)},
                        {"missing",
                         std::to_string(running > advice.size() ? running - advice.size() : 0)}}));
  const SizingTotals totals = sizing_totals(advice);
  styled_label(frame,
               tr_format(tr(language, "sizingTotals"),
                         {{"cpu", format_cpu_cores(totals.cpu_freed_millicores)},
                          {"memory", format_bytes(totals.memory_freed_bytes)},
                          {"over", std::to_string(totals.over)},
                          {"under", std::to_string(totals.under)},
                          {"risk", std::to_string(totals.risk)},
                          {"short", std::to_string(totals.short_history)}}),
               {.size = 13, .colour = {}, .strong = true, .monospace = false, .wrap = true});
  if (answer.truncated) small_coloured(frame, tr(language, "sizingHistoryTruncated"), p.warning);
  for (const std::string& context : answer.outdated)
    small_coloured(frame, tr_format(tr(language, "sizingHistoryOutdated"), {{"context", context}}),
                   p.warning);
  for (const std::string& context : answer.no_collector)
    small_text_owned(frame,
                     tr_format(tr(language, "sizingHistoryNoCollectorIn"), {{"context", context}}));
  for (const std::string& error : answer.errors) small_coloured(frame, error, p.text_weak);
  add_space(4);

  // Chart points of the resource, each with its row.
  const bool cpu = state.sizing_resource == sizing_cpu;
  // The two lists grow together, so index i of a chart point is also the index of its row. The
  // chart's click relies on that.
  std::vector<SizingPoint> points;
  std::vector<const core::PodStatusRow*> point_rows;
  for (const SizingAdvice& a : advice) {
    const double usage = cpu ? a.sizing->cpu_p95_millicores : a.sizing->memory_p95_bytes;
    const std::optional<double> request =
        cpu ? a.row->cpu_request_millicores : a.row->memory_request_bytes;
    // A point needs a positive request and a positive usage; the negated test also turns away a
    // usage that is not a number. Pods skipped here still appear in the table.
    if (!request || *request <= 0 || !(usage > 0)) continue;
    points.push_back({a.row->context, a.row->namespace_name, a.row->name, usage, *request});
    point_rows.push_back(a.row);
  }
  // The preset is asked for only once there are rows to search. The first pod in the current sort
  // order whose name contains the text wins, and it is stored before the selection is read, so it
  // counts in this same frame.
  if (!advice.empty()) {
    if (auto needle =
            preset_once(frame, state.presets.select, "TARVELIN_DIAG_SELECT", "sizing-history")) {
      for (const SizingAdvice& a : advice)
        if (a.row->name.find(*needle) != std::string::npos) {
          frame.memory.insert(sizing_selected_id, sizing_pod_key(*a.row));
          break;
        }
    }
  }
  // The stored key may name a pod that is not in this list, for instance after a filter change.
  // The pointer then stays null and the detail shows its hint, but the key is kept, so the pod is
  // selected again if it returns.
  const std::optional<SizingPodKey> selection = read_sizing_selection(frame);
  const SizingAdvice* selected = nullptr;
  if (selection)
    for (const SizingAdvice& a : advice)
      if (sizing_pod_key(*a.row) == *selection) {
        selected = &a;
        break;
      }

  // Measured after the summary and notices are drawn, so the chart is fitted to the room they
  // leave.
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const SizingHistoryLayout layout = sizing_history_layout(tall, available.x, available.y);
  // The two lambdas have different types, so each is wrapped in SizingFormatter to give the
  // conditional one common type.
  const SizingFormatter formatter =
      cpu ? SizingFormatter([](double v) { return format_cpu_cores(v); })
          : SizingFormatter([](double v) { return format_bytes(v); });
  const auto chart = [&] {
    if (points.empty()) {
      styled_text(frame, tr(language, "diagSizingEmptyNoRequest"));
      return;
    }
    const SizingChartClick click =
        draw_sizing_chart(frame, language, points, formatter, zoom, layout.chart_width,
                          layout.chart_height, "sizingAxisP95", state.presets.zoom);
    // A click may come without an index, and then changes nothing. The detail below still uses the
    // pod looked up earlier, so a new choice is drawn from the next frame on.
    if (click.clicked && click.index) select_sizing_pod(frame, state, *point_rows[*click.index]);
  };
  if (layout.side_by_side) {
    ImGui::BeginGroup();
    chart();
    ImGui::EndGroup();
    ImGui::SameLine(0, 12);
    ImGui::BeginChild("diag-sizing-history-detail", ImVec2(380, layout.chart_height));
    sizing_pod_detail(frame, language, selected, trends);
    ImGui::EndChild();
  } else {
    chart();
    sizing_pod_detail(frame, language, selected, trends);
  }
  add_space(6);
  if (advice.empty()) {
    styled_text(frame, tr(language, "sizingHistoryEmpty"));
  } else {
    const SizingTableOutcome outcome =
        sizing_history_table(frame, language, state, advice, trends, selection, tall);
    if (outcome.clicked) select_sizing_pod(frame, state, *outcome.clicked->row);
    // Passed on even when no row is hovered, so the receiver also learns that the pointer has left
    // the list.
    sizing_list_hover(frame, outcome.hovered);
  }
  end_of_frame();
}

void node_trend_line(ui::Frame& frame, Language language, DiagState& state,
                     const std::string& context, const std::string& node,
                     std::optional<double> allocatable_memory_bytes) {
  // Launches nothing itself: it draws from the node trends the loader already holds, and draws
  // nothing without a loader, an answer or a matching node.
  if (!state.loader) return;
  const auto& slot = state.loader->trends(core::TrendKind::Node);
  if (!slot.answer || slot.answer->trends.empty()) return;
  for (const core::UsageTrend& t : slot.answer->trends) {
    if (t.kind != "Node" || t.context != context || t.name != node) continue;
    // The caller's figure is preferred when it is positive; a missing value or 0 falls back to the
    // one that came with the trend. That one may be empty too, and is passed on as it is.
    const std::optional<double> limit = allocatable_memory_bytes && *allocatable_memory_bytes > 0
                                            ? allocatable_memory_bytes
                                            : t.allocatable_memory_bytes;
    trends_detail(frame, language, workload_trend(t, limit), true);
    // The first match ends the search, so a node gets at most one trend line.
    return;
  }
}

}  // namespace tarvelin::app
