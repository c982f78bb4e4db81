/*
 * Draws pods as dots on two logarithmic axes and handles zoom, pan, hover and click in the same
 * pass. draw_sizing_chart first settles the view from the stored zoom, a preset, dragging and the
 * wheel, and only then computes the dot positions, so painting and hit testing agree within a
 * frame. The zoom, the selected pod and the list-hovered pod live in frame.memory, reached through
 * the small helpers at the end. The chart can clear a selection but not set one: it returns the
 * click and the hovered index to its caller. View bounds are natural logarithms, turned back with
 * exp wherever a value is needed.
 */
#include "app/diagnosis/sections/sizing_chart.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/diagnosis/shared/diag_format.hpp"
#include "app/diagnosis/shared/diag_state.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/diagnosis/diag_texts.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// One wheel notch counts as 50 points of scrolling.
constexpr float wheel_points = 50;
// In natural-log units: a span of 0.25 reaches from a value v to about 1.28 v.
constexpr double smallest_span = 0.25;

// Scales alpha together with the colour channels, as premultiplied colours require; fading alpha
// alone would leave them too bright. 200 at 0.8 gives 160, and factors above 1 stop at 255.
Rgba scaled(Rgba colour, float factor) {
  const auto channel = [&](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v * factor), 0L, 255L));
  };
  return {channel(colour.r), channel(colour.g), channel(colour.b), channel(colour.a)};
}

// Palette colours are premultiplied; the draw list blends straight alpha.
ImU32 paint(Rgba colour) { return ImGui::ColorConvertFloat4ToU32(premultiplied_to_vec4(colour)); }

// Borrows the draw list and font for one frame. Measuring and drawing share font and size, which
// the alignment in text relies on.
struct Painter {
  ImDrawList* draw;
  ImFont* font;
  float size = 11;

  // Passes both ends of the view, so the text need not be null-terminated.
  ImVec2 measure(std::string_view text) const {
    return font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  }
  // `align` 0 left/top, 0.5 centre, 1 right/bottom, per axis.
  void text(ImVec2 at, ImVec2 align, std::string_view text, Rgba colour) const {
    // With x alignment 1, a text 40 px wide placed at x = 100 starts at 60 and ends at 100.
    const ImVec2 s = measure(text);
    draw->AddText(font, size, {at.x - align.x * s.x, at.y - align.y * s.y}, paint(colour),
                  text.data(), text.data() + text.size());
  }
};

// Works in any direction by stepping along the unit vector, 5 px drawn and 4 px left out. A length
// of 20 gives 0-5, 9-14 and 18-20.
void dashed(ImDrawList* draw, ImVec2 a, ImVec2 b, ImU32 colour) {
  const float length = std::hypot(b.x - a.x, b.y - a.y);
  // Written as a negation so that NaN leaves here too, along with the zero length that would
  // divide by zero below.
  if (!(length > 0)) return;
  const ImVec2 unit{(b.x - a.x) / length, (b.y - a.y) / length};
  for (float at = 0; at < length; at += 9) {
    const float end = std::min(at + 5, length);
    draw->AddLine({a.x + unit.x * at, a.y + unit.y * at}, {a.x + unit.x * end, a.y + unit.y * end},
                  colour, 1);
  }
}

// Sends one value pair through the same mapping as the dots, so the diagonal cannot drift from
// them. It takes plain values, not logarithms.
ImVec2 place(double used, double requested, const PlotRect& plot, const SizingChartView& view) {
  const std::vector<ImVec2> at =
      log_axis_points({SizingPoint{{}, {}, {}, used, requested}}, plot, view);
  return at.front();
}

// Both axes are held to the same bounds, because usage and requests share one range. The anchors
// are log positions, like the view itself.
SizingChartView zoomed(const SizingChartView& view, const SizingRange& range, double factor,
                       double x_anchor, double y_anchor) {
  const TimeRange bounds{range.lo, range.hi};
  const TimeRange x = zoom_range({view.x0, view.x1}, x_anchor, factor, bounds, smallest_span);
  const TimeRange y = zoom_range({view.y0, view.y1}, y_anchor, factor, bounds, smallest_span);
  return {x.start, x.end, y.start, y.end};
}

