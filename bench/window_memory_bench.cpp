// The window's memory on generated clusters of 100, 10,000 and 50,000 pods
// (bench/pod_scale_fixture's `FullCluster`: 104 namespaces, 200 nodes, pods
// as an API server sends them, about 3.9 KiB of JSON each): the real tarvelin binary under a
// private Xvfb, started as a user starts it (its own home, default settings, no capture mode),
// beside `kubectl get pods -A` on the same fake in the same run. Per size:
//   the window's resident set 60 s after its start (VmRSS), when the first
//     read, the recorder's first round and several refreshes are done, and
//     its peak over that minute (VmHWM);
//   its growth over the 100-pod window and the ratio of that growth to the
//     bytes of the cluster-wide pod list, summed over the pages of the
//     object list's size as the fake serves them;
//   kubectl's peak resident set for the same list (wait4's ru_maxrss);
//   what holds the window's resident pages, from /proc/PID/smaps, beside a
//     bare SDL2 + OpenGL 3.3 window (bare_window_peer), the floor of any
//     window on this display and driver.
// Each round runs kubectl on every size, then the bare window and the three
// windows side by side; the medians of the rounds are reported.
// BM_HostileServerMemory: the 100-pod window beside one whose server answers
// every list with a million empty items ahead of its own, whatever its
// limit; their peaks over the first minute. The first
// window of the run, which builds the font atlas, is left out: as at a
// user's later starts, every measured window reads the atlas it kept.

#include <benchmark/benchmark.h>

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/pod_scale_fixture.hpp"
#include "bench/window_process.hpp"
#include "core/cluster/list_reads.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/requests.hpp"

namespace {

using namespace tarvelin::bench;
using namespace std::chrono_literals;
namespace async = tarvelin::platform::async;
using Clock = std::chrono::steady_clock;

// TARVELIN_MEMORY_ROUNDS asks for fewer rounds while trying a change out.
const int rounds = [] {
  const char* asked = std::getenv("TARVELIN_MEMORY_ROUNDS");
  const int n = asked ? std::atoi(asked) : 0;
  return n > 0 ? n : 5;
}();
constexpr auto measured_at = 60s;
constexpr int sizes[] = {100, 10000, 50000};  // pods
// TARVELIN_MEMORY_FIXTURE=slim measures on the small pods of the other
// cluster benches (100 namespaces, 1.9 KiB a pod) instead of full ones.
const bool slim_pods = [] {
  const char* asked = std::getenv("TARVELIN_MEMORY_FIXTURE");
  return asked && std::string(asked) == "slim";
}();

FakeServer& fake_for(int pods) {
  if (slim_pods) return fake_of(pods / namespace_count);
  return full_fake_of(pods);
}
constexpr int bare = 0;             // the bare window's slot in `figures`
constexpr int hostile = -1;         // the hostile server's window's
constexpr int beside_hostile = -2;  // the 100-pod window measured beside it
constexpr std::size_t hostile_items = 1'000'000;

FakeServer& hostile_fake() {
  static FakeServer fake(FullCluster{.pods = sizes[0], .padded_items = hostile_items});
  return fake;
}
constexpr double mib = 1 << 20;

// What holds resident pages, in the order printed.
enum Part {
  main_heap,
  thread_arenas,
  thread_stacks,
  jit_code,
  other_anon,
  shared_memory,
  gl_libraries,
  icon_libraries,
  font_files,
  font_caches,
  executable,
  other_files,
  part_count
};
constexpr const char* part_names[part_count] = {
    "malloc's main arena ([heap])",
    "malloc's thread arenas (64 MiB-aligned anonymous maps)",
    "thread stacks",
    "anonymous executable maps (the GL driver's compiled shaders)",
    "other anonymous maps (malloc's large blocks, the GL driver's buffers)",
    "shared memory (the images X shows)",
    "the GL driver's libraries (Mesa, LLVM, libGL)",
    "the icon renderer's libraries (librsvg, cairo, pango, glib, libxml2)",
    "font files",
    "fontconfig's caches",
    "the executable",
    "other libraries and files",
};
using Breakdown = std::array<double, part_count>;  // MiB by part

struct Figures {
  // One entry per round.
  std::vector<double> rss, hwm, anon, file, shmem, threads, kubectl_peak;
  std::vector<Breakdown> parts;
  std::size_t list_bytes = 0, list_pages = 0;
};
std::map<int, Figures> figures;  // by pods; `bare` for the bare window
double atlas_mib = 0;

// The cluster-wide pod list in the object list's pages, as JSON, as the
// fake serves it to the window: the bytes and the number of pages.
std::pair<std::size_t, std::size_t> pod_list_bytes(const FakeServer& fake) {
  async::Runtime runtime("list-bytes", 1);
  auto run = async::block_on(
      runtime,
      [](kube::Client client) -> boost::asio::awaitable<std::pair<std::size_t, std::size_t>> {
        const kube::ResourceType type{"", "v1", "pods", "Pod", true};
        kube::ListParams params;
        params.limit = tarvelin::core::list_page_size;
        std::pair<std::size_t, std::size_t> out{0, 0};
        for (;;) {
          auto page = co_await kube::fetch_list(client, type, std::nullopt, params);
          if (!page) co_return std::pair<std::size_t, std::size_t>{0, 0};
          out.first += page->body.size();
          ++out.second;
          if (page->early_continue_token.empty()) break;
          params.continue_token = std::move(page->early_continue_token);
        }
        co_return out;
      }(make_client(fake)));
  return run ? *run : std::pair<std::size_t, std::size_t>{0, 0};
}

// The kB figure of `key` in /proc/PID/status, in MiB.
std::map<std::string, double> status_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::map<std::string, double> out;
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream value(line.substr(colon + 1));
    double number = 0;
    if (value >> number) {
      std::string unit;
      value >> unit;
      out[line.substr(0, colon)] = unit == "kB" ? number / 1024 : number;
    }
  }
  return out;
}

