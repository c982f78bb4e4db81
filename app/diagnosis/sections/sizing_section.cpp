/*
 * Draws the sizing section as either the history view or the now view. sizing_section chooses from
 * the mode and the loaded history; for the now view it keeps prepared rows in the frame's memory
 * and rebuilds them when their inputs change. draw_sizing_now then handles Escape and the toolbar,
 * applies a preset selection, and lays out the chart and the two pod lists. Chart and lists share
 * one selected pod, stored under sizing_selected_id, and clicks from both go through
 * select_sizing_pod.
 */
#include "app/diagnosis/sections/sizing_section.hpp"

#include <imgui.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/diagnosis/header/diag_notices.hpp"
#include "app/diagnosis/sections/diag_sections.hpp"
#include "app/diagnosis/sections/problem_list.hpp"
#include "app/diagnosis/sections/sizing_chart.hpp"
#include "app/diagnosis/sections/sizing_history.hpp"
#include "app/diagnosis/sections/sizing_model.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/widgets/formatters.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// One key per resource, such as diag-sizing-zoom/1 for memory, so a zoom over bytes is not applied
// to the millicore axes and each resource keeps its own.
std::string zoom_id(std::uint8_t resource) {
  return "diag-sizing-zoom/" + std::to_string(resource);
}

// Any value other than sizing_memory gets the CPU format. The number passed in is in the chart's
// own unit, bytes or millicores.
SizingFormatter formatter_of(std::uint8_t resource) {
  if (resource == sizing_memory) return [](double v) { return format_bytes(v); };
  return [](double v) { return format_cpu_cores(v); };
}

// Writes straight to state: a toggle changes sizing_resource at once, while the caller goes on
// with the resource it read before this call.
void sizing_now_toolbar(ui::Frame& frame, Language language, DiagState& state,
                        std::string_view zoom) {
  sizing_mode_switch(frame, language, state, false);
  ImGui::SameLine();
  if (small_toggle(frame, tr(language, "diagMemory"), "diagMemory", state.sizing_resource == 1))
    state.sizing_resource = 1;
  ImGui::SameLine();
  if (small_toggle(frame, tr(language, "diagCpu"), "diagCpu", state.sizing_resource == 0))
    state.sizing_resource = 0;
  ImGui::SameLine();
  small_text(frame, tr(language, "diagSizingHint"));
  ImGui::SameLine();
  if (has_sizing_zoom(frame, zoom)) {
    // Removing the entry is the whole reset, as the zoom lives only under this key in the frame's
    // memory.
    if (small_button(frame, tr(language, "diagZoomReset"), "diag-sizing-zoom-reset"))
      frame.memory.remove(zoom);
  } else {
    small_text(frame, tr(language, "diagSizingZoomHint"));
  }
}

enum class ListKind : std::uint8_t { Requests, Limits };

