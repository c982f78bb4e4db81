#pragma once

// The object list's modal dialogs, drawn once per frame after the dock: the
// scale dialog and the confirmation of a delete or restart; and
// submit_object_action, the one place where an action on a cluster object
// leaves the interface for the object fetch thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/objects/list/list.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/toasts.hpp"
#include "core/workloads/workloads.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// What the dialogs leave for the frame update: error toasts of actions that
// could not be handed to the fetch thread.
struct ObjectDialogsOutcome {
  std::vector<Toast> toasts;
};

// Scale dialog, the confirmation of the waiting action, then the contexts
// and namespaces dialogs of the global scope and of the tab's own.
ObjectDialogsOutcome object_list_dialogs(ObjectListState& state, platform::ui::Frame& frame,
                                         Language language);

// Sends the action unless one on the same object is still unanswered (then
// it is dropped without a word). When the fetch thread has ended the key is
// taken back, so later actions on the object are not refused, and an error
// toast says the action was not sent.
std::optional<Toast> submit_object_action(ObjectListState& state, core::ObjectAction action,
                                          Language language, ToastClock::time_point now);

// [SECTION] Scale dialog

enum class ScaleAnswer : std::uint8_t { Open, Cancel, Scale };

// Title, name, namespace, current count, the count editor, the scale-to-zero
// hint and the Cancel and Scale buttons; Scale only while the count changed.
ScaleAnswer scale_dialog_body(ObjectListState& state, platform::ui::Frame& frame,
                              Language language);

// The "scale-dialog" modal around the body while a scale target is set; a
// click beside it or Escape cancels. Scale sends the edited count.
std::optional<Toast> scale_dialog(ObjectListState& state, platform::ui::Frame& frame,
                                  Language language);

// A typed or dragged count brought into 0..limit (limit: scale_replicas_limit).
std::int32_t clamp_scale_replicas(std::int64_t value, std::int32_t current);

}  // namespace tarvelin::app
