/*
 * Draws the strips around the object table (the problem count with its filter chips, usage
 * notices, the panel for a failed read, the notice for a partial one) and the usage cells inside
 * it. Filters become chips through filter_chips, a chip click is recorded in ProblemsBarRequests,
 * and apply_problems_bar_requests changes the filters from that record, so the bar never edits the
 * filters behind the chips it is drawing. The problems-only switch and the retry button are the
 * exceptions: they write to the list state at once. The helpers outside table_parts make no ImGui
 * calls.
 */
#include <imgui.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/objects/table/table_parts.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/widgets/theme.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

// Status leaves the switch and shares the final return, so the function has a result on every path
// and a switch without a default lets the compiler warn about a new facet.
std::string_view facet_title_key(Facet facet) {
  switch (facet) {
    case Facet::Namespace:
      return "columnNamespace";
    case Facet::Kind:
      return "columnKind";
    case Facet::Node:
      return "columnNode";
    case Facet::Status:
      break;
  }
  return "columnStatus";
}

}  // namespace

// The bar is 28 points wide: 0.5 gives 14, 1.7 is capped at 28, and 0.02 would give 0.56 but is
// raised to 1, so even an empty bar shows a sliver.
float usage_bar_fill(float fraction) {
  // The negated test is what catches NaN, since every comparison with NaN is false; `fraction <=
  // 0` would let it through.
  if (!(fraction > 0)) fraction = 0;  // NaN too
  return std::max(std::min(fraction, 1.0f) * 28, 1.0f);
}

// Chips come out as name, then facet values in stored order, then labels. Values are copied, so a
// chip stays valid when the filters change. The problems-only filter gets no chip because the bar
// has its own button for it.
std::vector<FilterChip> filter_chips(const ObjectFilters& filters) {
  std::vector<FilterChip> chips;
  if (!filters.name_contains.empty())
    chips.push_back({"columnName", filters.name_contains, std::nullopt, false});
  for (const auto& [facet, values] : filters.facets)
    for (const auto& value : values)
      chips.push_back({std::string(facet_title_key(facet)), value, facet, false});
  for (const auto& label : filters.label_filter)
    chips.push_back({"labels", label, std::nullopt, true});
  return chips;
}

// Removal goes through the toggle helpers, which relies on the value still being in the filter;
// that holds for requests made from chips of the same filters. Clearing everything comes last, so
// it wins over a single removal, and it leaves problems_only as it was.
void apply_problems_bar_requests(ObjectFilters& filters, const ProblemsBarRequests& requests) {
  if (requests.clear_name) filters.name_contains.clear();
  if (requests.remove_facet_value)
    toggle_facet_value(filters, requests.remove_facet_value->first,
                       requests.remove_facet_value->second);
  if (requests.remove_label) toggle_in_list(filters.label_filter, *requests.remove_label);
  if (requests.clear_all) {
    filters.name_contains.clear();
    filters.label_filter.clear();
    filters.facets.clear();
  }
}

