// The shared formatters and rules of the diagnosis views, case by case.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "app/diagnosis/shared/diag_format.hpp"
#include "core/diagnosis/diagnostics_nodes.hpp"

namespace tarvelin::app {
namespace {

// The second value picks the unit for both. 2000 stays in bytes because 1000 is below 1 Ki, and
// 999.6 stays in millicores beside 999 although it rounds to 1000.
TEST(DiagFormat, PairsAndPercents) {
  EXPECT_EQ(format_bytes_pair(512.0 * 1024 * 1024, 8.0 * 1024 * 1024 * 1024), "0.5 / 8.0 Gi");
  EXPECT_EQ(format_bytes_pair(2000, 1000), "2000 / 1000 B");
  EXPECT_EQ(format_cpu_pair(999.6, 999), "1000 / 999 m");
  // At 1000 m the pair turns to vCPU, and 0.999 rounds to 1.0. The larger pair below drops the
  // decimals.
  EXPECT_EQ(format_cpu_pair(999, 1000), "1.0 / 1.0 vCPU");
  EXPECT_EQ(format_cpu_pair(12000, 16000), "12 / 16 vCPU");
  EXPECT_EQ(format_cpu_pair(250, 500), "250 / 500 m");
  // The input is a ratio, not a percentage. A change that rounds to zero loses its sign, and a
  // fall is written with the real minus sign U+2212, not a hyphen.
  EXPECT_EQ(format_change_percent(0.004), "0 %");
  EXPECT_EQ(format_change_percent(-1), "\u2212100 %");
  EXPECT_EQ(format_change_percent(0.254), "+25 %");
  EXPECT_EQ(format_bytes(std::nullopt), "\u2014");
  EXPECT_EQ(format_bytes(1536), "1.5 Ki");
}

TEST(DiagFormat, WindowsTimesAndDays) {
  // Hours are rounded, so one second short of two days still reads 48 h; days take over at exactly
  // 172'800 s. 5400 s is 1.5 h and rounds up to 2.
  EXPECT_EQ(format_window(Language::en, 172'799), "48 h");
  EXPECT_EQ(format_window(Language::en, 172'800), "2d");
  EXPECT_EQ(format_window(Language::en, 5400), "2 h");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The zone is pinned to UTC before the first label, because the expected texts are UTC clock
  // times. The setting belongs to the whole process, not to this test.
  const std::int64_t t = 1'796'126'400'000;  // 2026-12-01T12:00:00Z
  // The second argument is the span of the axis in ms. Below one minute the label has seconds,
  // below three hours hours and minutes, from three hours also the date, and from one day the date
  // alone, day before month.
  EXPECT_EQ(format_time_label(t + 5000, 59'999), "12:00:05");
  EXPECT_EQ(format_time_label(t, 60'000), "12:00");
  EXPECT_EQ(format_time_label(t, 10'799'999), "12:00");
  EXPECT_EQ(format_time_label(t, 10'800'000), "01/12 12:00");
  EXPECT_EQ(format_time_label(t, 86'400'000), "01/12");
  // Just before the epoch the clock must fall back to the previous minute; rounding towards zero
  // would show 00:00.
  EXPECT_EQ(format_clock(-1), "23:59");
  EXPECT_EQ(format_datetime_minutes(t), "2026-12-01 12:00");
  // Days are counted whole from the epoch, so the division drops the twelve hours of t. Tomorrow
  // has no word of its own and is shown as a date.
  const std::int64_t today = t / 86'400'000;
  EXPECT_EQ(format_day_label(Language::en, today, today), "Today");
  EXPECT_EQ(format_day_label(Language::en, today - 1, today), "Yesterday");
  EXPECT_EQ(format_day_label(Language::en, today + 1, today), "2026-12-02");
}

TEST(DiagFormat, LabelsAndSummary) {
  EXPECT_EQ(state_band_label(Language::en, "Waiting"), "blocked");
  // State names are matched by case: "ready" is not "Ready" and falls to the text for unobserved
  // time. The plural kinds below are matched the same way.
  EXPECT_EQ(state_band_label(Language::en, "ready"), "not observed");
  EXPECT_EQ(kind_of_plural("pvcs"), "PersistentVolumeClaim");
  EXPECT_EQ(kind_of_plural("Pods"), std::nullopt);
  EXPECT_EQ(timeline_summary(Language::en, {}, "1 h"), "nothing in the last 1 h");
  std::vector<core::StoredTimelineEntry> entries(5);
  entries[0].lane = "rollout";
  entries[1].lane = "restart";
  entries[1].count = 5;
  entries[2].lane = "event";
  entries[2].severity = "critical";
  // A count of zero still stands for one occurrence, so the two warnings make 1 + 3 = 4. Critical
  // and warning entries are counted together.
  entries[2].count = 0;
  entries[3].lane = "event";
  entries[3].severity = "warning";
  entries[3].count = 3;
  // A Normal lifecycle event (Pulled, Started, ...) is no warning.
  entries[4].lane = "event";
  entries[4].severity = "info";
  entries[4].count = 31;
  EXPECT_EQ(timeline_summary(Language::en, entries, "1 h"),
            "last 1 h: 1 rollout, 1 container restarting (5 restarts), 2 distinct warnings (4 "
            "occurrences)");
  // Each count takes its own form: one restarted container seen once.
  std::vector<core::StoredTimelineEntry> once(4);
  once[0].lane = once[1].lane = "rollout";
  once[2].lane = "restart";
  once[2].count = 1;
  once[3].lane = "event";
  once[3].severity = "warning";
  once[3].count = 1;
  EXPECT_EQ(timeline_summary(Language::en, once, "1 h"),
            "last 1 h: 2 rollouts, 1 container restarting (1 restart), 1 distinct warning (1 "
            "occurrence)");
  // The same entries in German check that singular and plural are chosen per language: "1
  // Neustart", but "2 Rollouts".
  EXPECT_EQ(timeline_summary(Language::de, once, "1 h"),
            "letzte 1 h: 2 Rollouts, 1 Container mit Neustarts (1 Neustart), 1 Warnung (1 "
            "Vorkommen)");
}

TEST(DiagFormat, ObjectLabelRules) {
  // An owned name is the owner's name, a dash and generated parts: one for a ReplicaSet, two for
  // its pod.
  EXPECT_TRUE(owned_name_matches("Deployment", "web", "web-5d8f7c9b4"));
  EXPECT_TRUE(owned_name_matches("Deployment", "web", "web-5d8f7c9b4-x2k9z"));
  EXPECT_TRUE(owned_name_matches("StatefulSet", "db", "db-0"));
  EXPECT_TRUE(owned_name_matches("CronJob", "nightly", "nightly-123-bq7dz"));
  // A shared prefix is not enough: web-api may be a workload of its own. Three parts are too many,
  // and an equal name or an empty suffix is no match either.
  EXPECT_FALSE(owned_name_matches("Deployment", "web", "web-api"));
  EXPECT_FALSE(owned_name_matches("Deployment", "web", "web-a-b-c"));
  EXPECT_FALSE(owned_name_matches("ReplicaSet", "web-5d8f", "web-5d8f"));
  EXPECT_FALSE(owned_name_matches("Job", "j", "j-"));
  EXPECT_FALSE(owned_name_matches("Pod", "web", "web-5d8f7c9b4"));
  // A pod and its Deployment count as the same object through the name rule above, but only when
  // the namespace agrees too, as the next check shows.
  EXPECT_TRUE(
      same_object_label({"c", "ns", "Pod/web-5d8f7c9b4-x2k9z"}, {"c", "ns", "Deployment/web"}));
  EXPECT_FALSE(same_object_label({"c", "ns", "Deployment/web"}, {"c", "other", "Deployment/web"}));
}

TEST(DiagFormat, EventsFilter) {
  core::DiagnosisEvent event;
  event.namespace_name = "shop";
  event.object = "web-1";
  event.reason = "BackOff";
  event.message = "Back-off restarting failed container";
  event.type = "Warning";
  EventsViewState filter;
  // The object text has no kind in front, with or without the slash, and is then taken as a Pod.
  filter.kinds = {"Pod"};
  EXPECT_TRUE(event_matches_filter(event, filter));
  event.object = "/web-1";
  EXPECT_TRUE(event_matches_filter(event, filter));
  // The text is trimmed and compared without regard to case; here it is found in the message.
  filter.filter_text = "  RESTARTING ";
  EXPECT_TRUE(event_matches_filter(event, filter));
  filter.types = {"Normal"};
  EXPECT_FALSE(event_matches_filter(event, filter));
  EXPECT_TRUE(event_in_window(event, 60, 0));  // no time passes
  event.last_seen = "2026-12-01T12:00:00Z";
  // The event is exactly 60 s old, and the edge belongs to the window; one millisecond more puts
  // it outside.
  EXPECT_TRUE(event_in_window(event, 60, 1'796'126'460'000));
  EXPECT_FALSE(event_in_window(event, 60, 1'796'126'460'001));
}

TEST(DiagFormat, CollectorReadinessText) {
  using T = std::optional<std::string>;
  EXPECT_EQ(not_fully_ready_text(T()), T());
  // Blanks around the numbers are ignored, and more ready than wanted is also complete. A text
  // that is not two numbers is passed through, so a reason such as ImagePullBackOff stays visible.
  EXPECT_EQ(not_fully_ready_text(T(" 2 / 2 ")), T());
  EXPECT_EQ(not_fully_ready_text(T("3/2")), T());
  EXPECT_EQ(not_fully_ready_text(T("2/3")), T("2/3"));
  EXPECT_EQ(not_fully_ready_text(T("+/1")), T("+/1"));
  EXPECT_EQ(not_fully_ready_text(T("ImagePullBackOff")), T("ImagePullBackOff"));
}

TEST(DiagFormat, ZoomRangeStaysInBounds) {
  EXPECT_EQ(zoom_range({10, 20}, 15, 1, {0, 100}, 1), (TimeRange{10, 20}));
  EXPECT_EQ(zoom_range({10, 20}, 15, 100, {0, 100}, 1), (TimeRange{0, 100}));
  // The point under the anchor stays in place. Half of a width of 10, anchored at the left edge,
  // gives 10 to 15; doubling around the right edge below gives 80 to 100. The factor 100 above
  // would pass both bounds and is cut to them.
  EXPECT_EQ(zoom_range({10, 20}, 10, 0.5, {0, 100}, 1), (TimeRange{10, 15}));
  EXPECT_EQ(zoom_range({90, 100}, 100, 2, {0, 100}, 1), (TimeRange{80, 100}));
}

}  // namespace
}  // namespace tarvelin::app
