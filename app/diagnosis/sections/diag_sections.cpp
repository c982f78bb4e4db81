/*
 * Draws one collapsible section of the diagnosis panel or tab: a clickable header with a one-line
 * summary, and the body while the section is open. Each frame, diagnosis_sections takes the
 * filtered pods and the summary from caches in frame.memory, draws the header, applies a click and
 * then hands the body its inputs. The summary comes from a per-view builder that counts rows over
 * the loaded answer and fills a translated template. Both caches compare the answer and the filter
 * with the current ones before reuse, so a new answer or another filter rebuilds them. The pod
 * lists hold plain pointers into the report, which is valid only while the answer behind them is
 * held.
 */
#include "app/diagnosis/sections/diag_sections.hpp"

#include <imgui.h>

#include <algorithm>
#include <memory>

#include "app/diagnosis/sections/checks_section.hpp"
#include "app/diagnosis/sections/saturation_section.hpp"
#include "app/diagnosis/sections/section_body.hpp"
#include "app/diagnosis/sections/sizing_model.hpp"
#include "app/diagnosis/sections/state_bands_section.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/diagnosis/diag_orders.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

std::string window_summary(Language language, std::string_view key, const std::string& window) {
  return tr_format(tr(language, key), {{"window", window}});
}

// The checks run from the most to the least basic: no series at all reads as a store error even
// when the report has no nodes either, then no nodes, then no rows for the window. Only after
// these are rows counted, so the total in the final text is never zero.
std::string saturation_summary(Language language, const DiagViewModel& model,
                               const std::string& window) {
  const auto& series = model.answer->node_series;
  const core::ClusterDiagnostics& report = model.snapshot();
  if (!series) return std::string(tr(language, "diagHistoryStoreError"));
  if (report.nodes.empty()) return std::string(tr(language, "diagNoNodeReported"));
  const auto rows =
      build_saturation_rows(report.nodes, *series, format_cpu_pair, format_bytes_pair);
  if (rows.empty()) return window_summary(language, "diagSaturationEmptySummary", window);
  // A node whose peak equals the threshold already counts as hot.
  const auto hot = std::count_if(rows.begin(), rows.end(), [](const SaturationRow& row) {
    return row.peak >= saturation_threshold;
  });
  if (hot == 0) {
    return tr_format(tr(language, "diagSaturationCalm"), {{"window", window}, {"threshold", "90"}});
  }
  return tr_format(tr(language, "diagSaturationSummary"), {{"window", window},
                                                           {"count", std::to_string(hot)},
                                                           {"total", std::to_string(rows.size())},
                                                           {"threshold", "90"}});
}

// Rebuilds the bands of the pods over the whole window just to count them, which is why the result
// is cached by the caller.
std::string state_summary(Language language, const DiagViewModel& model, std::int64_t window_s,
                          const std::string& window) {
  const auto& pod_states = model.answer->pod_states;
  if (!pod_states) return std::string(tr(language, "diagBandsUnavailableShort"));
  // The window ends when the report was generated, not at the present moment, so the same answer
  // gives the same bands however late it is viewed. The clock stands in only when the timestamp
  // doesn't parse.
  const std::int64_t now = core::rfc3339_ms(model.snapshot().generated_at).value_or(now_unix_ms());
  const auto rows = build_state_band_rows(*pod_states, band_window_start_ms(now, window_s), now);
  if (rows.empty()) return window_summary(language, "diagBandsEmptySummary", window);
  // Three changes make a pod flapping; two, such as one drop and one recovery, do not. The stuck
  // count below is a separate pass over the same rows, so the two figures need not add up to the
  // pod count.
  const auto flapping =
      std::count_if(rows.begin(), rows.end(), [](const BandRow& row) { return row.changes > 2; });
  const auto stuck = std::count_if(rows.begin(), rows.end(), band_row_stuck);
  return tr_format(tr(language, "diagBandsSummary"), {{"window", window},
                                                      {"pods", std::to_string(rows.size())},
                                                      {"flapping", std::to_string(flapping)},
                                                      {"stuck", std::to_string(stuck)}});
}

