#pragma once

// A line chart drawn with ImGui's draw list: a value axis with labels, a
// time axis, a grid, one or more series with an optional filled area,
// horizontal reference lines (solid, dashed or dotted) and a hover label.
// Shared by the pod metrics tab and the diagnosis views.

#include <imgui.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/widgets/theme.hpp"

namespace tarvelin::app {

struct ChartPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

struct ChartSeries {
  std::string name;
  std::span<const ChartPoint> points;  // ascending x
  Rgba colour;
  float width = 1.5f;
  float fill_opacity = 0;  // the area down to 0, in the line's colour; 0: none
};

enum class LineStyle : std::uint8_t { Solid, Dashed, Dotted };

struct ChartLevel {
  std::string name;
  double y = 0;
  Rgba colour;
  float width = 1;
  LineStyle style = LineStyle::Solid;
  float spacing = 10;  // dash length, or the distance between dots
};

struct ChartSpec {
  std::string_view id;
  float height = 200;
  float value_axis_width = 56;  // at least
  double x_min = 0, x_max = 1;
  double y_min = 0, y_max = 1;
  std::vector<double> value_marks;  // grid lines and labels of the value axis
  std::function<std::string(double)> value_label;
  std::vector<double> time_marks;  // grid lines and labels of the time axis
  std::function<std::string(double)> time_label;
  std::vector<ChartSeries> series;
  std::vector<ChartLevel> levels;
  // The text shown for the point of the first series nearest the mouse.
  std::function<std::string(const ChartPoint&)> hover_label;
};

// Draws the chart across the available width; returns the hovered point of
// the first series, if any.
std::optional<ChartPoint> line_chart(const ChartSpec& spec);

// Keeps at most `max_points`: consecutive chunks of ceil(n / max) points,
// each replaced by its highest (total order; of equal values the later), so
// that peaks stay visible.
std::vector<ChartPoint> decimate_keep_peaks(std::span<const ChartPoint> points,
                                            std::size_t max_points);

// Marks at k x step from 0 while they do not pass `top` by more than a
// millionth of the step; none when the step is not positive and finite.
std::vector<double> value_marks(double top, double step);

// Time-axis marks for seconds relative to now (x_min < 0 <= x_max): a round
// step (1 min ... 30 d) giving at most `max_marks` marks, aligned to it.
std::vector<double> time_marks(double x_min, double x_max, int max_marks = 6);

}  // namespace tarvelin::app
