/*
 * Draws the controls laid over the map views, their context menus and the hover cards, and turns
 * clicks into changes of the caller's state. The 2D functions write through the references in
 * View2d and record in view_moved whether the view left the fitted position, while the 3D
 * functions only raise reset_request. Both context menus give way to the shared node entries when
 * a target is set. The bodies of the cards come from the map_cards functions.
 */
#include "app/map/views/map_overlay.hpp"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/map/views/map_cards.hpp"
#include "app/map/views/map_panels.hpp"
#include "platform/ui/capture.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

// The strip's factors 1.25 and 0.8 are inverse, so one step in and one out returns to the same
// zoom unless a limit cut the first step short.
float zoom_step(float zoom, float factor) {
  return std::clamp(zoom * factor, zoom2d_min, zoom2d_max);
}

std::string zoom_percent_text(float zoom) {
  char buffer[32];
  const auto percent = static_cast<long>(std::lround(zoom * 100.0f));
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, percent);
  return std::string(buffer, end.ptr) + " %";
}

namespace {

// View2d is passed by value, but its members are references, so these writes reach the caller's
// centre and zoom. Clearing view_moved marks the view as fitted again.
void fit(View2d view, bool& view_moved, const FitView& fitted) {
  view.centre = fitted.centre;
  view.zoom = fitted.zoom;
  view_moved = false;
}

}  // namespace

void canvas_overlay_strip(ui::Frame& frame, Language language, View2d view, bool& view_moved,
                          std::optional<std::string>& selected, const FitView& fitted,
                          const MapRect&) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, ImGui::GetStyle().ItemSpacing.y));
  if (ImGui::Button(keyed(language, "graphResetView").c_str())) {
    fit(view, view_moved, fitted);
    // Reset also drops the selection; Fit below keeps it.
    selected.reset();
  }
  ImGui::SameLine();
  if (ImGui::Button(keyed(language, "graphFit").c_str())) fit(view, view_moved, fitted);
  hover_text("F");
  ImGui::SameLine();
  // Zooming about the canvas centre keeps the view's centre where it is.
  if (ImGui::Button("+##graph-zoom-in")) {
    view.zoom = zoom_step(view.zoom, 1.25f);
    view_moved = true;
  }
  hover_text(tr(language, "graphZoomIn"));
  ImGui::SameLine();
  map_label(frame, zoom_percent_text(view.zoom), 11, current_palette().text_weak);
  ImGui::SameLine();
  if (ImGui::Button("\xE2\x88\x92##graph-zoom-out")) {
    view.zoom = zoom_step(view.zoom, 0.8f);
    view_moved = true;
  }
  hover_text(tr(language, "graphZoomOut"));
  ImGui::PopStyleVar();
}

void canvas_context_menu(ui::Frame& frame, const std::optional<GraphObjectRef>& target,
                         Language language, View2d view, bool& view_moved,
                         std::optional<std::string>& selected, const FitView& fitted) {
  if (target) {
    node_context_menu_items(frame, language, *target);
    return;
  }
  if (ImGui::Button(keyed(language, "graphFit").c_str())) {
    fit(view, view_moved, fitted);
    // A plain button does not close the popup it sits in, as a menu item would, so each entry
    // closes it itself.
    ImGui::CloseCurrentPopup();
  }
  if (ImGui::Button(keyed(language, "graphResetView").c_str())) {
    fit(view, view_moved, fitted);
    selected.reset();
    ImGui::CloseCurrentPopup();
  }
}

void map3d_overlay_controls(ui::Frame&, Language language, bool& reset_request) {
  // The flag is only raised here, never lowered, so a request already pending survives a frame
  // without a click.
  if (ImGui::Button(keyed(language, "graphResetView").c_str())) reset_request = true;
}

void map3d_context_menu(ui::Frame& frame, const std::optional<GraphObjectRef>& target,
                        Language language, bool& reset_request) {
  if (target) {
    node_context_menu_items(frame, language, *target);
    return;
  }
  if (ImGui::Button(keyed(language, "graphResetView").c_str())) {
    reset_request = true;
    ImGui::CloseCurrentPopup();
  }
}

void node_hover_tooltip(ui::Frame& frame, Language language, const GraphModel& model,
                        std::size_t index) {
  ImGui::BeginTooltip();
  graph_card_pod_summary(frame, language, model, index);
  ImGui::EndTooltip();
  ui::text_dump_resume();
}

void bundle_hover_tooltip(ui::Frame& frame, Language language, const GraphModel& model,
                          std::span<const PodBundle> bundles, std::size_t bundle) {
  // An index past the end of the bundles draws no tooltip at all.
  if (bundle >= bundles.size()) return;
  ImGui::BeginTooltip();
  graph_bundle_card(frame, language, model, bundles[bundle]);
  ImGui::EndTooltip();
  ui::text_dump_resume();
}

void pinned_card(ui::Frame& frame, GraphMapPanel& panel, std::size_t index, Language language,
                 const GraphModel& model) {
  if (!panel.menu_preset) {
    graph_card_pod_summary(frame, language, model, index);
    return;
  }
  // A node without an object reference gets no entries.
  if (const auto object = node_object_ref(model, index)) {
    node_context_menu_items(frame, language, *object);
  }
}

}  // namespace tarvelin::app
