/*
 * Keeps the pushes and pops of the dialog style in balance on ImGui's stacks. The pop has to get
 * the same frame as the push, because its backdrop decides whether three or two colours come off.
 */
#include "app/widgets/modal.hpp"

#include "app/widgets/theme.hpp"

namespace tarvelin::app {

void push_modal_frame(const ModalFrame& frame) {
  const Palette& p = current_palette();
  if (frame.backdrop) ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, *frame.backdrop);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_vec4(p.surface));
  ImGui::PushStyleColor(ImGuiCol_Border, to_vec4(p.border));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame.padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
}

void pop_modal_frame(const ModalFrame& frame) {
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(frame.backdrop ? 3 : 2);
}

}  // namespace tarvelin::app
