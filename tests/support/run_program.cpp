/*
 * Starts programs with posix_spawn, gathers their output through files and turns their end into an
 * exit code. A one-shot run and a long-lived RunningProgram share the same spawn and wait_for
 * helpers, so -1 means the same for both: not started, or no normal exit. Polling for a process
 * that need not be our child goes through signal 0 and /proc instead, since waitpid serves only
 * children.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace tarvelin::test {
namespace {

// Borrows the strings' buffers, so `items` must outlive this and stay unchanged; the closing null
// ends the array for exec.
struct CStrings {
  std::vector<char*> ptrs;
  explicit CStrings(const std::vector<std::string>& items) {
    for (const auto& s : items) ptrs.push_back(const_cast<char*>(s.c_str()));
    ptrs.push_back(nullptr);
  }
};

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& out_path, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as stdin, a program that reads input gets end of file instead of waiting on the
  // test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  CStrings args(argv);
  CStrings envp(env);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path, such as find_on_path returns.
  int rc =
      posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.ptrs.data(), envp.ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_for(int pid) {
  int status = 0;
  // A signal handled by the test process can interrupt waitpid; the child is then still unreaped,
  // so wait again.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_path(const char* tag) {
  std::string path = std::string("/tmp/tarvelin-") + tag + "-XXXXXX";
  // mkstemp fills in the X's in place and creates the file, which reserves the name until spawn
  // reopens it by path.
  int fd = mkstemp(path.data());
  if (fd >= 0) ::close(fd);
  return path;
}

}  // namespace

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory, so "/bin::/usr/bin" also tries "./name"
    // between the two.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
  ProgramResult result;
  std::string out = temp_path("out"), err = temp_path("err");
  int pid = spawn(argv, env, out, err);
  // Output goes to files, not pipes, so a program that writes a lot cannot block on a full pipe
  // while this waits.
  if (pid > 0) result.exit_code = wait_for(pid);
  result.out = slurp(out);
  result.err = slurp(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const std::string& output_path)
    : pid_(spawn(argv, env, output_path, output_path + ".err")) {}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) stop(SIGTERM);
}

int RunningProgram::stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  int code = wait_for(pid_);
  // Once reaped, the number may go to another process; clearing it keeps a later stop or the
  // destructor from signalling that one.
  pid_ = -1;
  return code;
}

int RunningProgram::wait() {
  if (pid_ <= 0) return -1;
  int code = wait_for(pid_);
  pid_ = -1;
  return code;
}

bool process_gone(int pid) {
  // kill treats 0 and negative numbers as process groups or everyone, not as one process.
  if (pid <= 0) return false;
  // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH counts
  // as gone.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // "pid (name) S ...": the state follows the last ')'.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may itself hold spaces and parentheses: in "42 (a) b) Z 1" the last ')' is followed
  // by a space and then the state Z. If the process vanished before the read, the text is empty
  // and the answer is false until the next call sees ESRCH.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool wait_until_gone(int pid) {
  for (int i = 0; i < 2000; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, for a process that went during the last sleep.
  return process_gone(pid);
}

}  // namespace tarvelin::test
