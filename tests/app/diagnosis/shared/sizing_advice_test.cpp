/*
 * Checks the advice on pod requests and limits, from the verdict on one pod through memory growth
 * and weekly change to the texts, sorting and layout shown for them. Small builders make pods,
 * usage and daily series in which only the figures under test vary. Many cases sit right on a
 * threshold or just beside it, so a changed comparison or rounding step shows up. The growth fit
 * is also compared with a separate calculation in Python on random series. Advice and lookups
 * point into the caller's vectors, which therefore have to stay in place while results are read.
 */
#include "app/diagnosis/shared/sizing_advice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/python_peer.hpp"

namespace tarvelin::app {
namespace {

constexpr double mib = 1'048'576.0;

core::PodStatusRow row(std::string name, std::optional<double> cpu, std::optional<double> memory,
                       std::optional<double> limit) {
  core::PodStatusRow r;
  r.context = "kind-dev";
  r.namespace_name = "shop";
  r.name = std::move(name);
  r.phase = "Running";
  r.cpu_request_millicores = cpu;
  r.memory_request_bytes = memory;
  r.memory_limit_bytes = limit;
  return r;
}

// The default times span exactly 24 hours, the shortest history these cases accept; one second
// less already gives NotEnough.
core::PodSizing sizing(std::string pod, double cpu_p95, double mem_p95, double mem_max,
                       std::string last_at = "2026-01-02T00:00:00Z") {
  core::PodSizing s;
  s.context = "kind-dev";
  s.namespace_name = "shop";
  s.pod = std::move(pod);
  s.cpu_p95_millicores = cpu_p95;
  s.memory_p95_bytes = mem_p95;
  s.memory_max_bytes = mem_max;
  s.first_at = "2026-01-01T00:00:00Z";
  s.last_at = std::move(last_at);
  return s;
}

// Several rows would satisfy more than one test, and the expected verdict is that of the earlier
// one. The row near its limit, for instance, has no requests either, yet NearLimit comes before
// Under.
TEST(SizingVerdict, TestsRunInOrderAndTheFirstThatHoldsDecides) {
  struct Case {
    const char* what;
    core::PodStatusRow row;
    core::PodSizing sizing;
    SizingVerdict verdict;
  };
  // Entries 10 and 11 are read again by index after the loop, so a case added above them shifts
  // those checks to other rows.
  const std::vector<Case> cases = {
      {"a day less a second", row("p", 100, 100 * mib, 200 * mib),
       sizing("p", 50, 50 * mib, 60 * mib, "2026-01-01T23:59:59Z"), SizingVerdict::NotEnough},
      {"a last time that does not parse", row("p", 100, 100 * mib, 200 * mib),
       sizing("p", 50, 50 * mib, 60 * mib, "yesterday"), SizingVerdict::NotEnough},
      {"last before first", row("p", 100, 100 * mib, 200 * mib),
       sizing("p", 50, 50 * mib, 60 * mib, "2025-12-31T00:00:00Z"), SizingVerdict::NotEnough},
      {"peak at 0.9 of the limit, no requests", row("p", std::nullopt, std::nullopt, 100 * mib),
       sizing("p", 50, 50 * mib, 90 * mib), SizingVerdict::NearLimit},
      {"a limit of 0 is no limit", row("p", 100, 100 * mib, 0), sizing("p", 60, 60 * mib, 90 * mib),
       SizingVerdict::NoLimit},
      {"cpu p95 equal to the request", row("p", 100, 100 * mib, 400 * mib),
       sizing("p", 100, 60 * mib, 90 * mib), SizingVerdict::Fine},
      {"cpu p95 one above the request", row("p", 100, 100 * mib, 400 * mib),
       sizing("p", 101, 60 * mib, 90 * mib), SizingVerdict::Under},
      {"no cpu request", row("p", std::nullopt, 100 * mib, 400 * mib),
       sizing("p", 1, 60 * mib, 90 * mib), SizingVerdict::Under},
      {"memory request equal to p95", row("p", 100, 60 * mib, 400 * mib),
       sizing("p", 60, 60 * mib, 90 * mib), SizingVerdict::Fine},
      {"memory request under p95, no limit", row("p", 100, 59 * mib, std::nullopt),
       sizing("p", 60, 60 * mib, 90 * mib), SizingVerdict::Under},
      {"150m against 60m frees 70m only", row("p", 150, 100 * mib, 400 * mib),
       sizing("p", 60, 60 * mib, 90 * mib), SizingVerdict::Fine},
      {"1000m against 100m frees 850m", row("p", 1000, 100 * mib, 400 * mib),
       sizing("p", 100, 60 * mib, 90 * mib), SizingVerdict::Over},
      {"twice the p95 is not over", row("p", 200, 100 * mib, 400 * mib),
       sizing("p", 100, 50 * mib, 90 * mib), SizingVerdict::Fine},
      {"memory over by 128 MiB", row("p", 100, 400 * mib, 800 * mib),
       sizing("p", 60, 100 * mib, 150 * mib), SizingVerdict::Over},
  };
  for (const Case& c : cases) {
    const SizingAdvice a = sizing_verdict(c.row, c.sizing);
    EXPECT_EQ(a.verdict, c.verdict) << c.what;
    // Only NotEnough goes without a recommendation; even a Fine pod carries one.
    EXPECT_EQ(a.recommendation.has_value(), c.verdict != SizingVerdict::NotEnough) << c.what;
    if (c.verdict == SizingVerdict::NotEnough) {
      EXPECT_EQ(a.cpu_freed_millicores, 0) << c.what;
      EXPECT_EQ(a.memory_freed_bytes, 0) << c.what;
    }
  }
  // 60m with a fifth added is 72m, rounded up to 80m, and 150 - 80 frees 70m. The freed amount is
  // filled in although it is too small for an Over verdict.
  const SizingAdvice a = sizing_verdict(cases[10].row, cases[10].sizing);
  EXPECT_EQ(a.recommendation->cpu_request_millicores, 80);
  EXPECT_EQ(a.cpu_freed_millicores, 70);
  // 100m becomes 120m and rounds up to 150m, because steps are wider from 100m on: 1000 - 150 =
  // 850.
  const SizingAdvice b = sizing_verdict(cases[11].row, cases[11].sizing);
  EXPECT_EQ(b.recommendation->cpu_request_millicores, 150);
  EXPECT_EQ(b.cpu_freed_millicores, 850);
}

TEST(SizingVerdict, RecommendationsRoundUpByTheirSteps) {
  struct Case {
    double cpu_p95, mem_p95_mib, mem_max_mib;
    double cpu, mem_mib, limit_mib;
  };
  // The CPU step grows with the size: 96 goes to 100 by tens, 105 to 150 by fifties and 1020 to
  // 1100 by hundreds. Zero usage still gets 10m and 16 MiB. With a p95 of 100 MiB and a peak of 50
  // MiB the limit is 128 MiB, equal to the request, so it does not drop below it.
  const std::vector<Case> cases = {
      {240, 300, 400, 300, 384, 576},      {0, 0, 0, 10, 16, 16},
      {1000, 10, 10, 1200, 16, 16},        {80, 100, 50, 100, 128, 128},         // x 96, step 10
      {87.5, 100, 50, 150, 128, 128},      {800, 1000, 2000, 1000, 1280, 2688},  // x 105, 960
      {850, 1000, 2000, 1100, 1280, 2688},                                       // x 1020
  };
  for (const Case& c : cases) {
    const core::PodStatusRow r = row("p", 5000, 8192 * mib, 8192 * mib);
    const core::PodSizing s = sizing("p", c.cpu_p95, c.mem_p95_mib * mib, c.mem_max_mib * mib);
    const SizingAdvice a = sizing_verdict(r, s);
    ASSERT_TRUE(a.recommendation);
    // CPU goes through fractional factors and gets a tolerance. The memory results are whole MiB,
    // which a double holds exactly, so they are compared for equality.
    EXPECT_NEAR(a.recommendation->cpu_request_millicores, c.cpu, 1e-9) << c.cpu_p95;
    EXPECT_EQ(a.recommendation->memory_request_bytes, c.mem_mib * mib) << c.mem_p95_mib;
    EXPECT_EQ(a.recommendation->memory_limit_bytes, c.limit_mib * mib) << c.mem_max_mib;
  }
  // A request that is absent frees nothing; one below the recommendation frees 0.
  const core::PodSizing s = sizing("p", 240, 300 * mib, 400 * mib);
  // 240m leads to a recommendation of 300m, and 300 MiB to 384 MiB. Against requests of 100m and
  // 100 MiB the differences would be negative, which is why 0 is expected. The huge limit keeps
  // the peak far away from it.
  EXPECT_EQ(sizing_verdict(row("p", std::nullopt, 100 * mib, 1e12), s).cpu_freed_millicores, 0);
  EXPECT_EQ(sizing_verdict(row("p", 100, 100 * mib, 1e12), s).memory_freed_bytes, 0);
}

TEST(SizingVerdict, RowsInViewMeetTheirSizingByExactKey) {
  std::vector<core::PodStatusRow> rows = {row("a", 1, 1, 1),      row("done", 1, 1, 1),
                                          row("failed", 1, 1, 1), row("none", 1, 1, 1),
                                          row("b", 1, 1, 1),      row("A", 1, 1, 1)};
  // Pods that have ended get no advice, even though sizing entries exist for both.
  rows[1].phase = "Succeeded";
  rows[2].phase = "Failed";
  rows[4].phase = "";
  std::vector<core::PodSizing> pods = {sizing("b", 1, 1, 1), sizing("a", 1, 1, 1),
                                       sizing("done", 1, 1, 1), sizing("failed", 1, 1, 1),
                                       sizing("a", 2, 2, 2)};
  std::vector<const core::PodStatusRow*> refs;
  for (const auto& r : rows) refs.push_back(&r);
  // The result follows the order of the rows, not of the sizing entries: "a" comes first although
  // "b" leads the list. "none" has no entry and "A" differs from "a" by case, so neither gives
  // advice.
  const std::vector<SizingAdvice> advice = sizing_verdicts_by_pod(refs, pods);
  ASSERT_EQ(advice.size(), 2u);
  EXPECT_EQ(advice[0].row, &rows[0]);
  EXPECT_EQ(advice[0].sizing, &pods[4]);  // the later entry of a key wins
  EXPECT_EQ(advice[1].row, &rows[4]);
  // The count leaves out the two ended pods but keeps "none" and "A", so having a sizing entry
  // does not matter here.
  EXPECT_EQ(running_pod_count(refs), 4u);
}

core::UsageTrend trend_of(const std::vector<std::pair<int, double>>& days) {
  core::UsageTrend t;
  t.kind = "Pod";
  for (const auto& [ago, bytes] : days)
    t.days.push_back({.days_ago = ago, .cpu_p95_millicores = 0, .memory_p95_bytes = bytes});
  return t;
}

// The oldest day comes first and the last entry is today, 0 days ago. line(7, 100, 2) runs from
// 100 six days ago to 112 today.
std::vector<std::pair<int, double>> line(int n, double start, double per_day) {
  std::vector<std::pair<int, double>> out;
  for (int i = 0; i < n; ++i) out.push_back({n - 1 - i, start + per_day * i});
  return out;
}

TEST(WorkloadTrends, GrowthFitThresholds) {
  // Six entries never fit; the seventh does.
  EXPECT_FALSE(memory_growth_fit(trend_of(line(6, 100 * mib, 50 * mib)).days, std::nullopt));
  // Seven entries are the fewest that can fit. Growth is reported even with no limit given; only
  // the days to the limit are then absent.
  const auto seven = memory_growth_fit(trend_of(line(7, 100 * mib, 2 * mib)).days, std::nullopt);
  ASSERT_TRUE(seven);
  EXPECT_NEAR(seven->bytes_per_day, 2 * mib, 1e-3);
  EXPECT_EQ(seven->day_count, 7u);
  EXPECT_FALSE(seven->days_to_limit);
  // Same day, flat, falling.
  EXPECT_FALSE(memory_growth_fit(
      trend_of({{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}}).days, std::nullopt));
  // A flat line has no variation to explain, and the next one has a negative slope; neither counts
  // as growth.
  EXPECT_FALSE(memory_growth_fit(trend_of(line(7, 100 * mib, 0)).days, std::nullopt));
  EXPECT_FALSE(memory_growth_fit(trend_of(line(7, 100 * mib, -2 * mib)).days, std::nullopt));
  // 400 MiB on average needs 2 MiB a day: a little less fails.
  EXPECT_FALSE(memory_growth_fit(trend_of(line(7, 394 * mib, 1.99 * mib)).days, std::nullopt));
  // 100 MiB on average needs 1 MiB a day; exactly 1 MiB passes.
  EXPECT_TRUE(memory_growth_fit(trend_of(line(7, 97 * mib, 1 * mib)).days, std::nullopt));
  // The slope has to reach the larger of two floors, 0.5 % of the average and 1 MiB a day. With an
  // average near 100 MiB the share is just 0.5 MiB, so the fixed floor decides and 0.99 fails.
  EXPECT_FALSE(memory_growth_fit(trend_of(line(7, 97 * mib, 0.99 * mib)).days, std::nullopt));
}

TEST(WorkloadTrends, DaysToLimit) {
  const auto days = trend_of(line(7, 100 * mib, 2 * mib)).days;  // today 112 MiB
  // A limit of 0 counts as none, but the growth itself must still be found, or the dereference
  // here would be invalid.
  EXPECT_EQ(memory_growth_fit(days, 0)->days_to_limit, std::nullopt);
  // (142 - 112) / 2 gives 15 days.
  EXPECT_NEAR(*memory_growth_fit(days, 142 * mib)->days_to_limit, 15, 1e-9);
  EXPECT_EQ(*memory_growth_fit(days, 50 * mib)->days_to_limit, 0);  // already past
  // 730 / 2 is exactly 365 days and is kept; 730.4 / 2 is 365.2, past the horizon, and yields no
  // figure.
  EXPECT_NEAR(*memory_growth_fit(days, (112 + 730) * mib)->days_to_limit, 365, 1e-9);
  EXPECT_EQ(memory_growth_fit(days, (112 + 730.4) * mib)->days_to_limit, std::nullopt);

  const Language en = Language::en;
  WorkloadTrend t;
  t.memory_growth = MemoryGrowth{
      .days_to_limit = 13.9, .bytes_per_day = 2 * mib, .today_bytes = 0, .day_count = 7};
  // The tone goes by the unrounded value: 13.9 is still Bad although the cell prints 14 d, while a
  // true 14 is only a Warning.
  EXPECT_EQ(trend_cell(en, t, true).tone, Tone::Bad);
  EXPECT_EQ(trend_cell(en, t, true).text, "+2.0 Mi/day \u00b7 limit in 14 d");
  t.memory_growth->days_to_limit = 14;
  EXPECT_EQ(trend_cell(en, t, true).tone, Tone::Warning);
  // At 0 days the sentence changes its wording instead of saying "in 0 days".
  t.memory_growth->days_to_limit = 0;
  EXPECT_EQ(trend_growth_line(en, t, false)->text,
            "memory growing ~2.0 Mi/day over 7 days, at this rate it is already at its limit");
  EXPECT_EQ(trend_growth_line(en, t, true)->tone, Tone::Bad);
}

TEST(WorkloadTrends, ChangesAndCells) {
  const Language en = Language::en;
  // With no daily entries there is no growth fit, so the cells below show the weekly change
  // instead.
  core::UsageTrend u = trend_of({});
  u.previous_week = core::WeekUsage{.cpu_mean_millicores = 0,
                                    .cpu_p95_millicores = 100,
                                    .memory_mean_bytes = 0,
                                    .memory_p95_bytes = 0,
                                    .samples = 1};
  u.this_week = core::WeekUsage{.cpu_mean_millicores = 0,
                                .cpu_p95_millicores = 125,
                                .memory_mean_bytes = 0,
                                .memory_p95_bytes = 10,
                                .samples = 1};
  // The change is relative to the previous week: (125 - 100) / 100 = 0.25. Memory would divide by
  // 0, so its change stays absent.
  const WorkloadTrend t = workload_trend(u, std::nullopt);
  EXPECT_DOUBLE_EQ(*t.cpu_change, 0.25);
  EXPECT_FALSE(t.memory_change);  // a previous week of 0
  EXPECT_EQ(trend_cell(en, t, false), (TrendCell{"+25 %", Tone::Warning}));
  // The last argument picks memory over CPU. A trend whose change is absent says so in words,
  // whereas no trend at all gives a dash on the next line.
  EXPECT_EQ(trend_cell(en, t, true), (TrendCell{"under two weeks", Tone::Weak}));
  EXPECT_EQ(trend_cell(en, std::nullopt, true), (TrendCell{"\u2014", Tone::Weak}));
  // A fall, however steep, keeps the ordinary text tone.
  EXPECT_EQ(trend_change_tone(-0.6), Tone::Text);
  // A current week of 0 is a valid figure, a fall of 100 %; only a zero in the previous week
  // blocks the change.
  u.this_week->cpu_p95_millicores = 0;
  EXPECT_DOUBLE_EQ(*workload_trend(u, std::nullopt).cpu_change, -1);
  EXPECT_EQ(trend_figure(en, "CPU", 125, 0.25, false), "CPU p95 125m (+25 %)");
  EXPECT_EQ(trend_figure(en, "Memory", std::nullopt, std::nullopt, true),
            "Memory p95 \u2014 (under two weeks)");
}

// Python's own least squares judges the fit on random series.
TEST(WorkloadTrends, FitAgreesWithPython) {
  // The seed is fixed, but standard libraries may turn it into different normal values. The
  // comparison still holds, since both sides get the same series.
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 4 * mib);
  std::ostringstream input;
  std::vector<std::optional<MemoryGrowth>> ours;
  for (int s = 0; s < 200; ++s) {
    const int n = 7 + s % 20;
    // Slopes cycle through -1.5, 0, 1.5, 3 and 4.5 MiB a day over 7 to 26 days, so both falling
    // and clearly growing series occur.
    const double slope = (s % 5 - 1) * 1.5 * mib;
    std::vector<std::pair<int, double>> days;
    for (int i = 0; i < n; ++i) days.push_back({n - 1 - i, 300 * mib + slope * i + noise(random)});
    ours.push_back(memory_growth_fit(trend_of(days).days, 600 * mib));
    // Seventeen significant digits let Python read back exactly the doubles that were fitted here.
    input.precision(17);
    for (const auto& [ago, y] : days) input << ago << ' ' << y << ' ';
    input << '\n';
  }
  // Days ago are negated, so x = 0 is today and the intercept is today's fitted memory. A series
  // passes when the line explains at least half the variance, the slope is at least three standard
  // errors and it reaches the floor. Each input line prints either "none" or slope, intercept and
  // days to a 600 MiB limit.
  const test::PeerRun run = test::run_python(R"(
import sys, math, statistics
for line in sys.stdin:
    v = [float(t) for t in line.split()]
    xs = [-v[i] for i in range(0, len(v), 2)]; ys = [v[i] for i in range(1, len(v), 2)]
    n = len(xs); slope, intercept = statistics.linear_regression(xs, ys)
    my = sum(ys) / n; mx = sum(xs) / n
    sxx = sum((x - mx) ** 2 for x in xs); syy = sum((y - my) ** 2 for y in ys)
    res = sum((y - (slope * x + intercept)) ** 2 for x, y in zip(xs, ys))
    ok = slope > 0 and syy > 0 and 1 - res / syy >= 0.5
    var = res / (n - 2) / sxx
    ok = ok and (var == 0 or slope / math.sqrt(var) >= 3)
    ok = ok and slope >= max(0.005 * my, 1048576)
    if not ok: print("none"); continue
    d = max((600 * 1048576 - intercept) / slope, 0)
    print(repr(slope), repr(intercept), repr(d) if d <= 365 else "none")
)",
                                             {}, input.str());
  ASSERT_EQ(run.status, 0);
  std::istringstream out(run.out);
  std::string word;
  std::size_t grown = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE(out >> word);
    // A series without growth has printed one word and a growing one three, so each branch must
    // read exactly its share or every later series is out of step.
    if (word == "none") {
      EXPECT_FALSE(ours[i]) << i;
      continue;
    }
    ASSERT_TRUE(ours[i]) << i;
    ++grown;
    EXPECT_NEAR(ours[i]->bytes_per_day, std::stod(word), 1e-6 * mib) << i;
    out >> word;
    EXPECT_NEAR(ours[i]->today_bytes, std::stod(word), 1e-3 * mib) << i;
    out >> word;
    // Here "none" means a limit more than 365 days away. Otherwise Python's figure is at least 0,
    // so the -1 used for a missing value is certain to fail the comparison.
    if (word == "none")
      EXPECT_FALSE(ours[i]->days_to_limit) << i;
    else
      EXPECT_NEAR(ours[i]->days_to_limit.value_or(-1), std::stod(word), 1e-6) << i;
  }
  // These bounds make sure that both outcomes really occur; otherwise a fit that always or never
  // reports growth could go unnoticed.
  EXPECT_GT(grown, 20u);
  EXPECT_LT(grown, 180u);
}

