#pragma once

// How a worker asks the UI to draw another frame. The shell implements it with
// SDL events; CountingWaker records requests for tests.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform::async {

// Callable from any thread; never waits for the frame. The cause is a short
// text for the frame log ("logs", "object-fetch"), empty when not given.
class Waker {
 public:
  virtual ~Waker() = default;

  void request_repaint(std::string_view cause = {}) { on_repaint(cause); }
  void request_repaint_after(std::chrono::milliseconds delay, std::string_view cause = {}) {
    on_repaint_after(delay, cause);
  }

 private:
  virtual void on_repaint(std::string_view cause) = 0;
  virtual void on_repaint_after(std::chrono::milliseconds delay, std::string_view cause) = 0;
};

struct RepaintRequest {
  std::optional<std::chrono::milliseconds> after;  // none: repaint now
  std::string cause;
};

class CountingWaker final : public Waker {
 public:
  std::size_t count() const;
  std::size_t immediate_count() const;
  std::size_t delayed_count() const;
  std::vector<RepaintRequest> requests() const;
  // Blocks until at least `total` requests arrived, or `timeout` passes.
  bool wait_for(std::size_t total, std::chrono::milliseconds timeout) const;

 private:
  void on_repaint(std::string_view cause) override;
  void on_repaint_after(std::chrono::milliseconds delay, std::string_view cause) override;
  void record(RepaintRequest request);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RepaintRequest> requests_;
};

}  // namespace tarvelin::platform::async
