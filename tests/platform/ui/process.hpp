#pragma once

// Runs programs by argv (never through a shell) and starts a private Xvfb
// server for tests that need a real display.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/image.hpp"

extern char** environ;

namespace tarvelin::platform::ui::testing {

struct Finished {
  int exit_code = -1;  // -1 when killed or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// The current environment with `set` added or replaced and `unset` removed.
inline std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& [key, value] : set) drop |= key == name;
    for (const auto& key : unset) drop |= key == name;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [key, value] : set) env.push_back(key + "=" + value);
  return env;
}

inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline Finished run(std::vector<std::string> argv, std::vector<std::string> env,
                    std::chrono::seconds timeout = std::chrono::seconds(60)) {
  Finished result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// A private X server on a display number it picks itself (-displayfd). With
// a screen file the server keeps its screen in a file as it draws (-fbdir),
// which screen() reads: what is on screen now, with no capture to wait for.
class Xvfb {
 public:
  explicit Xvfb(bool screen_file = false) {
    if (screen_file) {
      char pattern[] = "/tmp/tarvelin-xvfb-XXXXXX";
      if (!mkdtemp(pattern)) return;
      screen_dir_ = pattern;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> argv{"Xvfb",        "-displayfd", fd_text, "-screen", "0",
                                  "1280x800x24", "-nolisten",  "tcp",   "-noreset"};
    if (!screen_dir_.empty()) argv.insert(argv.end(), {"-fbdir", screen_dir_});
    auto args = c_strings(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must survive exec in the child; dup2 onto itself clears CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!screen_dir_.empty()) {
      unlink(screen_path().c_str());
      rmdir(screen_dir_.c_str());
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Empty when the server did not start.
  const std::string& display() const { return display_; }

  // The whole screen as it is now; none without a screen file. The file is
  // an XWD dump: a big-endian header, a colour map, then rows of 32-bit
  // pixels, least significant byte first: blue, green, red, pad with the
  // masks checked here.
  std::optional<Image> screen() const {
    if (screen_dir_.empty()) return std::nullopt;
    std::ifstream in(screen_path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    constexpr std::size_t header_fields = 25;
    if (bytes.size() < header_fields * 4) return std::nullopt;
    const auto field = [&](std::size_t i) {
      std::uint32_t v = 0;
      for (std::size_t b = 0; b < 4; ++b) v = v << 8 | static_cast<std::uint8_t>(bytes[i * 4 + b]);
      return v;
    };
    const std::uint32_t header_size = field(0), width = field(4), height = field(5),
                        byte_order = field(7), bits_per_pixel = field(11),
                        bytes_per_line = field(12), red_mask = field(14), colours = field(19);
    if (bits_per_pixel != 32 || byte_order != 0 || red_mask != 0xff0000) return std::nullopt;
    const std::size_t start = std::size_t{header_size} + std::size_t{colours} * 12;
    if (bytes_per_line < width * 4 || bytes.size() < start + std::size_t{bytes_per_line} * height)
      return std::nullopt;
    Image image{static_cast<int>(width), static_cast<int>(height), {}};
    image.rgba.reserve(std::size_t{width} * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
      const char* row = bytes.data() + start + y * bytes_per_line;
      for (std::size_t x = 0; x < width; ++x) {
        const char* p = row + x * 4;
        image.rgba.insert(image.rgba.end(),
                          {static_cast<std::uint8_t>(p[2]), static_cast<std::uint8_t>(p[1]),
                           static_cast<std::uint8_t>(p[0]), 255});
      }
    }
    return image;
  }

 private:
  std::string screen_path() const { return screen_dir_ + "/Xvfb_screen0"; }

  pid_t pid_ = 0;
  std::string display_;
  std::string screen_dir_;
};

}  // namespace tarvelin::platform::ui::testing
