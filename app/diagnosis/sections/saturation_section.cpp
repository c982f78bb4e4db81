/*
 * Draws CPU and memory use of the busiest nodes over a time window, each as a
 * percent-of-allocatable chart under a line of figures. saturation_section runs through early
 * exits (no nodes, history still loading, no stored series, no samples) and reaches the charts
 * only when build_saturation_rows yields rows. Each series of a row then goes to the header and
 * after it to the chart, and both take their colours from percent_colour, so a given percentage
 * looks the same in either.
 */
#include "app/diagnosis/sections/saturation_section.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/diagnosis/header/diag_notices.hpp"
#include "app/diagnosis/sections/sizing_history.hpp"
#include "app/diagnosis/sections/state_bands_section.hpp"
#include "app/diagnosis/shared/chart_cards.hpp"
#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_rows.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/diagnosis/shared/time_axis.hpp"
#include "app/widgets/formatters.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

std::vector<SaturationRow> build_saturation_rows(const std::vector<core::NodeStatusRow>& nodes,
                                                 const std::vector<core::NodeSeries>& series) {
  return build_saturation_rows(nodes, series, format_cpu_pair, format_bytes_pair);
}

namespace {

// Rows past this count get no chart; one closing line sums them up instead.
constexpr std::size_t drawn_nodes = 8;

// Rounds for display only: 100.4 prints as "100" while percent_colour, which gets the unrounded
// value, already picks the error colour. NaN and infinity print as a dash.
std::string no_decimals(double value) {
  return std::isfinite(value) ? fmt::format("{:.0f}", value) : std::string("\u2014");
}

// Exactly 100 is still a warning, only more than 100 is an error. NaN fails both comparisons and
// ends in the weak colour.
Rgba percent_colour(double percent) {
  const Palette& p = current_palette();
  if (percent > 100) return p.error;
  if (percent >= saturation_threshold) return p.warning;
  return p.text_weak;
}

// Falls back to the current ImGui font when the lookup gives null, so callers can dereference the
// result unchecked.
ImFont* small_font(platform::ui::Frame& frame) {
  ImFont* font = frame.fonts.get(platform::ui::FontStyle::Regular, 11);
  return font ? font : ImGui::GetFont();
}

void saturation_series_header(platform::ui::Frame& frame, Language language,
                              const SaturationSeries& series, std::string_view window_text) {
  const std::string_view name = tr(language, series.resource == 1 ? "diagMemory" : "diagCpu");
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The name is painted over a placeholder of fixed width, so the figures after it start at the
  // same x for CPU and for memory, whatever the length of the translated name.
  ImGui::Dummy({64, 14});
  ImGui::GetWindowDrawList()->AddText(at, to_u32(current_palette().text), name.data(),
                                      name.data() + name.size());
  ImGui::SameLine();
  styled_label(frame,
               tr_format(tr(language, "diagSaturationPeak"),
                         {{"value", series.peak_text}, {"percent", no_decimals(series.peak)}}),
               {.size = 11, .colour = percent_colour(series.peak), .wrap = false});
  ImGui::SameLine();
  const std::string threshold = no_decimals(saturation_threshold);
  if (series.above_seconds > 0)
    small_text_owned(frame, tr_format(tr(language, "diagSaturationAbove"),
                                      {{"threshold", threshold},
                                       {"duration", format_age(language, series.above_seconds)},
                                       {"window", window_text}}));
  else
    small_text_owned(frame,
                     tr_format(tr(language, "diagSaturationNever"), {{"threshold", threshold}}));
  ImGui::SameLine();
  small_text_owned(frame, tr_format(tr(language, "diagSaturationReservedNow"),
                                    {{"value", series.reserved_text}}));
}

// Dashes of 4 px with 3 px gaps, the last one cut at the right end: from 0 to 16 it draws 0-4,
// 7-11 and 14-16.
void dashed_line(ImDrawList* draw, float left, float right, float y, ImU32 colour) {
  for (float x = left; x < right; x += 7)
    draw->AddLine({x, y}, {std::min(x + 4, right), y}, colour, 1);
}

// The button reserves the chart's space before the visibility test, so a chart scrolled out of
// sight still keeps its height and the scroll range does not jump.
void saturation_chart(platform::ui::Frame& frame, Language language, const SaturationSeries& series,
                      std::int64_t window_start, std::int64_t now, std::string_view id) {
  const Palette& palette = current_palette();
  ImFont* font = small_font(frame);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 200.0f);
  // The button label is the same for each chart; the pushed id, made of context, node and
  // resource, keeps them apart.
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::InvisibleButton("chart", {width, 96});
  // Item queries refer to the last submitted item, so hover, visibility and rectangle are all read
  // before anything else is submitted.
  const bool chart_hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  // Out of sight (the panel scrolls past 24 nodes of charts): nothing to paint.
  if (!ImGui::IsItemVisible()) return;
  const ImVec2 r_min = ImGui::GetItemRectMin();
  const ImVec2 r_max = ImGui::GetItemRectMax();
  // The margins hold the text: percent labels on the left, the allocatable label on the right. At
  // the minimum width of 200 the plot keeps 200 - 36 - 76 = 88 px.
  const ImVec2 p_min{r_min.x + 36, r_min.y + 4};
  const ImVec2 p_max{r_max.x - 76, r_max.y - 16};
  const float p_height = p_max.y - p_min.y;
  const float p_width = std::max(p_max.x - p_min.x, 1.0f);
  ImDrawList* draw = ImGui::GetWindowDrawList();

