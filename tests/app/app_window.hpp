#pragma once

// The real tarvelin binary under a private Xvfb server, against the fake
// cluster (fake-kube run as its own process on a fixture), driven with real
// keyboard and pointer input through xdotool. The end-to-end tests of the
// workspace and of the object views share it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/core/temp_home.hpp"
#include "tests/platform/ui/process.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::app::e2e {

namespace fs = std::filesystem;
namespace uitest = platform::ui::testing;
using namespace std::chrono_literals;
using Vars = std::vector<std::pair<std::string, std::string>>;

inline const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/app/tarvelin";
inline const std::string fake_kube = std::string(TARVELIN_BINARY_DIR) + "/tests/fake-kube";
inline std::string fixture_dir(const std::string& name) {
  return std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/" + name;
}

class AppWindow : public ::testing::Test {
 protected:
  // With `screen_file`, window_pixels() reads what the window shows.
  explicit AppWindow(std::string fixture, bool screen_file = false)
      : fixture_(std::move(fixture)), x_(screen_file) {}

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-ws-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    ASSERT_FALSE(x_.display().empty());
    kubeconfig_ = home_ / "kubeconfig";
    std::vector<std::string> fake_argv{fake_kube, "--fixture", fixture_, "--kubeconfig",
                                       kubeconfig_.string()};
    fake_argv.insert(fake_argv.end(), fake_args_.begin(), fake_args_.end());
    fake_ = std::make_unique<test::RunningProgram>(
        std::move(fake_argv), uitest::environment_with({}), (home_ / "fake.out").string());
    ASSERT_TRUE(fake_->started());
    ASSERT_TRUE(wait_until([&] { return fs::exists(kubeconfig_); }, 20s));
  }
  void TearDown() override {
    app_.reset();
    fake_.reset();
    fs::remove_all(home_);
  }

  fs::path app_dir() const { return home_ / ".config" / "com.tarvelin.tarvelin-app"; }
  fs::path log_file() const {
    return home_ / ".local" / "share" / "com.tarvelin.tarvelin-app" / "logs" / "tarvelin.log";
  }
  fs::path layout_file() const { return app_dir() / "layout.json"; }

  Vars env_vars(Vars extra = {}) const {
    extra.insert(extra.end(), {{"DISPLAY", x_.display()},
                               {"LIBGL_ALWAYS_SOFTWARE", "1"},
                               {"HOME", home_.string()},
                               {"KUBECONFIG", kubeconfig_.string()}});
    return extra;
  }
  std::vector<std::string> env(Vars extra = {}) const {
    return uitest::environment_with(
        env_vars(std::move(extra)),
        {"WAYLAND_DISPLAY",          "WAYLAND_SOCKET",          "SDL_VIDEODRIVER",
         "XDG_CONFIG_HOME",          "XDG_DATA_HOME",           "TARVELIN_CAPTURE",
         "TARVELIN_CAPTURE_WARMUP",  "TARVELIN_TEXT_DUMP",      "TARVELIN_START_DIALOG",
         "TARVELIN_START_TAB",       "TARVELIN_PALETTE_QUERY",  "TARVELIN_OBJECT_TYPES",
         "TARVELIN_OBJECT_ALL_ROWS", "TARVELIN_OBJECT_DETAILS", "TARVELIN_OBJECT_EVENTS",
         "TARVELIN_OBJECT_CONFIRM",  "TARVELIN_OBJECT_DIALOG",  "TARVELIN_DIAG_CONTEXTS",
         "TARVELIN_DIAG_NAMESPACES", "TARVELIN_DIAG_WINDOW",    "TARVELIN_DIAG_OPEN",
         "TARVELIN_DIAG_ZOOM",       "TARVELIN_DIAG_SELECT",    "TARVELIN_HISTORY_DB"});
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  // Capture mode's text dump of the last frame: what the window drew.
  fs::path dump_file() const { return home_ / "drawn.txt"; }
  std::string drawn() const { return test::read_file(dump_file()); }
  bool drawn_has(std::string_view text, std::chrono::seconds limit = 30s) const {
    return wait_until([&] { return drawn().find(text) != std::string::npos; }, limit);
  }
  bool drawn_lacks(std::string_view text, std::chrono::seconds limit = 30s) const {
    return wait_until([&] { return drawn().find(text) == std::string::npos; }, limit);
  }

  // Capture mode's screenshot, written whole once it ends in the PNG's IEND chunk.
  static bool screenshot_taken(const fs::path& shot) {
    return wait_until(
        [&] {
          const std::string bytes = test::read_file(shot);
          return bytes.size() > 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
        },
        60s);
  }

  // The screenshot once capture mode took it, into docs/ when asked.
  void keep_screenshot(const fs::path& shot, const std::string& name) {
    ASSERT_TRUE(screenshot_taken(shot));
    const char* docs = std::getenv("TARVELIN_E2E_DOCS");
    if (docs && std::string_view(docs) == "1")
      fs::copy_file(shot, fs::path(TARVELIN_SOURCE_DIR) / "docs" / name,
                    fs::copy_options::overwrite_existing);
  }

  bool log_has(std::string_view text) const {
    return test::read_file(log_file()).find(text) != std::string::npos;
  }
  std::size_t sized_lines() const {
    const std::string log = test::read_file(log_file());
    std::size_t count = 0;
    for (auto at = log.find("Window size set to"); at != std::string::npos;
         at = log.find("Window size set to", at + 1)) {
      ++count;
    }
    return count;
  }

  // Starts the window and waits until it is sized and mapped.
  // A restart within a test waits for its own run: the last run's dump and
  // log lines are not taken for this one's.
  void start(Vars extra = {}) {
    std::error_code ec;
    fs::remove(dump_file(), ec);
    const std::size_t sized_before = sized_lines();
    app_ = std::make_unique<test::RunningProgram>(
        std::vector<std::string>{binary}, env(std::move(extra)), (home_ / "app.out").string());
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(wait_until([&] { return sized_lines() > sized_before; }, 30s))
        << test::read_file(log_file());
    ASSERT_TRUE(wait_until([&] { return !window_id().empty(); }, 20s));
    std::this_thread::sleep_for(500ms);  // the resize and the first frames settle
  }

  // A window that ends badly says why: its own output goes with the home.
  int stop() {
    const int code = app_->stop(SIGTERM);
    app_.reset();
    if (code != 0)
      std::fprintf(stderr, "the window ended with %d; its output:\n%s\nits errors:\n%s\n", code,
                   test::read_file(home_ / "app.out").c_str(),
                   test::read_file(home_ / "app.out.err").c_str());
    return code;
  }

  uitest::Finished xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return uitest::run(args, uitest::environment_with({{"DISPLAY", x_.display()}}), 20s);
  }

  // The window once the server shows it: focus and pointer sent to a window
  // not yet mapped go nowhere, and a loaded server maps it late.
  std::string window_id() const {
    auto found = xdotool({"search", "--onlyvisible", "--classname", "tarvelin"});
    std::istringstream in(found.out);
    std::string last;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) last = line;
    }
    return last;
  }

  // Window-relative pointer and keys, paced as a hand is; each step then
  // waits a few frames, so that what it changed is drawn before the next
  // step looks at the dump.
  void key(const std::string& chord) {
    xdotool({"windowfocus", "--sync", window_id()});
    xdotool({"keydown", "--clearmodifiers", chord});
    std::this_thread::sleep_for(150ms);
    xdotool({"keyup", chord});
    std::this_thread::sleep_for(300ms);
  }
  void type(const std::string& text) {
    xdotool({"type", "--delay", "120", text});
    std::this_thread::sleep_for(300ms);
  }
  void move(int x, int y) {
    xdotool({"mousemove", "--window", window_id(), std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(120ms);
  }
  void click(int x, int y, int times = 1) {
    move(x, y);
    for (int i = 0; i < times; ++i) {
      xdotool({"mousedown", "1"});
      std::this_thread::sleep_for(60ms);
      xdotool({"mouseup", "1"});
      std::this_thread::sleep_for(60ms);
    }
    std::this_thread::sleep_for(200ms);
  }
  void drag(int from_x, int from_y, int to_x, int to_y) {
    move(from_x, from_y);
    xdotool({"mousedown", "1"});
    std::this_thread::sleep_for(150ms);
    constexpr int steps = 12;
    for (int i = 1; i <= steps; ++i) {
      move(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
    }
    std::this_thread::sleep_for(200ms);
    xdotool({"mouseup", "1"});
    std::this_thread::sleep_for(300ms);
  }

  // The window's pixels as the server shows them now, pointer included;
  // none when the fixture keeps no screen file or the window is not mapped.
  std::optional<platform::ui::Image> window_pixels() const {
    const std::string id = window_id();
    if (id.empty()) return std::nullopt;
    std::istringstream geometry(xdotool({"getwindowgeometry", "--shell", id}).out);
    int x = -1, y = -1, width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
      const auto value = [&](std::string_view name) {
        return line.starts_with(name) ? std::atoi(line.c_str() + name.size()) : -1;
      };
      if (int v = value("X="); v >= 0) x = v;
      if (int v = value("Y="); v >= 0) y = v;
      if (int v = value("WIDTH="); v >= 0) width = v;
      if (int v = value("HEIGHT="); v >= 0) height = v;
    }
    const std::optional<platform::ui::Image> screen = x_.screen();
    if (!screen || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > screen->width ||
        y + height > screen->height)
      return std::nullopt;
    platform::ui::Image out{width, height, {}};
    for (int row = y; row < y + height; ++row) {
      const auto begin = screen->rgba.begin() + (std::ptrdiff_t{row} * screen->width + x) * 4;
      out.rgba.insert(out.rgba.end(), begin, begin + std::ptrdiff_t{width} * 4);
    }
    return out;
  }

  // The real kubectl against the same fake; empty when it is not installed.
  std::string kubectl_path() const { return test::find_on_path("kubectl"); }
  test::ProgramResult kubectl(std::vector<std::string> args) const {
    args.insert(args.begin(), {kubectl_path(), "--kubeconfig", kubeconfig_.string()});
    return test::run_program(args, uitest::environment_with({{"HOME", home_.string()}}));
  }

  std::string fixture_;
  std::vector<std::string> fake_args_;  // more arguments of fake-kube
  uitest::Xvfb x_;
  fs::path home_;
  fs::path kubeconfig_;
  std::unique_ptr<test::RunningProgram> fake_;
  std::unique_ptr<test::RunningProgram> app_;
};

}  // namespace tarvelin::app::e2e
