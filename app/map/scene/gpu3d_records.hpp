#pragma once

// The records the 3D map hands to its GPU pipelines, and the small rules
// around them that need no graphics context. Their byte layouts are what the
// shader reads: the offsets are fixed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvelin::app {

struct SphereInstance {
  std::array<float, 4> centre_radius{};  // x, y, z; radius in w
  std::array<float, 4> colour{};         // straight-alpha r, g, b, a in gamma space
};
static_assert(sizeof(SphereInstance) == 32);
static_assert(offsetof(SphereInstance, centre_radius) == 0);
static_assert(offsetof(SphereInstance, colour) == 16);

struct BoxInstance {
  std::array<float, 4> centre{};  // w not read
  std::array<float, 4> half{};    // half extents; w not read
  std::array<float, 4> colour{};
};
static_assert(sizeof(BoxInstance) == 48);
static_assert(offsetof(BoxInstance, centre) == 0);
static_assert(offsetof(BoxInstance, half) == 16);
static_assert(offsetof(BoxInstance, colour) == 32);

struct LineVertex {
  std::array<float, 3> pos{};
  std::array<float, 4> colour{};
};
static_assert(sizeof(LineVertex) == 28);
static_assert(offsetof(LineVertex, pos) == 0);
static_assert(offsetof(LineVertex, colour) == 12);

// The std140 uniform block of the shader.
struct Globals {
  std::array<float, 16> view_proj{};  // column-major, depth in [0, 1]
  std::array<float, 4> eye{};
  std::array<float, 4> right{};
  std::array<float, 4> up{};
  std::array<float, 4> light{};  // towards the light, any length
};
static_assert(sizeof(Globals) == 128);
static_assert(offsetof(Globals, view_proj) == 0);
static_assert(offsetof(Globals, eye) == 64);
static_assert(offsetof(Globals, right) == 80);
static_assert(offsetof(Globals, up) == 96);
static_assert(offsetof(Globals, light) == 112);

inline constexpr std::size_t sphere_floats = sizeof(SphereInstance) / sizeof(float);
inline constexpr std::size_t box_floats = sizeof(BoxInstance) / sizeof(float);
inline constexpr std::size_t line_vertex_floats = sizeof(LineVertex) / sizeof(float);

// One frame of the 3D map, moved into the paint callback. Colours are
// straight alpha, the form the pipelines blend; see straight_alpha().
struct Graph3dFrame {
  std::vector<float> spheres;  // 8 floats per SphereInstance
  std::vector<float> lines;    // 7 floats per LineVertex, two vertices a segment
  std::vector<float> boxes;    // 12 floats per BoxInstance
  Globals globals;
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
  std::array<float, 3> background{};  // gamma space; alpha is always 1
};

void add_sphere(Graph3dFrame& frame, const SphereInstance& sphere);
void add_box(Graph3dFrame& frame, const BoxInstance& box);
void add_line(Graph3dFrame& frame, const LineVertex& from, const LineVertex& to);

// Colours reached by moving premultiplied colours toward each other (c + (d -
// c) * f on all four channels) become the straight alpha the pipelines and
// the GUI blend; drawing them as they are would darken faded items by their
// alpha a second time.
std::array<float, 4> straight_alpha(std::array<float, 4> premultiplied);

// A vertex buffer's capacity in bytes after a frame needs `bytes`: the old
// one when it suffices, else the smallest power of two not below
// max(bytes, 32). Buffers never shrink.
std::size_t vertex_buffer_capacity(std::size_t current, std::size_t bytes);

// The offscreen target's side for a requested side: 1 to min(device limit, 4096).
std::uint32_t target_side(std::uint32_t requested, std::uint32_t device_limit);

}  // namespace tarvelin::app
