/*
 * Builds the text and the ImGui drawing of the map's detail card, of the short pod and bundle
 * summaries, and of a node's action buttons. The first half turns nodes and bundles into rows,
 * lines and actions without drawing; the second half draws those results and maps their tones to
 * colours. show_detail_card leads the full card: it takes the latest model, gathers the pods
 * behind the node and passes everything down by reference in CardInputs. Clicked buttons hand
 * their action to graph_map_actions with the frame's memory. Status ranks are looked up by node
 * index, with 2 used where the list is too short.
 */
#include "app/map/views/map_cards.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/map/model/map_views.hpp"
#include "app/map/views/map_panels.hpp"
#include "app/objects/list/graph_pod_list.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;
using Code = GraphMapAction::Code;

// [SECTION] Pure parts

std::vector<CardAction> graph_card_actions(const GraphObjectRef& object) {
  const auto action = [&](Code code) { return graph_map_action(code, object); };
  // The order here is the order of the buttons on the card and in the context menu. These four are
  // offered for every kind; the ones below depend on what the kind allows. An action without an
  // icon is drawn as a plain text button.
  std::vector<CardAction> out{
      {"graphOpen", std::nullopt, action(Code::Open)},
      {"yaml", Icon::Yaml, action(Code::Yaml)},
      {"viewEvents", Icon::Event, action(Code::Events)},
      {"graphDiagnose", Icon::Info, action(Code::Diagnose)},
  };
  const core::KindCapabilities allows = core::kind_capabilities(object.kind);
  if (allows.logs) out.push_back({"viewLogs", Icon::Log, action(Code::Logs)});
  if (allows.exec) out.push_back({"terminal", Icon::Terminal, action(Code::Terminal)});
  if (allows.scalable) out.push_back({"scale", Icon::Scale, action(Code::Scale)});
  return out;
}

std::vector<PodBehind> pods_behind_object(const GraphModel& model, const ModelAdjacency& adjacency,
                                          std::size_t index) {
  std::vector<PodBehind> out;
  // A pod has no pods behind it, and an index past the end gives an empty list too. The card then
  // adds no extra log button, since a pod's own logs come from graph_card_actions.
  if (index >= model.nodes.size() || model.nodes[index].kind == "Pod") return out;
  for (const std::size_t pod : pods_behind(model, adjacency, index)) {
    // The model index is kept beside the reference so the log menu can hand it on to the pod list.
    // Pods that yield no reference are left out, so the result can be shorter than what
    // pods_behind returned.
    if (auto object = node_object_ref(model, pod)) out.push_back({pod, std::move(*object)});
  }
  return out;
}

Tone usage_tone(double ratio) {
  // NaN is tested by name because it fails both comparisons and would otherwise end up as good.
  // The bounds are inclusive: 0.7 is already a warning and 0.9 already bad.
  if (std::isnan(ratio) || ratio >= 0.9) return Tone::Bad;
  if (ratio >= 0.7) return Tone::Warning;
  return Tone::Good;
}

std::string percent_text(double ratio) {
  // The default rounding mode rounds halves to even.
  const double percent = std::nearbyint(ratio * 100);
  if (!std::isfinite(percent)) return "-";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", percent);
  return buffer;
}

std::string network_rate_text(std::optional<double> rate) {
  // A missing rate is shown as a dash and so stays distinct from a measured rate of zero.
  if (!rate) return "-";
  return format_graph_bytes(*rate) + "/s";
}

std::string_view status_key(std::uint8_t rank) {
  switch (rank) {
    case 0:
      return "graphStatusFailed";
    case 1:
      return "graphStatusWarning";
    case 3:
      return "graphStatusReady";
    // Rank 2 ends up here with every unlisted value. It is also the fallback rank the drawing code
    // uses, so a node without a rank reads as unknown.
    default:
      return "graphStatusUnknown";
  }
}

