#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::platform::ui {

// 8-bit RGBA, rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Writes `image` in the format named by the path's extension (".png", any
// letter case); the file is created or truncated. The error is the system's
// text ("No such file or directory") or the encoder's.
Result<void> write_image(const std::filesystem::path& path, const Image& image);

Result<Image> decode_png(std::span<const std::uint8_t> bytes);

void flip_vertically(Image& image);

// Rasterises an SVG document to exactly width x height pixels, fitted and
// centred, with straight (not premultiplied) alpha.
Result<Image> rasterise_svg(std::string_view svg, int width, int height);

}  // namespace tarvelin::platform::ui
