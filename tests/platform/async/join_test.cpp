/*
 * Checks the ways of running coroutines together: joining them all, joining with a bound, handing
 * results to a callback, and racing one against a deadline. Gates steers the order in which
 * operations finish, and a manual clock steers time once its sleepers are registered. Joins give
 * one Result per operation inside an outer Result, so a failed operation can be told from a failed
 * join. Several tests have a coroutine report while it unwinds, which shows that cancelled work
 * has ended before the join or the deadline returns.
 */
#include "platform/async/join.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tarvelin::platform::async;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using tarvelin::fail;
using tarvelin::Result;

// Operations that finish only when the test opens their gate, so the order in
// which they finish is chosen by the test, not by timing.
struct Gates {
  // Filled in the constructor and left unchanged after that, since running operations index it
  // from worker threads without a lock.
  std::vector<Channel<int>> gates;
  // Carries the index of each operation that has passed its gate. finish() takes one report per
  // gate it opens, so the two must stay paired.
  Channel<int> done = make_channel<int>();
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  // Unlike in_flight this never goes down, so it also tells whether a waiting operation has been
  // started.
  std::atomic<int> started{0};

  explicit Gates(int count) {
    for (int i = 0; i < count; ++i) {
      gates.push_back(make_channel<int>());
    }
  }

  // Makes the coroutines without running them: an awaitable starts when it is awaited or spawned,
  // so started stays 0 until a join takes them up. They work on this object, which must outlive
  // them.
  std::vector<awaitable<Result<int>>> ops() {
    std::vector<awaitable<Result<int>>> out;
    for (int i = 0; i < static_cast<int>(gates.size()); ++i) {
      out.push_back(op(i));
    }
    return out;
  }

  awaitable<Result<int>> op(int index) {
    ++started;
    const int now = ++in_flight;
    int seen = most_in_flight.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once the
    // stored value is at least now: with 3 stored and now 5 it writes 5, but if another worker has
    // written 6 meanwhile it stops.
    while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
    }
    co_await gates[index].receiver.recv();
    // Lowered before the report is sent, so that in_flight has already dropped when finish()
    // returns.
    --in_flight;
    (void)done.sender.send(index);
    co_return index * 10;
  }

  // Opens one gate and waits until that operation has finished.
  void finish(Runtime& runtime, int index) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(gates[index].sender.send(1).has_value());
    auto finished = block_on(runtime, done.receiver.recv());
    ASSERT_TRUE(finished.has_value());
    ASSERT_EQ(*finished, std::optional<int>(index));
  }
};

std::vector<Result<int>> values(std::initializer_list<int> list) {
  return std::vector<Result<int>>(list.begin(), list.end());
}

TEST(JoinAll, KeepsInputOrderWhenLaterOperationsFinishFirst) {
  Runtime runtime("join-test", 2);
  Gates gates(5);
  auto task = spawn(runtime, join_all(gates.ops()));
  // The gates open from last to first, so a join that collected results as they ended would give
  // 40 first.
  for (int i : {4, 3, 2, 1, 0}) {
    gates.finish(runtime, i);
  }
  auto joined = block_on(runtime, task.join());
  ASSERT_TRUE(joined.has_value()) << joined.error();
  EXPECT_EQ(*joined, values({0, 10, 20, 30, 40}));
  EXPECT_EQ(gates.most_in_flight.load(), 5);
}

TEST(JoinBounded, NeverExceedsItsLimitAndGivesTheAskedOrder) {
  struct Case {
    const char* name;
    JoinOrder order;
    std::vector<Result<int>> expected;
  };
  // Gates open in the order 1, 0, 3, 2, 4; with two in flight, 2 starts when 1
  // ends, 3 when 0 ends and 4 when 3 ends.
  const Case cases[] = {
      {"input order", JoinOrder::Input, values({0, 10, 20, 30, 40})},
      {"completion order", JoinOrder::Completion, values({10, 0, 30, 20, 40})},
  };
  Runtime runtime("join-test", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gates gates(5);
    auto task = spawn(runtime, join_bounded(gates.ops(), 2, c.order));
    for (int i : {1, 0, 3, 2, 4}) {
      gates.finish(runtime, i);
    }
    auto joined = block_on(runtime, task.join());
    ASSERT_TRUE(joined.has_value()) << joined.error();
    EXPECT_EQ(*joined, c.expected);
    EXPECT_EQ(gates.most_in_flight.load(), 2);
  }
}

