// The follow of a context's Events against a server whose watches end at
// once, on a clock the test moves: the pauses between watches grow, and a
// watch that delivered starts them again from the base.
#include "core/cluster/event_watch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/clock.hpp"
#include "platform/async/task.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::core {
namespace {

namespace async = platform::async;
using nlohmann::json;
using namespace std::chrono_literals;

json event(const std::string& name) {
  return {{"apiVersion", "v1"},
          {"kind", "Event"},
          {"metadata", {{"name", name}, {"namespace", "shop"}}},
          {"reason", "Started"},
          {"lastTimestamp", "2024-05-01T10:00:00Z"},
          {"involvedObject", {{"kind", "Pod"}, {"name", "web"}, {"namespace", "shop"}}}};
}

class EventFollow : public test::AccessTest {
 protected:
  EventFollow() {
    write_kubeconfig({test::context_on("prod", fake)}, "prod");
    fake.end_watches_at_once("^/api/v1/events$");
  }
  ~EventFollow() override {
    stop->store(true);
    // The pause in progress sees the stop at its next step.
    while (follow.valid() && !follow.finished()) {
      clock.advance(1s);
      std::this_thread::sleep_for(1ms);
    }
  }

  void start() {
    EventFollowSink sink;
    sink.failed = [this](std::string text) {
      ADD_FAILURE() << text;
      return true;
    };
    sink.listed = [](const std::vector<std::string_view>&) { return true; };
    sink.changed = [this](const json&) {
      ++changed;
      return true;
    };
    EventFollowTiming timing;
    timing.rewatch = {2000ms, 16000ms, 30000ms};
    timing.clock = &clock;
    follow = async::spawn(runtime(), follow_cluster_events("prod", stop, std::move(sink), timing));
  }

  int count(bool watches) const {
    int n = 0;
    for (const auto& request : fake.requests()) {
      if (request.path != "/api/v1/events") continue;
      if (request.has_query("watch") == watches) ++n;
    }
    return n;
  }

  // Moves the clock a second at a time, each once the follow sleeps again,
  // and gives the seconds at which a new watch request came.
  std::vector<int> watches_over(int seconds) {
    std::vector<int> at;
    int seen = count(true);
    for (int second = 1; second <= seconds; ++second) {
      EXPECT_TRUE(clock.wait_for_sleepers(1, 10s)) << "the follow does not pause at " << second;
      clock.advance(1s);
      EXPECT_TRUE(clock.wait_for_sleepers(1, 10s));
      if (const int now = count(true); now != seen) {
        at.insert(at.end(), now - seen, second);
        seen = now;
      }
    }
    return at;
  }

  test::FakeKube fake;
  async::ManualClock clock;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> changed{0};
  async::Task<void> follow;
};

TEST_F(EventFollow, WatchesThatEndAtOnceComeLessAndLessOften) {
  start();
  ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
  EXPECT_EQ(count(true), 1);
  // Pauses of 2, 4, 8, then 16 s: seven watches in a minute, not thousands.
  EXPECT_EQ(watches_over(62), (std::vector<int>{2, 6, 14, 30, 46, 62}));
  EXPECT_EQ(count(false), 1) << "a watch that ended cleanly is not a reason to list again";
}

TEST_F(EventFollow, AWatchThatDeliveredStartsThePausesAgain) {
  start();
  ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
  EXPECT_EQ(watches_over(14), (std::vector<int>{2, 6, 14}));
  // The next watch stays open and hears an Event before the server ends it.
  fake.clear_faults();
  EXPECT_EQ(watches_over(15), std::vector<int>{});
  ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
  clock.advance(1s);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (test::open_watches(fake) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(test::open_watches(fake), 1);
  test::publish_watch_event(fake, "ADDED", event("seen"));
  while (changed == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(changed, 1);
  fake.end_watches_at_once("^/api/v1/events$");
  test::end_watches(fake);
  // 2 s after the one that delivered, then 4 s after one that ended at once.
  EXPECT_EQ(watches_over(6), (std::vector<int>{2, 6}));
}

}  // namespace
}  // namespace tarvelin::core
