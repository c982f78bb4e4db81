#pragma once

// The one way this layer resumes a coroutine from another thread. Channels,
// task handles, the blocking pool and the manual clock are built on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvelin::platform::async::detail {

struct WakeupState;
struct ContextLife;

// Waiters and notifiers on any thread, used like a futex: read epoch(), test
// your condition, then wait(epoch) — it returns at once if a notify came
// after the epoch was read, so no wake-up is lost between test and wait. A
// notify resumes every waiting coroutine.
class Wakeup {
 public:
  Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();

  std::uint64_t epoch() const;
  // True once notified after `seen`; false when the waiting coroutine is
  // cancelled first. It resumes through its own executor, never inside
  // notify().
  boost::asio::awaitable<bool> wait(std::uint64_t seen);
  void notify();

 private:
  std::shared_ptr<WakeupState> state_;
};

// Whether an execution context still runs handlers. Taken while the context is
// known to be alive; later posts through it are dropped once it shuts down, so
// a handle that outlives its runtime never touches a destroyed context.
std::shared_ptr<ContextLife> context_life(const boost::asio::any_io_executor& executor);
bool post_if_alive(ContextLife& life, const boost::asio::any_io_executor& executor,
                   std::move_only_function<void()> work);

// A completion handler kept while another thread works on its answer. When
// the handler's context shuts down first (its runtime went), the handler is
// destroyed during that shutdown, while the context can still take its
// unwinding, and a later resume does nothing: no late answer ever reaches a
// destroyed context. The parked handler counts as the context's work.
class ParkedHandler {
 public:
  static std::shared_ptr<ParkedHandler> park(const boost::asio::any_io_executor& executor,
                                             std::move_only_function<void()> resume);
  ParkedHandler(const ParkedHandler&) = delete;
  ParkedHandler& operator=(const ParkedHandler&) = delete;
  ~ParkedHandler();

  // Posts the handler's call to its executor, once; false when it was posted
  // before or its context has shut down.
  bool resume();

 private:
  friend struct ContextLife;
  ParkedHandler() = default;

  std::move_only_function<void()> call_;
  boost::asio::any_io_executor executor_;  // tracked
  std::shared_ptr<ContextLife> life_;
};

// Raises Asio's own cancellation error, so a cancelled wait of ours unwinds the
// coroutine exactly like a cancelled socket or timer wait.
[[noreturn]] void throw_cancelled();

// Whether the coroutine owning `state` has been asked to stop. Read the state
// with `co_await this_coro::cancellation_state`, which never throws: once a
// stop is asked, Asio throws at the co_await of any awaitable or operation
// instead of running it, so no awaitable can answer this question.
bool stop_asked(const boost::asio::cancellation_state& state);

}  // namespace tarvelin::platform::async::detail