TEST(JoinBounded, StartsTheNextOperationOnlyWhenOneEnds) {
  Runtime runtime("join-test", 2);
  Gates gates(4);
  auto task = spawn(runtime, join_bounded(gates.ops(), 3, JoinOrder::Input));
  gates.finish(runtime, 2);
  gates.finish(runtime, 3);  // could only have started after 2 ended
  EXPECT_EQ(gates.started.load(), 4);
  // Operations 0 and 1 still wait at their gates; 2 and 3 lowered the count before they reported.
  EXPECT_EQ(gates.in_flight.load(), 2);
  gates.finish(runtime, 0);
  gates.finish(runtime, 1);
  EXPECT_EQ(block_on(runtime, task.join()),
            Result<std::vector<Result<int>>>(values({0, 10, 20, 30})));
  EXPECT_EQ(gates.most_in_flight.load(), 3);
}

TEST(JoinAll, AFailingOperationKeepsItsTextInItsSlot) {
  std::vector<awaitable<Result<int>>> ops;
  ops.push_back([]() -> awaitable<Result<int>> { co_return 1; }());
  ops.push_back([]() -> awaitable<Result<int>> {
    // The co_return below is never reached, but it makes the lambda a coroutine. Without it the
    // throw would happen right here, while the vector is being filled, and not inside the join.
    throw std::runtime_error("bad gateway");
    co_return 0;
  }());
  ops.push_back([]() -> awaitable<Result<int>> { co_return fail("namespace dev: forbidden"); }());
  ops.push_back([]() -> awaitable<Result<int>> { co_return 4; }());
  Runtime runtime("join-test", 1);
  auto joined = block_on(runtime, join_all(std::move(ops)));
  // The join itself succeeds although two of its slots hold failures. A thrown error gets the
  // "task failed: " prefix in its slot, while a returned one keeps its text as it is.
  ASSERT_TRUE(joined.has_value());
  const std::vector<Result<int>> expected = {1, fail("task failed: bad gateway"),
                                             fail("namespace dev: forbidden"), 4};
  EXPECT_EQ(*joined, expected);
  // With no operations there is no end to wait for, so the join must finish by itself with an
  // empty list.
  auto none = block_on(runtime, join_all(std::vector<awaitable<Result<int>>>{}));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(TakeInOrder, HandsOverInInputOrderAndCountsAHeldResultAsInFlight) {
  Runtime runtime("join-test", 2);
  Gates gates(5);
  std::vector<Result<int>> taken;
  std::atomic<int> most_held{0};
  auto take = [&](Result<int> value) {
    // Written without a lock: the test relies on take being called for one result at a time, and
    // reads the list after the join.
    taken.push_back(std::move(value));
    // The value in hand is already in taken but still counts as held, hence the + 1: with 3
    // started and 2 taken, 3 - 2 + 1 = 2.
    const int held = gates.started.load() - static_cast<int>(taken.size()) + 1;
    most_held = std::max(most_held.load(), held);
  };
  auto task = spawn(runtime, take_in_order(gates.ops(), 2, take));
  gates.finish(runtime, 1);
  // 1 waits for 0, so nothing more may start.
  EXPECT_EQ(gates.started.load(), 2);
  // Opening 0 lets 0 and 1 be handed over, which makes room for 2 and 3. Then 3 has to wait for 2,
  // as 1 did for 0.
  for (int i : {0, 3, 2, 4}) gates.finish(runtime, i);
  ASSERT_TRUE(block_on(runtime, task.join()).has_value());
  EXPECT_EQ(taken, values({0, 10, 20, 30, 40}));
  EXPECT_LE(most_held.load(), 2);
}

TEST(TakeInOrder, ATakeThatThrowsEndsTheTakingAndIsRethrownAtTheEnd) {
  std::vector<awaitable<Result<int>>> ops;
  for (int i = 0; i < 4; ++i) {
    // The index is a parameter, which is copied into the coroutine's frame. A capture would live
    // in the temporary lambda, which is gone before the coroutine runs.
    ops.push_back([](int v) -> awaitable<Result<int>> {
      if (v == 1) throw std::runtime_error("bad gateway");
      co_return v;
    }(i));
  }
  std::vector<Result<int>> taken;
  auto take = [&](Result<int> value) {
    // Checked before the push, so the third call throws and the first two results stay recorded.
    if (taken.size() == 2) throw std::runtime_error("visit failed");
    taken.push_back(std::move(value));
  };
  Runtime runtime("join-test", 1);
  auto done = block_on(runtime, take_in_order(std::move(ops), 2, take));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "task failed: visit failed");
  // The exception from operation 1 is handed over as an ordinary failed result and does not end
  // the taking; the one from take does, and becomes the outer error.
  EXPECT_EQ(taken, (std::vector<Result<int>>{0, fail("task failed: bad gateway")}));
}

