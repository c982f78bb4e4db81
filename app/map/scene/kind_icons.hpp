#pragma once

// Kind icons of the map views: each kind's SVG rasterised once per size
// bucket into a texture, cached per map. Callers draw the texture at their
// own size, tint and fade.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/textures.hpp"

namespace tarvelin::app {

struct KindIcon {
  std::string name;                              // "graph-icon-pod-32"
  std::optional<platform::ui::Texture> texture;  // absent when it could not be made
};

// Orders (abbreviation, bucket) keys and lets them be found by a view.
struct KindIconKeyLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::pair<std::string_view, std::uint32_t>(a.first, a.second) <
           std::pair<std::string_view, std::uint32_t>(b.first, b.second);
  }
};

// Keyed by (kind abbreviation, bucket in pixels); failures are kept too.
struct KindIconCache {
  std::map<std::pair<std::string, std::uint32_t>, KindIcon, KindIconKeyLess> entries;
};

using KindIconUploader = std::function<Result<platform::ui::Texture>(const platform::ui::Image&)>;

// 16, 24, 32, 48, 96, 192 or, above 192 pixels and for NaN, 384.
std::uint32_t kind_icon_bucket(float pixels);
std::string kind_icon_texture_name(std::string_view abbreviation, std::uint32_t bucket);

std::optional<ImTextureID> kind_icon_texture(KindIconCache& cache, float pixels_per_point,
                                             const KindIconUploader& upload, std::string_view kind,
                                             float size_points);
// With the frame's display scale and texture queue.
std::optional<ImTextureID> kind_icon_texture(KindIconCache& cache, platform::ui::Frame& frame,
                                             std::string_view kind, float size_points);

}  // namespace tarvelin::app
