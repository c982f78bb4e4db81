/*
 * Checks the ordering, grouping and wording rules behind the diagnosis views on small hand-built
 * records, so expected values can be worked out from the input beside them. Many tests follow one
 * path: build records, pass them to a sort, grouping or lookup, then check positions in the
 * result. Inputs mix in ties, missing times and unreadable text, since those show whether an order
 * is total and repeatable. Times are fixed UTC instants and the one random generator has a fixed
 * seed, so no result depends on the clock.
 */
#include "core/diagnosis/diag_orders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace tarvelin::core {
namespace {

constexpr auto en = Language::en;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The unit is picked from the unrounded seconds: 59.6 is below 60, so it stays in seconds and
// rounds to "60s", while 119 is cut down to "1min". Negative ages become "0s", but NaN ends in the
// days unit.
TEST(FormatAge, RoundedSecondsThenTruncatedUnits) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0s"},       {-5, "0s"},   {59.4, "59s"},  {59.6, "60s"},  {60, "1min"}, {119, "1min"},
      {3599, "59min"}, {7200, "2h"}, {86399, "23h"}, {172800, "2d"}, {nan, "0d"}};
  for (const auto& [seconds, want] : cases) EXPECT_EQ(format_age(en, seconds), want) << seconds;
  // This is 2026-12-01T12:00:00Z. Unreadable text comes back as it was, and a time one second
  // ahead reads "just now" rather than as a negative age.
  const std::int64_t now = 1796126400000;
  EXPECT_EQ(format_relative_age(en, std::nullopt, now), "\u2014");
  EXPECT_EQ(format_relative_age(en, "yesterday", now), "yesterday");
  EXPECT_EQ(format_relative_age(en, "2026-12-01T12:00:01Z", now), "just now");
  EXPECT_EQ(format_relative_age(en, "2026-12-01T11:55:00+00:00", now), "5min ago");
  EXPECT_EQ(format_window(en, 3600), "1 h");
  EXPECT_EQ(format_window(en, 604800), "7d");
}

TEST(EllipsizeMiddle, CountsCharactersNotBytes) {
  EXPECT_EQ(ellipsize_middle("abcdefghij", 7), "abc\u2026hij");
  const std::string name28(28, 'x');
  EXPECT_EQ(ellipsize_middle(name28, 28), name28);
  // 29 characters with a limit of 28: the mark takes one place and leaves 27, and the odd one goes
  // to the head, so 14 stay before the mark and 13 after it.
  EXPECT_EQ(ellipsize_middle(std::string(14, 'a') + "b" + std::string(14, 'c'), 28),
            std::string(14, 'a') + "\u2026" + std::string(13, 'c'));
  // Each of these letters is two bytes in UTF-8. The text has 10 bytes but 5 characters, and a
  // limit of 4 keeps 2 + 1 around the mark.
  EXPECT_EQ(ellipsize_middle("\u00e9\u00e9\u00e9\u00e9\u00e9", 4), "\u00e9\u00e9\u2026\u00e9");
  // At a limit this small the text comes back whole, so the result can be longer than the limit.
  EXPECT_EQ(ellipsize_middle("abcdef", 2), "abcdef");
}

StoredTimelineEntry entry(std::string at, std::string severity = "info", std::int64_t count = 1) {
  StoredTimelineEntry e;
  e.context = "c";
  e.lane = "event";
  e.object = "Pod/p";
  e.at = std::move(at);
  e.severity = std::move(severity);
  e.count = count;
  return e;
}

