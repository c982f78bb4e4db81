/*
 * Defines the card, menu and summary functions with bodies that draw nothing and leave their
 * arguments untouched.
 */
#include "app/map/map_cards.hpp"

// Placeholder bodies until the card is drawn.
namespace tarvelin::app {

void status_cell(platform::ui::Frame&, Language, const core::TopologyNode&, std::uint8_t) {}
std::optional<double> tightest_limit_ratio(const core::TopologyNode&) { return std::nullopt; }
// False is the answer for a card that does not ask to close.
bool show_detail_card(platform::ui::Frame&, Language, GraphMapPanel&, std::size_t) { return false; }
void graph_card_menu(platform::ui::Frame&, const GraphObjectRef&, Language,
                     std::span<const PodBehind>, const GraphModel&) {}
// False likewise says that no entry was clicked.
bool node_context_menu_items(platform::ui::Frame&, Language, const GraphObjectRef&) {
  return false;
}
void graph_card_pod_summary(platform::ui::Frame&, Language, const GraphModel&, std::size_t) {}
void graph_bundle_card(platform::ui::Frame&, Language, const GraphModel&, const PodBundle&) {}

}  // namespace tarvelin::app
