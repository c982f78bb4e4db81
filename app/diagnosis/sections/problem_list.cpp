/*
 * Draws the diagnostics panel from top to bottom: the title with its class chips, the problem
 * blocks, the capacity of the healthy nodes and the closed diagnosis sections. The chips write the
 * filter in DiagState before the rows are drawn, so a click takes effect on the list in the same
 * frame. Chips, row text, usage gaps and the capacity plan are worked out by functions that draw
 * nothing. The measured row heights stay in frame memory between frames, so that rows out of sight
 * can be replaced by empty space.
 */
#include "app/diagnosis/sections/problem_list.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <vector>

#include "app/diagnosis/sections/diag_sections.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/services/frame_outbox.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

// The filter is one byte that holds either a class or no_problem_filter, so classes are converted
// here before they are compared with it or stored in it.
std::uint8_t byte_of(core::ProblemKind kind) { return static_cast<std::uint8_t>(kind); }

// The size is changed on a local copy of the image and makes it square.
void kind_icon(ui::Frame& frame, std::string_view kind, float size) {
  ImageSource image = kind_icon_image(kind);
  image.size = ImVec2(size, size);
  draw_image(frame, image);
}

void problems_header(ui::Frame& frame, Language language, DiagState& state,
                     const std::vector<core::WorkloadProblem>& rows) {
  // Chips that do not fit the row go on to the next line, whole.
  ui::WrappedRow row;
  const std::string_view title = tr(language, "diagProblems");
  {
    const FontScope font(frame, 15, true);
    // Each item is announced to the row with its size before it is drawn. The scope has to use the
    // same size and weight as the label below, or the wrap would be decided on a wrong width.
    row.next(ImGui::CalcTextSize(title.data(), title.data() + title.size()));
  }
  styled_label(frame, title, {.size = 15, .colour = {}, .strong = true, .wrap = false});
  const Palette& p = current_palette();
  // The chips are computed once before the loop, so a click inside it changes the filter but not
  // the chips still to be drawn in this frame.
  for (const ProblemChip& chip : problem_chips(rows, state.problem_filter)) {
    const std::string text = std::string(tr(language, core::problem_class_key(chip.kind))) + " " +
                             std::to_string(chip.count);
    {
      const FontScope font(frame, 11);
      // The button's size depends on the active font, hence the 11-point scope around the
      // measurement alone.
      row.next(ui::button_size(text.c_str()));
    }
    if (chip.selected) ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(selection_fill(p)));
    const bool clicked =
        small_button(frame, text, "diag-chip-" + std::to_string(byte_of(chip.kind)));
    if (chip.selected) ImGui::PopStyleColor();
    // One class is active at a time: clicking the selected chip removes the filter, clicking
    // another replaces it.
    if (clicked) state.problem_filter = chip.selected ? no_problem_filter : byte_of(chip.kind);
  }
  // Reads the filter after the chips may have changed it, so this entry appears or goes in the
  // same frame as the click.
  if (state.problem_filter != no_problem_filter) {
    FontScope font(frame, 11);
    const ImVec2 size = ImGui::CalcTextSize(tr(language, "diagShowAll").data());
    row.next(size);
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.accent));
    // The part after "###" gives an id that does not depend on the language. The size was measured
    // without it and is passed on, since a Selectable of zero width would fill the rest of the
    // row.
    const std::string label = std::string(tr(language, "diagShowAll")) + "###diag-show-all";
    ui::text_dump_resume();
    if (ImGui::Selectable(label.c_str(), false, 0, size)) state.problem_filter = no_problem_filter;
    ImGui::PopStyleColor();
  }
  row.end();
}

