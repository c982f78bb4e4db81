#pragma once

// Tasks: spawn an operation on a runtime and keep a handle that can be
// awaited, detached or cancelled; run blocking work on the blocking pool.
//
// Cancellation follows Asio: the operation a cancelled coroutine waits on ends
// with boost::asio::error::operation_aborted (thrown, as use_awaitable does),
// and the coroutine unwinds. The task, join and deadline wrappers turn that and
// every other exception into an error text, so no waiter ever hangs or throws
// because of the work it waits for.
//
// g++ 12 pitfalls with Asio coroutines: a co_await written inside an if or
// while condition resumes into a trap, so await into a local and test that;
// a temporary with a destructor built inside `co_await async_initiate(...)` or
// `co_await async_compose(...)` is destroyed twice, so build the operation into
// a local first and `co_await std::move(op)`.

#include "platform/async/runtime.hpp"
#include "platform/async/wakeup.hpp"
#include "platform/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarvelin::platform::async {

inline constexpr std::string_view cancelled_text = "task cancelled";
inline constexpr std::string_view runtime_stopped_text = "runtime stopped before the task finished";
inline constexpr std::string_view blocking_pool_stopped_text = "blocking pool stopped";

namespace detail {

template <class T>
struct is_result : std::false_type {};
template <class U>
struct is_result<Result<U>> : std::true_type {};

// An operation yielding Result<U> gives a task of U; one yielding a plain V
// gives a task of V, whose Result then only fails when the work itself did.
template <class T>
struct task_value {
  using type = T;
};
template <class U>
struct task_value<Result<U>> {
  using type = U;
};

// "task failed: <what>", or the cancelled text for Asio's operation_aborted.
std::string describe_exception(std::exception_ptr error);
std::string describe_blocking_failure(std::exception_ptr error);

// Stores the outcome of `op` into `out`; never throws.
template <class R, class Op>
boost::asio::awaitable<void> store_outcome(boost::asio::awaitable<Op> op,
                                           std::shared_ptr<std::optional<R>> out) {
  try {
    if constexpr (std::is_void_v<Op>) {
      co_await std::move(op);
      out->emplace();
    } else {
      out->emplace(co_await std::move(op));
    }
  } catch (...) {
    out->emplace(std::unexpect, describe_exception(std::current_exception()));
  }
}

struct TaskControl;

// The part of a task's shared state that does not depend on its value type.
class TaskCore : public std::enable_shared_from_this<TaskCore> {
 public:
  TaskCore();
  TaskCore(const TaskCore&) = delete;
  TaskCore& operator=(const TaskCore&) = delete;
  virtual ~TaskCore();

  void cancel();
  bool finished() const;
  // Throws operation_aborted when the waiting coroutine is cancelled.
  boost::asio::awaitable<void> wait_finished();
  void wait_finished_blocking();

  // Called once the outcome is stored, or with a failure text when none was.
  void complete(std::string_view failure_if_empty);
  // Drops every executor of the task's context, so the handle may outlive
  // the runtime. Called on the task's strand after it ended, or at shutdown.
  void release_context();

 protected:
  virtual bool has_outcome() const = 0;
  virtual void set_failure(std::string text) = 0;

 private:
  friend void launch(const boost::asio::any_io_executor& executor,
                     boost::asio::awaitable<void> body, std::shared_ptr<TaskCore> core);
  std::unique_ptr<TaskControl> control_;
};

template <class T>
class TaskState final : public TaskCore {
 public:
  std::shared_ptr<std::optional<Result<T>>> outcome = std::make_shared<std::optional<Result<T>>>();
  std::mutex take_mutex;

 private:
  bool has_outcome() const override { return outcome->has_value(); }
  void set_failure(std::string text) override { outcome->emplace(std::unexpect, std::move(text)); }
};

// Runs `body` on its own strand of the executor's context, with `core`'s
// cancellation slot bound to it.
void launch(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body,
            std::shared_ptr<TaskCore> core);

template <class T>
boost::asio::awaitable<Result<T>> join_state(std::shared_ptr<TaskState<T>> state) {
  if (!state) {
    co_return fail("no task to join");
  }
  co_await state->wait_finished();
  std::optional<Result<T>> taken;
  {
    // Joiners on other strands may take at the same moment.
    std::lock_guard lock(state->take_mutex);
    taken.swap(*state->outcome);
  }
  if (!taken) {
    co_return fail("task already joined");
  }
  co_return std::move(*taken);
}

}  // namespace detail

