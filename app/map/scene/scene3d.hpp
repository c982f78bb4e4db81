#pragma once

// The geometry of the 3D map, rebuilt every frame from the installed 2D
// layout: spheres, ground frames, the camera's centre and radius, and the
// city's buildings; plus three small routines the map views share.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/map/layout/map_layout.hpp"
#include "app/map/model/size_figures.hpp"
#include "core/graph/graph_records.hpp"

namespace tarvelin::app {

inline constexpr float scene_scale = 0.025f;
inline constexpr float scene_ground_y = -0.35f;

struct SceneSphere {
  bool has_figure = false;
  double figure = 0;
  bool has_ring = false;
  float ring_radius = 0;
  bool has_dashed = false;
  float dashed_radius = 0;
  std::size_t node = 0;
  std::array<float, 3> centre{};
  float radius = 0;
};

struct SceneFrame {
  std::size_t index = 0;
  float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
};

struct Scene3d {
  std::vector<SceneSphere> spheres;
  std::vector<std::optional<std::size_t>> node_sphere;  // per model node
  std::vector<SceneFrame> frames;
  std::array<float, 3> centre{};
  float radius = 3;
};

struct CityBox {
  bool has_memory = false;
  double memory = 0;
  bool has_cpu = false;
  double cpu = 0;
  std::size_t node = 0;
  std::array<float, 3> centre{};
  std::array<float, 3> half{};
};

// `status_ranks` holds one byte per node (0 failed .. 3 ready); a node
// without one stands on the ground.
Scene3d build_scene3d(std::span<const core::TopologyNode> nodes,
                      std::span<const std::uint8_t> status_ranks, const BaseLayout& layout,
                      SizeMode mode);
std::vector<CityBox> build_city_boxes(std::span<const core::TopologyNode> nodes,
                                      std::span<const std::optional<MapPoint>> positions);

// Sideways offsets of the thin lines that draw a band `width` wide.
std::vector<float> strand_offsets(float width, float spacing);
// Rectangles (left, top, right, bottom) in priority order; true where a
// label may be drawn without touching one placed before it.
std::vector<bool> labels_without_overlap(std::span<const MapRect> rectangles);
// At most `max_chars` Unicode scalar values, the last one an ellipsis when cut.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

}  // namespace tarvelin::app
