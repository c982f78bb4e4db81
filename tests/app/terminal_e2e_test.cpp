// The terminal tab of the real tarvelin binary under a private Xvfb server,
// with a real shell on a pty behind the fake cluster's exec, driven by real
// keyboard input (xdotool) and the real clipboard (xclip). The shell writes
// what it received into files the test reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/app/app_window.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

constexpr std::string_view demo_pod = "web-5d8f7c9b6-abcde";

class TerminalTab : public AppWindow {
 protected:
  TerminalTab() : AppWindow(fixture_dir("demo")) {}

  void SetUp() override {
    if (test::find_on_path("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
    AppWindow::SetUp();
    if (HasFatalFailure()) return;
    app_ = std::make_unique<test::RunningProgram>(
        std::vector<std::string>{binary},
        env({{"TARVELIN_START_TAB", "tab-terminal"},
             {"TARVELIN_POD", "shop/" + std::string(demo_pod)},
             {"TARVELIN_TERM_INPUT", "touch " + (home_ / "never").string()}}),
        (home_ / "app.out").string());
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(wait_until(
        [&] { return log_has("Terminal connected to pod " + std::string(demo_pod)); }, 40s))
        << test::read_file(log_file());
    ASSERT_TRUE(wait_until([&] { return !window_id().empty(); }, 20s));
    std::this_thread::sleep_for(500ms);  // the first frames settle
    click(640, 500);                     // focus the screen
  }

  uitest::Finished tool(std::vector<std::string> args) const {
    return uitest::run(std::move(args), uitest::environment_with({{"DISPLAY", x_.display()}}), 20s);
  }
  // Held for a while, as a hand does; without the window fixture's focus
  // step, which the shell does not need.
  void key(const std::string& chord) {
    tool({"xdotool", "keydown", "--clearmodifiers", chord});
    std::this_thread::sleep_for(80ms);
    tool({"xdotool", "keyup", chord});
    std::this_thread::sleep_for(150ms);
  }
  // A command line typed and entered.
  void run_line(const std::string& text) {
    tool({"xdotool", "type", "--delay", "40", text});
    key("Return");
  }
  // The file once it holds `size` bytes (the shell writes it).
  std::string file_of_size(const fs::path& path, std::size_t size) {
    std::string bytes;
    wait_until([&] { return (bytes = test::read_file(path)).size() >= size; }, 20s);
    return bytes;
  }
  // Runs dd on a raw terminal so the file gets exactly the bytes the keys
  // sent; returns once the terminal is raw (keys sent before then would be
  // the cooked terminal's, a Ctrl+C its interrupt).
  void record_raw(const fs::path& out, std::size_t count, const std::string& before = "") {
    const fs::path raw = out.string() + ".raw";
    run_line(before + "stty raw -echo; touch " + raw.string() + "; dd bs=1 count=" +
             std::to_string(count) + " of=" + out.string() + " 2>/dev/null; stty sane");
    ASSERT_TRUE(wait_until([&] { return fs::exists(raw); }, 20s));
  }
  // Holds the clipboard with `file`'s bytes until the window takes it over
  // (or the test ends); returns once the clipboard is its. A backgrounded
  // xclip would keep the tool's output open until it lost the clipboard.
  std::unique_ptr<test::RunningProgram> own_clipboard(const fs::path& file) {
    const fs::path out = home_ / "xclip.out";
    const fs::path said = out.string() + ".err";
    fs::remove(said);
    auto owner = std::make_unique<test::RunningProgram>(
        std::vector<std::string>{test::find_on_path("xclip"), "-selection", "clipboard", "-quiet",
                                 "-i", file.string()},
        uitest::environment_with({{"DISPLAY", x_.display()}}), out.string());
    EXPECT_TRUE(wait_until(
        [&] { return test::read_file(said).find("Waiting for selection") != std::string::npos; },
        20s));
    return owner;
  }
  std::string clipboard() const { return tool({"xclip", "-selection", "clipboard", "-o"}).out; }
};

TEST_F(TerminalTab, KeysArriveAsTheBytesOfAnXtermTerminal) {
  // Outside capture mode the start preset is never typed.
  EXPECT_TRUE(log_has("TARVELIN_TERM_INPUT is ignored outside capture mode"));
  const fs::path normal = home_ / "normal.bin";
  record_raw(normal, 20);
  // Ctrl+K reaches the shell, not the command palette.
  for (const char* chord : {"ctrl+c", "Up", "F1", "F5", "shift+Tab", "Delete", "ctrl+k"})
    key(chord);
  EXPECT_EQ(file_of_size(normal, 20), "\x03\x1b[A\x1bOP\x1b[15~\x1b[Z\x1b[3~\x0b");

  const fs::path application = home_ / "application.bin";
  record_raw(application, 6, "printf '\\033[?1h'; ");
  key("Up");
  key("Left");
  EXPECT_EQ(file_of_size(application, 6), "\x1bOA\x1bOD");
  EXPECT_FALSE(fs::exists(home_ / "never"));
}

TEST_F(TerminalTab, PasteIsBracketedWithoutTheClipboardsEscapes) {
  const fs::path clip = home_ / "clip.txt";
  test::write_file(clip, "x\x1b[201~y\n");
  const auto owner = own_clipboard(clip);
  const fs::path pasted = home_ / "pasted.bin";
  record_raw(pasted, 20, "printf '\\033[?2004h'; ");
  key("ctrl+v");
  EXPECT_EQ(file_of_size(pasted, 20), "\x1b[200~x[201~y\r\x1b[201~")
      << test::read_file(home_ / "xclip.out.err");
}

TEST_F(TerminalTab, CopyScreenResizeAndExitCode) {
  run_line("echo copy-$((6*7))-me");
  // The screen is copied as the window has it: again until its output came.
  std::string copied;
  wait_until(
      [&] {
        key("ctrl+shift+c");
        copied = clipboard();
        return copied.find("copy-42-me") != std::string::npos;
      },
      20s);
  EXPECT_NE(copied.find("\ncopy-42-me\n"), std::string::npos) << copied;

  // Every row shows the same text, so any click lands on it: a triple click
  // selects its line, a double click its word (dashes are word characters).
  // Clicks as a hand makes them, 60 ms apart, each double or triple click
  // on its own row so that it does not continue the one before.
  const auto copied_by = [&](int y, const char* repeat) {
    const auto empty = own_clipboard("/dev/null");
    tool({"xdotool", "mousemove", "--window", window_id(), "100", std::to_string(y)});
    tool({"xdotool", "click", "--repeat", repeat, "--delay", "60", "1"});
    key("ctrl+shift+c");
    std::string text;
    wait_until([&] { return !(text = clipboard()).empty(); }, 10s);
    return text;
  };
  const fs::path filled = home_ / "filled";
  run_line("clear; yes 'sel-line-text and more' | head -300; touch " + filled.string());
  ASSERT_TRUE(wait_until([&] { return fs::exists(filled); }, 20s));
  EXPECT_EQ(copied_by(450, "3"), "sel-line-text and more");
  EXPECT_EQ(copied_by(490, "2"), "sel-line-text");

  const fs::path before = home_ / "size-before";
  run_line("stty size > " + before.string());
  const std::string first = file_of_size(before, 4);
  tool({"xdotool", "windowsize", "--sync", window_id(), "900", "600"});
  // The new size reaches the shell with the frame that draws it: asked again
  // until it has.
  std::string second;
  for (int attempt = 0; attempt < 20 && (second.empty() || second == first); ++attempt) {
    const fs::path after = home_ / ("size-after-" + std::to_string(attempt));
    run_line("stty size > " + after.string());
    second = file_of_size(after, 4);
  }
  int rows1 = 0, cols1 = 0, rows2 = 0, cols2 = 0;
  std::istringstream(first) >> rows1 >> cols1;
  std::istringstream(second) >> rows2 >> cols2;
  EXPECT_GT(cols1, cols2) << first << " / " << second;
  EXPECT_GT(rows1, rows2) << first << " / " << second;
  EXPECT_GE(cols2, 20);

  run_line("exit 3");
  EXPECT_TRUE(wait_until(
      [&] { return log_has("has ended: command terminated with non-zero exit code"); }, 20s))
      << test::read_file(log_file());
  EXPECT_TRUE(log_has("exit code 3"));
}

}  // namespace
}  // namespace tarvelin::app
