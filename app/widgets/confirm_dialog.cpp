#include "app/widgets/confirm_dialog.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/widgets/modal.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"
#include "platform/ui/modal.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// Which button holds the dialog's keyboard focus; kept in the modal
// window's own storage so that it starts empty each time the dialog opens.
enum class Focus : int { None = 0, Confirm = 1, Cancel = 2 };

Focus next_focus(Focus focus, bool backwards) {
  switch (focus) {
    case Focus::None:
      return backwards ? Focus::Cancel : Focus::Confirm;
    case Focus::Confirm:
      return Focus::Cancel;
    case Focus::Cancel:
      break;
  }
  return Focus::Confirm;
}

void focus_ring(const Palette& p) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2),
                                      to_u32(p.accent), 4.0f, 0, 1.5f);
}

}  // namespace

ConfirmOutcome confirm_modal(std::optional<ConfirmRequest>& slot, ui::Frame& frame) {
  if (!slot) return ConfirmOutcome::Pending;
  const ConfirmRequest& request = *slot;
  const Palette& p = current_palette();
  ConfirmOutcome outcome = ConfirmOutcome::Pending;

  const std::string id = request.id.value_or("confirm-modal");
  const ui::ModalClose closed = themed_modal(id.c_str(), [&] {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID focus_key = ImGui::GetID("###confirm-focus");
    if (ImGui::IsWindowAppearing()) storage->SetInt(focus_key, 0);
    auto focus = static_cast<Focus>(storage->GetInt(focus_key, 0));
    // Keys belong to the topmost modal: a palette opened over the question
    // takes its own Enter, which must not answer the question hidden behind.
    const bool topmost_focus = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    // Taken before the buttons so that no widget behind the dialog sees the key.
    const bool enter =
        topmost_focus && (ui::consume_key(ui::Key::Enter) || ui::consume_key(ui::Key::KeypadEnter));
    if (topmost_focus && ui::consume_key(ui::Key::Tab)) focus = next_focus(focus, false);
    if (topmost_focus && ui::consume_key(ui::Key::Tab, ui::Shift)) focus = next_focus(focus, true);
    storage->SetInt(focus_key, static_cast<int>(focus));

    if (enter) {
      if (focus == Focus::Confirm) outcome = ConfirmOutcome::Confirmed;
      if (focus == Focus::Cancel) outcome = ConfirmOutcome::Cancelled;
      // A destructive question is never answered by a key press alone.
      if (focus == Focus::None && !request.danger) outcome = ConfirmOutcome::Confirmed;
    }

    // 340 to 520 points: the body wraps at the widest.
    constexpr float min_width = 340;
    constexpr float max_width = 520;
    ImGui::Dummy(ImVec2(min_width, 0));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + max_width);
    styled_label(frame, request.title, {.size = 15, .colour = {}, .strong = true});
    add_space(6);
    styled_label(frame, request.body, {.size = 13, .colour = p.text_weak});
    ImGui::PopTextWrapPos();
    add_space(14);

    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(request.danger ? p.error : p.text));
    const std::string confirm = request.confirm_label + "###confirm-yes";
    if (ImGui::Button(confirm.c_str())) outcome = ConfirmOutcome::Confirmed;
    ImGui::PopStyleColor();
    if (focus == Focus::Confirm) focus_ring(p);
    ImGui::SameLine();
    const std::string cancel = request.cancel_label + "###confirm-no";
    if (ImGui::Button(cancel.c_str())) outcome = ConfirmOutcome::Cancelled;
    if (focus == Focus::Cancel) focus_ring(p);
  });

  if (outcome == ConfirmOutcome::Pending && closed != ui::ModalClose::None) {
    outcome = ConfirmOutcome::Cancelled;
  }
  if (outcome != ConfirmOutcome::Pending) slot.reset();
  return outcome;
}

}  // namespace tarvelin::app
