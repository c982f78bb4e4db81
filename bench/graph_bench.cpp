// The relationship graph of a 5,000-object cluster (50 namespaces of 100
// objects, 20 nodes, pod metrics for every pod): build_topology end to end
// against a separate fake-kube process, and the pure assembly alone on the
// same objects already in memory. Reported: wall time per run and the peak
// resident-set growth of this process during a first, cold run.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/graph/graph.hpp"
#include "core/graph/graph_builder.hpp"
#include "core/graph/graph_reads.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/kubeconfig.hpp"

// POSIX leaves this declaration to the program. FakeServer hands it to posix_spawn so that the
// child inherits this process's environment.
extern char** environ;

namespace core = tarvelin::core;
namespace kube = tarvelin::platform::kube;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int namespace_count = 50;
constexpr int node_count = 20;
// A fixed time passed to the in-memory assembly in place of the clock, so each run gets the same
// input.
constexpr tarvelin::platform::text::Instant build_time{1738490400, 0};

// [SECTION] Fixture: 100 objects per namespace

json meta(const std::string& ns, const std::string& name, const std::string& uid) {
  return {{"name", name},
          {"namespace", ns},
          {"uid", uid},
          {"creationTimestamp", "2025-01-15T08:00:00Z"}};
}

// Returns an array with one controller reference. The uid has to be the one given to meta() for
// the owning object, which is why callers build each uid once and pass it to both.
json owner(const char* kind, const std::string& name, const std::string& uid) {
  return json::array({{{"apiVersion", "apps/v1"},
                       {"kind", kind},
                       {"name", name},
                       {"uid", uid},
                       {"controller", true}}});
}