// Has to be painted first, since its fill covers whatever is already in the plot. The grid stands
// at the same quarters as the labels of draw_ticks.
void draw_frame(const Painter& painter, const PlotRect& plot, const Palette& p) {
  ImDrawList* draw = painter.draw;
  draw->AddRectFilled(plot.min, plot.max, paint(p.background));
  const float w = plot.max.x - plot.min.x;
  const float h = plot.max.y - plot.min.y;
  for (int k = 0; k <= 4; ++k) {
    const float x = plot.min.x + k * w / 4;
    const float y = plot.max.y - k * h / 4;
    draw->AddLine({x, plot.min.y}, {x, plot.max.y}, paint(p.raised), 1);
    draw->AddLine({plot.min.x, y}, {plot.max.x, y}, paint(p.raised), 1);
  }
}

// Outside the plot's clip: the labels stand in the margins.
void draw_ticks(const Painter& painter, const PlotRect& plot, const SizingChartView& view,
                const SizingFormatter& formatter, const Palette& p) {
  const float w = plot.max.x - plot.min.x;
  const float h = plot.max.y - plot.min.y;
  // Equal steps in the logarithm are equal ratios in the value: a view from ln 10 to ln 1000 is
  // labelled near 10, 31.6, 100, 316 and 1000.
  for (int k = 0; k <= 4; ++k) {
    const float x = plot.min.x + k * w / 4;
    const float y = plot.max.y - k * h / 4;
    // The first label starts at the plot's left edge and the last ends at its right edge, so
    // neither sticks out sideways.
    const float align = k == 0 ? 0.0f : k == 4 ? 1.0f : 0.5f;
    painter.text({x, plot.max.y + 3}, {align, 0},
                 formatter(std::exp(view.x0 + k / 4.0 * (view.x1 - view.x0))), p.text_weak);
    painter.text({plot.min.x - 4, y}, {1, 0.5f},
                 formatter(std::exp(view.y0 + k / 4.0 * (view.y1 - view.y0))), p.text_weak);
  }
}

void draw_diagonal(const Painter& painter, Language language, const PlotRect& plot,
                   const SizingChartView& view, const Palette& p) {
  // The line exists only where both axes show the same values: x from 0 to 4 and y from 1 to 5
  // leave 1 to 4. Without an overlap no line is drawn, but its label still is.
  const double lo = std::max(view.x0, view.y0);
  const double hi = std::min(view.x1, view.y1);
  if (lo < hi)
    dashed(painter.draw, place(std::exp(lo), std::exp(lo), plot, view),
           place(std::exp(hi), std::exp(hi), plot, view), paint(p.text_weak));
  painter.text({plot.max.x - 4, plot.max.y - 0.7f * (plot.max.y - plot.min.y)}, {1, 0.5f},
               tr(language, "diagSizingDiagonal"), p.text_weak);
}

// Indices into the chart's points. Several marks can name the same pod.
struct Marks {
  std::optional<std::size_t> list_hover, selected, hovered;
  // An empty optional equals no index, so unset marks need no check.
  bool marked(std::size_t i) const { return i == list_hover || i == selected || i == hovered; }
};

void draw_dots(ImDrawList* draw, const std::vector<ImVec2>& at, const PlotRect& plot,
               const Marks& marks, const Palette& p) {
  const ImU32 dot = paint(scaled(p.text, 0.8f));
  // Plain dots go first and skip the marked ones, so a marked dot is never buried in a crowd.
  for (std::size_t i = 0; i < at.size(); ++i)
    if (in_plot_view(at[i], plot) && !marks.marked(i)) draw->AddCircleFilled(at[i], 4.5f, dot);
  for (const auto& mark : {marks.list_hover, marks.selected, marks.hovered}) {
    if (!mark || !in_plot_view(at[*mark], plot)) continue;
    draw->AddCircleFilled(at[*mark], 6, paint(p.text));
    draw->AddCircle(at[*mark], 9.5f, paint(p.text), 0, 1.5f);
  }
}

