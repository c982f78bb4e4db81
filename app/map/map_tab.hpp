#pragma once

// The body of one Graph Map tab: it locks the slot's state for the frame,
// catches up with the reader and the layout, and draws the toolbar, the
// waiting or failure states, or the filter bar, pickers, attention list,
// too-dense notice, the chosen view, its legend and the detail card.

#include <atomic>
#include <cstdint>

#include "app/map/map_layout.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// The slot (0..3) of the map whose 3D view draws, 255 for none; slot 0 at
// start. The toolbar stores a slot; others claim it by exchange from 255.
extern std::atomic<std::uint8_t> graph3d_owner;

inline constexpr float map_card_width = 290;
inline constexpr float map_card_gap = 8;
inline constexpr float map_legend_height = 24;

// The parts of the tab's free rectangle: the view, the legend band under it
// and the card column at the right (empty when no card shows).
struct MapAreas {
  MapRect map;
  MapRect legend;
  MapRect card;
  bool card_shown = false;
};
MapAreas split_map_area(const MapRect& available, bool selected);

void graph_map_tab(platform::ui::Frame& frame, Language language, std::uint8_t slot);

}  // namespace tarvelin::app