namespace table_parts {

namespace {

namespace ui = platform::ui;

bool removable_chip(const std::string& label, const std::string& value, int id) {
  // ImGui takes the id from the part after ###, so it does not depend on the translated text. That
  // part is the same for each chip, and the pushed index is what keeps them apart.
  const std::string text = label + "  " + value + "  \u00d7";
  ImGui::PushID(id);
  const bool clicked = ImGui::SmallButton((text + "###chip").c_str());
  ImGui::PopID();
  return clicked;
}

// The filter acts on the current list while the column preference keeps the choice; both must
// change together. Marking the layout dirty is what makes save_layout_when_due write it.
void set_problems_only(ObjectListState& state, bool on) {
  state.filters.problems_only = on;
  state.column_prefs.problems_first = on;
  state.layout_dirty = true;
}

// A normal value reads weak when dimmed; a normal bar always does.
Tone usage_tone(UsageTone tone, bool dim) {
  switch (tone) {
    case UsageTone::Critical:
      return Tone::Bad;
    case UsageTone::Warning:
      return Tone::Warning;
    case UsageTone::Normal:
      break;
  }
  return dim ? Tone::Weak : Tone::Text;
}

}  // namespace

void problems_bar(Frame& frame, Language language, ObjectListState& state,
                  ProblemsBarRequests& requests) {
  const Palette& p = current_palette();
  ui::WrappedRow row;
  const std::size_t total = state.rows.size();
  const std::size_t problems = state.problem_count;
  const bool only = state.filters.problems_only;
  // With the filter on, the button stays even when no row has health, as it would otherwise vanish
  // and leave the filter stuck on.
  if (state.has_health || only) {
    const std::string text =
        problems > 0 ? tr_plural(language, "diagProblemCount", static_cast<std::int64_t>(problems))
                     : tr_owned(language, "diagNoProblem");
    const Rgba colour = problems > 0 ? p.error : p.ok;
    // With no problems and the filter off there is nothing to switch, so the count is plain text
    // instead of a button.
    if (problems == 0 && !only) {
      row.next(ImGui::CalcTextSize(text.c_str()));
      styled_label(frame, text, style(13, colour));
    } else {
      const std::string label = text + "###problems-only";
      row.next(ui::button_size(label.c_str()));
      // Two colours are pushed here and two popped right after the button; the counts must stay
      // equal or the colours leak into later widgets.
      ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
      ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(only ? selection_fill(p) : p.raised));
      const bool clicked = ImGui::Button(label.c_str());
      ImGui::PopStyleColor(2);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr_owned(language, "objectsProblemsOnly").c_str());
      if (clicked) set_problems_only(state, !only);
    }
  }
  // Reads the state again instead of `only`, so a click on the button above already counts in this
  // frame. The comparison also keeps the unsigned subtraction below from wrapping: 12 rows with 3
  // problems report 9 hidden.
  if (state.filters.problems_only && problems < total) {
    const std::string hidden =
        tr_plural(language, "objectsHealthyHidden", static_cast<std::int64_t>(total - problems));
    row.next(ImGui::CalcTextSize(hidden.c_str()));
    styled_label(frame, hidden, style(11, p.text_weak));
    const std::string show_all = tr_owned(language, "objectsShowAll") + "###show-all";
    row.next(ui::button_size(show_all.c_str()));
    if (ImGui::SmallButton(show_all.c_str())) set_problems_only(state, false);
  }
  const std::vector<FilterChip> chips = filter_chips(state.filters);
  int id = 0;
  for (const FilterChip& chip : chips) {
    const std::string label(tr(language, chip.label_key));
    row.next(ui::button_size((label + "  " + chip.value + "  \u00d7").c_str()));
    // The index advances for each chip, clicked or not, so ids stay unique within the frame.
    if (!removable_chip(label, chip.value, id++)) continue;
    if (chip.facet) {
      requests.remove_facet_value = std::pair{*chip.facet, chip.value};
    } else if (chip.is_label) {
      requests.remove_label = chip.value;
    } else {
      requests.clear_name = true;
    }
  }
  if (!chips.empty()) {
    const std::string clear = tr_owned(language, "clearAll") + "###clear-chips";
    row.next(ui::button_size(clear.c_str()));
    if (ImGui::SmallButton(clear.c_str())) requests.clear_all = true;
  }
  row.end();
}

