/*
 * Tests the image code by round trips and by looking at single pixels. A generated pattern is
 * written as PNG, then read back both by a Python script and by decode_png, so an error shared by
 * this encoder and decoder would still show. SVG text and the icons of the source tree are
 * rasterised and their pixels inspected. The tests that write files use a scratch directory named
 * after the process id, made by temp_dir and removed as their last step.
 */
#include "platform/ui/image.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace tarvelin::platform::ui {
namespace {

namespace fs = std::filesystem;

fs::path temp_dir() {
  auto dir = fs::temp_directory_path() / ("tarvelin-ui-image-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// Pixels as python's reader sees them: "w h colour", then one "r g b a" per point.
std::vector<std::string> python_pixels(const fs::path& png,
                                       const std::vector<std::string>& points) {
  std::vector<std::string> argv{
      "python3", std::string(TARVELIN_SOURCE_DIR) + "/tests/platform/ui/png_pixels.py",
      png.string()};
  argv.insert(argv.end(), points.begin(), points.end());
  auto done = testing::run(argv, testing::environment_with({}));
  // Only an EXPECT, so the lines come back even after a failed run; the caller must check their
  // count before it indexes them.
  EXPECT_EQ(done.exit_code, 0) << done.err;
  std::vector<std::string> lines;
  std::istringstream in(done.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Red follows x, green follows y and blue alternates, so swapped axes, rows or channels give wrong
// values. The casts wrap past x = 25 (250) and y = 12 (240); the images here stay well below that.
Image checker(int w, int h) {
  Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 10);
      p[1] = static_cast<std::uint8_t>(y * 20);
      p[2] = (x + y) % 2 ? 255 : 0;
      p[3] = 255;
    }
  }
  return image;
}

TEST(UiImage, PngWrittenHereReadsBackInPythonPixelForPixel) {
  auto dir = temp_dir();
  auto path = dir / "shot.PNG";  // the extension is matched without case
  Image image = checker(7, 5);
  ASSERT_TRUE(write_image(path, image));
  auto lines = python_pixels(path, {"0,0", "6,0", "3,4", "6,4"});
  // The header line and one line for each of the four points.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(0, 4), "7 5 ");
  EXPECT_EQ(lines[1], "0 0 0 255");
  EXPECT_EQ(lines[2], "60 0 0 255");
  // Point 3,4: red 3 * 10, green 4 * 20, and blue 255 because 3 + 4 is odd.
  EXPECT_EQ(lines[3], "30 80 255 255");
  EXPECT_EQ(lines[4], "60 80 0 255");

  auto bytes = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  auto decoded = decode_png(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 7);
  EXPECT_EQ(decoded->height, 5);
  EXPECT_EQ(decoded->rgba, image.rgba);
  fs::remove_all(dir);
}

TEST(UiImage, WriteFailuresSayWhy) {
  auto dir = temp_dir();
  struct Case {
    const char* name;
    fs::path path;
    Image image;
    std::string error;
  };
  // Each row has a single defect, so one message fits it. The short buffer holds 10 bytes where 4
  // x 4 pixels of four bytes need 64.
  const Case cases[] = {
      {"missing directory", dir / "nope" / "x.png", checker(2, 2), "No such file or directory"},
      {"unknown format", dir / "x.bmp", checker(2, 2),
       "the image format \".bmp\" is not supported"},
      {"no extension", dir / "x", checker(2, 2), "the file name has no image format extension"},
      {"short buffer", dir / "x.png", Image{4, 4, std::vector<std::uint8_t>(10)},
       "the image has no pixels or a buffer of the wrong size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_image(c.path, c.image);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_FALSE(decode_png(std::vector<std::uint8_t>{1, 2, 3}));
  fs::remove_all(dir);
}

TEST(UiImage, FlipSwapsRowsTopToBottom) {
  Image image = checker(3, 3);
  Image flipped = image;
  flip_vertically(flipped);
  for (int y = 0; y < 3; ++y) {
    // A row is 3 pixels of 4 bytes, so row 0 at byte 0 is compared with row 2 at byte 24, and the
    // middle row with itself.
    EXPECT_TRUE(std::equal(image.rgba.begin() + y * 12, image.rgba.begin() + y * 12 + 12,
                           flipped.rgba.begin() + (2 - y) * 12));
  }
}

TEST(UiImage, SvgIconsRasteriseWhiteOnTransparentAtTheAskedSize) {
  // The rectangle covers 12 of 24 units, so at 28 pixels its edge falls at x = 14. The points
  // probed, 3 and 24, lie far from any blending at that edge.
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)"
                          R"(<rect x="0" y="0" width="12" height="24" fill="#fff"/></svg>)";
  auto image = rasterise_svg(svg, 28, 28);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 28);
  EXPECT_EQ(image->height, 28);
  auto px = [&](int x, int y) { return &image->rgba[(static_cast<std::size_t>(y) * 28 + x) * 4]; };
  // Left half: opaque white, straight alpha; right half: fully transparent.
  EXPECT_EQ(px(3, 14)[0], 255);
  EXPECT_EQ(px(3, 14)[3], 255);
  EXPECT_EQ(px(24, 14)[3], 0);

  EXPECT_FALSE(rasterise_svg("<svg", 14, 14));
  EXPECT_FALSE(rasterise_svg(svg, 0, 14));
}

TEST(UiImage, EveryShippedIconRasterisesAndHasInk) {
  fs::path dir = fs::path(TARVELIN_SOURCE_DIR) / "assets" / "icons";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path());
    std::string svg((std::istreambuf_iterator<char>(in)), {});
    auto image = rasterise_svg(svg, 14, 14);
    ASSERT_TRUE(image) << image.error();
    int inked = 0;
    // Starts at the first alpha byte and steps by pixel, counting those more than half opaque out
    // of 14 * 14 = 196.
    for (std::size_t i = 3; i < image->rgba.size(); i += 4) inked += image->rgba[i] > 128;
    EXPECT_GT(inked, 10);
    ++count;
  }
  // An exact count: adding or removing an icon means changing it, and an empty directory cannot
  // pass.
  EXPECT_EQ(count, 30);
}

}  // namespace
}  // namespace tarvelin::platform::ui
