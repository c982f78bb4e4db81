/*
 * Records repaint requests from any thread in one mutex-guarded list, which the counts filter and
 * wait_for sleeps on until record() wakes it.
 */
#include "platform/async/waker.hpp"

#include <algorithm>
#include <utility>

namespace tarvelin::platform::async {

std::size_t CountingWaker::count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t CountingWaker::immediate_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      requests_, [](const RepaintRequest& request) { return !request.after; }));
}

// A delay of 0 ms still counts here, since only the presence of a delay is tested.
std::size_t CountingWaker::delayed_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::ranges::count_if(
      requests_, [](const RepaintRequest& request) { return request.after.has_value(); }));
}

std::vector<RepaintRequest> CountingWaker::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The total is cumulative, as nothing removes requests: after two have arrived, waiting for one
// more takes a total of 3.
bool CountingWaker::wait_for(std::size_t total, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= total; });
}

void CountingWaker::on_repaint(std::string_view cause) {
  record(RepaintRequest{std::nullopt, std::string(cause)});
}

void CountingWaker::on_repaint_after(std::chrono::milliseconds delay, std::string_view cause) {
  record(RepaintRequest{delay, std::string(cause)});
}

void CountingWaker::record(RepaintRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  // Wakes every waiter, because each may be waiting for a different total.
  arrived_.notify_all();
}

}  // namespace tarvelin::platform::async
