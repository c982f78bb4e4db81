#pragma once

// A thread-safe queue between one producer (the curl I/O thread, a WebSocket
// reader) and one awaiting consumer. Internal to the streaming modules.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/kube/error.hpp"

namespace tarvelin::platform::kube::detail {

template <class T>
class StreamQueue {
 public:
  using Item = KubeResult<std::optional<T>>;  // nullopt: the clean end

  // With `high_water` > 0, a push that finds that many units queued is
  // refused (the producer pauses) and `on_drain` runs once the consumer has
  // taken the queue below half of it.
  explicit StreamQueue(std::size_t high_water = 0, std::function<void()> on_drain = {})
      : high_water_(high_water), on_drain_(std::move(on_drain)) {}

  // False: refused for back-pressure, or the queue has ended.
  bool push(T item, std::size_t weight = 1) { return push_kept(item, weight); }

  // A push that leaves `item` with the caller when it is refused.
  bool push_kept(T& item, std::size_t weight) {
    return push_with([&] { return std::move(item); },
                     [&] {
                       items_.emplace_back(std::move(item), weight);
                       weight_ += weight;
                     });
  }

  // A push of bytes that joins the last queued piece while it is shorter
  // than `join_below`, so a reader that fell behind takes them in fewer,
  // longer pieces.
  bool push_bytes(std::string_view bytes,
                  std::size_t join_below) requires std::is_same_v<T, std::string> {
    return push_with([&] { return std::string(bytes); },
                     [&] {
                       if (!items_.empty() && items_.back().first.size() < join_below) {
                         items_.back().first.append(bytes);
                         items_.back().second += bytes.size();
                       } else {
                         items_.emplace_back(std::string(bytes), bytes.size());
                       }
                       weight_ += bytes.size();
                     });
  }

  // Ends the queue after the items already in it and `last`, which is
  // queued whatever the high water; later pushes are dropped.
  void finish(std::optional<KubeError> error = std::nullopt, std::optional<T> last = std::nullopt,
              std::size_t last_weight = 0) {
    Waiter waiter;
    std::optional<Item> next;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      if (last) {
        if (waiter_ && items_.empty()) {
          next.emplace(Item(std::move(last)));
          waiter = std::move(waiter_);
          waiter_ = nullptr;
        } else {
          items_.emplace_back(std::move(*last), last_weight);
          weight_ += last_weight;
        }
      }
      ended_ = true;
      end_error_ = std::move(error);
      if (!next) {
        if (!waiter_ || !items_.empty()) return;
        waiter = std::move(waiter_);
        waiter_ = nullptr;
        next.emplace(end_item());
      }
    }
    waiter(std::move(*next));
  }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Completes with the next item on the handler's executor. A cancelled pop
  // completes with a Cancelled error and loses no item.
  template <class Token>
  auto async_pop(Token&& token) {
    return boost::asio::async_initiate<Token, void(Item)>(
        [this](auto handler) {
          namespace asio = boost::asio;
          auto work = asio::prefer(asio::get_associated_executor(handler),
                                   asio::execution::outstanding_work.tracked);
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto deliver = [handler = std::move(handler), work = std::move(work)](Item item) mutable {
            asio::post(work, [handler = std::move(handler), item = std::move(item)]() mutable {
              asio::get_associated_cancellation_slot(handler).clear();
              std::move(handler)(std::move(item));
            });
          };
          std::optional<Item> ready;
          bool drained = false;
          {
            std::lock_guard lock(mutex_);
            ready = take_ready(drained);
            if (!ready) {
              waiter_ = std::move(deliver);
              if (slot.is_connected()) {
                slot.assign([this](asio::cancellation_type) { cancel_wait(); });
              }
              return;
            }
          }
          if (drained && on_drain_) on_drain_();
          deliver(std::move(*ready));
        },
        token);
  }

  // The next item, or the end, when one is there already: a reader that
  // takes it so needs no trip through its executor.
  std::optional<Item> try_pop() {
    std::optional<Item> ready;
    bool drained = false;
    {
      std::lock_guard lock(mutex_);
      ready = take_ready(drained);
    }
    if (drained && on_drain_) on_drain_();
    return ready;
  }

 private:
  using Waiter = std::move_only_function<void(Item)>;

  // `make` gives the item to a waiting reader; else `queue` adds it, under the lock.
  template <class Make, class Queue>
  bool push_with(Make&& make, Queue&& queue) {
    Waiter waiter;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      if (high_water_ > 0 && weight_ >= high_water_) {
        paused_ = true;
        return false;
      }
      if (!waiter_) {
        queue();
        return true;
      }
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    }
    waiter(Item(std::optional<T>(make())));
    return true;
  }

  // Under the lock. `drained`: the producer may go on.
  std::optional<Item> take_ready(bool& drained) {
    if (!items_.empty()) {
      auto [value, weight] = std::move(items_.front());
      items_.pop_front();
      weight_ -= weight;
      drained = paused_ && weight_ * 2 < high_water_;
      if (drained) paused_ = false;
      return Item(std::optional<T>(std::move(value)));
    }
    if (ended_) return end_item();
    return std::nullopt;
  }

  Item end_item() const {
    if (end_error_) return std::unexpected<KubeError>(*end_error_);
    return Item(std::nullopt);
  }

  void cancel_wait() {
    Waiter waiter;
    {
      std::lock_guard lock(mutex_);
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    }
    if (waiter) waiter(kube_fail(make_error(KubeErrorKind::Cancelled, "The read was cancelled")));
  }

  mutable std::mutex mutex_;
  std::deque<std::pair<T, std::size_t>> items_;
  std::size_t weight_ = 0;
  std::size_t high_water_ = 0;
  bool paused_ = false;
  bool ended_ = false;
  std::optional<KubeError> end_error_;
  Waiter waiter_;
  std::function<void()> on_drain_;
};

}  // namespace tarvelin::platform::kube::detail
