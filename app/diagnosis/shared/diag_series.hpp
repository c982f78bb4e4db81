#pragma once

// The rows of the state bands and of the saturation charts, built every
// frame from the history the diagnosis answer holds: pod states with the
// unobserved stretches between them, worst pod first; node samples as
// percent of allocatable with their peaks and time above the threshold.
// Pure; nothing here draws.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnosis/diag_loader.hpp"
#include "core/diagnosis/diagnostics.hpp"
#include "core/store/history_records.hpp"

namespace tarvelin::app {

// [SECTION] State bands

struct BandSegment {
  std::string state;       // the recorded state, or "unknown" for unobserved time
  std::string reason;      // empty for unobserved time
  std::int64_t start = 0;  // Unix ms
  std::int64_t end = 0;    // always after start

  friend bool operator==(const BandSegment&, const BandSegment&) = default;
};

struct BandRow {
  std::string context;
  std::string namespace_name;
  std::string pod;
  std::vector<BandSegment> segments;
  double bad_seconds = 0;  // in states of severity 2 or 3
  std::uint32_t changes = 0;
  std::uint8_t worst_rank = 0;
};

inline constexpr std::string_view unobserved_state = "unknown";

// "Failed"/"Waiting" 3, "Pending"/"NotReady" 2, "unknown" 1, any other 0.
std::uint8_t state_rank(std::string_view state);

// Never Ready over the window and not unobserved at any time; a pod that
// completed (a Job's) is not stuck.
bool band_row_stuck(const BandRow& row);

// max(3 x interval, 15 s): a longer stretch without samples was not observed.
std::int64_t band_gap_ms(std::uint64_t sample_interval_ms);

BandRow build_band_row(const core::PodStateRow& row, std::int64_t start_ms, std::int64_t end_ms,
                       std::int64_t gap_ms);

// One row per pod, worst first (stable).
std::vector<BandRow> build_state_band_rows(const core::PodStateBands& bands, std::int64_t start_ms,
                                           std::int64_t end_ms);

// Pod state is asked of the collectors for at most this long, so a longer
// window's bands start here rather than calling the rest unobserved.
inline constexpr std::int64_t state_history_bound_seconds = 2'592'000;

// The start of the stretch the bands cover: the window's start, or the state
// history's bound when the window reaches further back.
std::int64_t band_window_start_ms(std::int64_t now_ms, std::int64_t window_seconds);

// The legend's states: every segment's state, worst first, then by text, once.
std::vector<std::string> band_legend_states(const std::vector<BandRow>& rows);

// [SECTION] Saturation

inline constexpr double saturation_threshold = 90;
inline constexpr double default_sample_interval_seconds = 30;

enum class SaturationResource : std::uint8_t { Cpu = 0, Memory = 1 };

struct SaturationPoint {
  std::int64_t time_ms = 0;
  double percent = 0;  // of allocatable, rounded to one decimal

  friend bool operator==(const SaturationPoint&, const SaturationPoint&) = default;
};

struct SaturationSeries {
  std::vector<SaturationPoint> points;
  std::vector<double> raw;  // the samples in millicores or bytes, parallel to points
  std::string peak_text;
  std::string reserved_text;
  double peak = 0;      // percent, unrounded
  double reserved = 0;  // percent of allocatable reserved now
  double above_seconds = 0;
  std::uint8_t resource = 0;  // 0 CPU, 1 memory
};

struct SaturationRow {
  std::string context;
  std::string node;
  std::vector<SaturationSeries> series;  // CPU first, each only with allocatable
  double peak = 0;
};

// (amount, total) -> "amount / total unit".
using PairFormatter = std::function<std::string(double, double)>;

// The median of the positive gaps between the times, in seconds (the upper
// middle for an even count); `fallback` without a positive gap.
double median_sample_gap(const std::vector<core::TimedPair>& points, double fallback);
double median_gap_of_times(const std::vector<std::int64_t>& times_ms, double fallback);

// None without allocatable. Samples that are not finite are left out: one
// would otherwise become the peak that sizes the chart.
std::optional<SaturationSeries> saturation_series(const core::NodeSeries& series,
                                                  SaturationResource resource,
                                                  const PairFormatter& formatter,
                                                  double allocatable, double reserved);

// One row per node with samples, highest peak first (stable).
std::vector<SaturationRow> build_saturation_rows(const std::vector<core::NodeStatusRow>& nodes,
                                                 const std::vector<core::NodeSeries>& series,
                                                 const PairFormatter& cpu_pair,
                                                 const PairFormatter& bytes_pair);

// The top of a chart's percent axis: a multiple of 50, at least 150, at most
// saturation_axis_cap whatever the peak.
inline constexpr double saturation_axis_cap = 500;
double saturation_axis_max(double peak_percent);

// The grid's percents 0, 50, ... up to the top; bounded by the cap.
std::vector<double> saturation_grid(double axis_max);

// Consecutive points drawn joined when at most this far apart (3 x the
// median gap, 30 s without one), in whole milliseconds.
std::int64_t saturation_join_gap_ms(const std::vector<SaturationPoint>& points);

// The points a chart paints, each with whether it joins the one before.
// With more points than pixels, each pixel column keeps the highest point of
// each joined run in it, so a long series costs the chart's width and keeps
// its peaks; fewer points are all painted.
struct PaintedPoints {
  std::vector<std::size_t> index;
  std::vector<bool> joined;
};

PaintedPoints painted_points(const std::vector<SaturationPoint>& points,
                             const std::vector<float>& xs, std::int64_t gap, float width);

// The index of the point nearest in x to the pointer, the first on ties.
std::optional<std::size_t> nearest_point(const std::vector<float>& xs, float pointer_x);

}  // namespace tarvelin::app