// The problem and its member lines each get their own HoverBlock, so a click on a member opens
// that member's object and not the problem's. The index is the position in the unfiltered list, so
// ids do not shift when the filter changes.
void problem_block(ui::Frame& frame, Language language, DiagState& state,
                   const core::WorkloadProblem& row, std::size_t index) {
  const Palette& p = current_palette();
  const Rgba colour = row.severity == core::Severity::critical ? p.error : p.warning;
  const DiagObjectRef target = cause_target_ref(row.object);
  const std::string id = "problem/" + std::to_string(index);
  {
    HoverBlock block(id);
    add_space(2);
    ImGui::Indent(8);
    kind_icon(frame, target.kind, 14);
    ImGui::SameLine();
    styled_label(frame, row.name,
                 {.size = 13, .colour = {}, .strong = true, .monospace = true, .wrap = false});
    if (row.namespace_name) {
      ImGui::SameLine();
      styled_label(frame, *row.namespace_name, {.size = 11, .colour = p.text_weak, .wrap = false});
    }
    ImGui::SameLine();
    styled_label(frame, row.context, {.size = 11, .colour = p.text_weak, .wrap = false});
    ImGui::SameLine();
    styled_label(frame, row.headline, {.size = 13, .colour = colour});
    // Text taken from the scheduler is set small and monospaced, other causes in the normal face.
    if (row.scheduler_text) {
      styled_label(frame, row.cause, {.size = 11, .colour = p.text_weak, .monospace = true});
    } else {
      styled_label(frame, row.cause, {.size = 13, .colour = p.text_weak});
    }
    if (row.detail) {
      small_text(frame, row.detail->title);
      for (const auto& line : row.detail->lines) {
        styled_label(frame, line, {.size = 11, .colour = p.text_weak, .monospace = true});
      }
    }
    if (row.change) small_text(frame, *row.change);
    ImGui::Unindent(8);
    add_space(2);
    const HoverBlock::Outcome outcome = block.end(colour);
    // The whole row's text goes along with the click, while a member below passes its own line.
    handle_object_click(frame, outcome, language, state, target, problem_row_text(row), id);
  }
  for (std::size_t i = 0; i < row.lines.size(); ++i) {
    const core::CauseLine& line = row.lines[i];
    const DiagObjectRef link = cause_target_ref(line.link);
    // Extends the problem's id: the first member of the row at index 3 is "problem/3/member/0".
    const std::string member = id + "/member/" + std::to_string(i);
    HoverBlock block(member);
    add_space(2);
    ImGui::Indent(8);
    kind_icon(frame, link.kind, 12);
    ImGui::SameLine();
    styled_label(frame, line.subject, {.size = 11, .colour = {}, .monospace = true, .wrap = false});
    ImGui::SameLine();
    small_text(frame, line.text);
    ImGui::Unindent(8);
    add_space(2);
    const HoverBlock::Outcome outcome = block.end();
    handle_object_click(frame, outcome, language, state, link, line.text, member);
  }
}

void capacity_part(ui::Frame& frame, Language language, DiagState& state,
                   const core::ClusterDiagnostics& report) {
  // The plan points into the report, so it is built anew on each draw and not kept.
  const CapacityPlan plan = capacity_plan(report);
  styled_label(frame, tr(language, "diagCapacity"),
               {.size = 15, .colour = {}, .strong = true, .wrap = false});
  ImGui::SameLine();
  small_text(frame,
             tr_plural(language, "diagHealthyNodes", static_cast<std::int64_t>(plan.healthy.size()),
                       {{"total", std::to_string(plan.total)}}));
  // No nodes at all and no healthy node among several are told apart: a total of 0 stops here, 5
  // nodes with none healthy stop at the next check. The count in the heading is drawn in both
  // cases.
  if (plan.total == 0) {
    styled_text(frame, tr(language, "diagNoNodeReported"));
    return;
  }
  if (plan.healthy.empty()) {
    styled_text(frame, tr(language, "diagAllNodesFaulty"));
    return;
  }
  if (plan.kubelet_instant) small_text(frame, tr(language, "diagUsageKubeletInstant"));
  // One notice stands for a whole context, so its nodes below carry no note of their own.
  for (const auto& gap : plan.gaps) usage_source_notice(frame, language, gap);
  for (std::size_t i = 0; i < plan.healthy.size(); ++i) {
    // Both lists are filled in the same order and have the same length, so one index serves both.
    node_link(frame, language, state, *plan.healthy[i], plan.notes[i]);
    add_space(4);
  }
}

}  // namespace

UsageGap usage_gap_of(std::string context, const core::UsageStatus* source) {
  // Starts as no source, which also remains the answer when a source exists but reports no
  // failure. Refused access is told apart from other failures, and only the latter keep their
  // message.
  UsageGap gap{std::move(context), UsageGap::Reason::NoSource, {}};
  if (source && source->unavailable) {
    if (source->unavailable->kind == core::UsageUnavailable::Kind::Forbidden) {
      gap.reason = UsageGap::Reason::AccessDenied;
    } else {
      gap.reason = UsageGap::Reason::Unreachable;
      gap.message = source->unavailable->message;
    }
  }
  return gap;
}