std::optional<double> tightest_limit_ratio(const core::TopologyNode& node) {
  std::optional<double> cpu, memory;
  // A ratio needs both a usage and a limit above 0, which also keeps the division away from zero.
  // A resource without a limit takes no part, so the result can come from memory alone or be
  // absent.
  if (node.cpu_used && node.cpu_limit && *node.cpu_limit > 0)
    cpu = *node.cpu_used / *node.cpu_limit;
  if (node.memory_used && node.memory_limit && *node.memory_limit > 0) {
    memory = *node.memory_used / *node.memory_limit;
  }
  if (cpu && memory) {
    if (std::isnan(*memory)) return cpu;
    // The higher ratio is the one closest to its limit: CPU at 0.5 and memory at 0.9 give 0.9.
    return std::max(*cpu, *memory);
  }
  return cpu ? cpu : memory;
}

namespace {

// Both counts are dereferenced without a test, so callers must first check that the node has them,
// as card_key_value_rows and pod_summary_lines do.
std::string containers_text(Language language, const core::TopologyNode& node) {
  return tr_format(tr(language, "graphContainersReady"),
                   {{"ready", std::to_string(*node.ready_containers)},
                    {"total", std::to_string(*node.containers)}});
}

}  // namespace

std::vector<CardRow> card_key_value_rows(const core::TopologyNode& node) {
  std::vector<CardRow> rows;
  rows.push_back({"namespace", node.namespace_name.value_or("-")});
  rows.push_back({"context", node.context});
  // The empty value marks a row that card_key_values draws itself: it compares the key and uses
  // status_cell. The container row works the same way, so changing either key means changing that
  // comparison too.
  rows.push_back({"status", {}});
  if (node.ready_containers && node.containers) {
    rows.push_back({"graphContainers", {}});  // worded by the caller's language
  }
  if (node.restarts) {
    // Zero restarts are still listed here in the normal text tone, whereas pod_summary_lines
    // leaves the line out.
    rows.push_back({"graphRestarts", std::to_string(*node.restarts),
                    *node.restarts > 0 ? Tone::Warning : Tone::Text});
  }
  if (node.age) rows.push_back({"age", *node.age});
  return rows;
}

std::vector<CardLine> card_figure_lines(Language language, const core::TopologyNode& node) {
  std::vector<CardLine> lines;
  const std::string_view cores = tr(language, "graphCores");
  if (node.cpu_used) {
    // A limit of 0 is treated as no limit, the same rule tightest_limit_ratio uses, so the wording
    // and the bar agree.
    if (node.cpu_limit && *node.cpu_limit > 0) {
      lines.push_back({tr_format(tr(language, "graphUsageCpuLimit"),
                                 {{"value", format_graph_cpu(cores, *node.cpu_used)},
                                  {"limit", format_graph_cpu(cores, *node.cpu_limit)}})});
    } else {
      lines.push_back({tr_format(tr(language, "graphUsageCpu"),
                                 {{"value", format_graph_cpu(cores, *node.cpu_used)}})});
    }
  }
  if (node.memory_used) {
    if (node.memory_limit && *node.memory_limit > 0) {
      lines.push_back({tr_format(tr(language, "graphUsageMemoryLimit"),
                                 {{"value", format_graph_bytes(*node.memory_used)},
                                  {"limit", format_graph_bytes(*node.memory_limit)}})});
    } else {
      lines.push_back({tr_format(tr(language, "graphUsageMemory"),
                                 {{"value", format_graph_bytes(*node.memory_used)}})});
    }
  }
  // One known direction is enough for the line; network_rate_text fills the other with a dash.
  if (node.network_in || node.network_out) {
    lines.push_back({tr_format(tr(language, "graphUsageNetwork"),
                               {{"in", network_rate_text(node.network_in)},
                                {"out", network_rate_text(node.network_out)}})});
  }
  if (node.network_errors && *node.network_errors > 0) {
    char count[32];
    std::snprintf(count, sizeof count, "%.0f", *node.network_errors);
    lines.push_back(
        {tr_format(tr(language, "graphUsageNetworkErrors"), {{"count", count}}), Tone::Warning});
  }
  return lines;
}

