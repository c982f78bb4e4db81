#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/waker.hpp"

namespace tarvelin::platform::ui {

using Clock = std::chrono::steady_clock;

enum class ViewportCommandKind : std::uint8_t {
  Visible,
  Unminimise,
  Focus,
  InnerSize,      // x, y = width, height in points
  OuterPosition,  // x, y = position in points
  Screenshot,     // capture the frame being drawn; delivered with the next frame
  Close,
};

struct ViewportCommand {
  ViewportCommandKind kind = ViewportCommandKind::Visible;
  int x = 0;
  int y = 0;
};

// What the loop takes before deciding whether to draw.
struct DueRepaints {
  bool due = false;
  std::vector<std::string> causes;
  std::optional<Clock::time_point> next_deadline;
};

// The window's shared handle: cheap to copy, usable from any thread, and
// harmless after the window has gone (requests are then dropped). Called
// directly it records the caller's source location beside the cause for the
// frame log; through async::Waker only the cause is known.
class UiHandle final : public async::Waker {
 public:
  UiHandle();

  void request_repaint(std::string_view cause = {},
                       std::source_location where = std::source_location::current());
  void request_repaint_after(std::chrono::nanoseconds delay, std::string_view cause = {},
                             std::source_location where = std::source_location::current());
  void send_viewport_command(ViewportCommand command);

  // Loop side. `wake` is called (under the handle's lock, at most once until
  // the next take) when another thread asks for something.
  void attach_wakeup(std::function<void()> wake);
  void detach_wakeup();
  std::vector<ViewportCommand> take_commands();
  DueRepaints take_due_repaints(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;
  bool has_pending() const;

 private:
  void on_repaint(std::string_view cause) override;
  void on_repaint_after(std::chrono::milliseconds delay, std::string_view cause) override;
  void add_immediate(std::string text);
  void add_deferred(std::chrono::nanoseconds delay, std::string text);

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// "cause (file.cpp:12)", or only the location when the cause is empty.
std::string repaint_cause_text(std::string_view cause, const std::source_location& where);

}  // namespace tarvelin::platform::ui
