#pragma once

// The 3D map and city: the visible graph as a scene under the orbit camera, with its overlay
// of labels, rings and legends, hover, picks and menus.

#include "app/map/map_layout.hpp"
#include "app/map/map_state.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Draws into `rect` (screen points) and updates the state; the state is locked by the caller.
void graph_view_3d(platform::ui::Frame& frame, Language language, GraphMapPanel& panel,
                   const MapRect& rect);

}  // namespace tarvelin::app
