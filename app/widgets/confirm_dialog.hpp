#pragma once

// The shared yes-or-no question asked before an action: the caller keeps one
// optional request in its own state, calls confirm_modal once per frame and
// acts on the outcome.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Texts translated by the caller.
struct ConfirmRequest {
  std::string title;
  std::string body;
  std::string confirm_label;
  std::string cancel_label;
  bool danger = false;  // confirm label in the danger colour; Enter needs a focused button
  std::optional<std::string> id;  // the modal's id; none: "confirm-modal"

  friend bool operator==(const ConfirmRequest&, const ConfirmRequest&) = default;
};

// Pending: no decision this frame, or no request.
enum class ConfirmOutcome : std::uint8_t { Confirmed = 0, Cancelled = 1, Pending = 2 };

// Shows the request while the slot holds one and empties the slot once the
// user decides. A click on a button decides; so do a click beside the dialog
// and Escape while it is the topmost modal (cancel). Tab moves the keyboard
// focus between the two buttons and Enter runs the focused one; with no
// button focused, Enter confirms a harmless question and does nothing to a
// dangerous one.
ConfirmOutcome confirm_modal(std::optional<ConfirmRequest>& slot, platform::ui::Frame& frame);

}  // namespace tarvelin::app
