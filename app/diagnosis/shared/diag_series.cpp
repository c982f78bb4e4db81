/*
 * Turns recorded pod states and node samples into rows ready for drawing, without touching ImGui
 * or keeping state between calls. For the bands, segments are clipped to the window, long holes
 * are filled with unobserved stretches, and the rows are sorted by severity. For saturation,
 * samples become percents of allocatable with a peak, and nodes are sorted by that peak. The
 * remaining functions serve the chart itself: axis, grid, which points to join or paint, and which
 * one the pointer is near. Both halves judge holes by a multiple of the sample interval, given for
 * the bands and estimated by a median for the charts.
 */
#include "app/diagnosis/shared/diag_series.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "core/diagnosis/diag_orders.hpp"
#include "core/diagnosis/diag_texts.hpp"

namespace tarvelin::app {

// [SECTION] State bands

std::uint8_t state_rank(std::string_view state) { return core::pod_state_class(state); }

bool band_row_stuck(const BandRow& row) {
  // The unobserved time before a pod's first sighting is mostly time before
  // it existed: it does not make the pod possibly ready. Later unobserved
  // time might have hidden a Ready stretch, so it still does.
  const auto observed =
      std::find_if(row.segments.begin(), row.segments.end(),
                   [](const BandSegment& s) { return s.state != unobserved_state; });
  // A row without any observed segment is not stuck. Unknown, Pending, Waiting is stuck; Pending,
  // unknown, Waiting is not.
  return observed != row.segments.end() &&
         std::none_of(observed, row.segments.end(), [](const BandSegment& s) {
           return s.state == "Ready" || s.state == unobserved_state || s.state == "Succeeded";
         });
}

// An interval of 10 s allows 30 s; one of 2 s would allow only 6 s and is raised to 15 s.
std::int64_t band_gap_ms(std::uint64_t sample_interval_ms) {
  constexpr std::int64_t least = 15'000;
  // An absurd interval must not overflow the product.
  if (sample_interval_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 3))
    return std::numeric_limits<std::int64_t>::max();
  const auto gap = static_cast<std::int64_t>(sample_interval_ms) * 3;
  return gap > least ? gap : least;
}

namespace {

void push_band_segment(std::vector<BandSegment>& segments, std::string_view state,
                       std::string_view reason, std::int64_t from, std::int64_t to) {
  // Drops empty and reversed stretches, which keeps each stored segment's end after its start.
  if (from < to) segments.push_back({std::string(state), std::string(reason), from, to});
}

}  // namespace

// Expects segments in time order; `cursor` marks how far the window is covered. With a window from
// 0 to 100 s and a gap of 30 s, Ready from 10 to 40 s is drawn from 0, as the hole is short.
// Failed from 80 s then leaves a hole of 40 s, so 40 to 80 s becomes unobserved.
BandRow build_band_row(const core::PodStateRow& row, std::int64_t start_ms, std::int64_t end_ms,
                       std::int64_t gap_ms) {
  BandRow out{row.context, row.namespace_name, row.pod, {}, 0, 0, 0};
  std::int64_t cursor = start_ms;
  const std::string* previous_state = nullptr;
  for (const core::PodStateSegment& segment : row.segments) {
    const auto from = core::rfc3339_ms(segment.from);
    const auto to = core::rfc3339_ms(segment.to);
    // A segment with an unreadable time is skipped and leaves its stretch to be treated as a hole.
    if (!from || !to) continue;
    const std::int64_t clipped_end = std::min(*to, end_ms);
    if (clipped_end <= start_ms) continue;
    const std::int64_t clipped_start = std::max(*from, start_ms);
    // Begun after the window: nothing of it is inside.
    if (clipped_start >= end_ms) continue;
    // A short hole is closed by starting the segment at the cursor; a segment overlapping the one
    // before keeps its own start.
    std::int64_t drawn_start = std::min(clipped_start, cursor);
    if (clipped_start > cursor && clipped_start - cursor > gap_ms) {
      push_band_segment(out.segments, unobserved_state, {}, cursor, clipped_start);
      drawn_start = clipped_start;
    }
    push_band_segment(out.segments, segment.state, segment.reason, drawn_start, clipped_end);
    // Compares recorded states only, so an inserted unobserved stretch is not a change in itself.
    // Ready, hole, Ready counts none.
    if (previous_state && *previous_state != segment.state) ++out.changes;
    previous_state = &segment.state;
    // Uses the clipped times, not the drawn start, so time added to close a short hole is not
    // counted as bad.
    if (state_rank(segment.state) > 1)
      out.bad_seconds += std::max(static_cast<double>(clipped_end - clipped_start) / 1000.0, 0.0);
    // The maximum keeps a segment that ends inside an earlier one from moving the cursor back and
    // creating a false hole.
    cursor = std::max(cursor, clipped_end);
  }
  // The same rule at the window's end: a short remainder is left without a segment, a long one
  // becomes unobserved.
  if (end_ms > cursor && end_ms - cursor > gap_ms)
    push_band_segment(out.segments, unobserved_state, {}, cursor, end_ms);
  // Runs over the built segments, so inserted unobserved stretches take part in the rank as well.
  for (const BandSegment& segment : out.segments)
    out.worst_rank = std::max(out.worst_rank, state_rank(segment.state));
  return out;
}

