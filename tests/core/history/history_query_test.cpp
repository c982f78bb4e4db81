// Laying the bridge's history over the local one.

#include "core/history/history_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelin::core {
namespace {

// Text that is not an RFC 3339 time leaves the point without an instant, which is how the cases
// below make an unreadable point from words such as "yesterday".
MetricPoint point(std::string_view at, double cpu = 0) {
  return MetricPoint{platform::text::rfc3339_instant(at), cpu, 0, {}, {}};
}

// Renders each point as its UTC instant and CPU value, so one comparison checks order, instants
// and origin: the first merge test gives local points the value 1 and bridge points the value 2.
std::vector<std::string> times_of(const std::vector<MetricPoint>& points) {
  std::vector<std::string> out;
  for (const auto& p : points) {
    out.push_back((p.at ? platform::text::rfc3339_z(*p.at) : "?") + "/" +
                  std::to_string(static_cast<int>(p.cpu_millicores)));
  }
  return out;
}

MetricSeries series(std::string context, std::string name, std::vector<MetricPoint> points) {
  return MetricSeries{std::move(context), "shop", "Pod", std::move(name), std::move(points)};
}

TEST(MergeMetricPoints, TheBridgeSpanReplacesLocalPoints) {
  // The third point is written with +00:00 where the bridge cases write Z, so it is replaced only
  // if the merge compares instants and not text.
  const std::vector<MetricPoint> local{
      point("2026-01-01T10:00:00Z", 1), point("2026-01-01T10:05:00Z", 1),
      point("2026-01-01T10:10:00+00:00", 1), point("2026-01-01T10:15:00Z", 1)};
  // The bridge's first and last instants bound the replaced span, both ends included. A bridge
  // from 10:05 to 10:10 removes the local points at those two times and leaves 10:00 and 10:15.
  // Against a single bridge point at 10:05, local 11:05+01:00 is the same instant and goes, while
  // 10:04:59.999999999 is one nanosecond early and stays.
  struct Case {
    const char* name;
    std::vector<MetricPoint> local;
    // When the last point has no instant the span has no end, so the whole bridge list is set
    // aside, its readable 10:05 point included.
    std::vector<MetricPoint> bridge;
    std::vector<std::string> expected;
  } cases[] = {
      {"inner span",
       local,
       {point("2026-01-01T10:05:00Z", 2), point("2026-01-01T10:10:00Z", 2)},
       {"2026-01-01T10:00:00Z/1", "2026-01-01T10:05:00Z/2", "2026-01-01T10:10:00Z/2",
        "2026-01-01T10:15:00Z/1"}},
      {"no bridge points", local, {}, times_of(local)},
      {"offsets are applied",
       {point("2026-01-01T11:05:00+01:00", 1), point("2026-01-01T10:04:59.999999999Z", 1)},
       {point("2026-01-01T10:05:00Z", 2)},
       {"2026-01-01T10:04:59.999999999Z/1", "2026-01-01T10:05:00Z/2"}},
      {"unreadable local point inside the merge is dropped",
       {point("yesterday", 1), point("2026-01-01T10:20:00Z", 1)},
       {point("2026-01-01T10:05:00Z", 2)},
       {"2026-01-01T10:05:00Z/2", "2026-01-01T10:20:00Z/1"}},
      {"unreadable bridge end keeps the local points",
       local,
       {point("2026-01-01T10:05:00Z", 2), point("later", 2)},
       times_of(local)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(times_of(merge_metric_points(c.local, c.bridge)), c.expected);
  }
}

TEST(MergeSeriesLists, BridgeSeriesJoinOrAppend) {
  // The bridge lists b/web-0 twice. The first has no local counterpart and is appended; the second
  // must find that appended series and join it, which gives three results and not four.
  auto merged = merge_series_lists(
      {series("a", "web-0", {point("2026-01-01T10:00:00Z", 1)}), series("a", "web-1", {})},
      {series("b", "web-0", {point("2026-01-01T10:00:00Z", 3)}),
       series("a", "web-0", {point("2026-01-01T10:05:00Z", 2)}),
       series("b", "web-0", {point("2026-01-01T10:10:00Z", 4)})});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].context + merged[0].name, "aweb-0");
  EXPECT_EQ(times_of(merged[0].points),
            (std::vector<std::string>{"2026-01-01T10:00:00Z/1", "2026-01-01T10:05:00Z/2"}));
  EXPECT_EQ(merged[1].name, "web-1");
  EXPECT_EQ(merged[2].context, "b");
  EXPECT_EQ(times_of(merged[2].points),
            (std::vector<std::string>{"2026-01-01T10:00:00Z/3", "2026-01-01T10:10:00Z/4"}));
}