template <class T>
using task_value_t = typename detail::task_value<T>::type;

// The handle of a spawned operation. Dropping it cancels the work unless it
// was detached. Move-only; join() may be awaited once.
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  Task(Task&& other) noexcept
      : state_(std::move(other.state_)), detached_(std::exchange(other.detached_, false)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
      detached_ = std::exchange(other.detached_, false);
    }
    return *this;
  }
  ~Task() { drop(); }

  // The operation's result, or a text saying why there is none (failed,
  // cancelled, runtime stopped). Cancelling the awaiting coroutine does not
  // cancel the task; dropping the handle does.
  boost::asio::awaitable<Result<T>> join() { return detail::join_state<T>(state_); }

  void detach() { detached_ = true; }
  // Asks the work to stop at its next wait; join() then reports how it ended.
  void cancel() {
    if (state_) {
      state_->cancel();
    }
  }
  bool finished() const { return state_ && state_->finished(); }
  bool valid() const { return state_ != nullptr; }

 private:
  void drop() {
    if (state_ && !detached_) {
      state_->cancel();
    }
    state_.reset();
  }

  std::shared_ptr<detail::TaskState<T>> state_;
  bool detached_ = false;
};

// Each task gets a strand of its own, so the operations it joins run one at a
// time and may share the task's data without locks.
template <class Op>
Task<task_value_t<Op>> spawn(const boost::asio::any_io_executor& executor,
                             boost::asio::awaitable<Op> op) {
  using T = task_value_t<Op>;
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::launch(executor, detail::store_outcome<Result<T>>(std::move(op), state->outcome), state);
  return Task<T>(std::move(state));
}

template <class Op>
Task<task_value_t<Op>> spawn(Runtime& runtime, boost::asio::awaitable<Op> op) {
  return spawn(runtime.executor(), std::move(op));
}

// Runs `op` on the runtime and blocks the calling thread until it ends. For
// entry points and tests; never call it on the UI thread.
template <class Op>
Result<task_value_t<Op>> block_on(Runtime& runtime, boost::asio::awaitable<Op> op) {
  using T = task_value_t<Op>;
  if (runtime.in_worker_thread()) {
    return fail("block_on called on a worker of its own runtime");
  }
  auto state = std::make_shared<detail::TaskState<T>>();
  detail::launch(runtime.executor(),
                 detail::store_outcome<Result<T>>(std::move(op), state->outcome), state);
  state->wait_finished_blocking();
  return std::move(**state->outcome);
}

namespace detail {
template <class T>
struct BlockingState {
  std::optional<Result<T>> outcome;
  Wakeup done;
};
}  // namespace detail

// Runs `f` on `pool` and resumes the caller on its own executor with f's
// value (a Result<U> is passed through). An exception thrown by f arrives as
// "blocking task failed: ...". A cancelled caller stops waiting at once; f
// runs on to its end, with its result discarded, so f must own its inputs.
template <class F>
auto spawn_blocking(BlockingPool& pool, F f)
    -> boost::asio::awaitable<Result<task_value_t<std::invoke_result_t<F&>>>> {
  using R = std::invoke_result_t<F&>;
  using T = task_value_t<R>;
  auto state = std::make_shared<detail::BlockingState<T>>();
  const std::uint64_t seen = state->done.epoch();
  const bool queued = pool.submit([state, fn = std::move(f)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        state->outcome.emplace();
      } else {
        state->outcome.emplace(fn());
      }
    } catch (...) {
      state->outcome.emplace(std::unexpect,
                             detail::describe_blocking_failure(std::current_exception()));
    }
    state->done.notify();
  });
  if (!queued) {
    co_return fail(std::string(blocking_pool_stopped_text));
  }
  const bool done = co_await state->done.wait(seen);
  if (!done) {
    detail::throw_cancelled();
  }
  co_return std::move(*state->outcome);
}

template <class F>
auto spawn_blocking(F f) -> boost::asio::awaitable<Result<task_value_t<std::invoke_result_t<F&>>>> {
  return spawn_blocking(blocking_pool(), std::move(f));
}

}  // namespace tarvelin::platform::async
