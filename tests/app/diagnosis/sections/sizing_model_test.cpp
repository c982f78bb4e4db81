/*
 * Checks the arithmetic behind the sizing chart with hand-worked numbers and no UI frame. Pod rows
 * become points of usage against request, points become pixel positions on two logarithmic axes,
 * and those positions decide hovering and labels. Results are largely indexes into the point list,
 * so the expectations depend on the order in which pods and points are built. The chart cases
 * share one plot, 400 by 300 points, and one range, ln 50 to ln 800, so a change to margins or
 * padding shifts many expected values together.
 */
#include "app/diagnosis/sections/sizing_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

// Leaves usage and limits unset, so a row has no reading until a test assigns one. A nullopt
// request stands for one that is not declared, as distinct from a declared 0.
core::PodStatusRow pod(std::string name, std::optional<double> cpu_request,
                       std::optional<double> memory_request) {
  core::PodStatusRow p;
  p.context = "kind-dev";
  p.namespace_name = "shop";
  p.name = std::move(name);
  p.phase = "Running";
  p.cpu_request_millicores = cpu_request;
  p.memory_request_bytes = memory_request;
  return p;
}

// The pointers lead into the caller's vector, which must outlive them and must not grow while they
// are in use. Fields may still be edited in place.
std::vector<const core::PodStatusRow*> refs(const std::vector<core::PodStatusRow>& pods) {
  std::vector<const core::PodStatusRow*> out;
  for (const auto& p : pods) out.push_back(&p);
  return out;
}

TEST(SizingNow, PointsAndLists) {
  // The rows are told apart by position below: 0, 4 and 5 get usage readings, the other three stay
  // without any and so yield no point.
  std::vector<core::PodStatusRow> pods = {pod("zero-memory", 100, 0),
                                          pod("cpu-only", 100, std::nullopt),
                                          pod("none", std::nullopt, std::nullopt),
                                          pod("zeros", 0, 0),
                                          pod("done", std::nullopt, 0),
                                          pod("both", 250, 64e6)};
  pods[0].cpu_usage_millicores = 50;
  pods[0].memory_usage_bytes = 1e6;
  pods[5].cpu_usage_millicores = 10;
  pods[5].memory_usage_bytes = 0;  // no memory point
  pods[4].phase = "Succeeded";
  pods[4].cpu_usage_millicores = 5;
  pods[4].cpu_request_millicores = 10;
  pods[4].cpu_limit_millicores = 20;
  pods[5].memory_limit_bytes = 128e6;

  // A point needs both a usage and a request above zero. Row 0 has a reading but requests 0 bytes,
  // row 5 requests 64e6 but uses 0, and no other row has a memory reading.
  const SizingNowPoints memory = sizing_now_points(refs(pods), sizing_memory);
  EXPECT_TRUE(memory.points.empty());
  const SizingNowPoints cpu = sizing_now_points(refs(pods), sizing_cpu);
  ASSERT_EQ(cpu.points.size(), 3u);  // a Succeeded pod is still plotted
  EXPECT_EQ(cpu.points[0].name, "zero-memory");
  EXPECT_EQ(cpu.points[1].name, "done");
  // Entry i of pods belongs to entry i of points, and it is the caller's own row rather than a
  // copy: rows 0, 4 and 5 become points 0, 1 and 2.
  EXPECT_EQ(cpu.pods[2], &pods[5]);
  EXPECT_EQ(cpu.points[2].used, 10);
  EXPECT_EQ(cpu.points[2].requested, 250);

  EXPECT_EQ(preset_sizing_point(cpu.points, "one"), 1u);  // "done"
  // An empty preset picks the first point, whereas a text that matches nothing, here because of
  // its case, gives nullopt.
  EXPECT_EQ(preset_sizing_point(cpu.points, ""), 0u);
  EXPECT_EQ(preset_sizing_point(cpu.points, "ONE"), std::nullopt);
  EXPECT_EQ(find_sizing_point(cpu.points, sizing_pod_key(pods[5])), 2u);
  EXPECT_EQ(find_sizing_point(cpu.points, std::nullopt), std::nullopt);
  // Same namespace and name in another context is a different pod.
  EXPECT_EQ(find_sizing_point(cpu.points, SizingPodKey{"other", "shop", "both"}), std::nullopt);
}