std::string sizing_summary(Language language, const DiagState& state,
                           std::span<const core::PodStatusRow* const> pods) {
  // Resource 1 is memory and every other value falls to CPU. The choice affects only the measured
  // count, since the two counts of missing requests and limits take the pods alone.
  const bool memory = state.sizing_resource == 1;
  const auto measured = std::count_if(pods.begin(), pods.end(), [&](const core::PodStatusRow* pod) {
    const auto usage = memory ? pod->memory_usage_bytes : pod->cpu_usage_millicores;
    const auto request = memory ? pod->memory_request_bytes : pod->cpu_request_millicores;
    // Both figures have to be present and above zero. A pod with usage 120 and request 0 is not
    // measured, nor is one with a request but no usage reading.
    return usage && *usage > 0 && request && *request > 0;
  });
  return tr_format(tr(language, "diagSizingSummary"),
                   {{"measured", std::to_string(measured)},
                    {"noRequests", std::to_string(pods_without_requests(pods).size())},
                    {"noLimits", std::to_string(pods_without_limits(pods).size())}});
}

std::string events_summary(Language language, const core::ClusterDiagnostics& report) {
  const auto groups = core::warning_reason_groups(report.events);
  if (groups.empty()) return std::string(tr(language, "diagNoWarningInWindow"));
  std::size_t distinct = 0;
  std::int64_t occurrences = 0;
  for (const auto& group : groups) {
    distinct += group.events.size();
    // An event with a count of zero still happened once, so it adds 1. Three events counted 0, 5
    // and 1 give 3 distinct and 7 occurrences.
    for (const auto* event : group.events) occurrences += std::max<std::int32_t>(event->count, 1);
  }
  return tr_format(tr(language, "diagEventsSummary"), {{"distinct", std::to_string(distinct)},
                                                       {"occurrences", std::to_string(occurrences)},
                                                       {"reasons", std::to_string(groups.size())}});
}

}  // namespace

// Returns pointers into report.pods in report order, so the report must outlive the result and its
// pod list must not be changed meanwhile.
std::vector<const core::PodStatusRow*> pods_in_view(const core::ClusterDiagnostics& report,
                                                    std::uint8_t problem_filter) {
  std::vector<const core::PodStatusRow*> pods;
  // The node kind concerns no single pod, so it keeps the full list just as no filter does.
  const bool all = problem_filter == no_problem_filter ||
                   problem_filter == static_cast<std::uint8_t>(core::ProblemKind::node);
  for (const auto& pod : report.pods) {
    if (!all) {
      // A pod can have several kinds of problem, and one match with the filter is enough to keep
      // it.
      const auto kinds = core::pod_problem_kinds(pod);
      if (std::none_of(kinds.begin(), kinds.end(), [&](core::ProblemKind kind) {
            return static_cast<std::uint8_t>(kind) == problem_filter;
          }))
        continue;
    }
    pods.push_back(&pod);
  }
  return pods;
}

// Needs model.answer to be set for the Checks view, and for the three history views once their
// data has arrived.
std::string section_summary(Language language, const DiagState& state, const DiagViewModel& model,
                            std::span<const core::PodStatusRow* const> pods, DiagView view) {
  const std::string window = format_window(language, state.window);
  const bool from_history =
      view == DiagView::Saturation || view == DiagView::Timeline || view == DiagView::State;
  // This has to come before the switch: while the history is still loading, its absent parts would
  // otherwise be reported as unavailable. Sizing, Events and Checks don't wait for it.
  if (from_history && model.window_history_pending())
    return std::string(tr(language, "diagHistoryLoading"));
  switch (view) {
    case DiagView::Saturation:
      return saturation_summary(language, model, window);
    case DiagView::Timeline: {
      const auto& timeline = model.answer->timeline;
      if (!timeline) return std::string(tr(language, "diagTimelineUnavailableShort"));
      return timeline_summary(language, timeline->timeline.entries, window);
    }
    case DiagView::State:
      return state_summary(language, model, state.window, window);
    case DiagView::Sizing:
      return sizing_summary(language, state, pods);
    case DiagView::Events:
      return events_summary(language, model.snapshot());
    case DiagView::Checks:
      return checks_summary(language, state, model.contexts(), model.answer->request.namespaces);
  }
  // Reached only by a view value that no case names, which gives an empty summary.
  return {};
}

