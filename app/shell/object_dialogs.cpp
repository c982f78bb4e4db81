/*
 * Draws the object list's dialogs and turns their answers into actions for the object worker.
 * ObjectListState carries everything between frames: a set scale_target shows the scale dialog,
 * and awaiting_confirmation holds an action until the confirm modal is answered. Both paths end in
 * submit_object_action, which gives a toast only when the worker is gone.
 */
#include "app/shell/object_dialogs.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app/objects/list/results.hpp"
#include "app/objects/scope/scope_dialogs.hpp"
#include "app/widgets/confirm_dialog.hpp"
#include "app/widgets/modal.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/modal.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// Refers to the last drawn item, so call it right after that item and before the next widget.
void hover_text(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

void text_line(std::string_view text) {
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

std::optional<Toast> submit_object_action(ObjectListState& state, core::ObjectAction action,
                                          Language language, ToastClock::time_point now) {
  // The send moves the action away, so a copy is kept for the wording of the toast.
  core::ObjectAction kept = action;
  if (send_object_action(state, std::move(action)) != ActionSend::WorkerGone) return std::nullopt;
  const OutcomeToast outcome = action_outcome_toast(
      language, kept, core::ActionError{tr_owned(language, "actionWorkerStopped")});
  return Toast{outcome.text, now, error_toast_lifetime, ToastKind::Error};
}

// [SECTION] Scale dialog

std::int32_t clamp_scale_replicas(std::int64_t value, std::int32_t current) {
  // Clamps in 64 bits before narrowing: 5,000,000,000 becomes the limit and -3 becomes 0, where an
  // earlier cast could have changed the number. The limit must not be below 0.
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, 0, scale_replicas_limit(current)));
}

ScaleAnswer scale_dialog_body(ObjectListState& state, ui::Frame& frame, Language language) {
  if (!state.scale_target) return ScaleAnswer::Open;
  // A reference into the state, so the target has to stay set while the body draws; the body only
  // returns an answer.
  const core::ObjectRef& target = *state.scale_target;
  const Palette& p = current_palette();
  const auto text = [&](std::string_view key) { return std::string(tr(language, key)); };
  ScaleAnswer answer = ScaleAnswer::Open;

  // An invisible item that gives the content a minimum width of 380.
  ImGui::Dummy(ImVec2(380, 0));
  ImageSource icon = kind_icon_image("Deployment");
  icon.size = ImVec2(24, 24);
  draw_image(frame, icon);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  styled_label(frame, text("scaleDeployment"),
               {.size = 15, .colour = {}, .strong = true, .wrap = false});
  add_space(8);
  text_line(target.name);
  text_line(text("namespace") + ": " + target.namespace_name.value_or("-"));
  text_line(text("currentReplicas") + ": " + std::to_string(state.scale_current));
  add_space(12);
  text_line(text("newReplicaCount") + ":");

  const std::int32_t limit = scale_replicas_limit(state.scale_current);
  // The buttons and the drag field edit this local copy, which is clamped again before it goes
  // back into the state.
  std::int32_t replicas = clamp_scale_replicas(state.scale_replicas, state.scale_current);
  if (icon_text_button(frame, icon_image(Icon::MinusCircle), "###scale-decrease").clicked) {
    replicas = std::max(replicas - 1, 0);
  }
  hover_text(text("decrease"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  // The speed of 0.1 means a drag of 30 pixels changes the count by 3. AlwaysClamp also applies
  // the range to typed numbers.
  ImGui::DragInt("##scale-replicas", &replicas, 0.1f, 0, limit, "%d", ImGuiSliderFlags_AlwaysClamp);
  ImGui::SameLine();
  if (icon_text_button(frame, icon_image(Icon::PlusCircle), "###scale-increase").clicked) {
    replicas = std::min(replicas + 1, limit);
  }
  hover_text(text("increase"));
  state.scale_replicas = clamp_scale_replicas(replicas, state.scale_current);

  // The hint is left out when the count is already 0, as nothing would be shut down.
  if (state.scale_replicas == 0 && state.scale_current > 0) {
    styled_label(frame, text("objectsScaleToZero"), {.size = 13, .colour = p.warning});
  }
  add_space(12);
  if (ImGui::Button((text("cancel") + "###scale-cancel").c_str())) answer = ScaleAnswer::Cancel;
  ImGui::SameLine();
  ImGui::BeginDisabled(state.scale_replicas == state.scale_current);
  if (ImGui::Button((text("scale") + "###scale-apply").c_str())) answer = ScaleAnswer::Scale;
  ImGui::EndDisabled();
  return answer;
}

std::optional<Toast> scale_dialog(ObjectListState& state, ui::Frame& frame, Language language) {
  if (!state.scale_target) return std::nullopt;
  ScaleAnswer answer = ScaleAnswer::Open;
  const ui::ModalClose closed =
      themed_modal("scale-dialog", [&] { answer = scale_dialog_body(state, frame, language); });
  // A button's answer takes precedence; closing the modal counts as Cancel only when no button was
  // pressed.
  if (answer == ScaleAnswer::Open && closed != ui::ModalClose::None) answer = ScaleAnswer::Cancel;

  if (answer == ScaleAnswer::Open) return std::nullopt;
  // Called for Cancel as well, with false, so both answers pass through the same function. No
  // action returned means nothing is sent.
  std::optional<core::ObjectAction> action = take_scale_action(state, answer == ScaleAnswer::Scale);
  if (!action) return std::nullopt;
  return submit_object_action(state, std::move(*action), language, frame.now);
}

// [SECTION] The dialog pass

ObjectDialogsOutcome object_list_dialogs(ObjectListState& state, ui::Frame& frame,
                                         Language language) {
  ObjectDialogsOutcome outcome;
  if (auto toast = scale_dialog(state, frame, language))
    outcome.toasts.push_back(std::move(*toast));

  switch (confirm_modal(state.confirm_dialog, frame)) {
    case ConfirmOutcome::Confirmed:
      // The exchange empties the slot before sending, so a confirmed action is submitted at most
      // once.
      if (auto action = std::exchange(state.awaiting_confirmation, std::nullopt)) {
        if (auto toast = submit_object_action(state, std::move(*action), language, frame.now)) {
          outcome.toasts.push_back(std::move(*toast));
        }
      }
      break;
    case ConfirmOutcome::Cancelled:
      // Dropping the action here keeps a later confirmation from sending it.
      state.awaiting_confirmation.reset();
      break;
    case ConfirmOutcome::Pending:
      break;
  }
  scope_dialogs(frame, language, state);
  return outcome;
}

}  // namespace tarvelin::app
