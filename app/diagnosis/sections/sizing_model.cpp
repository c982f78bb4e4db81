/*
 * Turns pod status rows into the data and geometry of the sizing view, keeping no state: inputs
 * arrive as arguments and results go back by value. sizing_now_rows runs the pod passes for the
 * chart points, the two lists and the usage gaps. The chart side works in natural logs:
 * sizing_full_range sets the limits, a view is a window within them, and log_axis_points maps
 * points through that window to the screen, where hover and labels are worked out. Points and pod
 * pointers borrow from the caller's rows, which must outlive them.
 */
#include "app/diagnosis/sections/sizing_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/diagnosis/diag_texts.hpp"

namespace tarvelin::app {

namespace {

// A request or limit of 0 counts as not set, the same as a missing one.
bool declared(const std::optional<double>& value) { return value && *value != 0; }

// A missing, zero, negative or NaN value fails, so the log axes only get values that have a
// logarithm.
bool positive(const std::optional<double>& value) { return value && *value > 0; }

// The test is a plain function pointer, so the lambdas handed in cannot capture anything.
std::vector<const core::PodStatusRow*> pods_where(std::span<const core::PodStatusRow* const> pods,
                                                  bool (*undeclared)(const core::PodStatusRow&)) {
  std::vector<const core::PodStatusRow*> out;
  for (const core::PodStatusRow* pod : pods)
    if (pod->phase != "Succeeded" && undeclared(*pod)) out.push_back(pod);
  return out;
}

// start and end are already natural logs, value is not. With start = ln 1 and end = ln 100, a
// value of 10 gives 0.5. A result below 0 or above 1 lies off the visible axis. start and end must
// differ, as their difference is the divisor.
double axis_fraction(double value, double start, double end) {
  return (std::log(std::max(value, 1e-9)) - start) / (end - start);
}

}  // namespace

SizingPodKey sizing_pod_key(const core::PodStatusRow& pod) {
  return {pod.context, pod.namespace_name, pod.name};
}

bool same_pod(const SizingPoint& point, const SizingPodKey& key) {
  return point.context == key.context && point.namespace_name == key.namespace_name &&
         point.name == key.name;
}

SizingNowPoints sizing_now_points(std::span<const core::PodStatusRow* const> pods,
                                  std::uint8_t resource) {
  SizingNowPoints out;
  for (const core::PodStatusRow* pod : pods) {
    const bool memory = resource == sizing_memory;
    const std::optional<double>& used =
        memory ? pod->memory_usage_bytes : pod->cpu_usage_millicores;
    const std::optional<double>& requested =
        memory ? pod->memory_request_bytes : pod->cpu_request_millicores;
    // A pod with usage but no request for this resource gets no point, even if it requests the
    // other one. Both vectors grow together below this test, which keeps their indices parallel.
    if (!positive(used) || !positive(requested)) continue;
    out.points.push_back({pod->context, pod->namespace_name, pod->name, *used, *requested});
    out.pods.push_back(pod);
  }
  return out;
}

std::vector<const core::PodStatusRow*> pods_without_requests(
    std::span<const core::PodStatusRow* const> pods) {
  return pods_where(pods, [](const core::PodStatusRow& pod) {
    return !declared(pod.cpu_request_millicores) && !declared(pod.memory_request_bytes);
  });
}

std::vector<const core::PodStatusRow*> pods_without_limits(
    std::span<const core::PodStatusRow* const> pods) {
  return pods_where(pods, [](const core::PodStatusRow& pod) {
    return !declared(pod.cpu_limit_millicores) && !declared(pod.memory_limit_bytes);
  });
}

UsageGaps sizing_usage_gaps(std::span<const core::PodStatusRow* const> pods,
                            const std::vector<core::UsageStatus>& sources) {
  // Contexts come from the pods, so a source entry whose context has no pod here is ignored.
  std::vector<std::string_view> contexts;
  for (const core::PodStatusRow* pod : pods)
    if (std::find(contexts.begin(), contexts.end(), pod->context) == contexts.end())
      contexts.push_back(pod->context);
  UsageGaps out;
  for (std::string_view context : contexts) {
    const core::UsageStatus* source = nullptr;
    for (const core::UsageStatus& candidate : sources)
      if (candidate.context == context) {
        source = &candidate;
        break;
      }
    // A context without a status entry is treated like one whose source is none; source is then
    // still null when it reaches usage_gap_of.
    const core::UsageSource kind = source ? source->pod_source : core::UsageSource::none;
    // Presence is tested, not size: a reading of 0 still shows that usage came in, and one pod
    // with CPU or memory is enough for its context.
    const bool read = std::any_of(pods.begin(), pods.end(), [&](const core::PodStatusRow* pod) {
      return pod->context == context && (pod->cpu_usage_millicores || pod->memory_usage_bytes);
    });
    if (read || kind != core::UsageSource::none) {
      if (kind == core::UsageSource::kubelet) out.kubelet_instant = true;
      continue;
    }
    out.gaps.push_back(usage_gap_of(std::string(context), source));
  }
  return out;
}

SizingNowRows sizing_now_rows(std::span<const core::PodStatusRow* const> pods,
                              const std::vector<core::UsageStatus>& sources,
                              std::uint8_t resource) {
  return {sizing_now_points(pods, resource), pods_without_requests(pods), pods_without_limits(pods),
          sizing_usage_gaps(pods, sources)};
}

std::optional<std::size_t> preset_sizing_point(const std::vector<SizingPoint>& points,
                                               std::string_view needle) {
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].name.find(needle) != std::string_view::npos) return i;
  return std::nullopt;
}

