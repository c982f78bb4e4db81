#pragma once

// The real tarvelin binary (or the bare SDL2 + OpenGL window) as a process
// of its own under a private Xvfb, for the benchmarks that measure the
// window from outside.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/pod_scale_fixture.hpp"
#include "bench/process_cpu.hpp"
#include "tests/platform/ui/process.hpp"

namespace tarvelin::bench {

inline platform::ui::testing::Xvfb& display() {
  static platform::ui::testing::Xvfb xvfb;
  return xvfb;
}

// Shared by every window of the run, as a user's cache is by every start:
// the first window builds the font atlas, the later ones read it.
inline const fs::path& cache_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-cache-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The window, its own home; ended with SIGTERM when it goes.
class Window {
  using Clock = std::chrono::steady_clock;

 public:
  // `binary` empty: this build's tarvelin.
  Window(const FakeServer& fake, bool capture, const fs::path& binary = {})
      : Window(&fake, capture, binary) {}
  // The bare window, which writes the dump's path once its first frame is shown.
  Window() : Window(nullptr, false, {}) {}

 private:
  Window(const FakeServer* fake, bool capture, const fs::path& other_binary) {
    std::string pattern = (fs::temp_directory_path() / "tarvelin-window-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    dump_ = home_ / "drawn.txt";
    std::vector<std::string> env = {"DISPLAY=" + display().display(), "LIBGL_ALWAYS_SOFTWARE=1",
                                    "HOME=" + home_.string(),
                                    "XDG_CACHE_HOME=" + cache_dir().string()};
    if (fake) env.push_back("KUBECONFIG=" + fake->kubeconfig());
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    if (capture) {
      env.push_back("TARVELIN_CAPTURE=" + (home_ / "unused.png").string());
      env.push_back("TARVELIN_CAPTURE_WARMUP=100000");
      env.push_back("TARVELIN_TEXT_DUMP=" + dump_.string());
    }
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const std::string binary = (!other_binary.empty() ? other_binary
                                : fake                ? build / "app" / "tarvelin"
                                                      : build / "bench" / "bare_window_peer")
                                   .string();
    std::string dump_arg = dump_.string();
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    if (!fake) argv.push_back(dump_arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (home_ / "app.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    started_ = Clock::now();
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

 public:
  ~Window() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // SDL turns SIGTERM into a quit event, which a window asleep in its
      // event wait can miss: it is killed after a grace period.
      const auto grace = Clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > grace) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }
  // Asks the window to end without waiting, so that several end side by side.
  void ask_to_end() const {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

  // Seconds from exec until `done` holds for the dump; negative on time-out.
  template <class Done>
  double until_drawn(Done done, std::chrono::seconds limit) const {
    while (Clock::now() - started_ < limit && running()) {
      std::error_code ec;
      if (fs::exists(dump_, ec) && done(read_text(dump_)))
        return std::chrono::duration<double>(Clock::now() - started_).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }

  // User and system seconds of the whole process so far.
  double cpu_seconds() const { return process_cpu_seconds(pid_); }

 private:
  fs::path home_, dump_;
  pid_t pid_ = -1;
  Clock::time_point started_;
};

}  // namespace tarvelin::bench
