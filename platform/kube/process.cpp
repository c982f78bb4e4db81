#include "platform/kube/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace tarvelin::platform::kube {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read;
  Fd write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.fd = fds[0];
    write.fd = fds[1];
    ::fcntl(read.fd, F_SETFL, ::fcntl(read.fd, F_GETFL) | O_NONBLOCK);
    return true;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The children running now, for end_running_processes: a pid for a child
// with its own process group, minus the pid for one that shares ours. Plain
// atomics, so that a signal handler may read them; a child started while
// every slot is taken is simply not ended at exit.
std::array<std::atomic<pid_t>, 64> running_children{};

std::atomic<pid_t>* track_child(pid_t entry) {
  for (auto& slot : running_children) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, entry)) return &slot;
  }
  return nullptr;
}

// Reaps the child once it has exited, untracked first: its pid (and group)
// cannot be reused before the reap, so the exit path never kills a stranger.
bool reap_if_exited(pid_t pid, std::atomic<pid_t>* slot, int& status, rusage& usage) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return false;
    // Nothing left to wait for (reaped elsewhere): it is gone.
    if (slot != nullptr) slot->store(0);
    return true;
  }
  if (info.si_pid != pid) return false;
  if (slot != nullptr) slot->store(0);
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return true;
}

// Reads what is there; false at end of file.
bool drain(Fd& fd, std::string& out, std::size_t limit, bool& too_large) {
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n > 0) {
      if (out.size() + static_cast<std::size_t>(n) > limit) {
        too_large = true;
        return false;
      }
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::size_t> index;
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto eq = text.find('=');
    index[text.substr(0, eq)] = env.size();
    env.push_back(std::move(text));
  }
  for (const auto& [name, value] : overrides) {
    std::string text = name + "=" + value;
    if (auto it = index.find(name); it != index.end()) {
      env[it->second] = std::move(text);
    } else {
      index[name] = env.size();
      env.push_back(std::move(text));
    }
  }
  return env;
}

std::expected<ProcessOutcome, SpawnError> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv[0].empty())
    return std::unexpected(SpawnError{"no command given", true});
  Pipe out_pipe;
  Pipe err_pipe;
  if (!out_pipe.open() || (spec.capture_stderr && !err_pipe.open())) {
    return std::unexpected(
        SpawnError{std::string("cannot create a pipe: ") + std::strerror(errno), false});
  }
  Pipe in_pipe;
  if (spec.stdin_text) {
    if (spec.stdin_text->size() > max_stdin_bytes) {
      return std::unexpected(SpawnError{"the input for the program is too large", false});
    }
    if (!in_pipe.open()) {
      return std::unexpected(
          SpawnError{std::string("cannot create a pipe: ") + std::strerror(errno), false});
    }
    // The child reads it as an ordinary blocking stdin.
    ::fcntl(in_pipe.read.fd, F_SETFL, ::fcntl(in_pipe.read.fd, F_GETFL) & ~O_NONBLOCK);
  }
  SpawnActions sa;
  if (spec.stdin_text) {
    posix_spawn_file_actions_adddup2(&sa.actions, in_pipe.read.fd, 0);
  } else if (!spec.inherit_stdin) {
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&sa.actions, out_pipe.write.fd, 1);
  if (spec.capture_stderr) {
    posix_spawn_file_actions_adddup2(&sa.actions, err_pipe.write.fd, 2);
  } else if (!spec.inherit_stderr) {
    posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Its own process group lets a time-out kill the helpers it started too;
  // an interactive child stays in ours so it can read the terminal.
  const bool own_group = !spec.inherit_stdin;
  if (own_group) {
    posix_spawnattr_setpgroup(&sa.attr, 0);
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP);
  }

  std::vector<char*> argv;
  for (const auto& arg : spec.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : spec.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const auto started = Clock::now();
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) {
    bool missing = rc == ENOENT || rc == EACCES || rc == ENOTDIR;
    return std::unexpected(SpawnError{std::strerror(rc), missing});
  }
  std::atomic<pid_t>* slot = track_child(own_group ? pid : -pid);
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (spec.stdin_text) {
    // The input fits the pipe's buffer, so the write never blocks, and our
    // own read end stays open until it is done, so a child that exits
    // without reading cannot raise SIGPIPE here.
    const std::string& text = *spec.stdin_text;
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(in_pipe.write.fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    in_pipe.write.reset();
    in_pipe.read.reset();
  }

  ProcessOutcome outcome;
  const auto deadline = started + spec.timeout;
  bool out_open = true;
  bool err_open = spec.capture_stderr;
  bool exited = false;
  int status = 0;
  rusage usage{};
  while (true) {
    if (!out_open && !err_open) break;
    auto now = Clock::now();
    if (now >= deadline) {
      outcome.timed_out = true;
      break;
    }
    // Short slices so a child that exits while a grandchild keeps the pipe
    // open is still noticed.
    auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
    pollfd fds[2];
    int count = 0;
    if (out_open) fds[count++] = {out_pipe.read.fd, POLLIN, 0};
    if (err_open) fds[count++] = {err_pipe.read.fd, POLLIN, 0};
    int ready = ::poll(
        fds, static_cast<nfds_t>(count),
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1);
    if (ready < 0 && errno != EINTR) break;
    if (out_open)
      out_open = drain(out_pipe.read, outcome.stdout_text, spec.max_output_bytes,
                       outcome.output_too_large);
    if (err_open)
      err_open = drain(err_pipe.read, outcome.stderr_text, spec.max_output_bytes,
                       outcome.output_too_large);
    if (outcome.output_too_large) break;
    if (ready == 0 && reap_if_exited(pid, slot, status, usage)) {
      exited = true;
      drain(out_pipe.read, outcome.stdout_text, spec.max_output_bytes, outcome.output_too_large);
      if (spec.capture_stderr) {
        drain(err_pipe.read, outcome.stderr_text, spec.max_output_bytes, outcome.output_too_large);
      }
      break;
    }
  }
  if (!exited) {
    if (outcome.timed_out || outcome.output_too_large) ::kill(own_group ? -pid : pid, SIGKILL);
    // The pipes are closed, so the child ends soon; wait for it until the deadline.
    while (!reap_if_exited(pid, slot, status, usage)) {
      if (Clock::now() >= deadline && !outcome.timed_out) {
        outcome.timed_out = true;
        ::kill(own_group ? -pid : pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  outcome.wall_time = Clock::now() - started;
  outcome.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

void end_running_processes() {
  for (auto& slot : running_children) {
    const pid_t entry = slot.load();
    if (entry > 0) {
      ::kill(-entry, SIGKILL);
    } else if (entry < 0) {
      // An interactive child shares our group and may hold the terminal:
      // it gets the chance to put it back.
      ::kill(-entry, SIGTERM);
    }
  }
}

}  // namespace tarvelin::platform::kube
