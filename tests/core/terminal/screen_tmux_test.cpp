// The screen model against tmux, an independent terminal emulator: the same
// recorded byte streams go into both, and the visible text and the cursor
// must agree. The recordings were taken from tmux panes (pipe-pane) of 80 by
// 24 running vim, ls --color, less, wide CJK text and a scroll region.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/terminal/screen.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core::terminal {
namespace {

namespace fs = std::filesystem;

struct TmuxView {
  std::vector<std::string> lines;
  int cursor_x = 0;
  int cursor_y = 0;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    out.push_back(line);
  }
  return out;
}

class TmuxPeer {
 public:
  TmuxPeer() : dir_(fs::temp_directory_path() / ("tarvelin-tmux-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    test::write_file(dir_ / "conf", "set -g status off\nset -g history-limit 5000\n");
  }
  ~TmuxPeer() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Feeds the file to a fresh pane through a raw terminal and waits until
  // tmux has drawn it all: its answer to a cursor report comes after every
  // byte before the question.
  TmuxView view(const fs::path& stream, int width, int height) {
    // A server of its own per stream: a new session on a socket whose server
    // is still shutting down fails.
    socket_ = (dir_ / ("sock" + std::to_string(++servers_))).string();
    const std::string script =
        "stty raw -echo; cat \"$0\"; printf '\\033[6n'; IFS= read -r -s -d R _; "
        "tmux -S \"$1\" wait-for -S drawn; exec sleep 600";
    auto started =
        run({"-f", (dir_ / "conf").string(), "new-session", "-d", "-x", std::to_string(width), "-y",
             std::to_string(height), "bash", "-c", script, stream.string(), socket_});
    EXPECT_EQ(started.exit_code, 0) << started.err;
    run({"wait-for", "drawn"});
    TmuxView out;
    out.lines = split_lines(run({"capture-pane", "-p"}).out);
    std::stringstream cursor(run({"display-message", "-p", "#{cursor_x} #{cursor_y}"}).out);
    cursor >> out.cursor_x >> out.cursor_y;
    run({"kill-server"});
    return out;
  }

 private:
  test::ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {tmux_, "-S", socket_});
    return test::run_program(args, {"PATH=/usr/bin:/bin", "HOME=" + dir_.string(),
                                    "TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  }

  fs::path dir_;
  std::string socket_;
  int servers_ = 0;
  std::string tmux_ = test::find_on_path("tmux");
};

TEST(ScreenAgainstTmux, RecordedStreamsLookTheSame) {
  if (test::find_on_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  const fs::path fixtures = fs::path(TARVELIN_SOURCE_DIR) / "tests/support/fixtures/terminal";
  TmuxPeer tmux;
  for (const char* name : {"vim", "ls", "less", "cjk", "region"}) {
    SCOPED_TRACE(name);
    const fs::path file = fixtures / (std::string(name) + ".bin");
    const std::string bytes = test::read_file(file);
    ASSERT_FALSE(bytes.empty());
    const TmuxView expected = tmux.view(file, 80, 24);

    Screen screen(24, 80, 5000);
    // Odd chunk sizes split sequences and characters as a network would.
    for (std::size_t at = 0; at < bytes.size(); at += 77)
      screen.feed(std::string_view(bytes).substr(at, 77));
    const std::vector<std::string> lines = split_lines(screen.contents() + "\n");
    ASSERT_EQ(lines.size(), 24u);
    ASSERT_EQ(expected.lines.size(), 24u);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], expected.lines[i]) << "row " << i;
    // tmux parks the cursor past the last column while a wrap is pending.
    EXPECT_EQ(screen.cursor().col, std::min(expected.cursor_x, 79));
    EXPECT_EQ(screen.cursor().row, expected.cursor_y);
  }
}

// Streams written here for the edges the recordings do not reach.
TEST(ScreenAgainstTmux, EdgeStreamsLookTheSame) {
  if (test::find_on_path("tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string wide_at_edge = std::string(79, 'a') + "\xe4\xb8\xad" + "b\r\n";
  const std::vector<std::pair<const char*, std::string>> streams = {
      {"wide character at the edge", wide_at_edge + wide_at_edge},
      {"insert and delete characters",
       "0123456789\x1b[1;3H\x1b[2@XY\x1b[1;8H\x1b[3P\r\n\xe4\xb8\xad\xe6\x96\x87\x1b[2;1H\x1b[2P"},
      {"lines inserted in a region",
       "\x1b[H1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[2;1H\x1b[2L\x1b[3;1H\x1b[M\x1bM\x1bMx\x1b[r"},
      {"wrap then cursor moves", std::string(100, 'w') + "\x1b[A\x1b[5Dup\x1b[2Bdown\x1b[10Gcol"},
      {"tabs and backspace at the edge", "a\tb\tc" + std::string(80, '.') + "\b\b\bX\t\tZ"},
      {"erase with a background colour", "abc\x1b[41m\x1b[2K\x1b[0mdef\r\n\x1b[44mxy\x1b[K\x1b[0m"},
      {"scroll up and down", "1\r\n2\r\n3\x1b[2S\x1b[1T"},
  };
  const fs::path dir =
      fs::temp_directory_path() / ("tarvelin-streams-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TmuxPeer tmux;
  int n = 0;
  for (const auto& [name, bytes] : streams) {
    SCOPED_TRACE(name);
    const fs::path file = dir / std::to_string(n++);
    test::write_file(file, bytes);
    const TmuxView expected = tmux.view(file, 80, 24);
    Screen screen(24, 80, 5000);
    screen.feed(bytes);
    const std::vector<std::string> lines = split_lines(screen.contents() + "\n");
    ASSERT_EQ(expected.lines.size(), 24u);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], expected.lines[i]) << "row " << i;
    EXPECT_EQ(screen.cursor().col, std::min(expected.cursor_x, 79));
    EXPECT_EQ(screen.cursor().row, expected.cursor_y);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace tarvelin::core::terminal