void usage_source_notice(ui::Frame& frame, Language language, const UsageGap& gap) {
  std::string text;
  switch (gap.reason) {
    case UsageGap::Reason::AccessDenied:
      text = tr_format(tr(language, "usageUnavailableAccess"), {{"context", gap.context}});
      break;
    case UsageGap::Reason::Unreachable:
      text = tr_format(tr(language, "usageUnavailableUnreachable"),
                       {{"context", gap.context}, {"reason", gap.message}});
      break;
    case UsageGap::Reason::NoSource:
      text = tr_format(tr(language, "diagUsageNoSource"), {{"context", gap.context}});
      break;
  }
  // A notice that wraps puts its button below it, inside the pane.
  const std::string_view open = tr(language, "diagUsageOpenMetricsSettings");
  ui::WrappedRow row;
  {
    // The scope covers the button's measurement too. It closes before the button is drawn, because
    // small_button is given no size and needs none from here.
    const FontScope font(frame, 11);
    row.next(row.text_size(text));
    small_text(frame, text);
    row.next(ui::button_size(std::string(open).c_str()));
  }
  // The context is part of the id, so several notices in one panel have separate buttons.
  if (small_button(frame, open, "diag-metrics-settings/" + gap.context)) {
    open_metrics_server_panel(frame.memory, gap.context);
  }
  // Asks about the item drawn last, which is the button, so nothing may be drawn between the two.
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ui::text_dump_resume();
    const std::string_view hint = tr(language, "usageInstallHint");
    ImGui::TextUnformatted(hint.data(), hint.data() + hint.size());
    ImGui::EndTooltip();
  }
  row.end();
}

// A row can belong to several classes, and one match is enough.
bool row_has_kind(const core::WorkloadProblem& row, std::uint8_t kind) {
  return std::any_of(row.kinds.begin(), row.kinds.end(),
                     [&](core::ProblemKind k) { return byte_of(k) == kind; });
}

std::vector<ProblemChip> problem_chips(const std::vector<core::WorkloadProblem>& rows,
                                       std::uint8_t filter) {
  std::vector<ProblemChip> chips;
  for (const core::ProblemKind kind : problem_chip_order) {
    // A row counts once for each of its classes, so the chips can add up to more than the rows.
    // With one row that is crash loop and not ready and another that is not ready, the chips show
    // 1 and 2 for two rows.
    const auto count = static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(),
        [&](const core::WorkloadProblem& row) { return row_has_kind(row, byte_of(kind)); }));
    const bool selected = byte_of(kind) == filter;
    // The selected class stays even at zero, for instance after new data removed its last row, so
    // that its chip can still be clicked to clear the filter.
    if (count > 0 || selected) chips.push_back({kind, count, selected});
  }
  return chips;
}

// Parts are joined by spaces and absent ones are left out: headline A, cause B, detail C with
// lines D and E, and change F give "A B C D E F".
std::string problem_row_text(const core::WorkloadProblem& row) {
  std::string text = row.headline + " " + row.cause;
  if (row.detail) {
    text += " " + row.detail->title + " ";
    for (std::size_t i = 0; i < row.detail->lines.size(); ++i) {
      if (i > 0) text += " ";
      text += row.detail->lines[i];
    }
  }
  if (row.change) text += " " + *row.change;
  return text;
}