// Draws one titled list and returns the key of the row under the pointer, or none. Clicks are
// dealt with inside, but hover is returned, because the caller has two lists and must merge them
// into one result.
std::optional<SizingPodKey> sizing_pod_list(ui::Frame& frame, Language language, DiagState& state,
                                            std::string_view title_key, std::string_view all_key,
                                            const std::vector<const core::PodStatusRow*>& pods,
                                            ListKind kind, std::uint8_t resource,
                                            const SizingFormatter& formatter) {
  const Palette& p = current_palette();
  // The same pod can be in both lists, so each list's title key goes on the ID stack to keep their
  // row ids apart. Both ends of the text are passed because a string_view need not end in a null.
  // Each way out has to pop it again.
  ImGui::PushID(title_key.data(), title_key.data() + title_key.size());
  styled_label(frame, tr(language, title_key),
               {.size = 13, .colour = {}, .strong = true, .monospace = false, .wrap = false});
  ImGui::SameLine();
  small_text_owned(frame, std::to_string(pods.size()));
  if (pods.empty()) {
    styled_text(frame, tr(language, all_key));
    ImGui::PopID();
    return std::nullopt;
  }
  // Read once before the loop, so a click on a row does not change the highlighting of the rows
  // after it; the new selection shows on the next draw.
  const std::optional<SizingPodKey> selection = read_sizing_selection(frame);
  std::optional<SizingPodKey> hovered;
  for (const core::PodStatusRow* pod : pods) {
    SizingPodKey key = sizing_pod_key(*pod);
    const bool selected = selection == key;
    const std::string label = pod->namespace_name + "/" + pod->name;
    // The visible label leaves the context out, but the id includes it: two clusters may both have
    // the same namespace and pod name.
    HoverBlock block(pod->context + "/" + label);
    add_space(2);
    ImGui::Indent(8);
    std::string detail;
    // The requests list shows the QoS class, the limits list the current usage of the chosen
    // resource. Only a missing reading becomes a dash; a reading of 0 goes through the formatter.
    if (kind == ListKind::Requests) {
      const std::string qos =
          pod->qos_class ? *pod->qos_class : std::string(tr(language, "diagQosUnknown"));
      detail = tr_format(tr(language, "diagQos"), {{"value", qos}});
    } else {
      const std::optional<double>& used =
          resource == sizing_memory ? pod->memory_usage_bytes : pod->cpu_usage_millicores;
      detail = tr_format(tr(language, "diagUsed"), {{"value", used ? formatter(*used) : "\u2014"}});
    }
    // Beside a long name the detail moves below it whole instead of
    // wrapping in the sliver left at the right edge.
    ui::WrappedRow line;
    {
      // Measured at the size and weight the label is drawn with below, as the line break and the
      // background both depend on it. The background goes into the draw list first, so it lies
      // under the text.
      const FontScope font(frame, 13, selected);
      const ImVec2 size = ImGui::CalcTextSize(label.c_str());
      line.next(size);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      if (selected)
        ImGui::GetWindowDrawList()->AddRectFilled(at, {at.x + size.x, at.y + size.y},
                                                  to_u32(p.raised));
    }
    styled_label(frame, label,
                 {.size = 13, .colour = {}, .strong = selected, .monospace = false, .wrap = false});
    {
      const FontScope font(frame, 11);
      line.next(line.text_size(detail));
    }
    small_text(frame, detail);
    line.end();
    ImGui::Unindent(8);
    add_space(2);
    const HoverBlock::Outcome row = block.end();
    if (row.hovered) hovered = key;
    // The first click selects; a click on the row already selected opens the pod, which is why the
    // tooltip below appears on the selected row alone.
    if (row.clicked) select_sizing_pod(frame, state, *pod);
    if (selected && row.hovered) {
      ImGui::BeginTooltip();
      platform::ui::text_dump_resume();
      small_text(frame, tr(language, "diagClickAgainToOpen"));
      ImGui::EndTooltip();
    }
    object_context_menu(frame, row.secondary, language, state, pod_object_ref(*pod), std::nullopt,
                        "diag-sizing-row-menu/" + pod->context + "/" + label);
  }
  ImGui::PopID();
  return hovered;
}

// The kubelet note (CPU only) and one notice per context without usage.
void usage_gap_notices(ui::Frame& frame, Language language, const std::vector<UsageGap>& gaps,
                       bool kubelet_instant, bool show_kubelet_note) {
  // The caller passes true for CPU only, so with memory chosen the note is left out even when
  // kubelet_instant is set.
  if (show_kubelet_note && kubelet_instant)
    small_text(frame, tr(language, "diagUsageKubeletInstant"));
  for (const UsageGap& gap : gaps) usage_source_notice(frame, language, gap);
}

void sizing_chart_or_empty(ui::Frame& frame, Language language, DiagState& state,
                           const SizingNowPoints& points, bool has_gaps,
                           const SizingFormatter& formatter, const SizingNowLayout& layout,
                           std::string_view zoom) {
  if (points.points.empty()) {
    // The wording depends on whether some context gave no usage: if so the empty chart may be due
    // to that, otherwise another text is shown.
    styled_text(frame, tr(language, has_gaps ? "diagSizingEmpty" : "diagSizingEmptyNoRequest"));
    return;
  }
  const SizingChartClick click =
      draw_sizing_chart(frame, language, points.points, formatter, zoom, layout.chart_width,
                        layout.chart_height, "diagAxisUsage", state.presets.zoom);
  // The index counts in points.points, and pods is parallel to it, so it finds the pod row
  // directly. A click that hit no point changes nothing here.
  if (click.clicked && click.index) select_sizing_pod(frame, state, *points.pods[*click.index]);
}

}  // namespace

