#pragma once

// The 2D map canvas: the installed layout drawn on a rectangle of the tab, and every pointer
// and key gesture on it turned into a change of view, selection or hover, or a map action.

#include "app/map/layout/map_layout.hpp"
#include "app/map/state/map_state.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Draws into `rect` (screen points) and updates the state; the state is locked by the caller.
void graph_canvas_2d(platform::ui::Frame& frame, Language language, GraphMapPanel& panel,
                     const MapRect& rect);

}  // namespace tarvelin::app
