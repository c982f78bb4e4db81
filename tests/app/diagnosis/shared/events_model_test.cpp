/*
 * Pins how events are dated, grouped, filtered and worded before anything is drawn. Events are
 * built in memory and handed over as pointers, then the returned rows, facet values and texts are
 * compared with literals. Calendar days depend on the process time zone, so the cases that need
 * one hold a LocalZone while they run. The header-click case carries its column and direction from
 * one call to the next, so its steps must stay in order.
 */
#include "app/diagnosis/shared/events_model.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

DiagnosisEvent event(std::string object, std::optional<std::string> last_seen,
                     std::optional<std::string> first_seen = std::nullopt) {
  DiagnosisEvent e;
  e.context = "kind-dev";
  e.namespace_name = "shop";
  e.object = std::move(object);
  e.reason = "BackOff";
  e.type = "Warning";
  e.last_seen = std::move(last_seen);
  e.first_seen = std::move(first_seen);
  return e;
}

// The pointers borrow from the vector passed in, so it must outlive the result and must not grow
// or be reordered meanwhile.
std::vector<const DiagnosisEvent*> refs(const std::vector<DiagnosisEvent>& events) {
  std::vector<const DiagnosisEvent*> out;
  for (const DiagnosisEvent& e : events) out.push_back(&e);
  return out;
}

