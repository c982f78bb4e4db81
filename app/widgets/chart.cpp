/*
 * Thins and marks chart data, and draws a line chart through ImGui's draw list. The mark and
 * decimation functions are pure and their results can be fed into a ChartSpec. line_chart reserves
 * the area, builds a Mapping from data to screen coordinates, and paints grid, series, reference
 * lines, legend and hover marker in that order, so later layers cover earlier ones.
 */
#include "app/widgets/chart.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>

namespace tarvelin::app {

namespace {

// Scales the alpha the colour already has instead of replacing it, and rounds: opacity 0.5 on
// alpha 255 gives 128.
Rgba with_alpha(Rgba colour, float opacity) {
  colour.a = static_cast<std::uint8_t>(std::clamp(opacity, 0.0f, 1.0f) * colour.a + 0.5f);
  return colour;
}

// Screen y grows downwards, so y() subtracts from the bottom edge. With x from 0 to 100 over
// pixels 50 to 250, the value 25 lands on 100. An empty span maps everything to the left or bottom
// edge, which avoids a division by zero. Values outside the range are not clamped and fall outside
// the plot.
struct Mapping {
  ImVec2 min, max;  // the plot area
  double x_min, x_max, y_min, y_max;
  float x(double v) const {
    const double span = x_max - x_min;
    return static_cast<float>(min.x + (span > 0 ? (v - x_min) / span : 0) * (max.x - min.x));
  }
  float y(double v) const {
    const double span = y_max - y_min;
    return static_cast<float>(max.y - (span > 0 ? (v - y_min) / span : 0) * (max.y - min.y));
  }
};

// Spacing of zero or less is drawn solid, since the loops below would otherwise never advance.
// Dashes and gaps are both one spacing long and the last dash is cut at the end: length 25 with
// spacing 10 gives 0 to 10 and 20 to 25. For dots the width is the radius.
void dashed_line(ImDrawList* draw, ImVec2 a, ImVec2 b, ImU32 colour, float width, LineStyle style,
                 float spacing) {
  if (style == LineStyle::Solid || spacing <= 0) {
    draw->AddLine(a, b, colour, width);
    return;
  }
  const float length = std::hypot(b.x - a.x, b.y - a.y);
  if (length <= 0) return;
  const ImVec2 unit{(b.x - a.x) / length, (b.y - a.y) / length};
  if (style == LineStyle::Dotted) {
    for (float at = 0; at <= length; at += spacing)
      draw->AddCircleFilled({a.x + unit.x * at, a.y + unit.y * at}, width, colour, 8);
    return;
  }
  for (float at = 0; at < length; at += 2 * spacing) {
    const float end = std::min(at + spacing, length);
    draw->AddLine({a.x + unit.x * at, a.y + unit.y * at}, {a.x + unit.x * end, a.y + unit.y * end},
                  colour, width);
  }
}

void draw_area(ImDrawList* draw, const Mapping& map, std::span<const ChartPoint> points,
               ImU32 colour) {
  // The fill reaches down to zero, or to the nearest edge when zero is out of range: for 5 to 20
  // the base is at 5.
  const float base = map.y(std::clamp(0.0, map.y_min, map.y_max));
  for (std::size_t i = 1; i < points.size(); ++i) {
    const ImVec2 a{map.x(points[i - 1].x), map.y(points[i - 1].y)};
    const ImVec2 b{map.x(points[i].x), map.y(points[i].y)};
    draw->AddQuadFilled(a, b, {b.x, base}, {a.x, base}, colour);
  }
}

}  // namespace

// Keeps the highest point of each chunk, so short spikes survive. The chunk size is rounded up to
// stay within the limit: 10 points with a limit of 4 make chunks of 3, 3, 3 and 1. A limit of 0
// means no thinning.
std::vector<ChartPoint> decimate_keep_peaks(std::span<const ChartPoint> points,
                                            std::size_t max_points) {
  if (max_points == 0 || points.size() <= max_points)
    return std::vector<ChartPoint>(points.begin(), points.end());
  const std::size_t chunk = (points.size() + max_points - 1) / max_points;
  std::vector<ChartPoint> out;
  out.reserve(points.size() / chunk + 1);
  for (std::size_t start = 0; start < points.size(); start += chunk) {
    const std::size_t end = std::min(start + chunk, points.size());
    std::size_t best = start;
    for (std::size_t i = start + 1; i < end; ++i) {
      // strong_order gives a total order even with NaN values, where a plain comparison would be
      // false both ways. On equal values the later point wins.
      if (std::strong_order(points[i].y, points[best].y) >= 0) best = i;
    }
    out.push_back(points[best]);
  }
  return out;
}

std::vector<double> value_marks(double top, double step) {
  std::vector<double> out;
  if (!(step > 0) || !std::isfinite(step) || !std::isfinite(top)) return out;
  // Each mark is computed as k times step, so rounding errors do not add up. The small tolerance
  // keeps the top mark: 3 x 0.1 comes out slightly above 0.3 and would be lost without it. The
  // count stops at 1000 for a tiny step.
  for (std::size_t k = 0; k < 1000; ++k) {
    const double mark = static_cast<double>(k) * step;
    if (mark > top + step * 1e-6) break;
    out.push_back(mark);
  }
  return out;
}

// Takes the smallest step that divides the span into at most max_marks parts, or the largest step
// when none does. Marks are whole multiples of the step, so they keep their values while the range
// slides. For 100 to 3700 with a maximum of 6 the step is 600 and the marks run from 600 to 3600.
std::vector<double> time_marks(double x_min, double x_max, int max_marks) {
  static constexpr std::array<double, 14> steps{
      60, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800, 2592000};
  std::vector<double> out;
  const double span = x_max - x_min;
  if (!(span > 0) || max_marks <= 0) return out;
  double step = steps.back();
  for (double candidate : steps) {
    if (span / candidate <= max_marks) {
      step = candidate;
      break;
    }
  }
  for (double mark = std::floor(x_max / step) * step; mark >= x_min; mark -= step)
    out.push_back(mark);
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<ChartPoint> line_chart(const ChartSpec& spec) {
  // The button below has the same label in every chart, so the pushed id is what tells two charts
  // in one window apart.
  ImGui::PushID(spec.id.data(), spec.id.data() + spec.id.size());
  const Palette& p = current_palette();
  const float label_height = ImGui::GetTextLineHeight();
  float axis_width = spec.value_axis_width;
  if (spec.value_label) {
    // The axis column must fit the widest label before the plot area is laid out, as the labels
    // are drawn to the left of it.
    for (double mark : spec.value_marks)
      axis_width = std::max(axis_width, ImGui::CalcTextSize(spec.value_label(mark).c_str()).x + 8);
  }
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, axis_width + 40);
  const ImVec2 size{width, spec.height};
  // Reserves the chart's space in the layout and makes it hoverable. IsItemHovered refers to the
  // last item, so no other item may come between the two calls.
  ImGui::InvisibleButton("##chart", size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();

  Mapping map{{origin.x + axis_width, origin.y + label_height * 0.5f},
              {origin.x + width - 4, origin.y + spec.height - label_height - 4},
              spec.x_min,
              spec.x_max,
              spec.y_min,
              spec.y_max};
  draw->AddRect(map.min, map.max, to_u32(p.border));
  const ImU32 grid = to_u32(with_alpha(p.border, 0.7f));
  const ImU32 weak = to_u32(p.text_weak);
  for (double mark : spec.value_marks) {
    if (mark < spec.y_min || mark > spec.y_max) continue;
    const float y = map.y(mark);
    draw->AddLine({map.min.x, y}, {map.max.x, y}, grid);
    if (spec.value_label) {
      const std::string text = spec.value_label(mark);
      const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
      draw->AddText({map.min.x - text_size.x - 6, y - text_size.y * 0.5f}, weak, text.c_str());
    }
  }
  for (double mark : spec.time_marks) {
    if (mark < spec.x_min || mark > spec.x_max) continue;
    const float x = map.x(mark);
    draw->AddLine({x, map.min.y}, {x, map.max.y}, grid);
    if (spec.time_label) {
      const std::string text = spec.time_label(mark);
      const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
      const float left = std::clamp(x - text_size.x * 0.5f, map.min.x, map.max.x - text_size.x);
      draw->AddText({left, map.max.y + 3}, weak, text.c_str());
    }
  }

  // Mapping does not clamp, so this clip cuts off series and reference lines that leave the plot.
  // Each push needs its pop before the legend and hover marker are drawn.
  draw->PushClipRect(map.min, map.max, true);
  for (const auto& series : spec.series) {
    if (series.fill_opacity > 0)
      draw_area(draw, map, series.points, to_u32(with_alpha(series.colour, series.fill_opacity)));
    std::vector<ImVec2> line;
    line.reserve(series.points.size());
    for (const auto& point : series.points) line.push_back({map.x(point.x), map.y(point.y)});
    if (line.size() >= 2)
      draw->AddPolyline(line.data(), static_cast<int>(line.size()), to_u32(series.colour), 0,
                        series.width);
  }
  for (const auto& level : spec.levels) {
    const float y = map.y(level.y);
    dashed_line(draw, {map.min.x, y}, {map.max.x, y}, to_u32(level.colour), level.width,
                level.style, level.spacing);
  }
  draw->PopClipRect();

  // Legend of the reference lines, top left inside the plot.
  float legend_y = map.min.y + 4;
  for (const auto& level : spec.levels) {
    if (level.name.empty()) continue;
    draw->AddText({map.min.x + 6, legend_y}, to_u32(level.colour), level.name.c_str());
    legend_y += label_height;
  }

  std::optional<ChartPoint> hovered_point;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // Only the first series answers the mouse, and the strip with the value labels does not count.
  // The nearest point is chosen by horizontal distance alone; on a tie the earlier one stays. In
  // all other cases the function returns no point.
  if (hovered && !spec.series.empty() && !spec.series.front().points.empty() &&
      mouse.x >= map.min.x && mouse.x <= map.max.x) {
    const auto points = spec.series.front().points;
    const ChartPoint* best = &points.front();
    for (const auto& point : points) {
      if (std::abs(map.x(point.x) - mouse.x) < std::abs(map.x(best->x) - mouse.x)) best = &point;
    }
    hovered_point = *best;
    const ImVec2 at{map.x(best->x), map.y(best->y)};
    draw->AddLine({at.x, map.min.y}, {at.x, map.max.y}, weak);
    draw->AddCircleFilled(at, 3.5f, to_u32(spec.series.front().colour));
    if (spec.hover_label) {
      const std::string text = spec.hover_label(*best);
      ImGui::BeginTooltip();
      ImGui::TextUnformatted(text.c_str());
      ImGui::EndTooltip();
    }
  }
  ImGui::PopID();
  return hovered_point;
}

}  // namespace tarvelin::app
