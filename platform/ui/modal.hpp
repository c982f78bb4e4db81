#pragma once

#include <imgui.h>

#include <cstdint>

namespace tarvelin::platform::ui {

struct ModalOptions {
  bool close_on_backdrop = true;  // a click on the dimmed backdrop closes
  bool close_on_escape = true;    // Escape closes while this is the topmost modal
  ImVec2 size{0, 0};              // zero fits the content
};

enum class ModalClose : std::uint8_t { None, Backdrop, Escape };

// A centred panel over a dimmed backdrop, shown in every frame the caller
// calls it; the caller owns the open state and drops it when the result is
// not None. Always pair with end_modal(). Ids are stable keys such as
// "scale-dialog"; later calls in a frame stack above earlier ones.
ModalClose begin_modal(const char* id, const ModalOptions& options = {});
void end_modal();

}  // namespace tarvelin::platform::ui
