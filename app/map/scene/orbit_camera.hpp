#pragma once

// The orbit camera of the 3D map: its state, the view-projection and ground
// ray every part of the map shares, and the per-frame moves (flight, sweep,
// orbit, pan, zoom, idle rotation). Scene units, radians, points; depth in
// [0, 1] as the shader expects before its own remap.

#include <array>
#include <optional>

namespace tarvelin::app {

using Vec3 = std::array<float, 3>;

struct OrbitCamera {
  float yaw = 0.0f;
  float pitch = 0.75f;  // within [-1.45, 1.45]
  float distance = 1.0f;
  Vec3 target{};

  friend bool operator==(const OrbitCamera&, const OrbitCamera&) = default;
};

struct CameraFlight {
  OrbitCamera from;
  OrbitCamera to;
  double start = 0.0;  // seconds of the input clock
};

// Zero vectors where a direction is undefined (a camera looking straight down).
struct CameraBasis {
  Vec3 eye{}, forward{}, right{}, up{};
};

struct ScreenRect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

inline constexpr float pitch_limit = 1.45f;
inline constexpr float tan_half_fov = 0.41421357f;

CameraBasis camera_basis(const OrbitCamera& camera);
float fit_distance(float radius);
// Column-major, for column vectors: projection * view.
std::array<float, 16> camera_projection(const OrbitCamera& camera, float aspect);
// The point of the plane y = 0 under a screen point, if the ray reaches it.
std::optional<Vec3> ray_to_ground(const OrbitCamera& camera, const ScreenRect& rect,
                                  std::array<float, 2> point);

// Yaw 0, pitch 0.75, framing the scene.
OrbitCamera default_camera(Vec3 scene_centre, float scene_radius);

// The camera of the sweep between two framed areas (centre on the ground,
// radius); yaw and pitch stay.
OrbitCamera sweep_camera(OrbitCamera camera, Vec3 from_centre, float from_radius, Vec3 to_centre,
                         float to_radius, float progress);

// A flight toward a clicked sphere.
CameraFlight flight_to(const OrbitCamera& current, Vec3 sphere_centre, float fit, double now);

struct FlightStep {
  OrbitCamera camera;
  bool finished = false;  // clear the flight; otherwise ask for a repaint
};
FlightStep flight_camera(const CameraFlight& flight, double now);

// What one frame's input asks of the camera, in points and seconds.
struct CameraInput {
  bool dragging = false;  // the view is being dragged this frame
  bool clicked = false;
  bool primary_down = false, secondary_down = false, middle_down = false, shift = false;
  float dx = 0.0f, dy = 0.0f;  // pointer delta
  bool hovered = false;
  float scroll_y = 0.0f;     // smooth vertical scroll
  float zoom_factor = 1.0f;  // pinch factor, 1 when none
  std::optional<std::array<float, 2>> pointer;
  float dt = 0.0f;
  double now = 0.0;
  bool rotate = false;    // the map's idle rotation switch
  bool showcase = false;  // the about page's live map
  ScreenRect rect;
};

struct CameraFrame {
  OrbitCamera camera;
  std::optional<CameraFlight> flight;
  bool sweep_running = false;
  bool repaint = false;  // set when the camera moves on its own
};

// The sweep stop, flight, pointer motion and zoom steps of a frame, in that
// order; the sweep's own camera comes before, the projection after.
void camera_input_steps(CameraFrame& frame, const CameraInput& input, float scene_radius);

}  // namespace tarvelin::app