void draw_labels(const Painter& painter, const std::vector<SizingPoint>& points,
                 const std::vector<ImVec2>& at, const PlotRect& plot, const Marks& marks,
                 const Palette& p) {
  // The order is a priority: the marked pods are added before the automatic picks. add drops empty
  // marks, pods outside the plot and duplicates.
  std::vector<std::size_t> candidates;
  const auto add = [&](std::optional<std::size_t> i) {
    if (i && in_plot_view(at[*i], plot) &&
        std::find(candidates.begin(), candidates.end(), *i) == candidates.end())
      candidates.push_back(*i);
  };
  add(marks.selected);
  add(marks.hovered);
  add(marks.list_hover);
  // The picks index the gathered visible points, not the full list, hence visible[pick]: with
  // visible {3, 7, 9}, pick 1 means point 7.
  const std::vector<std::size_t> visible = points_near_rect(at, 0, at.size(), plot);
  for (std::size_t pick : sizing_label_picks(gather_points(points, visible), 5)) add(visible[pick]);

  // Sized for all points so that a label finds its shortened text by point index; the measured
  // string and the drawn one must be the same.
  std::vector<std::string> texts(points.size());
  std::vector<PointLabel> labels;
  for (std::size_t i : candidates) {
    texts[i] = core::ellipsize_middle(points[i].name, 32);
    labels.push_back(
        layout_point_label(i, at[i], painter.measure(texts[i]), marks.marked(i), plot));
  }
  for (const PointLabel& label : place_point_labels(std::move(labels))) {
    // A nearly opaque backing, 1 px larger than the label, keeps the text readable over dots and
    // grid lines.
    painter.draw->AddRectFilled({label.min.x - 1, label.min.y - 1},
                                {label.max.x + 1, label.max.y + 1},
                                paint(scaled(p.background, 0.85f)), 2);
    painter.text(label.min, {0, 0}, texts[label.point], label.marked ? p.text : p.text_weak);
  }
}

}  // namespace

