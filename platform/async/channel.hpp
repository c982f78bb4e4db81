#pragma once

// How results reach the frame: an unbounded multi-producer channel (send from
// any thread, try_recv in the frame, or await recv in a worker loop) and a
// latest-value slot for snapshots that must not pile up.

#include "platform/async/wakeup.hpp"
#include "platform/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvelin::platform::async {

inline constexpr std::string_view receiver_gone_text = "receiver gone";

// Why try_recv gave no value: nothing queued yet, or every sender is gone and
// the queue is drained.
enum class RecvError { Empty, Closed };

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Wakeup wake;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  // A sender of no channel: every send reports the receiver gone.
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) { retain(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      retain();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Never blocks. Fails with "receiver gone" once the receiver was dropped;
  // the value is then discarded.
  Result<void> send(T value) const {
    if (!state_) {
      return fail(std::string(receiver_gone_text));
    }
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) {
        return fail(std::string(receiver_gone_text));
      }
      state_->queue.push_back(std::move(value));
    }
    state_->wake.notify();
    return {};
  }

 private:
  void retain() {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  void release() {
    if (!state_) {
      return;
    }
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) {
      state_->wake.notify();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Never blocks; values come in the order they were sent (per sender).
  std::expected<T, RecvError> try_recv() {
    if (!state_) {
      return std::unexpected(RecvError::Closed);
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      T value = std::move(state_->queue.front());
      state_->queue.pop_front();
      return value;
    }
    if (state_->senders == 0) {
      return std::unexpected(RecvError::Closed);
    }
    return std::unexpected(RecvError::Empty);
  }

  // The next value, or nothing once the channel is closed and drained. The
  // awaiting coroutine resumes on its own executor. One waiter at a time;
  // the receiver must outlive the wait.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      const std::uint64_t seen = state_ ? state_->wake.epoch() : 0;
      auto got = try_recv();
      if (got) {
        co_return std::move(*got);
      }
      if (got.error() == RecvError::Closed) {
        co_return std::nullopt;
      }
      const bool woken = co_await state_->wake.wait(seen);
      if (!woken) {
        detail::throw_cancelled();
      }
    }
  }

 private:
  void close() {
    if (!state_) {
      return;
    }
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

// Holds at most one value: put() replaces an unread one, take() empties it.
// For snapshots where only the newest matters. Thread-safe; share it through a
// shared_ptr between the worker and the frame.
template <class T>
class LatestSlot {
 public:
  void put(T value) {
    std::optional<T> replaced;
    std::lock_guard lock(mutex_);
    replaced.swap(value_);
    value_.emplace(std::move(value));
  }

  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    std::optional<T> out;
    out.swap(value_);
    return out;
  }

  bool has_value() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace tarvelin::platform::async
