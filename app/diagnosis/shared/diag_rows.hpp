#pragma once

// What a diagnosis row does: a click opens its object, a secondary click
// opens the row menu (Open, View YAML, View Logs for a pod, Ask AI when the
// row passes a text), and the buttons under a selected event. Nothing is
// performed here: each choice appends one action to the state's queue,
// which the shell performs once per frame. Also the node rows and cards.

#include <optional>
#include <string>
#include <string_view>

#include "app/diagnosis/shared/diag_state.hpp"
#include "app/diagnosis/shared/diag_widgets.hpp"
#include "core/diagnosis/findings.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// The object a problem row or one of its cause lines names.
DiagObjectRef cause_target_ref(const core::ObjectLink& link);

// The entries of the open row menu. `row_text` enables "Ask AI"; the
// assistant is pointed at the object alone, never handed the row's text.
void diag_row_menu(platform::ui::Frame& frame, Language language, DiagState& state,
                   const DiagObjectRef& object, const std::optional<std::string>& row_text);

// Opens the row menu of the last item on a secondary click and draws it
// while open; `popup_id` names the row.
void object_context_menu(platform::ui::Frame& frame, bool secondary_clicked, Language language,
                         DiagState& state, const DiagObjectRef& object,
                         const std::optional<std::string>& row_text, std::string_view popup_id);

// A primary click queues Open at once; a secondary click opens the menu.
void handle_object_click(platform::ui::Frame& frame, const HoverBlock::Outcome& row,
                         Language language, DiagState& state, const DiagObjectRef& object,
                         const std::optional<std::string>& row_text, std::string_view popup_id);

// The buttons of the selected event: Open, View Logs (pods), View YAML.
void event_object_actions(platform::ui::Frame& frame, Language language, DiagState& state,
                          const DiagObjectRef& object);

// [SECTION] Nodes

// 128 x 6: the reserved fill (bad when overcommitted) and the used tick.
void usage_bar(bool used_present, bool overcommitted, double reserved_percent, double used_percent);

// The node card: header (icon, name, context, kubelet, pods of capacity),
// then a CPU and a memory line. `note_key` stands where the usage would.
void node_resource_card(platform::ui::Frame& frame, Language language,
                        const core::NodeStatusRow& node, std::optional<std::string_view> note_key);

// A clickable row holding the node card; a click opens the node.
void node_link(platform::ui::Frame& frame, Language language, DiagState& state,
               const core::NodeStatusRow& node, std::optional<std::string_view> note_key);

// The plain node row content: icon, name, context.
void node_row(platform::ui::Frame& frame, std::string_view context, std::string_view node);

}  // namespace tarvelin::app
