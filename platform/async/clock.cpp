/*
 * Supplies real time through the system's clocks and Asio timers, and manual time through a shared
 * state that moves only on request. A manual sleeper registers itself under the state's mutex and
 * waits on its own wakeup; advancing the clock takes due sleepers off the list and notifies them,
 * after which each checks the time again.
 */
#include "platform/async/clock.hpp"

#include "platform/async/wakeup.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarvelin::platform::async {

namespace asio = boost::asio;

// The deadline comes from this clock's own now(), so one body serves real and manual time.
asio::awaitable<void> Clock::sleep_for(duration delay) const {
  co_await sleep_until(now() + delay);
}

Clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }

Clock::wall_time_point SystemClock::wall_now() const { return std::chrono::system_clock::now(); }

asio::awaitable<void> SystemClock::sleep_until(time_point deadline) const {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

const Clock& real_clock() {
  // Never destroyed: worker threads that outlive main (a window closed with a
  // read still asleep) may still ask it the time during exit.
  static const SystemClock* const clock = new SystemClock();
  return *clock;
}

// The returned coroutine refers to the clock it sleeps on, which is fine because real_clock() is
// never destroyed.
asio::awaitable<void> sleep_for(Clock::duration delay) { return real_clock().sleep_for(delay); }

// [SECTION] Manual clock

namespace {
struct Sleeper {
  Clock::time_point deadline;
  detail::Wakeup wake;
};
}  // namespace

// The mutex guards all the fields below; changed announces that the sleeper list grew or shrank.
struct ManualClock::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  time_point now;
  wall_time_point wall;
  std::vector<std::shared_ptr<Sleeper>> sleepers;

  // The caller must hold the mutex. A sleeper already taken off the list is no error.
  void remove(const std::shared_ptr<Sleeper>& sleeper) {
    std::erase(sleepers, sleeper);
    changed.notify_all();
  }
};

ManualClock::ManualClock(wall_time_point wall_start, time_point start)
    : state_(std::make_shared<State>()) {
  state_->now = start;
  state_->wall = wall_start;
}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

Clock::wall_time_point ManualClock::wall_now() const {
  std::lock_guard lock(state_->mutex);
  return state_->wall;
}

asio::awaitable<void> ManualClock::sleep_until(time_point deadline) const {
  // Own reference to the state, so a sleep under way doesn't depend on the ManualClock object
  // staying alive.
  auto state = state_;
  auto sleeper = std::make_shared<Sleeper>();
  sleeper->deadline = deadline;
  bool registered = false;
  for (;;) {
    // Taken before the time is checked: an advance that notifies between the unlock and the wait
    // then shows as a newer epoch and isn't missed.
    const std::uint64_t seen = sleeper->wake.epoch();
    {
      std::lock_guard lock(state->mutex);
      if (state->now >= deadline) {
        if (registered) {
          state->remove(sleeper);
        }
        co_return;
      }
      if (!registered) {
        state->sleepers.push_back(sleeper);
        registered = true;
        state->changed.notify_all();
      }
    }
    const bool woken = co_await sleeper->wake.wait(seen);
    // A cancelled wait must leave the list itself, or sleepers() would go on counting it.
    if (!woken) {
      std::lock_guard lock(state->mutex);
      state->remove(sleeper);
      break;
    }
  }
  detail::throw_cancelled();
}

// A deadline equal to the new time is due: with sleepers at 5 s and 10 s, advancing from 0 by 5 s
// wakes just the first.
void ManualClock::advance(duration step) {
  std::vector<std::shared_ptr<Sleeper>> due;
  {
    std::lock_guard lock(state_->mutex);
    state_->now += step;
    state_->wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
    for (const auto& sleeper : state_->sleepers) {
      if (sleeper->deadline <= state_->now) {
        due.push_back(sleeper);
      }
    }
    if (!due.empty()) {
      std::erase_if(state_->sleepers,
                    [&](const auto& sleeper) { return sleeper->deadline <= state_->now; });
      state_->changed.notify_all();
    }
  }
  // Notified after the lock is released, as the woken coroutines take the same mutex; the shared
  // pointers in due keep each sleeper alive until then.
  for (const auto& sleeper : due) {
    sleeper->wake.notify();
  }
}

// Nobody is woken, since deadlines are monotonic.
void ManualClock::set_wall(wall_time_point wall) {
  std::lock_guard lock(state_->mutex);
  state_->wall = wall;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count,
                                    std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(state_->mutex);
  // The condition is tested before waiting, so enough sleepers already present return true at
  // once.
  return state_->changed.wait_for(lock, real_timeout,
                                  [&] { return state_->sleepers.size() >= count; });
}

}  // namespace tarvelin::platform::async
