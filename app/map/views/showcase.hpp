#pragma once

// The about page's live map: an ordinary Graph Map whose view an automatic
// camera steers towards the object of the latest cluster event, drawn by the
// 2D canvas or the 3D map. A user's move is reported so the page can pause
// the camera; afterwards the camera blends back from where the user left it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/map/layout/map_layout.hpp"
#include "app/map/scene/orbit_camera.hpp"
#include "app/map/state/map_state.hpp"
#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::async {
class Waker;
}
namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

inline constexpr std::uint8_t showcase_slot = 255;

struct ShowcaseView2d {
  MapPoint centre;
  float zoom = 1.0f;

  friend bool operator==(const ShowcaseView2d&, const ShowcaseView2d&) = default;
};

// Holds the shared 3D view while it lives; gives it back to the tab that had
// it unless another tab took it in between.
class Graph3dClaim {
 public:
  Graph3dClaim() = default;
  static Graph3dClaim take();
  Graph3dClaim(Graph3dClaim&& other) noexcept;
  Graph3dClaim& operator=(Graph3dClaim&& other) noexcept;
  Graph3dClaim(const Graph3dClaim&) = delete;
  Graph3dClaim& operator=(const Graph3dClaim&) = delete;
  ~Graph3dClaim();

 private:
  void release();
  std::optional<std::uint8_t> previous_;
};

struct ShowcaseState {
  GraphMapPanel panel;
  std::optional<ShowcaseView2d> resume_view;
  std::optional<OrbitCamera> resume_camera;
  float base_yaw = 0;
  Graph3dClaim claim;
};

struct ShowcaseInput {
  std::optional<std::string> focus;  // a node id
  float focus_progress = 0;          // 0 not started .. 1 arrived
  float resume_blend = 1;            // 0 the user's view .. 1 fully automatic
  float clock = 0;                   // seconds, for the yaw drift
  bool paused = false;
};

// The map of slot 255 on `context` with the default filter and no presets
// but the size mode, the city and the counts of `presets`; in 3D, taking the shared 3D view, when
// the 3D renderer is available.
ShowcaseState new_showcase_state(std::optional<std::string> context,
                                 std::shared_ptr<platform::async::Waker> repaint,
                                 const MapStartPresets& presets);

// True when the live map draws in 3D: on, available, and no tab holds the view.
bool showcase_draws_3d(const GraphMapPanel& panel);

// The automatic cameras; `focus` is the focus node's layout position with its
// status rank, `progress` clamped to 0..1.
struct ShowcaseFocus {
  MapPoint position;
  std::uint8_t status_rank = 2;
};
OrbitCamera showcase_camera_3d(const MapRect& bounds, const std::optional<ShowcaseFocus>& focus,
                               float progress, float base_yaw, float clock);
ShowcaseView2d showcase_view_2d(const MapRect& bounds, const MapRect& rect,
                                const std::optional<MapPoint>& focus, float progress);
// The 3D distance and 2D zoom at full focus, from the fit distance and fit zoom.
float showcase_focus_distance(float fit_distance);
float showcase_focus_zoom(float fit_zoom);
// From the user's camera or view back to the automatic one; 0 gives the resume.
OrbitCamera blend_camera(const OrbitCamera& resume, const OrbitCamera& automatic, float blend);
ShowcaseView2d blend_view(const ShowcaseView2d& resume, const ShowcaseView2d& automatic,
                          float blend);

// Draws the live map into `rect`; true when the user changed the view in
// this frame. Nothing is drawn, and false returned, before a layout exists.
bool graph_showcase(ShowcaseState& state, platform::ui::Frame& frame, Language language,
                    const MapRect& rect, const ShowcaseInput& input);

}  // namespace tarvelin::app
