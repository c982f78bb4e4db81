#pragma once

// The scale fixture of the cluster benchmarks: a separate fake-kube process
// serving 10,000 generated pods in 100 namespaces (so only the measured
// client's memory counts), a client of it, and a sampler of this process's
// peak resident set.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/kube/client.hpp"
#include "platform/kube/connection.hpp"
#include "platform/kube/kubeconfig.hpp"
#include "platform/kube/process.hpp"

extern char** environ;

namespace tarvelin::bench {

namespace kube = tarvelin::platform::kube;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr int namespace_count = 100;
constexpr int pods_per_namespace = 100;

inline json make_pod(const std::string& ns, int index) {
  std::string name =
      "app-" + std::to_string(index % 7) + "-7d9f8c6b5-" + std::to_string(10000 + index);
  json container = {
      {"name", "app"},
      {"image", "registry.example.com/team/app:1.24." + std::to_string(index % 13)},
      {"ports", {{{"containerPort", 8080}, {"name", "http"}, {"protocol", "TCP"}}}},
      {"resources",
       {{"requests", {{"cpu", "100m"}, {"memory", "128Mi"}}}, {"limits", {{"memory", "256Mi"}}}}},
      {"env",
       {{{"name", "LOG_LEVEL"}, {"value", "info"}}, {{"name", "REGION"}, {"value", "eu-north"}}}},
      {"volumeMounts",
       {{{"name", "kube-api-access"},
         {"mountPath", "/var/run/secrets/kubernetes.io/serviceaccount"},
         {"readOnly", true}}}},
      {"terminationMessagePath", "/dev/termination-log"},
      {"imagePullPolicy", "IfNotPresent"}};
  json condition = [](const char* type) {
    return json{{"type", type}, {"status", "True"}, {"lastTransitionTime", "2024-05-01T10:00:00Z"}};
  }("Ready");
  return {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata",
       {{"name", name},
        {"namespace", ns},
        {"labels",
         {{"app", "app-" + std::to_string(index % 7)},
          {"pod-template-hash", "7d9f8c6b5"},
          {"tier", "web"}}},
        {"annotations", {{"kubectl.kubernetes.io/restartedAt", "2024-05-01T09:58:00Z"}}},
        {"ownerReferences",
         {{{"apiVersion", "apps/v1"},
           {"kind", "ReplicaSet"},
           {"name", "app-7d9f8c6b5"},
           {"uid", "6f1c2a52-1d3e-4a8b-9c0d-2e3f4a5b6c7d"},
           {"controller", true},
           {"blockOwnerDeletion", true}}}}}},
      {"spec",
       {{"containers", {container}},
        {"nodeName", "node-" + std::to_string(index % 20)},
        {"serviceAccountName", "default"},
        {"restartPolicy", "Always"},
        {"dnsPolicy", "ClusterFirst"},
        {"tolerations",
         {{{"key", "node.kubernetes.io/not-ready"},
           {"operator", "Exists"},
           {"effect", "NoExecute"},
           {"tolerationSeconds", 300}}}}}},
      {"status",
       {{"phase", "Running"},
        {"podIP", "10.0." + std::to_string(index % 250) + "." + std::to_string(index % 200 + 2)},
        {"hostIP", "192.168.1." + std::to_string(index % 20 + 10)},
        {"startTime", "2024-05-01T09:58:01Z"},
        {"conditions", {condition, condition, condition}},
        {"containerStatuses",
         {{{"name", "app"},
           {"ready", true},
           {"restartCount", index % 3},
           {"started", true},
           {"image", "registry.example.com/team/app:1.24." + std::to_string(index % 13)},
           {"imageID", "registry.example.com/team/app@sha256:0123456789abcdef0123456789abcdef"},
           {"containerID", "containerd://89abcdef0123456789abcdef0123456789abcdef"},
           {"state", {{"running", {{"startedAt", "2024-05-01T09:58:05Z"}}}}}}}}}}};
}

// Adds objects of a bench's own beside namespace n's pods (its List), and
// cluster-wide ones when n is -1.
using ExtraObjects = std::function<void(json& list, const std::string& ns, int n)>;
// Writes further files into the fixture folder before the fake starts.
using ExtraFiles = std::function<void(const std::string& fixture_dir)>;

