// Listing 10,000 pods in 100 namespaces from the fake API server, run as its
// own process so only the client's memory is measured: our client (one LIST
// per namespace, all at once, items kept as validated text) against
// `kubectl get pods -A -o json` on the same server in the same run.
// Reported: wall time per run, the client's peak resident-set growth (ours
// sampled from /proc/self/statm, kubectl's ru_maxrss from wait4) and the
// size of the JSON the server sent.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/kube/process.hpp"
#include "platform/kube/requests.hpp"

extern char** environ;

namespace kube = tarvelin::platform::kube;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int namespace_count = 100;
constexpr int pods_per_namespace = 100;

// [SECTION] Fixture: a separate fake-kube process serving generated pods

json make_pod(const std::string& ns, int index) {
  std::string name = "app-" + std::to_string(index % 7) + "-7d9f8c6b5-" + std::to_string(10000 + index);
  json container = {{"name", "app"},
                    {"image", "registry.example.com/team/app:1.24." + std::to_string(index % 13)},
                    {"ports", {{{"containerPort", 8080}, {"name", "http"}, {"protocol", "TCP"}}}},
                    {"resources", {{"requests", {{"cpu", "100m"}, {"memory", "128Mi"}}}, {"limits", {{"memory", "256Mi"}}}}},
                    {"env", {{{"name", "LOG_LEVEL"}, {"value", "info"}}, {{"name", "REGION"}, {"value", "eu-north"}}}},
                    {"volumeMounts", {{{"name", "kube-api-access"}, {"mountPath", "/var/run/secrets/kubernetes.io/serviceaccount"},
                                       {"readOnly", true}}}},
                    {"terminationMessagePath", "/dev/termination-log"},
                    {"imagePullPolicy", "IfNotPresent"}};
  json condition = [](const char* type) {
    return json{{"type", type}, {"status", "True"}, {"lastTransitionTime", "2024-05-01T10:00:00Z"}};
  }("Ready");
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata",
           {{"name", name},
            {"namespace", ns},
            {"labels", {{"app", "app-" + std::to_string(index % 7)}, {"pod-template-hash", "7d9f8c6b5"}, {"tier", "web"}}},
            {"annotations", {{"kubectl.kubernetes.io/restartedAt", "2024-05-01T09:58:00Z"}}},
            {"ownerReferences",
             {{{"apiVersion", "apps/v1"}, {"kind", "ReplicaSet"}, {"name", "app-7d9f8c6b5"},
               {"uid", "6f1c2a52-1d3e-4a8b-9c0d-2e3f4a5b6c7d"}, {"controller", true}, {"blockOwnerDeletion", true}}}}}},
          {"spec",
           {{"containers", {container}},
            {"nodeName", "node-" + std::to_string(index % 20)},
            {"serviceAccountName", "default"},
            {"restartPolicy", "Always"},
            {"dnsPolicy", "ClusterFirst"},
            {"tolerations",
             {{{"key", "node.kubernetes.io/not-ready"}, {"operator", "Exists"}, {"effect", "NoExecute"},
               {"tolerationSeconds", 300}}}}}},
          {"status",
           {{"phase", "Running"},
            {"podIP", "10.0." + std::to_string(index % 250) + "." + std::to_string(index % 200 + 2)},
            {"hostIP", "192.168.1." + std::to_string(index % 20 + 10)},
            {"startTime", "2024-05-01T09:58:01Z"},
            {"conditions", {condition, condition, condition}},
            {"containerStatuses",
             {{{"name", "app"}, {"ready", true}, {"restartCount", index % 3}, {"started", true},
               {"image", "registry.example.com/team/app:1.24." + std::to_string(index % 13)},
               {"imageID", "registry.example.com/team/app@sha256:0123456789abcdef0123456789abcdef"},
               {"containerID", "containerd://89abcdef0123456789abcdef0123456789abcdef"},
               {"state", {{"running", {{"startedAt", "2024-05-01T09:58:05Z"}}}}}}}}}}};
}