  const double top = saturation_axis_max(series.peak);
  // Maps a percent to a screen y, which grows downwards. Values are clamped to the axis and
  // non-finite ones sit on the baseline; with a top of 120, 60 percent lands at half height.
  const auto y_of = [&](double v) {
    const double f = std::isfinite(v) ? std::clamp(v / top, 0.0, 1.0) : 0.0;
    return p_max.y - static_cast<float>(f) * p_height;
  };
  const ImU32 weak = to_u32(palette.text_weak);
  // The spacing test below needs ascending grid values, where y shrinks from line to line. With
  // descending ones the difference would be negative and only the first label would appear.
  std::optional<float> last_label_y;
  for (double t : saturation_grid(top)) {
    const float y = y_of(t);
    draw->AddLine({p_min.x, y}, {p_max.x, y}, to_u32(palette.raised), 1);
    // Labels of a tall axis would overlap: every line, but only labels 12 px apart.
    if (last_label_y && *last_label_y - y < 12) continue;
    const std::string label = no_decimals(t) + "%";
    const ImVec2 size = font->CalcTextSizeA(11, FLT_MAX, 0, label.c_str());
    draw->AddText(font, 11, {p_min.x - 4 - size.x, y - size.y / 2}, weak, label.c_str());
    last_label_y = y;
  }
  const float y100 = y_of(100);
  draw->AddLine({p_min.x, y100}, {p_max.x, y100}, weak, 1);
  const std::string_view allocatable = tr(language, "diagSaturationAllocatable");
  const float line = font->CalcTextSizeA(11, FLT_MAX, 0, "M").y;
  draw->AddText(font, 11, {p_max.x + 4, y100 - line / 2}, weak, allocatable.data(),
                allocatable.data() + allocatable.size());
  // The line stands at the whole percent, so a reservation of 62.4 is drawn at 62.
  const float yr = y_of(std::round(series.reserved));
  dashed_line(draw, p_min.x, p_max.x, yr, weak);
  const std::string_view reserved = tr(language, "diagSaturationReserved");
  draw->AddText(font, 11, {p_min.x + 2, yr - 1 - line}, weak, reserved.data(),
                reserved.data() + reserved.size());

