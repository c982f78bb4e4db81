/*
 * Checks the orbit camera's maths and its input handling on plain values, without a window or a
 * renderer. The first tests derive things from a fixed camera: the projection matrix, the basis
 * vectors, the ray to the ground and the distance that frames a radius. The later ones move a
 * camera, by a timed flight, by a sweep between two areas, and by camera_input_steps, which
 * changes a CameraFrame in place from one CameraInput. Since that frame carries over between
 * calls, several checks depend on the steps made before them.
 */
#include "app/map/scene/orbit_camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarvelin::app {
namespace {

// The matrix is column-major: row r of column c sits at m[4 * c + r]. The point's w is taken as 1,
// so the last column is added unscaled. The result is in clip space, and callers must divide by
// out[3] themselves.
std::array<float, 4> transform(const std::array<float, 16>& m, Vec3 p) {
  std::array<float, 4> out{};
  for (int r = 0; r < 4; ++r) {
    out[static_cast<std::size_t>(r)] =
        m[static_cast<std::size_t>(r)] * p[0] + m[static_cast<std::size_t>(4 + r)] * p[1] +
        m[static_cast<std::size_t>(8 + r)] * p[2] + m[static_cast<std::size_t>(12 + r)];
  }
  return out;
}

TEST(OrbitCamera, ProjectionMapsTheTargetToTheCentreAndDepthToZeroOne) {
  const OrbitCamera camera{0.3f, 0.6f, 10.0f, {2, 0, -1}};
  const auto m = camera_projection(camera, 1.5f);
  const auto centre = transform(m, camera.target);
  EXPECT_NEAR(centre[0] / centre[3], 0, 1e-5);
  EXPECT_NEAR(centre[1] / centre[3], 0, 1e-5);
  const CameraBasis b = camera_basis(camera);
  // Walks from the eye along the unit forward vector, so `ahead` is the view depth itself; z / w
  // is then the value a depth buffer would hold.
  auto depth_at = [&](float ahead) {
    Vec3 p{b.eye[0] + b.forward[0] * ahead, b.eye[1] + b.forward[1] * ahead,
           b.eye[2] + b.forward[2] * ahead};
    auto c = transform(m, p);
    return c[2] / c[3];
  };
  EXPECT_NEAR(depth_at(0.1f), 0.0f, 1e-4) << "near plane";
  // The far plane grows with the orbit distance: 10 * 20 + 100 puts it 300 units ahead, while the
  // near plane stays at 0.1.
  EXPECT_NEAR(depth_at(10.0f * 20 + 100), 1.0f, 1e-4) << "far plane";
  EXPECT_LT(depth_at(5), depth_at(6)) << "nearer is smaller";
  // The eye follows yaw and pitch.
  EXPECT_NEAR(b.eye[1], 10 * std::sin(0.6f), 1e-5);
  // An aspect of 0.01 is read as 0.05.
  EXPECT_EQ(camera_projection(camera, 0.01f), camera_projection(camera, 0.05f));
}

TEST(OrbitCamera, UndefinedDirectionsAreZeroAndNothingDividesByZero) {
  // The eye on the target: no forward, so no right and no up.
  const OrbitCamera collapsed{0, 0.5f, 0, {1, 2, 3}};
  // At distance 0 the eye equals the target and the vector between them has no length to
  // normalise. The basis answers with exact zeros, hence EXPECT_EQ without a tolerance.
  const CameraBasis b = camera_basis(collapsed);
  for (const Vec3& v : {b.forward, b.right, b.up}) EXPECT_EQ(v, (Vec3{0, 0, 0}));
  for (float v : camera_projection(collapsed, 1.0f)) EXPECT_TRUE(std::isfinite(v));
  EXPECT_FALSE(ray_to_ground(collapsed, {0, 0, 100, 100}, {50, 50})) << "a zero ray hits nothing";
  // Looking straight down stays finite too.
  for (float v : camera_projection({0, 1.5707964f, 5, {}}, 1.0f)) EXPECT_TRUE(std::isfinite(v));
}

TEST(OrbitCamera, GroundRayAndFitDistance) {
  const OrbitCamera camera{0, 0.75f, 10, {3, 0, 4}};
  const ScreenRect rect{0, 0, 400, 200};
  // (200, 100) is the middle of the 400 by 200 rect, so the ray runs through the camera target.
  // That target has y = 0, so the ground hit must be the target itself.
  auto hit = ray_to_ground(camera, rect, {200, 100});
  ASSERT_TRUE(hit);
  EXPECT_NEAR((*hit)[0], 3, 1e-4);
  EXPECT_NEAR((*hit)[1], 0, 1e-5);
  EXPECT_NEAR((*hit)[2], 4, 1e-4);
  // The pointer is 500 pixels above the centre, five half-heights, which tilts the ray above the
  // horizon in spite of the downward pitch.
  EXPECT_FALSE(ray_to_ground(camera, rect, {200, -400})) << "sky";

  EXPECT_FLOAT_EQ(fit_distance(1), 2 / 0.38268346f * 0.6f) << "at least radius 2";
  EXPECT_FLOAT_EQ(fit_distance(10), 10 / 0.38268346f * 0.6f);
  const OrbitCamera start = default_camera({1, 1, 1}, 10);
  EXPECT_EQ(start, (OrbitCamera{0, 0.75f, fit_distance(10), {1, 1, 1}}));
}

TEST(OrbitCamera, FlightEasesGeometricallyAndEnds) {
  const OrbitCamera from{0, 0.5f, 40, {0, 0, 0}};
  const CameraFlight flight = flight_to(from, {4, 2, 0}, 30, 100.0);
  // 30 * 0.18 = 5.4 is less than the current 40, so it wins. Below, 2 * 0.18 = 0.36 is raised to
  // 1.5.
  EXPECT_FLOAT_EQ(flight.to.distance, 5.4f) << "min(distance, fit * 0.18), at least 1.5";
  EXPECT_FLOAT_EQ(flight_to(from, {0, 0, 0}, 2, 0).to.distance, 1.5f);
  EXPECT_EQ(flight.to.yaw, from.yaw);

  // 0.35 s is half of the 0.7 s flight. The eased share is 0.875: the target covers it linearly (4
  // * 0.875 = 3.5), the distance by ratio, from 40 to about 6.94.
  const FlightStep half = flight_camera(flight, 100.35);
  const float e = 1 - 0.125f;  // 1 - (1 - 0.5)^3
  EXPECT_NEAR(half.camera.distance, 40 * std::pow(5.4f / 40, e), 1e-3);
  EXPECT_NEAR(half.camera.target[0], 4 * e, 1e-5);
  EXPECT_FALSE(half.finished);
  const FlightStep end = flight_camera(flight, 100.7);
  EXPECT_TRUE(end.finished);
  EXPECT_NEAR(end.camera.distance, 5.4f, 1e-4);
}

TEST(OrbitCamera, SweepInterpolatesBetweenFramedAreas) {
  const OrbitCamera camera{1, 0.4f, 3, {0, 0, 0}};
  const OrbitCamera mid = sweep_camera(camera, {0, 0, 0}, 4, {10, 0, 0}, 16, 0.5f);
  // The halfway distance is the geometric mean: fit_distance(4) is about 6.27 and fit_distance(16)
  // about 25.09, giving 12.54, which equals fit_distance(8). A linear blend would give 15.68.
  EXPECT_NEAR(mid.distance, std::sqrt(fit_distance(4) * fit_distance(16)), 1e-3);
  EXPECT_FLOAT_EQ(mid.target[0], 5);
  EXPECT_EQ(mid.yaw, 1);
  EXPECT_EQ(sweep_camera(camera, {0, 0, 0}, 4, {10, 0, 0}, 16, 3).target[0], 10) << "clamped";
}

TEST(OrbitCamera, InputStepsOrbitPanZoomAndRotate) {
  const ScreenRect rect{0, 0, 400, 300};
  auto base = [&] {
    CameraInput in;
    in.rect = rect;
    return in;
  };
  {
    SCOPED_TRACE("orbit clamps the pitch and stops the sweep and the flight");
    CameraFrame frame{{0, 0.75f, 10, {}}, CameraFlight{}, true, false};
    CameraInput in = base();
    in.dragging = in.primary_down = true;
    // 10 pixels give a yaw of -0.08, so one pixel turns the camera by 0.008. The huge dy drives
    // the pitch far past its limit.
    in.dx = 10;
    in.dy = 10000;
    camera_input_steps(frame, in, 5);
    EXPECT_FLOAT_EQ(frame.camera.pitch, pitch_limit);
    EXPECT_FLOAT_EQ(frame.camera.yaw, -0.08f);
    EXPECT_FALSE(frame.sweep_running);
    EXPECT_FALSE(frame.flight);
  }
  {
    SCOPED_TRACE("shift drag pans along the camera axes");
    CameraFrame frame{{0, 0, 10, {}}, std::nullopt, false, false};
    CameraInput in = base();
    in.dragging = in.primary_down = in.shift = true;
    in.dx = 30;
    camera_input_steps(frame, in, 5);
    // 2 * tan_half_fov * distance is the height of the view at the target; divided by the rect's
    // 300 pixels it gives world units per pixel. The sign is negative because the target moves
    // against the drag.
    EXPECT_NEAR(frame.camera.target[0], -30 * 10 * 2 * tan_half_fov / 300, 1e-4);
  }
  {
    SCOPED_TRACE("idle rotation is at most 0.02 a frame and never in the live map");
    CameraFrame frame{{0, 0.75f, 10, {}}, std::nullopt, false, false};
    CameraInput in = base();
    in.rotate = true;
    in.dt = 3;
    camera_input_steps(frame, in, 5);
    EXPECT_FLOAT_EQ(frame.camera.yaw, 0.02f);
    EXPECT_TRUE(frame.repaint);
    in.showcase = true;
    camera_input_steps(frame, in, 5);
    EXPECT_FLOAT_EQ(frame.camera.yaw, 0.02f);
  }
  {
    SCOPED_TRACE("zoom stays within 0.5 and max(r, 2) * 12, and over the sky keeps the target");
    CameraFrame frame{{0, 0.75f, 10, {1, 0, 1}}, std::nullopt, true, false};
    CameraInput in = base();
    in.hovered = true;
    in.scroll_y = -1e6f;
    in.pointer = std::array<float, 2>{200, -5000};
    // Repeating the step shows that the limit holds as a resting value. With radius 1 it is max(1,
    // 2) * 12 = 24.
    for (int i = 0; i < 40; ++i) camera_input_steps(frame, in, 1);
    EXPECT_FLOAT_EQ(frame.camera.distance, 24);
    EXPECT_EQ(frame.camera.target, (Vec3{1, 0, 1}));
    EXPECT_FALSE(frame.sweep_running);
    in.scroll_y = 1e6f;
    for (int i = 0; i < 40; ++i) camera_input_steps(frame, in, 1);
    EXPECT_FLOAT_EQ(frame.camera.distance, 0.5f);
    // The same frame passes through all three values, so a distance that became infinite or NaN
    // would also spoil the following rounds.
    for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
      in.scroll_y = std::numeric_limits<float>::infinity();
      in.zoom_factor = bad;
      camera_input_steps(frame, in, 1);
      EXPECT_TRUE(std::isfinite(frame.camera.distance));
    }
  }
  {
    SCOPED_TRACE("a wheel step toward a ground point moves the target toward it");
    CameraFrame frame{{0, 0.75f, 10, {0, 0, 0}}, std::nullopt, false, false};
    CameraInput in = base();
    in.hovered = true;
    in.scroll_y = 100;
    in.pointer = std::array<float, 2>{300, 150};
    // The hit must be taken before the step, which changes the camera the ray starts from.
    auto hit = ray_to_ground(frame.camera, rect, *in.pointer);
    ASSERT_TRUE(hit);
    camera_input_steps(frame, in, 5);
    const float d = 10 / std::exp(0.2f);
    EXPECT_NEAR(frame.camera.distance, d, 1e-4);
    // The distance shrinks to 8.187, so the target covers 1 - 0.8187 = 0.1813 of the way to the
    // hit. Scaling the camera about that point keeps it under the pointer.
    EXPECT_NEAR(frame.camera.target[0], (*hit)[0] * (1 - d / 10), 1e-4);
    EXPECT_EQ(frame.camera.target[1], 0);
  }
}

}  // namespace
}  // namespace tarvelin::app