std::vector<CardLine> pod_summary_lines(Language language, const core::TopologyNode& node) {
  std::vector<CardLine> lines;
  if (node.ready_containers && node.containers) {
    lines.push_back(
        {std::string(tr(language, "graphContainers")) + ": " + containers_text(language, node)});
  }
  if (node.restarts && *node.restarts > 0) {
    lines.push_back(
        {std::string(tr(language, "graphRestarts")) + ": " + std::to_string(*node.restarts),
         Tone::Warning});
  }
  if (node.age) lines.push_back({std::string(tr(language, "age")) + ": " + *node.age});
  // The text and the tone come from the same ratio: 0.72 gives 72 percent in the warning tone.
  // Without any usable limit the line is left out.
  if (const auto ratio = tightest_limit_ratio(node)) {
    lines.push_back(
        {std::string(tr(language, "graphUsageVsLimit")) + ": " +
             tr_format(tr(language, "graphPercentOfLimit"), {{"percent", percent_text(*ratio)}}),
         usage_tone(*ratio)});
  }
  if (!node.warning_reasons.empty()) {
    // The reasons share one line, separated by commas, so a pod with many of them adds a single,
    // possibly wrapped, entry to the summary.
    std::string joined;
    for (const std::string& text : node.warning_reasons) {
      if (!joined.empty()) joined += ", ";
      joined += text;
    }
    lines.push_back({std::move(joined), Tone::Warning});
  }
  return lines;
}

std::string bundle_title_text(const GraphModel& model, const PodBundle& bundle) {
  // The owner's name is preferred. A missing owner, or one whose index is past the node list,
  // falls through to the namespace of the first member, and that may be empty.
  if (bundle.owner && *bundle.owner < model.nodes.size()) return model.nodes[*bundle.owner].name;
  if (bundle.members.empty() || bundle.members.front() >= model.nodes.size()) return {};
  return model.nodes[bundle.members.front()].namespace_name.value_or(std::string());
}

std::vector<CardLine> bundle_summary_lines(Language language, const PodBundle& bundle) {
  std::vector<CardLine> lines;
  const auto members = static_cast<std::int64_t>(bundle.members.size());
  lines.push_back(
      {tr_plural(language, "graphPodCount", members, {{"count", std::to_string(members)}})});
  // The health line appears when at least one pod has failed or has a warning, and takes the
  // colour of the worst rank in the bundle.
  if (bundle.failed + bundle.warning > 0) {
    const Tone tone = rank_tone(bundle.worst);
    lines.push_back({tr_format(tr(language, "graphBundleHealth"),
                               {{"failed", std::to_string(bundle.failed)},
                                {"warning", std::to_string(bundle.warning)}}),
                     tone});
  }
  // This hint has to stay last, because graph_bundle_card draws the final line in a smaller size.
  lines.push_back({std::string(tr(language, "graphZoomToSee")), Tone::Weak});
  return lines;
}

// [SECTION] Drawing