  const std::int64_t gap = saturation_join_gap_ms(series.points);
  // Keeps the divisor at 1 or more, so an empty or negative window cannot divide by zero.
  const double d = now - window_start < 2 ? 1.0 : static_cast<double>(now - window_start);
  std::vector<float> xs;
  xs.reserve(series.points.size());
  // xs runs parallel to series.points. A sample a quarter into the window gets a quarter of
  // p_width; samples outside the window are pinned to the nearest edge.
  for (const SaturationPoint& point : series.points)
    xs.push_back(p_min.x + static_cast<float>(std::clamp(
                               static_cast<double>(point.time_ms - window_start) / d, 0.0, 1.0)) *
                               p_width);
  // index[k] leads from a painted point back to its place in series.points and xs, and joined[k]
  // tells whether a line connects it to painted point k - 1. Using k directly on xs or points
  // would mix up the two numberings.
  const PaintedPoints painted = painted_points(series.points, xs, gap, p_width);
  const std::size_t n = painted.index.size();
  const auto point_at = [&](std::size_t k) -> const SaturationPoint& {
    return series.points[painted.index[k]];
  };
  // Written as k + 1 < n because n - 1 would wrap around for an empty, unsigned n.
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (!painted.joined[k + 1]) continue;
    const SaturationPoint& a = point_at(k);
    const SaturationPoint& b = point_at(k + 1);
    // The worse end colours the whole segment: from 80 to 101 percent it is drawn in the error
    // colour, so a short spike stays visible.
    const Rgba c = percent_colour(std::max(a.percent, b.percent));
    const ImVec2 pa{xs[painted.index[k]], y_of(a.percent)};
    const ImVec2 pb{xs[painted.index[k + 1]], y_of(b.percent)};
    // The corners go round the outline, along the curve and back along the baseline; swapping the
    // last two would make the shape cross itself.
    draw->AddQuadFilled(pa, pb, {pb.x, p_max.y}, {pa.x, p_max.y}, to_u32(scaled(c, 0.18f)));
    draw->AddLine(pa, pb, to_u32(c), 1.5f);
  }
  // A sample joined to neither neighbour has no line through it and would be invisible without a
  // dot. This needs joined[0] to be false, or a lone first sample gets none.
  for (std::size_t k = 0; k < n; ++k) {
    const bool joined_before = painted.joined[k];
    const bool joined_after = k + 1 < n && painted.joined[k + 1];
    if (!joined_before && !joined_after)
      draw->AddCircleFilled({xs[painted.index[k]], y_of(point_at(k).percent)}, 1.5f,
                            to_u32(percent_colour(point_at(k).percent)));
  }
  timeline_now_marker(frame, language, p_min, p_max, window_start, now, true);

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The pointer may be 8 px above or below the plot but not in the side margins, where the labels
  // are.
  if (chart_hovered && mouse.x >= p_min.x && mouse.x <= p_max.x && mouse.y >= p_min.y - 8 &&
      mouse.y <= p_max.y + 8) {
    // The search covers all of xs, not just the painted points, so its index fits points and raw
    // directly.
    if (auto i = nearest_point(xs, mouse.x)) {
      const SaturationPoint& point = series.points[*i];
      draw->AddLine({xs[*i], p_min.y}, {xs[*i], p_max.y}, to_u32(palette.border), 1);
      draw->AddCircleFilled({xs[*i], y_of(point.percent)}, 3,
                            to_u32(percent_colour(point.percent)));
      // raw must hold one entry per point, since both are read with the same index. It supplies
      // the absolute amount beside the percentage.
      const double raw = series.raw[*i];
      const std::string value = series.resource == 1 ? format_bytes(raw) : format_cpu_cores(raw);
      hover_text_card(frame, tr_format(tr(language, "diagSaturationPoint"),
                                       {{"time", format_clock(point.time_ms)},
                                        {"value", value},
                                        {"percent", fmt::format("{:.1f}", point.percent)}}));
    }
  }
}

// Sorts pointers into report.nodes, which leaves the report's own order untouched and copies no
// rows.
void capacity_list(platform::ui::Frame& frame, Language language, DiagState& state,
                   const core::ClusterDiagnostics& report) {
  std::vector<const core::NodeStatusRow*> nodes;
  for (const core::NodeStatusRow& node : report.nodes) nodes.push_back(&node);
  core::sort_rows_by_pressure(nodes);
  for (const core::NodeStatusRow* node : nodes) {
    std::optional<std::string_view> note;
    // A note appears only when both readings are missing. The general text is the default,
    // replaced when the usage status of the node's context lists the node as unread.
    if (!node->cpu_used_millicores && !node->memory_used_bytes) {
      note = "diagUsageNoReading";
      for (const core::UsageStatus& usage : report.usage)
        if (usage.context == node->context) {
          if (std::find(usage.unread_nodes.begin(), usage.unread_nodes.end(), node->name) !=
              usage.unread_nodes.end())
            note = "diagUsageKubeletSilent";
          // The first status with the node's context decides; later ones are not looked at.
          break;
        }
    }
    node_link(frame, language, state, *node, note);
  }
}

// Fixed, so the trend lines do not follow the window chosen for the charts.
constexpr std::uint64_t node_trends_window = 2'592'000;