TEST(TimelineMarks, NearEntriesShareAMarkAtTheLatest) {
  // A 1,000-second window over 1,000 px: one second is one pixel.
  const std::int64_t start = 1796126400000 - 1'000'000;
  const std::int64_t now = 1796126400000;
  // The window starts at 11:43:20, so the readable entries fall at x = 98, 104, 130 and 400. The
  // first two are 6 px apart and merge; the next is 26 px further on and gets its own mark. The
  // unreadable time has no place on the axis and is dropped.
  const std::vector<StoredTimelineEntry> entries = {
      entry("2026-12-01T11:44:58Z", "warning", 0), entry("2026-12-01T11:45:04Z", "critical", 3),
      entry("2026-12-01T11:45:30Z"), entry("not a time"), entry("2026-12-01T11:50:00Z")};
  const auto marks = timeline_marks(entries, start, now, 1000);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].entries.size(), 2u);
  // A stored count of 0 still stands for one occurrence: 1 + 3 = 4.
  EXPECT_EQ(marks[0].total, 4);
  EXPECT_FLOAT_EQ(marks[0].x, 104);
  EXPECT_EQ(mark_representative(marks[0]).severity, "critical");
  EXPECT_EQ(marks[1].entries.size(), 1u);
  EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end(), order_timeline_marks));
  EXPECT_EQ(timeline_marks(entries, now, now, 0).size(), 1u);  // a window of 0 ms is 1 ms
}

TEST(TimelineOrder, TextsNotInstants) {
  std::vector<StoredTimelineEntry> entries = {entry(""), entry("2026-03-01T09:59:59Z"),
                                              entry("2026-03-01T10:00:00.500Z"),
                                              entry("2026-03-01T10:00:00Z")};
  // Latest text first. The two 10:00:00 texts differ first at 'Z' (0x5A) against '.' (0x2E), so
  // the one without a fraction leads although it is half a second earlier.
  std::stable_sort(entries.begin(), entries.end(), order_timeline_entries);
  EXPECT_EQ(entries[0].at, "2026-03-01T10:00:00Z");
  EXPECT_EQ(entries[1].at, "2026-03-01T10:00:00.500Z");
  EXPECT_EQ(entries.back().at, "");
  TimelineSourceIndex index{{timeline_key(entries[0]), 2}};
  EXPECT_EQ(object_key_index(index, entries[0]), 2);
  // A key missing from the index yields 0, so a caller cannot tell it from a stored 0.
  EXPECT_EQ(object_key_index(index, entries[1]), 0);
  EXPECT_EQ(timeline_key(entries[0]), "event|c||Pod/p|1772359200000");
  // The key holds the instant in milliseconds, not the text, so "Z" and "+00:00" lead to the same
  // index.
  auto same = entries[0];
  same.at = "2026-03-01T10:00:00+00:00";
  EXPECT_EQ(object_key_index(index, same), 2);
}

TEST(CronJobGroups, ByTheNameOfTheFirstJobByteWise) {
  const auto named = [](std::string name) {
    JobFacts job;
    job.name = std::move(name);
    return job;
  };
  // The accented name starts with byte 0xC3, which is above 'z' (0x7A) only if bytes compare as
  // unsigned; as signed values it would be negative and sort first.
  const JobFacts web = named("web"), web_1 = named("web-1"), upper = named("Web-2"),
                 later = named("zz"), accented = named("\xC3\xA9t\xC3\xA9");
  struct Case {
    const char* name;
    std::vector<const JobFacts*> a;
    std::vector<const JobFacts*> b;
    bool less;
  };
  const Case cases[] = {
      {"prefix first", {&web}, {&web_1}, true},
      {"longer after its prefix", {&web_1}, {&web}, false},
      {"capitals before small letters", {&upper}, {&web}, true},
      {"bytes past ASCII last", {&accented}, {&later}, false},
      {"later Jobs do not count", {&web_1, &web}, {&web, &later}, false},
      {"equal names", {&web}, {&web, &web_1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third member is "a" on the left and "b" on the right, yet equal first Job names must
    // give false, so that member does not break the tie.
    EXPECT_EQ(order_cronjob_groups({"c", "ns", "a", c.a}, {"c", "ns", "b", c.b}), c.less);
  }
}

TEST(ReasonGroups, LatestFirstThenTotal) {
  auto event = [](std::string reason, std::optional<std::string> last, std::int32_t count,
                  std::string type = "Warning") {
    DiagnosisEvent e;
    e.reason = std::move(reason);
    e.last_seen = std::move(last);
    e.count = count;
    e.type = std::move(type);
    return e;
  };
  const std::vector<DiagnosisEvent> events = {event("BackOff", "2026-03-01T09:00:00Z", 50),
                                              event("Failed", "2026-03-01T10:00:00Z", 0),
                                              event("Failed", std::nullopt, -3),
                                              event("Failed", "2026-03-01T09:00:00Z", 1),
                                              event("Quiet", std::nullopt, 7),
                                              event("Pulled", "2026-03-01T11:00:00Z", 1, "Normal")};
  // The Normal event is left out although it is the newest. Failed precedes BackOff because 10:00
  // is later than 09:00, even with a total of 3 against 50; Quiet has no time and goes last.
  const auto groups = warning_reason_groups(events);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].reason, "Failed");
  // Counts below 1 are taken as 1, so 0, -3 and 1 add up to 3, not -2.
  EXPECT_EQ(groups[0].total, 3);
  EXPECT_EQ(groups[0].events[0]->last_seen, "2026-03-01T10:00:00Z");
  EXPECT_EQ(groups[0].events[2]->last_seen, std::nullopt);
  EXPECT_EQ(groups[1].reason, "BackOff");
  EXPECT_EQ(groups[2].reason, "Quiet");
}

