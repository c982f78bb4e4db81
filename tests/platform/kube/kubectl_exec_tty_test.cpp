// `kubectl exec -it` on a real terminal against the fake API server: what is
// typed reaches the remote shell and comes back echoed, a resize of kubectl's
// terminal reaches the remote terminal, and the shell's exit code becomes
// kubectl's.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::platform::kube {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;

// kubectl on the slave side of a pty; the test holds the master.
class KubectlOnPty {
 public:
  KubectlOnPty(const std::vector<std::string>& args, const std::vector<std::string>& env,
               winsize size) {
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~KubectlOnPty() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  KubectlOnPty(const KubectlOnPty&) = delete;
  KubectlOnPty& operator=(const KubectlOnPty&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  void type(const std::string& text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void resize(unsigned short rows, unsigned short cols) {
    winsize size{rows, cols, 0, 0};
    ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  // Reads until `needle` shows up in everything read so far (true), or the
  // terminal closes or the time-out passes (false).
  bool read_until(const std::string& needle,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = Clock::now() + timeout;
    while (output_.find(needle, searched_from_) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    searched_from_ = output_.find(needle, searched_from_) + needle.size();
    return true;
  }
  // Reads to the end of the terminal and returns the exit code, -1 on a time-out or signal.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = Clock::now() + timeout;
    while (read_some(deadline)) {
    }
    int status = 0;
    while (Clock::now() < deadline) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::poll(nullptr, 0, 10);
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  bool read_some(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once kubectl has closed the terminal
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string output_;
  std::size_t searched_from_ = 0;
};

TEST(KubectlExecTty, EchoResizeAndExitCodeThroughATerminal) {
  test::FakeKube fake;
  TempDir dir;
  const std::string kubeconfig = dir.path("kubeconfig");
  fake.add_object(testing::pod("default", "web"));
  fake.write_kubeconfig(kubeconfig, "fake");

  KubectlOnPty kubectl(
      {"kubectl", "exec", "-it", "web", "--", "/bin/sh"},
      environment_with({{"KUBECONFIG", kubeconfig}, {"HOME", dir.path()}, {"TERM", "xterm"}}),
      winsize{30, 100, 0, 0});
  ASSERT_TRUE(kubectl.started());
  // The remote prompt means kubectl has put its terminal in raw mode and the
  // stream is up, so nothing typed is echoed twice.
  ASSERT_TRUE(kubectl.read_until(" ")) << kubectl.output();

  // The shell computes the answer, so it cannot come from the echo alone.
  kubectl.type("echo tty-$((40+2)); stty size\n");
  ASSERT_TRUE(kubectl.read_until("echo tty-$((40+2)); stty size")) << "no echo of what was typed:\n"
                                                                   << kubectl.output();
  ASSERT_TRUE(kubectl.read_until("tty-42")) << kubectl.output();
  ASSERT_TRUE(kubectl.read_until("30 100")) << "the first size did not reach the remote terminal:\n"
                                            << kubectl.output();

  // kubectl sends the new size when its terminal gets SIGWINCH, a moment after
  // the ioctl; ask again until it has landed, within a bound.
  kubectl.resize(40, 132);
  bool resized = false;
  for (int attempt = 0; attempt < 50 && !resized; ++attempt) {
    kubectl.type("stty size\n");
    resized = kubectl.read_until("40 132", std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(resized) << "the resize did not reach the remote terminal:\n" << kubectl.output();

  kubectl.type("exit 3\n");
  EXPECT_EQ(kubectl.wait_exit(), 3) << kubectl.output();
  // The fake ends its side just after kubectl has gone.
  for (int i = 0; i < 500 && test::open_exec_sessions(fake) != 0; ++i) ::poll(nullptr, 0, 10);
  EXPECT_EQ(test::open_exec_sessions(fake), 0);
}

}  // namespace
}  // namespace tarvelin::platform::kube
