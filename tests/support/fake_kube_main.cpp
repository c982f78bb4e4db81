// fake-kube --fixture DIR --kubeconfig FILE [--port N] [--plain-http] [--threads N]
//           [--metrics-api served|absent|unavailable] [--written-at UNIX_SECONDS]
//           [--bridge DIR [--bridge-mode normal|slow|forbidden]]
//           [--fail METHOD PATH_REGEX STATUS]... [--pad-items PATH_REGEX COUNT]...
//           [--end-watches-at-once PATH_REGEX]... [--stats FILE]
//           [--endless-pages PATH_REGEX]... [--drip PATH_REGEX MS_PER_BYTE]...
//
// Serves the objects of DIR as a fake cluster on 127.0.0.1 and writes FILE, a
// kubeconfig whose context is named after DIR, once it is listening. Serves
// until SIGINT or SIGTERM. With --plain-http it serves HTTP and lets
// anonymous requests in. --threads sets how many threads serve (default: the
// machine's, at most 8). With --written-at the fixture's times, written
// against that instant, are moved so that it reads as now. With --bridge a
// fake collector answers the history bridge's paths from DIR's sizing.json,
// trends.json and scans.json ("ago:N" and "hour:N" texts become times).
// --pad-items plays a hostile server: every list on a matching path gets
// COUNT empty items ahead of its own, whatever its limit; so do
// --end-watches-at-once: every watch on a matching path is answered 200 with
// no event and the connection closed; --endless-pages: each paged list on a
// matching path is answered with full pages that never end; and --drip: the
// bodies there are sent one byte every MS_PER_BYTE. --stats appends a JSON
// line to FILE each second: the requests and the watches of that second, the
// requests by the last segment of their path and the most in flight at once
// during it.

#include "tests/support/fake_bridge.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_logs.hpp"
#include "tests/support/fake_kube_streams.hpp"
#include "tests/support/fixture_times.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

int usage() {
  std::fputs(
      "usage: fake-kube --fixture DIR --kubeconfig FILE [--port N] [--plain-http] [--threads N]\n"
      "                 [--metrics-api served|absent|unavailable] [--written-at UNIX_SECONDS]\n"
      "                 [--bridge DIR [--bridge-mode normal|slow|forbidden]]\n"
      "                 [--fail METHOD PATH_REGEX STATUS]... [--pad-items PATH_REGEX COUNT]...\n"
      "                 [--end-watches-at-once PATH_REGEX]... [--stats FILE]\n"
      "                 [--endless-pages PATH_REGEX]... [--drip PATH_REGEX MS_PER_BYTE]...\n",
      stderr);
  return 2;
}

std::string context_name(const std::string& dir) {
  std::filesystem::path p(dir);
  while (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
  std::string name = std::filesystem::weakly_canonical(p).filename().string();
  return name.empty() ? "fake" : name;
}

// DIR/logs/NS/POD/CONTAINER.log: the container's log so far, one line a
// second up to now; CONTAINER.previous.log: the log of its previous,
// terminated instance.
void load_fixture_logs(const tarvelin::test::FakeKube& fake, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::path(dir) / "logs";
  if (!fs::is_directory(root, ec)) return;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".log") continue;
    const fs::path relative = fs::relative(it->path(), root, ec);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.size() != 3) continue;
    std::ifstream in(it->path());
    const std::string stem = relative.stem().string();
    if (stem.ends_with(".previous")) {
      std::ostringstream text;
      text << in.rdbuf();
      tarvelin::test::set_pod_log(
          fake, parts[0], parts[1],
          stem.substr(0, stem.size() - std::string_view(".previous").size()), true, text.str());
      continue;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    const auto now = std::chrono::system_clock::now();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto at = now - std::chrono::seconds(static_cast<long>(lines.size() - i));
      tarvelin::test::append_pod_log(fake, parts[0], parts[1], relative.stem().string(), lines[i],
                                     at);
    }
  }
}

}  // namespace

std::string utc_text(long long unix_seconds) {
  const std::time_t at = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// "ago:N": N seconds before now; "hour:N": the start of the hour N - 1 hours
// before the current one.
void fill_bridge_times(nlohmann::json& value, long long now) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    try {
      if (text.starts_with("ago:")) {
        value = utc_text(now - std::stoll(text.substr(4)));
      } else if (text.starts_with("hour:")) {
        const long long hour = now / 3600 * 3600;
        value = utc_text(hour - (std::stoll(text.substr(5)) - 1) * 3600);
      }
    } catch (const std::exception&) {
    }
    return;
  }
  // A number or a bool iterates over itself: only containers go deeper.
  if (!value.is_structured()) return;
  for (auto& item : value) fill_bridge_times(item, now);
}