// Shows one line per context whose usage figures carry a reason for being unavailable, and only
// while a usage column of the chosen kinds is visible and the context has rows in the list.
void usage_notices(Frame& frame, Language language, const ObjectListState& state) {
  std::vector<std::string> kinds;
  for (const auto& kind : state.selected_kinds) kinds.push_back(kind.kind);
  const auto candidates = default_columns_for_kind(kinds);
  const bool usage_shown = std::any_of(candidates.begin(), candidates.end(), [&](ObjectColumn c) {
    return is_usage_column(c) && !is_column_hidden(state.column_prefs, c);
  });
  if (!usage_shown) return;
  const Palette& p = current_palette();
  std::vector<std::string> contexts;
  for (const auto& entry : state.usage_by_context) contexts.push_back(entry.first);
  // Sorting fixes the order of the lines, whatever order the map yields its entries in.
  std::sort(contexts.begin(), contexts.end());
  for (const std::string& context : contexts) {
    // An entry that holds something other than figures has no reason to show and is passed over.
    const auto* figures =
        std::get_if<core::UsageFigures>(&state.usage_by_context.at(context).get());
    if (figures == nullptr) continue;
    const auto reason = optional_label(*figures);
    if (!reason) continue;
    const bool has_rows =
        std::any_of(state.rows.begin(), state.rows.end(),
                    [&](const ObjectRow& r) { return r.summary->context == context; });
    if (!has_rows) continue;
    const std::string text =
        reason->kind == UsageUnavailable::Unreachable
            ? tr_format(tr(language, "usageUnavailableUnreachable"),
                        {{"context", context}, {"reason", reason->text}})
            : tr_format(tr(language, "usageUnavailableAccess"), {{"context", context}});
    // The install button has the same ### id on each line, so the context name is pushed to tell
    // them apart.
    ImGui::PushID(context.c_str());
    ui::WrappedRow row;
    row.next(ImVec2(14, 14));
    draw_image(frame, icon_image(Icon::Info, p.text_weak));
    row.next(ImGui::CalcTextSize(text.c_str()));
    styled_label(frame, text, style(13, p.text_weak));
    const std::string install = tr_owned(language, "usageInstall") + "###install";
    row.next(ui::button_size(install.c_str()));
    // The metrics-server section, with this context's row open.
    if (ImGui::SmallButton(install.c_str())) open_metrics_server_panel(frame.memory, context);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr_owned(language, "usageInstallHint").c_str());
    row.end();
    ImGui::PopID();
  }
}

void read_failed_panel(Frame& frame, Language language, ObjectListState& state) {
  const Palette& p = current_palette();
  ui::FrameStyle box;
  box.fill = to_u32(p.surface);
  box.stroke = to_u32(p.error);
  box.stroke_width = 1;
  box.rounding = 6;
  box.padding = ImVec2(12, 12);
  ui::begin_framed(box);
  styled_label(frame, tr(language, "objectsReadFailed"), style(13, p.error, true));
  for (const auto& error : state.read_errors) {
    LabelStyle s = style(13, p.text_weak);
    s.wrap = true;
    styled_label(frame, error, s);
  }
  add_space(6);
  LabelStyle hint = style(13, p.text_weak);
  hint.wrap = true;
  // Retrying a list that is too large only reads it again: narrowing helps.
  styled_label(frame,
               tr(language, state.read_too_large ? "objectsTooLargeHint" : "objectsReadFailedHint"),
               hint);
  // Retry starts no read itself; it only makes the next refresh due now. While a read is in flight
  // the spinner appears beside the button.
  if (ImGui::Button((tr_owned(language, "diagRetry") + "###retry").c_str()))
    state.next_refresh_at = state.clock->now();
  if (state.in_flight) {
    ImGui::SameLine();
    ui::spinner(frame.ui, 12, to_u32(p.text));
  }
  ui::end_framed();
}

