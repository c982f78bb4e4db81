#pragma once

// The bubbles view: every visible pod as a circle inside its namespace inside its cluster node.

#include "app/map/map_layout.hpp"
#include "app/map/map_state.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Draws into `rect` (screen points) and updates the state; the state is locked by the caller.
void graph_bubbles_view(platform::ui::Frame& frame, Language language, GraphMapPanel& panel,
                        const MapRect& rect);

}  // namespace tarvelin::app