TEST(Orders, NaNKeysKeepATotalOrder) {
  // std::sort with a comparator that is no strict weak order is undefined;
  // these keys are compared by the IEEE total order, so any mix sorts.
  std::mt19937 random(7);
  std::vector<SizingPoint> points;
  // The total order tells both NaN signs and both zeros apart: -NaN is below every number, -0.0
  // below 0.0, and +NaN above infinity. With a plain <, NaN would seem equal to every value.
  const double values[] = {nan, -nan, 0.0, -0.0, 1.0, 2.5, std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 200; ++i) points.push_back({values[random() % 7], values[random() % 7]});
  points.push_back({40, 100});
  points.push_back({150, 100});
  points.push_back({60, 100});
  points.push_back({0, 100});
  // A point is usage, then request. The results are indexes into points, and the four known points
  // were added last, so they are found by counting back from size(). Request over usage is 100 /
  // 40 = 2.5 for the first and 100 / 60 = 1.67 for the third.
  const auto over = over_requested_points(points);
  const auto under = under_requested_points(points);
  EXPECT_TRUE(std::find(over.begin(), over.end(), points.size() - 4) != over.end());  // ratio 2.5
  EXPECT_TRUE(std::find(under.begin(), under.end(), points.size() - 3) !=
              under.end());                                                           // 150 > 100
  EXPECT_TRUE(std::find(over.begin(), over.end(), points.size() - 2) == over.end());  // 1.67
  EXPECT_TRUE(std::find(over.begin(), over.end(), points.size() - 1) == over.end());  // no usage

  std::vector<BandRowKey> rows;
  for (int i = 0; i < 200; ++i)
    rows.push_back({static_cast<std::uint8_t>(random() % 4), values[random() % 7],
                    static_cast<std::uint32_t>(random() % 3), i % 2 ? "api-10" : "api-7"});
  std::stable_sort(rows.begin(), rows.end(), band_row_before);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), band_row_before));

  std::vector<NodeStatusRow> nodes(3);
  nodes[0].name = "cpu";
  nodes[0].cpu_allocatable_millicores = 1000;
  nodes[0].cpu_used_millicores = 800;
  nodes[0].cpu_requested_millicores = 800;
  nodes[1].name = "memory";
  nodes[1].cpu_allocatable_millicores = 0;
  nodes[1].memory_allocatable_bytes = 100;
  nodes[1].memory_used_bytes = 95;
  nodes[2].name = "nan";
  nodes[2].cpu_allocatable_millicores = 1000;
  nodes[2].cpu_used_millicores = nan;
  std::vector<const NodeStatusRow*> refs = {&nodes[2], &nodes[0], &nodes[1]};
  // The memory row stands at 95 / 100 = 0.95 and the cpu row at 800 / 1000 = 0.8. A CPU capacity
  // of 0 must not spoil the memory share. Only pointers move, so nodes has to outlive refs.
  sort_rows_by_pressure(refs);
  EXPECT_EQ(refs[0]->name, "memory");
  EXPECT_EQ(refs[1]->name, "cpu");
  EXPECT_EQ(refs[2]->name, "nan");
}