TEST(WorkloadTrends, BaseNamesAndLookup) {
  // Both generated parts of a Deployment pod's name are cut, but only one from a DaemonSet-style
  // name, where "exporter" has to survive.
  EXPECT_EQ(workload_base_name("web-7d9c8b5f4d-x2k4q"), "web");
  EXPECT_EQ(workload_base_name("node-exporter-x2k4q"), "node-exporter");
  // A StatefulSet ordinal stays. So does "abcde": having five characters at the end is not enough
  // to be taken for a generated suffix.
  EXPECT_EQ(workload_base_name("db-0"), "db-0");
  EXPECT_EQ(workload_base_name("api-server-abcde"), "api-server-abcde");
  // Without a dash in front, the suffix is the whole name and is kept.
  EXPECT_EQ(workload_base_name("x2k4q"), "x2k4q");
  EXPECT_EQ(workload_base_name("-x2k4q"), "");
  core::UsageTrend node = trend_of({});
  node.kind = "Node";
  node.context = "kind-dev";
  node.namespace_name = "shop";
  node.name = "web";
  // The copy differs from the Node entry in its kind alone and stands second, so a lookup that
  // ignored the kind would return the wrong element.
  core::UsageTrend pod = node;
  pod.kind = "Pod";
  const std::vector<core::UsageTrend> trends = {node, pod};
  EXPECT_EQ(find_sizing_pod(trends, row("web-7d9c8b5f4d-x2k4q", 1, 1, 1)), &trends[1]);
  EXPECT_EQ(find_sizing_pod(trends, row("db-0", 1, 1, 1)), nullptr);
}