SizingChartClick draw_sizing_chart(ui::Frame& frame, Language language,
                                   const std::vector<SizingPoint>& points,
                                   const SizingFormatter& formatter, std::string_view chart_id,
                                   float width, float height, std::string_view axis_key,
                                   const std::optional<std::string>& zoom_preset) {
  const Palette& p = current_palette();
  ImGui::PushID(chart_id.data(), chart_id.data() + chart_id.size());
  // ImGui asserts on an invisible button of zero size, hence the minimum of 1.
  const bool released =
      ImGui::InvisibleButton("sizing-chart", {std::max(width, 1.0f), std::max(height, 1.0f)});
  ImGui::PopID();
  const bool hovered_area = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const ImVec2 r_min = ImGui::GetItemRectMin();
  const ImVec2 r_max = ImGui::GetItemRectMax();
  const PlotRect plot = sizing_plot_rect(r_min, r_max);

  const SizingRange range = sizing_full_range(points);
  const SizingChartView full = full_view(range);
  SizingChartView view = full;
  // The stored view may come from a frame with other points, so it is clamped to the present range
  // before use.
  if (const SizingChartView* stored = frame.memory.get<SizingChartView>(chart_id))
    view = clamp_sizing_view(*stored, range);
  if (auto preset = preset_once(frame, zoom_preset, "TARVELIN_DIAG_ZOOM", "sizing")) {
    char* end = nullptr;
    const double factor = std::strtod(preset->c_str(), &end);
    // Accepts the preset only if strtod read something and nothing is left over: "2.5" passes,
    // "2x" and an empty text do not.
    if (end != preset->c_str() && *end == '\0') {
      const double middle = (range.lo + range.hi) / 2;
      // Starts from the full view, so the result does not depend on an earlier stored zoom.
      view = zoomed(full, range, factor, middle, middle);
      store_sizing_zoom(frame, view, full, chart_id);
    }
  }

  ImGuiIO& io = ImGui::GetIO();
  bool changed = false;
  // Tests active rather than hovered, so panning goes on when the pointer leaves the chart with
  // the button held. MouseDelta covers one frame only, so the moved view must be stored below or
  // the pan would be lost.
  if (active && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    view = drag_sizing_view(view, range, plot, io.MouseDelta);
    changed = true;
  }
  if (hovered_area) {
    // Claims the wheel while the pointer is over the chart, so that the surrounding panel does not
    // scroll along with the zoom.
    ImGui::SetItemUsingMouseWheel();
    if (io.MouseWheel != 0) {
      // One notch up gives exp(-0.2), about 0.82, and one notch down about 1.22; the two multiply
      // to 1 and cancel out.
      const double factor = std::exp(-io.MouseWheel * wheel_points / 250.0);
      const double w = std::max(plot.max.x - plot.min.x, 1.0f);
      const double h = std::max(plot.max.y - plot.min.y, 1.0f);
      // The pointer's share of the plot becomes the log position the zoom is anchored at: a
      // quarter across a view from 2 to 6 gives 3. fy is counted from the bottom, since screen y
      // grows downwards.
      const double fx = std::clamp((io.MousePos.x - plot.min.x) / w, 0.0, 1.0);
      const double fy = std::clamp((plot.max.y - io.MousePos.y) / h, 0.0, 1.0);
      view = zoomed(view, range, factor, view.x0 + fx * (view.x1 - view.x0),
                    view.y0 + fy * (view.y1 - view.y0));
      changed = true;
    }
  }

  const std::vector<ImVec2> at = log_axis_points(points, plot, view);
  Marks marks;
  if (hovered_area || active) marks.hovered = hovered_sizing_point(at, plot, io.MousePos);
  const std::optional<SizingPodKey> selection = read_sizing_selection(frame);
  marks.selected = find_sizing_point(points, selection);
  marks.list_hover = find_sizing_point(points, read_sizing_list_hover(frame));

  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* small = frame.fonts.get(ui::FontStyle::Regular, 11);
  const Painter painter{draw, small ? small : ImGui::GetFont(), 11};
  // The 6 px of slack let a marked dot of radius 6 centred on the plot's edge show in full.
  draw->PushClipRect({plot.min.x - 6, plot.min.y - 6}, {plot.max.x + 6, plot.max.y + 6}, true);
  draw_frame(painter, plot, p);
  draw_diagonal(painter, language, plot, view, p);
  draw_dots(draw, at, plot, marks, p);
  draw_labels(painter, points, at, plot, marks, p);
  draw->PopClipRect();
  draw_ticks(painter, plot, view, formatter, p);
  const std::string_view axis = tr(language, axis_key);
  painter.text({(r_min.x + r_max.x) / 2, r_max.y}, {0.5f, 1}, axis, p.text_weak);
  painter.text(r_min, {0, 0}, tr(language, "diagAxisRequests"), p.text_weak);

  // Wins over a change made in the same frame, which would otherwise store the zoom again. Over a
  // pod a double-click does not reset the view.
  if (hovered_area && !marks.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    frame.memory.remove(chart_id);
  } else if (changed) {
    store_sizing_zoom(frame, view, full, chart_id);
  }
  // The button also reports a release after a drag. Comparing the squared distances tells the two
  // apart, so that a pan does not clear the selection.
  const bool clicked =
      released && io.MouseDragMaxDistanceSqr[0] < io.MouseDragThreshold * io.MouseDragThreshold;
  if (clicked && !marks.hovered) clear_sizing_selection(frame);

  if (marks.hovered) {
    const SizingPoint& point = points[*marks.hovered];
    const std::string first = tr_format(tr(language, "diagLabelValue"),
                                        {{"label", axis}, {"value", formatter(point.used)}});
    const std::string second = tr_format(
        tr(language, "diagLabelValue"),
        {{"label", tr(language, "diagAxisRequests")}, {"value", formatter(point.requested)}});
    ImGui::BeginTooltip();
    platform::ui::text_dump_resume();
    sizing_pod_hover_card(frame, first, second, point, language,
                          selection && same_pod(point, *selection));
    ImGui::EndTooltip();
  }
  // The index is set on mere hover as well, so callers must check clicked before acting on it.
  return {clicked && marks.hovered.has_value(), marks.hovered};
}

