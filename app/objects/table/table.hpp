#pragma once

// The object-list tab: search, kind buttons, the list's empty and failed
// states, and the table of objects with sortable headers, coloured cells,
// label chips and row action icons. Drawing only fills a RowOutputs record;
// object_list_tab applies it after the table, so nothing the table draws
// changes state that other views own while it is drawn.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/objects/list/list.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/widgets/i18n.hpp"
#include "core/cluster/object_ref.hpp"
#include "core/cluster/object_summary.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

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
  std::vector<PanelRequest> panels;
};

// The kinds the bar offers, by name in byte order.
std::vector<ApiResourceInfoWithContexts> offered_kinds(const ObjectListState& state);

// A click on a kind button: alone it replaces the choice (or empties it when
// it was the only one); with Ctrl or Shift it adds or removes the kind. Any
// click drops pending kind requests, the sort and the facet filters.
void apply_kind_click(ObjectListState& state, const ApiResourceInfoWithContexts& kind,
                      bool add_to_choice);

// A kind button's hover text: "Kind (group/version)", "Kind (version)" for
// the core group.
std::string kind_button_hover(const ApiResourceInfoWithContexts& kind);
// A text button's label: the kind name, with " (group)" when several of the
// known kinds share the name and the group is not the core group.
std::string kind_button_text(const ApiResourceInfoWithContexts& kind,
                             std::span<const ApiResourceInfoWithContexts> known);
// The warning's hover text when listing the resource types failed.
std::string discovery_failed_text(Language language, std::span<const std::string> failed);

// None, then ascending, then descending, then none again.
void apply_sort_click(ObjectListState& state, ObjectColumn column);

// The data columns of the chosen kinds in the user's order, Labels aside.
std::vector<ObjectColumn> shown_data_columns(const ObjectListState& state);

// True while a usage order is being made off the frame.
bool usage_order_pending(const ObjectListState& state);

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

// The context menu of a row, top to bottom; a separator goes before an
// entry that has `separated`.
struct RowMenuEntry {
  enum class Kind : std::uint8_t {
    Details,
    Yaml,
    Restart,
    AskAi,
    Logs,
    Terminal,
    Metrics,
    StartupBreakdown,
    Events,
    Scale,
    Delete
  };
  Kind kind = Kind::Details;
  bool enabled = true;
  bool separated = false;
  friend bool operator==(const RowMenuEntry&, const RowMenuEntry&) = default;
};
std::vector<RowMenuEntry> row_menu_entries(const core::ObjectSummary& row);
// Draws the entries inside an open context popup; a click records the
// choice in `outputs` and closes the popup.
void row_context_menu(platform::ui::Frame& frame, Language language, const core::ObjectSummary& row,
                      RowOutputs& outputs);

// The filled part of a usage cell's 28-point bar: never under one point.
float usage_bar_fill(float fraction);

// [SECTION] Column arrangement

// A header's title with its filter count ("NAMESPACE (2)"), and whether it
// is drawn strong (sorted or filtered).
struct HeaderTitle {
  std::string text;
  bool strong = false;
  friend bool operator==(const HeaderTitle&, const HeaderTitle&) = default;
};
HeaderTitle header_title(Language language, ObjectColumn column, const ObjectFilters& filters,
                         std::optional<ObjectColumn> sort_column);

struct HeaderCellRect {
  ObjectColumn column = ObjectColumn::Name;
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

// Where a dragged header lands: only the pointer's x counts; on the middle
// of a cell it goes before it.
struct ColumnDrop {
  ObjectColumn target = ObjectColumn::Name;
  bool after = false;
  float line_x = 0;
};
std::optional<ColumnDrop> column_drop_target(std::span<const HeaderCellRect> cells, float x);

// True when the layout changed (a drop onto the dragged column itself or
// onto nothing changes nothing).
bool drop_column(ColumnPrefs& prefs, std::span<const ObjectColumn> shown, ObjectColumn dragged,
                 const std::optional<ColumnDrop>& drop);

// A width measured while the pointer is held; true when it was stored.
// Name without a stored width compares with the width of the frame before.
bool capture_column_width(ColumnPrefs& prefs, std::optional<float>& last_name_width,
                          ObjectColumn column, float measured);

// Writes the layout once it changed (or was marked changed) since the last
// write and no pointer button is held, so that a drag is written once, after
// the release. The table calls it after drawing, the frame at its end.
void save_layout_when_due(ObjectListState& state, bool pointer_held);

// Filter chips of the problems bar and what their clicks ask for.
struct FilterChip {
  std::string label_key;  // "columnName", a facet's title key, or "labels"
  std::string value;
  std::optional<Facet> facet;
  bool is_label = false;
};
std::vector<FilterChip> filter_chips(const ObjectFilters& filters);

struct ProblemsBarRequests {
  bool clear_name = false;
  std::optional<std::pair<Facet, std::string>> remove_facet_value;
  std::optional<std::string> remove_label;
  bool clear_all = false;
};
void apply_problems_bar_requests(ObjectFilters& filters, const ProblemsBarRequests& requests);

// Rows read for another choice of kinds, contexts or namespaces are not
// drawn under the current one.
bool rows_match_scope(const ObjectListState& state, const ListScope& scope);

// More than three refresh periods since the last completed read; never
// while auto refresh is off or before a first read.
bool read_is_late(std::optional<std::chrono::milliseconds> refresh_period,
                  std::int64_t last_read_at_ms, std::int64_t now_ms);

void object_list_view(platform::ui::Frame& frame, ObjectListState& state, Language language,
                      const core::AppSettings& settings, RowOutputs& outputs);

// Draws the tab and applies its outputs; panel requests go to `panels` for
// the shell to perform after the dock is drawn.
void object_list_tab(platform::ui::Frame& frame, ObjectListState& state, Language language,
                     const core::AppSettings& settings, std::vector<PanelRequest>& panels);

}  // namespace tarvelin::app