std::vector<BandRow> build_state_band_rows(const core::PodStateBands& bands, std::int64_t start_ms,
                                           std::int64_t end_ms) {
  const std::int64_t gap = band_gap_ms(bands.sample_interval_ms);
  std::vector<BandRow> rows;
  rows.reserve(bands.rows.size());
  for (const core::PodStateRow& row : bands.rows)
    rows.push_back(build_band_row(row, start_ms, end_ms, gap));
  // The order looks at the pod name but not at context or namespace; rows that tie keep their
  // input order because the sort is stable.
  std::stable_sort(rows.begin(), rows.end(), [](const BandRow& a, const BandRow& b) {
    return core::band_row_before({a.worst_rank, a.bad_seconds, a.changes, a.pod},
                                 {b.worst_rank, b.bad_seconds, b.changes, b.pod});
  });
  return rows;
}

std::int64_t band_window_start_ms(std::int64_t now_ms, std::int64_t window_seconds) {
  // A negative window counts as 0, and one of 90 days is cut to 30. The limit also keeps the
  // multiplication below from overflowing.
  const std::int64_t covered =
      std::clamp<std::int64_t>(window_seconds, 0, state_history_bound_seconds);
  return now_ms - covered * 1000;
}

std::vector<std::string> band_legend_states(const std::vector<BandRow>& rows) {
  // The views point into `rows`, which outlives them; the return copies them into strings.
  std::vector<std::string_view> states;
  for (const BandRow& row : rows)
    for (const BandSegment& segment : row.segments) states.push_back(segment.state);
  // unique removes only neighbours, so the sort must bring equal states together first.
  std::stable_sort(states.begin(), states.end(), core::order_state_legend);
  states.erase(std::unique(states.begin(), states.end()), states.end());
  return {states.begin(), states.end()};
}

// [SECTION] Saturation

double median_gap_of_times(const std::vector<std::int64_t>& times_ms, double fallback) {
  std::vector<double> gaps = core::sample_gaps_seconds(times_ms);
  if (gaps.empty()) return fallback;
  // strong_order is a total order over doubles, so the sort's requirements hold for whatever
  // values arrive.
  std::sort(gaps.begin(), gaps.end(),
            [](double a, double b) { return std::strong_order(a, b) < 0; });
  // For the gaps 10, 20, 40 and 60 this picks index 2, which is 40.
  return gaps[gaps.size() / 2];
}

double median_sample_gap(const std::vector<core::TimedPair>& points, double fallback) {
  std::vector<std::int64_t> times;
  times.reserve(points.size());
  for (const core::TimedPair& point : points) times.push_back(point.time_ms);
  return median_gap_of_times(times, fallback);
}

std::optional<SaturationSeries> saturation_series(const core::NodeSeries& series,
                                                  SaturationResource resource,
                                                  const PairFormatter& formatter,
                                                  double allocatable, double reserved) {
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(allocatable > 0) || !std::isfinite(allocatable)) return std::nullopt;
  SaturationSeries out;
  out.resource = static_cast<std::uint8_t>(resource);
  constexpr double lowest = std::numeric_limits<double>::lowest();
  double peak_percent = lowest;
  double peak_raw = lowest;
  std::size_t above = 0;
  std::vector<core::TimedPair> kept;
  kept.reserve(series.points.size());
  for (const core::TimedPair& point : series.points) {
    const double value = resource == SaturationResource::Cpu ? point.first : point.second;
    const double percent = value / allocatable * 100;
    // Percent is tested too, since a finite value divided by a tiny allocatable can overflow.
    if (!std::isfinite(value) || !std::isfinite(percent)) continue;
    kept.push_back(point);
    peak_percent = std::max(peak_percent, percent);
    peak_raw = std::max(peak_raw, value);
    // Tests the unrounded percent: 89.96 is drawn as 90 but does not count as above the threshold.
    if (percent >= saturation_threshold) ++above;
    out.points.push_back({point.time_ms, std::round(percent * 10) / 10});
    out.raw.push_back(value);
  }
  // The median comes from the kept samples alone, and each sample above the threshold stands for
  // one interval: five samples 30 s apart give 150 s.
  const double interval = median_sample_gap(kept, default_sample_interval_seconds);
  out.peak = peak_percent;
  out.above_seconds = interval * static_cast<double>(above);
  out.peak_text = formatter(peak_raw, allocatable);
  out.reserved_text = formatter(reserved, allocatable);
  out.reserved = reserved / allocatable * 100;
  return out;
}

