#pragma once

// The modal window that shows one object of the object list: header, the
// actions that point other panels at the object, per-kind details, a pod's
// start-up timeline, recent events, basic, label and API information. It
// changes nothing itself: each frame it answers what the user chose, and
// apply_details_outcome carries that out on the list's state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/objects/list/list.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/widgets.hpp"
#include "core/cluster/object_ref.hpp"
#include "core/cluster/object_summary.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct ObjectDetailsOutcome {
  std::optional<PanelRequest> request;       // the last action chosen this frame
  std::optional<std::string> clicked_label;  // "key=value" of a clicked chip
  bool close = false;                        // close buttons, backdrop click, Escape
  bool view_events = false;
  friend bool operator==(const ObjectDetailsOutcome&, const ObjectDetailsOutcome&) = default;
};

// One entry of the action row, in order; `request` is none for the last
// one (view events).
struct DetailsAction {
  std::string_view key;
  Icon icon = Icon::Yaml;
  bool enabled = true;
  std::optional<OpenPanel> request;
  friend bool operator==(const DetailsAction&, const DetailsAction&) = default;
};
std::vector<DetailsAction> details_actions(const core::ObjectSummary& row);

// Draws the window for the list's details target (nothing without one) and
// answers what was chosen in this frame.
ObjectDetailsOutcome object_details_window(platform::ui::Frame& frame, const ObjectListState& state,
                                           Language language);

// Toggles a clicked label in the list's label filter; view events points
// the events panel at the object and closes; a request or close closes.
// Gives the panel request the shell performs after the dialogs, if any.
std::optional<PanelRequest> apply_details_outcome(ObjectListState& state,
                                                  const ObjectDetailsOutcome& outcome);

}  // namespace tarvelin::app
