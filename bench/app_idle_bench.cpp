// The real binary at rest under a private Xvfb, started as a new user would,
// with a kubeconfig whose only cluster refuses every connection, and with one
// whose only cluster accepts and never answers; beside it, in the same run,
// the same binary with no kubeconfig at all, which is the floor. CPU is read
// from /proc over ten seconds once the window is up and the failed read has
// had time to show.
//
// Target: a cluster that does not answer idles under 1% of one core.
//
// Measured on a shared 15-core VM under load (RelWithDebInfo, llvmpipe): no
// kubeconfig 0.2% of a core, a refusing cluster 0.5%, an unanswering one 0.0%
// once its read has failed. While that read waits (40 s) the spinning loading
// line repaints every frame: 0.6 of a core on the software renderer.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.hpp"
#include "tests/platform/ui/process.hpp"
#include "tests/support/run_program.hpp"

namespace fs = std::filesystem;
namespace uitest = tarvelin::platform::ui::testing;
using namespace std::chrono_literals;

namespace {

const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/app/tarvelin";

uitest::Xvfb& display() {
  static uitest::Xvfb xvfb;
  return xvfb;
}

// A loopback port that takes connections into its backlog and never reads.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0)
      return;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd >= 0) ::close(fd);
  }
};

// A port nothing listens on: bound, then closed again.
int refused_port() {
  SilentListener taken;
  const int port = taken.port;
  return port;
}

std::string kubeconfig_for(int port) {
  std::ostringstream out;
  out << "apiVersion: v1\nkind: Config\ncurrent-context: prod\n"
      << "clusters:\n- name: prod\n  cluster:\n    server: https://127.0.0.1:" << port
      << "\n    insecure-skip-tls-verify: true\n"
      << "users:\n- name: dev\n  user:\n    token: bench-token\n"
      << "contexts:\n- name: prod\n  context:\n    cluster: prod\n    user: dev\n";
  return out.str();
}

using tarvelin::bench::process_cpu_seconds;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CPU seconds per second of the started window at rest; negative when it did
// not come up. `waiting`, when given, gets the rate over the settling time.
double idle_cpu(const std::string& kubeconfig_text, std::chrono::seconds settle,
                double* waiting = nullptr) {
  std::string pattern = "/tmp/tarvelin-idle-bench-XXXXXX";
  const fs::path home = ::mkdtemp(pattern.data());
  const fs::path kubeconfig = home / "kubeconfig";
  if (!kubeconfig_text.empty()) std::ofstream(kubeconfig) << kubeconfig_text;
  const fs::path log = home / ".local/share/com.tarvelin.tarvelin-app/logs/tarvelin.log";
  auto env = uitest::environment_with(
      {{"DISPLAY", display().display()},
       {"LIBGL_ALWAYS_SOFTWARE", "1"},
       {"HOME", home.string()},
       {"KUBECONFIG", kubeconfig.string()}},
      {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
       "TARVELIN_CAPTURE", "TARVELIN_START_TAB", "TARVELIN_START_DIALOG"});
  double per_second = -1;
  {
    tarvelin::test::RunningProgram app({binary}, env, (home / "app.out").string());
    if (app.started() &&
        wait_until([&] { return read_file(log).find("Window size set to") != std::string::npos; },
                   30s)) {
      const double up = process_cpu_seconds(app.pid());
      std::this_thread::sleep_for(settle);
      if (waiting)
        *waiting = (process_cpu_seconds(app.pid()) - up) / static_cast<double>(settle.count());
      const double before = process_cpu_seconds(app.pid());
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(10s);
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      per_second = (process_cpu_seconds(app.pid()) - before) / wall;
    }
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return per_second;
}

void BM_IdleWithAClusterThatDoesNotAnswer(benchmark::State& state) {
  SilentListener silent;
  for (auto _ : state) {
    const double floor = idle_cpu("", 3s);
    const double refused = idle_cpu(kubeconfig_for(refused_port()), 3s);
    // Long enough for the read's own deadline to pass and its failure to show.
    double waiting = 0;
    const double unanswered = idle_cpu(kubeconfig_for(silent.port), 40s, &waiting);
    if (floor < 0 || refused < 0 || unanswered < 0) {
      state.SkipWithError("the window did not come up");
      return;
    }
    state.counters["no_kubeconfig_core"] = floor;
    state.counters["refused_core"] = refused;
    state.counters["unanswered_core"] = unanswered;
    state.counters["unanswered_waiting_core"] = waiting;
    state.counters["refused_vs_floor"] = floor > 0 ? refused / floor : 0;
    state.counters["unanswered_vs_floor"] = floor > 0 ? unanswered / floor : 0;
  }
}
BENCHMARK(BM_IdleWithAClusterThatDoesNotAnswer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