TEST(SizingTexts, RecommendationAndSnippet) {
  const SizingRecommendation r{300, 384 * mib, 576 * mib};
  EXPECT_EQ(recommendation_cell(r), "300m \u00b7 384Mi / 576Mi");
  EXPECT_EQ(sizing_resources_yaml(r, std::nullopt),
            "resources:\n  requests:\n    cpu: 300m\n    memory: 384Mi\n  limits:\n"
            "    memory: 576Mi\n");
  // Each line of the note becomes a YAML comment. The carriage return is dropped and the final
  // line break adds no empty comment.
  EXPECT_TRUE(sizing_resources_yaml(r, "two\r\nlines\n").starts_with("# two\n# lines\nresources:"));
  // Gi is used only for whole gibibytes: 1536 MiB would be 1.5Gi and therefore stays in Mi.
  EXPECT_EQ(mebibytes_text(1024 * mib), "1Gi");
  EXPECT_EQ(mebibytes_text(3072 * mib), "3Gi");
  EXPECT_EQ(mebibytes_text(1536 * mib), "1536Mi");
  // CPU stays in millicores above one core, and a fraction is brought to a whole number.
  EXPECT_EQ(millicores_text(1200), "1200m");
  EXPECT_EQ(millicores_text(349.5), "350m");
}

