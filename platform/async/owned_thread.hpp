#pragma once

// A worker thread its owner waits for, briefly, when the owner goes. A worker
// that notices its end in time is joined, so its thread-local clean-up
// (OpenSSL's per-thread state among it) is done before the process may exit;
// one still stuck in a slow read is left to finish on its own.

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "platform/async/signal_stack.hpp"

namespace tarvelin::platform::async {

class OwnedThread {
 public:
  OwnedThread() = default;

  template <class F>
  OwnedThread(std::chrono::milliseconds grace, F body) : grace_(grace) {
    auto ended = std::make_shared<std::promise<void>>();
    ended_ = ended->get_future();
    thread_ = std::thread([body = std::move(body), ended = std::move(ended)]() mutable {
      ensure_signal_stack();
      body();
      ended->set_value();
    });
  }

  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
      finish();
      thread_ = std::move(other.thread_);
      ended_ = std::move(other.ended_);
      grace_ = other.grace_;
    }
    return *this;
  }
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread() { finish(); }

 private:
  void finish() noexcept {
    if (!thread_.joinable()) return;
    if (ended_.wait_for(grace_) == std::future_status::ready) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  std::thread thread_;
  std::future<void> ended_;
  std::chrono::milliseconds grace_{0};
};

}  // namespace tarvelin::platform::async
