/*
 * Draws rows for Kubernetes objects with ImGui and turns what the user picks into entries of
 * state.row_actions, which is the only state changed here. A row is rebuilt on each frame: its
 * content is drawn inside a hover block, the block's outcome reports the clicks, and
 * handle_object_click queues an open or hands over to the popup menu. The menu and the buttons of
 * an event share one test for whether logs are offered. For nodes, numbers are first reduced to
 * texts and capped percents, then drawn as a CPU and a memory line with a small bar.
 */
#include "app/diagnosis/shared/diag_rows.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/diagnosis/shared/diag_format.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

// Both conditions are needed: an object without a namespace gets no logs entry, whatever its kind
// supports.
bool offers_logs(const DiagObjectRef& object) {
  return core::kind_capabilities(object.kind).logs && object.namespace_name.has_value();
}

bool menu_entry(Language language, std::string_view key) {
  ui::text_dump_resume();
  // ImGui derives an item's identity from the part after "###" alone, so the entry stays the same
  // item when the language changes its visible text.
  const std::string label = std::string(tr(language, key)) + "###" + std::string(key);
  return ImGui::MenuItem(label.c_str());
}

void icon(ui::Frame& frame, std::string_view kind, float size) {
  ImageSource image = kind_icon_image(kind);
  image.size = ImVec2(size, size);
  draw_image(frame, image);
}

}  // namespace

// Must run between BeginPopup and EndPopup, as object_context_menu does. Open queues a copy of the
// object reference itself, while the other entries queue a row_action carrying their kind.
void diag_row_menu(ui::Frame&, Language language, DiagState& state, const DiagObjectRef& object,
                   const std::optional<std::string>& row_text) {
  using Kind = DiagRowAction::Kind;
  if (menu_entry(language, "diagActionOpen")) state.row_actions.push_back(clone_object_ref(object));
  if (menu_entry(language, "viewYaml"))
    state.row_actions.push_back(row_action(Kind::ViewYaml, object));
  // The test comes first, so an object without logs never submits the menu item at all.
  if (offers_logs(object) && menu_entry(language, "viewLogs")) {
    state.row_actions.push_back(row_action(Kind::ViewLogs, object));
  }
  // Only the presence of row_text counts; its content is not read.
  if (row_text && menu_entry(language, "aiAskAi")) {
    state.row_actions.push_back(row_action(Kind::AskAi, object));
  }
}

void object_context_menu(ui::Frame& frame, bool secondary_clicked, Language language,
                         DiagState& state, const DiagObjectRef& object,
                         const std::optional<std::string>& row_text, std::string_view popup_id) {
  // OpenPopup and BeginPopup must see the same id, so popup_id has to stay equal from frame to
  // frame and differ between rows of one window, or a click would open another row's menu.
  const std::string id = "diag-row-menu/" + std::string(popup_id);
  if (secondary_clicked) ImGui::OpenPopup(id.c_str());
  // OpenPopup runs only on the frame of the click, but BeginPopup has to be reached on each later
  // frame to keep the menu visible. EndPopup may be called only when BeginPopup returned true.
  if (ImGui::BeginPopup(id.c_str())) {
    diag_row_menu(frame, language, state, object, row_text);
    ImGui::EndPopup();
  }
}

// Call this on each frame the row is drawn, not just after a click, because the open menu is drawn
// from here too.
void handle_object_click(ui::Frame& frame, const HoverBlock::Outcome& row, Language language,
                         DiagState& state, const DiagObjectRef& object,
                         const std::optional<std::string>& row_text, std::string_view popup_id) {
  if (row.clicked) state.row_actions.push_back(clone_object_ref(object));
  object_context_menu(frame, row.secondary, language, state, object, row_text, popup_id);
}

void event_object_actions(ui::Frame& frame, Language language, DiagState& state,
                          const DiagObjectRef& object) {
  using Kind = DiagRowAction::Kind;
  if (small_button(frame, tr(language, "diagActionOpen"), "diag-event-open")) {
    state.row_actions.push_back(clone_object_ref(object));
  }
  if (offers_logs(object)) {
    // Inside the condition, so that without a logs button the YAML button follows Open directly.
    ImGui::SameLine();
    if (small_button(frame, tr(language, "viewLogs"), "diag-event-logs")) {
      state.row_actions.push_back(row_action(Kind::ViewLogs, object));
    }
  }
  ImGui::SameLine();
  if (small_button(frame, tr(language, "viewYaml"), "diag-event-yaml")) {
    state.row_actions.push_back(row_action(Kind::ViewYaml, object));
  }
}