class FakeServer {
 public:
  FakeServer() {
    std::string pattern = (fs::temp_directory_path() / "kube-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ + "/fixture");
    for (int n = 0; n < namespace_count; ++n) {
      char ns[16];
      std::snprintf(ns, sizeof ns, "ns-%03d", n);
      json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", json::array()}};
      list["items"].push_back({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
      for (int p = 0; p < pods_per_namespace; ++p) list["items"].push_back(make_pod(ns, n * pods_per_namespace + p));
      std::ofstream(dir_ + "/fixture/" + ns + ".json") << list.dump();
    }
    kubeconfig_ = dir_ + "/kubeconfig";
    // The fake-kube tool sits beside the tests: build/tests/fake-kube.
    std::string tool = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake-kube").string();
    std::string fixture = dir_ + "/fixture";
    const char* argv[] = {tool.c_str(), "--fixture", fixture.c_str(), "--kubeconfig", kubeconfig_.c_str(), nullptr};
    if (posix_spawn(&pid_, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      std::fprintf(stderr, "cannot start %s (build the fake-kube target)\n", tool.c_str());
      std::exit(1);
    }
    for (int i = 0; i < 6000 && !fs::exists(kubeconfig_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

 private:
  std::string dir_;
  std::string kubeconfig_;
  pid_t pid_ = -1;
};

FakeServer& server() {
  static FakeServer instance;
  return instance;
}

kube::Client make_client() {
  kube::KubeEnvironment env;
  env.kubeconfig = server().kubeconfig();
  auto config = kube::load_kubeconfig(env);
  auto connection = config ? kube::connection_config_for_context(*config, config->current_context)
                           : tarvelin::Result<kube::ConnectionConfig>(std::unexpected(config.error()));
  if (!connection) {
    std::fprintf(stderr, "%s\n", connection.error().c_str());
    std::exit(1);
  }
  return *kube::make_client(*connection);
}

// [SECTION] Memory: resident set sampled while a run is in progress

long resident_bytes() {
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

struct Summary {
  double ours_seconds = 0, ours_decode_seconds = 0, kubectl_seconds = 0;
  double ours_peak_mib = 0, kubectl_peak_mib = 0, json_mib = 0;
} summary;

// [SECTION] Runs

// Lists the namespaces, then every namespace's pods at once; the lists stay
// alive until all have arrived, as a caller merging them would keep them.
std::vector<kube::ObjectList> list_all(const kube::Client& client) {
  asio::io_context io;
  auto namespaces = asio::co_spawn(io, kube::list_objects(client, kube::kinds::namespace_type(), std::nullopt),
                                   asio::use_future);
  io.run();
  auto ns_list = namespaces.get();
  if (!ns_list) throw std::runtime_error(ns_list.error().text);
  io.restart();
  std::vector<std::future<kube::KubeResult<kube::ObjectList>>> pending;
  for (const auto& item : kube::parse_items(*ns_list)) {
    pending.push_back(asio::co_spawn(
        io, kube::list_objects(client, kube::kinds::pod(), item["metadata"]["name"].get<std::string>()), asio::use_future));
  }
  std::thread helper([&] { io.run(); });
  io.run();
  helper.join();
  std::vector<kube::ObjectList> lists;
  for (auto& answer : pending) {
    auto list = answer.get();
    if (!list) throw std::runtime_error(list.error().text);
    lists.push_back(std::move(*list));
  }
  return lists;
}

void BM_OurClientListsPodsPerNamespace(benchmark::State& state) {
  const bool decode = state.range(0) != 0;
  kube::Client client = make_client();
  list_all(client);  // warm: connections up, credentials read
  for (auto _ : state) {
    PeakSampler sampler;
    auto started = std::chrono::steady_clock::now();
    auto lists = list_all(client);
    std::size_t items = 0, bytes = 0, decoded = 0;
    for (const auto& list : lists) {
      items += list.items.size();
      bytes += list.body->size();
      if (decode) {
        for (auto item : list.items) decoded += kube::parse_item(item)["metadata"]["name"].get_ref<const std::string&>().size();
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long peak = sampler.stop();
    benchmark::DoNotOptimize(decoded);
    if (items != namespace_count * pods_per_namespace) state.SkipWithError("wrong number of pods");
    state.SetIterationTime(seconds);
    state.counters["pods"] = static_cast<double>(items);
    state.counters["json_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak) / (1 << 20);
    (decode ? summary.ours_decode_seconds : summary.ours_seconds) = seconds;
    if (!decode) {
      summary.json_mib = static_cast<double>(bytes) / (1 << 20);
      summary.ours_peak_mib = std::max(summary.ours_peak_mib, static_cast<double>(peak) / (1 << 20));
    }
  }
}
BENCHMARK(BM_OurClientListsPodsPerNamespace)->ArgName("decode_items")->Arg(0)->Arg(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_KubectlGetPodsAllNamespaces(benchmark::State& state) {
  kube::ProcessSpec spec;
  spec.argv = {"kubectl", "get", "pods", "-A", "-o", "json"};
  spec.env = kube::environment_with({{"KUBECONFIG", server().kubeconfig()}, {"HOME", server().home()}});
  spec.timeout = std::chrono::seconds(300);
  spec.max_output_bytes = std::size_t{1} << 30;
  auto warm = kube::run_process(spec);  // fills kubectl's discovery cache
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
    double seconds = std::chrono::duration<double>(run->wall_time).count();
    state.SetIterationTime(seconds);
    double peak = static_cast<double>(run->max_rss_kib) / 1024;
    state.counters["peak_rss_MiB"] = peak;
    state.counters["pods"] = static_cast<double>(json::parse(run->stdout_text)["items"].size());
    summary.kubectl_seconds = seconds;
    summary.kubectl_peak_mib = std::max(summary.kubectl_peak_mib, peak);
  }
}
BENCHMARK(BM_KubectlGetPodsAllNamespaces)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (summary.kubectl_seconds > 0 && summary.ours_seconds > 0) {
    std::printf("\nlast run: ours %.0f ms (%.0f ms decoding every item), kubectl %.0f ms: %.2f of kubectl's time\n",
                summary.ours_seconds * 1e3, summary.ours_decode_seconds * 1e3, summary.kubectl_seconds * 1e3,
                summary.ours_seconds / summary.kubectl_seconds);
    std::printf("peak memory: ours +%.1f MiB, kubectl %.1f MiB, JSON %.1f MiB: ours %.2fx the JSON size\n",
                summary.ours_peak_mib, summary.kubectl_peak_mib, summary.json_mib,
                summary.ours_peak_mib / summary.json_mib);
  }
  return 0;
}