TEST(SizingTable, OrderAndHeaderClicks) {
  std::vector<core::PodStatusRow> rows = {row("b", 100, 1, 1), row("a", std::nullopt, 1, 1),
                                          row("c", 0, 1, 1), row("d", 300, 1, 1)};
  rows[3].namespace_name = "alpha";
  const core::PodSizing s = sizing("x", 1, 1, 1);
  std::vector<SizingAdvice> advice;
  const SizingVerdict verdicts[] = {SizingVerdict::Fine, SizingVerdict::Under,
                                    SizingVerdict::NearLimit, SizingVerdict::Fine};
  // Each advice points at its row, so rows must not grow from here on. Sorting moves the advice
  // entries and leaves the rows where they are.
  for (std::size_t i = 0; i < rows.size(); ++i)
    advice.push_back({.verdict = verdicts[i],
                      .recommendation = std::nullopt,
                      .cpu_freed_millicores = 0,
                      .memory_freed_bytes = 0,
                      .row = &rows[i],
                      .sizing = &s});
  const auto names = [&] {
    std::string out;
    for (const auto& a : advice) out += a.row->name;
    return out;
  };
  std::uint8_t column = 5;
  bool descending = false;
  sort_sizing_rows(advice, column, descending, 1);
  // NearLimit puts "c" first and Under "a" second. The two Fine rows are split by namespace, where
  // "alpha" comes before "shop", so "d" precedes "b".
  EXPECT_EQ(names(), "cadb");  // by verdict, then namespace and name
  // Column 2 was not the sorted one, so its first click starts with the largest values; the second
  // click turns it round.
  apply_sizing_sort_click(2, column, descending);
  EXPECT_TRUE(descending);
  sort_sizing_rows(advice, column, descending, 1);
  // "d" has 300 and "b" 100. "a" without a request ties with the 0 of "c", and ties go by name
  // upwards even in a descending sort.
  EXPECT_EQ(names(), "dbac");  // no request sorts with 0, by name
  apply_sizing_sort_click(2, column, descending);
  EXPECT_FALSE(descending);
  apply_sizing_sort_click(0, column, descending);
  EXPECT_FALSE(descending);
  // 240 is 24 % of 1000. The same share would be 120 of 500 and 480 of 2000, so the expected 180
  // and 360 act as lower and upper bounds.
  EXPECT_EQ(sizing_pod_column_width(1000), 240);
  EXPECT_EQ(sizing_pod_column_width(500), 180);
  EXPECT_EQ(sizing_pod_column_width(2000), 360);
  EXPECT_EQ(sizing_table_height(true, 400), 370);
  // The full-height case above gives 400 - 30 = 370; here 150 - 30 would be 120, and 160 is the
  // least.
  EXPECT_EQ(sizing_table_height(true, 150), 160);
  EXPECT_EQ(sizing_table_height(false, 1000), 320);
}