TEST(EventsTable, ColumnThenNewestFirst) {
  auto event = [](std::string reason, std::optional<std::string> last, std::int32_t count) {
    DiagnosisEvent e;
    e.reason = std::move(reason);
    e.last_seen = std::move(last);
    e.count = count;
    return e;
  };
  const std::vector<DiagnosisEvent> events = {
      event("B", "2026-03-01T09:00:00Z", 5), event("B", std::nullopt, 12),
      event("B", "2026-03-01T10:00:00Z", 12), event("A", "2026-03-01T08:00:00Z", 1)};
  std::vector<const DiagnosisEvent*> refs;
  for (const auto& e : events) refs.push_back(&e);
  // The flag true means descending. The two counts of 12 tie, and the event with a time goes
  // before the one without.
  sort_events_by_column(refs, EventSortColumn::Count, true);
  EXPECT_EQ(refs[0], &events[2]);
  EXPECT_EQ(refs[1], &events[1]);
  EXPECT_EQ(refs[2], &events[0]);
  // A missing time counts as the oldest: first when ascending, last when descending.
  sort_events_by_column(refs, EventSortColumn::Time, false);
  EXPECT_EQ(refs[0], &events[1]);
  sort_events_by_column(refs, EventSortColumn::Time, true);
  EXPECT_EQ(refs[3], &events[1]);
  // Descending applies to the reason alone; among the equal B rows the newest still comes first.
  sort_events_by_column(refs, EventSortColumn::Reason, true);
  EXPECT_EQ(refs[0], &events[2]);
  EXPECT_EQ(refs[2], &events[1]);
  EXPECT_EQ(refs[3], &events[3]);
}

TEST(MetricPoints, ParsedSortedAndThinnedToTheirPeaks) {
  const auto at = platform::text::rfc3339_instant;
  MetricSeries a;
  a.points = {{at("2026-03-01T10:00:03Z"), 3, 30, {}, {}},
              {at(""), 9, 9, {}, {}},
              {at("2026-03-01T10:00:01Z"), 1, 10, {}, {}}};
  MetricSeries b;
  b.points = {{at("2026-03-01T10:00:02+00:00"), 2, 20, {}, {}}, {at("garbage"), 1, 1, {}, {}}};
  // Points of both series are merged and sorted as one list, since second 2 of one lies between
  // seconds 1 and 3 of the other. Two of the five have no readable time and are dropped.
  const auto points = metric_points({a, b});
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].first, 1);
  EXPECT_EQ(points[2].first, 3);

  std::vector<TimedPair> many;
  for (int i = 0; i < 3000; ++i) many.push_back({i, double(i % 7), double((i * 3) % 11)});
  EXPECT_EQ(
      downsample_points(std::vector<TimedPair>(many.begin(), many.begin() + 1000), 1500).size(),
      1000u);
  const auto thin = downsample_points(many, 1500);
  EXPECT_LE(thin.size(), 1500u);
  EXPECT_TRUE(std::is_sorted(thin.begin(), thin.end(), order_metric_points));
  // The first point is highest in both columns and is kept just once, so the result can be shorter
  // than the limit.
  const auto one = downsample_points({{1, 5, 5}, {2, 1, 1}, {3, 0, 0}, {4, 0, 0}}, 2);
  EXPECT_EQ(one, (std::vector<TimedPair>{{1, 5, 5}}));
}

