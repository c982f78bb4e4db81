#pragma once

// The GPU side of the 3D map: four OpenGL 3.3 programs built from the
// embedded shader (at start, and again for the first picture when no view
// drew with those), an offscreen colour and depth target of the view's pixel
// size, and an ImGui draw callback that renders a frame's scene there and
// copies it into the view's rectangle inside ImGui's own rendering.

#include <imgui.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "app/map/scene/gpu3d_records.hpp"
#include "platform/result.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {

// False until the pipelines exist; the map offers 3D only when it is true.
extern std::atomic<bool> graph3d_available;

// The slot of the Graph Map tab whose 3D view draws (slot 0 at start), or
// graph3d_no_owner while none does, as while the about page's live map holds it.
inline constexpr std::uint8_t graph3d_no_owner = 255;
extern std::atomic<std::uint8_t> graph3d_owner;

// Where the pipelines live: one value for the process, in the UI memory, so
// that they are released while the GL context is still current.
inline constexpr std::string_view graph3d_pipelines_id = "graph3d-pipelines";

// UI thread with a current GL 3.3 context only.
class Graph3dPipelines {
 public:
  static Result<std::unique_ptr<Graph3dPipelines>> create();
  ~Graph3dPipelines();
  Graph3dPipelines(const Graph3dPipelines&) = delete;
  Graph3dPipelines& operator=(const Graph3dPipelines&) = delete;

  // Renders the frame into the offscreen target, rebuilt when its clamped
  // size changed. Leaves the offscreen framebuffer bound.
  void prepare(const Graph3dFrame& frame);
  // Copies the offscreen image into the bound framebuffer's viewport;
  // nothing before the first prepare.
  void paint();

  // What the last prepare left, for tests and diagnostics.
  std::array<std::uint32_t, 2> target_size() const { return {target_.width, target_.height}; }
  unsigned int target_generation() const { return target_.generation; }
  std::size_t sphere_capacity() const { return spheres_.capacity; }
  std::size_t box_capacity() const { return boxes_.capacity; }
  std::size_t line_capacity() const { return lines_.capacity; }
  unsigned int offscreen_framebuffer() const { return target_.framebuffer; }

  // The paint callbacks of the frame being built; dropped a frame later.
  struct Pending {
    Graph3dPipelines* owner = nullptr;
    ImVec2 min, max;  // points
    Graph3dFrame frame;
    int imgui_frame = 0;
  };
  Pending& queue(ImVec2 min, ImVec2 max, Graph3dFrame frame);
  // True once a view has queued a picture.
  bool drawn() const { return drawn_; }

 private:
  Graph3dPipelines() = default;
  struct Slot {
    unsigned int buffer = 0;
    std::size_t capacity = 0;
  };
  struct Targets {
    std::uint32_t width = 0, height = 0;
    unsigned int framebuffer = 0, colour = 0, depth = 0;
    unsigned int generation = 0;
  };
  void write_vertex_buffer(Slot& slot, const std::vector<float>& floats);
  void ensure_targets(std::uint32_t width, std::uint32_t height);

  unsigned int globals_ = 0;
  Slot spheres_, boxes_, lines_;
  unsigned int sphere_program_ = 0, box_program_ = 0, line_program_ = 0;
  unsigned int blit_gamma_ = 0, blit_linear_ = 0;
  unsigned int sphere_vao_ = 0, box_vao_ = 0, line_vao_ = 0, blit_vao_ = 0;
  unsigned int sampler_ = 0;
  int max_texture_ = 4096;
  Targets target_;
  std::vector<std::unique_ptr<Pending>> pending_;
  bool drawn_ = false;
};

// Builds the pipelines into the UI memory (replacing earlier ones) and sets
// graph3d_available. Fails with the driver's compile or link log.
Result<void> create_graph3d_pipelines(platform::ui::UiMemory& memory);

// While no 3D view has drawn with them, lets the pipelines go: the driver
// holds some 4.6 MiB of its heap for them. The memory keeps their place, so
// the next paint callback builds them again.
void release_undrawn_graph3d_pipelines(platform::ui::UiMemory& memory);

// Adds the frame's scene to `list` as a picture filling min..max (points).
// Without pipelines in the memory nothing is drawn; released ones are built
// again first, and when that fails the log tells it and 3D is no longer
// offered. ImGui's render state is restored after the picture, so later
// items of the list draw as usual.
void graph3d_paint_callback(platform::ui::UiMemory& memory, ImDrawList* list, ImVec2 min,
                            ImVec2 max, Graph3dFrame frame);

}  // namespace tarvelin::app
