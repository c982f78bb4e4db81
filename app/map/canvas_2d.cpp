#include "app/map/canvas_2d.hpp"

// Placeholder body until the view is drawn.
namespace tarvelin::app {

void graph_canvas_2d(platform::ui::Frame&, Language, GraphMapPanel&, const MapRect&) {}

}  // namespace tarvelin::app