// Works in three passes that build on each other: the healthy nodes, then the gaps of their
// contexts, then a note per node that depends on those gaps. The result points into the report's
// nodes and must not outlive them.
CapacityPlan capacity_plan(const core::ClusterDiagnostics& report) {
  CapacityPlan plan;
  plan.total = report.nodes.size();
  for (const auto& node : report.nodes) {
    // A node must be ready, open to scheduling and free of pressure; failing one of these leaves
    // it in the total but out of the healthy list.
    if (node.ready && !node.unschedulable && node.pressure.empty()) plan.healthy.push_back(&node);
  }
  // One of the two values is enough; a node lacks a reading when both are missing.
  const auto has_reading = [](const core::NodeStatusRow* node) {
    return node->cpu_used_millicores.has_value() || node->memory_used_bytes.has_value();
  };
  // Returns the first entry for the context, or null when the report has none. The callers below
  // check for null.
  const auto source_of = [&](std::string_view context) -> const core::UsageStatus* {
    for (const auto& source : report.usage)
      if (source.context == context) return &source;
    return nullptr;
  };
  // Distinct contexts in the order of their first healthy node. A context without a healthy node
  // is not looked at and so yields no gap.
  std::vector<std::string> contexts;
  for (const auto* node : plan.healthy) {
    if (std::find(contexts.begin(), contexts.end(), node->context) == contexts.end())
      contexts.push_back(node->context);
  }
  for (const auto& context : contexts) {
    const core::UsageStatus* source = source_of(context);
    const bool any_reading =
        std::any_of(plan.healthy.begin(), plan.healthy.end(),
                    [&](const auto* n) { return n->context == context && has_reading(n); });
    // A single node with a reading keeps its context out of the gaps. The flag is never reset, so
    // one such context read from the kubelets turns the panel's remark on.
    if (any_reading) {
      plan.kubelet_instant =
          plan.kubelet_instant || (source && source->node_source == core::UsageSource::kubelet);
      continue;
    }
    plan.gaps.push_back(usage_gap_of(context, source));
  }
  for (const auto* node : plan.healthy) {
    std::optional<std::string_view> note;
    const bool gap = std::any_of(plan.gaps.begin(), plan.gaps.end(),
                                 [&](const UsageGap& g) { return g.context == node->context; });
    // Say context a has n1 with a reading and n2 without: a is no gap, and n2 gets a note, which
    // depends on whether its source lists it as unread. If no healthy node of context b has a
    // reading, b is one gap and its nodes get no note.
    if (!has_reading(node) && !gap) {
      const core::UsageStatus* source = source_of(node->context);
      const bool silent =
          source && std::find(source->unread_nodes.begin(), source->unread_nodes.end(),
                              node->name) != source->unread_nodes.end();
      note = silent ? "diagUsageKubeletSilent" : "diagUsageNoReading";
    }
    // Added for each healthy node, even when empty, because the notes are looked up by the index
    // of the node.
    plan.notes.push_back(note);
  }
  return plan;
}

namespace {

// Heights are indexed by position in the unfiltered list, so a filter change does not discard
// them. The pointer serves for comparison and is not followed.
struct RowHeights {
  const void* rows = nullptr;  // the cached rows they were measured for
  float width = 0;
  std::vector<float> of;  // 0: not drawn yet
};

}  // namespace

void diagnosis_problem_list(ui::Frame& frame, Language language, DiagState& state,
                            const DiagSelection& selection, const DiagViewModel& model) {
  const ProblemRows rows = cached_workload_causes(state, language, model);
  problems_header(frame, language, state, *rows);
  if (rows->empty()) {
    styled_text(frame, tr(language, "diagNoProblemDetail"));
  } else {
    // Hundreds of rows of wrapped text: a row out of sight stands in as
    // space of the height it took when last drawn at this width.
    RowHeights& heights = frame.memory.get_or_insert<RowHeights>("diag-problem-heights");
    const float width = ImGui::GetContentRegionAvail().x;
    // Another list or another width makes the old heights useless, as the text wraps differently.
    // The size check also keeps the index below within the vector. After a reset each row is drawn
    // once to be measured again.
    if (heights.rows != rows.get() || heights.width != width || heights.of.size() != rows->size()) {
      heights = RowHeights{rows.get(), width, std::vector<float>(rows->size(), 0)};
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const auto& row = (*rows)[i];
      if (state.problem_filter != no_problem_filter && !row_has_kind(row, state.problem_filter))
        continue;
      // Counted before the check for visibility, so rows replaced by space count as shown.
      ++shown;
      const float height = heights.of[i];
      // Capture mode's text dump logs every row, seen or not.
      if (height > spacing && !ImGui::GetCurrentContext()->LogEnabled &&
          !ImGui::IsRectVisible(ImVec2(std::max(width, 1.0f), height))) {
        // ImGui adds the item spacing after the Dummy, so it is taken off here: a row measured at
        // 60 with a spacing of 4 gets a Dummy of 56 and still takes 60. The test for a height
        // above the spacing keeps this positive and sends unmeasured rows on to be drawn.
        ImGui::Dummy(ImVec2(std::max(width, 1.0f), height - spacing));
        continue;
      }
      const float top = ImGui::GetCursorPosY();
      problem_block(frame, language, state, row, i);
      // The difference of the cursor positions includes the trailing spacing. It is taken again
      // each time the row is drawn, so the stored height follows the latest drawing.
      heights.of[i] = ImGui::GetCursorPosY() - top;
    }
    // Reached with rows present, so a count of zero means that the filter excluded them all.
    if (shown == 0) styled_text(frame, tr(language, "diagNoProblemForFilter"));
  }
  ImGui::Separator();
  // Capacity is taken from the whole snapshot, so the class filter does not change it.
  capacity_part(frame, language, state, model.snapshot());
  for (const DiagView view : all_diag_views) {
    diagnosis_sections(frame, language, state, selection, model, view, false);
  }
}

}  // namespace tarvelin::app