// Each thread's stack pointer, where its kernel entry shows one.
std::vector<unsigned long> stack_pointers(pid_t pid) {
  std::vector<unsigned long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream fields(read_text(task.path() / "syscall"));
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // "NR args... sp pc" in a call, "-1 sp pc" blocked outside one, "running" else.
    if (words.size() < 3) continue;
    try {
      out.push_back(std::stoul(words[words.size() - 2], nullptr, 16));
    } catch (const std::exception&) {
    }
  }
  return out;
}

bool names_any(const std::string& path, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (path.find(word) != std::string::npos) return true;
  return false;
}

Part part_of(unsigned long start, unsigned long end, const std::string& perms,
             const std::string& path, const std::string& exe,
             const std::vector<unsigned long>& stacks) {
  if (path == "[heap]") return main_heap;
  if (path == "[stack]") return thread_stacks;
  for (unsigned long sp : stacks)
    if (sp >= start && sp < end) return thread_stacks;
  if (path.empty()) {
    // glibc aligns each thread arena to its 64 MiB reservation.
    if (start % (64ul << 20) == 0 && perms.starts_with("rw")) return thread_arenas;
    if (perms.find('x') != std::string::npos) return jit_code;
    return other_anon;
  }
  if (path.starts_with("/SYSV") || path.starts_with("/memfd:") || path.starts_with("/dev/shm"))
    return shared_memory;
  if (path == exe) return executable;
  if (names_any(path, {"/dri/", "libgallium", "libLLVM", "libGL", "libglapi", "libEGL", "libgbm",
                       "libdrm", "libvulkan", "libxshmfence", "libz3"}))
    return gl_libraries;
  if (names_any(path, {"librsvg", "libcairo", "libpango", "libglib", "libgio", "libgobject",
                       "libgmodule", "libharfbuzz", "libxml2", "libpixman", "libgdk_pixbuf",
                       "libfribidi", "libthai", "libdatrie", "libgraphite2"}))
    return icon_libraries;
  if (names_any(path, {".ttf", ".otf", ".ttc", ".pfb"})) return font_files;
  if (path.find("fontconfig") != std::string::npos) return font_caches;
  if (path.front() == '[') return other_anon;  // [vvar], [vdso]
  return other_files;
}