// 4 Deployments with a ReplicaSet each, 40 pods, 8 Services, 2 Ingresses, 4
// claims, a StatefulSet, a DaemonSet, a CronJob with a Job, one more Job and
// 33 events; 40 PodMetrics besides.
std::vector<json> namespace_objects(int n) {
  // Two digits with zero padding, so n = 7 gives "ns-07". namespace_names() uses the same format,
  // and the two must stay equal: those names are what the builder is asked for.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "ns-%02d", n);
  const std::string ns = buffer;
  std::vector<json> items;
  items.push_back({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
  for (int d = 0; d < 4; ++d) {
    const std::string app = "app-" + std::to_string(d);
    // Names such as app-0 repeat in all the namespaces, so the uid carries the namespace to stay
    // unique across the cluster.
    const std::string duid = ns + "-d-" + app, rsuid = ns + "-rs-" + app;
    // readyReplicas drops with d, giving 10, 9, 8 and 7, so three of the four Deployments are
    // short of their replicas.
    items.push_back({{"apiVersion", "apps/v1"},
                     {"kind", "Deployment"},
                     {"metadata", meta(ns, app, duid)},
                     {"spec", {{"replicas", 10}, {"selector", {{"matchLabels", {{"app", app}}}}}}},
                     {"status", {{"replicas", 10}, {"readyReplicas", 10 - d}}}});
    json rs = meta(ns, app + "-7d9f8c6b5", rsuid);
    // First link of the ownership chain: the pods below name this ReplicaSet as owner, and it
    // names the Deployment.
    rs["ownerReferences"] = owner("Deployment", app, duid);
    items.push_back({{"apiVersion", "apps/v1"},
                     {"kind", "ReplicaSet"},
                     {"metadata", rs},
                     {"spec", {{"replicas", 10}}},
                     {"status", {{"readyReplicas", 10 - d}}}});
    for (int p = 0; p < 10; ++p) {
      // The suffix runs from 10000 to 10009. The events further down rebuild these names for
      // app-3, so both places must change together.
      const std::string pod = app + "-7d9f8c6b5-" + std::to_string(10000 + p);
      json m = meta(ns, pod, ns + "-pod-" + pod);
      // The app label is what the selectors of the Deployment and of svc-0 to svc-3 match on.
      m["labels"] = {{"app", app}, {"pod-template-hash", "7d9f8c6b5"}, {"tier", "web"}};
      m["ownerReferences"] = owner("ReplicaSet", app + "-7d9f8c6b5", rsuid);
      // The config map and the secret named here are references only; the fixture holds no object
      // for either.
      json container = {
          {"name", "app"},
          {"image", "registry.example.com/team/" + app + ":1.24"},
          {"resources",
           {{"requests", {{"cpu", "100m"}, {"memory", "128Mi"}}},
            {"limits", {{"cpu", "1"}, {"memory", "256Mi"}}}}},
          {"envFrom", {{{"configMapRef", {{"name", app + "-config"}}}}}},
          {"env",
           {{{"name", "TOKEN"},
             {"valueFrom", {{"secretKeyRef", {{"name", app + "-token"}, {"key", "t"}}}}}}}}};
      json volumes = {
          {{"name", "kube-api-access-x7k2p"},
           {"projected", {{"sources", {{{"configMap", {{"name", "kube-root-ca.crt"}}}}}}}}}};
      // Pods 0 to 3 of each Deployment mount data-0 to data-3. Each claim is thus shared by four
      // pods, one per Deployment, and 16 of the 40 pods have a claim.
      if (p < 4)
        volumes.push_back(
            {{"name", "data"},
             {"persistentVolumeClaim", {{"claimName", "data-" + std::to_string(p)}}}});
      // True for a single pod in each namespace, app-3-7d9f8c6b5-10009, so the cluster has 50
      // crashing pods.
      const bool crashing = p == 9 && d == 3;
      json state = crashing ? json{{"waiting", {{"reason", "CrashLoopBackOff"}}}}
                            : json{{"running", {{"startedAt", "2025-01-15T08:01:00Z"}}}};
      // The node index comes from numbering the pods across the whole cluster: n = 1, d = 2, p = 5
      // gives 65 % 20, so node-5. Forty pods per namespace put two on every node, 100 per node in
      // total.
      items.push_back({{"apiVersion", "v1"},
                       {"kind", "Pod"},
                       {"metadata", m},
                       {"spec",
                        {{"nodeName", "node-" + std::to_string((n * 40 + d * 10 + p) % node_count)},
                         {"containers", {container}},
                         {"volumes", volumes}}},
                       {"status",
                        {{"phase", "Running"},
                         {"containerStatuses",
                          {{{"name", "app"},
                            {"ready", !crashing},
                            {"restartCount", crashing ? 12 : 0},
                            {"state", state}}}}}}});
      // Carries the pod's own name and namespace, the only tie between a metrics entry and its
      // pod.
      items.push_back(
          {{"apiVersion", "metrics.k8s.io/v1beta1"},
           {"kind", "PodMetrics"},
           {"metadata", {{"name", pod}, {"namespace", ns}}},
           {"containers",
            {{{"name", "app"}, {"usage", {{"cpu", "12345678n"}, {"memory", "48Mi"}}}}}}});
    }
  }
  for (int s = 0; s < 8; ++s) {
    // The first four Services select the pods of one Deployment each. The other four are headless
    // and have no selector, so they name no pods.
    json spec = s < 4 ? json{{"selector", {{"app", "app-" + std::to_string(s)}}}}
                      : json{{"clusterIP", "None"}};
    items.push_back(
        {{"apiVersion", "v1"},
         {"kind", "Service"},
         {"metadata", meta(ns, "svc-" + std::to_string(s), ns + "-svc-" + std::to_string(s))},
         {"spec", spec}});
  }
  for (int i = 0; i < 2; ++i) {
    json paths = json::array();
    // Ingress 0 routes to svc-0, svc-1 and svc-2, ingress 1 to svc-1, svc-2 and svc-3. Two
    // Services have both as sources, and every backend is one with a selector.
    for (int s = 0; s < 3; ++s)
      paths.push_back({{"path", "/" + std::to_string(s)},
                       {"backend", {{"service", {{"name", "svc-" + std::to_string(s + i)}}}}}});
    items.push_back(
        {{"apiVersion", "networking.k8s.io/v1"},
         {"kind", "Ingress"},
         {"metadata", meta(ns, "ing-" + std::to_string(i), ns + "-ing-" + std::to_string(i))},
         {"spec",
          {{"rules",
            {{{"host", "h" + std::to_string(i) + ".example"}, {"http", {{"paths", paths}}}}}}}}});
  }
  // Names match the claimName values in the pods. data-3 is Pending and the others are Bound.
  for (int c = 0; c < 4; ++c) {
    items.push_back(
        {{"apiVersion", "v1"},
         {"kind", "PersistentVolumeClaim"},
         {"metadata", meta(ns, "data-" + std::to_string(c), ns + "-pvc-" + std::to_string(c))},
         {"status", {{"phase", c == 3 ? "Pending" : "Bound"}}}});
  }
  // No pod names this StatefulSet or the DaemonSet below as owner, since all pods belong to
  // ReplicaSets.
  items.push_back({{"apiVersion", "apps/v1"},
                   {"kind", "StatefulSet"},
                   {"metadata", meta(ns, "db", ns + "-sts")},
                   {"spec", {{"replicas", 1}}},
                   {"status", {{"readyReplicas", 1}}}});
  items.push_back(
      {{"apiVersion", "apps/v1"},
       {"kind", "DaemonSet"},
       {"metadata", meta(ns, "agent", ns + "-ds")},
       {"status", {{"desiredNumberScheduled", node_count}, {"numberReady", node_count}}}});
  items.push_back({{"apiVersion", "batch/v1"},
                   {"kind", "CronJob"},
                   {"metadata", meta(ns, "nightly", ns + "-cj")},
                   {"spec", {{"schedule", "0 3 * * *"}}}});
  json job = meta(ns, "nightly-29000000", ns + "-job-1");
  // The uid repeats the one given to the CronJob above. The second Job, migrate, has no owner and
  // has failed.
  job["ownerReferences"] = owner("CronJob", "nightly", ns + "-cj");
  items.push_back(
      {{"apiVersion", "batch/v1"},
       {"kind", "Job"},
       {"metadata", job},
       {"status",
        {{"succeeded", 1}, {"conditions", {{{"type", "Complete"}, {"status", "True"}}}}}}});
  items.push_back(
      {{"apiVersion", "batch/v1"},
       {"kind", "Job"},
       {"metadata", meta(ns, "migrate", ns + "-job-2")},
       {"status",
        {{"failed", 4},
         {"conditions",
          {{{"type", "Failed"}, {"status", "True"}, {"reason", "BackoffLimitExceeded"}}}}}}});
  // Events cycle over the ten pods of app-3, so e = 0, 10, 20 and 30 share a target. Every third
  // is Normal: 11 Normal and 22 Warning. A change of the count here also changes the 100 objects
  // per namespace.
  for (int e = 0; e < 33; ++e) {
    const std::string target = "app-3-7d9f8c6b5-" + std::to_string(10000 + e % 10);
    items.push_back(
        {{"apiVersion", "v1"},
         {"kind", "Event"},
         {"metadata", meta(ns, "ev-" + std::to_string(e), ns + "-ev-" + std::to_string(e))},
         {"type", e % 3 == 0 ? "Normal" : "Warning"},
         {"reason", "BackOff"},
         {"message", "Back-off restarting failed container"},
         {"involvedObject", {{"kind", "Pod"}, {"name", target}, {"namespace", ns}}}});
  }
  return items;
}

// Names run from node-0 to node-19, the range the pods' nodeName values are drawn from. Only
// node-7 is not ready.
std::vector<json> cluster_nodes() {
  std::vector<json> nodes;
  for (int i = 0; i < node_count; ++i) {
    nodes.push_back(
        {{"apiVersion", "v1"},
         {"kind", "Node"},
         {"metadata",
          {{"name", "node-" + std::to_string(i)},
           {"uid", "node-uid-" + std::to_string(i)},
           {"creationTimestamp", "2024-12-01T00:00:00Z"}}},
         {"status",
          {{"conditions", {{{"type", "Ready"}, {"status", i == 7 ? "False" : "True"}}}}}}});
  }
  return nodes;
}

std::vector<std::string> namespace_names() {
  std::vector<std::string> names;
  for (int n = 0; n < namespace_count; ++n) {
    char buffer[16];
    // Must produce the same text as the name in namespace_objects().
    std::snprintf(buffer, sizeof buffer, "ns-%02d", n);
    names.emplace_back(buffer);
  }
  return names;
}

// [SECTION] The fake-kube process

class FakeServer {
 public:
  // The order matters: the fixture files are complete before the process starts, and the
  // constructor returns only once the kubeconfig exists. Failure to start ends the program, since
  // the server benchmark has nothing to talk to.
  FakeServer() {
    // mkdtemp replaces the X characters in place, so it needs a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "graph-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const std::string fixture = dir_ + "/bench";
    fs::create_directories(fixture);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool can open it.
    std::ofstream(fixture + "/nodes.json")
        << json{{"apiVersion", "v1"}, {"kind", "List"}, {"items", cluster_nodes()}}.dump();
    // File names use the plain number, ns-7.json, while the objects inside carry the padded
    // namespace ns-07.
    for (int n = 0; n < namespace_count; ++n) {
      std::ofstream(fixture + "/ns-" + std::to_string(n) + ".json")
          << json{{"apiVersion", "v1"}, {"kind", "List"}, {"items", namespace_objects(n)}}.dump();
    }
    // Only the path is set here. The directory is new, so the file cannot be left over from an
    // earlier run, and its appearance can serve as the start signal.
    kubeconfig_ = dir_ + "/kubeconfig";
    // The fake-kube tool sits beside the tests: build/tests/fake-kube.
    const std::string tool =
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake-kube")
            .string();
    // The array borrows the three strings, which outlive the spawn call, and must end with a null
    // pointer.
    const char* argv[] = {tool.c_str(),   "--fixture",         fixture.c_str(),
                          "--kubeconfig", kubeconfig_.c_str(), nullptr};
    // Returns an error number directly, with zero for success. A started process is stored in pid_
    // for the destructor.
    if (posix_spawn(&pid_, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      std::fprintf(stderr, "cannot start %s (build the fake-kube target)\n", tool.c_str());
      std::exit(1);
    }
    // Polls every 10 ms, up to 6000 times, so it gives up after about a minute.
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
    std::error_code ignored;  // a leftover temp directory is harmless
    // The error_code overload reports a failure through its argument, which keeps the destructor
    // from throwing. The child was reaped before this point and no longer uses the directory.
    fs::remove_all(dir_, ignored);
  }
  const std::string& kubeconfig() const { return kubeconfig_; }

 private:
  std::string dir_;
  std::string kubeconfig_;
  pid_t pid_ = -1;
};

// Built on the first call, which main makes ahead of the benchmarks. As a function-local static it
// is destroyed at normal exit, and that stops the child process.
FakeServer& server() {
  static FakeServer instance;
  return instance;
}

kube::Client make_client() {
  kube::KubeEnvironment env;
  // Points at the file the fake server wrote, so the context used is that file's current one.
  env.kubeconfig = server().kubeconfig();
  // A load error is carried over into the connection result, so the single check below handles
  // both failures.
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

// [SECTION] Memory: resident set sampled while a run is in progress

long resident_bytes() {
  // The first two numbers in statm are total size and resident size, both in pages. With 4096-byte
  // pages, 2500 resident pages give 10,240,000 bytes. The first number is read only to reach the
  // second.
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Measures how far the resident set rises above its level at construction, using a background
// thread. stop() ends the sampling and returns the growth in bytes, never below zero because the
// peak starts at the base.
class PeakSampler {
 public:
  // base_ is declared before peak_, so it is set when peak_ copies it. The thread starts in the
  // body, after stop_ has its value; starting it from the initializer list would make it depend on
  // member order.
  PeakSampler() : base_(resident_bytes()), peak_(base_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        // While the thread runs it alone writes peak_, so a separate compare and store loses
        // nothing.
        const long now = resident_bytes();
        if (now > peak_) peak_ = now;
        // A rise and fall shorter than this pause can go unseen.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~PeakSampler() { stop(); }
  long stop() {
    // exchange lets only the first call join, so the destructor may follow an explicit stop().
    // Joining a second time would throw.
    if (!stop_.exchange(true)) thread_.join();
    // A last reading after the join catches growth since the thread's final sample.
    peak_ = std::max<long>(peak_, resident_bytes());
    return peak_ - base_;
  }

 private:
  long base_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Called once per iteration, as manual timing needs a SetIterationTime for each. The counters are
// overwritten every time, so the last iteration's graph is the one shown. The peak is turned from
// bytes into MiB: 52,428,800 becomes 50.
void report(benchmark::State& state, const core::Topology& topology, double seconds, long peak) {
  state.SetIterationTime(seconds);
  state.counters["nodes"] = static_cast<double>(topology.nodes.size());
  state.counters["links"] = static_cast<double>(topology.links.size());
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak) / (1 << 20);
}

// [SECTION] Runs

void BM_BuildTopologyFromFakeServer(benchmark::State& state) {
  tarvelin::platform::async::Runtime runtime("graph-bench", 2);
  const kube::Client client = make_client();
  core::TopologySources sources;
  // Gives back a copy of the one client whatever name it is asked for. The client is made once,
  // outside the timed runs.
  sources.client_for =
      [client](std::string) -> boost::asio::awaitable<tarvelin::Result<kube::Client>> {
    co_return client;
  };
  // Starts the coroutine on the runtime and blocks this thread until its result is there, so wall
  // time around a call covers the whole build.
  auto run = [&] {
    return tarvelin::platform::async::block_on(
        runtime, core::build_topology({"bench"}, namespace_names(), true, {}, sources));
  };
  long peak = 0;
  {
    // The first run, cold (connections and credentials too), measured on its
    // own: sampling /proc slows the process it watches.
    PeakSampler sampler;
    (void)run();
    // Stopped before the loop, so no sampling thread runs during the timed iterations.
    peak = sampler.stop();
  }
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto topology = run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Checked after the clock has been read. A failed run is reported as an error and never
    // reaches report().
    if (!topology) {
      state.SkipWithError(topology.error().c_str());
      return;
    }
    report(state, *topology, seconds, peak);
  }
}
BENCHMARK(BM_BuildTopologyFromFakeServer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The server's objects are generated again here and sorted by kind before any timing, so the loop
// measures assembly without network or parsing.
void BM_AssembleTopologyInMemory(benchmark::State& state) {
  std::vector<core::NamespaceObjects> namespaces;
  const std::vector<std::string> names = namespace_names();
  for (int n = 0; n < namespace_count; ++n) {
    core::NamespaceObjects o;
    std::vector<json> metrics;
    for (auto& item : namespace_objects(n)) {
      // Copied out first, because the branches below move the item away. The Namespace object
      // matches no branch and is dropped; names[n] supplies its name.
      const std::string kind = item["kind"];
      if (kind == "Pod")
        o.pods.push_back(std::move(item));
      else if (kind == "Service")
        o.services.push_back(std::move(item));
      else if (kind == "Ingress")
        o.ingresses.push_back(std::move(item));
      else if (kind == "Deployment")
        o.deployments.push_back(std::move(item));
      else if (kind == "StatefulSet")
        o.statefulsets.push_back(std::move(item));
      else if (kind == "DaemonSet")
        o.daemonsets.push_back(std::move(item));
      else if (kind == "ReplicaSet")
        o.replicasets.push_back(std::move(item));
      else if (kind == "CronJob")
        o.cronjobs.push_back(std::move(item));
      else if (kind == "Job")
        o.jobs.push_back(std::move(item));
      else if (kind == "PersistentVolumeClaim")
        o.persistentvolumeclaims.push_back(std::move(item));
      else if (kind == "Event")
        o.events.push_back(std::move(item));
      else if (kind == "PodMetrics")
        metrics.push_back(std::move(item));
    }
    // Indexed after the loop, when all 40 entries of the namespace have been collected.
    o.pod_metrics = core::pod_metrics_by_name(metrics);
    namespaces.push_back(std::move(o));
  }
  const std::vector<json> nodes = cluster_nodes();
  // Each call starts from a new builder, as finishing moves it away. The inputs are only captured
  // by reference, and names[n] and namespaces[n] belong together by index.
  auto assemble = [&] {
    core::TopologyBuilder builder = core::new_topology_builder();
    core::GraphContext graph;
    graph.context = "bench";
    core::add_cluster_nodes(builder, graph, nodes, build_time);
    for (int n = 0; n < namespace_count; ++n) {
      core::add_namespace_objects(builder, graph, names[n], namespaces[n], true, build_time);
    }
    return core::finish_topology(std::move(builder));
  };
  long peak = 0;
  {
    PeakSampler sampler;
    // Keeps the unused result from being optimized away, which would leave nothing to sample.
    benchmark::DoNotOptimize(assemble());
    peak = sampler.stop();
  }
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    core::Topology topology = assemble();
    // Taken while the topology is still alive, so its destruction at the end of the loop body is
    // not timed.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report(state, topology, seconds, peak);
  }
}
// Manual time makes the reported figure the seconds passed to report(), not the full loop body.
BENCHMARK(BM_AssembleTopologyInMemory)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistake. Returning here
  // avoids starting the server for nothing.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Started even if a filter picks only the in-memory run. Writing the fixture and waiting for the
  // process therefore fall outside both measurements.
  server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
