#pragma once

// Runs python3 as an independent judge of what our code reads or writes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

extern char** environ;

namespace tarvelin::test {

struct PeerRun {
  int status = -1;  // exit status, -1 when python3 could not run
  std::string out;  // standard output
};

// python3 -c SCRIPT ARGS... with `input` on standard input; standard error
// passes through to the test log.
inline PeerRun run_python(const std::string& script, const std::vector<std::string>& args = {},
                          const std::string& input = {}) {
  const std::filesystem::path input_path =
      std::filesystem::temp_directory_path() /
      ("tarvelin-peer-input-" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream out(input_path, std::ios::binary | std::ios::trunc);
    out << input;
  }
  std::vector<std::string> words = {"python3", "-c", script};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  PeerRun run;
  if (spawned != 0) {
    close(fds[0]);
    std::filesystem::remove(input_path);
    return run;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  std::filesystem::remove(input_path);
  return run;
}

}  // namespace tarvelin::test