namespace {

void card_line(ui::Frame& frame, const CardLine& line, float size) {
  map_label(frame, line.text, size, tone_colour(current_palette(), line.tone));
}

// The icon and the label in one button; a plain button without an icon.
bool card_action_button(ui::Frame& frame, Language language, const CardAction& action) {
  const std::string label = keyed(language, action.label_key);
  if (!action.icon) return ImGui::Button(label.c_str());
  return icon_text_button(frame, icon_image(*action.icon), label).clicked;
}

void kind_icon(ui::Frame& frame, std::string_view kind, float size) {
  ImageSource icon = kind_icon_image(kind);
  icon.size = ImVec2(size, size);
  draw_image(frame, icon);
}

void pod_logs_menu_list(ui::Frame& frame, std::span<const PodBehind> pods,
                        const GraphModel& model) {
  std::vector<CardPodEntry> entries;
  entries.reserve(pods.size());
  for (const PodBehind& pod : pods) {
    // The entries keep the model index, and the list gets the model's status ranks along with
    // them.
    entries.push_back({pod.index, pod.object.context, pod.object.kind, pod.object.name,
                       pod.object.namespace_name});
  }
  graph_card_pod_list(frame, entries, CardPodState{model.status_ranks});
}

// The flag is set on a click but not cleared otherwise, so the caller must start it at false.
void card_close_button(ui::Frame& frame, Language language, bool& close) {
  // A fully transparent fill leaves the icon without a button background at rest. The push needs
  // its matching pop, or later buttons would lose their background as well.
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  if (icon_text_button(frame, icon_image(Icon::Close), "##graph-card-close").clicked) close = true;
  ImGui::PopStyleColor();
  hover_text(tr(language, "graphCloseDetails"));
}

void card_header_row(ui::Frame& frame, Language language, const core::TopologyNode& node,
                     bool& close) {
  kind_icon(frame, node.kind, 22);
  ImGui::SameLine();
  // The group makes the name and the kind below it one item, so that SameLine further down places
  // the close button beside both.
  ImGui::BeginGroup();
  // Wrapping 30 short of the right edge keeps a long name clear of the close button, which starts
  // 24 from that edge.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 30);
  map_label(frame, node.name, 13, std::nullopt, true);
  ImGui::PopTextWrapPos();
  map_label(frame, node.kind, 11, current_palette().text_weak);
  ImGui::EndGroup();
  // The max keeps the button from moving left of the line's start when the card is very narrow.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 24));
  card_close_button(frame, language, close);
}

void card_key_values(ui::Frame& frame, Language language, const core::TopologyNode& node,
                     std::uint8_t rank) {
  const Palette& p = current_palette();
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
  // ImGui wants EndTable only after BeginTable returned true, but the style pushed before it must
  // be popped on both paths.
  if (!ImGui::BeginTable("graph-card-kv", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::PopStyleVar();
    return;
  }
  for (const CardRow& row : card_key_value_rows(node)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    map_label(frame, tr(language, row.key), 11, p.text_weak);
    ImGui::TableNextColumn();
    if (row.key == "status") {
      status_cell(frame, language, node, rank);
    } else if (row.key == "graphContainers") {
      map_label(frame, containers_text(language, node), 12);
    } else {
      map_label(frame, row.value, 12, tone_colour(p, row.tone));
    }
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void usage_section(ui::Frame& frame, Language language, const core::TopologyNode& node) {
  const Palette& p = current_palette();
  const auto ratio = tightest_limit_ratio(node);
  if (!ratio) {
    map_label(frame, tr(language, "graphNoMetrics"), 12, p.text_weak);
  } else {
    const float width = ImGui::GetContentRegionAvail().x;
    // The bar's corner has to be read before Dummy, which moves the cursor on. The draw list calls
    // take up no layout space, so Dummy reserves the 6-point strip that the next text must not
    // cover.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 6));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + 6), to_u32(p.raised), 3);
    // The bar stops at full width while the text keeps the real figure, so 1.3 shows a full bar
    // and 130 percent. NaN also fills the bar, in line with the bad tone it gets from usage_tone.
    const double fill = std::isnan(*ratio) ? 1.0 : std::clamp(*ratio, 0.0, 1.0);
    if (fill > 0) {
      draw->AddRectFilled(origin, ImVec2(origin.x + static_cast<float>(fill) * width, origin.y + 6),
                          to_u32(tone_colour(p, usage_tone(*ratio))), 3);
    }
    map_label(frame,
              tr_format(tr(language, "graphPercentOfLimit"), {{"percent", percent_text(*ratio)}}),
              11, p.text_weak);
  }
  // These lines are drawn whether or not there is a ratio, so usage without a limit still shows
  // its numbers.
  for (const CardLine& line : card_figure_lines(language, node)) card_line(frame, line, 12);
}

void recent_warnings(ui::Frame& frame, Language language, const core::TopologyNode& node) {
  const Palette& p = current_palette();
  // A missing list and an empty one get the same text; the card does not tell them apart.
  if (!node.warnings || node.warnings->empty()) {
    map_label(frame, tr(language, "graphNoWarnings"), 12, p.text_weak);
    return;
  }
  // In ImGui a wrap position of 0 means the right edge of the window, so long messages break at
  // the card's width.
  ImGui::PushTextWrapPos(0);
  for (const core::WarningNote& note : *node.warnings) {
    map_label(frame, note.reason, 12, p.warning, true);
    map_label(frame, note.message, 11, p.text_weak);
    add_space(4);
  }
  ImGui::PopTextWrapPos();
}

// Apart from the language, the pod span and the rank, this holds references, so it must not
// outlive the call it is built for. The close reference carries the button's click back to
// show_detail_card.
struct CardInputs {
  Language language;
  const GraphModel& model;
  const core::TopologyNode& node;
  const GraphObjectRef& object;
  std::span<const PodBehind> pods;
  std::uint8_t rank;
  bool& close;
};

void graph_card(ui::Frame& frame, const CardInputs& in) {
  card_header_row(frame, in.language, in.node, in.close);
  add_space(6);
  graph_card_menu(frame, in.object, in.language, in.pods, in.model);
  add_space(8);
  card_key_values(frame, in.language, in.node, in.rank);
  add_space(10);
  map_label(frame, tr(in.language, "graphUsageVsLimit"), 13, std::nullopt, true);
  usage_section(frame, in.language, in.node);
  add_space(10);
  map_label(frame, tr(in.language, "graphRecentWarnings"), 13, std::nullopt, true);
  recent_warnings(frame, in.language, in.node);
}

}  // namespace

void status_cell(ui::Frame& frame, Language language, const core::TopologyNode& node,
                 std::uint8_t rank) {
  status_dot(10, 4, status_colour(current_palette(), rank));
  ImGui::SameLine();
  std::string text(tr(language, status_key(rank)));
  // The detail is added untranslated in brackets after the translated status.
  if (node.detail) text += " (" + *node.detail + ")";
  map_label(frame, text, 12);
}

// Returns true when the card should close: on a click on the close button, but also when there is
// no model, the index no longer exists or the node yields no object reference. In those cases
// nothing is drawn.
bool show_detail_card(ui::Frame& frame, Language language, GraphMapPanel& panel,
                      std::size_t index) {
  const ModelPair* latest = latest_model(panel);
  if (!latest) return true;
  // The shared pointers are copied so that the model and the adjacency stay alive until the card
  // is drawn, even if the panel takes on a newer pair meanwhile. The references in CardInputs
  // depend on this.
  const std::shared_ptr<const GraphModel> model = latest->model;
  const std::shared_ptr<const ModelAdjacency> adjacency = latest->adjacency;
  if (index >= model->nodes.size()) return true;
  const std::vector<PodBehind> pods = pods_behind_object(*model, *adjacency, index);
  const auto object = node_object_ref(*model, index);
  if (!object) return true;
  // The rank list may be shorter than the node list, so it gets its own bounds check.
  const std::uint8_t rank = index < model->status_ranks.size() ? model->status_ranks[index] : 2;
  const Palette& p = current_palette();
  bool close = false;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ui::begin_framed({to_u32(p.surface), to_u32(p.border), 1.0f, 6.0f, ImVec2(10, 10)});
  // The child is 20 smaller than the free space because the frame adds 10 of padding on each side:
  // 320 points of width leave 300 for the content.
  if (ImGui::BeginChild("graph-card", ImVec2(avail.x - 20, avail.y - 20), false)) {
    graph_card(frame, {language, *model, model->nodes[index], *object, pods, rank, close});
  }
  // EndChild has to follow BeginChild even when that returned false, unlike EndTable and EndPopup,
  // so it stands outside the if.
  ImGui::EndChild();
  ui::end_framed();
  return close;
}

void graph_card_menu(ui::Frame& frame, const GraphObjectRef& object, Language language,
                     std::span<const PodBehind> pods, const GraphModel& model) {
  FlowRow row;
  // Estimates a button's width before it is drawn, because the row must be told the width first.
  // It adds the text, 14 plus the inner spacing for an icon, and the padding on both sides; a
  // change in how the buttons are built must be followed here.
  const auto width = [&](const CardAction& action) {
    const std::string_view text = tr(language, action.label_key);
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x +
           (action.icon ? 14 + ImGui::GetStyle().ItemInnerSpacing.x : 0) +
           ImGui::GetStyle().FramePadding.x * 2;
  };
  for (const CardAction& action : graph_card_actions(object)) {
    row.next(width(action));
    if (card_action_button(frame, language, action)) graph_map_actions(frame.memory, action.action);
  }
  if (pods.empty()) return;
  // A single pod needs no menu: the button opens its logs directly, and the hover text names the
  // pod.
  if (pods.size() == 1) {
    const CardAction logs{"viewLogs", Icon::Log, graph_map_action(Code::Logs, pods.front().object)};
    row.next(width(logs));
    if (card_action_button(frame, language, logs)) graph_map_actions(frame.memory, logs.action);
    hover_text(pods.front().object.name);
    return;
  }
  // ImGui takes the ID from the part starting at ###, so the button stays the same item when the
  // count in its label changes, for example from (3) to (4).
  const std::string label = std::string(tr(language, "viewLogs")) + " (" +
                            std::to_string(pods.size()) + ")###graph-pod-logs";
  // Only the text before ### is visible, so only that part is measured.
  row.next(ImGui::CalcTextSize(label.c_str(), label.c_str() + label.find("###")).x +
           ImGui::GetStyle().FramePadding.x * 2);
  // OpenPopup and BeginPopup must use the same name at the same level of the ID stack, or the menu
  // would not appear.
  if (ImGui::Button(label.c_str())) ImGui::OpenPopup("graph-pod-logs-menu");
  hover_text(tr(language, "graphLogsOfPods"));
  // The limits apply to the next window begun, so they must be set right before BeginPopup. The
  // menu may grow up to 420 by 320.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(420, 320));
  if (ImGui::BeginPopup("graph-pod-logs-menu")) {
    pod_logs_menu_list(frame, pods, model);
    ImGui::EndPopup();
    ui::text_dump_resume();
  }
}

// Must be called inside an open popup, since a click closes the current one. It returns at the
// first click, so the buttons after it are not drawn in that frame, and true tells the caller that
// an action was sent.
bool node_context_menu_items(ui::Frame& frame, Language language, const GraphObjectRef& object) {
  for (const CardAction& action : graph_card_actions(object)) {
    if (card_action_button(frame, language, action)) {
      graph_map_actions(frame.memory, action.action);
      ImGui::CloseCurrentPopup();
      return true;
    }
  }
  return false;
}

void graph_card_pod_summary(ui::Frame& frame, Language language, const GraphModel& model,
                            std::size_t index) {
  if (index >= model.nodes.size()) return;
  const core::TopologyNode& node = model.nodes[index];
  const Palette& p = current_palette();
  // The wrap position limits the text to 340 points from the current cursor. Each push here has
  // its pop at the end, and the early return for a bad index comes before it.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 340);
  kind_icon(frame, node.kind, 16);
  ImGui::SameLine();
  map_label(frame, node.name, 13, std::nullopt, true);
  map_label(frame, node.namespace_name ? node.kind + " / " + *node.namespace_name : node.kind, 11,
            p.text_weak);
  status_cell(frame, language, node,
              index < model.status_ranks.size() ? model.status_ranks[index] : 2);
  for (const CardLine& line : pod_summary_lines(language, node)) card_line(frame, line, 12);
  ImGui::PopTextWrapPos();
}

void graph_bundle_card(ui::Frame& frame, Language language, const GraphModel& model,
                       const PodBundle& bundle) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 340);
  kind_icon(frame, "Pod", 16);
  ImGui::SameLine();
  map_label(frame, bundle_title_text(model, bundle), 13, std::nullopt, true);
  const std::vector<CardLine> lines = bundle_summary_lines(language, bundle);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The last line is the zoom hint and is drawn at size 11, the others at 12.
    card_line(frame, lines[i], i + 1 == lines.size() ? 11 : 12);
  }
  ImGui::PopTextWrapPos();
}

}  // namespace tarvelin::app
