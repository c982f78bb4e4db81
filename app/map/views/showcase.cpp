/*
 * Steers the live map by playing the automatic camera against the ordinary map view. Each frame
 * graph_showcase computes a camera from the layout bounds and the focus, writes it into the panel,
 * lets the 2D or 3D view draw and take input, and compares what the view left there with what it
 * wrote. A difference is the user's move: it is stored as the resume value, from which later
 * frames blend back. Graph3dClaim guards the atomic owner of the 3D view, which is shared with the
 * tabs and decides between 3D and 2D anew in each frame.
 */
#include "app/map/views/showcase.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/map/scene/gpu3d.hpp"
#include "app/map/scene/scene3d.hpp"
#include "app/map/state/map_reader.hpp"
#include "app/map/views/canvas_2d.hpp"
#include "app/map/views/view_3d.hpp"

namespace tarvelin::app {

namespace {

// Keeps the fit distance positive for an empty or tiny layout: 3 / 0.3827 * 0.6 is about 4.7.
constexpr float min_scene_radius = 3.0f;
constexpr float sin_half_fov = 0.38268346f;
// Yaw added per clock second. graph_showcase subtracts the same product when it rebases base_yaw,
// so both places must use this constant.
constexpr float yaw_drift = 0.05f;
constexpr float free_pitch = 0.62f;
constexpr float focus_pitch_change = -0.12f;
// Taken off the whole width and the whole height, which leaves 24 on each side of a centred map.
constexpr float fit_margin = 48.0f;
constexpr float min_zoom = 0.01f;
constexpr float max_fit_zoom = 1.25f;
constexpr float max_zoom = 6.0f;

bool finite_bounds(const MapRect& b) {
  return std::isfinite(b.min_x) && std::isfinite(b.min_y) && std::isfinite(b.max_x) &&
         std::isfinite(b.max_y);
}
// False for NaN edges too, because comparisons with NaN are false. A true result makes width and
// height positive, so callers may divide by them.
bool spread(const MapRect& b) { return b.max_x > b.min_x && b.max_y > b.min_y; }

float lerp(float from, float to, float k) { return from + (to - from) * k; }

// Geometric between two positive values, so zooming feels even.
float geometric(float from, float to, float k) {
  // From 1 to 4 at k = 0.5 this gives 2, where the linear mix would give 2.5.
  if (from > 0 && to > 0) return from * std::pow(to / from, k);
  return lerp(from, to, k);
}

// Height at which the 3D camera aims for a focus of this status rank; ranks other than Failed and
// Warning aim at 0.
float scene_height(std::uint8_t rank) {
  if (rank == static_cast<std::uint8_t>(StatusRank::Failed)) return 4.0f;
  if (rank == static_cast<std::uint8_t>(StatusRank::Warning)) return 2.0f;
  return 0.0f;
}

// Exact comparison is enough: one side is the value just written to the panel, so an untouched
// camera comes back equal.
bool cameras_equal(const OrbitCamera& a, const OrbitCamera& b) {
  return a.yaw == b.yaw && a.pitch == b.pitch && a.distance == b.distance && a.target == b.target;
}

}  // namespace

// [SECTION] The 3D claim

Graph3dClaim Graph3dClaim::take() {
  Graph3dClaim claim;
  // Reads and clears the owner in one atomic step. The previous owner may itself be
  // graph3d_no_owner; release then stores that value again.
  claim.previous_ = graph3d_owner.exchange(graph3d_no_owner);
  return claim;
}

// The source must end up empty, or its destructor would give the view back while this claim still
// holds it. Moving a std::optional alone leaves the source engaged.
Graph3dClaim::Graph3dClaim(Graph3dClaim&& other) noexcept
    : previous_(std::exchange(other.previous_, std::nullopt)) {}

Graph3dClaim& Graph3dClaim::operator=(Graph3dClaim&& other) noexcept {
  if (this != &other) {
    // The claim held so far is given back first; overwriting previous_ would lose the tab to
    // restore.
    release();
    previous_ = std::exchange(other.previous_, std::nullopt);
  }
  return *this;
}

Graph3dClaim::~Graph3dClaim() { release(); }

void Graph3dClaim::release() {
  // An empty claim has nothing to give back, which also makes a second release harmless.
  if (!previous_) return;
  // A tab that switched to 3D meanwhile keeps the view.
  std::uint8_t expected = graph3d_no_owner;
  // Stores only while the owner is still none. If tab 2 had the view and tab 5 took it meanwhile,
  // the owner stays 5.
  graph3d_owner.compare_exchange_strong(expected, *previous_);
  previous_.reset();
}

// [SECTION] State

ShowcaseState new_showcase_state(std::optional<std::string> context,
                                 std::shared_ptr<platform::async::Waker> repaint,
                                 const MapStartPresets& presets) {
  ShowcaseState state;
  // The presets are applied here first; the assignments below then override those the live map
  // must not follow.
  state.panel = new_graph_map_state(showcase_slot, std::move(context), std::move(repaint), presets);
  GraphMapPanel& panel = state.panel;
  panel.filter = GraphFilters{};
  panel.select_preset.reset();
  panel.zoom_preset.reset();
  panel.tooltip_preset = false;
  panel.menu_preset = false;
  panel.bubbles = false;
  panel.sweep_started.reset();
  panel.showcase = true;
  panel.view_moved = true;
  panel.fit_pending = false;
  panel.show_3d = graph3d_available.load();
  // A map that starts in 2D takes no claim, so the tab that owns the 3D view keeps it.
  if (panel.show_3d) state.claim = Graph3dClaim::take();
  return state;
}

bool showcase_draws_3d(const GraphMapPanel& panel) {
  // The owner is none while the claim holds, so a tab that takes the view turns the live map to 2D
  // from the next frame.
  return panel.show_3d && graph3d_available.load() && graph3d_owner.load() == graph3d_no_owner;
}

// [SECTION] Automatic cameras

float showcase_focus_distance(float fit) {
  // 22% of the fit distance, but at least 4 and at most the fit: 100 gives 22, 10 gives 4, and 3
  // stays 3. The inner min keeps the lower bound from passing the upper one, as std::clamp
  // requires.
  return std::clamp(0.22f * fit, std::min(fit, 4.0f), fit);
}

float showcase_focus_zoom(float fit) {
  // Four times the fit zoom, capped at 1.4 or at the fit if that is larger: 0.2 gives 0.8, 0.5
  // gives 1.4, 2 stays 2.
  return std::clamp(std::min(std::max(4 * fit, fit), std::max(fit, 1.4f)), min_zoom, max_zoom);
}

OrbitCamera showcase_camera_3d(const MapRect& bounds, const std::optional<ShowcaseFocus>& focus,
                               float progress, float base_yaw, float clock) {
  // std::clamp would pass NaN through, so it is turned into 0 first.
  const float k = std::clamp(std::isnan(progress) ? 0.0f : progress, 0.0f, 1.0f);
  Vec3 centre{0, 0, 0};
  float radius = min_scene_radius;
  if (spread(bounds)) {
    // Layout x and y become scene x and z; the scene's y axis is height.
    centre = {(bounds.min_x + bounds.max_x) / 2 * scene_scale, 1.0f,
              (bounds.min_y + bounds.max_y) / 2 * scene_scale};
    // Half the diagonal of the bounds, in scene units.
    radius = std::max(
        std::hypot(bounds.max_x - bounds.min_x, bounds.max_y - bounds.min_y) * scene_scale * 0.5f,
        min_scene_radius);
  }
  const float fit = radius / sin_half_fov * 0.6f;
  OrbitCamera camera{base_yaw + yaw_drift * clock, free_pitch, fit, centre};
  if (focus) {
    const float near = showcase_focus_distance(fit);
    // Geometric, like the 2D zoom: from 100 to 22, half way is about 46.9 rather than 61.
    camera.distance = fit > 0 && near > 0 ? fit * std::pow(near / fit, k) : lerp(fit, near, k);
    const Vec3 aim{focus->position.x * scene_scale, scene_height(focus->status_rank),
                   focus->position.y * scene_scale};
    for (std::size_t i = 0; i < 3; ++i) camera.target[i] = lerp(centre[i], aim[i], k);
    camera.pitch = free_pitch + focus_pitch_change * k;
  }
  return camera;
}

ShowcaseView2d showcase_view_2d(const MapRect& bounds, const MapRect& rect,
                                const std::optional<MapPoint>& focus, float progress) {
  const float k = std::clamp(std::isnan(progress) ? 0.0f : progress, 0.0f, 1.0f);
  MapPoint centre{(bounds.min_x + bounds.max_x) / 2, (bounds.min_y + bounds.max_y) / 2};
  float fit = 1.0f;
  if (spread(bounds)) {
    // For a 1000 by 600 rectangle and bounds of 2000 by 1000 the factors are 0.476 and 0.552, and
    // the smaller one fits both. The floor of 1 keeps them positive in a rectangle smaller than
    // the margin.
    const float across =
        std::max(rect.max_x - rect.min_x - fit_margin, 1.0f) / (bounds.max_x - bounds.min_x);
    const float down =
        std::max(rect.max_y - rect.min_y - fit_margin, 1.0f) / (bounds.max_y - bounds.min_y);
    // std::min with a NaN depends on the argument order, so a NaN axis is dropped explicitly.
    const float smaller = std::isnan(across) ? down
                          : std::isnan(down) ? across
                                             : std::min(across, down);
    fit = std::isnan(smaller) ? 1.0f : std::clamp(smaller, min_zoom, max_fit_zoom);
  } else if (!finite_bounds(bounds)) {
    // Finite bounds without area, such as a single point, keep their midpoint at zoom 1; infinite
    // or NaN bounds fall back to the origin.
    centre = {0, 0};
  }
  ShowcaseView2d view{centre, fit};
  if (focus) {
    view.centre = {lerp(centre.x, focus->x, k), lerp(centre.y, focus->y, k)};
    const float near = showcase_focus_zoom(fit);
    view.zoom = std::clamp(fit * std::pow(near / fit, k), min_zoom, max_zoom);
  }
  return view;
}

OrbitCamera blend_camera(const OrbitCamera& resume, const OrbitCamera& automatic, float blend) {
  const float b = std::max(blend, 0.0f);
  OrbitCamera out;
  // Plain mixing without wrapping is enough: base_yaw is rebased to the resume yaw, so the two
  // yaws differ just by the drift since then.
  out.yaw = lerp(resume.yaw, automatic.yaw, b);
  out.pitch = lerp(resume.pitch, automatic.pitch, b);
  for (std::size_t i = 0; i < 3; ++i)
    out.target[i] = lerp(resume.target[i], automatic.target[i], b);
  out.distance = geometric(resume.distance, automatic.distance, b);
  return out;
}

ShowcaseView2d blend_view(const ShowcaseView2d& resume, const ShowcaseView2d& automatic,
                          float blend) {
  const float b = std::max(blend, 0.0f);
  ShowcaseView2d out;
  out.centre = {lerp(resume.centre.x, automatic.centre.x, b),
                lerp(resume.centre.y, automatic.centre.y, b)};
  out.zoom = std::clamp(geometric(resume.zoom, automatic.zoom, b), min_zoom, max_zoom);
  return out;
}

// [SECTION] The frame

bool graph_showcase(ShowcaseState& state, platform::ui::Frame& frame, Language language,
                    const MapRect& rect, const ShowcaseInput& input) {
  GraphMapPanel& panel = state.panel;
  const bool three_d = showcase_draws_3d(panel);
  if (!panel.layout || !panel.layout->model) return false;
  const GraphLayout& layout = *panel.layout;

  std::optional<std::size_t> focus_index;
  // The focus counts while the camera runs, has started moving and the id is in the layout's
  // model. Otherwise the selection is cleared below, also while paused.
  if (input.focus && !input.paused && input.focus_progress > 0) {
    if (const auto found = layout.model->index_of.find(*input.focus);
        found != layout.model->index_of.end()) {
      focus_index = found->second;
    }
  }
  if (focus_index) {
    panel.selected = *input.focus;
  } else {
    panel.selected.reset();
  }
  const float k = std::clamp(input.focus_progress, 0.0f, 1.0f);
  std::optional<MapPoint> focus_position;
  if (focus_index && *focus_index < layout.base.positions.size()) {
    focus_position = layout.base.positions[*focus_index];
  }
  const MapRect& bounds = layout.base.bounds;
  const float drift = yaw_drift * input.clock;

  if (three_d) {
    std::optional<ShowcaseFocus> focus;
    if (focus_position) {
      const std::uint8_t rank = *focus_index < layout.model->status_ranks.size()
                                    ? layout.model->status_ranks[*focus_index]
                                    : static_cast<std::uint8_t>(StatusRank::Other);
      focus = ShowcaseFocus{*focus_position, rank};
    }
    OrbitCamera camera = showcase_camera_3d(bounds, focus, k, state.base_yaw, input.clock);
    if (input.paused) {
      // While paused the camera is what the last frame left in the panel; without one the
      // automatic camera is the start.
      if (panel.camera3d) camera = *panel.camera3d;
    } else if (state.resume_camera && input.resume_blend < 1) {
      camera = blend_camera(*state.resume_camera, camera, input.resume_blend);
    }
    // Must be set before the call: graph_view_3d starts from this camera and writes back the one
    // its input produced.
    panel.camera3d = camera;
    graph_view_3d(frame, language, panel, rect);
    const bool changed = !panel.camera3d || !cameras_equal(*panel.camera3d, camera);
    if (input.paused || changed) {
      state.resume_camera = panel.camera3d.value_or(camera);
      // Makes the automatic yaw continue from the user's: yaw 1.0 at clock 10 has drift 0.5, so
      // the base becomes 0.5 and the sum is 1.0 again.
      state.base_yaw = state.resume_camera->yaw - drift;
      return changed;
    }
    // The way back is complete; a kept value would pull a later blend to an outdated camera.
    if (input.resume_blend >= 1) state.resume_camera.reset();
    return false;
  }

  ShowcaseView2d view = showcase_view_2d(bounds, rect, focus_position, k);
  if (input.paused) {
    view = {panel.centre2d, panel.zoom2d};
  } else if (state.resume_view && input.resume_blend < 1) {
    view = blend_view(*state.resume_view, view, input.resume_blend);
  }
  panel.centre2d = view.centre;
  panel.zoom2d = view.zoom;
  panel.view_moved = true;
  panel.fit_pending = false;  // the showcase places the view itself
  graph_canvas_2d(frame, language, panel, rect);
  // The canvas writes the user's pan and zoom into these same fields, so a difference from the
  // view set above is a move.
  const bool changed = panel.zoom2d != view.zoom || panel.centre2d != view.centre;
  if (input.paused || changed) {
    state.resume_view = ShowcaseView2d{panel.centre2d, panel.zoom2d};
    return changed;
  }
  if (input.resume_blend >= 1) state.resume_view.reset();
  return false;
}

}  // namespace tarvelin::app