TEST(TakeAsDone, HandsOverEachResultWithItsIndexAsItEnds) {
  Runtime runtime("join-test", 2);
  Gates gates(4);
  std::vector<std::pair<std::size_t, Result<int>>> taken;
  auto take = [&](std::size_t index, Result<int> value) {
    taken.emplace_back(index, std::move(value));
  };
  // The limit equals the number of operations, so none waits for a place and the gates can open in
  // any order.
  auto task = spawn(runtime, take_as_done(gates.ops(), 4, take));
  // The last one started after all the others.
  for (int i : {3, 0, 2, 1}) gates.finish(runtime, i);
  ASSERT_TRUE(block_on(runtime, task.join()).has_value());
  const std::vector<std::pair<std::size_t, Result<int>>> expected = {
      {3, 30}, {0, 0}, {2, 20}, {1, 10}};
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(gates.most_in_flight.load(), 4);
}

TEST(TakeAsDone, ATakeThatThrowsEndsTheTakingAndIsRethrownAtTheEnd) {
  std::vector<awaitable<Result<int>>> ops;
  for (int i = 0; i < 4; ++i) {
    ops.push_back([](int v) -> awaitable<Result<int>> {
      if (v == 1) throw std::runtime_error("bad gateway");
      co_return v;
    }(i));
  }
  std::vector<Result<int>> taken;
  auto take = [&](std::size_t, Result<int> value) {
    if (taken.size() == 2) throw std::runtime_error("visit failed");
    taken.push_back(std::move(value));
  };
  Runtime runtime("join-test", 1);
  auto done = block_on(runtime, take_as_done(std::move(ops), 4, take));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "task failed: visit failed");
  // Just the number is checked, since the order of ending decides which two results came first.
  EXPECT_EQ(taken.size(), 2u);
}

// Sleeps an hour; reports its own cancellation before unwinding.
awaitable<Result<int>> sleeper(const Clock& clock, int index, Sender<int> cancelled,
                               std::atomic<int>& started) {
  ++started;
  try {
    co_await clock.sleep_for(1h);
  } catch (const boost::system::system_error&) {
    (void)cancelled.send(index);
    // Rethrown so that the operation still ends as cancelled; swallowing it would turn the stop
    // into an ordinary result.
    throw;
  }
  co_return index;
}

