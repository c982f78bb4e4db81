// The real tarvelin binary under a private Xvfb server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "process.hpp"

namespace tarvelin::platform::ui {
namespace {

namespace fs = std::filesystem;

// The directory is a string macro set at compile time; the application has to be built there
// before these tests run.
const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/app/tarvelin";

struct PngSize {
  std::uint32_t width = 0, height = 0;
};

// Width and height from the IHDR chunk, which always follows the signature.
std::optional<PngSize> png_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Covers the 8-byte signature, the chunk's 4-byte length and 4-byte type, then width at offset
  // 16 and height at 20.
  unsigned char header[24];
  // A missing file and one shorter than 24 bytes both end here.
  if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) return std::nullopt;
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(signature, signature + 8, header) || std::string(header + 12, header + 16) != "IHDR") {
    return std::nullopt;
  }
  // PNG stores integers big-endian: the bytes 00 00 05 00 give 5 * 256 = 1280.
  auto be32 = [&](int at) {
    return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
           (std::uint32_t{header[at + 2]} << 8) | header[at + 3];
  };
  return PngSize{be32(16), be32(20)};
}

// Gives each test a scratch directory named after the process id and removes it afterwards with
// all it holds.
class TarvelinBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvelin-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  testing::Finished run_with(const std::string& display, const std::string& capture) {
    // Removing the Wayland and SDL driver variables keeps the caller's session from steering SDL
    // away from the given X display. HOME points into the scratch directory, so files written
    // below it go away with the test.
    auto env = testing::environment_with(
        {{"DISPLAY", display}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"TARVELIN_CAPTURE", capture},
         {"TARVELIN_CAPTURE_WARMUP", "0"}, {"HOME", dir_.string()}},
        {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER"});
    // Uses the default 60-second limit; a run that is killed keeps exit code -1 and so fails the
    // exit code checks.
    return testing::run({binary}, env);
  }

  fs::path dir_;
};

TEST_F(TarvelinBinary, CaptureWritesAPngOfTheWindowAndExitsZero) {
  testing::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto shot = dir_ / "x.png";
  auto done = run_with(x.display(), shot.string());
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(done.err.find("capture: wrote " + shot.string() + "\n"), std::string::npos) << done.err;
  auto size = png_size(shot);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1280u);
  EXPECT_EQ(size->height, 800u);
}

TEST_F(TarvelinBinary, CapturePathInAMissingDirectoryIsReportedAndTheRunStillEndsWell) {
  testing::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  // The parent directory is deliberately never created, so opening the file for writing must fail.
  auto shot = dir_ / "missing" / "x.png";
  auto done = run_with(x.display(), shot.string());
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(done.err.find("capture: cannot write " + shot.string() + ": No such file or directory\n"),
            std::string::npos)
      << done.err;
  EXPECT_FALSE(fs::exists(shot));
}

TEST_F(TarvelinBinary, UnreachableDisplayPrintsTheErrorAndExitsOne) {
  // No server is started for this display, so the run has to fail before it can capture anything.
  auto done = run_with(":99999", (dir_ / "never.png").string());
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_TRUE(done.err.starts_with("Error: ")) << done.err;
  EXPECT_FALSE(fs::exists(dir_ / "never.png"));
}

}  // namespace
}  // namespace tarvelin::platform::ui
