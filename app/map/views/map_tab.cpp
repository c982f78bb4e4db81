/*
 * Draws one graph map tab per frame, from the locked panel state to the toolbar, notices, filter
 * rows, the map, its legend and the detail card. graph_map_tab takes the lock, polls the reader
 * and refreshes the visible set before it draws anything. waiting_or_failed then either fills the
 * body itself or lets map_body run, which relies on a read result being there. map_body stacks its
 * rows from the top and hands what is left to map_area, where split_map_area cuts the rectangles.
 */
#include "app/map/views/map_tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/map/scene/gpu3d.hpp"
#include "app/map/state/map_reader.hpp"
#include "app/map/state/map_state.hpp"
#include "app/map/views/bubbles_view.hpp"
#include "app/map/views/canvas_2d.hpp"
#include "app/map/views/map_cards.hpp"
#include "app/map/views/map_panels.hpp"
#include "app/map/views/view_3d.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

// The card needs a selection and a width strictly above 580: at exactly 580 the map keeps the full
// width. When shown, the card takes the full height at the right edge, while the map and the
// legend below it both end map_card_gap to its left.
MapAreas split_map_area(const MapRect& available, bool selected) {
  MapAreas areas;
  areas.card_shown = selected && available.max_x - available.min_x > 580;
  const float map_right =
      areas.card_shown ? available.max_x - map_card_width - map_card_gap : available.max_x;
  areas.map = {available.min_x, available.min_y, map_right, available.max_y - map_legend_height};
  areas.legend = {available.min_x, available.max_y - map_legend_height, map_right, available.max_y};
  if (areas.card_shown) {
    areas.card = {available.max_x - map_card_width, available.min_y, available.max_x,
                  available.max_y};
  }
  return areas;
}

// Gives a text only when the namespace list failed and the context is known, since both wordings
// name the context. A fallback namespace selects the wording that also names that namespace.
std::optional<std::string> namespace_list_notice(Language language, const ReadResult& result) {
  if (!result.namespace_error || !result.context) return std::nullopt;
  if (result.fallback_namespace) {
    return tr_format(tr(language, "graphNamespacesUnlistedOwn"),
                     {{"context", *result.context},
                      {"error", *result.namespace_error},
                      {"namespace", *result.fallback_namespace}});
  }
  return tr_format(tr(language, "graphNamespacesUnlistedNodes"),
                   {{"context", *result.context}, {"error", *result.namespace_error}});
}

// Names at most the first three errors, joined by "; ", and counts the rest. With five errors the
// text lists three and appends the "more" text with count 2, while the plural form is still chosen
// by the full five.
std::optional<std::string> partial_read_notice(Language language, const ReadResult& result) {
  if (result.read_errors.empty()) return std::nullopt;
  constexpr std::size_t named = 3;
  std::string failed;
  for (std::size_t i = 0; i < std::min(named, result.read_errors.size()); ++i)
    failed += (i == 0 ? "" : "; ") + result.read_errors[i];
  if (result.read_errors.size() > named)
    failed += tr_format(tr(language, "graphReadsFailedMore"),
                        {{"count", std::to_string(result.read_errors.size() - named)}});
  return tr_plural(language, "graphReadsFailed",
                   static_cast<std::int64_t>(result.read_errors.size()), {{"errors", failed}});
}