TEST(SizingView, TotalsResolutionsAndLayout) {
  std::vector<SizingAdvice> advice(6);
  const SizingVerdict v[] = {SizingVerdict::NearLimit, SizingVerdict::NoLimit,
                             SizingVerdict::Fine,      SizingVerdict::Over,
                             SizingVerdict::Under,     SizingVerdict::NotEnough};
  for (std::size_t i = 0; i < advice.size(); ++i) {
    advice[i].verdict = v[i];
    advice[i].cpu_freed_millicores = 10;
  }
  // NearLimit and NoLimit are counted together as risk, while Fine has no counter. Freed CPU is
  // added up over all six entries whatever their verdict: 6 x 10 = 60.
  const SizingTotals t = sizing_totals(advice);
  EXPECT_EQ(t.risk, 2u);
  EXPECT_EQ(t.over, 1u);
  EXPECT_EQ(t.under, 1u);
  EXPECT_EQ(t.short_history, 1u);
  EXPECT_EQ(t.cpu_freed_millicores, 60);
  const Language en = Language::en;
  // Only neighbours with the same resolution are merged. "5m, raw, 5m" therefore names the
  // averages twice, keeping the order in time visible.
  EXPECT_EQ(sizing_resolutions_text(en, {{"a", "5m"}, {"b", "5m"}, {"c", "raw"}}),
            "5-minute averages, raw samples");
  EXPECT_EQ(sizing_resolutions_text(en, {{"a", "5m"}, {"b", "raw"}, {"c", "5m"}}),
            "5-minute averages, raw samples, 5-minute averages");
  EXPECT_EQ(sizing_resolutions_text(en, {{"a", ""}}), "the collector's own samples");
  // 1100 is the first width with chart and text side by side.
  EXPECT_FALSE(sizing_history_layout(true, 1099, 800).side_by_side);
  const SizingHistoryLayout wide = sizing_history_layout(true, 1100, 800);
  EXPECT_TRUE(wide.side_by_side);
  EXPECT_EQ(wide.chart_width, 708);
  // The chart width is held between 280 and 720 in this layout, so at a width of 100 the chart is
  // wider than the space given.
  const SizingHistoryLayout panel = sizing_history_layout(false, 2000, 800);
  EXPECT_EQ(panel.chart_height, 260);
  EXPECT_EQ(panel.chart_width, 720);
  EXPECT_EQ(sizing_history_layout(false, 100, 800).chart_width, 280);
}

}  // namespace
}  // namespace tarvelin::app