TEST(JoinBounded, CancellingTheCallerCancelsAndAwaitsEveryRunningOperation) {
  Runtime runtime("join-test", 2);
  ManualClock clock;
  auto [cancelled, cancelled_rx] = make_channel<int>();
  std::atomic<int> started{0};
  std::vector<awaitable<Result<int>>> ops;
  for (int i = 0; i < 4; ++i) {
    ops.push_back(sleeper(clock, i, cancelled, started));
  }
  auto task = spawn(runtime, join_bounded(std::move(ops), 2, JoinOrder::Input));
  // Both allowed operations must be asleep before the cancel, so that it meets running work and
  // not a join that has yet to start any.
  ASSERT_TRUE(clock.wait_for_sleepers(2, 5s));
  task.cancel();
  EXPECT_EQ(block_on(runtime, task.join()),
            Result<std::vector<Result<int>>>(fail(std::string(cancelled_text))));
  // Both reports were sent before the join returned: nothing is left running.
  std::vector<int> reports;
  // This ends on Empty, not Closed, because the test still holds a sender of its own.
  while (auto got = cancelled_rx.try_recv()) {
    reports.push_back(*got);
  }
  // Two workers may send the reports in either order.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<int>{0, 1}));
  // Operations 2 and 3 were waiting for a place; the places freed by the cancel must not start
  // them.
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(clock.sleepers(), 0u);
}

// The caller's stop arrives while the end of one operation is being reported
// to it, not while it waits: the other operation, still running, borrows
// from the caller and must have ended before the join gives up.
// On a strand, or on a context of one thread, where the join makes no strand.
struct LateStop {
  // The default member values are set before this body runs, so where begins as a strand and is
  // replaced by the context's plain executor for the one-thread case.
  explicit LateStop(bool one_thread) {
    if (one_thread) {
      runs_on_one_thread(io);
      where = io.get_executor();
    }
  }
  // Must stay above where, which is built from it; members are initialised in the order of
  // declaration.
  boost::asio::io_context io{1};
  boost::asio::any_io_executor where = boost::asio::make_strand(io);
  boost::asio::cancellation_signal stop;
  // A plain bool is enough, as the coroutines all run in the one thread that calls io.run().
  bool borrower_ended = false;
  // Stays empty if the caller never gets past its join, which the test tells apart from a false.
  std::optional<bool> ended_when_joined;
};

// Queues the rest of the coroutine behind the handlers already posted, so that others get their
// turn. The order of events in this scene is built from such hops.
awaitable<void> hop(LateStop& s) {
  co_await boost::asio::post(s.where, boost::asio::use_awaitable);
}

awaitable<Result<int>> quick(LateStop& s) {
  co_await hop(s);
  co_return 1;
}

awaitable<Result<int>> borrower(LateStop& s) {
  co_await hop(s);
  // The quick operation's end is on its way to the caller by now.
  s.stop.emit(boost::asio::cancellation_type::terminal);
  try {
    // These hops keep the operation busy after the stop, so a join that gave up at once would
    // return while borrower_ended is still false.
    for (int i = 0; i < 3; ++i) co_await hop(s);
  } catch (const boost::system::system_error&) {
    // Set on both ways out, so the flag means that the operation has ended, whether or not the
    // stop reached it.
    s.borrower_ended = true;
    throw;
  }
  s.borrower_ended = true;
  co_return 2;
}

awaitable<void> stopped_caller(LateStop& s) {
  std::vector<awaitable<Result<int>>> ops;
  ops.push_back(quick(s));
  ops.push_back(borrower(s));
  try {
    auto joined = join_bounded(std::move(ops), 2, JoinOrder::Input);
    (void)co_await std::move(joined);
  } catch (const boost::system::system_error&) {
    // The caller's own stop.
  }
  // Copied at the moment the join gives up. The flag may turn true later while the context still
  // runs, so reading it after io.run() would prove nothing.
  s.ended_when_joined = s.borrower_ended;
}

TEST(JoinBounded, ACallerStoppedWhileAnEndIsReportedStillAwaitsTheRest) {
  for (const bool one_thread : {false, true}) {
    SCOPED_TRACE(one_thread);
    // Made anew for each pass: a context that has run out of work stays stopped, and both the
    // signal and the flags have been used.
    LateStop s(one_thread);
    boost::asio::co_spawn(
        s.where, stopped_caller(s),
        boost::asio::bind_cancellation_slot(s.stop.slot(), boost::asio::detached));
    // Returns when no work is left, so no coroutine still refers to s when it is destroyed.
    s.io.run();
    ASSERT_TRUE(s.ended_when_joined.has_value());
    EXPECT_TRUE(*s.ended_when_joined);
  }
}