TEST(StateLegendAndRules, ClassesAndCounts) {
  std::vector<std::string_view> states = {"Ready",   "Pending", "Failed", "unknown",
                                          "Waiting", "Ready",   "failed"};
  std::stable_sort(states.begin(), states.end(), order_state_legend);
  // unique removes only equal neighbours, so it needs the sort to bring both "Ready" together.
  // Case matters: "failed" does not share the rank of "Failed".
  states.erase(std::unique(states.begin(), states.end()), states.end());
  EXPECT_EQ(states, (std::vector<std::string_view>{"Failed", "Waiting", "Pending", "unknown",
                                                   "Ready", "failed"}));
  RuleHistory two, one, plain;
  two.name = "b";
  two.objects.resize(2);
  two.objects[0].current = two.objects[1].current = true;
  one.name = "a";
  one.failed_cycles = 99;
  one.objects.resize(1);
  one.objects[0].current = true;
  plain.name = "c";
  // Two current objects outrank one current object with 99 failed cycles, whatever the names.
  EXPECT_TRUE(order_check_rules(two, one));
  EXPECT_TRUE(order_check_rules(one, plain));

  ScanHistory scans;
  scans.bucket_seconds = 30;
  scans.buckets = {{"2026-03-01T10:01:00Z", 3, 0}};
  RuleHistory rule;
  rule.buckets = {{"2026-03-01T10:01:00Z", 1, 0}};
  const std::int64_t from = 1772359200000;  // 10:00
  // Buckets of 30 seconds still give slots of 60,000 ms, so three minutes make 3 slots, not 6. A
  // slot without a bucket stays None.
  const auto slots = bucket_samples(scans, rule, from, from + 180000);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[1], (RuleSlot{from + 60000, SlotState::Fail, 1, 3}));
  EXPECT_EQ(slots[0].state, SlotState::None);
  // Bucket lengths whose milliseconds pass 64 bits give one slot, not a
  // walk that wraps around; times at the ends of the range stop too.
  for (const std::int64_t seconds : {std::int64_t{10'000'000'000'000'000}, INT64_MAX}) {
    SCOPED_TRACE(seconds);
    scans.bucket_seconds = seconds;
    EXPECT_EQ(bucket_samples(scans, rule, from, from + 180000).size(), 1u);
    EXPECT_EQ(rule_slot_end(from, rule_slot_ms(seconds)), INT64_MAX);
  }
  scans.bucket_seconds = 60;
  EXPECT_EQ(bucket_samples(scans, rule, INT64_MAX - 90000, INT64_MAX).size(), 2u);
  // The steps are 0, 2000 and -1000 ms; only the positive one is kept, in seconds.
  EXPECT_EQ(sample_gaps_seconds({1000, 1000, 3000, 2000}), std::vector<double>{2.0});
}

TEST(ViewRowOrders, SizingLabelsSaturationAndTopNodes) {
  const std::vector<SizingPoint> points = {{250, 100}, {500, 100}, {200, 100},
                                           {150, 100}, {50, 100},  {10, 100},
                                           {99, 100},  {7, 0},     {500, 100}};
  // Here "over" means usage above the request, the reverse of over_requested_points. Twice the
  // request is in and 1.5 times is not. The equal 500s keep their input order, 1 then 8, and a
  // request of 0 puts a point in neither list.
  EXPECT_EQ(order_over_request_points(points), (std::vector<std::size_t>{1, 8, 0, 2}));
  EXPECT_EQ(order_under_request_points(points), (std::vector<std::size_t>{5, 4, 6}));
  std::vector<double> peaks = {nan, 90, -nan, 95, 90};
  std::stable_sort(peaks.begin(), peaks.end(), order_saturation_rows);
  // NaN never equals itself, so isnan and the sign bit have to show where each one went.
  EXPECT_TRUE(std::isnan(peaks[0]) && !std::signbit(peaks[0]));
  EXPECT_EQ(peaks[1], 95);
  EXPECT_TRUE(std::signbit(peaks[4]));

  ClusterDiagnostics report;
  const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 30; ++i) out.push_back(std::to_string(i).insert(0, 1, 'n'));
    return out;
  }();
  for (int i = 0; i < 30; ++i) {
    NodeStatusRow node;
    node.context = "c";
    node.name = names[static_cast<std::size_t>(i)];
    node.cpu_allocatable_millicores = 1000;
    node.cpu_requested_millicores = i == 29 ? 900 : 100;
    report.nodes.push_back(node);
  }
  // At most 24 of the 30 nodes come back. n29 leads with 900 / 1000; the others tie at 0.1, and n0
  // to n22 fill the 23 places left.
  const auto top = top_pressure_nodes(report);
  ASSERT_EQ(top.size(), 24u);
  EXPECT_EQ(top[0].second, "n29");
  EXPECT_EQ(top[1].second, "n0");
  EXPECT_EQ(top[23].second, "n22");
}

