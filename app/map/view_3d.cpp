#include "app/map/view_3d.hpp"

// Placeholder body until the view is drawn.
namespace tarvelin::app {

void graph_view_3d(platform::ui::Frame&, Language, GraphMapPanel&, const MapRect&) {}

}  // namespace tarvelin::app
