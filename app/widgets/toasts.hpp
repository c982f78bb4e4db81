#pragma once

// Short notices stacked in the window's bottom-right corner, each with a
// border coloured by its kind and a close button, gone after their lifetime;
// and the frame of the update banner at the top.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/theme.hpp"
#include "app/widgets/toast_kind.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

using ToastClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds toast_lifetime{5};
inline constexpr std::chrono::seconds error_toast_lifetime{12};

struct Toast {
  std::string message;  // already translated
  ToastClock::time_point created{};
  ToastClock::duration lifetime = toast_lifetime;
  ToastKind kind = ToastKind::Info;
};

// Info text_weak, Success ok, Warning warning, Error error.
Rgba toast_border_colour(const Palette& p, ToastKind kind);

// Removes toasts whose age has reached their lifetime; returns the instant
// the next remaining one expires, for a repaint request.
std::optional<ToastClock::time_point> drop_expired_toasts(std::vector<Toast>& toasts,
                                                          ToastClock::time_point now);

// Draws every toast, oldest on top; `close` becomes the index of the toast
// whose close button was clicked.
void toast_stack(platform::ui::Frame& frame, const std::vector<Toast>& toasts,
                 std::optional<std::size_t>& close);

// The whole step of a frame: expiry, the repaint at the next expiry, the
// "toasts" area anchored 16 points inside the bottom-right corner, and the
// removal of a closed toast.
void toasts_frame(platform::ui::Frame& frame, std::vector<Toast>& toasts);

// The banner's frame in the "updater-banner" area, 40 points below the top
// centre, with `body` (the updater's content) inside at 520 points wide.
void update_banner_frame(platform::ui::Frame& frame, Rgba stroke,
                         const std::function<void()>& body);

}  // namespace tarvelin::app