// The name goes before the namespace here, the reverse of the order in sizing_pod_key.
DiagObjectRef pod_object_ref(const core::PodStatusRow& pod) {
  return {pod.context, "Pod", pod.name, pod.namespace_name};
}

void select_sizing_pod(ui::Frame& frame, DiagState& state, const core::PodStatusRow& pod) {
  SizingPodKey key = sizing_pod_key(pod);
  // Compared before anything is stored: storing first would make each click look like a second one
  // and open the pod. On a repeat the selection is left as it is and only the action is queued.
  if (read_sizing_selection(frame) == key) {
    state.row_actions.push_back(clone_object_ref(pod_object_ref(pod)));
    return;
  }
  frame.memory.insert(sizing_selected_id, std::move(key));
}

// Builds the rows on each call, which costs several walks over the pods; sizing_section uses the
// other overload with its kept rows.
void draw_sizing_now(ui::Frame& frame, Language language, DiagState& state,
                     std::span<const core::PodStatusRow* const> pods,
                     const std::vector<core::UsageStatus>& sources, bool own_tab) {
  draw_sizing_now(frame, language, state, sizing_now_rows(pods, sources, state.sizing_resource),
                  own_tab);
}

void draw_sizing_now(ui::Frame& frame, Language language, DiagState& state,
                     const SizingNowRows& rows, bool own_tab) {
  // Copied before the toolbar can change it. The rows were built for this resource, so formatter,
  // zoom key and list details must stay with it until the end of this call, even if a toggle is
  // clicked meanwhile.
  const std::uint8_t resource = state.sizing_resource;
  const std::string zoom = zoom_id(resource);
  // Handled before the chart and lists are drawn, so they already see the cleared selection.
  // Without a selection the key is not looked at here.
  if (read_sizing_selection(frame) && ui::key_pressed(ui::Key::Escape))
    clear_sizing_selection(frame);

  sizing_now_toolbar(frame, language, state, zoom);
  const UsageGaps& gaps = rows.gaps;
  usage_gap_notices(frame, language, gaps.gaps, gaps.kubelet_instant, resource == sizing_cpu);

  const SizingFormatter formatter = formatter_of(resource);
  const SizingNowPoints& points = rows.points;
  // The preset is asked for only once there are points to match, so an empty chart does not use it
  // up. If no name contains the text, the selection stays as it was.
  if (!points.points.empty()) {
    if (auto needle = preset_once(frame, state.presets.select, "TARVELIN_DIAG_SELECT", "sizing")) {
      if (auto i = preset_sizing_point(points.points, *needle))
        frame.memory.insert(sizing_selected_id, sizing_pod_key(*points.pods[*i]));
    }
  }
  const std::vector<const core::PodStatusRow*>& no_requests = rows.without_requests;
  const std::vector<const core::PodStatusRow*>& no_limits = rows.without_limits;

  // Taken after the toolbar and notices, so the layout divides only the space they left.
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const SizingNowLayout layout = sizing_now_layout(own_tab, available.x, available.y);
  std::optional<SizingPodKey> hovered;
  const auto lists_in_columns = [&] {
    // ImGui wants EndTable only after a BeginTable that returned true; on false neither list is
    // drawn and hovered stays empty.
    if (!ImGui::BeginTable("diag-sizing-columns", 2, ImGuiTableFlags_SizingStretchSame)) return;
    ImGui::TableNextColumn();
    hovered =
        sizing_pod_list(frame, language, state, "diagWithoutRequests", "diagAllPodsHaveRequests",
                        no_requests, ListKind::Requests, resource, formatter);
    ImGui::TableNextColumn();
    auto second =
        sizing_pod_list(frame, language, state, "diagWithoutLimits", "diagAllPodsHaveLimits",
                        no_limits, ListKind::Limits, resource, formatter);
    // The second list counts only when the first reported no hovered row.
    if (!hovered) hovered = std::move(second);
    ImGui::EndTable();
  };
  const auto chart = [&] {
    sizing_chart_or_empty(frame, language, state, points, !gaps.gaps.empty(), formatter, layout,
                          zoom);
  };
  if (!own_tab) {
    chart();
    add_space(8);
    lists_in_columns();
  } else if (layout.side_by_side) {
    // The group makes the whole chart one item, so SameLine puts the lists beside all of it rather
    // than beside its last element.
    ImGui::BeginGroup();
    chart();
    ImGui::EndGroup();
    ImGui::SameLine();
    // A width of 0 takes what is left of the line, and the chart's height makes long lists scroll
    // next to it. EndChild has to follow whatever BeginChild returns, unlike with tables.
    ImGui::BeginChild("diag-sizing-lists", ImVec2(0, layout.chart_height));
    hovered =
        sizing_pod_list(frame, language, state, "diagWithoutRequests", "diagAllPodsHaveRequests",
                        no_requests, ListKind::Requests, resource, formatter);
    add_space(8);
    auto second =
        sizing_pod_list(frame, language, state, "diagWithoutLimits", "diagAllPodsHaveLimits",
                        no_limits, ListKind::Limits, resource, formatter);
    if (!hovered) hovered = std::move(second);
    ImGui::EndChild();
  } else {
    chart();
    add_space(8);
    // With no size given the child fills the remaining space, so the lists scroll while the chart
    // above stays put.
    ImGui::BeginChild("diag-sizing-lists");
    lists_in_columns();
    ImGui::EndChild();
  }
  // Runs after both lists, as either can supply the pod, and also with none, so that the end of a
  // hover is passed on too.
  sizing_list_hover(frame, hovered);
}