TEST(MergeMetricSeries, EveryErrorReachesTheAnswer) {
  const platform::text::Instant now{1767261600, 500000000};
  // The contexts run a, a, b, a, so the cluster_contexts check at the end can tell a list that
  // drops only adjacent repeats from one that holds each context once.
  const std::vector<MetricSeries> bridge_series{
      series("a", "web-0", {point("2026-01-01T10:00:00Z")}), series("a", "web-1", {}),
      series("b", "web-0", {}), series("a", "web-2", {})};
  struct Case {
    const char* name;
    // The merge fails only when the local read failed and the bridge brought neither series nor
    // errors. One bridge error is enough to turn the result into an answer, in which the local
    // error comes first.
    Result<std::vector<MetricSeries>> local;
    BridgeMetricSeries bridge;
    std::vector<std::string> errors;  // or the error text alone, as one element, when failing
    bool fails;
  } cases[] = {
      {"local and bridge",
       std::vector<MetricSeries>{},
       {bridge_series, {"b: The history bridge answered 500"}},
       {"b: The history bridge answered 500"},
       false},
      {"local failed, bridge had series",
       fail("database is locked"),
       {bridge_series, {"c: late"}},
       {"database is locked", "c: late"},
       false},
      {"local failed, bridge only failed",
       fail("database is locked"),
       {{}, {"b: refused"}},
       {"database is locked", "b: refused"},
       false},
      {"local failed alone", fail("database is locked"), {}, {"database is locked"}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = merge_metric_series(std::move(c.local), std::move(c.bridge), now);
    if (c.fails) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error(), c.errors.front());
      continue;
    }
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->errors, c.errors);
    EXPECT_EQ(merged->generated_at, "2026-01-01T10:00:00.500+00:00");
  }
  auto merged = merge_metric_series(std::vector<MetricSeries>{}, {bridge_series, {}}, now);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->cluster_contexts, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(merged->series.size(), 4u);
}

TEST(SortMetricSeries, TimeOrderKeepsSeriesOrderOnTies) {
  auto rows = sort_metric_series(
      {series("a", "first", {point("2026-01-01T10:05:00Z"), point("2026-01-01T10:00:00.9Z")}),
       series("a", "second", {point("2026-01-01T10:00:00Z"), point("bad")})});
  ASSERT_EQ(rows.size(), 3u);
  // Rows carry whole seconds, so 10:00:00.9 becomes 1767261600 and ties with the other series'
  // 10:00:00. The tie keeps the input order of the series, although the first one's point is 0.9 s
  // later. The point without an instant gives no row.
  EXPECT_EQ(rows[0].name + std::to_string(rows[0].at), "first1767261600");
  EXPECT_EQ(rows[1].name + std::to_string(rows[1].at), "second1767261600");
  EXPECT_EQ(rows[2].name, "first");
  EXPECT_EQ(set_series_context({series("x", "n", {})}, "").front().context, "");
}

// Everything but context, time and title is constant, so entries that agree in these stand for the
// same event even when their times are spelled differently.
StoredTimelineEntry entry(std::string context, std::string at, std::string title = "Restarted") {
  return StoredTimelineEntry{std::move(context),
                             "shop",
                             std::move(at),
                             "restart",
                             "warning",
                             "Pod/web-0",
                             std::move(title),
                             "",
                             1,
                             ""};
}

// Prints the time as stored, not normalised, so the expected list shows which of two equal entries
// was kept.
std::vector<std::string> at_texts(const HistoryTimeline& timeline) {
  std::vector<std::string> out;
  for (const auto& e : timeline.entries) out.push_back(e.context + " " + e.at);
  return out;
}

TEST(MergeStoredTimeline, NewestFirstByInstantEachEntryOnce) {
  std::vector<ContextOutcome<HistoryTimeline>> bridges;
  bridges.push_back(
      {"a", HistoryTimeline{
                {entry("a", "2026-01-01T10:00:00Z"),  // same as the local one
                 entry("a", "2026-01-01T10:00:00.5Z"), entry("a", "2026-01-01T10:30:00+01:00")},
                "g",
                {"scanner behind"}}});
  bridges.push_back({"b", BridgeFailed{"The history bridge did not answer within 8 s"}});
  bridges.push_back({"c", NoBridge{}});
  auto merged = merge_stored_timeline(
      std::vector<StoredTimelineEntry>{entry("a", "2026-01-01T10:00:00+00:00"),
                                       entry("a", "not a time"),
                                       entry("a", "2026-01-01T09:59:59.999Z")},
      std::move(bridges));
  ASSERT_TRUE(merged) << merged.error();
  // The bridge's 10:00:00Z entry equals the local 10:00:00+00:00 one, and the local spelling
  // survives. 10:30+01:00 is 09:30Z and so sorts below 09:59:59.999Z, although its text is
  // greater. The entry without a readable time is kept and goes last.
  EXPECT_EQ(at_texts(*merged),
            (std::vector<std::string>{"a 2026-01-01T10:00:00.5Z", "a 2026-01-01T10:00:00+00:00",
                                      "a 2026-01-01T09:59:59.999Z", "a 2026-01-01T10:30:00+01:00",
                                      "a not a time"}));
  EXPECT_EQ(merged->errors,
            (std::vector<std::string>{"a: scanner behind",
                                      "b: The history bridge did not answer within 8 s"}));
}

TEST(MergeStoredTimeline, LocalFailureStandsAloneOnlyWhenNoBridgeSpoke) {
  std::vector<ContextOutcome<HistoryTimeline>> none;
  none.push_back({"c", NoBridge{}});
  auto alone = merge_stored_timeline(fail("History database path has not been set"), none);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "History database path has not been set");

  std::vector<ContextOutcome<HistoryTimeline>> failed;
  // A bridge that failed still counts as having spoken: the merge succeeds and reports both
  // errors, the local one first.
  failed.push_back({"b", BridgeFailed{"refused"}});
  auto kept = merge_stored_timeline(fail("History database path has not been set"), failed);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->errors,
            (std::vector<std::string>{"History database path has not been set", "b: refused"}));
}

}  // namespace
}  // namespace tarvelin::core
