#include "app/map/bubbles_view.hpp"

// Placeholder body until the view is drawn.
namespace tarvelin::app {

void graph_bubbles_view(platform::ui::Frame&, Language, GraphMapPanel&, const MapRect&) {}

}  // namespace tarvelin::app
