/*
 * Checks how work started on a Runtime ends: coroutines given to spawn and then joined, cancelled,
 * dropped or detached, and plain functions handed to spawn_blocking. The test thread turns each
 * awaitable into a Result it can compare by passing it to block_on. Order is forced without
 * waiting for real time to pass: a channel holds work back until the test sends, and a ManualClock
 * shows when the work has gone to sleep. Failures are compared as exact text, so rewording a
 * message breaks these tests.
 */
#include "platform/async/task.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/join.hpp"
#include "platform/async/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tarvelin::platform::async;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using tarvelin::fail;
using tarvelin::Result;

// Sleeps an hour on `clock` and says on `report` how the sleep ended.
awaitable<Result<int>> sleep_and_report(const Clock& clock, Sender<std::string> report) {
  try {
    co_await clock.sleep_for(1h);
  } catch (const boost::system::system_error&) {
    (void)report.send("cancelled");
    // Rethrown so that the task itself still ends as cancelled. If it were swallowed here, the
    // coroutine would go on to report "slept" as well and return 1.
    throw;
  }
  (void)report.send("slept");
  co_return 1;
}

TEST(Spawn, JoinGivesTheValueOrWhyThereIsNone) {
  struct Case {
    const char* name;
    std::function<awaitable<Result<int>>()> op;
    Result<int> expected;
  };
  const Case cases[] = {
      {"value", []() -> awaitable<Result<int>> { co_return 7; }, 7},
      {"error result passes through",
       []() -> awaitable<Result<int>> { co_return fail("list pods: forbidden"); },
       fail("list pods: forbidden")},
      {"std exception becomes text",
       []() -> awaitable<Result<int>> {
         throw std::runtime_error("disk full");
         // Never reached, but the co_return is what makes this lambda a coroutine. Without it the
         // throw would leave c.op() directly on the test thread, before spawn had anything to
         // catch.
         co_return 0;
       },
       fail("task failed: disk full")},
      {"foreign exception becomes text",
       []() -> awaitable<Result<int>> {
         // An int is not a std::exception and has no what(), so the expected text can only say
         // that the exception is unknown.
         throw 42;
         co_return 0;
       },
       fail("task failed with an unknown exception")},
  };
  Runtime runtime("spawn-test", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto task = spawn(runtime, c.op());
    EXPECT_EQ(block_on(runtime, task.join()), c.expected);
    EXPECT_TRUE(task.finished());
  }
}

TEST(Spawn, PlainValuesAreWrappedAndASecondJoinIsRefused) {
  Runtime runtime("spawn-test", 1);
  auto task = spawn(runtime, []() -> awaitable<std::string> { co_return "rows"; }());
  EXPECT_EQ(block_on(runtime, task.join()), Result<std::string>("rows"));
  // The first join moved the task on to its joined state, so a repeated one gets an error at once
  // instead of the value again.
  EXPECT_EQ(block_on(runtime, task.join()), Result<std::string>(fail("task already joined")));
  // A default-constructed Task has no work behind it; joining it gives an error text rather than
  // waiting.
  Task<int> empty;
  EXPECT_EQ(block_on(runtime, empty.join()), Result<int>(fail("no task to join")));
}

TEST(Spawn, TwoJoinersBothWakeAndOnlyOneTakesTheResult) {
  Runtime runtime("spawn-test", 2);
  auto [gate, gate_rx] = make_channel<int>();
  // The receiver goes in as a parameter, which the coroutine frame keeps. A capture would live in
  // the temporary closure, which is gone after this statement while the coroutine still waits.
  auto task = spawn(runtime, [](Receiver<int> in) -> awaitable<int> {
    co_return (co_await in.recv()).value_or(0);
  }(std::move(gate_rx)));
  // The gate is still closed, so the work cannot have finished when either join is made.
  auto first = spawn(runtime, task.join());
  auto second = spawn(runtime, task.join());
  ASSERT_TRUE(gate.send(5).has_value());
  std::vector<Result<int>> seen = {block_on(runtime, first.join()),
                                   block_on(runtime, second.join())};
  // Which joiner gets the value depends on scheduling. Sorting puts the one with a value first, so
  // {error, 5} and {5, error} both compare as {5, error}.
  std::sort(seen.begin(), seen.end(),
            [](const auto& a, const auto& b) { return a.has_value() > b.has_value(); });
  EXPECT_EQ(seen, (std::vector<Result<int>>{5, fail("task already joined")}));
}