std::vector<SaturationRow> build_saturation_rows(const std::vector<core::NodeStatusRow>& nodes,
                                                 const std::vector<core::NodeSeries>& series,
                                                 const PairFormatter& cpu_pair,
                                                 const PairFormatter& bytes_pair) {
  std::vector<SaturationRow> rows;
  for (const core::NodeStatusRow& node : nodes) {
    const auto found = std::find_if(series.begin(), series.end(), [&](const core::NodeSeries& s) {
      return s.context == node.context && s.node == node.name;
    });
    // A node without history gets no row, so the result can be shorter than `nodes`.
    if (found == series.end() || found->points.empty()) continue;
    SaturationRow row{node.context, node.name, {}, 0};
    if (auto cpu =
            saturation_series(*found, SaturationResource::Cpu, cpu_pair,
                              node.cpu_allocatable_millicores, node.cpu_requested_millicores))
      row.series.push_back(std::move(*cpu));
    if (auto memory = saturation_series(*found, SaturationResource::Memory, bytes_pair,
                                        node.memory_allocatable_bytes, node.memory_requested_bytes))
      row.series.push_back(std::move(*memory));
    // This check must precede front() below, which needs at least one series.
    if (row.series.empty()) continue;
    row.peak = row.series.front().peak;
    for (const SaturationSeries& s : row.series)
      if (std::strong_order(s.peak, row.peak) > 0) row.peak = s.peak;
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const SaturationRow& a, const SaturationRow& b) {
    return core::order_saturation_rows(a.peak, b.peak);
  });
  return rows;
}

// A peak of 120 gives 150, 320 gives 350 and 900 is cut to 500. Positive infinity gives the cap,
// NaN and negative infinity the least value.
double saturation_axis_max(double peak_percent) {
  constexpr double least = 150;
  if (!std::isfinite(peak_percent)) return peak_percent > 0 ? saturation_axis_cap : least;
  const double top = std::ceil(peak_percent / 50) * 50;
  return std::clamp(top, least, saturation_axis_cap);
}

std::vector<double> saturation_grid(double axis_max) {
  std::vector<double> grid;
  // An axis that is not finite leaves only the line at 0, so the loop always ends.
  const double top = std::isfinite(axis_max) ? std::min(axis_max, saturation_axis_cap) : 0;
  for (int step = 0; step * 50.0 <= top; ++step) grid.push_back(step * 50.0);
  return grid;
}

std::int64_t saturation_join_gap_ms(const std::vector<SaturationPoint>& points) {
  std::vector<std::int64_t> times;
  times.reserve(points.size());
  for (const SaturationPoint& point : points) times.push_back(point.time_ms);
  // A median gap of 30 s allows 90,000 ms between joined points.
  const double gap = 3 * median_gap_of_times(times, default_sample_interval_seconds) * 1000;
  // The limit lies just below the largest 64-bit integer, because converting a larger double would
  // be undefined.
  return static_cast<std::int64_t>(std::min(gap, 9.0e18));
}

// `xs` must hold one position per point, in the same order.
PaintedPoints painted_points(const std::vector<SaturationPoint>& points,
                             const std::vector<float>& xs, std::int64_t gap, float width) {
  PaintedPoints out;
  const bool thin = static_cast<float>(points.size()) > width;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Measured from the point directly before, even if thinning dropped it, so a run is not broken
    // by its own thinning.
    const bool joined = i > 0 && points[i].time_ms - points[i - 1].time_ms <= gap;
    if (thin && joined && !out.index.empty() &&
        std::floor(xs[i]) == std::floor(xs[out.index.back()])) {
      // Only the index is replaced; the joined flag stays that of the run's first point in the
      // column. Joined points at x 10.2 and 10.7 with 40 and 70 percent leave just the second.
      if (points[i].percent > points[out.index.back()].percent) out.index.back() = i;
      continue;
    }
    out.index.push_back(i);
    out.joined.push_back(joined);
  }
  return out;
}

std::optional<std::size_t> nearest_point(const std::vector<float>& xs, float pointer_x) {
  std::optional<std::size_t> best;
  float best_distance = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const float distance = std::fabs(xs[i] - pointer_x);
    // The first point is taken whatever its distance; an empty `xs` returns no index.
    if (!best || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace tarvelin::app
