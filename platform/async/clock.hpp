#pragma once

// Monotonic and wall time behind one interface, so intervals, expiry and
// deadlines can be tested by moving a manual clock instead of sleeping.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace tarvelin::platform::async {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;
  using wall_time_point = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  virtual time_point now() const = 0;
  virtual wall_time_point wall_now() const = 0;
  // Returns once now() >= deadline. A cancelled wait throws Asio's
  // operation_aborted, like a cancelled timer.
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) const = 0;

  boost::asio::awaitable<void> sleep_for(duration delay) const;
};

// The machine's clocks; sleeps are Asio timers on the caller's executor.
class SystemClock final : public Clock {
 public:
  time_point now() const override;
  wall_time_point wall_now() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) const override;
};

// The process-wide SystemClock.
const Clock& real_clock();

// Sleeps on the real clock.
boost::asio::awaitable<void> sleep_for(Clock::duration delay);

// Time that moves only when told. Thread-safe: a test thread advances it while
// coroutines on a runtime sleep on it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(wall_time_point wall_start = wall_time_point{},
                       time_point start = time_point{});

  time_point now() const override;
  wall_time_point wall_now() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) const override;

  // Moves both clocks forward and wakes the sleepers that are due.
  void advance(duration step);
  // The wall clock jumps (a user or NTP change); monotonic time stays.
  void set_wall(wall_time_point wall);

  std::size_t sleepers() const;
  // Blocks the calling (test) thread until at least `count` coroutines sleep
  // on this clock, or `real_timeout` passes; false on time-out.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvelin::platform::async
