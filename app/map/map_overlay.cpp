/*
 * Defines the overlay, context menu, tooltip and pinned card functions with empty bodies, so
 * calling them has no effect.
 */
#include "app/map/map_overlay.hpp"

// Placeholder bodies until the controls are drawn.
namespace tarvelin::app {

// The bool and the optional string come in by reference but are not written, so a caller finds
// them as it left them.
void canvas_overlay_strip(platform::ui::Frame&, Language, View2d, bool&,
                          std::optional<std::string>&, const FitView&, const MapRect&) {}
void canvas_context_menu(platform::ui::Frame&, const std::optional<GraphObjectRef>&, Language,
                         View2d, bool&, std::optional<std::string>&, const FitView&) {}
void map3d_overlay_controls(platform::ui::Frame&, Language, bool&) {}
void map3d_context_menu(platform::ui::Frame&, const std::optional<GraphObjectRef>&, Language,
                        bool&) {}
void node_hover_tooltip(platform::ui::Frame&, Language, const GraphModel&, std::size_t) {}
void bundle_hover_tooltip(platform::ui::Frame&, Language, const GraphModel&,
                          std::span<const PodBundle>, std::size_t) {}
void pinned_card(platform::ui::Frame&, GraphMapPanel&, std::size_t, Language, const GraphModel&) {}

}  // namespace tarvelin::app
