// The real tarvelin binary under a private Xvfb server: capture mode in each
// theme, the single-instance hand-over between two processes, the command
// line and the error exits. PNGs are read back by an independent reader
// written with python's zlib.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/config/settings.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/platform/ui/process.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
namespace uitest = platform::ui::testing;
using namespace std::chrono_literals;

const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/app/tarvelin";
const std::string png_reader =
    std::string(TARVELIN_SOURCE_DIR) + "/tests/platform/ui/png_pixels.py";

class TarvelinBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-e2e-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path app_dir() const { return home_ / ".config" / "com.tarvelin.tarvelin-app"; }
  fs::path log_file() const {
    return home_ / ".local" / "share" / "com.tarvelin.tarvelin-app" / "logs" / "tarvelin.log";
  }

  void write_settings(const std::function<void(core::AppSettings&)>& change) {
    core::AppSettings s = core::default_settings();
    change(s);
    fs::create_directories(app_dir());
    test::write_file(app_dir() / "settings.json", core::settings_to_json_text(s));
  }

  std::vector<std::string> env(const std::string& display,
                               std::vector<std::pair<std::string, std::string>> extra = {}) const {
    extra.insert(extra.end(),
                 {{"DISPLAY", display}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"HOME", home_.string()}});
    return uitest::environment_with(extra, {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER",
                                            "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TARVELIN_CAPTURE",
                                            "TARVELIN_CAPTURE_WARMUP", "TARVELIN_START_DIALOG"});
  }

  uitest::Finished capture(const std::string& display, const fs::path& shot,
                           const char* warmup = "1") {
    return uitest::run({binary}, env(display, {{"TARVELIN_CAPTURE", shot.string()},
                                               {"TARVELIN_CAPTURE_WARMUP", warmup}}));
  }

  // "width height colour" then one "r g b a" line per point.
  static std::vector<std::string> read_png(const fs::path& png,
                                           const std::vector<std::string>& points) {
    std::vector<std::string> argv{"python3", png_reader, png.string()};
    argv.insert(argv.end(), points.begin(), points.end());
    auto done = uitest::run(argv, uitest::environment_with({}));
    std::vector<std::string> lines;
    std::istringstream in(done.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool wait_for_log(std::string_view text, std::chrono::seconds limit = 20s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (test::read_file(log_file()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path home_;
};

TEST_F(TarvelinBinary, CaptureWritesThePngOfTheSizedWindowInEachTheme) {
  uitest::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  const struct {
    const char* theme;
    const char* panel;  // the workspace's background, right of the object list's lines
    const char* bar;    // the menu bar's surface
  } cases[] = {
      {"dark", "18 18 22 255", "24 24 30 255"},
      {"light", "250 250 250 255", "244 244 245 255"},
      {"contrast", "0 0 0 255", "13 13 13 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    write_settings([&](core::AppSettings& s) { s.theme = c.theme; });
    const fs::path shot = home_ / (std::string(c.theme) + ".png");
    auto done = capture(x.display(), shot);
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_NE(done.err.find("capture: wrote " + shot.string() + "\n"), std::string::npos)
        << done.err;
    // 80 % of the 1280 x 800 screen, as the settings ask.
    const auto pixels = read_png(shot, {"1020,300", "512,4"});
    ASSERT_EQ(pixels.size(), 3u);
    EXPECT_EQ(pixels[0], "1024 640 2");
    EXPECT_EQ(pixels[1], c.panel);
    EXPECT_EQ(pixels[2], c.bar);
  }
}

TEST_F(TarvelinBinary, CapturePathInAMissingDirectoryIsReportedAndTheRunStillEndsWell) {
  uitest::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  auto shot = home_ / "missing" / "x.png";
  auto done = capture(x.display(), shot, "0");
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(
      done.err.find("capture: cannot write " + shot.string() + ": No such file or directory\n"),
      std::string::npos)
      << done.err;
  EXPECT_FALSE(fs::exists(shot));
}

TEST_F(TarvelinBinary, SecondStartRaisesTheFirstWindowAndExitsZero) {
  uitest::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  test::RunningProgram first({binary}, env(x.display()), (home_ / "first.out").string());
  ASSERT_TRUE(first.started());
  // The window exists (and its handle is registered) once it was sized.
  ASSERT_TRUE(wait_for_log("Window size set to 1024x640 (80% x 80%)"))
      << test::read_file(log_file());
  EXPECT_TRUE(fs::exists(app_dir() / "instance.port"));

  const auto start = std::chrono::steady_clock::now();
  auto second = uitest::run({binary}, env(x.display()), 20s);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(wait_for_log("Show request received: bringing the window to the front"));
  // Only the first start wrote a banner: the second never got that far.
  const std::string log = test::read_file(log_file());
  std::size_t banners = 0;
  for (std::size_t at = 0; (at = log.find("TARVELIN APPLICATION START", at)) != std::string::npos;
       ++at)
    ++banners;
  EXPECT_EQ(banners, 1u);
  // SIGTERM arrives as a window close: a normal end.
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

// FIFOs in place of the program's own files must not keep the window from
// appearing: the layouts, the column layout, the font atlas cache, the lock,
// settings.json, and the secret box's key with a sealed key beside it (the
// settings tab reads both at start).
TEST_F(TarvelinBinary, FifosInPlaceOfItsOwnFilesDoNotHoldTheWindowBack) {
  uitest::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  const fs::path cache = home_ / "cache";
  fs::create_directories(app_dir());
  fs::create_directories(cache / "com.tarvelin.tarvelin-app");
  test::write_file(app_dir() / "ai_api_key.enc", std::string(40, 'x'));
  for (const fs::path& fifo :
       {app_dir() / "layout.json", app_dir() / "layout.canvases.json",
        app_dir() / "object_list_columns.json", app_dir() / ".key", app_dir() / "instance.lock",
        app_dir() / "settings.json", cache / "com.tarvelin.tarvelin-app" / "font-atlas.bin"}) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  }
  test::RunningProgram app({binary}, env(x.display(), {{"XDG_CACHE_HOME", cache.string()}}),
                           (home_ / "app.out").string());
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(wait_for_log("Window size set to 1024x640 (80% x 80%)"))
      << test::read_file(log_file()) << test::read_file(home_ / "app.out");
  EXPECT_TRUE(fs::is_fifo(app_dir() / ".key"));  // never replaced by a new key
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

TEST_F(TarvelinBinary, CommandLineAndWindowSystemFailuresExitOneWithAnErrorLine) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string err_start;
  } cases[] = {
      {"MCP in capitals starts the window",
       {binary, "MCP"},
       "Error: cannot start the window system"},
      {"no display", {binary}, "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done =
        uitest::run(c.argv, env(":99999", {{"TARVELIN_CAPTURE", (home_ / "never.png").string()}}));
    EXPECT_EQ(done.exit_code, 1);
    EXPECT_TRUE(done.err.starts_with(c.err_start)) << done.err;
    EXPECT_FALSE(fs::exists(home_ / "never.png"));
  }
  // "mcp" with later arguments serves MCP on stdio, opens no window and ends
  // at the end of its (empty) input.
  auto served = uitest::run({binary, "mcp", "--verbose"},
                            env(":99999", {{"TARVELIN_CAPTURE", (home_ / "never.png").string()}}));
  EXPECT_EQ(served.exit_code, 0);
  EXPECT_TRUE(served.err.starts_with("tarvelin mcp 0.5.1: serving MCP on stdio")) << served.err;
  EXPECT_FALSE(fs::exists(home_ / "never.png"));
}

}  // namespace
}  // namespace tarvelin::app