// [SECTION] Nodes

void usage_bar(bool used_present, bool overcommitted, double reserved_percent,
               double used_percent) {
  const Palette& p = current_palette();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  constexpr float width = 128, height = 6;
  // Draw list shapes take no part in layout; the dummy reserves the bar's space. The corner must
  // be read before it, since it moves the cursor.
  ImGui::Dummy(ImVec2(width, height));
  const ImVec2 max(min.x + width, min.y + height);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(min, max, to_u32(p.raised), 1);
  draw->AddRect(min, max, to_u32(p.border), 1);
  // Percent becomes a fraction limited to 0..1, so the fill cannot leave the bar: 50 gives 0.5 and
  // a fill 64 pixels wide.
  const float reserved = static_cast<float>(std::clamp(reserved_percent / 100.0, 0.0, 1.0));
  if (reserved > 0) {
    draw->AddRectFilled(min, ImVec2(min.x + reserved * width, max.y),
                        to_u32(overcommitted ? p.error : p.text_weak), 1);
  }
  if (used_present) {
    // A used percent of 75 puts the tick 96 pixels from the left edge. It is 2 pixels wide,
    // reaches 2 pixels beyond the bar above and below, and is drawn last so the fill does not
    // cover it.
    const float x = min.x + static_cast<float>(std::clamp(used_percent / 100.0, 0.0, 1.0)) * width;
    draw->AddRectFilled(ImVec2(x - 1, min.y - 2), ImVec2(x + 1, max.y + 2), to_u32(p.text));
  }
}

namespace {

// One resource of a node made ready to draw, so that the drawing code needs neither units nor the
// raw amounts.
struct NodeResourceLine {
  std::string label;
  std::string reserved_text;
  std::optional<std::string> used_text;
  // Set only when limits exceed allocatable; its presence is also what colours the bar as
  // overcommitted.
  std::optional<std::string> limits_text;
  double reserved_percent = 0;
  bool used = false;
  double used_percent = 0;
};

// Amounts share one unit, millicores or bytes, and `memory` selects the matching formatter. With
// CPU requests 1500, limits 5000 and allocatable 4000, the reserved percent is 37.5 and
// limits_text is set.
NodeResourceLine resource_line(Language language, std::string_view label_key, double requests,
                               double limits, double allocatable, std::optional<double> used,
                               bool memory) {
  NodeResourceLine line;
  line.label = std::string(tr(language, label_key));
  const auto pair = [&](double amount) {
    return memory ? format_bytes_pair(amount, allocatable) : format_cpu_pair(amount, allocatable);
  };
  line.reserved_text = tr_format(tr(language, "diagReserved"), {{"value", pair(requests)}});
  if (used) {
    const std::string value = memory ? format_bytes(*used) : format_cpu_cores(*used);
    line.used_text = tr_format(tr(language, "diagUsed"), {{"value", value}});
  }
  // Strictly greater: limits equal to allocatable are not overcommitted.
  if (limits > allocatable) {
    line.limits_text = tr_format(tr(language, "diagLimitsValue"), {{"value", pair(limits)}});
  }
  // Without allocatable the percent is 0 instead of a division by zero. The cap at 100 affects
  // only the bar; the texts keep the real amounts.
  line.reserved_percent = allocatable > 0 ? std::min(requests / allocatable * 100.0, 100.0) : 0;
  line.used = used.has_value();
  line.used_percent = allocatable > 0 && used ? std::min(*used / allocatable * 100.0, 100.0) : 0;
  return line;
}

void node_resource_line(ui::Frame& frame, Language language, const NodeResourceLine& line,
                        std::optional<std::string_view> note_key) {
  const Palette& p = current_palette();
  {
    // A fixed label box so that the bars of both lines line up.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(64, 16));
    FontScope font(frame, 11);
    // Measured after the font scope begins, so that the centring uses the size the label is drawn
    // in.
    const ImVec2 size = ImGui::CalcTextSize(line.label.c_str());
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + (64 - size.x) / 2, at.y + (16 - size.y) / 2),
                                        to_u32(p.text_weak), line.label.c_str());
    ui::text_dump_resume();
  }
  ImGui::SameLine();
  {
    const float y = ImGui::GetCursorPosY();
    // Five pixels down centres the 6 pixel bar in the 16 pixel label box.
    ImGui::SetCursorPosY(y + 5);
    usage_bar(line.used, line.limits_text.has_value(), line.reserved_percent, line.used_percent);
    ImGui::SameLine();
    // SameLine returns to the bar's lowered position, so the height is set back for the texts that
    // follow.
    ImGui::SetCursorPosY(y);
  }
  styled_label(frame, line.reserved_text, {.size = 13, .colour = {}, .wrap = false});
  ImGui::SameLine();
  if (line.used_text) {
    styled_label(frame, *line.used_text, {.size = 13, .colour = p.text_weak, .wrap = false});
  } else if (note_key) {
    styled_label(frame, tr(language, *note_key),
                 {.size = 11, .colour = p.text_weak, .wrap = false});
  } else {
    // An item has to follow the SameLine above; without one, the next line of the card would
    // continue on this one.
    ImGui::TextUnformatted("");
  }
  if (line.limits_text) {
    ImGui::SameLine();
    const std::string text = *line.limits_text + ", " + std::string(tr(language, "diagOvercommit"));
    styled_label(frame, text, {.size = 13, .colour = p.error, .wrap = false});
  }
}

}  // namespace

