#pragma once

// The detail card of a selected map object, its action row and context menu
// entries, and the hover summaries of a node and of a pod bundle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/map/layout/layout_carry.hpp"
#include "app/map/model/graph_model.hpp"
#include "app/map/state/map_state.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// One pod behind a card's object: its model index and its reference.
struct PodBehind {
  std::uint64_t index = 0;
  GraphObjectRef object;
};

// One action the card and the node menu offer for an object.
struct CardAction {
  std::string_view label_key;
  std::optional<Icon> icon;  // none: a plain button
  GraphMapAction action;
};

// Open, YAML, Events, Diagnose, then Logs and Terminal for a Pod or Scale
// for a Deployment (kinds compared byte for byte).
std::vector<CardAction> graph_card_actions(const GraphObjectRef& object);
// The pods behind a node with their references; empty for a Pod.
std::vector<PodBehind> pods_behind_object(const GraphModel& model, const ModelAdjacency& adjacency,
                                          std::size_t index);

struct CardLine {
  std::string text;
  Tone tone = Tone::Text;
  friend bool operator==(const CardLine&, const CardLine&) = default;
};

// Bad from 0.9 (and for NaN), warning from 0.7, good below.
Tone usage_tone(double ratio);
// Whole percent, rounded to the nearest and ties to even.
std::string percent_text(double ratio);
// "1.5 KiB/s", or "-" without a rate.
std::string network_rate_text(std::optional<double> rate);
std::string_view status_key(std::uint8_t rank);

// The key/value rows of the card after its status row: key, value, tone.
struct CardRow {
  std::string_view key;
  std::string value;
  Tone tone = Tone::Text;
  friend bool operator==(const CardRow&, const CardRow&) = default;
};
std::vector<CardRow> card_key_value_rows(const core::TopologyNode& node);
// The CPU, memory, network and network error lines.
std::vector<CardLine> card_figure_lines(Language language, const core::TopologyNode& node);
// The summary's lines after its title and status row.
std::vector<CardLine> pod_summary_lines(Language language, const core::TopologyNode& node);
std::string bundle_title_text(const GraphModel& model, const PodBundle& bundle);
std::vector<CardLine> bundle_summary_lines(Language language, const PodBundle& bundle);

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
