#pragma once

// The pure part of the sizing views: which pods make chart points, which
// fall in the lists without requests or limits, which contexts gave no
// usage, how the now view is laid out, and the geometry of the log-log
// sizing chart (range, view, positions, hover, labels). The drawing lives in
// sizing_section and sizing_chart.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnosis/sections/problem_list.hpp"
#include "core/diagnosis/diagnostics.hpp"

namespace tarvelin::app {

// [SECTION] Pods

// Resource bytes of DiagState's sizing_resource.
inline constexpr std::uint8_t sizing_cpu = 0;
inline constexpr std::uint8_t sizing_memory = 1;

struct SizingPodKey {
  std::string context;
  std::string namespace_name;
  std::string name;
  friend bool operator==(const SizingPodKey&, const SizingPodKey&) = default;
};

SizingPodKey sizing_pod_key(const core::PodStatusRow& pod);

// One pod on a sizing chart; the texts point into the caller's pod record.
struct SizingPoint {
  std::string_view context;
  std::string_view namespace_name;
  std::string_view name;
  double used = 0;       // horizontal: millicores or bytes
  double requested = 0;  // vertical
};

bool same_pod(const SizingPoint& point, const SizingPodKey& key);

// The now chart's points in pod order, each with its pod: usage and request
// of the resource both present and above 0.
struct SizingNowPoints {
  std::vector<SizingPoint> points;
  std::vector<const core::PodStatusRow*> pods;  // parallel to points
};
SizingNowPoints sizing_now_points(std::span<const core::PodStatusRow* const> pods,
                                  std::uint8_t resource);

// Pods not "Succeeded" whose CPU and memory requests (limits) are both
// absent or 0, in order.
std::vector<const core::PodStatusRow*> pods_without_requests(
    std::span<const core::PodStatusRow* const> pods);
std::vector<const core::PodStatusRow*> pods_without_limits(
    std::span<const core::PodStatusRow* const> pods);

// The contexts of the pods without any usage reading and a usage source,
// in order of first appearance, with why.
struct UsageGaps {
  std::vector<UsageGap> gaps;
  bool kubelet_instant = false;  // a context read its pods from the kubelets alone
};
UsageGaps sizing_usage_gaps(std::span<const core::PodStatusRow* const> pods,
                            const std::vector<core::UsageStatus>& sources);

// Everything the now view shows of its pods for one resource: built once
// per answer, scope and resource, not every frame (10,000 pods are several
// walks of a millisecond each).
struct SizingNowRows {
  SizingNowPoints points;
  std::vector<const core::PodStatusRow*> without_requests;
  std::vector<const core::PodStatusRow*> without_limits;
  UsageGaps gaps;
};
SizingNowRows sizing_now_rows(std::span<const core::PodStatusRow* const> pods,
                              const std::vector<core::UsageStatus>& sources, std::uint8_t resource);

// "diag-sizing-selected" and "diag-sizing-list-hover" in the UI memory.
inline constexpr std::string_view sizing_selected_id = "diag-sizing-selected";
inline constexpr std::string_view sizing_list_hover_id = "diag-sizing-list-hover";

// The first point of a pod whose name holds `needle` (an empty needle: the first point).
std::optional<std::size_t> preset_sizing_point(const std::vector<SizingPoint>& points,
                                               std::string_view needle);

// The index of the first point of that pod; none without a key.
std::optional<std::size_t> find_sizing_point(const std::vector<SizingPoint>& points,
                                             const std::optional<SizingPodKey>& key);

// [SECTION] Layout of the now view

struct SizingNowLayout {
  float chart_width = 0;
  float chart_height = 0;
  bool side_by_side = false;  // the lists beside the chart, else below it
};
SizingNowLayout sizing_now_layout(bool own_tab, float width, float height);

// [SECTION] The chart's geometry

// Visible ranges of both axes in natural-log units.
struct SizingChartView {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  friend bool operator==(const SizingChartView&, const SizingChartView&) = default;
};

// [ln lower, ln upper] of all values: lower = max(min / 2, 1), upper =
// max(2 max, 10 lower); NaNs passed over.
struct SizingRange {
  double lo = 0, hi = 0;
};
SizingRange sizing_full_range(const std::vector<SizingPoint>& points);
SizingChartView full_view(const SizingRange& range);

// Each axis keeps its span (at most the full span), its start moved into range.
SizingChartView clamp_sizing_view(const SizingChartView& view, const SizingRange& range);

// R with 76 / 30 / 16 / 34 cut on the left, top, right and bottom.
struct PlotRect {
  ImVec2 min, max;
};
PlotRect sizing_plot_rect(ImVec2 min, ImVec2 max);

// One screen position per point: log axes, larger requests higher up; the
// values clamped at 1e-9, nothing clamped to the rectangle.
std::vector<ImVec2> log_axis_points(const std::vector<SizingPoint>& points, const PlotRect& plot,
                                    const SizingChartView& view);

// Within the plot grown by 4 points.
bool in_plot_view(ImVec2 at, const PlotRect& plot);

// Indices first <= i < end inside `rect` grown by 4, borders included.
std::vector<std::size_t> points_near_rect(const std::vector<ImVec2>& positions, std::size_t first,
                                          std::size_t end, const PlotRect& rect);
std::vector<SizingPoint> gather_points(const std::vector<SizingPoint>& points,
                                       const std::vector<std::size_t>& indices);

// The nearest point in view within 8 points of the pointer, the earlier on ties.
std::optional<std::size_t> hovered_sizing_point(const std::vector<ImVec2>& positions,
                                                const PlotRect& plot, ImVec2 pointer);

// Up to n over-requested, then up to n under-requested; indices into `points`.
std::vector<std::size_t> sizing_label_picks(const std::vector<SizingPoint>& points, std::size_t n);

// A laid-out label: text rectangle and whether it is one of the marked points.
struct PointLabel {
  std::size_t point = 0;
  ImVec2 min, max;
  bool marked = false;
  bool placed = false;
};
// Right of the dot when it fits inside the plot, else left; centred on it.
PointLabel layout_point_label(std::size_t point, ImVec2 at, ImVec2 text_size, bool marked,
                              const PlotRect& plot);
// In order, a label overlapping an earlier placed one (grown by 1) is not
// placed; returns the labels to draw: placed ones and every marked one.
std::vector<PointLabel> place_point_labels(std::vector<PointLabel> labels);

// The view after a drag of (dx, dy) points: spans kept, starts clamped.
SizingChartView drag_sizing_view(const SizingChartView& view, const SizingRange& range,
                                 const PlotRect& plot, ImVec2 delta);

}  // namespace tarvelin::app
