// The state band rows (unobserved stretches, bad time, changes, order) and
// the saturation series (percent, peak, time above the threshold, the axis
// that no absurd sample can stretch). Cases are worked by hand.

#include "app/diagnosis/shared/diag_series.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

// 2026-01-01T00:00:00Z and texts at whole seconds after it.
constexpr std::int64_t t0 = 1'767'225'600'000;

// The day is fixed, so seconds must lie between 0 and 86'399. For example, at(3661) ends in
// 01:01:01.
std::string at(std::int64_t seconds) {
  const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  char text[48];
  std::snprintf(text, sizeof text, "2026-01-01T%02lld:%02lld:%02lldZ", static_cast<long long>(h),
                static_cast<long long>(m), static_cast<long long>(s));
  return text;
}

// Takes whole seconds after t0 and writes them as text, the form the code under test has to parse.
// The length is derived from the same two numbers so that it agrees with them.
core::PodStateSegment seg(std::string state, std::int64_t from, std::int64_t to,
                          std::string reason = {}) {
  return {std::move(state), std::move(reason), at(from), at(to), to - from};
}

// Context and namespace are the same for all pods, so rows built here differ by name and segments
// alone.
core::PodStateRow pod(std::string name, std::vector<core::PodStateSegment> segments) {
  return {"ctx", "ns", std::move(name), std::move(segments)};
}

// The counterpart of at(): ms(n) is the instant that at(n) spells out, which lets parsed results
// be compared with numbers.
std::int64_t ms(std::int64_t seconds) { return t0 + seconds * 1000; }

