#pragma once

#include <chrono>
#include <source_location>
#include <string_view>

namespace tarvelin::platform::ui {

// What a worker needs of the window: ask for a frame now or after a delay,
// from any thread. The cause is a short text for the frame log; the caller's
// source location is recorded beside it.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void request_repaint(std::string_view cause = {},
                               std::source_location where = std::source_location::current()) = 0;
  virtual void request_repaint_after(
      std::chrono::nanoseconds delay, std::string_view cause = {},
      std::source_location where = std::source_location::current()) = 0;
};

}  // namespace tarvelin::platform::ui