std::optional<std::size_t> find_sizing_point(const std::vector<SizingPoint>& points,
                                             const std::optional<SizingPodKey>& key) {
  if (!key) return std::nullopt;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (same_pod(points[i], *key)) return i;
  return std::nullopt;
}

// Outside its own tab the height is fixed, and a width of 1000 becomes 720, one of 200 becomes
// 280. In its own tab 1200 by 600 gives an 808 by 592 chart with the lists beside it, while 900 by
// 600 gives 900 by 372 with them below.
SizingNowLayout sizing_now_layout(bool own_tab, float width, float height) {
  if (!own_tab) return {std::min(720.0f, std::max(280.0f, width)), 280, false};
  if (width >= 1100) return {width - 392, std::max(height - 8, 280.0f), true};
  return {width, std::max(0.62f * height, 280.0f), false};
}

// Values 100 and 400 give ln 50 to ln 800. A lone value of 100 gives ln 50 to ln 500, because the
// upper end is at least ten times the lower; this keeps a full view from having a zero span, by
// which axis_fraction would divide.
SizingRange sizing_full_range(const std::vector<SizingPoint>& points) {
  double smallest = std::numeric_limits<double>::infinity();
  double largest = 0;
  for (const SizingPoint& point : points)
    for (double value : {point.used, point.requested}) {
      if (std::isnan(value)) continue;
      smallest = std::min(smallest, value);
      largest = std::max(largest, value);
    }
  // With no usable value smallest is still infinity, so lower falls back to 1 and upper to 10.
  const double lower = std::isfinite(smallest) ? std::max(0.5 * smallest, 1.0) : 1.0;
  const double upper = std::max(2 * largest, 10 * lower);
  return {std::log(lower), std::log(upper)};
}

SizingChartView full_view(const SizingRange& range) {
  return {range.lo, range.hi, range.lo, range.hi};
}

SizingChartView clamp_sizing_view(const SizingChartView& view, const SizingRange& range) {
  const double full = range.hi - range.lo;
  const auto axis = [&](double start, double end, double& out_start, double& out_end) {
    // The span is cut to the full range before the start is limited, since std::clamp needs its
    // lower bound not above its upper one. In a range of 0 to 10, a view of 8 to 12 keeps its span
    // of 4 and becomes 6 to 10.
    const double span = std::clamp(end - start, 0.0, full);
    out_start = std::clamp(start, range.lo, range.hi - span);
    out_end = out_start + span;
  };
  SizingChartView out;
  axis(view.x0, view.x1, out.x0, out.x1);
  axis(view.y0, view.y1, out.y0, out.y1);
  return out;
}

PlotRect sizing_plot_rect(ImVec2 min, ImVec2 max) {
  return {{min.x + 76, min.y + 30}, {max.x - 16, max.y - 34}};
}

// Screen y grows downwards, so the vertical share is subtracted from the bottom edge. Position i
// belongs to points[i], which lets an index found on screen lead back to its point.
std::vector<ImVec2> log_axis_points(const std::vector<SizingPoint>& points, const PlotRect& plot,
                                    const SizingChartView& view) {
  std::vector<ImVec2> out;
  out.reserve(points.size());
  const double width = plot.max.x - plot.min.x;
  const double height = plot.max.y - plot.min.y;
  for (const SizingPoint& point : points)
    out.push_back(
        {static_cast<float>(plot.min.x + width * axis_fraction(point.used, view.x0, view.x1)),
         static_cast<float>(plot.max.y -
                            height * axis_fraction(point.requested, view.y0, view.y1))});
  return out;
}

bool in_plot_view(ImVec2 at, const PlotRect& plot) {
  return at.x >= plot.min.x - 4 && at.x <= plot.max.x + 4 && at.y >= plot.min.y - 4 &&
         at.y <= plot.max.y + 4;
}

