#pragma once

// The theme's modal frame: the surface fill, a one-point border and rounded
// corners on the panel that platform::ui::begin_modal centres over its
// dimmed backdrop. Every dialog of the window is drawn in it.

#include <imgui.h>

#include <optional>
#include <utility>

#include "platform/ui/modal.hpp"

namespace tarvelin::app {

struct ModalFrame {
  ImVec2 padding{16, 16};
  std::optional<ImVec4> backdrop;  // the dim colour; none keeps the theme's
  // While set, the frame's style stays pushed for the body, so that the
  // body's tooltips and child windows take its padding and border; unset,
  // the body draws in the window's plain style.
  bool styled_body = true;
};

void push_modal_frame(const ModalFrame& frame);
void pop_modal_frame(const ModalFrame& frame);

// The modal `id` in the theme's frame around `body`, drawn in every frame the
// caller calls it; the caller drops its open state when the result is not
// None. Ids are the e2e tests' handles: keep them stable.
template <class Body>
platform::ui::ModalClose themed_modal(const char* id, Body&& body, const ModalFrame& frame = {}) {
  push_modal_frame(frame);
  const platform::ui::ModalClose closed = platform::ui::begin_modal(id);
  if (!frame.styled_body) pop_modal_frame(frame);
  std::forward<Body>(body)();
  platform::ui::end_modal();
  if (frame.styled_body) pop_modal_frame(frame);
  return closed;
}

}  // namespace tarvelin::app
