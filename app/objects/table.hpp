#pragma once

// The object-list tab: search, kind buttons, the list's empty and failed
// states, and the table of objects with sortable headers, coloured cells,
// label chips and row action icons. Drawing only fills a RowOutputs record;
// object_list_tab applies it after the table, so nothing the table draws
// changes state that other views own while it is drawn.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/objects/list.hpp"
#include "app/widgets/i18n.hpp"
#include "core/cluster/object_ref.hpp"
#include "core/cluster/object_summary.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// What a row asks another view to show.
struct RowPanelRequest {
  enum class Kind : std::uint8_t { Yaml, Logs, Terminal, Metrics, Events };
  Kind kind = Kind::Yaml;
  core::ObjectRef target;
  friend bool operator==(const RowPanelRequest&, const RowPanelRequest&) = default;
};

// Filled while the tab draws; a later request of one kind replaces an
// earlier one, except `panels`, which accumulate in order.
struct RowOutputs {
  std::optional<core::ObjectSummary> details;
  std::optional<core::ObjectSummary> scale;
  std::optional<core::ObjectSummary> delete_row;
  std::optional<core::ObjectSummary> restart;
  std::optional<core::ObjectRef> events;
  std::optional<std::string> label;
  bool choose_context = false;
  std::vector<RowPanelRequest> panels;
};

// Offered while show_all_kinds is off.
bool is_default_kind(std::string_view kind);

// The kinds the bar offers, by name in byte order.
std::vector<ApiResourceInfoWithContexts> offered_kinds(const ObjectListState& state);

// A click on a kind button: alone it replaces the choice (or empties it when
// it was the only one); with Ctrl or Shift it adds or removes the kind. Any
// click drops pending kind requests, the sort and the facet filters.
void apply_kind_click(ObjectListState& state, const ApiResourceInfoWithContexts& kind,
                      bool add_to_choice);

// None, then ascending, then descending, then none again.
void apply_sort_click(ObjectListState& state, ObjectColumn column);

// The data columns of the chosen kinds in the user's order, Labels aside.
std::vector<ObjectColumn> shown_data_columns(const ObjectListState& state);

// Row indices to draw, in order; the kept row index answers an unchanged
// frame from memory.
std::vector<std::uint32_t> visible_indices(const ObjectListState& state);

// The icons a row gets, left to right.
struct RowIcon {
  enum class Kind : std::uint8_t { Yaml, Scale, Logs, Terminal, Metrics, Events, Delete };
  Kind kind = Kind::Yaml;
  bool enabled = true;
  friend bool operator==(const RowIcon&, const RowIcon&) = default;
};
std::vector<RowIcon> row_icons(const core::ObjectSummary& row);

void object_list_view(platform::ui::Frame& frame, ObjectListState& state, Language language,
                      RowOutputs& outputs);

// Draws the tab and applies its outputs; panel requests go to `panels` for
// the shell to perform after the dock is drawn.
void object_list_tab(platform::ui::Frame& frame, ObjectListState& state, Language language,
                     std::vector<RowPanelRequest>& panels);

}  // namespace tarvelin::app