// The resident set of `pid` by what holds it, from its smaps.
Breakdown breakdown_of(pid_t pid) {
  Breakdown out{};
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::string exe = fs::read_symlink(proc + "/exe", ec).string();
  const auto stacks = stack_pointers(pid);
  std::ifstream in(proc + "/smaps");
  Part current = other_anon;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "Rss:") {
      double kib = 0;
      fields >> kib;
      out[current] += kib / 1024;
      continue;
    }
    // A mapping's line: "start-end perms offset dev inode [path]".
    const auto dash = first.find('-');
    if (dash == std::string::npos || first.back() == ':') continue;
    std::string perms, offset, dev, inode, path;
    fields >> perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, path);
    try {
      current = part_of(std::stoul(first.substr(0, dash), nullptr, 16),
                        std::stoul(first.substr(dash + 1), nullptr, 16), perms, path, exe, stacks);
    } catch (const std::exception&) {
      current = other_anon;
    }
  }
  return out;
}

void take(Figures& f, const Window& window) {
  auto status = status_of(window.pid());
  f.rss.push_back(status["VmRSS"]);
  f.hwm.push_back(status["VmHWM"]);
  f.anon.push_back(status["RssAnon"]);
  f.file.push_back(status["RssFile"]);
  f.shmem.push_back(status["RssShmem"]);
  f.threads.push_back(status["Threads"]);
  f.parts.push_back(breakdown_of(window.pid()));
}

bool any_frame(const std::string&) { return true; }

// Windows started side by side, by their slot in `figures`.
using Windows = std::map<int, std::unique_ptr<Window>>;

// Takes each window's figures `measured_at` after `started`, then ends them;
// false when one had already ended.
bool measure(benchmark::State& state, Windows& windows, Clock::time_point started) {
  std::this_thread::sleep_until(started + measured_at);
  for (const auto& [slot, window] : windows) {
    if (!window->running()) {
      state.SkipWithError("a window ended before it was measured");
      return false;
    }
    take(figures[slot], *window);
  }
  for (const auto& [slot, window] : windows) window->ask_to_end();
  windows.clear();
  return true;
}

void BM_WindowMemory(benchmark::State& state) {
  for (int pods : sizes) {
    Figures& f = figures[pods];
    std::tie(f.list_bytes, f.list_pages) = pod_list_bytes(fake_for(pods));
    // Fills kubectl's discovery cache, as at a user's later runs.
    auto warm = kube::run_process(kubectl_spec(fake_for(pods), {"get", "pods", "-A"}));
    if (f.list_pages == 0 || !warm || warm->exit_code != 0) {
      state.SkipWithError("the fake's pod list could not be read");
      return;
    }
  }
  {
    Window first(fake_for(sizes[0]), true);
    if (first.until_drawn(any_frame, 120s) < 0) {
      state.SkipWithError("the first window drew no frame");
      return;
    }
  }
  std::error_code ec;
  atlas_mib = static_cast<double>(
                  fs::file_size(cache_dir() / "com.tarvelin.tarvelin-app" / "font-atlas.bin", ec)) /
              mib;
  for (auto _ : state) {
    const auto round = Clock::now();
    // Side by side, each on its own fake: a peak of its own does not depend on the others.
    std::map<int, double> peaks;
    for (int pods : sizes) peaks[pods] = -1;  // each thread writes its own entry
    {
      std::vector<std::jthread> runs;
      for (int pods : sizes) {
        runs.emplace_back(
            [&peaks, pods, spec = kubectl_spec(fake_for(pods), {"get", "pods", "-A"})] {
              auto run = kube::run_process(spec);
              peaks.at(pods) =
                  run && run->exit_code == 0 ? static_cast<double>(run->max_rss_kib) / 1024 : -1;
            });
      }
    }
    for (int pods : sizes) {
      if (peaks[pods] < 0) {
        state.SkipWithError("kubectl failed");
        return;
      }
      figures[pods].kubectl_peak.push_back(peaks[pods]);
    }
    Windows windows;
    const auto started = Clock::now();
    windows[bare] = std::make_unique<Window>();
    for (int pods : sizes) windows[pods] = std::make_unique<Window>(fake_for(pods), false);
    if (!measure(state, windows, started)) return;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - round).count());
  }
}