bool sizing_history_worth_showing(const DiagState& state,
                                  const std::vector<std::string>& contexts) {
  if (!state.loader) return true;
  const auto& slot = state.loader->sizing();
  // Until an answer for exactly these contexts is there, the result is yes. The vectors are
  // compared in order, so the same contexts in another order count as a different request.
  if (!slot.request || slot.request->contexts != contexts || !slot.answer) return true;
  const core::SizingAnswers& answer = *slot.answer;
  if (answer.resolutions.empty() || answer.pods.empty()) return false;
  // One pod is enough, and the limit is inclusive: a span of 86,400 seconds, one day, passes and
  // 86,399 does not.
  return std::ranges::any_of(
      answer.pods, [](const core::PodSizing& pod) { return span_seconds(pod) >= 86'400; });
}

void sizing_section(ui::Frame& frame, const SectionInputs& inputs) {
  const std::vector<std::string>& contexts = inputs.model.contexts();
  // An explicit History choice skips the checks; Auto needs both a running collector and history
  // worth showing. In all other cases the now view is drawn.
  const bool history = inputs.state.sizing_mode == SizingMode::History ||
                       (inputs.state.sizing_mode == SizingMode::Auto &&
                        collector_running_anywhere(inputs.state, contexts) &&
                        sizing_history_worth_showing(inputs.state, contexts));
  if (history) {
    sizing_history_view(frame, inputs.language, inputs.state, inputs.scope_pods, contexts,
                        inputs.model.answer->request.namespaces, inputs.standalone);
    return;
  }
  // Kept while the answer, the problem filter (which picks the scope pods)
  // and the resource stay; the held answer keeps the pods pointed at alive.
  struct RowsCache {
    // Holding the answer also makes the pointer comparison below reliable: its address cannot be
    // reused for a newer answer while the cache still owns it.
    std::shared_ptr<const core::DiagAnswer> answer;
    std::uint8_t filter = no_problem_filter;
    std::uint8_t resource = 0;
    SizingNowRows rows;
  };
  RowsCache& cache = frame.memory.get_or_insert<RowsCache>("diag-sizing-now-rows");
  // The scope pods and usage sources are not compared themselves, so they must change only
  // together with the answer or the filter; otherwise old rows would stay on screen. A resource
  // toggled in the toolbar is picked up here on the next call.
  if (cache.answer != inputs.model.answer || cache.filter != inputs.state.problem_filter ||
      cache.resource != inputs.state.sizing_resource) {
    cache = RowsCache{
        inputs.model.answer, inputs.state.problem_filter, inputs.state.sizing_resource,
        sizing_now_rows(inputs.scope_pods, inputs.report.usage, inputs.state.sizing_resource)};
  }
  draw_sizing_now(frame, inputs.language, inputs.state, cache.rows, inputs.standalone);
}

}  // namespace tarvelin::app
