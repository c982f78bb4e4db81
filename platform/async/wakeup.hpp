#pragma once

// The one way this layer resumes a coroutine from another thread. Channels,
// task handles, the blocking pool and the manual clock are built on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace tarvelin::platform::async::detail {

struct WakeupState;
struct ContextLife;

// One waiter, any number of notifiers on any thread. A notify that finds
// nobody waiting is kept, so the next wait returns at once; several notifies
// before a wait collapse into one. Waiters loop on their own condition.
class Wakeup {
 public:
  Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  ~Wakeup();

  // True once notified; false when the waiting coroutine is cancelled first.
  // The coroutine resumes through its own executor, never inside notify().
  boost::asio::awaitable<bool> wait();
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

// Raises Asio's own cancellation error, so a cancelled wait of ours unwinds the
// coroutine exactly like a cancelled socket or timer wait.
[[noreturn]] void throw_cancelled();

// Whether the current coroutine has been asked to stop.
boost::asio::awaitable<bool> is_cancelled();

}  // namespace tarvelin::platform::async::detail
