#pragma once

// The list of the pods behind an object of the graph map, shown by its
// detail card's menu: one line per pod, a click on which asks the shell for
// that pod's logs and closes the menu.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/services/frame_outbox.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// One pod behind the card: its place in the map's model and its object.
struct CardPodEntry {
  std::uint64_t model_index = 0;
  std::string context;
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_name;
};

// What a line reads of the card: the status rank of each pod of the model,
// by model index (0 failed, 1 warnings, 2 unknown, 3 ready).
struct CardPodState {
  std::span<const std::uint8_t> status_ranks;
};

// The logs request of a pod line, its texts copied from the entry.
GraphMapAction pod_logs_action(const CardPodEntry& pod);

// A status dot in an 8 x 8 square (none for an index without a rank), then
// the name at 12 points as a clickable text; true when it was clicked.
bool card_pod_entry(platform::ui::Frame& frame, const CardPodState& card, const CardPodEntry& pod);

// The lines in order. A click appends the pod's logs request to
// "graph-map-actions" and closes the menu the list is in.
void graph_card_pod_list(platform::ui::Frame& frame, std::span<const CardPodEntry> pods,
                         const CardPodState& card);
// The same inside a vertical scroll area of at most 320 points.
void graph_card_pod_list_scrolled(platform::ui::Frame& frame, std::span<const CardPodEntry> pods,
                                  const CardPodState& card);

}  // namespace tarvelin::app