std::unique_ptr<tarvelin::test::FakeBridge> start_bridge(tarvelin::test::FakeKube& fake,
                                                         const std::string& dir,
                                                         tarvelin::test::FakeBridgeMode mode) {
  auto bridge = std::make_unique<tarvelin::test::FakeBridge>("fake-bridge-token");
  const long long now = static_cast<long long>(std::time(nullptr));
  for (const char* name : {"sizing", "trends", "scans"}) {
    std::ifstream in(std::filesystem::path(dir) / (std::string(name) + ".json"));
    if (!in) continue;
    nlohmann::json body = nlohmann::json::parse(in);
    fill_bridge_times(body, now);
    bridge->set_answer(std::string("/v1/") + name, body.dump());
  }
  bridge->set_mode(mode);
  tarvelin::test::install_fake_collector(fake, *bridge);
  return bridge;
}

// The log is taken every tenth of a second so it never grows past a
// second's requests; each second's line sums ten takes.
void write_stats(tarvelin::test::FakeKube& fake, std::string path,
                 const std::atomic<bool>* stopping) {
  std::ofstream out(path, std::ios::app);
  const auto start = std::chrono::steady_clock::now();
  auto next_line = start + std::chrono::seconds(1);
  std::size_t requests = 0, watches = 0;
  std::map<std::string, std::size_t> by_resource;  // the path's last segment
  int peak = 0;
  while (!stopping->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto batch = fake.take_requests();
    requests += batch.requests.size();
    for (const auto& request : batch.requests) {
      const std::string watch = request.query_value("watch");
      if (watch == "1" || watch == "true") ++watches;
      ++by_resource[request.path.substr(request.path.rfind('/') + 1)];
    }
    peak = std::max(peak, batch.max_in_flight);
    if (std::chrono::steady_clock::now() < next_line) continue;
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(next_line - start).count();
    out << nlohmann::json{{"second", second},
                          {"requests", requests},
                          {"watches", watches},
                          {"max_in_flight", peak},
                          {"by_resource", by_resource}}
               .dump()
        << std::endl;
    next_line += std::chrono::seconds(1);
    requests = watches = 0;
    by_resource.clear();
    peak = 0;
  }
}

