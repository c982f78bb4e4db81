/*
 * Checks a clock that the test moves by hand, then briefly the machine's own. The manual clock
 * keeps wall and monotonic time apart, and advance() wakes the coroutines whose deadline it
 * reaches. Tests with sleepers therefore wait until these are registered before they step the
 * time, and hear of each wake-up through a channel.
 */
#include "platform/async/clock.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

using namespace tarvelin::platform::async;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using tarvelin::Result;

TEST(ManualClock, ExpiryFollowsTheClockWithoutSleeping) {
  struct Case {
    const char* name;
    Clock::duration advanced;
    bool expired;
  };
  // An answer cached for 180 s: reused while younger, expired at 180 s.
  const Case cases[] = {
      {"fresh", 0s, false},
      {"one tick before", 180s - 1ns, false},
      {"exactly at the deadline", 180s, true},
      {"past the deadline", 181s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    const Clock& seen = clock;
    const Clock::time_point deadline = seen.now() + 180s;
    clock.advance(c.advanced);
    EXPECT_EQ(seen.now() >= deadline, c.expired);
  }
}

TEST(ManualClock, WallTimeJumpsWithoutMovingMonotonicTime) {
  const auto start = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1};
  ManualClock clock(start);
  const auto mono = clock.now();
  clock.advance(90s);
  EXPECT_EQ(clock.wall_now(), start + 90s);
  EXPECT_EQ(clock.now(), mono + 90s);
  // Setting the wall clock back a day must leave the monotonic reading at its 90 s, or running
  // deadlines would shift with it.
  clock.set_wall(start - 24h);
  EXPECT_EQ(clock.wall_now(), start - 24h);
  EXPECT_EQ(clock.now(), mono + 90s);
}

awaitable<Result<void>> sleep_then_say(const Clock& clock, Clock::duration delay, int index,
                                       Sender<int> woke) {
  co_await clock.sleep_for(delay);
  (void)woke.send(index);
  co_return Result<void>{};
}

TEST(ManualClock, SleepersWakeOnlyWhenTheirTimeComes) {
  Runtime runtime("clock-test", 2);
  ManualClock clock;
  auto [woke, woke_rx] = make_channel<int>();
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(spawn(runtime, sleep_then_say(clock, (i + 1) * 10s, i, woke)));
  }
  // The coroutines start on the runtime's workers. One that began its sleep after the advance
  // would count its delay from the later time and miss the steps below.
  ASSERT_TRUE(clock.wait_for_sleepers(3, 5s));

  // The sleeps end at 10, 20 and 30 s, so at 15 s index 0 alone is due.
  clock.advance(15s);
  EXPECT_EQ(block_on(runtime, woke_rx.recv()), Result<std::optional<int>>(0));
  EXPECT_EQ(clock.sleepers(), 2u);
  EXPECT_EQ(woke_rx.try_recv(), std::unexpected(RecvError::Empty));

  // At 30 s both others are due, the last one exactly on its deadline. Two workers may report them
  // in either order, hence the set.
  clock.advance(15s);
  std::set<int> rest;
  for (int k = 0; k < 2; ++k) {
    auto got = block_on(runtime, woke_rx.recv());
    ASSERT_TRUE(got.has_value());
    rest.insert(got->value_or(-1));
  }
  EXPECT_EQ(rest, (std::set<int>{1, 2}));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, PastDeadlineReturnsAtOnce) {
  Runtime runtime("clock-test", 1);
  ManualClock clock;
  clock.advance(1h);
  auto slept = block_on(runtime, [](const Clock& c) -> awaitable<int> {
    // Nothing advances the clock from here on, so a past deadline or a zero delay that registered
    // a sleeper would hang the test.
    co_await c.sleep_until(c.now() - 1s);
    co_await c.sleep_for(0s);
    co_return 1;
  }(clock));
  EXPECT_EQ(slept, Result<int>(1));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SystemClock, SleepsAtLeastTheAskedTimeAndReadsTheMachineClocks) {
  Runtime runtime("clock-test", 1);
  const auto before = real_clock().now();
  auto slept = block_on(runtime, []() -> awaitable<int> {
    co_await sleep_for(5ms);
    co_return 1;
  }());
  EXPECT_EQ(slept, Result<int>(1));
  EXPECT_GE(real_clock().now() - before, 5ms);
  // The two readings are taken one after the other and may differ a little; one second is the
  // allowance.
  const auto wall_gap = real_clock().wall_now() - std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(wall_gap), 1s);
}

}  // namespace
