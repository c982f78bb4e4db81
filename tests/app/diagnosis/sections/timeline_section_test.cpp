// The timeline's marks as drawn: heights by count, widths by digits, the
// dense-lane rule, rollout labels by the gap to the next one, the hit order
// and the latest selected mark. Sizes worked by hand from the rules.

#include "app/diagnosis/sections/timeline_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

constexpr std::int64_t start = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr std::int64_t hour = 3'600'000;

std::string at_second(int s) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-01-01T00:%02d:%02dZ", s / 60, s % 60);
  return text;
}

core::StoredTimelineEntry entry(std::string lane, int second, std::int64_t count,
                                std::string object = "Pod/web-1",
                                std::string severity = "warning") {
  return {"ctx",
          "ns",
          at_second(second),
          std::move(lane),
          std::move(severity),
          std::move(object),
          "title " + std::to_string(second),
          "",
          count,
          ""};
}

// 3600 points over the hour: one point a second.
constexpr float plot_width = 3600;
const VisibleRange hour_range{start, start + hour};

TEST(TimelineMarks, HeightsWidthsAndTheDenseLane) {
  {
    const auto hits = timeline_hits({entry("restart", 100, 1)}, hour_range, {0, 0}, plot_width);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FLOAT_EQ(hits[0].draw.w - hits[0].draw.y, 38);
    EXPECT_FLOAT_EQ(hits[0].draw.z - hits[0].draw.x, 6);
    EXPECT_FALSE(hits[0].labelled);
    EXPECT_FLOAT_EQ(hits[0].draw.w, 44);  // standing on the restart lane's base
    EXPECT_FLOAT_EQ(hits[0].hit.x, hits[0].draw.x - 2);
  }
  {
    const auto hits = timeline_hits({entry("event", 100, 1), entry("event", 1000, 100)}, hour_range,
                                    {0, 0}, plot_width);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].draw.w - hits[0].draw.y, 38 * 0.18, 1e-4);  // ln 2 / ln 101 is below 0.18
    EXPECT_FLOAT_EQ(hits[1].draw.w - hits[1].draw.y, 38);
    EXPECT_FLOAT_EQ(hits[1].draw.z - hits[1].draw.x, 25);  // three digits
    EXPECT_TRUE(hits[1].labelled);
    EXPECT_FLOAT_EQ(hits[1].draw.w, 88);
  }
  {
    // Marks at both ends of the window keep their whole bar inside the plot.
    const auto hits = timeline_hits({entry("event", 1, 5), entry("event", 3599, 594)}, hour_range,
                                    {0, 0}, plot_width);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_FLOAT_EQ(hits[0].draw.x, 96);
    EXPECT_FLOAT_EQ(hits[1].draw.z, 96 + plot_width);
    EXPECT_FLOAT_EQ(hits[1].draw.z - hits[1].draw.x, 25);
  }
  for (const int marks : {16, 17}) {
    SCOPED_TRACE(marks);
    std::vector<core::StoredTimelineEntry> entries;
    for (int i = 0; i < marks; ++i) entries.push_back(entry("restart", 60 + i * 100, 3));
    const auto hits = timeline_hits(entries, hour_range, {0, 0}, plot_width);
    ASSERT_EQ(hits.size(), static_cast<std::size_t>(marks));
    EXPECT_EQ(hits[0].labelled, marks == 16);
    EXPECT_FLOAT_EQ(hits[0].draw.z - hits[0].draw.x, marks == 16 ? 14 : 6);
  }
}

TEST(TimelineMarks, CountsOnlyOnMarksTallEnoughForThem) {
  // Beside a count of 100 a mark is 38 x ln(1 + c) / ln 101 tall; its count
  // needs 1 + 11 points. Widths stay those of a counted mark.
  struct Case {
    const char* name;
    std::int64_t count;
    bool labelled;
  } cases[] = {
      {"count 2 is 9.1 points tall", 2, false},
      {"count 3 is 11.4 points tall", 3, false},
      {"count 4 is 13.3 points tall", 4, true},
      {"count 40 is 30.5 points tall", 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hits = timeline_hits({entry("restart", 100, c.count), entry("restart", 1000, 100)},
                                    hour_range, {0, 0}, plot_width);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].labelled, c.labelled);
    EXPECT_FLOAT_EQ(hits[0].draw.z - hits[0].draw.x, c.count < 10 ? 14 : 18);
    EXPECT_TRUE(hits[1].labelled);
  }
  EXPECT_FALSE(count_fits(11.9f));
  EXPECT_TRUE(count_fits(12));
}

TEST(TimelineMarks, RolloutLabelsHitOrderAndSelection) {
  // Rollouts 40 points apart, then one 600 points before the end.
  const std::vector<core::StoredTimelineEntry> entries{
      entry("rollout", 100, 1, "Deployment/web"),  entry("rollout", 140, 1, "Deployment/api"),
      entry("rollout", 3000, 1, "Deployment/web"), entry("restart", 3000, 2, "Pod/web-1"),
      entry("event", 200, 1, "Pod/api-1"),         entry("unknown-lane", 300, 1)};
  const auto hits = timeline_hits(entries, hour_range, {10, 20}, plot_width);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].kind, 0);
  EXPECT_EQ(hits[1].kind, 1);
  EXPECT_EQ(hits[2].kind, 2);
  EXPECT_FALSE(hits[2].labelled);  // 40 points to the next rollout
  EXPECT_TRUE(hits[3].labelled);
  EXPECT_TRUE(hits[4].labelled);  // measured to the plot's right edge
  EXPECT_FLOAT_EQ(hits[4].label_end, 10 + 96 + plot_width - 5);
  EXPECT_FLOAT_EQ((hits[2].draw.x + hits[2].draw.z) / 2, 10 + 96 + 100);

  const ImVec2 on_restart{(hits[0].draw.x + hits[0].draw.z) / 2, hits[0].draw.w};
  EXPECT_EQ(hit_at(hits, on_restart), &hits[0]);
  EXPECT_EQ(hit_at(hits, {5, 5}), nullptr);

  const TimelineSelection web{"ctx", "ns", "Deployment/web"};
  const TimelineHit* latest = latest_selected_mark(hits, web);
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest, &hits[4]);
  EXPECT_EQ(latest_selected_mark(hits, {"ctx", "other", "Deployment/web"}), nullptr);
}

// The events lane draws warnings: a lifecycle event filed as "info" gets no
// mark of its own and adds nothing to the warning it falls beside.
TEST(TimelineMarks, LifecycleEventsAreNoWarnings) {
  const auto hits = timeline_hits(
      {entry("event", 100, 4, "Pod/web-1", "critical"), entry("event", 100, 7, "Pod/web-1", "info"),
       entry("event", 2000, 1, "Pod/web-2", "info")},
      hour_range, {0, 0}, plot_width);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].kind, 1);
  EXPECT_EQ(hits[0].mark.total, 4);
  EXPECT_EQ(hits[0].mark.entries.size(), 1u);
}

TEST(TimelineMarks, EntriesOutsideTheVisibleRangeAreLeftOut) {
  const VisibleRange last_half{start + hour / 2, start + hour};
  const auto hits =
      timeline_hits({entry("restart", 100, 1), entry("restart", 3000, 1)}, last_half, {0, 0}, 1800);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FLOAT_EQ((hits[0].draw.x + hits[0].draw.z) / 2, 96 + (3000 - 1800) * 1800.0f / 1800);
}

}  // namespace
}  // namespace tarvelin::app
