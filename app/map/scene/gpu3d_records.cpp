/*
 * Packs typed records into the frame's flat float arrays in the order they are added, and works
 * out colours, buffer growth and target size with plain arithmetic.
 */
#include "app/map/scene/gpu3d_records.hpp"

#include <algorithm>
#include <bit>

namespace tarvelin::app {

namespace {

template <class Record>
void append(std::vector<float>& out, const Record& record) {
  // Holds only for records made of floats with no padding; any other member would shift what the
  // shader reads.
  const auto* first = reinterpret_cast<const float*>(&record);
  out.insert(out.end(), first, first + sizeof(Record) / sizeof(float));
}

}  // namespace

void add_sphere(Graph3dFrame& frame, const SphereInstance& sphere) {
  append(frame.spheres, sphere);
}

void add_box(Graph3dFrame& frame, const BoxInstance& box) { append(frame.boxes, box); }

void add_line(Graph3dFrame& frame, const LineVertex& from, const LineVertex& to) {
  append(frame.lines, from);
  append(frame.lines, to);
}

std::array<float, 4> straight_alpha(std::array<float, 4> premultiplied) {
  const float a = premultiplied[3];
  // The negated test also catches a NaN alpha. Otherwise {0.2, 0.1, 0, 0.5} becomes {0.4, 0.2, 0,
  // 0.5}.
  if (!(a > 0.0f)) return {0.0f, 0.0f, 0.0f, 0.0f};
  auto channel = [a](float c) { return std::clamp(c / a, 0.0f, 1.0f); };
  return {channel(premultiplied[0]), channel(premultiplied[1]), channel(premultiplied[2]),
          std::min(a, 1.0f)};
}

std::size_t vertex_buffer_capacity(std::size_t current, std::size_t bytes) {
  const std::size_t need = std::max<std::size_t>(bytes, 32);
  if (current >= need) return current;
  return std::bit_ceil(need);
}

std::uint32_t target_side(std::uint32_t requested, std::uint32_t device_limit) {
  // A device limit of 0 still gives 1, as std::clamp needs its low bound not above its high one.
  const std::uint32_t limit =
      std::max<std::uint32_t>(std::min<std::uint32_t>(device_limit, 4096), 1);
  return std::clamp<std::uint32_t>(requested, 1, limit);
}

}  // namespace tarvelin::app
