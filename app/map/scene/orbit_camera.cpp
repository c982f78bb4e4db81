/*
 * Keeps an orbiting camera as yaw, pitch, distance and target, and derives from it a projection
 * matrix and hits on the plane y = 0. The matrix, the ray and panning all take their axes from
 * camera_basis, so they share one orientation. camera_input_steps changes the caller's frame in
 * place: a running flight sets the pose first, then dragging or idle turning adjusts it, and zoom
 * comes last, acting on the pose just reached.
 */
#include "app/map/scene/orbit_camera.hpp"

#include <algorithm>
#include <cmath>

namespace tarvelin::app {

namespace {

Vec3 add(Vec3 a, Vec3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 mul(Vec3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A vector too short to have a direction gives zero instead of a division by nearly nothing.
Vec3 normalise(Vec3 v) {
  const float length = std::sqrt(dot(v, v));
  return length < 1e-9f ? Vec3{} : mul(v, 1.0f / length);
}

// Positive distances blend by ratio, so a zoom looks even: 10 to 40 at t = 0.5 gives 20, not 25. A
// zero or negative end falls back to the linear blend, where the ratio would fail.
float mix_distance(float from, float to, float t) {
  if (from > 0.0f && to > 0.0f) return from * std::pow(to / from, t);
  return from + (to - from) * t;
}

float max_distance(float scene_radius) { return std::max(scene_radius, 2.0f) * 12.0f; }

// Moves the target's x and z toward the ground point as the distance shrinks.
void zoom_to(OrbitCamera& camera, float distance, const std::optional<Vec3>& hit) {
  if (hit) {
    // Needs the old distance, so it comes before the assignment below. Going from 10 to 5 gives
    // 0.5 and moves the target half way to the hit; zooming out makes it negative and moves the
    // target away. With the target on y = 0 the hit keeps its place on screen.
    const float f = 1.0f - distance / std::max(camera.distance, 0.0001f);
    camera.target[0] += ((*hit)[0] - camera.target[0]) * f;
    camera.target[2] += ((*hit)[2] - camera.target[2]) * f;
  }
  camera.distance = distance;
}

}  // namespace

// Yaw 0 and pitch 0 put the eye on the +z side of the target; positive pitch raises it. Pitch must
// stay short of vertical, where forward is parallel to the y axis and the cross product for right
// loses its direction.
CameraBasis camera_basis(const OrbitCamera& c) {
  CameraBasis b;
  const float cp = std::cos(c.pitch);
  b.eye = add(c.target,
              mul(Vec3{cp * std::sin(c.yaw), std::sin(c.pitch), cp * std::cos(c.yaw)}, c.distance));
  b.forward = normalise(sub(c.target, b.eye));
  b.right = normalise(cross(b.forward, Vec3{0.0f, 1.0f, 0.0f}));
  b.up = cross(b.right, b.forward);
  return b;
}

float fit_distance(float radius) { return std::max(radius, 2.0f) / 0.38268346f * 0.6f; }

std::array<float, 16> camera_projection(const OrbitCamera& camera, float aspect) {
  aspect = std::max(aspect, 0.05f);
  const CameraBasis b = camera_basis(camera);
  const Vec3 back = mul(b.forward, -1.0f);
  // Rows of the view matrix.
  const std::array<Vec3, 3> rows{b.right, b.up, back};
  float view[4][4] = {};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) view[r][c] = rows[r][c];
    // Moves the eye to the origin, measured along each camera axis.
    view[r][3] = -dot(rows[r], b.eye);
  }
  view[3][3] = 1.0f;
  const float f = 2.4142134f;
  const float near_plane = 0.1f;
  // Grows with the distance so that zooming out does not cut off the scene: distance 10 gives 300.
  const float far_plane = camera.distance * 20.0f + 100.0f;
  float proj[4][4] = {};
  proj[0][0] = f / aspect;
  proj[1][1] = f;
  proj[2][2] = far_plane / (near_plane - far_plane);
  proj[2][3] = near_plane * far_plane / (near_plane - far_plane);
  // Puts the depth in front of the camera into w, which the perspective division uses.
  proj[3][2] = -1.0f;
  std::array<float, 16> out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += proj[r][k] * view[k][c];
      out[static_cast<std::size_t>(c * 4 + r)] = sum;  // column-major
    }
  }
  return out;
}

// Turns the point into offsets from the rectangle's centre, -1 to 1 inside it, and casts a ray
// from the eye. In a 200 by 100 rectangle at the origin, point (200, 50) gives sx = 1 and sy = 0.
// Screen y grows downwards, hence the minus sign.
std::optional<Vec3> ray_to_ground(const OrbitCamera& camera, const ScreenRect& rect,
                                  std::array<float, 2> point) {
  const float cx = (rect.min_x + rect.max_x) * 0.5f;
  const float cy = (rect.min_y + rect.max_y) * 0.5f;
  const float w = std::max(rect.max_x - rect.min_x, 1.0f);
  const float h = std::max(rect.max_y - rect.min_y, 1.0f);
  const float aspect = w / h;
  const float sx = (point[0] - cx) / (w / 2.0f);
  const float sy = -(point[1] - cy) / (h / 2.0f);
  const CameraBasis b = camera_basis(camera);
  const Vec3 dir = normalise(
      add(add(b.forward, mul(b.right, sx * tan_half_fov * aspect)), mul(b.up, sy * tan_half_fov)));
  // A level or rising ray gives no hit; a nearly level one would land extremely far away.
  if (!(dir[1] < -0.0001f)) return std::nullopt;
  const float t = -b.eye[1] / dir[1];
  // Rejects an eye on or below the ground, whose downward ray meets the plane only at or behind
  // it.
  if (!(t > 0.0f)) return std::nullopt;
  return add(b.eye, mul(dir, t));
}

