#pragma once

// The sizing chart: every pod placed by usage (x) against its request (y)
// on shared log axes, with the diagonal "usage = requests", wheel zoom,
// drag panning, a double-click back to every pod, labels on the most
// over- and under-requested pods, and a card for the hovered pod. Its one
// state is the zoomed view under the caller's chart id; it reads the
// selected and the list-hovered pod from the UI memory.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnosis/sections/sizing_model.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct DiagState;

using SizingFormatter = std::function<std::string(double)>;

struct SizingChartClick {
  bool clicked = false;
  std::optional<std::size_t> index;  // the hovered point
};

// `points` is not empty; `chart_id` is one per chart and resource.
SizingChartClick draw_sizing_chart(platform::ui::Frame& frame, Language language,
                                   const std::vector<SizingPoint>& points,
                                   const SizingFormatter& formatter, std::string_view chart_id,
                                   float width, float height, std::string_view axis_key,
                                   const std::optional<std::string>& zoom_preset);

// The hovered pod's card: name, namespace, the two figure lines and how
// selecting works.
void sizing_pod_hover_card(platform::ui::Frame& frame, std::string_view first_line,
                           std::string_view second_line, const SizingPoint& point,
                           Language language, bool selected);

// A selectable 11-point text: the toggles of the sizing and events toolbars.
bool small_toggle(platform::ui::Frame& frame, std::string_view text, std::string_view id,
                  bool selected);

// The Now / History buttons; a click writes DiagState's sizing mode.
void sizing_mode_switch(platform::ui::Frame& frame, Language language, DiagState& state,
                        bool history_shown);

// The UI memory entries the sizing views share.
std::optional<SizingPodKey> read_sizing_selection(platform::ui::Frame& frame);
void clear_sizing_selection(platform::ui::Frame& frame);
std::optional<SizingPodKey> read_sizing_list_hover(platform::ui::Frame& frame);
void sizing_list_hover(platform::ui::Frame& frame, const std::optional<SizingPodKey>& key);
// Removes the entry when the view is the full one, else stores it.
void store_sizing_zoom(platform::ui::Frame& frame, const SizingChartView& visible,
                       const SizingChartView& full, std::string_view chart_id);
bool has_sizing_zoom(platform::ui::Frame& frame, std::string_view chart_id);

}  // namespace tarvelin::app
