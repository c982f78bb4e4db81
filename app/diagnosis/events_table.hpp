#pragma once

// The events log as a table of seven columns: sorted by a clickable
// header, split into days by day rows when sorted by time, a click selects
// an event (a second click on it clears), a double click opens its object,
// a right click opens the object menu, Escape clears the selection.

#include <cstdint>
#include <vector>

#include "app/diagnosis/events_model.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct DiagState;
struct EventsViewState;

struct EventsTableClicks {
  const DiagnosisEvent* clicked = nullptr;
  const DiagnosisEvent* double_clicked = nullptr;
};

// Draws the sorted events (not empty) and applies the click rules and
// Escape to the view state's selection and the state's row actions.
void events_log_table(platform::ui::Frame& frame, Language language,
                      std::vector<const DiagnosisEvent*>& events, std::int64_t today,
                      const DiagnosisEvent* selected, bool own_tab, EventsViewState& view,
                      DiagState& state);

// The click rules: a click toggles the event's selection, a double click
// selects it and queues Open for its object (when it names one).
void apply_event_clicks(const EventsTableClicks& clicks, EventsViewState& view, DiagState& state);

}  // namespace tarvelin::app
