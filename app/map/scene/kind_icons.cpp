/*
 * Finds or makes the texture for a kind at a given size. The size picks a bucket, bucket and
 * abbreviation form the cache key, and a miss rasterises the SVG and uploads it. The second
 * overload only supplies the scale and the uploader, then takes the same path.
 */
#include "app/map/scene/kind_icons.hpp"

#include <array>

#include "app/widgets/kind_abbreviation.hpp"
#include "app/widgets/widgets.hpp"

namespace tarvelin::app {

std::uint32_t kind_icon_bucket(float pixels) {
  constexpr std::array<std::uint32_t, 6> buckets{16, 24, 32, 48, 96, 192};
  for (std::uint32_t bucket : buckets) {
    if (static_cast<float>(bucket) >= pixels) return bucket;
  }
  return 384;
}

std::string kind_icon_texture_name(std::string_view abbreviation, std::uint32_t bucket) {
  return "graph-icon-" + std::string(abbreviation) + "-" + std::to_string(bucket);
}

std::optional<ImTextureID> kind_icon_texture(KindIconCache& cache, float pixels_per_point,
                                             const KindIconUploader& upload, std::string_view kind,
                                             float size_points) {
  // 12 points at 2 pixels per point need 24 pixels and take bucket 24; 24.5 pixels would take 32.
  const std::uint32_t bucket = kind_icon_bucket(size_points * pixels_per_point);
  // Kinds with the same abbreviation share an entry, drawn from the kind asked for first.
  const std::string_view abbreviation = kind_abbreviation(kind);
  auto it = cache.entries.find(std::pair<std::string_view, std::uint32_t>(abbreviation, bucket));
  if (it == cache.entries.end()) {
    KindIcon made{kind_icon_texture_name(abbreviation, bucket), std::nullopt};
    const auto side = static_cast<int>(bucket);
    // The rasteriser fits the drawing into the square by its larger side, centred.
    if (auto image = platform::ui::rasterise_svg(kind_icon_image(kind).svg, side, side)) {
      if (auto texture = upload(*image)) made.texture = std::move(*texture);
    }
    // Stored even without a texture, so that a failing icon is not rasterised again on each call.
    it = cache.entries.emplace(std::pair(std::string(abbreviation), bucket), std::move(made)).first;
  }
  if (!it->second.texture) return std::nullopt;
  return it->second.texture->id();
}

std::optional<ImTextureID> kind_icon_texture(KindIconCache& cache, platform::ui::Frame& frame,
                                             std::string_view kind, float size_points) {
  float scale = ImGui::GetIO().DisplayFramebufferScale.x;
  if (!(scale > 0.0f)) scale = 1.0f;
  auto queue = frame.textures;
  // The lambda may hold queue by reference because the uploader runs only during this call.
  return kind_icon_texture(
      cache, scale,
      [&queue](const platform::ui::Image& image) {
        return platform::ui::upload_texture(image, queue);
      },
      kind, size_points);
}

}  // namespace tarvelin::app