int main(int argc, char** argv) {
  std::string fixture;
  std::string kubeconfig;
  tarvelin::test::FakeKubeOptions options;
  auto metrics_api = tarvelin::test::MetricsApi::Served;
  std::optional<long long> written_at;
  std::string bridge_dir;
  auto bridge_mode = tarvelin::test::FakeBridgeMode::Normal;
  struct ScriptedFailure {
    std::string method, path;
    int status = 0;
  };
  std::vector<ScriptedFailure> failures;
  std::vector<std::pair<std::string, std::size_t>> pads;
  std::vector<std::string> ended_watches;
  std::string stats_path;
  std::vector<std::string> endless;
  std::vector<std::pair<std::string, long>> drips;
  options.request_log_limit = 1000;  // a demo may run for days; nobody reads the log
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--fixture" && has_value) {
      fixture = argv[++i];
    } else if (arg == "--kubeconfig" && has_value) {
      kubeconfig = argv[++i];
    } else if (arg == "--port" && has_value) {
      std::string value = argv[++i];
      try {
        size_t used = 0;
        unsigned long port = std::stoul(value, &used);
        if (used != value.size() || port > 65535) return usage();
        options.port = static_cast<uint16_t>(port);
      } catch (const std::exception&) {
        return usage();
      }
    } else if (arg == "--threads" && has_value) {
      std::string value = argv[++i];
      try {
        size_t used = 0;
        unsigned long threads = std::stoul(value, &used);
        if (used != value.size() || threads < 1 || threads > 256) return usage();
        options.threads = static_cast<unsigned>(threads);
      } catch (const std::exception&) {
        return usage();
      }
    } else if (arg == "--metrics-api" && has_value) {
      const std::string value = argv[++i];
      if (value == "absent") {
        metrics_api = tarvelin::test::MetricsApi::Absent;
      } else if (value == "unavailable") {
        metrics_api = tarvelin::test::MetricsApi::Unavailable;
      } else if (value != "served") {
        return usage();
      }
    } else if (arg == "--written-at" && has_value) {
      try {
        written_at = std::stoll(argv[++i]);
      } catch (const std::exception&) {
        return usage();
      }
    } else if (arg == "--bridge" && has_value) {
      bridge_dir = argv[++i];
    } else if (arg == "--bridge-mode" && has_value) {
      const std::string value = argv[++i];
      if (value == "slow") {
        bridge_mode = tarvelin::test::FakeBridgeMode::Slow;
      } else if (value == "forbidden") {
        bridge_mode = tarvelin::test::FakeBridgeMode::Forbidden;
      } else if (value != "normal") {
        return usage();
      }
    } else if (arg == "--fail" && i + 3 < argc) {
      ScriptedFailure failure{argv[i + 1], argv[i + 2], 0};
      try {
        failure.status = std::stoi(argv[i + 3]);
      } catch (const std::exception&) {
        return usage();
      }
      if (failure.status < 400 || failure.status > 599) return usage();
      failures.push_back(std::move(failure));
      i += 3;
    } else if (arg == "--pad-items" && i + 2 < argc) {
      try {
        pads.emplace_back(argv[i + 1], std::stoul(argv[i + 2]));
      } catch (const std::exception&) {
        return usage();
      }
      i += 2;
    } else if (arg == "--end-watches-at-once" && has_value) {
      ended_watches.emplace_back(argv[++i]);
    } else if (arg == "--stats" && has_value) {
      stats_path = argv[++i];
    } else if (arg == "--endless-pages" && has_value) {
      endless.emplace_back(argv[++i]);
    } else if (arg == "--drip" && i + 2 < argc) {
      try {
        drips.emplace_back(argv[i + 1], std::stol(argv[i + 2]));
      } catch (const std::exception&) {
        return usage();
      }
      i += 2;
    } else if (arg == "--plain-http") {
      // kubectl sends no bearer token over plain HTTP, so this loopback-only
      // mode lets anonymous requests in.
      options.tls = false;
      options.allow_anonymous = true;
    } else {
      return usage();
    }
  }
  if (fixture.empty() || kubeconfig.empty()) return usage();
  // Taken ten times a second, so it holds no more than that.
  if (!stats_path.empty()) options.request_log_limit = 0;

  // Block the stop signals before the server thread starts so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    tarvelin::test::FakeKube fake(options);
    fake.set_metrics_api(metrics_api);
    for (const ScriptedFailure& failure : failures)
      fake.fail(failure.method, failure.path, failure.status);
    for (const auto& [path, count] : pads) fake.pad_items(path, count);
    for (const auto& path : ended_watches) fake.end_watches_at_once(path);
    for (const auto& path : endless) fake.endless_pages(path);
    for (const auto& [path, ms] : drips) fake.drip(path, std::chrono::milliseconds(ms));
    tarvelin::Result<std::size_t> loaded = std::size_t{0};
    if (written_at) {
      auto objects = tarvelin::test::read_fixture_at_now(fixture, *written_at);
      if (!objects) {
        std::fprintf(stderr, "fake-kube: %s\n", objects.error().c_str());
        return 1;
      }
      for (const auto& object : *objects) fake.add_object(object);
      loaded = objects->size();
    } else {
      loaded = fake.load_fixture(fixture);
    }
    if (!loaded) {
      std::fprintf(stderr, "fake-kube: %s\n", loaded.error().c_str());
      return 1;
    }
    load_fixture_logs(fake, fixture);
    std::unique_ptr<tarvelin::test::FakeBridge> bridge;
    if (!bridge_dir.empty()) bridge = start_bridge(fake, bridge_dir, bridge_mode);
    fake.write_kubeconfig(kubeconfig, context_name(fixture));
    std::printf("fake-kube: %zu objects from %s at %s, kubeconfig %s\n", *loaded, fixture.c_str(),
                fake.server().c_str(), kubeconfig.c_str());
    std::fflush(stdout);
    std::atomic<bool> stopping{false};
    std::thread stats;
    if (!stats_path.empty())
      stats = std::thread(write_stats, std::ref(fake), stats_path, &stopping);
    int sig = 0;
    sigwait(&stop, &sig);
    stopping = true;
    if (stats.joinable()) stats.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-kube: %s\n", e.what());
    return 1;
  }
  return 0;
}