BENCHMARK(BM_WindowMemory)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HostileServerMemory(benchmark::State& state) {
  {
    Window first(fake_for(sizes[0]), true);
    if (first.until_drawn(any_frame, 120s) < 0) {
      state.SkipWithError("the first window drew no frame");
      return;
    }
  }
  for (auto _ : state) {
    const auto round = Clock::now();
    Windows windows;
    windows[beside_hostile] = std::make_unique<Window>(fake_for(sizes[0]), false);
    windows[hostile] = std::make_unique<Window>(hostile_fake(), false);
    if (!measure(state, windows, round)) return;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - round).count());
  }
}

BENCHMARK(BM_HostileServerMemory)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kSecond);

double part_median(const Figures& f, int part) {
  std::vector<double> values;
  for (const auto& parts : f.parts) values.push_back(parts[part]);
  return median(values);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(cache_dir(), ec);
  if (!figures[hostile].rss.empty()) {
    std::printf(
        "\nmedians of %zu rounds: peak resident over the first %lld s, %d-pod window %.1f MiB; "
        "against a server that answers every list with %zu empty items %.1f MiB "
        "(target: at most 400 MiB)\n",
        figures[hostile].hwm.size(), static_cast<long long>(measured_at.count()), sizes[0],
        median(figures[beside_hostile].hwm), hostile_items, median(figures[hostile].hwm));
  }
  if (figures[sizes[0]].rss.empty()) return figures[hostile].rss.empty() ? 1 : 0;

  const Figures& small = figures[sizes[0]];
  const double small_rss = median(small.rss);
  std::printf("\nmedians of %zu interleaved rounds, each window measured %lld s after its start\n",
              small.rss.size(), static_cast<long long>(measured_at.count()));
  for (int pods : sizes) {
    const Figures& f = figures[pods];
    const double list = static_cast<double>(f.list_bytes) / mib;
    const double rss = median(f.rss), hwm = median(f.hwm), kubectl = median(f.kubectl_peak);
    std::printf("\n%d pods: the pod list %.1f MiB in %zu pages of %lld\n", pods, list, f.list_pages,
                static_cast<long long>(tarvelin::core::list_page_size));
    std::printf(
        "%d pods: window resident at %lld s %.1f MiB (anon %.1f, file %.1f, shmem %.1f; "
        "%.0f threads)\n",
        pods, static_cast<long long>(measured_at.count()), rss, median(f.anon), median(f.file),
        median(f.shmem), median(f.threads));
    std::printf("%d pods: window peak resident %.1f MiB\n", pods, hwm);
    if (pods != sizes[0]) {
      const double growth = rss - small_rss;
      std::printf(
          "%d pods: growth over the %d-pod window %.1f MiB, %.2fx the pod list's bytes "
          "(target: at most 1.50x)\n",
          pods, sizes[0], growth, list > 0 ? growth / list : 0.0);
    }
    std::printf(
        "%d pods: kubectl get pods -A peak resident %.1f MiB; window peak %.2fx kubectl's%s\n",
        pods, kubectl, kubectl > 0 ? hwm / kubectl : 0.0,
        pods == sizes[2] ? " (target: below 1x)" : "");
  }
  std::printf(
      "\nresident at %lld s by what holds it (MiB, from smaps): %d pods | %d pods | %d "
      "pods | bare SDL2 + OpenGL window\n",
      static_cast<long long>(measured_at.count()), sizes[0], sizes[1], sizes[2]);
  for (int part = 0; part < part_count; ++part) {
    std::printf("  %s: %.1f | %.1f | %.1f | %.1f\n", part_names[part],
                part_median(figures[sizes[0]], part), part_median(figures[sizes[1]], part),
                part_median(figures[sizes[2]], part), part_median(figures[bare], part));
  }
  std::printf("  bare window resident %.1f MiB, %.0f threads\n", median(figures[bare].rss),
              median(figures[bare].threads));
  std::printf(
      "  the font atlas as kept on disk (once uploaded, only the driver's texture holds its "
      "pixels): %.1f MiB\n",
      atlas_mib);
  return 0;
}
