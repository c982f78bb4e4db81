// The pod metrics panels' rules: value axis, grid, time labels, decimation,
// the against-limit line and the container cells.

#include "app/pods/pod_metrics_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "app/widgets/chart.hpp"

namespace tarvelin::app {
namespace {

TEST(PodMetricsView, ValueAxisAndGrid) {
  const struct {
    const char* name;
    std::optional<double> limit, peak, request;
    double top, step;
  } cases[] = {
      {"limit 500, peak 420: 1.5 L wins", 500, 420, {}, 750, 250},
      {"limit 500, peak 900: rounded up to half-limits", 500, 900, {}, 1000, 250},
      {"no limit, tiny peak: the floor of 1", {}, 0.5, {}, 1.15, 0.2875},
      {"no limit, the request above the peak", {}, 80, 100, 115, 28.75},
      {"no sample at all", 500, {}, {}, 750, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double top = value_axis_top(c.limit, c.peak, c.request);
    EXPECT_DOUBLE_EQ(top, c.top);
    EXPECT_DOUBLE_EQ(value_grid_step(c.limit, top), c.step);
  }
  EXPECT_EQ(value_marks(750, 250), (std::vector<double>{0, 250, 500, 750}));
  EXPECT_EQ(value_marks(1.15, 0.2875).size(), 5u);  // rounding does not lose the top mark
  // A step of 0 would never reach the top, so it yields no marks.
  EXPECT_TRUE(value_marks(1, 0).empty());
}

TEST(PodMetricsView, DecimationKeepsEachChunksPeak) {
  std::vector<ChartPoint> points;
  for (int i = 0; i < 3001; ++i) points.push_back({static_cast<double>(i), i == 1000 ? 99.0 : 1.0});
  // 3001 points for at most 1500 need chunks of three: 1000 full ones and one with the last point,
  // so 1001 remain. Chunk 333 covers 999 to 1001 and keeps the spike at 1000.
  const auto kept = decimate_keep_peaks(points, 1500);
  ASSERT_EQ(kept.size(), 1001u);
  EXPECT_EQ(kept[333], (ChartPoint{1000, 99}));
  // Of equal values the later one stands for its chunk.
  EXPECT_EQ(kept[0], (ChartPoint{2, 1}));
  // A series that already fits is not thinned.
  EXPECT_EQ(decimate_keep_peaks(std::span(points).first(1500), 1500).size(), 1500u);
}

TEST(PodMetricsView, TimeLabelsFollowTheWindow) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::int64_t now = 1'740'825'000'000;  // 2025-03-01 10:30:00 UTC
  // The time is in milliseconds, the window and the offset in seconds. The week-long window adds
  // the date, NaN counts as no offset, and an offset beyond any real date gives an empty label.
  EXPECT_EQ(chart_time_label(now, 86'400, -1800), "10:00");
  EXPECT_EQ(chart_time_label(now, 604'800, -86'400), "28/02 10:30");
  EXPECT_EQ(chart_time_label(now, 3600, std::nan("")), "10:30");
  EXPECT_EQ(chart_time_label(now, 3600, 1e300), "");
}

TEST(PodMetricsView, TheLimitLineAndTheCells) {
  // 420 of 500 is 84%. Without a peak the share reads 0%.
  EXPECT_EQ(against_limit_text(Language::en, "420m", "300m", "500m", 420, 500),
            "peak 420m, now 300m, limit 500m \u2014 84% of the limit at peak");
  EXPECT_EQ(against_limit_text(Language::en, "\u2014", "\u2014", "500m", std::nullopt, 500),
            "peak \u2014, now \u2014, limit 500m \u2014 0% of the limit at peak");

  // The number beside the limit is the used share, about 243/256 here; at 0.95 the cell warns.
  const ContainerCell near = container_cell_text(Language::en, "243 Mi", std::string("128 Mi"),
                                                 std::pair<std::string, double>{"256 Mi", 0.95});
  EXPECT_EQ(near.text, "243 Mi, request 128 Mi, limit 256 Mi");
  EXPECT_TRUE(near.warning);
  const ContainerCell open = container_cell_text(Language::en, "120m", std::string("100m"), {});
  EXPECT_EQ(open.text, "120m, request 100m, no limit declared");
  EXPECT_FALSE(open.warning);
  // A limit that did not parse counts 0: used / 0 is not finite, so no warning.
  EXPECT_FALSE(
      container_cell_text(Language::en, "1m", {}, std::pair<std::string, double>{"0m", 1.0 / 0.0})
          .warning);
}

TEST(PodMetricsView, TimeMarksAreRoundAndWithinTheWindow) {
  const auto marks = time_marks(-3600, 0);
  ASSERT_FALSE(marks.empty());
  // Marks may sit on either edge of the window, but not outside it.
  for (double m : marks) {
    EXPECT_GE(m, -3600);
    EXPECT_LE(m, 0);
  }
  EXPECT_LE(marks.size(), 7u);
}

}  // namespace
}  // namespace tarvelin::app
