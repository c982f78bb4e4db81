#pragma once

// Running several operations inside one task: joins that keep the input order
// (or report completion order), a bounded join, results handed over in input
// order or as they come, and deadlines.
//
// The operations run concurrently on the calling coroutine's strand. Every
// combinator waits for all the operations it started before it returns, so an
// operation may borrow from the caller's frame. When the caller itself is
// cancelled, every running operation is cancelled and awaited, then the
// caller's cancellation goes on as Asio's operation_aborted.

#include "platform/async/clock.hpp"
#include "platform/async/task.hpp"
#include "platform/async/wakeup.hpp"
#include "platform/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarvelin::platform::async {

enum class JoinOrder { Input, Completion };

// `text` with each "{}" replaced by the whole seconds: ("did not answer
// within {} s", 30s) gives "did not answer within 30 s"; a text without "{}"
// is used as it is ("timeout").
std::string deadline_text(std::string_view text, std::chrono::seconds limit);

// Handlers of `context` run on one thread only (an io_context run by a
// single thread): the combinators then make no strand of their own for the
// operations they run, which could not run at once there anyway.
void runs_on_one_thread(boost::asio::execution_context& context);

namespace detail {

// Runs `bodies` with at most `limit` in flight; returns their indices in
// completion order. With `race`, the first body to end cancels the others.
boost::asio::awaitable<std::vector<std::size_t>> run_group(
    std::vector<boost::asio::awaitable<void>> bodies, std::size_t limit, bool race);

// Sleeps until `deadline` on `clock`; ends quietly when cancelled.
boost::asio::awaitable<void> deadline_sleeper(const Clock& clock, Clock::time_point deadline);

// Runs `body` on the caller's strand (one of its own when the caller has
// none) beside a real-time timer; when `limit` passes first, the body's
// cancellation slot is given `on_time_out`. True when the limit passed
// before the body ended. A cancelled caller cancels the body, waits for it
// and rethrows. One timer and no second coroutine: cheaper than racing a
// sleeper, for the deadlines of the real clock.
boost::asio::awaitable<bool> run_against_timer(Clock::duration limit,
                                               boost::asio::awaitable<void> body,
                                               boost::asio::cancellation_type on_time_out);

// The next result `take_in_order` may hand over, shared by its operations.
struct InOrderTurn {
  std::size_t next = 0;
  std::exception_ptr take_failed;
  Wakeup turn_came;
};

template <class R, class Op, class Take>
boost::asio::awaitable<void> take_in_turn(boost::asio::awaitable<Op> op, std::size_t index,
                                          std::shared_ptr<InOrderTurn> turn, Take& take) {
  auto slot = std::make_shared<std::optional<R>>();
  co_await store_outcome<R>(std::move(op), slot);
  for (;;) {
    const std::uint64_t seen = turn->turn_came.epoch();
    if (turn->next == index) break;
    const bool woken = co_await turn->turn_came.wait(seen);
    if (!woken) throw_cancelled();
  }
  if (!turn->take_failed) {
    try {
      take(std::move(**slot));
    } catch (...) {
      turn->take_failed = std::current_exception();
    }
  }
  slot.reset();
  ++turn->next;
  turn->turn_came.notify();
}

template <class R, class Op, class Take>
boost::asio::awaitable<void> take_when_done(boost::asio::awaitable<Op> op, std::size_t index,
                                            std::shared_ptr<std::exception_ptr> take_failed,
                                            Take& take) {
  auto slot = std::make_shared<std::optional<R>>();
  co_await store_outcome<R>(std::move(op), slot);
  if (!*take_failed) {
    try {
      take(index, std::move(**slot));
    } catch (...) {
      *take_failed = std::current_exception();
    }
  }
}

template <class T>
using nonvoid_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
struct RaceOutcome {
  std::optional<nonvoid_t<T>> value;
  std::exception_ptr error;
  bool op_first = false;
};

template <class T>
boost::asio::awaitable<void> capture(boost::asio::awaitable<T> op,
                                     std::shared_ptr<RaceOutcome<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      out->value.emplace();
    } else {
      out->value.emplace(co_await std::move(op));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
}

template <class T>
boost::asio::awaitable<RaceOutcome<T>> race(Clock::duration limit, boost::asio::awaitable<T> op,
                                            const Clock& clock) {
  auto out = std::make_shared<RaceOutcome<T>>();
  if (dynamic_cast<const SystemClock*>(&clock) != nullptr) {
    const bool passed = co_await run_against_timer(limit, capture(std::move(op), out),
                                                   boost::asio::cancellation_type::terminal);
    out->op_first = !passed;
    co_return std::move(*out);
  }
  std::vector<boost::asio::awaitable<void>> bodies;
  bodies.push_back(capture(std::move(op), out));
  bodies.push_back(deadline_sleeper(clock, clock.now() + limit));
  const std::vector<std::size_t> order = co_await run_group(std::move(bodies), 2, true);
  out->op_first = !order.empty() && order.front() == 0;
  co_return std::move(*out);
}

template <class T>
Result<task_value_t<T>> to_result(nonvoid_t<T>&& value) {
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return Result<task_value_t<T>>(std::move(value));
  }
}

}  // namespace detail