class FakeServer {
 public:
  explicit FakeServer(const ExtraObjects& extra = {}, const ExtraFiles& files = {},
                      int pods_each = pods_per_namespace) {
    std::string pattern = (fs::temp_directory_path() / "kube-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ + "/fixture");
    for (int n = 0; n < namespace_count; ++n) {
      char ns[16];
      std::snprintf(ns, sizeof ns, "ns-%03d", n);
      json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", json::array()}};
      list["items"].push_back(
          {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
      for (int p = 0; p < pods_each; ++p) list["items"].push_back(make_pod(ns, n * pods_each + p));
      if (extra) extra(list, ns, n);
      std::ofstream(dir_ + "/fixture/" + ns + ".json") << list.dump();
    }
    if (extra) {
      json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", json::array()}};
      extra(list, "", -1);
      std::ofstream(dir_ + "/fixture/cluster.json") << list.dump();
    }
    if (files) files(dir_ + "/fixture");
    kubeconfig_ = dir_ + "/kubeconfig";
    // The fake-kube tool sits beside the tests: build/tests/fake-kube.
    std::string tool =
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake-kube")
            .string();
    std::string fixture = dir_ + "/fixture";
    const char* argv[] = {tool.c_str(),   "--fixture",         fixture.c_str(),
                          "--kubeconfig", kubeconfig_.c_str(), nullptr};
    if (posix_spawn(&pid_, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      std::fprintf(stderr, "cannot start %s (build the fake-kube target)\n", tool.c_str());
      std::exit(1);
    }
    for (int i = 0; i < 6000 && !fs::exists(kubeconfig_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(kubeconfig_)) {
      std::fprintf(stderr, "fake-kube did not start\n");
      std::exit(1);
    }
  }
  ~FakeServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& kubeconfig() const { return kubeconfig_; }
  const std::string& home() const { return dir_; }
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  std::string kubeconfig_;
  pid_t pid_ = -1;
};

inline FakeServer& server() {
  static FakeServer instance;
  return instance;
}

// One fake per size for the whole run, by pods per namespace.
inline FakeServer& fake_of(int pods_each) {
  static std::map<int, std::unique_ptr<FakeServer>> fakes;
  auto& slot = fakes[pods_each];
  if (!slot) slot = std::make_unique<FakeServer>(ExtraObjects{}, ExtraFiles{}, pods_each);
  return *slot;
}

inline kube::Client make_client(const FakeServer& fake) {
  kube::KubeEnvironment env;
  env.kubeconfig = fake.kubeconfig();
  auto config = kube::load_kubeconfig(env);
  auto connection = config
                        ? kube::connection_config_for_context(*config, config->current_context)
                        : tarvelin::Result<kube::ConnectionConfig>(std::unexpected(config.error()));
  if (!connection) {
    std::fprintf(stderr, "%s\n", connection.error().c_str());
    std::exit(1);
  }
  return *kube::make_client(*connection);
}

inline kube::Client make_client() { return make_client(server()); }

// The middle of `values` (the mean of the two middle ones for an even count).
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

class PeakSampler {
 public:
  PeakSampler() : base_(resident_bytes()), peak_(base_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        long now = resident_bytes();
        if (now > peak_) peak_ = now;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~PeakSampler() { stop(); }
  long stop() {
    if (!stop_.exchange(true)) thread_.join();
    peak_ = std::max<long>(peak_, resident_bytes());
    return peak_ - base_;
  }

 private:
  long base_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// kubectl against `fake` with these arguments, in a home of the fake's.
inline kube::ProcessSpec kubectl_spec(const FakeServer& fake,
                                      const std::vector<std::string>& arguments) {
  kube::ProcessSpec spec;
  spec.argv = {"kubectl"};
  spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
  spec.env = kube::environment_with({{"KUBECONFIG", fake.kubeconfig()}, {"HOME", fake.home()}});
  spec.timeout = std::chrono::seconds(300);
  spec.max_output_bytes = std::size_t{1} << 30;
  return spec;
}

// kubectl against `fake` with these arguments: one run to fill its discovery
// cache, then one per iteration, timed, with kubectl's own peak resident set.
inline void measure_kubectl(benchmark::State& state, const FakeServer& fake,
                            std::vector<std::string> arguments, double& seconds_out,
                            double& peak_out) {
  const kube::ProcessSpec spec = kubectl_spec(fake, arguments);
  auto warm = kube::run_process(spec);
  if (!warm || warm->exit_code != 0) {
    state.SkipWithError("kubectl failed");
    return;
  }
  for (auto _ : state) {
    auto run = kube::run_process(spec);
    if (!run || run->exit_code != 0) {
      state.SkipWithError("kubectl failed");
      return;
    }
    const double seconds = std::chrono::duration<double>(run->wall_time).count();
    const double peak = static_cast<double>(run->max_rss_kib) / 1024;
    state.SetIterationTime(seconds);
    state.counters["peak_rss_MiB"] = peak;
    seconds_out = seconds;
    peak_out = std::max(peak_out, peak);
  }
}

}  // namespace tarvelin::bench