void section_header_row(ui::Frame& frame, bool open, Language language, DiagView view,
                        std::string_view summary) {
  disclosure_triangle(frame, open);
  ImGui::SameLine();
  styled_label(frame, tr(language, diag_view_title_key(view)),
               {.size = 15, .colour = {}, .strong = true, .wrap = false});
  ImGui::SameLine(0, 10);
  // The smaller font must be in force before the measuring below, because CalcTextSize uses the
  // current font and the cut has to match what is drawn.
  FontScope font(frame, 13);
  const float room = ImGui::GetContentRegionAvail().x;
  const ImVec2 size = ImGui::CalcTextSize(summary.data(), summary.data() + summary.size());
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(current_palette().text_weak));
  ui::text_dump_resume();
  // With no room left the whole text is drawn too, since no cut could fit.
  if (size.x <= room || room <= 0) {
    ImGui::TextUnformatted(summary.data(), summary.data() + summary.size());
  } else {
    // Cut at the end with an ellipsis; the whole text shows on hover.
    std::string cut(summary);
    const float ellipsis = ImGui::CalcTextSize("\u2026").x;
    // Measures again after each cut and leaves room for the ellipsis. If nothing fits, the
    // ellipsis alone remains.
    while (!cut.empty() && ImGui::CalcTextSize(cut.c_str()).x + ellipsis > room) {
      cut.pop_back();
      // Bytes of the form 10xxxxxx continue a UTF-8 character and those from 0xC0 up start one.
      // For a final "é" (C3 A9), the pop above takes A9 and the check after this loop takes C3, so
      // the text never ends inside a character.
      while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
        cut.pop_back();
      if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
    }
    cut += "\u2026";
    ImGui::TextUnformatted(cut.c_str());
    // Refers to the last item drawn, so it must directly follow the shortened text.
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(summary.data(), summary.data() + summary.size());
      ImGui::EndTooltip();
    }
  }
  ImGui::PopStyleColor();
}