TEST(SizingNow, UsageGapsPerContext) {
  // One pod per context, each standing for one state of the usage source. No source is given for
  // "unknown", which is how it ends up as NoSource.
  std::vector<core::PodStatusRow> pods = {pod("a", 1, 1), pod("b", 1, 1), pod("c", 1, 1),
                                          pod("d", 1, 1), pod("e", 1, 1)};
  pods[0].context = "read";
  pods[0].memory_usage_bytes = 5;
  pods[1].context = "denied";
  pods[2].context = "down";
  pods[3].context = "unknown";
  pods[4].context = "kubelet";
  std::vector<core::UsageStatus> sources(4);
  sources[0].context = "denied";
  sources[0].unavailable = core::UsageUnavailable{core::UsageUnavailable::Kind::Forbidden, "no"};
  sources[1].context = "down";
  sources[1].unavailable =
      core::UsageUnavailable{core::UsageUnavailable::Kind::Unreachable, "timed out"};
  sources[2].context = "kubelet";
  sources[2].pod_source = core::UsageSource::kubelet;  // fine though no pod has a reading
  // Has an entry without an error and a pod with a reading, so it must not show up among the gaps.
  sources[3].context = "read";
  const UsageGaps gaps = sizing_usage_gaps(refs(pods), sources);
  EXPECT_TRUE(gaps.kubelet_instant);
  ASSERT_EQ(gaps.gaps.size(), 3u);
  EXPECT_EQ(gaps.gaps[0].context, "denied");
  EXPECT_EQ(gaps.gaps[0].reason, UsageGap::Reason::AccessDenied);
  EXPECT_EQ(gaps.gaps[1].context, "down");
  EXPECT_EQ(gaps.gaps[1].reason, UsageGap::Reason::Unreachable);
  EXPECT_EQ(gaps.gaps[1].message, "timed out");
  EXPECT_EQ(gaps.gaps[2].context, "unknown");
  EXPECT_EQ(gaps.gaps[2].reason, UsageGap::Reason::NoSource);
}