// Waits for a value that never comes; reports its cancellation.
awaitable<Result<std::string>> hang(Receiver<int>& never, Sender<std::string> report) {
  try {
    co_await never.recv();
  } catch (const boost::system::system_error&) {
    (void)report.send("cancelled");
    // Rethrown after the report, so that the operation still ends by cancellation and not with an
    // answer.
    throw;
  }
  co_return "answered";
}

TEST(WithDeadline, CancelsTheLoserAndNamesTheSeconds) {
  struct Case {
    const char* name;
    std::chrono::seconds limit;
    const char* text;
    const char* expected;
  };
  // Texts as callers word them; "{}" takes the whole seconds.
  const Case cases[] = {
      {"bridge, long deadline", 30s, "The history bridge did not answer within {} s",
       "The history bridge did not answer within 30 s"},
      {"access check", 8s, "The access check did not finish within {} s",
       "The access check did not finish within 8 s"},
      {"fixed text", 3s, "timeout", "timeout"},
      {"placeholder twice", 15s, "{}: no answer from the cluster within {} s",
       "15: no answer from the cluster within 15 s"},
  };
  Runtime runtime("deadline-test", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    // never_tx is not used again but has to stay in scope: without a sender the channel would
    // close, recv() would return and the operation would end as "answered".
    auto [never_tx, never] = make_channel<int>();
    auto [report, reports] = make_channel<std::string>();
    auto task = spawn(runtime, with_deadline(c.limit, hang(never, report), c.text, clock));
    // The operation sleeps on no clock, so the one sleeper is the deadline's own timer. Advancing
    // before it is registered would leave it waiting for time that has already passed.
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    // One second short of the limit, at 7 s for a limit of 8 s, nothing may have ended yet.
    clock.advance(c.limit - 1s);
    EXPECT_FALSE(task.finished());
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(1s);
    EXPECT_EQ(block_on(runtime, task.join()), Result<std::string>(fail(c.expected)));
    // Polled without waiting: the report has to be there already, because the cancelled operation
    // must have ended before the deadline's error is given.
    auto seen = reports.try_recv();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, "cancelled");
  }
}

TEST(WithDeadline, AnOperationEndingFirstStopsTheTimer) {
  struct Case {
    const char* name;
    // An awaitable is move-only and runs once, so the constant table holds a function that makes
    // one.
    std::function<awaitable<Result<int>>()> op;
    Result<int> expected;
  };
  const Case cases[] = {
      {"value", []() -> awaitable<Result<int>> { co_return 5; }, 5},
      {"own error", []() -> awaitable<Result<int>> { co_return fail("HTTP 403"); },
       fail("HTTP 403")},
      {"exception",
       []() -> awaitable<Result<int>> {
         throw std::runtime_error("connection reset");
         co_return 0;
       },
       fail("task failed: connection reset")},
  };
  Runtime runtime("deadline-test", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    // The clock never moves here, so the answer can come from the operation alone.
    EXPECT_EQ(block_on(runtime, with_deadline(30s, c.op(), "did not answer within {} s", clock)),
              c.expected);
    // The timer must have left the clock by the time the answer is out, not merely be ignored.
    EXPECT_EQ(clock.sleepers(), 0u);
  }
}

TEST(WithDeadline, RealTimerFiresOnTheSystemClock) {
  Runtime runtime("deadline-test", 1);
  auto [never_tx, never] = make_channel<int>();
  auto [report, reports] = make_channel<std::string>();
  // No clock is passed, so the default one has to drive the timer. With a limit of 0 s it is due
  // at once, and the text shows 0 for the placeholder.
  EXPECT_EQ(block_on(runtime, with_deadline(0s, hang(never, report), "timed out after {}s")),
            Result<std::string>(fail("timed out after 0s")));
}