void node_resource_card(ui::Frame& frame, Language language, const core::NodeStatusRow& node,
                        std::optional<std::string_view> note_key) {
  const Palette& p = current_palette();
  icon(frame, "Node", 14);
  ImGui::SameLine();
  styled_label(frame, node.name, {.size = 13, .colour = {}, .wrap = false});
  ImGui::SameLine();
  small_text(frame, node.context);
  ImGui::SameLine();
  small_text(frame,
             tr_format(tr(language, "diagKubeletVersion"), {{"version", node.kubelet_version}}));
  ImGui::SameLine();
  const std::string pods = tr_format(tr(language, "diagPodsOfCapacity"),
                                     {{"count", std::to_string(node.pod_count)},
                                      {"capacity", std::to_string(node.pods_allocatable)}});
  // A full node already shows the error colour: 110 pods of 110 count as much as 111.
  styled_label(frame, pods,
               {.size = 11,
                .colour = node.pod_count >= node.pods_allocatable ? p.error : p.text_weak,
                .wrap = false});
  node_resource_line(
      frame, language,
      resource_line(language, "diagCpu", node.cpu_requested_millicores, node.cpu_limits_millicores,
                    node.cpu_allocatable_millicores, node.cpu_used_millicores, false),
      note_key);
  node_resource_line(
      frame, language,
      resource_line(language, "diagMemory", node.memory_requested_bytes, node.memory_limits_bytes,
                    node.memory_allocatable_bytes, node.memory_used_bytes, true),
      note_key);
}

void node_link(ui::Frame& frame, Language language, DiagState& state,
               const core::NodeStatusRow& node, std::optional<std::string_view> note_key) {
  // The context is part of the id because nodes in different clusters can share a name. The same
  // id serves the hover block and the popup.
  const std::string id = "node/" + node.context + "/" + node.name;
  HoverBlock block(id);
  add_space(2);
  ImGui::Indent(8);
  node_resource_card(frame, language, node, note_key);
  ImGui::Unindent(8);
  add_space(2);
  // The block is ended after the card, so its outcome covers the whole content, and before the
  // click handling that needs that outcome.
  const HoverBlock::Outcome row = block.end();
  // A node has no namespace and passes no row text, so its menu offers neither logs nor the
  // assistant.
  handle_object_click(frame, row, language, state,
                      DiagObjectRef{node.context, "Node", node.name, std::nullopt}, std::nullopt,
                      id);
}

// Uses the same indent and spacing as node_link but has no hover block, so it reacts to no clicks.
void node_row(ui::Frame& frame, std::string_view context, std::string_view node) {
  add_space(2);
  ImGui::Indent(8);
  icon(frame, "Node", 14);
  ImGui::SameLine();
  styled_label(frame, node, {.size = 13, .colour = {}, .wrap = false});
  ImGui::SameLine();
  small_text(frame, context);
  ImGui::Unindent(8);
  add_space(2);
}

}  // namespace tarvelin::app
