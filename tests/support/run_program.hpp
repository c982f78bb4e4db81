#pragma once

// Runs peer programs (kubectl, sqlite3, python3, ...) from tests by argv,
// never through a shell.

#include <string>
#include <vector>

namespace tarvelin::test {

struct ProgramResult {
  int exit_code = -1;  // -1 when it could not start or died from a signal
  std::string out;
  std::string err;
};

// The full path of `name` found on PATH, empty when absent.
std::string find_on_path(const std::string& name);

// Runs to completion with exactly `env` as its environment ("KEY=value").
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env);

// True once no process `pid` runs any more: it does not exist, or it is a
// zombie that only waits for its parent to reap it.
bool process_gone(int pid);
// Polls process_gone for up to 20 s (a SIGKILL is delivered at once, but
// the reaping by init is not).
bool wait_until_gone(int pid);

// A program left running; the destructor sends SIGTERM and reaps it.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& output_path);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Sends `signal` and waits; the exit code, or -1 after a signal death.
  int stop(int signal);
  // Waits for it to end by itself.
  int wait();

 private:
  int pid_ = -1;
};

}  // namespace tarvelin::test