// Matches on context and name together, because two clusters can have nodes of the same name. A
// node absent from the report gives nullopt.
std::optional<double> node_allocatable_memory(const core::ClusterDiagnostics& report,
                                              const std::string& context, const std::string& node) {
  for (const core::NodeStatusRow& row : report.nodes)
    if (row.context == context && row.name == node) return row.memory_allocatable_bytes;
  return std::nullopt;
}

}  // namespace

void saturation_section(platform::ui::Frame& frame, const SectionInputs& in) {
  const Language language = in.language;
  // Dereferenced without a check: the caller must have an answer in the model before drawing this
  // section.
  const core::DiagAnswer& answer = *in.model.answer;
  window_zoom_bar(frame, language, in.state, tr(language, "diagSaturationHint"), std::nullopt);
  const auto window_seconds = static_cast<std::int64_t>(in.model.window_seconds());
  const std::string window_text = format_window(language, window_seconds);
  if (in.report.nodes.empty()) {
    styled_text(frame, tr(language, "diagNoNodeReported"));
    return;
  }
  // The trends come from the collector, not the window's history: asked and
  // explained whatever that history holds.
  if (in.state.loader) {
    in.state.loader->launch_trends(core::TrendKind::Node,
                                   {in.model.contexts(), {}, node_trends_window});
    const auto& trends = in.state.loader->trends(core::TrendKind::Node);
    if (trends.answer) trends_outdated_notice(frame, language, *trends.answer);
  }
  // Tested before node_series, since a history still on its way would otherwise be shown as a
  // store error.
  if (in.model.window_history_pending()) {
    loading_line(frame, tr(language, "diagHistoryLoading"));
    return;
  }
  if (!answer.node_series) {
    history_store_error_notice(frame, language, in.state, in.selection, std::nullopt);
    return;
  }
  const std::vector<SaturationRow> rows =
      build_saturation_rows(in.report.nodes, *answer.node_series);
  if (rows.empty()) {
    styled_text(frame, tr_format(tr(language, "diagSaturationEmpty"), {{"window", window_text}}));
    local_history_notice(frame, language, in.state, in.model.contexts());
    // Inside the diagnostics panel the section ends with the notices; only a tab of its own adds
    // the capacity list.
    if (in.standalone) {
      add_space(8);
      styled_label(frame, tr(language, "diagCapacity"), {.size = 15, .colour = {}, .strong = true});
      capacity_list(frame, language, in.state, in.report);
    }
    return;
  }
  collector_notice(frame, language, in.state, in.model.contexts());
  // The time axis ends at the report's time and reaches back by the window, turned from seconds
  // into milliseconds: 3600 s become 3,600,000.
  const std::int64_t now = report_now_ms(in.report);
  const std::int64_t window_start = now - window_seconds * 1000;
  const std::size_t count = std::min(rows.size(), drawn_nodes);
  for (std::size_t i = 0; i < count; ++i) {
    const SaturationRow& row = rows[i];
    const std::string id = "diag-saturation/" + row.context + "/" + row.node;
    // The block closes right after the name row, so a click on the trend line or the charts below
    // does not count as a click on the node.
    HoverBlock block(id);
    node_row(frame, row.context, row.node);
    const HoverBlock::Outcome outcome = block.end();
    handle_object_click(frame, outcome, language, in.state,
                        DiagObjectRef{row.context, "Node", row.node, std::nullopt}, std::nullopt,
                        id + "/menu");
    node_trend_line(frame, language, in.state, row.context, row.node,
                    node_allocatable_memory(in.report, row.context, row.node));
    for (const SaturationSeries& series : row.series) {
      saturation_series_header(frame, language, series, window_text);
      saturation_chart(frame, language, series, window_start, now,
                       id + (series.resource == 1 ? "/memory" : "/cpu"));
    }
    add_space(6);
  }
  // rows[drawn_nodes] is the first row left out and, with the highest peak first, the hottest of
  // them; the size test makes the index valid. With 11 rows the line counts 3 and quotes the peak
  // of rows[8].
  if (rows.size() > drawn_nodes)
    small_text_owned(frame, tr_format(tr(language, "diagSaturationQuieter"),
                                      {{"count", std::to_string(rows.size() - drawn_nodes)},
                                       {"percent", no_decimals(rows[drawn_nodes].peak)}}));
}

}  // namespace tarvelin::app
