#pragma once

// The bubbles view: every visible pod as a circle inside its namespace inside its cluster node.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/map/layout/map_layout.hpp"
#include "app/map/state/bubble_layout.hpp"
#include "app/map/state/map_state.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/theme.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// What the view shows: the world point at the view's centre and the screen
// points per world unit.
struct BubbleCamera {
  MapPoint centre;
  float zoom = 1.0f;
};

inline constexpr float bubbles_zoom_min = 0.01f;
inline constexpr float bubbles_zoom_max = 6.0f;

// The camera that shows `world` inside `view` with a 48-point margin, never
// closer than 1.25.
BubbleCamera fit_bubbles(const MapRect& world, const MapRect& view);

// The sweep's camera at `now` for a sweep started at `started` (input clock
// seconds): a tour of the namespace circles; none when there are none.
std::optional<BubbleCamera> bubble_sweep_camera(const BubbleLayout& layout, double started,
                                                double now, const MapRect& view);

// The wheel's zoom about `anchor`: smooth scroll `dy` first, then a pinch `factor`.
BubbleCamera bubble_zoom(BubbleCamera camera, float dy, float factor, MapPoint anchor,
                         const MapRect& view);

// The circle under `pointer` (a position in `layout.circles`): the last pod
// that holds it, else the first cluster node circle that does; namespace
// circles and the circle of pods without a node are never hit.
std::optional<std::size_t> bubble_hit(const BubbleLayout& layout, const BubbleCamera& camera,
                                      const MapRect& view, MapPoint pointer);

// A palette colour with every channel (alpha too) scaled by `f` and rounded
// down after adding 0.5: premultiplied, as the fills of the circles are.
Rgba scale_premultiplied(Rgba colour, float f);

// Draws into `rect` (screen points) and updates the state; the state is locked by the caller.
void graph_bubbles_view(platform::ui::Frame& frame, Language language, GraphMapPanel& panel,
                        const MapRect& rect);

}  // namespace tarvelin::app
