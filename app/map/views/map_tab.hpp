#pragma once

// The body of one Graph Map tab: it locks the slot's state for the frame,
// catches up with the reader and the layout, and draws the toolbar, the
// waiting or failure states, or the filter bar, pickers, attention list,
// too-dense notice, the chosen view, its legend and the detail card.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/map/layout/map_layout.hpp"
#include "app/services/start_presets.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct ReadResult;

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

// The line above a map read without the context's namespace list: what
// failed and what the map shows instead; none when the list was read.
std::optional<std::string> namespace_list_notice(Language language, const ReadResult& result);
// The line above a map some of whose lists failed: how many and the first
// few of them; none when every list was read.
std::optional<std::string> partial_read_notice(Language language, const ReadResult& result);

void graph_map_tab(platform::ui::Frame& frame, Language language, std::uint8_t slot,
                   const MapStartPresets& presets);

}  // namespace tarvelin::app
