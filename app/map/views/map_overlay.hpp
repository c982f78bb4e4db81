#pragma once

// The controls that float over the map views, their context menus for empty
// space and for a node, the hover cards of the 2D canvas and its pinned card.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "app/map/layout/layout_carry.hpp"
#include "app/map/model/graph_model.hpp"
#include "app/map/state/map_state.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// The centre and zoom that fit the current layout into the canvas this frame.
struct FitView {
  MapPoint centre;
  float zoom = 1.0f;
};

// The 2D view the controls move: the panel's centre2d and zoom2d.
struct View2d {
  MapPoint& centre;
  float& zoom;
};

inline constexpr float zoom2d_min = 0.01f;
inline constexpr float zoom2d_max = 6.0f;

// The zoom times `factor`, kept within the 2D view's range.
float zoom_step(float zoom, float factor);
// The zoom in whole percent, rounded, then " %": 0.17826551 gives "18 %".
std::string zoom_percent_text(float zoom);

void canvas_overlay_strip(platform::ui::Frame& frame, Language language, View2d view,
                          bool& view_moved, std::optional<std::string>& selected,
                          const FitView& fit, const MapRect& canvas);
void canvas_context_menu(platform::ui::Frame& frame, const std::optional<GraphObjectRef>& target,
                         Language language, View2d view, bool& view_moved,
                         std::optional<std::string>& selected, const FitView& fit);
void map3d_overlay_controls(platform::ui::Frame& frame, Language language, bool& reset_request);
void map3d_context_menu(platform::ui::Frame& frame, const std::optional<GraphObjectRef>& target,
                        Language language, bool& reset_request);
void node_hover_tooltip(platform::ui::Frame& frame, Language language, const GraphModel& model,
                        std::size_t index);
void bundle_hover_tooltip(platform::ui::Frame& frame, Language language, const GraphModel& model,
                          std::span<const PodBundle> bundles, std::size_t bundle);
void pinned_card(platform::ui::Frame& frame, GraphMapPanel& panel, std::size_t index,
                 Language language, const GraphModel& model);

}  // namespace tarvelin::app