namespace {

void place(const MapRect& rect) { ImGui::SetCursorScreenPos(ImVec2(rect.min_x, rect.min_y)); }

// Clamped because a short area can put a rectangle's bottom above its top: split_map_area
// subtracts the legend height without checking that it fits.
ImVec2 size_of(const MapRect& rect) {
  return ImVec2(std::max(0.0f, rect.max_x - rect.min_x), std::max(0.0f, rect.max_y - rect.min_y));
}

// The waiting and failure states; true when one was drawn.
bool waiting_or_failed(ui::Frame& frame, GraphMapPanel& panel, Language language) {
  const Palette& p = current_palette();
  if (!panel.latest) {
    graph_status_line(frame, tr(language, "loadingKubernetesResources"));
    return true;
  }
  const ReadResult& latest = *panel.latest;
  // A cluster that cannot be reached reads as no objects at all, its only
  // trace the failed namespace list: that is a failed read, not an empty map.
  const bool unreachable = latest.outcome && latest.outcome->model->nodes.empty() &&
                           latest.namespace_error && !latest.partial;
  // A usable outcome ends the check here, even if some reads failed; map_body shows those failures
  // as notices above the map.
  if (latest.outcome && !unreachable) return false;
  add_space(12);
  // The kubeconfig error is reported only while no context is known; with a context, the read
  // failure below is the message.
  if (!latest.context && latest.kubeconfig_error) {
    map_label(frame, tr(language, "graphKubeconfigUnreadable"), 15, p.error);
    ImGui::PushTextWrapPos(0);
    map_label(frame, *latest.kubeconfig_error, 13, p.text_weak);
    ImGui::PopTextWrapPos();
    return true;
  }
  if (!latest.context && !unreachable) {
    map_label(frame, tr(language, "emptyNoContextTitle"), 15, std::nullopt, true);
    map_label(frame, tr(language, "emptyNoContextHint"), 13, p.text_weak);
    return true;
  }
  map_label(frame, tr_format(tr(language, "graphReadFailed"), {{"context", *latest.context}}), 15,
            p.error);
  ImGui::PushTextWrapPos(0);
  // In the unreachable case the outcome holds a model, so error() must not be called on it; the
  // text comes from the namespace error instead.
  map_label(frame, unreachable ? *latest.namespace_error : latest.outcome.error(), 13, p.text_weak);
  ImGui::PopTextWrapPos();
  const std::string label = std::string(tr(language, "refresh")) + "###graph-failed-refresh";
  if (ImGui::Button(label.c_str())) send_read_request(panel.reader, {ReadRequest::Refresh{}});
  return true;
}

// Bubbles win over both other views. The 3D view needs the panel's wish, an available GPU path and
// this slot as the current owner; if one of them is absent, the 2D canvas is drawn in the same
// rectangle.
void draw_view(ui::Frame& frame, GraphMapPanel& panel, Language language, const MapRect& rect) {
  place(rect);
  if (panel.show_3d && graph3d_available.load()) {
    if (panel.bubbles) {
      graph_bubbles_view(frame, language, panel, rect);
    } else if (graph3d_owner.load() == panel.slot) {
      graph_view_3d(frame, language, panel, rect);
    } else {
      graph_canvas_2d(frame, language, panel, rect);
    }
  } else if (panel.bubbles) {
    graph_bubbles_view(frame, language, panel, rect);
  } else {
    graph_canvas_2d(frame, language, panel, rect);
  }
}

void map_area(ui::Frame& frame, GraphMapPanel& panel, Language language, const ModelPair& pair) {
  if (!panel.layout) {
    graph_status_line(frame, tr_format(tr(language, "graphLayingOut"),
                                       {{"count", std::to_string(panel.visible_count)}}));
    return;
  }
  // The order of the cases matters: while the read is partial, an empty set may still fill up, so
  // it shows as loading. Only a finished read may be called free of failures, and only with the
  // filter at its defaults, because otherwise the filter itself may be hiding the objects.
  if (panel.visible_count == 0) {
    if (panel.latest->partial) {
      graph_status_line(frame, tr(language, "loadingKubernetesResources"));
      return;
    }
    add_space(24);
    if (panel.filter.view == GraphView::Failures && filter_at_defaults(panel.filter)) {
      no_failures_state(frame, language, pair.model->nodes.size(), panel.filter.view);
    } else {
      nothing_visible_state(frame, language, panel.filter);
    }
    return;
  }
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImVec2 avail = ImGui::GetContentRegionAvail();
  // The dock's region can reach past the window's edge; the rows stop at it.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  avail.x =
      std::min(avail.x, viewport->WorkPos.x + viewport->WorkSize.x - ImGui::GetCursorScreenPos().x);
  avail.y =
      std::min(avail.y, viewport->WorkPos.y + viewport->WorkSize.y - ImGui::GetCursorScreenPos().y);
  // The clamp keeps the rectangle from turning inside out when the cursor already lies past the
  // window's edge.
  const MapRect available{origin.x, origin.y, origin.x + std::max(0.0f, avail.x),
                          origin.y + std::max(0.0f, avail.y)};
  const MapAreas areas = split_map_area(available, selected_node_index(panel).has_value());
  // Set before the view is drawn; whatever ran earlier in this frame still saw the previous
  // frame's rectangle.
  panel.canvas_rect = areas.map;
  draw_view(frame, panel, language, areas.map);
  place(areas.legend);
  if (ImGui::BeginChild("graph-legend-band", size_of(areas.legend), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
    legend_strip(frame, panel, language);
  }
  // ImGui wants EndChild after each BeginChild, even one that returned false, so it stays outside
  // the if.
  ImGui::EndChild();
  if (areas.card_shown) {
    // Looked up again because draw_view gets the panel as mutable and the selection may have
    // changed since the split. If it is gone, the card's column stays blank for this frame.
    if (const auto index = selected_node_index(panel)) {
      place(areas.card);
      bool close = false;
      if (ImGui::BeginChild("graph-card-column", size_of(areas.card), false,
                            ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
        close = show_detail_card(frame, language, panel, *index);
      }
      ImGui::EndChild();
      // The selection is cleared only after the card is drawn and its child closed, so the index
      // stays in use no longer than needed.
      if (close) panel.selected.reset();
    }
  }
  // The parts were placed at absolute positions, so the cursor goes back to the start and one
  // dummy item claims the whole area in the parent's layout.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(size_of(available));
}

// Must run only after waiting_or_failed returned false: panel.latest and the model are
// dereferenced here without a check.
void map_body(ui::Frame& frame, GraphMapPanel& panel, Language language) {
  const ModelPair& pair = *latest_model(panel);
  if (const auto notice = namespace_list_notice(language, *panel.latest)) {
    ImGui::PushTextWrapPos(0);
    map_label(frame, *notice, 13, current_palette().warning);
    ImGui::PopTextWrapPos();
  }
  if (const auto notice = partial_read_notice(language, *panel.latest)) {
    ImGui::PushTextWrapPos(0);
    map_label(frame, *notice, 13, current_palette().warning);
    ImGui::PopTextWrapPos();
  }
  // The counts and the attention list walk the model, so they are kept and remade only when
  // another model arrives. Filter changes don't touch them, as they cover the whole model and not
  // the visible set.
  if (!panel.panel_figures || panel.panel_figures->model != pair.model) {
    panel.panel_figures = ModelPanelFigures{
        pair.model, namespace_and_kind_counts(pair.model->nodes), attention_list(*pair.model)};
  }
  const NamespaceKindCounts& counts = panel.panel_figures->counts;
  graph_filter_bar(frame, panel, language, counts.namespaces);
  if (panel.open_picker != 2) namespace_kind_picker(frame, panel, language, counts);
  const std::vector<std::size_t>& attention = panel.panel_figures->attention;
  if (!attention.empty()) {
    // Measured after the notices and the filter rows, so the attention list is offered only the
    // height they left.
    const float height = ImGui::GetContentRegionAvail().y;
    const AttentionRequests requests =
        attention_panel(frame, language, attention, panel.attention_open, *pair.model, height);
    apply_attention_requests(frame.memory, panel, requests);
  }
  // The notice gets the two filter flags by reference and can switch them; the map is still drawn
  // below it.
  if (too_dense(panel)) {
    graph_too_dense_notice(frame, language, panel.filter.hide_healthy,
                           panel.filter.hide_config_storage, panel_dense_counts(panel, pair));
  }
  map_area(frame, panel, language, pair);
}

}  // namespace

void graph_map_tab(ui::Frame& frame, Language language, std::uint8_t slot,
                   const MapStartPresets& presets) {
  // Declared before the lock and so destroyed after it, which keeps the mutex alive until it is
  // released.
  const std::shared_ptr<GraphMapShared> shared =
      graph_map_panel_state(frame.memory, slot, [&frame, &presets](std::uint8_t s) {
        return new_graph_map_panel(s, std::make_shared<ui::UiHandle>(frame.ui), presets);
      });
  // Held until the function returns, so all drawing and each widget's edit of the panel happen
  // under it. Code called from here must not lock this mutex again.
  std::lock_guard lock(shared->mutex);
  GraphMapPanel& panel = shared->panel;
  // Milliseconds since the reader was created, stored on each drawn frame and before the poll.
  panel.reader.last_drawn_ms->store(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     MapClock::now() - panel.reader.created_at)
                                     .count()));
  // Polling comes first, so that a result that has just arrived is already part of the visible set
  // worked out for this frame.
  poll_graph_read(panel);
  refresh_visible_graph(panel);
  // Asks for another frame within a second, so polling goes on without any input.
  frame.ui.request_repaint_after(std::chrono::seconds(1), "graph map tab");
  // The dock gives the body a left margin only; the same margin at the right
  // and a child of its own keep every row inside the tab.
  ImVec2 avail = ImGui::GetContentRegionAvail();
  // The dock's region can reach past the window's edge; the rows stop at it.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  avail.x =
      std::min(avail.x, viewport->WorkPos.x + viewport->WorkSize.x - ImGui::GetCursorScreenPos().x);
  avail.y =
      std::min(avail.y, viewport->WorkPos.y + viewport->WorkSize.y - ImGui::GetCursorScreenPos().y);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // ImGui reads a child size of zero or less as relative to the remaining space: a width of 6 less
  // the margin of 10 would give -4 and a child reaching almost to the region's edge. The floor of
  // 1 rules that out.
  const bool open = ImGui::BeginChild(
      "graph-map-body", ImVec2(std::max(1.0f, avail.x - 10), std::max(1.0f, avail.y - 8)), false,
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
          ImGuiWindowFlags_NoBackground);
  // Popped right after BeginChild, so that windows opened inside the body get the usual padding
  // again.
  ImGui::PopStyleVar();
  if (open) {
    graph_map_toolbar(frame, panel, language);
    if (!waiting_or_failed(frame, panel, language)) map_body(frame, panel, language);
  }
  ImGui::EndChild();
}

}  // namespace tarvelin::app
