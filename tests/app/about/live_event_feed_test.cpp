// The about window's event feed: the mapping and the two selections on
// fixed lists, and the worker against the fake API server's list and watch.
#include "app/about/live_event_feed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/text/rfc3339.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_streams.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The worker tests stamp their Events from this clock, because the worker's first list passes over
// old ones (3000 s back is not shown). A fixed date would drop out of that window as time goes by.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string at(std::int64_t second) { return platform::text::rfc3339_utc(second); }

// An Event as the API server sends it, reduced to what the feed reads. Its only time is
// lastTimestamp, and it has no count. The object is Pod web in shop unless a test replaces it, so
// tests tell Events apart by their reason.
json event(const std::string& name, std::int64_t second, const std::string& reason = "Started") {
  return {{"apiVersion", "v1"},
          {"kind", "Event"},
          {"metadata", {{"name", name}, {"namespace", "shop"}}},
          {"reason", reason},
          {"message", "said " + name},
          {"type", "Normal"},
          {"lastTimestamp", at(second)},
          {"involvedObject", {{"kind", "Pod"}, {"name", "web"}, {"namespace", "shop"}}}};
}

// Covers which time field wins, how a count is repaired, and what makes an Event unusable.
TEST(LiveEventFeed, EventsMapByTheirFirstTimeAndCount) {
  struct Case {
    const char* name;
    json event;
    // Empty when the mapping has to give nothing, which happens without an object name or without
    // a time.
    std::optional<FeedEvent> expected;
  };
  // Has no namespace key, so the first case expects nullopt. The second case expects the same for
  // a Node whose namespace is an empty string.
  const json involved = {{"kind", "Pod"}, {"name", "web"}};
  // Times come out in UTC, so 08:00 at +01:00 is expected as 07:00Z, while a fraction of a second
  // is kept. eventTime wins over both series.lastObservedTime and firstTimestamp. Counts of 0 and
  // -4 become 1, and a series count of 7 is taken as it is. Only "Warning" with a capital sets the
  // flag; "warning" does not.
  const Case cases[] = {
      {"only the creation time",
       {{"involvedObject", involved},
        {"metadata", {{"creationTimestamp", "2026-03-01T08:00:00+01:00"}}},
        {"count", 0},
        {"type", "warning"}},
       FeedEvent{"2026-03-01T07:00:00Z", "", "Pod", "web", "", std::nullopt, 1, false}},
      {"event time before the series, count from the series",
       {{"involvedObject", {{"kind", "Node"}, {"name", "n1"}, {"namespace", ""}}},
        {"eventTime", "2026-03-01T08:00:00.5Z"},
        {"series", {{"lastObservedTime", "2026-03-01T09:00:00Z"}, {"count", 7}}},
        {"firstTimestamp", "2026-03-01T07:00:00Z"},
        {"reason", "Rebooted"},
        {"type", "Warning"}},
       FeedEvent{"2026-03-01T08:00:00.5Z", "Rebooted", "Node", "n1", "", std::nullopt, 7, true}},
      {"a negative count",
       {{"lastTimestamp", "2026-03-01T08:00:00Z"},
        {"count", -4},
        {"involvedObject", {{"kind", "Pod"}, {"name", "web"}, {"namespace", "shop"}}}},
       FeedEvent{"2026-03-01T08:00:00Z", "", "Pod", "web", "", "shop", 1, false}},
      {"no name",
       {{"involvedObject", {{"kind", "Pod"}}}, {"lastTimestamp", "2026-03-01T08:00:00Z"}},
       std::nullopt},
      {"no time", {{"involvedObject", involved}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = feed_event_from(c.event);
    // A mismatch here ends the whole test, not just this case. Past this line both sides are empty
    // or both are filled, so the check below can skip the empty pair and the fields can be read.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->time, c.expected->time);
    EXPECT_EQ(got->reason, c.expected->reason);
    EXPECT_EQ(got->kind, c.expected->kind);
    EXPECT_EQ(got->name, c.expected->name);
    EXPECT_EQ(got->namespace_name, c.expected->namespace_name);
    EXPECT_EQ(got->count, c.expected->count);
    EXPECT_EQ(got->warning, c.expected->warning);
  }
}

// Keeps the order of the events, which is half of what the selection tests check.
std::vector<std::string> reasons(const std::vector<FeedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.reason);
  return out;
}

TEST(LiveEventFeed, TheFirstListGivesTheThreeNewestRecentOnesOldestFirst) {
  // A fixed second instead of the clock, so the edges of the time window can be hit exactly.
  const std::int64_t now = 1'800'000'000;
  const auto make = [](std::string reason, std::string time) {
    FeedEvent e;
    e.reason = std::move(reason);
    e.time = std::move(time);
    return e;
  };
  // For the first list, d at now + 60 still counts, now + 61 does not, and a text that is no time
  // is left out. The later lists have no such upper limit, so "too far ahead" appears there, while
  // b at exactly now - 10 is not strictly newer and stays out.
  const std::vector<FeedEvent> events = {
      make("too old", at(now - 901)), make("a", at(now - 900)), make("b", at(now - 10)),
      make("c", at(now - 5)),         make("d", at(now + 60)),  make("too far ahead", at(now + 61)),
      make("no time", "yesterday")};
  // Newest first would be d, c, b; the first and last swap places.
  EXPECT_EQ(reasons(select_recent_events(events, now)), (std::vector<std::string>{"b", "c", "d"}));
  // Two at one second: the second in list order comes first.
  EXPECT_EQ(reasons(select_recent_events({make("x", at(now)), make("y", at(now))}, now)),
            (std::vector<std::string>{"y", "x"}));
  // With nothing recent the answer is empty; an old Event is not used to fill the gap.
  EXPECT_TRUE(select_recent_events({make("a", at(now - 2000))}, now).empty());
  // Later lists: strictly newer than the last seen second, oldest first.
  EXPECT_EQ(reasons(select_events_after(events, now - 10)),
            (std::vector<std::string>{"c", "d", "too far ahead"}));
}

// Runs the real worker against the fake server. Each test creates its FeedHandle in its own body,
// so the handle is destroyed before the fixture's server.
class LiveEventFeedWorker : public test::AccessTest {
 protected:
  // The tests poll the channel themselves, so a request to repaint has nothing to do here.
  struct Waker final : platform::async::Waker {
    void on_repaint(std::string_view) override {}
    void on_repaint_after(std::chrono::milliseconds, std::string_view) override {}
  };

  // The next message within `limit`, or nothing.
  static std::optional<FeedMessage> next(FeedHandle& feed, std::chrono::seconds limit = 10s) {
    // The steady clock keeps the deadline right even if the system time is changed during a run.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto got = feed.messages().try_recv();
      if (got) return std::move(*got);
      // A closed channel can deliver nothing more, so waiting on is pointless. The caller gets the
      // same empty result as after a timeout.
      if (got.error() == platform::async::RecvError::Closed) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  static bool wait_for(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before the deadline, so it gets one more look after the last sleep
    // before the wait counts as failed.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // Turns the three outcomes, an Event, an error text or nothing, into one string, so that a
  // failed comparison prints what really came.
  static std::string reason_of(const std::optional<FeedMessage>& message) {
    if (!message) return "(nothing)";
    if (auto* e = std::get_if<FeedEvent>(&*message)) return e->reason;
    return "error: " + std::get<std::string>(*message);
  }

  test::FakeKube fake;
};

TEST_F(LiveEventFeedWorker, ListsThenWatchesAndListsAgainAfterAnExpiredWatch) {
  write_kubeconfig({test::context_on("prod", fake)}, "prod");
  // Read once, so the ages are exact relative to each other: First and Second are 20 s and 10 s
  // old, while Old at 3000 s is past what the first list shows.
  const std::int64_t now = now_s();
  fake.add_object(event("old", now - 3000, "Old"));
  fake.add_object(event("first", now - 20, "First"));
  fake.add_object(event("second", now - 10, "Second"));
  // The kubeconfig and the three Events have to be in place by now, because the worker's first
  // list decides what is shown at the start.
  FeedHandle feed = spawn_event_feed(std::make_shared<Waker>(), "prod");
  EXPECT_EQ(reason_of(next(feed)), "First");
  EXPECT_EQ(reason_of(next(feed)), "Second");
  // Both listed Events have arrived; this waits until the worker has gone on to its watch, so that
  // the next Event is published to an open one.
  ASSERT_TRUE(wait_for([&] { return test::open_watches(fake) == 1; }));
  test::publish_watch_event(fake, "ADDED", event("watched", now_s(), "Watched"));
  EXPECT_EQ(reason_of(next(feed)), "Watched");
  // An old Event modified again keeps its old time: not shown.
  test::publish_watch_event(fake, "MODIFIED", event("old", now - 3000, "Old"));
  // The watch is gone from the server's history: a new list after 2 s gives
  // only what is newer than what was shown.
  test::expire_watches(fake, 1'000'000'000);
  // One second ahead, because a new list gives only strictly newer seconds. If Watched was stamped
  // in second 100, an Event also at 100 would be left out, and 101 gets through.
  fake.add_object(event("later", now_s() + 1, "Later"));
  // The default 10 s covers the worker's 2 s pause before it lists again. First and Second are
  // still on the server, but not newer than what was shown.
  EXPECT_EQ(reason_of(next(feed)), "Later");
  // Nothing is delivered twice.
  EXPECT_EQ(reason_of(next(feed, 1s)), "(nothing)");
}

TEST_F(LiveEventFeedWorker, AFailedListIsSaidAndADroppedHandleEndsTheWorker) {
  write_kubeconfig({test::unreachable_context("gone")}, "gone");
  FeedHandle feed = spawn_event_feed(std::make_shared<Waker>(), "gone");
  const auto message = next(feed, 20s);
  // A message holds either an Event or an error text; a failed list has to come through as the
  // text.
  ASSERT_TRUE(message && std::holds_alternative<std::string>(*message)) << reason_of(message);
  // The text has to name the address that was tried, so the user can see which server did not
  // answer.
  EXPECT_NE(std::get<std::string>(*message).find("127.0.0.1"), std::string::npos)
      << std::get<std::string>(*message);
  // Moving a new feed over it stops the old one, which is now waiting 15 s
  // before its next try.
  auto receiver = std::move(feed.messages());
  // The old receiver was moved out above, because this assignment replaces the handle and with it
  // the only other way to see the old worker's channel close.
  feed = spawn_event_feed(std::make_shared<Waker>(), "gone");
  const auto stopped = std::chrono::steady_clock::now();
  // Empties whatever the old worker had still queued. An empty channel is not the end; only Closed
  // shows that the worker has let go of its side.
  for (;;) {
    auto got = receiver.try_recv();
    if (!got && got.error() == platform::async::RecvError::Closed) break;
    // Well below the 15 s wait, so the worker passes only if stopping interrupts that wait instead
    // of letting it run out.
    ASSERT_LT(std::chrono::steady_clock::now() - stopped, 5s) << "the stopped worker lingers";
    std::this_thread::sleep_for(20ms);
  }
}

// kubectl's own watch of the Events beside the feed on the same cluster:
// both see the Events created while they watch, in the same order.
TEST_F(LiveEventFeedWorker, SeesWhatKubectlsWatchSees) {
  const std::string kubectl = test::find_on_path("kubectl");
  if (kubectl.empty()) GTEST_SKIP() << "kubectl is not installed";
  write_kubeconfig({test::context_on("prod", fake)}, "prod");
  FeedHandle feed = spawn_event_feed(std::make_shared<Waker>(), "prod");
  const std::string out = (kubeconfig_path().parent_path() / "kubectl-watch.out").string();
  // Three columns without a header give one line of three words per Event, the same form in which
  // the feed's own messages are put together below.
  test::RunningProgram watch(
      {kubectl, "get", "events", "-A", "--watch", "--no-headers", "-o",
       "custom-columns=REASON:.reason,KIND:.involvedObject.kind,NAME:.involvedObject.name"},
      {"KUBECONFIG=" + kubeconfig_path().string(),
       "HOME=" + (kubeconfig_path().parent_path() / "home").string(), "PATH=/usr/bin:/bin"},
      out);
  ASSERT_TRUE(watch.started());
  // One watch is the feed's and the other is kubectl's. Publishing before both are open would not
  // test them on the same Events.
  ASSERT_TRUE(wait_for([&] { return test::open_watches(fake) == 2; }));

  // The four Events are built in a row and mostly carry the same second, yet all of them are
  // expected: the strictly newer rule of a repeated list must not drop them on the watch.
  const auto made = [&](std::string name, std::string reason, json involved) {
    json e = event(name, now_s(), reason);
    // Replaces the whole object, so the Node has no namespace left over from the helper.
    e["involvedObject"] = std::move(involved);
    return e;
  };
  const std::vector<json> created = {
      made("a", "Scheduled", {{"kind", "Pod"}, {"name", "web-1"}, {"namespace", "shop"}}),
      made("b", "NodeNotReady", {{"kind", "Node"}, {"name", "worker-2"}}),
      made("c", "ScalingReplicaSet",
           {{"kind", "Deployment"}, {"name", "web"}, {"namespace", "shop"}}),
      made("d", "BackOff", {{"kind", "Pod"}, {"name", "web-1"}, {"namespace", "shop"}}),
  };
  std::vector<std::string> expected;
  for (const auto& e : created) {
    test::publish_watch_event(fake, "ADDED", e);
    expected.push_back(e["reason"].get<std::string>() + " " +
                       e["involvedObject"]["kind"].get<std::string>() + " " +
                       e["involvedObject"]["name"].get<std::string>());
  }

  std::vector<std::string> ours;
  // Reads exactly as many messages as were published, in order of arrival; a missing one fails
  // after the 10 s limit.
  for (std::size_t i = 0; i < created.size(); ++i) {
    const auto message = next(feed);
    ASSERT_TRUE(message && std::holds_alternative<FeedEvent>(*message)) << reason_of(message);
    const auto& e = std::get<FeedEvent>(*message);
    ours.push_back(e.reason + " " + e.kind + " " + e.name);
  }
  std::vector<std::string> theirs;
  ASSERT_TRUE(wait_for([&] {
    // Each round reads the file from its start, so the lines of the round before have to go first.
    theirs.clear();
    std::istringstream lines(test::read_file(out));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string reason, kind, name;
      if (words >> reason >> kind >> name) theirs.push_back(reason + " " + kind + " " + name);
    }
    // At least as many, not exactly: surplus lines end the wait at once and then show up in the
    // comparison with the expected list.
    return theirs.size() >= created.size();
  })) << test::read_file(out);
  // With --watch kubectl does not end by itself, so it is stopped once its lines have been read.
  watch.stop(SIGTERM);
  EXPECT_EQ(theirs, expected);
  EXPECT_EQ(ours, expected);
}

}  // namespace
}  // namespace tarvelin::app
