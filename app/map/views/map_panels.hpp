#pragma once

// The widgets around a Graph Map: the toolbar, the filter bar and its
// pickers, the attention list, the too-dense notice, the legend strip, the
// empty states and the toolbar's context list. Each widget only edits fields
// of the locked GraphMapPanel or appends map actions; what the map shows is
// recomputed from the state at the top of the next frame. The pure parts
// (counts, entry lists, texts, styles) are apart from the drawing so they can
// be checked without a window.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/map/model/graph_model.hpp"
#include "app/map/state/map_state.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"

namespace tarvelin::platform::ui {
struct Frame;
class UiMemory;
}  // namespace tarvelin::platform::ui

namespace tarvelin::app {

// [SECTION] Small drawing helpers shared by the map's widgets

// Items placed left to right that go on a new line when the next would
// cross the right edge of the content region.
class FlowRow {
 public:
  void next(float width);

 private:
  bool first_ = true;
};

// The palette colour of a status rank, as rank_tone reads it.
Rgba status_colour(const Palette& p, std::uint8_t rank);
// Each channel times `factor`, rounded and clamped.
Rgba scaled_colour(Rgba colour, float factor);
// A label drawn as is (never a format), in a size, colour and weight.
void map_label(platform::ui::Frame& frame, std::string_view text, float size,
               std::optional<Rgba> colour = {}, bool strong = false, bool monospace = false);
// The hover text of the last item, drawn as is.
void hover_text(std::string_view text);
// A `cell` x `cell` point square with a filled circle at its centre.
void status_dot(float cell, float radius, Rgba colour);
// The translated text with "###key", so the id stays across languages.
std::string keyed(Language language, std::string_view key);
// A button whose fill shows a selection; never clicked while disabled.
bool select_button(std::string_view label, bool selected, bool enabled = true);
void vertical_separator();
// 24 points of space, then a spinner 18 points high and the text, weak.
void graph_status_line(platform::ui::Frame& frame, std::string_view text);

// [SECTION] Toolbar

// Another map took the 3D view: this one gives it up.
void release_lost_3d(GraphMapPanel& panel);
// "{value} s ago" with whole seconds (0 for a time ahead).
std::uint64_t seconds_since(MapClock::time_point at, MapClock::time_point now);
void graph_map_toolbar(platform::ui::Frame& frame, GraphMapPanel& panel, Language language);
// The popup rows of the context picker; a click records the name in `picked`.
void context_choice_list(platform::ui::Frame& frame, std::span<const std::string> contexts,
                         std::string_view current, std::optional<std::string>& picked);

// [SECTION] Filter bar and pickers

// The namespaces toggle's text.
std::string namespaces_toggle_text(Language language, const GraphFilters& filter,
                                   std::size_t namespaces_in_model);
std::string kinds_toggle_text(Language language, const GraphFilters& filter);
// The toggles: which picker is open after a click on one of them.
std::uint8_t toggle_picker(std::uint8_t open_picker, std::uint8_t picker);
void graph_filter_bar(platform::ui::Frame& frame, GraphMapPanel& panel, Language language,
                      std::span<const NameCount> namespaces);
// The entries whose lower-cased name holds the trimmed, lower-cased query.
std::vector<NameCount> picker_entries(std::span<const NameCount> list, std::string_view query);
void toggle_member(std::set<std::string, std::less<>>& set, const std::string& name);
void namespace_kind_picker(platform::ui::Frame& frame, GraphMapPanel& panel, Language language,
                           const NamespaceKindCounts& counts);

// [SECTION] Attention list

inline constexpr std::size_t attention_rows_shown = 8;

// Why an object is listed: its first warning reason, else the reason of its
// first recent warning, else its detail, else nothing.
std::string attention_why(const core::TopologyNode& node);
// "namespace/kind/name", or "kind/name" for an object without a namespace.
std::string node_path(const core::TopologyNode& node);

struct AttentionRequests {
  std::optional<std::size_t> select;
  std::optional<std::size_t> diagnose;
};

AttentionRequests attention_panel(platform::ui::Frame& frame, Language language,
                                  std::span<const std::size_t> entries, bool& open,
                                  const GraphModel& model, float available_height);
// Selects and brings into view, or resets the filter to find a hidden one;
// appends the Diagnose action.
void apply_attention_requests(platform::ui::UiMemory& memory, GraphMapPanel& panel,
                              const AttentionRequests& requests);

// [SECTION] Too-dense notice

bool too_dense(const GraphMapPanel& panel);
DenseCounts too_dense_counts(const GraphModel& model, const NodeMask& visible,
                             std::size_t visible_count);
// The counts of the newest model's visible set, made once per set.
const DenseCounts& panel_dense_counts(GraphMapPanel& panel, const ModelPair& pair);
void graph_too_dense_notice(platform::ui::Frame& frame, Language language, bool& hide_healthy,
                            bool& hide_config_storage, const DenseCounts& counts);

// [SECTION] Legend strip

using LegendKinds = LayoutKinds;
// The kinds the installed layout places.
const LegendKinds& legend_kinds(const GraphMapPanel& panel);

struct LinkSampleStyle {
  Rgba colour;
  float width = 1;
  bool dashed = false;
};
LinkSampleStyle link_sample_style(const Palette& p, Relation relation);
void draw_link_sample(ImDrawList* draw, ImVec2 min, ImVec2 max, Relation relation);
void legend_strip(platform::ui::Frame& frame, const GraphMapPanel& panel, Language language);

// [SECTION] Empty states

bool filter_at_defaults(const GraphFilters& filter);
void no_failures_state(platform::ui::Frame& frame, Language language, std::size_t node_count,
                       GraphView& view);
void nothing_visible_state(platform::ui::Frame& frame, Language language, GraphFilters& filter);

}  // namespace tarvelin::app