// An end past the last position is cut to it. The indices returned count from the start of
// positions, not from first.
std::vector<std::size_t> points_near_rect(const std::vector<ImVec2>& positions, std::size_t first,
                                          std::size_t end, const PlotRect& rect) {
  std::vector<std::size_t> out;
  for (std::size_t i = first; i < std::min(end, positions.size()); ++i)
    if (in_plot_view(positions[i], rect)) out.push_back(i);
  return out;
}

// Entry k of the result is points[indices[k]], so indices is needed to get back to the original
// point. Each index must be below points.size().
std::vector<SizingPoint> gather_points(const std::vector<SizingPoint>& points,
                                       const std::vector<std::size_t>& indices) {
  std::vector<SizingPoint> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) out.push_back(points[i]);
  return out;
}

std::optional<std::size_t> hovered_sizing_point(const std::vector<ImVec2>& positions,
                                                const PlotRect& plot, ImVec2 pointer) {
  std::optional<std::size_t> best;
  float best_distance = 8;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!in_plot_view(positions[i], plot)) continue;
    const float distance = std::hypot(positions[i].x - pointer.x, positions[i].y - pointer.y);
    // The <= admits a first point exactly 8 away, and the strict < keeps the earlier of two
    // equals: distances 8, 5, 5 pick the second point.
    if (distance <= best_distance && (!best || distance < best_distance)) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<std::size_t> sizing_label_picks(const std::vector<SizingPoint>& points, std::size_t n) {
  std::vector<core::SizingPoint> values;
  values.reserve(points.size());
  // Copied in the same order, so the indices that core returns for values also fit points. With n
  // = 3, five over and two under give three and then two.
  for (const SizingPoint& point : points) values.push_back({point.used, point.requested});
  std::vector<std::size_t> over = core::over_requested_points(values);
  std::vector<std::size_t> under = core::under_requested_points(values);
  if (over.size() > n) over.resize(n);
  if (under.size() > n) under.resize(n);
  over.insert(over.end(), under.begin(), under.end());
  return over;
}

PointLabel layout_point_label(std::size_t point, ImVec2 at, ImVec2 text_size, bool marked,
                              const PlotRect& plot) {
  PointLabel label{point, {}, {}, marked, false};
  // With the dot at x = 900, text 100 wide and the plot ending at 1000, the right side would need
  // 1013, so the label starts at 787 and ends 13 left of the dot.
  const float left = plot.max.x >= at.x + 13 + text_size.x ? at.x + 13 : at.x - 13 - text_size.x;
  label.min = {left, at.y - text_size.y / 2};
  label.max = {left + text_size.x, at.y + text_size.y / 2};
  return label;
}

// Input order is priority: an earlier label holds its place against later ones. A marked label
// that collides comes back with placed false and reserves no space, so it does not block those
// after it.
std::vector<PointLabel> place_point_labels(std::vector<PointLabel> labels) {
  std::vector<std::pair<ImVec2, ImVec2>> taken;
  std::vector<PointLabel> out;
  for (PointLabel& label : labels) {
    // Strict comparisons let edges touch. A placed label ending at x = 100 is held as 101, so on
    // the same row the next one may start at 101 but not at 100.5.
    const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const auto& rect) {
      return label.min.x < rect.second.x && rect.first.x < label.max.x &&
             label.min.y < rect.second.y && rect.first.y < label.max.y;
    });
    label.placed = !overlaps;
    if (label.placed)
      taken.push_back({{label.min.x - 1, label.min.y - 1}, {label.max.x + 1, label.max.y + 1}});
    if (label.placed || label.marked) out.push_back(label);
  }
  return out;
}

SizingChartView drag_sizing_view(const SizingChartView& view, const SizingRange& range,
                                 const PlotRect& plot, ImVec2 delta) {
  // At least 1, so a plot without width or height does not divide by zero.
  const double width = std::max(plot.max.x - plot.min.x, 1.0f);
  const double height = std::max(plot.max.y - plot.min.y, 1.0f);
  SizingChartView moved = view;
  // The content follows the pointer: on a plot 500 wide showing a span of 5, dragging 100 to the
  // right moves the view by -1. The vertical sign is the opposite because screen y grows downwards
  // while the axis grows upwards.
  const double dx = -delta.x / width * (view.x1 - view.x0);
  const double dy = delta.y / height * (view.y1 - view.y0);
  moved.x0 += dx;
  moved.x1 += dx;
  moved.y0 += dy;
  moved.y1 += dy;
  return clamp_sizing_view(moved, range);
}

}  // namespace tarvelin::app