// Where the caller runs on a bare context of one thread, as a worker
// thread's own loop does: the timer still stops the loser, and the loser's
// end is awaited.
TEST(WithDeadline, RealTimerFiresOnAContextOfOneThread) {
  boost::asio::io_context io(1);
  runs_on_one_thread(io);
  auto [never_tx, never] = make_channel<int>();
  auto [report, reports] = make_channel<std::string>();
  std::optional<Result<std::string>> outcome;
  std::optional<std::string> reported;
  boost::asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        // The report is polled straight after the await, inside the coroutine. Read after
        // io.run(), it would also be found if the loser had ended late.
        outcome = co_await with_deadline(0s, hang(never, report), "timed out after {}s");
        if (auto got = reports.try_recv()) reported = *got;
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(outcome, Result<std::string>(fail("timed out after 0s")));
  EXPECT_EQ(reported, "cancelled");
}

awaitable<Result<std::string>> race_then_recv(Receiver<int>& rx, const Clock& clock,
                                              Sender<std::string> progress) {
  std::string out;
  auto first = co_await race_deadline(5s, rx.recv(), clock);
  // A timeout leaves first empty. A closed channel would give a first that holds nullopt, which
  // shows as -1.
  out += first ? "value " + std::to_string(first->value_or(-1)) : "timed out";
  (void)progress.send(out);
  // Uses the same receiver again: a cancelled recv() that was still registered could swallow the
  // next value.
  auto second = co_await rx.recv();
  out += ", then " + std::to_string(second.value_or(-1));
  co_return out;
}

TEST(RaceDeadline, TimesOutWithoutSpoilingTheChannel) {
  Runtime runtime("deadline-test", 2);
  ManualClock clock;
  auto [tx, rx] = make_channel<int>();
  auto [progress, progress_rx] = make_channel<std::string>();
  auto task = spawn(runtime, race_then_recv(rx, clock, progress));
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  clock.advance(5s);
  // Waiting for this report puts the send after the timeout; sent earlier, the 9 could still be
  // taken by the race.
  EXPECT_EQ(block_on(runtime, progress_rx.recv()), Result<std::optional<std::string>>("timed out"));
  ASSERT_TRUE(tx.send(9).has_value());
  EXPECT_EQ(block_on(runtime, task.join()), Result<std::string>("timed out, then 9"));

  // A value already waiting wins at once and the timer is cancelled.
  ASSERT_TRUE(tx.send(1).has_value());
  // Two values are queued, 1 for the race and 2 for the plain receive after it. The clock stays
  // where it is, so the new timer cannot fire.
  ASSERT_TRUE(tx.send(2).has_value());
  auto again = spawn(runtime, race_then_recv(rx, clock, progress));
  EXPECT_EQ(block_on(runtime, again.join()), Result<std::string>("value 1, then 2"));
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace

namespace {

awaitable<void> nothing() { co_return; }

// Runs each helper on operations that return nothing and puts the outcomes in one text, so that a
// single comparison covers them all.
awaitable<Result<std::string>> void_shapes(const Clock& clock) {
  std::vector<awaitable<void>> ops;
  ops.push_back(nothing());
  ops.push_back(nothing());
  auto joined = co_await join_all(std::move(ops));
  auto bounded =
      co_await join_bounded(std::vector<awaitable<Result<void>>>{}, 1, JoinOrder::Completion);
  // The clock is never advanced, so neither this deadline nor the race below can run out.
  auto deadline = co_await with_deadline(10s, nothing(), "late", clock);
  auto raced = co_await race_deadline(10s, nothing(), clock);
  auto blocked = co_await spawn_blocking([] {});
  // Two joined successes give "2 ok" and the empty bounded join gives "0"; the deadline, the race
  // and the blocking call add one "ok" each, which makes "2 ok 0 ok ok ok".
  co_return std::to_string(joined.size()) + (joined[0] && joined[1] ? " ok" : " failed") + " " +
      std::to_string(bounded.size()) + (deadline ? " ok" : " failed") + (raced ? " ok" : " late") +
      (blocked ? " ok" : " failed");
}

TEST(JoinAll, OperationsWithoutValuesJoinAndRace) {
  Runtime runtime("join-test", 1);
  ManualClock clock;
  EXPECT_EQ(block_on(runtime, void_shapes(clock)), Result<std::string>("2 ok 0 ok ok ok"));
}

}  // namespace