// Builds the text only, without drawing. Groups keep the order of their first appearance and point
// into `refused`, which has to outlive the call.
std::vector<std::string> refused_namespace_lines(Language language,
                                                 std::span<const RefusedNamespaces> refused) {
  constexpr std::size_t named = 3;
  // Types refused in the same namespaces of a context share a line.
  std::vector<std::pair<const RefusedNamespaces*, std::string>> groups;
  for (const RefusedNamespaces& group : refused) {
    // The context and the whole namespace list, order included, must match: pods and services both
    // refused in [a, b] of one context give a single line naming "pods, services".
    auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
      return g.first->context == group.context && g.first->namespaces == group.namespaces;
    });
    if (same == groups.end()) {
      groups.emplace_back(&group, group.plural);
    } else if (same->second.find(group.plural) == std::string::npos) {
      same->second += ", " + group.plural;
    }
  }
  std::vector<std::string> lines;
  for (const auto& [group, kinds] : groups) {
    const std::vector<std::string>& names = group->namespaces;
    std::string shown;
    // At most three names are spelled out: with five namespaces the first three are listed and the
    // suffix gets a count of 2, while the plural form below still uses the full 5.
    for (std::size_t i = 0; i < std::min(named, names.size()); ++i)
      shown += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > named)
      shown += tr_format(tr(language, "objectsNamespacesRefusedMore"),
                         {{"count", std::to_string(names.size() - named)}});
    lines.push_back(tr_plural(language, "objectsNamespacesRefused",
                              static_cast<std::int64_t>(names.size()),
                              {{"context", group->context}, {"kind", kinds}, {"names", shown}}));
  }
  return lines;
}

void partial_read_notice(Frame& frame, Language language, const ObjectListState& state) {
  const Palette& p = current_palette();
  // An object left out of an answer is a read that failed too.
  const std::size_t failed = state.read_errors.size() + state.read_left_out.size();
  if (failed > 0) {
    draw_image(frame, icon_image(Icon::Info, p.warning));
    ImGui::SameLine();
    styled_label(frame, tr_plural(language, "objectsPartial", static_cast<std::int64_t>(failed)),
                 style(13, p.warning));
    if (ImGui::IsItemHovered()) {
      std::string all;
      for (const auto& error : state.read_errors) all += (all.empty() ? "" : "\n") + error;
      for (const auto& notice : state.read_left_out) all += (all.empty() ? "" : "\n") + notice;
      ImGui::BeginTooltip();
      // Unformatted output, because error text may contain a percent sign that a format call would
      // interpret.
      ImGui::TextUnformatted(all.c_str());
      ImGui::EndTooltip();
    }
  }
  for (const std::string& line : refused_namespace_lines(language, state.read_refused)) {
    draw_image(frame, icon_image(Icon::Info, p.warning));
    ImGui::SameLine();
    LabelStyle s = style(13, p.warning);
    s.wrap = true;
    styled_label(frame, line, s);
  }
}

void draw_usage_cell(Frame& frame, const UsageCell& cell) {
  const Palette& p = current_palette();
  const Rgba colour = tone_colour(p, usage_tone(cell.tone, cell.dim));
  // Taken before anything is drawn, since the cursor moves on; the bar and the tooltip area are
  // both placed from it.
  const ImVec2 start = ImGui::GetCursorScreenPos();
  if (cell.bar) {
    const float line = ImGui::GetTextLineHeight();
    // Centres the 4-point bar on the text line: a line height of 14 puts it 5 points down.
    const ImVec2 at(start.x, start.y + (line - 4) * 0.5f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + 28, at.y + 4), to_u32(p.border));
    const float filled = usage_bar_fill(*cell.bar);
    const Rgba fill = tone_colour(p, usage_tone(cell.tone, true));
    draw->AddRectFilled(at, ImVec2(at.x + filled, at.y + 4), to_u32(fill));
    // Draw-list shapes take no layout space, so this reserves the bar's width; without it the
    // value text would be drawn over the bar.
    ImGui::Dummy(ImVec2(28, line));
    ImGui::SameLine(0, 6);
  }
  styled_label(frame, cell.value_text, style(13, colour));
  // The hover area runs from the cell's start to the right edge of the last item, so it covers the
  // bar as well as the text. It must be tested straight after the label, before another item
  // replaces that rectangle.
  if (!cell.tooltip.empty() &&
      ImGui::IsMouseHoveringRect(start, ImVec2(ImGui::GetItemRectMax().x, start.y + 26))) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(cell.tooltip.c_str());
    ImGui::EndTooltip();
  }
}

}  // namespace table_parts
}  // namespace tarvelin::app
