#pragma once

// Pieces of the object table shared by its source files; not for other views.

#include <imgui.h>

#include <optional>
#include <span>
#include <vector>

#include "app/objects/table/table.hpp"
#include "app/widgets/widgets.hpp"

struct ImGuiTable;

namespace tarvelin::app::table_parts {

LabelStyle style(float size, std::optional<Rgba> colour = std::nullopt, bool strong = false,
                 bool monospace = false);

// A filter column's title area, for its popup.
struct HeaderAnchor {
  ObjectColumn column = ObjectColumn::Name;
  ImGuiID popup = 0;
  ImVec2 below;  // where the popup opens
  bool clicked = false;
  bool was_open = false;
};

struct HeaderRecords {
  std::vector<HeaderCellRect> cells;
  std::vector<HeaderAnchor> anchors;
  ImGuiTable* table = nullptr;  // read again after the table ended
  std::optional<ObjectColumn> clicked;
};

// Inside the table, after its header row began: one cell per column.
void header_row(platform::ui::Frame& frame, Language language, const ObjectListState& state,
                std::span<const ObjectColumn> columns, bool labels_shown, HeaderRecords& records);
// After the table: sort click, popups, drop, width capture, saving.
void column_interactions(platform::ui::Frame& frame, ObjectListState& state, Language language,
                         std::span<const ObjectColumn> columns, const HeaderRecords& records);

void object_list_toolbar(platform::ui::Frame& frame, ObjectListState& state, Language language,
                         const core::AppSettings& settings, std::size_t visible_rows);
void problems_bar(platform::ui::Frame& frame, Language language, ObjectListState& state,
                  ProblemsBarRequests& requests);
// One line per context whose usage cannot be read; its button opens the
// metrics-server settings for that context.
void usage_notices(platform::ui::Frame& frame, Language language, const ObjectListState& state);
void read_failed_panel(platform::ui::Frame& frame, Language language, ObjectListState& state);
// A line for the failed reads and one per context and set of refused
// namespaces (the types refused there joined), naming the first few.
void partial_read_notice(platform::ui::Frame& frame, Language language,
                         const ObjectListState& state);
std::vector<std::string> refused_namespace_lines(Language language,
                                                 std::span<const RefusedNamespaces> refused);
void draw_usage_cell(platform::ui::Frame& frame, const UsageCell& cell);

// The empty states, drawn in place of the table in the remaining area.
void loading_contexts_state(platform::ui::Frame& frame, Language language);
// The button that asks for the context dialog is offered only to a tab that
// follows the global scope, and not when the contexts could not be read.
void no_context_state(platform::ui::Frame& frame, Language language, const ContextsState& contexts,
                      bool own_scope, RowOutputs& outputs);
void no_kind_state(platform::ui::Frame& frame, Language language);
void no_objects_state(platform::ui::Frame& frame, Language language, std::string_view kinds);
// "Clear all" empties every filter.
void no_match_state(platform::ui::Frame& frame, Language language, ObjectFilters& filters);

}  // namespace tarvelin::app::table_parts
