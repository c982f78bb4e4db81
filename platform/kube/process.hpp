#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::platform::kube {

// One child process started from argv, never through a shell. Blocking:
// run it on a thread that may block.
struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH unless it has a '/'
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  bool inherit_stdin = false;     // stdin is ours (interactive); otherwise /dev/null
  // Fed to stdin, which then ends; at most max_stdin_bytes (one pipe's room).
  std::optional<std::string> stdin_text{};
  bool inherit_stderr = false;  // stderr is ours; otherwise captured or dropped
  bool capture_stderr = false;
  std::chrono::milliseconds timeout{60000};
  std::size_t max_output_bytes = 16 * 1024 * 1024;  // per stream
};

struct ProcessOutcome {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;         // killed after `timeout`
  bool output_too_large = false;  // killed after writing more than the limit
  std::string stdout_text;
  std::string stderr_text;
  std::chrono::nanoseconds wall_time{0};
  long max_rss_kib = 0;  // the child's peak resident set, from wait4
};

// Fails only when the process cannot be started; `not_found` is set when
// the command does not exist or is not executable.
struct SpawnError {
  std::string text;
  bool not_found = false;
};

inline constexpr std::size_t max_stdin_bytes = 64 * 1024;

std::expected<ProcessOutcome, SpawnError> run_process(const ProcessSpec& spec);

// Kills every child of run_process still running, with the process group it
// was started in, so that none outlives this process (a hung credential
// plugin would be left to init). For the exit path; async-signal-safe.
void end_running_processes();

// This process's environment as "NAME=value" entries, with `overrides` set on top.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace tarvelin::platform::kube