// At most `limit` operations in flight (0 counts as 1); the next starts when
// one ends. Results in the order of `ops`, whatever order they finish in, or
// in the order they finished. An operation that throws gives its result an
// error text; the others are unaffected.
template <class Op>
boost::asio::awaitable<std::vector<Result<task_value_t<Op>>>> join_bounded(
    std::vector<boost::asio::awaitable<Op>> ops, std::size_t limit, JoinOrder order) {
  using R = Result<task_value_t<Op>>;
  const std::size_t count = ops.size();
  std::vector<std::shared_ptr<std::optional<R>>> slots;
  std::vector<boost::asio::awaitable<void>> bodies;
  slots.reserve(count);
  bodies.reserve(count);
  for (auto& op : ops) {
    slots.push_back(std::make_shared<std::optional<R>>());
    bodies.push_back(detail::store_outcome<R>(std::move(op), slots.back()));
  }
  const std::vector<std::size_t> finished =
      co_await detail::run_group(std::move(bodies), limit, false);

  std::vector<std::size_t> indices;
  if (order == JoinOrder::Input) {
    for (std::size_t i = 0; i < count; ++i) {
      indices.push_back(i);
    }
  } else {
    indices = finished;
  }
  std::vector<R> results;
  results.reserve(count);
  for (std::size_t i : indices) {
    if (slots[i]->has_value()) {
      results.push_back(std::move(**slots[i]));
    } else {
      results.push_back(fail(std::string(cancelled_text)));
    }
  }
  co_return results;
}

template <class Op>
boost::asio::awaitable<std::vector<Result<task_value_t<Op>>>> join_all(
    std::vector<boost::asio::awaitable<Op>> ops) {
  const std::size_t count = ops.size();
  return join_bounded(std::move(ops), count, JoinOrder::Input);
}

// At most `limit` operations in flight (0 counts as 1). Each result goes to
// `take` in the order of `ops` as soon as it and every one before it are in;
// an operation stays in flight until its result was taken, so no more than
// `limit` results are ever held. An operation that throws hands over an error
// text. When `take` throws, no later result is taken and the exception is
// rethrown once every operation has ended.
template <class Op, class Take>
boost::asio::awaitable<void> take_in_order(std::vector<boost::asio::awaitable<Op>> ops,
                                           std::size_t limit, Take take) {
  using R = Result<task_value_t<Op>>;
  auto turn = std::make_shared<detail::InOrderTurn>();
  std::vector<boost::asio::awaitable<void>> bodies;
  bodies.reserve(ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    bodies.push_back(detail::take_in_turn<R>(std::move(ops[i]), i, turn, take));
  }
  ops.clear();
  co_await detail::run_group(std::move(bodies), limit, false);
  if (turn->take_failed) std::rethrow_exception(turn->take_failed);
}

// At most `limit` operations in flight (0 counts as 1). Each result goes to
// `take` with its operation's index in `ops` as soon as it is in, in the
// order they end, and is dropped after, so none waits for a slower one. An
// operation that throws hands over an error text. When `take` throws, no
// later result is taken and the exception is rethrown once every operation
// has ended.
template <class Op, class Take>
boost::asio::awaitable<void> take_as_done(std::vector<boost::asio::awaitable<Op>> ops,
                                          std::size_t limit, Take take) {
  using R = Result<task_value_t<Op>>;
  auto take_failed = std::make_shared<std::exception_ptr>();
  std::vector<boost::asio::awaitable<void>> bodies;
  bodies.reserve(ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    bodies.push_back(detail::take_when_done<R>(std::move(ops[i]), i, take_failed, take));
  }
  ops.clear();
  co_await detail::run_group(std::move(bodies), limit, false);
  if (*take_failed) std::rethrow_exception(*take_failed);
}

// The operation's value, or nothing when `limit` passed first and the
// operation was cancelled. A value the operation still produced is never
// dropped (a message received just as the deadline fired is returned). An
// exception the operation threw before the deadline is rethrown.
template <class T>
boost::asio::awaitable<std::optional<detail::nonvoid_t<T>>> race_deadline(
    Clock::duration limit, boost::asio::awaitable<T> op, const Clock& clock = real_clock()) {
  detail::RaceOutcome<T> outcome = co_await detail::race(limit, std::move(op), clock);
  if (outcome.value) {
    co_return std::move(outcome.value);
  }
  if (outcome.error && outcome.op_first) {
    std::rethrow_exception(outcome.error);
  }
  co_return std::nullopt;
}

// Runs `op` under a deadline counted from the first resume. When the deadline
// passes first the operation is cancelled and awaited, and the result is the
// error deadline_text(text, limit). The clock must outlive the call.
template <class T>
boost::asio::awaitable<Result<task_value_t<T>>> with_deadline(std::chrono::seconds limit,
                                                              boost::asio::awaitable<T> op,
                                                              std::string text,
                                                              const Clock& clock = real_clock()) {
  detail::RaceOutcome<T> outcome = co_await detail::race(limit, std::move(op), clock);
  if (!outcome.op_first) {
    co_return fail(deadline_text(text, limit));
  }
  if (outcome.error) {
    co_return fail(detail::describe_exception(outcome.error));
  }
  co_return detail::to_result<T>(std::move(*outcome.value));
}

}  // namespace tarvelin::platform::async