// Day numbers in a fixed zone, so that the cases do not depend on the machine's.
class LocalZone {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv may not survive a
  // change to the environment. TZ belongs to the whole process, so two zones must not be live on
  // different threads.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // A TZ that was absent is removed again, since an empty one is not the same as none. The second
  // tzset makes the C library drop the zone it had cached.
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2026-03-01 is day 20513 since 1970-01-01.
constexpr std::int64_t march_1 = 20513;

TEST(EventDays, LocalDayFollowsTheZone) {
  const DiagnosisEvent late = event("Pod/a", "2026-03-01T23:30:00Z");
  {
    // 23:30Z is 00:30 on March 2 here, hence the day after march_1. With UTC+1 below, the same
    // instant is 22:30 on March 1.
    LocalZone zone("UTC-1");  // POSIX: one hour east of UTC
    EXPECT_EQ(event_local_day(late), march_1 + 1);
  }
  {
    LocalZone zone("UTC+1");
    EXPECT_EQ(event_local_day(late), march_1);
  }
  // Without a last-seen time the first-seen one dates the event.
  LocalZone zone("UTC");
  EXPECT_EQ(event_local_day(event("Pod/a", std::nullopt, "2026-03-01T10:00:00Z")), march_1);
  // The last-seen text decides, even when it does not parse.
  EXPECT_EQ(event_local_day(event("Pod/a", "soon", "2026-03-01T10:00:00Z")), std::nullopt);
  EXPECT_EQ(event_local_day(event("Pod/a", std::nullopt)), std::nullopt);
  // The division has to round down: cutting towards zero would put this instant on day 0.
  EXPECT_EQ(local_day_of_ms(-1), -1);  // the last millisecond of 1969
}

TEST(EventDays, DayRowsOnlyAcrossTwoDaysAndNeverMerged) {
  LocalZone zone("UTC");
  const std::string a = "2026-03-01T10:00:00Z";
  const std::string a2 = "2026-03-01T08:00:00Z";
  const std::string b = "2026-03-02T10:00:00Z";
  using Row = EventTableRow;
  // For example, -1 stands for the March 1 row and -2 for March 2, while 0 and up pick an event.
  // In "A B A" March 1 gets its row twice, because the order of the events is kept.
  const struct {
    const char* name;
    std::vector<DiagnosisEvent> events;
    // event index, or -1 - day offset from March 1 for a day row
    std::vector<int> rows;
  } cases[] = {
      {"no rows", {}, {}},
      {"one day", {event("Pod/a", a), event("Pod/b", a2)}, {0, 1}},
      {"one dated row", {event("Pod/a", a), event("Pod/b", std::nullopt)}, {0, 1}},
      {"A A B", {event("Pod/a", a), event("Pod/b", a2), event("Pod/c", b)}, {-1, 0, 1, -2, 2}},
      {"A B A", {event("Pod/a", a), event("Pod/b", b), event("Pod/c", a2)}, {-1, 0, -2, 1, -1, 2}},
      {"undated first",
       {event("Pod/x", std::nullopt), event("Pod/a", a), event("Pod/n", "bad"), event("Pod/b", b)},
       {0, -1, 1, 2, -2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> want;
    for (int r : c.rows)
      want.push_back(r >= 0 ? Row{&c.events[static_cast<std::size_t>(r)], 0}
                            : Row{nullptr, march_1 + (-r - 1)});
    EXPECT_EQ(events_table_rows(refs(c.events)), want);
  }
}

TEST(EventFacets, KindsValuesAndChipTexts) {
  const struct {
    const char* object;
    const char* kind;
  } kinds[] = {{"Deployment/web", "Deployment"}, {"web", "Pod"}, {"/web", "Pod"}, {"a/b/c", "a"}};
  // The kind is the text before the first slash; with no slash, or nothing before it, Pod is
  // assumed.
  for (const auto& k : kinds) EXPECT_EQ(event_kind(k.object), k.kind) << k.object;

  std::vector<DiagnosisEvent> events = {event("Pod/a", std::nullopt), event("Node/n", std::nullopt),
                                        event("web", std::nullopt), event("Job/j", std::nullopt)};
  events[1].namespace_name = "";
  events[2].namespace_name = "Shop";
  events[3].type = "Normal";
  // Values come back sorted and without repeats. "web" has no kind of its own and falls in with
  // Pod/a.
  EXPECT_EQ(facet_values(refs(events), EventFacet::Kind),
            (std::vector<std::string>{"Job", "Node", "Pod"}));
  // The order is by character code, so "Shop" and "shop" stay apart with the capital first.
  EXPECT_EQ(facet_values(refs(events), EventFacet::Namespace),
            (std::vector<std::string>{"", "Shop", "shop"}));
  EXPECT_EQ(facet_values(refs(events), EventFacet::Type),
            (std::vector<std::string>{"Normal", "Warning"}));

  const auto en = Language::en;
  EXPECT_EQ(filter_chip_text(en, "Type", {}), "Type: all");
  EXPECT_EQ(filter_chip_text(en, "Type", {"Warning"}), "Type: Warning");
  EXPECT_EQ(filter_chip_text(en, "Type", {"Normal", "Warning"}), "Type: 2 chosen");
}

TEST(EventDetails, TimeTextLocalThenAge) {
  LocalZone zone("UTC-1");
  const std::int64_t now = 1772362800000;  // 2026-03-01T11:00:00Z
  // 10:55Z reads 11:55 one hour east, while the age is taken from the instants: 11:00Z less 10:55Z
  // is 5 minutes.
  EXPECT_EQ(event_time_text(Language::en, now, "2026-03-01T10:55:00Z"),
            "2026-03-01 11:55:00, 5min ago");
  EXPECT_EQ(event_time_text(Language::en, now, std::nullopt), "\u2014");
  EXPECT_EQ(event_time_text(Language::en, now, "yesterday"), "\u2014");
}

TEST(EventsTable, HeaderClicksAndHeight) {
  // A click on the current column flips the direction; a click on another sets that column's own
  // first direction, whatever the flag held before.
  std::uint8_t column = 0;
  bool ascending = false;
  apply_sort_header_click(1, column, ascending);  // reason: A to Z
  EXPECT_EQ(column, 1);
  EXPECT_TRUE(ascending);
  apply_sort_header_click(1, column, ascending);
  EXPECT_FALSE(ascending);
  apply_sort_header_click(3, column, ascending);  // count: highest first
  EXPECT_EQ(column, 3);
  EXPECT_FALSE(ascending);
  apply_sort_header_click(2, column, ascending);
  EXPECT_TRUE(ascending);
  apply_sort_header_click(0, column, ascending);
  EXPECT_FALSE(ascending);

  // In the second and third calls 900 loses 210 or 60, depending on the last flag. Taking 210 from
  // 250 would leave 40, so 160 acts as the floor.
  EXPECT_EQ(events_table_max_height(false, 900, true), 360);
  EXPECT_EQ(events_table_max_height(true, 900, true), 690);
  EXPECT_EQ(events_table_max_height(true, 900, false), 840);
  EXPECT_EQ(events_table_max_height(true, 250, true), 160);
  EXPECT_EQ(one_line_message("a\nb\n"), "a b ");
}

}  // namespace
}  // namespace tarvelin::app