TEST(SizingNow, Layouts) {
  // In the panel the chart width stays within 280 to 720. Side by side, 392 points go to the rest
  // of the row (1100 - 392 = 708, 1400 - 392 = 1008) and the height is 8 less than what is
  // available, but at least 280. The 1100 case sits on the boundary and must already be side by
  // side.
  const struct {
    const char* name;
    bool own_tab;
    float width, height;
    SizingNowLayout want;
  } cases[] = {
      {"panel, narrow", false, 200, 900, {280, 280, false}},
      {"panel, wide", false, 1000, 900, {720, 280, false}},
      {"tab, exactly 1100", true, 1100, 600, {708, 592, true}},
      {"tab, short", true, 1400, 100, {1008, 280, true}},
      {"tab, narrow", true, 1000, 1000, {1000, 620, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SizingNowLayout got = sizing_now_layout(c.own_tab, c.width, c.height);
    EXPECT_FLOAT_EQ(got.chart_width, c.want.chart_width);
    EXPECT_FLOAT_EQ(got.chart_height, c.want.chart_height);
    EXPECT_EQ(got.side_by_side, c.want.side_by_side);
  }
}

SizingPoint point(double used, double requested, std::string_view name = "p") {
  return {"c", "ns", name, used, requested};
}

TEST(SizingChart, RangeViewAndPositions) {
  // usage 100, request 400: both axes from ln 50 to ln 800.
  const std::vector<SizingPoint> one = {point(100, 400)};
  // The low end is half the smallest value and the high end twice the largest: 100 / 2 = 50, 400 *
  // 2 = 800.
  const SizingRange range = sizing_full_range(one);
  EXPECT_DOUBLE_EQ(range.lo, std::log(50.0));
  EXPECT_DOUBLE_EQ(range.hi, std::log(800.0));
  // Halving 0.5 and doubling 1.5 would give 0.25 to 3; the range is held to at least 1 to 10,
  // hence ln 1 = 0.
  const SizingRange small = sizing_full_range({point(0.5, 1.5)});
  EXPECT_DOUBLE_EQ(small.lo, 0);
  EXPECT_DOUBLE_EQ(small.hi, std::log(10.0));
  // The NaN is skipped instead of spreading into the range, leaving 4 / 2 = 2 as the low end.
  const SizingRange nan = sizing_full_range({point(std::nan(""), 4)});
  EXPECT_DOUBLE_EQ(nan.lo, std::log(2.0));

  // A view wider than the range shrinks to it; one outside moves in.
  const SizingChartView wide = clamp_sizing_view({-10, 100, 1, 2}, range);
  EXPECT_EQ(wide.x0, range.lo);
  EXPECT_NEAR(wide.x1, range.hi, 1e-12);
  EXPECT_DOUBLE_EQ(wide.y0, range.lo);
  EXPECT_DOUBLE_EQ(wide.y1 - wide.y0, 1);

  // The margins leave x from 76 to 476 and y from 30 to 330, the 400 by 300 plot used in the
  // positions below.
  const PlotRect plot = sizing_plot_rect({0, 0}, {492, 364});
  EXPECT_EQ(plot.min.x, 76);
  EXPECT_EQ(plot.max.y, 330);
  const std::vector<ImVec2> at = log_axis_points(one, plot, full_view(range));
  // ln 100 is a quarter of the way from ln 50 to ln 800, ln 400 three quarters.
  EXPECT_NEAR(at[0].x, 76 + 400 * 0.25, 1e-3);
  // Screen y grows downwards, so a larger request is subtracted from the bottom edge: 330 - 225 =
  // 105.
  EXPECT_NEAR(at[0].y, 330 - 300 * 0.75, 1e-3);
  // Values at or below zero sit at 1e-9, far off the plot but still a number.
  EXPECT_TRUE(std::isfinite(log_axis_points({point(0, 400)}, plot, full_view(range))[0].x));

  const std::vector<ImVec2> positions = {{80, 40}, {500, 40}, {76 - 4, 330 + 4}, {90, 45}};
  // The two numbers are a half-open index range, not a margin: 1, 3 looks at positions 1 and 2
  // only. Position 2 lies exactly 4 points outside the corner and still counts; position 1 is 24
  // points past the right edge.
  EXPECT_EQ(points_near_rect(positions, 0, 4, plot), (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(points_near_rect(positions, 1, 3, plot), (std::vector<std::size_t>{2}));
  EXPECT_EQ(gather_points({point(1, 2, "a"), point(3, 4, "b")}, {1})[0].name, "b");
  EXPECT_EQ(hovered_sizing_point(positions, plot, {85, 42.5f}), 0u);  // equally near: the earlier
  EXPECT_EQ(hovered_sizing_point(positions, plot, {88, 44}), 3u);
  EXPECT_EQ(hovered_sizing_point(positions, plot, {200, 200}), std::nullopt);
  EXPECT_EQ(hovered_sizing_point(positions, plot, {498, 40}), std::nullopt);  // out of view

  // A drag right moves the view left by the same share of its span.
  const SizingChartView zoomed{std::log(100.0), std::log(200.0), std::log(100.0), std::log(200.0)};
  // 40 of 400 points and 30 of 300 are both a tenth of the view, whose span is ln 2. The y bounds
  // rise because dragging down shows higher values.
  const SizingChartView dragged = drag_sizing_view(zoomed, range, plot, {40, 30});
  EXPECT_NEAR(dragged.x0, std::log(100.0) - 0.1 * std::log(2.0), 1e-12);
  EXPECT_NEAR(dragged.y0, std::log(100.0) + 0.1 * std::log(2.0), 1e-12);
  EXPECT_NEAR(dragged.x1 - dragged.x0, std::log(2.0), 1e-12);
  // Ten plot widths to the left would carry the view far past the range; it stops at the upper
  // end.
  EXPECT_NEAR(drag_sizing_view(zoomed, range, plot, {-4000, 0}).x1, range.hi, 1e-12);
}

TEST(SizingChart, LabelPicksAndPlacement) {
  std::vector<SizingPoint> points;
  // Both the ratio and the difference of request to usage rise with i, so point 19 (29 used, 106
  // requested) leads by either measure.
  for (int i = 0; i < 20; ++i) points.push_back(point(10 + i, 3 * (10 + i) + i));
  points.push_back(point(50, 10));  // uses more than it requests
  const std::vector<std::size_t> picks = sizing_label_picks(points, 5);
  // The limit of 5 applies to the over-requested points; the one using more than it requests comes
  // on top, last.
  ASSERT_EQ(picks.size(), 6u);
  EXPECT_EQ(picks[0], 19u);  // the most over-requested first
  EXPECT_EQ(picks[5], 20u);

  const PlotRect plot{{0, 0}, {400, 300}};
  const PointLabel right = layout_point_label(0, {100, 100}, {50, 14}, false, plot);
  // The label starts 13 points right of its point and is centred on it: 100 + 13 = 113 and 100 -
  // 14 / 2 = 93.
  EXPECT_EQ(right.min.x, 113);
  EXPECT_EQ(right.min.y, 93);
  // On the right it would end at 350 + 13 + 50 = 413, past the plot's 400, so it flips and ends at
  // 350 - 13 = 337.
  const PointLabel left = layout_point_label(1, {350, 100}, {50, 14}, false, plot);
  EXPECT_EQ(left.max.x, 337);
  // Fits exactly: right edge on the plot's edge.
  EXPECT_EQ(layout_point_label(2, {337, 0}, {50, 14}, false, plot).min.x, 350);

  // Earlier labels win. Label 0 covers y 93 to 107, grown by 1 to 108, where label 3 starts. Label
  // 2 reaches down to 115 and would cover label 3, but a marked label drawn without a free place
  // blocks nobody.
  const std::vector<PointLabel> drawn = place_point_labels(
      {layout_point_label(0, {100, 100}, {50, 14}, false, plot),
       layout_point_label(1, {100, 105}, {50, 14}, false, plot),    // overlaps: dropped
       layout_point_label(2, {100, 108}, {50, 14}, true, plot),     // overlaps, but marked
       layout_point_label(3, {100, 115}, {50, 14}, false, plot),    // touches the grown edge
       layout_point_label(4, {100, 116}, {50, 14}, false, plot)});  // overlaps label 3
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0].point, 0u);
  EXPECT_EQ(drawn[1].point, 2u);
  EXPECT_FALSE(drawn[1].placed);
  EXPECT_EQ(drawn[2].point, 3u);
}

}  // namespace
}  // namespace tarvelin::app