namespace {

// A summary kept while what it reads stays (the answer and its version, the
// window, the language, the problem filter that picks the pods, the sizing
// resource, and the checks window with the scans answer): the state summary
// alone builds every pod's bands, tens of milliseconds for a month of
// hundreds of pods, and the sizing one walks every pod.
struct SummaryCache {
  // Weak, so a cached summary doesn't keep an old answer in memory. Once that answer is gone,
  // lock() gives null, which can't match a live one.
  std::weak_ptr<const core::DiagAnswer> answer;
  std::uint64_t version = 0;
  std::int64_t window = 0;
  Language language = Language::en;
  std::uint8_t filter = no_problem_filter;
  std::uint8_t resource = 0;
  std::int64_t checks_window = 0;
  std::uint64_t scans_revision = 0;
  std::string text;
};

std::string cached_summary(ui::Frame& frame, Language language, const DiagState& state,
                           const DiagViewModel& model,
                           std::span<const core::PodStatusRow* const> pods, DiagView view) {
  // One entry per view, shared by the tab and the panel, as the text doesn't depend on where it is
  // shown.
  SummaryCache& cache = frame.memory.get_or_insert<SummaryCache>(
      "diag-section-summary/" + std::to_string(static_cast<int>(view)));
  const std::uint64_t scans_revision = state.loader ? state.loader->scans().revision : 0;
  // Anything new that section_summary comes to read must join this comparison and the struct, or
  // the old text stays on screen after it changes.
  if (cache.answer.lock().get() != model.answer.get() || cache.version != model.version() ||
      cache.window != state.window || cache.language != language ||
      cache.filter != state.problem_filter || cache.resource != state.sizing_resource ||
      cache.checks_window != state.checks_window || cache.scans_revision != scans_revision) {
    // The values are matched to the fields by position, so their order must follow the declaration
    // in SummaryCache.
    cache = SummaryCache{model.answer,
                         model.version(),
                         state.window,
                         language,
                         state.problem_filter,
                         state.sizing_resource,
                         state.checks_window,
                         scans_revision,
                         section_summary(language, state, model, pods, view)};
  }
  return cache.text;
}

// The scope pods, shared by the six sections of a frame and kept while the
// answer and the filter stay: the panel walked every pod six times a frame.
// The held answer keeps the pods pointed at alive.
struct ScopePodsCache {
  std::shared_ptr<const core::DiagAnswer> answer;
  std::uint8_t filter = no_problem_filter;
  std::shared_ptr<const std::vector<const core::PodStatusRow*>> pods;
};

std::shared_ptr<const std::vector<const core::PodStatusRow*>> cached_scope_pods(
    ui::Frame& frame, const DiagState& state, const DiagViewModel& model) {
  ScopePodsCache& cache = frame.memory.get_or_insert<ScopePodsCache>("diag-scope-pods");
  // The test for null pods makes a fresh entry fill itself even if its empty answer and default
  // filter happen to match. A filter that matches no pod stores an empty list, not null, so that
  // result is kept as well.
  if (cache.answer != model.answer || cache.filter != state.problem_filter || !cache.pods)
    cache = ScopePodsCache{model.answer, state.problem_filter,
                           std::make_shared<const std::vector<const core::PodStatusRow*>>(
                               pods_in_view(model.snapshot(), state.problem_filter))};
  return cache.pods;
}

}  // namespace

void diagnosis_sections(ui::Frame& frame, Language language, DiagState& state,
                        const DiagSelection& selection, const DiagViewModel& model, DiagView view,
                        bool own_tab) {
  // A handle of its own: the list outlives a rebuild of the cache meanwhile.
  const auto scope = cached_scope_pods(frame, state, model);
  const std::vector<const core::PodStatusRow*>& pods = *scope;
  const std::string summary = cached_summary(frame, language, state, model, pods, view);
  const std::string id =
      "diag-section/" + std::to_string(static_cast<int>(view)) + "/" + (own_tab ? "tab" : "panel");
  // The open flag is stored under an id that differs between tab and panel, so folding a section
  // in one leaves the other alone.
  bool* open = frame.memory.get<bool>(id);
  if (!open) {
    // Used only the first time this id is seen; from then on the stored flag, changed by clicks,
    // decides.
    open = &frame.memory.insert(id, own_tab || state.presets.open == "all");
  }
  ImGui::PushID(id.c_str());
  ImGui::Separator();
  {
    HoverBlock header("header");
    section_header_row(frame, *open, language, view, summary);
    const HoverBlock::Outcome row = header.end();
    // The triangle was drawn with the old state, so it turns on the next frame, while the body
    // below follows the click at once.
    if (row.clicked) *open = !*open;
  }
  if (*open) {
    ImGui::Indent(12);
    // The span views the list held by scope, which lasts until the function returns and so covers
    // the whole body call.
    const SectionInputs inputs{
        view,  language,         state,   selection,
        model, model.snapshot(), own_tab, std::span<const core::PodStatusRow* const>(pods)};
    diagnosis_section_body(frame, inputs);
    ImGui::Unindent(12);
    add_space(6);
  }
  ImGui::PopID();
}

}  // namespace tarvelin::app