TEST(StateBands, RowsFillUnobservedTimeAndCountBadTime) {
  struct Expected {
    std::vector<BandSegment> segments;
    // Pending, NotReady and Failed time inside the window adds up here; unobserved time does not.
    // A Pending segment from 0 to 300 in a window from 100 to 300 gives 200.
    double bad_seconds;
    // Counts moves between different observed states. An unobserved stretch is skipped, so Ready,
    // unknown, Ready makes none, while Ready, Failed, Ready makes two.
    std::uint32_t changes;
    // In these cases Ready ranks 0, unknown 1, Pending and NotReady 2, and Failed 3. A state name
    // the ranking does not know gets 0, so "ready" does not push its row up.
    std::uint8_t worst;
  };
  // A short hole is closed by moving the start of the next segment back to the end of the one
  // before: 100 to 110 disappears and the second Ready starts at 100. A longer hole becomes a
  // segment of its own with the state "unknown". Overlaps are not cut, so both segments keep their
  // times.
  const struct {
    const char* name;
    std::vector<core::PodStateSegment> segments;
    // Sets the longest hole that is closed: 15 s for 5000 and 30 s for 10'000. That is why 25 s is
    // closed in one case and 20 s is not in another.
    std::uint64_t interval_ms;
    std::int64_t start, end;  // seconds after t0
    Expected expected;
  } cases[] = {
      {"one Ready segment over the whole window",
       {seg("Ready", 0, 600)},
       5000,
       0,
       600,
       {{{"Ready", "", ms(0), ms(600)}}, 0, 0, 0}},
      {"a 10 s hole under the 15 s gap is closed by the next segment",
       {seg("Ready", 0, 100), seg("Ready", 110, 200)},
       5000,
       0,
       200,
       {{{"Ready", "", ms(0), ms(100)}, {"Ready", "", ms(100), ms(200)}}, 0, 0, 0}},
      {"a 20 s hole is unobserved",
       {seg("Ready", 0, 100), seg("Ready", 120, 200)},
       5000,
       0,
       200,
       {{{"Ready", "", ms(0), ms(100)},
         {"unknown", "", ms(100), ms(120)},
         {"Ready", "", ms(120), ms(200)}},
        0,
        0,
        1}},
      {"a 10 s interval: gap 30 s closes 25 s",
       {seg("Ready", 0, 100), seg("Ready", 125, 200)},
       10000,
       0,
       200,
       {{{"Ready", "", ms(0), ms(100)}, {"Ready", "", ms(100), ms(200)}}, 0, 0, 0}},
      {"a 10 s interval: 31 s stays unobserved",
       {seg("Ready", 0, 100), seg("Ready", 131, 200)},
       10000,
       0,
       200,
       {{{"Ready", "", ms(0), ms(100)},
         {"unknown", "", ms(100), ms(131)},
         {"Ready", "", ms(131), ms(200)}},
        0,
        0,
        1}},
      {"Ready, Failed, Ready: two changes; the failed time is bad",
       {seg("Ready", 0, 100), seg("Failed", 100, 160, "Error"), seg("Ready", 160, 200)},
       5000,
       0,
       200,
       {{{"Ready", "", ms(0), ms(100)},
         {"Failed", "Error", ms(100), ms(160)},
         {"Ready", "", ms(160), ms(200)}},
        60,
        2,
        3}},
      {"Ready, Ready around an unobserved stretch: no change",
       {seg("Ready", 0, 50), seg("Ready", 150, 200)},
       5000,
       0,
       200,
       {{{"Ready", "", ms(0), ms(50)},
         {"unknown", "", ms(50), ms(150)},
         {"Ready", "", ms(150), ms(200)}},
        0,
        0,
        1}},
      {"a segment begun before the window counts its part inside",
       {seg("Pending", 0, 300)},
       5000,
       100,
       300,
       {{{"Pending", "", ms(100), ms(300)}}, 200, 0, 2}},
      {"segments ending before or starting after the window are dropped",
       {seg("Failed", 0, 50), seg("Ready", 100, 200), seg("Failed", 250, 300)},
       5000,
       100,
       200,
       {{{"Ready", "", ms(100), ms(200)}}, 0, 0, 0}},
      {"no segment: one unobserved band",
       {},
       5000,
       0,
       600,
       {{{"unknown", "", ms(0), ms(600)}}, 0, 0, 1}},
      {"unparsable times drop the segment",
       {{"Failed", "", "yesterday", at(100), 0}, seg("Ready", 0, 600)},
       5000,
       0,
       600,
       {{{"Ready", "", ms(0), ms(600)}}, 0, 0, 0}},
      {"an overlapping segment keeps its own start",
       {seg("Ready", 0, 100), seg("NotReady", 90, 120)},
       5000,
       0,
       120,
       {{{"Ready", "", ms(0), ms(100)}, {"NotReady", "", ms(90), ms(120)}}, 30, 1, 2}},
      {"a lower-case state is unknown to the rank",
       {seg("ready", 0, 600)},
       5000,
       0,
       600,
       {{{"ready", "", ms(0), ms(600)}}, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::PodStateBands bands;
    bands.sample_interval_ms = c.interval_ms;
    bands.rows.push_back(pod("p", c.segments));
    const auto rows = build_state_band_rows(bands, ms(c.start), ms(c.end));
    // Stops this test before rows[0] is read if no row came back. Even a pod without segments must
    // give one row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].segments, c.expected.segments);
    EXPECT_DOUBLE_EQ(rows[0].bad_seconds, c.expected.bad_seconds);
    EXPECT_EQ(rows[0].changes, c.expected.changes);
    EXPECT_EQ(rows[0].worst_rank, c.expected.worst);
  }
}

TEST(StateBands, ACompletedJobPodIsNotStuck) {
  // Sets states alone and leaves the times at their defaults, so the answer can rest on nothing
  // but the order and names of the states.
  const auto row = [](std::vector<std::string> states) {
    BandRow r;
    for (auto& state : states) r.segments.push_back({.state = std::move(state), .reason = {}});
    return r;
  };
  // The row ends in a bad state and nothing better was seen. A row that ends in Ready, Succeeded
  // or unknown is not stuck, whatever came before.
  EXPECT_TRUE(band_row_stuck(row({"Pending", "Waiting"})));
  EXPECT_FALSE(band_row_stuck(row({"Pending", "Ready"})));
  EXPECT_FALSE(band_row_stuck(row({"Waiting", "unknown"})));
  EXPECT_FALSE(band_row_stuck(row({"NotReady", "Succeeded"})));
}

TEST(StateBands, GapAndOrder) {
  // The gap is three sample intervals, but at least 15 s. An interval of zero, where none is
  // known, therefore still closes short holes.
  EXPECT_EQ(band_gap_ms(0), 15'000);
  EXPECT_EQ(band_gap_ms(5000), 15'000);
  EXPECT_EQ(band_gap_ms(10'000), 30'000);
  // Three times this value would overflow, so the result stops at the largest signed number
  // instead of wrapping to a small or negative gap.
  EXPECT_EQ(band_gap_ms(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::int64_t>::max());

  core::PodStateBands bands;
  bands.sample_interval_ms = 5000;
  // The input is deliberately out of order. The worst state decides first, so 10 s of Waiting
  // comes before 500 s of Pending. Within the same state more bad time comes first (200 s before
  // 100 s), and the twins, equal in both, are sorted by name.
  bands.rows = {
      pod("ready", {seg("Ready", 0, 600)}),
      pod("long-pending", {seg("Pending", 0, 500), seg("Ready", 500, 600)}),
      pod("short-wait", {seg("Ready", 0, 590), seg("Waiting", 590, 600)}),
      pod("b-twin", {seg("Failed", 0, 100), seg("Ready", 100, 600)}),
      pod("a-twin", {seg("Failed", 0, 100), seg("Ready", 100, 600)}),
      pod("more-bad", {seg("Failed", 0, 200), seg("Ready", 200, 600)}),
  };
  const auto rows = build_state_band_rows(bands, ms(0), ms(600));
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.pod);
  EXPECT_EQ(names, (std::vector<std::string>{"more-bad", "a-twin", "b-twin", "short-wait",
                                             "long-pending", "ready"}));
  // Lists the states that occur, worst first and once per state, although several rows share
  // Failed and Ready. NotReady and unknown do not occur here and get no entry.
  EXPECT_EQ(band_legend_states(rows),
            (std::vector<std::string>{"Failed", "Waiting", "Pending", "Ready"}));
}

TEST(StateBands, LongWindowsStartAtTheStateHistoryBound) {
  const std::int64_t now = ms(0);
  EXPECT_EQ(band_window_start_ms(now, 3600), now - 3'600'000);
  // Thirty days is the bound itself and is still given in full; only longer windows are cut to it.
  EXPECT_EQ(band_window_start_ms(now, 2'592'000), now - 2'592'000'000);
  // 90 days: the collectors answer 30, so the older 60 are not called unobserved.
  EXPECT_EQ(band_window_start_ms(now, 7'776'000), now - 2'592'000'000);
}

// Each point holds the time, the CPU use in millicores and the memory use in bytes, in that order.
core::NodeSeries node_series(std::vector<core::TimedPair> points) {
  return {"ctx", "n1", std::move(points)};
}

// Writes used before total and drops fractions. The expected texts then depend on which numbers
// are passed, not on the units and rounding of the real formatters.
const PairFormatter plain = [](double used, double total) {
  return std::to_string(static_cast<long long>(used)) + "/" +
         std::to_string(static_cast<long long>(total));
};

TEST(Saturation, SeriesPercentPeakAndTimeAbove) {
  // Samples 60 s apart; three at 90 % or more of 1000 m.
  const auto series = node_series({{ms(0), 500, 0},
                                   {ms(60), 900, 0},
                                   {ms(120), 955, 0},
                                   {ms(180), 1800, 0},
                                   {ms(240), 899.6, 0}});
  // The last two numbers are the allocatable and the reserved amount. Both percentages are taken
  // from the allocatable one: 1800 of 1000 is 180 % and is not cut at 100, and 250 of 1000 is 25
  // %.
  const auto cpu = saturation_series(series, SaturationResource::Cpu, plain, 1000, 250);
  ASSERT_TRUE(cpu);
  EXPECT_DOUBLE_EQ(cpu->peak, 180);
  // Equal to the peak by chance: three samples at or above 90 %, each standing for the median
  // spacing of 60 s. The threshold is tested before rounding, which keeps 89.96 % out.
  EXPECT_DOUBLE_EQ(cpu->above_seconds, 180);
  EXPECT_DOUBLE_EQ(cpu->reserved, 25);
  EXPECT_EQ(cpu->peak_text, "1800/1000");
  EXPECT_EQ(cpu->reserved_text, "250/1000");
  ASSERT_EQ(cpu->points.size(), 5u);
  EXPECT_DOUBLE_EQ(cpu->points[4].percent, 90.0);  // 89.96 drawn as 90.0, not counted above
  // The raw list keeps the measured amount at the same index as its point, so the two must stay
  // equally long.
  EXPECT_EQ(cpu->raw[3], 1800);

  const auto single =
      saturation_series(node_series({{ms(0), 950, 0}}), SaturationResource::Cpu, plain, 1000, 0);
  ASSERT_TRUE(single);
  EXPECT_DOUBLE_EQ(single->above_seconds, 30);  // the default interval

  // With nothing allocatable there is no percentage to compute, so no series is returned at all.
  EXPECT_FALSE(saturation_series(series, SaturationResource::Memory, plain, 0, 0));
}

TEST(Saturation, NonFiniteSamplesAreLeftOut) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const auto series =
      node_series({{ms(0), 500, 0}, {ms(30), inf, 0}, {ms(60), std::nan(""), 0}, {ms(90), 700, 0}});
  const auto cpu = saturation_series(series, SaturationResource::Cpu, plain, 1000, 0);
  ASSERT_TRUE(cpu);
  // The infinite sample and the NaN are removed from both lists together. Had the infinity stayed,
  // it would have become the peak; now that is 700 of 1000, or 70 %.
  EXPECT_EQ(cpu->points.size(), 2u);
  EXPECT_EQ(cpu->raw.size(), 2u);
  EXPECT_DOUBLE_EQ(cpu->peak, 70);
}

TEST(Saturation, RowsKeepResourcesWithAllocatableHottestFirst) {
  core::NodeStatusRow cool;
  cool.context = "ctx";
  cool.name = "cool";
  cool.cpu_allocatable_millicores = 1000;
  cool.memory_allocatable_bytes = 0;  // CPU only
  // Copies cool, including its 1000 m of CPU, and adds memory. Its CPU stands at 10 % and its
  // memory at 95 %, so memory sets the peak of the row.
  core::NodeStatusRow hot = cool;
  hot.name = "hot";
  hot.memory_allocatable_bytes = 1000;
  // Has samples below but neither CPU nor memory to measure them against, so it gets no row. The
  // node "silent" is the reverse: it has CPU but no samples, and is left out as well.
  core::NodeStatusRow nothing = cool;
  nothing.name = "nothing";
  nothing.cpu_allocatable_millicores = 0;
  core::NodeStatusRow silent = cool;
  silent.name = "silent";  // no series
  const std::vector<core::NodeSeries> series{
      {"ctx", "cool", {{ms(0), 100, 0}}},
      {"ctx", "hot", {{ms(0), 100, 950}}},
      {"ctx", "nothing", {{ms(0), 100, 100}}},
  };
  const auto rows = build_saturation_rows({cool, hot, nothing, silent}, series, plain, plain);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].node, "hot");
  EXPECT_DOUBLE_EQ(rows[0].peak, 95);
  ASSERT_EQ(rows[0].series.size(), 2u);
  // CPU comes before memory inside a row even when memory is the hotter one; heat orders the rows,
  // not their series.
  EXPECT_EQ(rows[0].series[0].resource, 0);
  EXPECT_EQ(rows[0].series[1].resource, 1);
  EXPECT_EQ(rows[1].node, "cool");
  EXPECT_EQ(rows[1].series.size(), 1u);
}

TEST(Saturation, AxisIsBoundedWhateverThePeak) {
  // The top is the peak rounded up to the next 50, no lower than 150 and no higher than the cap.
  // The grid has a line at 0 and one per 50, so 150 needs 4 lines and 200 needs 5.
  const struct {
    const char* name;
    double peak, top;
    std::size_t grid_lines;
  } cases[] = {
      {"a peak of 40 % keeps 150", 40, 150, 4},
      {"180 % rounds up to 200", 180, 200, 5},
      {"exactly 250", 250, 250, 6},
      {"an absurd sample stops at the cap", 1e300, saturation_axis_cap, 11},
      {"infinity stops at the cap", std::numeric_limits<double>::infinity(), saturation_axis_cap,
       11},
      {"NaN keeps the floor", std::nan(""), 150, 4},
      {"no sample (lowest double) keeps the floor", std::numeric_limits<double>::lowest(), 150, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double top = saturation_axis_max(c.peak);
    EXPECT_DOUBLE_EQ(top, c.top);
    const auto grid = saturation_grid(top);
    EXPECT_EQ(grid.size(), c.grid_lines);
    // The last line must lie on the top of the axis, or the chart would end between two lines.
    EXPECT_DOUBLE_EQ(grid.back(), c.top);
  }
  // An infinite top could never be reached in steps, so the grid stops at a single line.
  EXPECT_EQ(saturation_grid(std::numeric_limits<double>::infinity()).size(), 1u);
}

TEST(Saturation, JoinGapAndNearestPoint) {
  // Samples every 30 s with a 10-minute hole: the hole stays empty.
  std::vector<SaturationPoint> points;
  for (int i = 0; i < 10; ++i) points.push_back({ms(i * 30), 10});
  // The first run ends at 270 s and this one starts at 870 s, which makes the hole of 600 s.
  for (int i = 0; i < 10; ++i) points.push_back({ms(870 + i * 30), 10});
  // Three times the median spacing of 30 s. The one long gap among nineteen does not move the
  // median, so the hole stays wider than the join gap. Without points the spacing falls back to 30
  // s.
  EXPECT_EQ(saturation_join_gap_ms(points), 90'000);
  EXPECT_EQ(saturation_join_gap_ms({}), 90'000);

  EXPECT_EQ(nearest_point({10, 20, 30}, 15), 0u);  // exactly between: the earlier
  EXPECT_EQ(nearest_point({10, 20, 30}, 29), 2u);
  // Without times there is no index to give, so the result is empty and not 0.
  EXPECT_FALSE(nearest_point({}, 5));

  EXPECT_DOUBLE_EQ(median_gap_of_times({0, 1000, 3000, 6000}, 30), 2);  // upper middle
  // Two equal times have no usable distance, so the fallback of 30 s is returned. A spacing of
  // zero would make the time above the threshold zero as well.
  EXPECT_DOUBLE_EQ(median_gap_of_times({5, 5}, 30), 30);
}

// A chart of more points than pixels paints one point per pixel column and
// joined run, the highest; a gap inside a column keeps both sides apart.
TEST(Saturation, PaintedPointsThinToThePixelWidthAndKeepPeaksAndGaps) {
  // The first number is the time and the second the height. Between the times 3 and 100 lies the
  // gap, and both sides of it fall into pixel column 1, from x 1.2 to 1.8.
  const std::vector<SaturationPoint> points = {{0, 10},   {1, 40},   {2, 20}, {3, 30},
                                               {100, 50}, {101, 60}, {102, 5}};
  const std::vector<float> xs = {0.1f, 0.5f, 0.9f, 1.2f, 1.4f, 1.8f, 2.5f};
  const struct {
    float width;
    std::vector<std::size_t> index;
    // Tells for each painted point whether a line runs to it from the one painted before. It is
    // false for the first point and for the first after a gap.
    std::vector<bool> joined;
  } cases[] = {
      // Fewer points than pixels: all of them.
      {20, {0, 1, 2, 3, 4, 5, 6}, {false, true, true, true, false, true, true}},
      // Column 0 keeps its peak; column 1 its peak before the gap and after it.
      {3, {1, 3, 5, 6}, {false, true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // The 10 is the longest distance in time that is still joined. At width 3, column 0 keeps
    // index 1 (40 beats 10 and 20), and column 1 keeps 3 before the gap and 5 after it (60 beats
    // 50).
    const PaintedPoints painted = painted_points(points, xs, 10, c.width);
    EXPECT_EQ(painted.index, c.index);
    EXPECT_EQ(painted.joined, c.joined);
  }
}

}  // namespace
}  // namespace tarvelin::app
