/*
 * Wraps Dear ImGui calls into the text, button and hover pieces that the diagnosis views draw
 * with. HoverBlock is the one with state: its constructor opens an ID scope, a split draw list and
 * a group, and end() closes them in reverse and reports hover and clicks. Whatever is drawn in
 * between becomes the block's content.
 */
#include "app/diagnosis/shared/diag_widgets.hpp"

#include <string>

#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

Response styled_text(ui::Frame& frame, std::string_view text) {
  return styled_label(frame, text, {.size = 13, .colour = current_palette().text_weak});
}

void diag_spinner(ui::Frame& frame) { ui::spinner(frame.ui, 12, to_u32(current_palette().text)); }

void loading_line(ui::Frame& frame, std::string_view text) {
  diag_spinner(frame);
  ImGui::SameLine();
  styled_label(frame, text, {.size = 13, .colour = current_palette().text_weak, .wrap = false});
}

bool small_button(ui::Frame& frame, std::string_view caption, std::string_view id, bool enabled) {
  FontScope font(frame, 11);
  // ImGui hashes only what follows "###" into the ID, so the caption can change, with the language
  // for instance, without the button losing its state.
  const std::string label = std::string(caption) + "###" + std::string(id);
  if (!enabled) ImGui::BeginDisabled();
  ui::text_dump_resume();
  const bool clicked = ImGui::Button(label.c_str());
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

bool context_menu_requested() {
  return ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
         ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
}

HoverBlock::HoverBlock(std::string_view id) {
  ImGui::PushID(id.data(), id.data() + id.size());
  splitter_.Split(ImGui::GetWindowDrawList(), 2);
  // Content goes to channel 1 and leaves channel 0 free for the background, which can be painted
  // only when the group's size is known; merging puts 0 underneath.
  splitter_.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
  start_ = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  // Stretches the group, and so its hover area, across the available width.
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0));
}

HoverBlock::Outcome HoverBlock::end(std::optional<Rgba> left_bar) {
  // Set first so that the destructor does not close the same scopes again.
  ended_ = true;
  ImGui::EndGroup();
  Outcome out;
  // The item queries below refer to the group just ended, so no other item may be submitted before
  // they are done.
  out.min = ImGui::GetItemRectMin();
  out.max = ImGui::GetItemRectMax();
  out.hovered = ImGui::IsItemHovered();
  out.clicked = out.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  out.secondary = context_menu_requested();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  splitter_.SetCurrentChannel(draw, 0);
  if (out.hovered) {
    draw->AddRectFilled(out.min, out.max, to_u32(current_palette().raised));
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  if (left_bar) {
    draw->AddRectFilled(out.min, ImVec2(out.min.x + 2, out.max.y), to_u32(*left_bar));
  }
  splitter_.Merge(draw);
  ImGui::PopID();
  return out;
}

HoverBlock::~HoverBlock() {
  // Covers a caller that leaves early: without it the group, the ID and the split channels would
  // stay open in the window.
  if (!ended_) (void)end();
}

}  // namespace tarvelin::app