TEST(Spawn, DroppingTheHandleCancelsTheWork) {
  Runtime runtime("spawn-test", 2);
  ManualClock clock;
  auto [report, reports] = make_channel<std::string>();
  {
    auto task = spawn(runtime, sleep_and_report(clock, report));
    // Makes sure the coroutine is inside its try block before the handle goes out of scope;
    // otherwise it might be cancelled before it could report anything.
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  }
  // Nothing joins the dropped task, so the test waits for its report instead. The report is sent
  // after the sleep has thrown, hence no sleeper may be left on the clock.
  EXPECT_EQ(block_on(runtime, reports.recv()), Result<std::optional<std::string>>("cancelled"));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(Spawn, CancelledTaskJoinsWithTheCancelledText) {
  Runtime runtime("spawn-test", 2);
  ManualClock clock;
  auto [report, reports] = make_channel<std::string>();
  auto task = spawn(runtime, sleep_and_report(clock, report));
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  task.cancel();
  // The join must come before try_recv: the coroutine sends its report before it rethrows, so once
  // the join returns, the message is already in the channel.
  EXPECT_EQ(block_on(runtime, task.join()), Result<int>(fail(std::string(cancelled_text))));
  auto report_seen = reports.try_recv();
  ASSERT_TRUE(report_seen.has_value());
  EXPECT_EQ(*report_seen, "cancelled");
}

TEST(Spawn, DetachedWorkRunsToItsEnd) {
  Runtime runtime("spawn-test", 2);
  auto [gate, gate_rx] = make_channel<int>();
  auto [out, out_rx] = make_channel<int>();
  // The handle is a temporary, and destroying it without detach() would cancel the work. The gate
  // opens only after this statement, so the answer 21 * 2 = 42 proves that the work outlived its
  // handle.
  spawn(runtime,
        [](Receiver<int> in, Sender<int> answer) -> awaitable<Result<void>> {
          auto value = co_await in.recv();
          (void)answer.send(value.value_or(0) * 2);
          co_return Result<void>{};
        }(std::move(gate_rx), out))
      .detach();
  ASSERT_TRUE(gate.send(21).has_value());
  EXPECT_EQ(block_on(runtime, out_rx.recv()), Result<std::optional<int>>(42));
}

TEST(SpawnBlocking, RunsOnThePoolAndReportsFailuresAsText) {
  struct Case {
    const char* name;
    std::function<Result<std::string>()> work;
    Result<std::string> expected;
  };
  auto thread_name = []() -> Result<std::string> {
    char buffer[32] = {};
    // Linux keeps at most 15 characters of a thread name; "tarvelin-block" has 14 and so comes
    // back whole.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    return std::string(buffer);
  };
  const Case cases[] = {
      {"runs on a pool thread", thread_name, "tarvelin-block"},
      {"error result passes through", [] { return Result<std::string>(fail("no such file")); },
       fail("no such file")},
      {"exception becomes text",
       []() -> Result<std::string> { throw std::runtime_error("database is locked"); },
       fail("blocking task failed: database is locked")},
  };
  Runtime runtime("blocking-test", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = block_on(runtime, spawn_blocking(c.work));
    EXPECT_EQ(got, c.expected);
  }
  auto plain = block_on(runtime, spawn_blocking([] { return 3; }));
  EXPECT_EQ(plain, Result<int>(3));
}

TEST(SpawnBlocking, DeadlineEndsTheWaitWhileTheWorkFinishesOnItsOwn) {
  Runtime runtime("blocking-test", 2);
  ManualClock clock;
  std::promise<void> release;
  std::promise<int> finished;
  // `finished` is held by reference, so the test has to wait for the work before it returns, which
  // the last done.get() does. `release` is what keeps the work blocked until then.
  auto work = [released = release.get_future().share(), &finished] {
    released.wait();
    finished.set_value(5);
    return 5;
  };
  auto task = spawn(runtime, with_deadline(20s, spawn_blocking(std::move(work)),
                                           "the sign-in check did not answer within {} s", clock));
  // The deadline has to be asleep on the clock before the clock is moved, or the advance could go
  // by with nothing to wake.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  clock.advance(20s);
  EXPECT_EQ(block_on(runtime, task.join()),
            Result<int>(fail("the sign-in check did not answer within 20 s")));
  auto done = finished.get_future();
  // The join has already answered, yet the work is still blocked: the deadline ended only the
  // wait, not the function on the pool.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(done.get(), 5);
}

}  // namespace