void sizing_pod_hover_card(ui::Frame& frame, std::string_view first_line,
                           std::string_view second_line, const SizingPoint& point,
                           Language language, bool selected) {
  styled_label(frame, point.name,
               {.size = 13, .colour = {}, .strong = true, .monospace = true, .wrap = false});
  small_text(frame, point.namespace_name);
  styled_label(frame, first_line,
               {.size = 11, .colour = {}, .strong = false, .monospace = false, .wrap = false});
  styled_label(frame, second_line,
               {.size = 11, .colour = {}, .strong = false, .monospace = false, .wrap = false});
  small_text(frame, tr(language, selected ? "diagClickAgainToOpen" : "diagClickToSelect"));
}

// ImGui takes the identity from the part after "###", so a translated or changed text keeps the
// same widget. The size is measured on the visible text alone, after the font scope has taken
// effect.
bool small_toggle(ui::Frame& frame, std::string_view text, std::string_view id, bool selected) {
  const FontScope font(frame, 11);
  const std::string label = std::string(text) + "###" + std::string(id);
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  return ImGui::Selectable(label.c_str(), selected, 0, size);
}

// The highlight follows what is shown, not state.sizing_mode, so the two can differ when the
// requested mode is not the one on screen.
void sizing_mode_switch(ui::Frame& frame, Language language, DiagState& state, bool history_shown) {
  if (small_toggle(frame, tr(language, "sizingModeNow"), "sizingModeNow", !history_shown))
    state.sizing_mode = SizingMode::Now;
  ImGui::SameLine();
  if (small_toggle(frame, tr(language, "sizingModeHistory"), "sizingModeHistory", history_shown))
    state.sizing_mode = SizingMode::History;
}

// Returns a copy, which stays valid when the entry is removed later in the frame.
std::optional<SizingPodKey> read_sizing_selection(ui::Frame& frame) {
  if (const SizingPodKey* key = frame.memory.get<SizingPodKey>(sizing_selected_id)) return *key;
  return std::nullopt;
}

void clear_sizing_selection(ui::Frame& frame) { frame.memory.remove(sizing_selected_id); }

std::optional<SizingPodKey> read_sizing_list_hover(ui::Frame& frame) {
  if (const SizingPodKey* key = frame.memory.get<SizingPodKey>(sizing_list_hover_id)) return *key;
  return std::nullopt;
}

// An empty key removes the entry; without that call the last hovered pod would stay marked on the
// chart.
void sizing_list_hover(ui::Frame& frame, const std::optional<SizingPodKey>& key) {
  if (key) {
    frame.memory.insert(sizing_list_hover_id, *key);
  } else {
    frame.memory.remove(sizing_list_hover_id);
  }
}

// No entry means the full view, which then keeps following the points as their range changes. A
// stored full view would stay at its old bounds.
void store_sizing_zoom(ui::Frame& frame, const SizingChartView& visible,
                       const SizingChartView& full, std::string_view chart_id) {
  if (visible == full) {
    frame.memory.remove(chart_id);
  } else {
    frame.memory.insert(chart_id, visible);
  }
}

bool has_sizing_zoom(ui::Frame& frame, std::string_view chart_id) {
  return frame.memory.get<SizingChartView>(chart_id) != nullptr;
}

}  // namespace tarvelin::app