OrbitCamera default_camera(Vec3 scene_centre, float scene_radius) {
  return OrbitCamera{0.0f, 0.75f, fit_distance(scene_radius), scene_centre};
}

// Yaw and pitch stay as passed in; only distance and target follow the progress.
OrbitCamera sweep_camera(OrbitCamera camera, Vec3 from_centre, float from_radius, Vec3 to_centre,
                         float to_radius, float progress) {
  const float t = std::clamp(progress, 0.0f, 1.0f);
  camera.distance = mix_distance(fit_distance(from_radius), fit_distance(to_radius), t);
  camera.target = add(from_centre, mul(sub(to_centre, from_centre), t));
  return camera;
}

CameraFlight flight_to(const OrbitCamera& current, Vec3 sphere_centre, float fit, double now) {
  OrbitCamera to = current;
  to.target = sphere_centre;
  // Comes closer but does not back away, except to keep at least 1.5. With fit 20 the goal is 3.6:
  // a camera at 10 goes to 3.6, one at 3 stays, one at 1 goes to 1.5.
  to.distance = std::max(std::min(current.distance, fit * 0.18f), 1.5f);
  return CameraFlight{current, to, now};
}

FlightStep flight_camera(const CameraFlight& flight, double now) {
  const auto t = static_cast<float>((now - flight.start) / 0.7);
  const float u = 1.0f - std::clamp(t, 0.0f, 1.0f);
  // Starts fast and slows into the goal: 0.35 after the start, t is 0.5 and e is already 0.875.
  const float e = 1.0f - u * u * u;
  const OrbitCamera& a = flight.from;
  const OrbitCamera& b = flight.to;
  OrbitCamera c;
  c.yaw = a.yaw + (b.yaw - a.yaw) * e;
  c.pitch = a.pitch + (b.pitch - a.pitch) * e;
  c.target = add(a.target, mul(sub(b.target, a.target), e));
  c.distance = mix_distance(a.distance, b.distance, e);
  return FlightStep{c, t >= 0.99999997f};
}

void camera_input_steps(CameraFrame& frame, const CameraInput& in, float scene_radius) {
  OrbitCamera& camera = frame.camera;
  if (in.dragging || in.clicked) frame.sweep_running = false;

  // Must precede the flight step, which would otherwise overwrite the pose being dragged. A click
  // alone ends the sweep but not the flight.
  if (in.dragging) frame.flight.reset();
  if (frame.flight) {
    const FlightStep step = flight_camera(*frame.flight, in.now);
    camera = step.camera;
    if (step.finished) {
      frame.flight.reset();
    } else {
      frame.repaint = true;
    }
  }

  const float h = std::max(in.rect.max_y - in.rect.min_y, 1.0f);
  const bool pan =
      in.dragging && (in.secondary_down || in.middle_down || (in.shift && in.primary_down));
  if (pan) {
    const CameraBasis b = camera_basis(camera);
    // World units per pixel at the target's depth, so the scene follows the pointer; below
    // distance 3 the pan speed stops falling.
    const float s = std::max(camera.distance, 3.0f) * 2.0f * tan_half_fov / h;
    camera.target = add(camera.target, add(mul(b.up, in.dy * s), mul(b.right, -in.dx * s)));
  } else if (in.dragging && in.primary_down) {
    camera.yaw -= in.dx * 0.008f;
    camera.pitch = std::clamp(camera.pitch + in.dy * 0.008f, -pitch_limit, pitch_limit);
  } else if (in.rotate && !in.showcase) {
    // The cap on dt limits the turn after a long frame to 0.02.
    camera.yaw += std::min(in.dt, 0.1f) * 0.2f;
    frame.repaint = true;
  }

  if (!in.hovered) return;
  // A broken gesture (NaN, zero or negative factor) must not make the camera singular.
  const float dy = std::isfinite(in.scroll_y) ? in.scroll_y : 0.0f;
  const float z = std::isfinite(in.zoom_factor) && in.zoom_factor > 0.0f ? in.zoom_factor : 1.0f;
  if (dy != 0.0f || z != 1.0f) {
    frame.sweep_running = false;
    frame.flight.reset();
  }
  std::optional<Vec3> hit;
  // Taken after the flight and drag steps, from the pose they left; both zooms below share this
  // hit.
  if (in.pointer) hit = ray_to_ground(camera, in.rect, *in.pointer);
  const float far_limit = max_distance(scene_radius);
  if (dy != 0.0f) {
    // A scroll of 100 gives exp(0.2), about 1.22, and brings distance 10 to about 8.19. One call
    // changes the distance by a factor of at most about 1.65.
    const float step = std::exp(std::clamp(dy * 0.002f, -0.5f, 0.5f));
    zoom_to(camera, std::clamp(camera.distance / step, 0.5f, far_limit), hit);
  }
  if (z != 1.0f) zoom_to(camera, std::clamp(camera.distance / z, 0.5f, far_limit), hit);
}

}  // namespace tarvelin::app
