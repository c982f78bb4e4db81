#pragma once

// The detail card of a selected map object, its action row and context menu
// entries, and the hover summaries of a node and of a pod bundle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "app/map/graph_model.hpp"
#include "app/map/layout_carry.hpp"
#include "app/map/map_state.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// One pod behind a card's object: its model index and its reference.
struct PodBehind {
  std::uint64_t index = 0;
  GraphObjectRef object;
};

// A dot and the status text; also used by the hover summaries.
void status_cell(platform::ui::Frame& frame, Language language, const core::TopologyNode& node,
                 std::uint8_t rank);
std::optional<double> tightest_limit_ratio(const core::TopologyNode& node);

// Draws the card of model node `index` (of the newest model); true when it asks to close.
bool show_detail_card(platform::ui::Frame& frame, Language language, GraphMapPanel& panel,
                      std::size_t index);
void graph_card_menu(platform::ui::Frame& frame, const GraphObjectRef& object, Language language,
                     std::span<const PodBehind> pods, const GraphModel& model);
// The actions as entries of an open context menu; true when one was clicked.
bool node_context_menu_items(platform::ui::Frame& frame, Language language,
                             const GraphObjectRef& object);

// `index` and `bundle` always belong to `model`: callers take them from one layout.
void graph_card_pod_summary(platform::ui::Frame& frame, Language language, const GraphModel& model,
                            std::size_t index);
void graph_bundle_card(platform::ui::Frame& frame, Language language, const GraphModel& model,
                       const PodBundle& bundle);

}  // namespace tarvelin::app