TEST(OccurrenceCell, CountThenAgeInEveryLanguage) {
  DiagnosisEvent event;
  event.count = 3;
  event.last_seen = "2026-12-01T11:55:00Z";
  const std::int64_t now = 1796126400000;
  EXPECT_EQ(occurrence_text(en, event, now), "3 occurrences, 5min ago");
  event.count = 1;
  event.last_seen.reset();
  EXPECT_EQ(occurrence_text(en, event, now), "1 occurrence, \u2014");
  event.count = 0;
  event.last_seen = "soon";
  EXPECT_EQ(occurrence_text(en, event, now), "0 occurrences, soon");
  // A time 30 seconds ahead reads as just now, and the number and the age both follow the language
  // passed in.
  event.last_seen = "2026-12-01T12:00:30Z";
  EXPECT_EQ(occurrence_text(Language::de, event, now), "0 Vorkommen, gerade eben");
}

TEST(LiveMapLookup, KindIgnoresCaseNameAndNamespaceDoNot) {
  auto node = [](std::string id, std::string kind, std::optional<std::string> ns,
                 std::string name) {
    TopologyNode n;
    n.id = std::move(id);
    n.kind = std::move(kind);
    n.namespace_name = std::move(ns);
    n.name = std::move(name);
    return n;
  };
  const std::vector<TopologyNode> nodes = {node("unplaced", "Pod", "shop", "web"),
                                           node("pod", "Pod", "shop", "web"),
                                           node("node", "Node", std::nullopt, "n1"),
                                           node("ns-empty", "Namespace", std::string(), "shop")};
  // Positions run parallel to nodes by index, and nullopt marks a node without a place. The first
  // two nodes match the same query, so the lookup must pass over the first; {0, 0} is a real
  // position.
  std::optional<std::vector<std::optional<std::pair<float, float>>>> placed =
      std::vector<std::optional<std::pair<float, float>>>{std::nullopt, std::pair{1.f, 2.f},
                                                          std::pair{0.f, 0.f}, std::pair{3.f, 3.f}};
  EXPECT_EQ(lookup_named_entry_text(nodes, placed, "pod", "shop", "web"), "pod");
  EXPECT_EQ(lookup_named_entry_text(nodes, placed, "Pod", "Shop", "web"), std::nullopt);
  EXPECT_EQ(lookup_named_entry_text(nodes, placed, "Pod", "shop", "Web"), std::nullopt);
  // An empty and a missing namespace are equal, whether in the query or in the node, but "shop"
  // does not match a node that has none.
  EXPECT_EQ(lookup_named_entry_text(nodes, placed, "Node", "", "n1"), "node");
  EXPECT_EQ(lookup_named_entry_text(nodes, placed, "Node", "shop", "n1"), std::nullopt);
  EXPECT_EQ(lookup_named_entry_text(nodes, placed, "namespace", std::nullopt, "shop"), "ns-empty");
  EXPECT_EQ(lookup_named_entry_text(nodes, std::nullopt, "Pod", "shop", "web"), std::nullopt);
  EXPECT_EQ(lookup_named_entry_text({}, placed, "Pod", "shop", "web"), std::nullopt);
}

}  // namespace
}  // namespace tarvelin::core
