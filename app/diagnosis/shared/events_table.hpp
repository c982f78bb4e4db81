#pragma once

// The events log as a table of seven columns: sorted by a clickable
// header, split into days by day rows when sorted by time, a click selects
// an event (a second click on it clears), a double click opens its object,
// a right click opens the object menu, Escape clears the selection.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/diagnosis/shared/events_model.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"

struct ImFont;

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct DiagState;
struct EventsViewState;

// The cells of the diagnosis tables (events, sizing history).
struct CellStyle {
  std::optional<Rgba> colour;
  bool strong = false;
  bool monospace = false;
};
ImFont* cell_font(platform::ui::Frame& frame, const CellStyle& style);
// An 11-point text cut to the column with an ellipsis, vertically centred
// in the row; the whole text as a tooltip while the cut text is hovered.
void cell_text(platform::ui::Frame& frame, std::string_view text, const CellStyle& style,
               float row_height = 20);
// An 8-point filled triangle in the weak text colour after a sorted header.
void sort_arrow(bool ascending);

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
