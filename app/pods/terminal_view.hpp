#pragma once

// The terminal dock tab: the hint, the header with the pod, the container
// list and the connection status, the end or failure line, and the screen
// painted from the screen model.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/pods/terminal_session.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"
#include "core/terminal/screen.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct TerminalHeaderOutcome {
  std::optional<std::string> container;  // newly chosen
  bool reconnect = false;
};

void terminal_tab(platform::ui::Frame& frame, Language language, TerminalState& state);

TerminalHeaderOutcome terminal_header(platform::ui::Frame& frame, std::string_view title,
                                      const TerminalTarget& target,
                                      std::span<const std::string> containers,
                                      const std::optional<std::string>& container,
                                      const TerminalSession& session, Language language);

// The grid for a screen area: columns 20..1000, rows 4..500.
struct TerminalGrid {
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  friend bool operator==(const TerminalGrid&, const TerminalGrid&) = default;
};
TerminalGrid terminal_grid(float width, float height, float cell_width, float cell_height);

// The 256-colour palette as the screen paints it.
Rgba terminal_indexed_colour(std::uint8_t index);

// Text and background of one cell; no background when the cell has none.
struct CellColours {
  Rgba text;
  std::optional<Rgba> background;
};
CellColours terminal_cell_colours(const core::terminal::Cell& cell, const Palette& palette,
                                  bool connected);

}  // namespace tarvelin::app
