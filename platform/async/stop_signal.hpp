#pragma once

// A one-value stop signal: a boolean with change notification that any
// holder of a sender can set and a single receiver can await. The last
// sender going away counts as a change, so a dropped signal always wakes
// its waiter. until_stopped races an operation against it.

#include "platform/async/join.hpp"
#include "platform/async/wakeup.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarvelin::platform::async {

namespace detail {
struct StopState {
  std::mutex mutex;
  bool value = false;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  Wakeup wake;
};
}  // namespace detail

class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
  StopSender(const StopSender& other) : state_(other.state_) { retain(); }
  StopSender(StopSender&& other) noexcept : state_(std::move(other.state_)) {}
  StopSender& operator=(StopSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~StopSender() { release(); }

  void set(bool value) const {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value == value) return;
      state_->value = value;
      ++state_->version;
    }
    state_->wake.notify();
  }

 private:
  void retain() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->wake.notify();
    state_.reset();
  }
  std::shared_ptr<detail::StopState> state_;
};

class StopReceiver {
 public:
  StopReceiver() = default;
  explicit StopReceiver(std::shared_ptr<detail::StopState> state)
      : state_(std::move(state)), seen_(state_ ? state_->version : 0) {}

  // True once the value changed after this receiver was made, or every
  // sender is gone. A receiver of no signal is always stopped.
  bool stopped() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_ || state_->senders == 0;
  }

  // Returns once stopped() holds; cancellable.
  boost::asio::awaitable<void> changed() const {
    for (;;) {
      const std::uint64_t epoch = state_ ? state_->wake.epoch() : 0;
      if (stopped()) co_return;
      const bool woken = co_await state_->wake.wait(epoch);
      if (!woken) detail::throw_cancelled();
    }
  }

 private:
  std::shared_ptr<detail::StopState> state_;
  std::uint64_t seen_ = 0;
};

struct StopSignal {
  StopSender sender;
  StopReceiver receiver;
};

inline StopSignal make_stop_signal() {
  auto state = std::make_shared<detail::StopState>();
  StopSender sender(state);
  StopReceiver receiver(state);
  return {std::move(sender), std::move(receiver)};
}

// The operation's value, or nothing when the signal stopped first (or had
// stopped already); the losing side is cancelled and awaited.
template <class T>
boost::asio::awaitable<std::optional<T>> until_stopped(boost::asio::awaitable<T> op,
                                                       const StopReceiver& stop) {
  if (stop.stopped()) co_return std::nullopt;
  std::optional<T> value;
  bool stopped = false;
  std::vector<boost::asio::awaitable<void>> bodies;
  bodies.push_back(
      [](boost::asio::awaitable<T> inner, std::optional<T>& out) -> boost::asio::awaitable<void> {
        T got = co_await std::move(inner);
        out.emplace(std::move(got));
      }(std::move(op), value));
  bodies.push_back([](const StopReceiver& signal, bool& flag) -> boost::asio::awaitable<void> {
    co_await signal.changed();
    flag = true;
  }(stop, stopped));
  co_await detail::run_group(std::move(bodies), 2, true);
  if (stopped || stop.stopped()) co_return std::nullopt;
  co_return value;
}

}  // namespace tarvelin::platform::async
