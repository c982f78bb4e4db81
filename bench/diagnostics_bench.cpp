// A diagnosis of a large cluster: 10,000 pods in 100 namespaces on 200
// nodes, with metrics-server figures, 2,000 events and a Deployment,
// ReplicaSet, Service and EndpointSlice per app, served by a separate
// fake-kube process so only the diagnosis's own memory is measured.
// Reported: wall time of collect_cluster_diagnostics over all namespaces
// and over 20 named ones, the peak resident-set growth (also as a share of
// the JSON served), the requests one run makes (counted once against an
// in-process fake with the same objects), and the pure fold of the same
// objects already in memory.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/pod_scale_fixture.hpp"
#include "core/diagnosis/diag_causes.hpp"
#include "core/diagnosis/diagnostics.hpp"
#include "core/diagnosis/findings.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "platform/text/rfc3339.hpp"
#include "tests/support/fake_kube.hpp"

// Builds a synthetic cluster as JSON objects, writes it as fixture files for a fake-kube child
// process and times the diagnosis against it. The object builders feed both that fixture and the
// in-memory fold, so the two measure the same cluster. The server and the runtime are
// function-local statics shared by the benchmarks; the first call of server() writes the files,
// starts the child and points KUBECONFIG at it, so it has to come before a diagnosis. The request
// count swaps KUBECONFIG for an in-process fake while it runs and then puts it back.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarvelin;
using nlohmann::json;

// Shared by the node objects, the pods' nodeName and the node metrics, which have to agree on the
// names node-0 to node-199. It also becomes the third octet of podCIDR, so it cannot pass 256.
constexpr int node_count = 200;
constexpr int apps_per_namespace = 7;  // make_pod names its pods app-0 .. app-6
// Split evenly over the namespaces by integer division, 2000 / 100 = 20 each; a remainder would be
// dropped.
constexpr int event_count = 2000;

// [SECTION] The cluster's objects

json node_object(int n) {
  const std::string name = "node-" + std::to_string(n);
  json ready = {{"type", "Ready"}, {"status", "True"}, {"reason", "KubeletReady"}};
  // Nodes 0, 50, 100 and 150 report memory pressure, so four of the 200 are unhealthy.
  json memory = {{"type", "MemoryPressure"}, {"status", n % 50 == 0 ? "True" : "False"}};
  return {{"apiVersion", "v1"},
          {"kind", "Node"},
          {"metadata", {{"name", name}, {"labels", {{"kubernetes.io/hostname", name}}}}},
          {"spec", {{"podCIDR", "10.244." + std::to_string(n) + ".0/24"}}},
          {"status",
           {{"capacity", {{"cpu", "8"}, {"memory", "32Gi"}, {"pods", "110"}}},
            {"allocatable", {{"cpu", "7910m"}, {"memory", "31Gi"}, {"pods", "110"}}},
            {"conditions", {memory, ready}},
            {"nodeInfo", {{"kubeletVersion", "v1.29.2"}}}}}};
}

// The index runs over the whole cluster, not one namespace, so the modulo spreads the pods evenly:
// 10,000 pods on 200 nodes give 50 per node, and pod 305 lands on node-105.
json pod_on_node(const std::string& ns, int index) {
  json pod = bench::make_pod(ns, index);
  pod["spec"]["nodeName"] = "node-" + std::to_string(index % node_count);
  // Indices 0, 97, 194 up to 9991 crash-loop, 104 of the 10,000 pods. Just the state and last
  // state are replaced; the rest of the container status stays as make_pod built it.
  if (index % 97 == 0) {
    pod["status"]["containerStatuses"][0]["state"] = {
        {"waiting", {{"reason", "CrashLoopBackOff"}, {"message", "back-off 5m0s"}}}};
    pod["status"]["containerStatuses"][0]["lastState"] = {
        {"terminated",
         {{"exitCode", 1}, {"reason", "Error"}, {"finishedAt", "2024-05-01T10:00:00Z"}}}};
  }
  return pod;
}

// The index alone decides type, time and count. Index 3004 gives 3004 % 3 = 1, so a Normal event
// with reason Pulled, stamped 3004 s after 2024-05-01T10:00:00Z, which is 10:50:04, with a count
// of 3004 % 9 + 1 = 8.
json event_object(const std::string& ns, int index) {
  const bool warning = index % 3 == 0;
  const std::string at = platform::text::rfc3339_z({1714557600 + index, 0});
  return {
      {"apiVersion", "v1"},
      {"kind", "Event"},
      {"metadata", {{"name", "ev-" + std::to_string(index)}, {"namespace", ns}}},
      {"involvedObject", {{"kind", "Pod"}, {"name", "app-1-7d9f8c6b5-" + std::to_string(index)}}},
      {"type", warning ? "Warning" : "Normal"},
      {"reason", warning ? "BackOff" : "Pulled"},
      {"message", "Back-off restarting failed container app"},
      {"firstTimestamp", at},
      {"lastTimestamp", at},
      {"count", index % 9 + 1}};
}

// Everything of one namespace, in the order a fixture file lists it.
json namespace_objects(int n) {
  char ns[16];
  std::snprintf(ns, sizeof ns, "ns-%03d", n);
  json items = json::array();
  items.push_back({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
  // Namespace 3 gets the indices 300 to 399. metrics_objects divides the same index to find the
  // namespace again, so both places have to number the pods alike.
  for (int p = 0; p < bench::pods_per_namespace; ++p)
    items.push_back(pod_on_node(ns, n * bench::pods_per_namespace + p));
  // The step of 1000 keeps event names distinct across the cluster as long as a namespace has at
  // most 1000 events; namespace 3 uses 3000 to 3019.
  for (int e = 0; e < event_count / bench::namespace_count; ++e)
    items.push_back(event_object(ns, n * 1000 + e));
  // An app's four objects refer to one another by name and label: the ReplicaSet names its
  // Deployment as owner, the Service selects the app label, and the EndpointSlice names its
  // Service in a label. Renaming one of them breaks the join.
  for (int a = 0; a < apps_per_namespace; ++a) {
    const std::string app = "app-" + std::to_string(a);
    json labels = {{"app", app}};
    // Used for both the Deployment and its ReplicaSet, so their templates are identical. The extra
    // pair of braces around the container makes a one-element array rather than an object.
    json template_spec = {
        {"metadata", {{"labels", labels}}},
        {"spec",
         {{"containers", {{{"name", "app"}, {"image", "registry.example.com/team/app:1.24"}}}}}}};
    items.push_back(
        {{"apiVersion", "apps/v1"},
         {"kind", "Deployment"},
         {"metadata", {{"name", app}, {"namespace", ns}}},
         {"spec",
          {{"replicas", 14}, {"selector", {{"matchLabels", labels}}}, {"template", template_spec}}},
         {"status", {{"conditions", {{{"type", "Progressing"}, {"status", "True"}}}}}}});
    items.push_back({{"apiVersion", "apps/v1"},
                     {"kind", "ReplicaSet"},
                     {"metadata",
                      {{"name", app + "-7d9f8c6b5"},
                       {"namespace", ns},
                       {"annotations", {{"deployment.kubernetes.io/revision", "3"}}},
                       {"ownerReferences", {{{"kind", "Deployment"}, {"name", app}}}}}},
                     {"spec", {{"replicas", 14}, {"template", template_spec}}},
                     {"status", {{"replicas", 14}, {"readyReplicas", 14}}}});
    items.push_back({{"apiVersion", "v1"},
                     {"kind", "Service"},
                     {"metadata", {{"name", app}, {"namespace", ns}}},
                     {"spec", {{"selector", labels}, {"ports", {{{"port", 80}}}}}}});
    json endpoints = json::array();
    // Matches the 14 replicas above. The last octet runs from 0 to 6 * 14 + 13 = 97 and the third
    // is the namespace number, so addresses are valid and unique in the cluster.
    for (int i = 0; i < 14; ++i)
      endpoints.push_back(
          {{"addresses", {"10.1." + std::to_string(n) + "." + std::to_string(a * 14 + i)}},
           {"conditions", {{"ready", true}}}});
    items.push_back({{"apiVersion", "discovery.k8s.io/v1"},
                     {"kind", "EndpointSlice"},
                     {"metadata",
                      {{"name", app + "-x1"},
                       {"namespace", ns},
                       {"labels", {{"kubernetes.io/service-name", app}}}}},
                     {"addressType", "IPv4"},
                     {"endpoints", endpoints}});
  }
  return items;
}

json metrics_objects() {
  json items = json::array();
  for (int n = 0; n < node_count; ++n) {
    items.push_back({{"apiVersion", "metrics.k8s.io/v1beta1"},
                     {"kind", "NodeMetrics"},
                     {"metadata", {{"name", "node-" + std::to_string(n)}}},
                     {"usage", {{"cpu", "1250m"}, {"memory", "9Gi"}}}});
  }
  // The inverse of the numbering in namespace_objects: index 305 belongs to ns-003.
  for (int i = 0; i < bench::namespace_count * bench::pods_per_namespace; ++i) {
    char ns[16];
    std::snprintf(ns, sizeof ns, "ns-%03d", i / bench::pods_per_namespace);
    // The pod is built again just for its name; the same namespace and index yield the name the
    // fixture's pod has, which is what ties the usage figure to it.
    const json pod = bench::make_pod(ns, i);
    items.push_back(
        {{"apiVersion", "metrics.k8s.io/v1beta1"},
         {"kind", "PodMetrics"},
         {"metadata", {{"name", pod["metadata"]["name"]}, {"namespace", ns}}},
         {"containers", {{{"name", "app"}, {"usage", {{"cpu", "12m"}, {"memory", "96Mi"}}}}}}});
  }
  return items;
}

json nodes_list() {
  json items = json::array();
  for (int n = 0; n < node_count; ++n) items.push_back(node_object(n));
  return items;
}

// [SECTION] The separate fake-kube process

class DiagnosisServer {
 public:
  DiagnosisServer() {
    // mkdtemp writes the final name into its argument, so the pattern has to be a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "diag-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    // The folder's name matters: the fake names its context after it, and diagnose asks for the
    // context "bench".
    fixture_ = dir_ + "/bench";
    fs::create_directories(fixture_);
    auto write = [&](const std::string& name, json items) {
      const std::string text =
          json{{"apiVersion", "v1"}, {"kind", "List"}, {"items", std::move(items)}}.dump();
      // Counts the list wrapper of each file too. The temporary stream below is closed at the end
      // of its statement, so the files are complete before the child starts.
      json_bytes_ += text.size();
      std::ofstream(fixture_ + "/" + name + ".json") << text;
    };
    write("00-nodes", nodes_list());
    for (int n = 0; n < bench::namespace_count; ++n)
      write("10-ns-" + std::to_string(n), namespace_objects(n));
    write("20-metrics", metrics_objects());
    kubeconfig_ = dir_ + "/kubeconfig";
    // Found relative to this binary: from <build>/bench/<binary>, two parents up is <build>, then
    // tests/fake-kube. The working directory does not matter.
    std::string tool =
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake-kube")
            .string();
    // The list has to end in a null pointer, and the strings behind it have to outlive the spawn
    // call.
    const char* argv[] = {tool.c_str(),   "--fixture",         fixture_.c_str(),
                          "--kubeconfig", kubeconfig_.c_str(), nullptr};
    if (posix_spawn(&pid_, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      std::fprintf(stderr, "cannot start %s (build the fake-kube target)\n", tool.c_str());
      std::exit(1);
    }
    // The kubeconfig's appearance is the sign that the fake is up. 12,000 waits of 10 ms allow
    // about 120 s for it to load the fixture.
    for (int i = 0; i < 12000 && !fs::exists(kubeconfig_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(kubeconfig_)) {
      std::fprintf(stderr, "fake-kube did not start\n");
      std::exit(1);
    }
    ::setenv("KUBECONFIG", kubeconfig_.c_str(), 1);
  }
  // The wait reaps the child and makes sure it has ended before its directory is removed.
  ~DiagnosisServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;  // a leftover temp directory is harmless
    fs::remove_all(dir_, ignored);
  }
  const std::string& fixture() const { return fixture_; }
  // The JSON text of every object served, about what one run over all
  // namespaces reads.
  std::size_t json_bytes() const { return json_bytes_; }

 private:
  std::string dir_, fixture_, kubeconfig_;
  std::size_t json_bytes_ = 0;
  // Filled in by posix_spawn; the destructor signals and waits for this process.
  pid_t pid_ = -1;
};

// Built at the first call and kept until the program exits, since the library may call a benchmark
// function several times and writing the fixture is slow.
DiagnosisServer& server() {
  static DiagnosisServer instance;
  return instance;
}

platform::async::Runtime& runtime() {
  static platform::async::Runtime instance{"diag-bench", 2};
  return instance;
}

// A count of 0 gives an empty list, which the collection takes as all namespaces; 20 gives ns-000
// to ns-019.
std::vector<std::string> named_namespaces(int count) {
  std::vector<std::string> out;
  for (int n = 0; n < count; ++n) {
    char ns[16];
    std::snprintf(ns, sizeof ns, "ns-%03d", n);
    out.emplace_back(ns);
  }
  return out;
}

// A load that fails as a whole comes back as a default-constructed snapshot; errors recorded
// within a successful load stay in the snapshot's own list.
core::ClusterDiagnostics diagnose(std::vector<std::string> namespaces) {
  auto snapshot = platform::async::block_on(
      runtime(), core::collect_cluster_diagnostics({"bench"}, std::move(namespaces)));
  return snapshot ? std::move(*snapshot) : core::ClusterDiagnostics{};
}

// [SECTION] Runs

void BM_DiagnosisRunFromTheFakeServer(benchmark::State& state) {
  const auto namespaces = named_namespaces(static_cast<int>(state.range(0)));
  server();
  diagnose(namespaces);  // warm: client cached, connections up
  for (auto _ : state) {
    // Hand the warm-up's freed pages back, or the growth would read as 0.
    ::malloc_trim(0);
    // Started before the clock, so its setup is not timed, and stopped while the snapshot is still
    // alive, so the result's own memory counts towards the peak.
    bench::PeakSampler sampler;
    const auto started = std::chrono::steady_clock::now();
    core::ClusterDiagnostics snapshot = diagnose(namespaces);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long peak = sampler.stop();
    // One recorded error ends the benchmark, as a partial load would look faster than a full one.
    // SkipWithError does not leave the function, hence the return.
    if (!snapshot.errors.empty()) {
      state.SkipWithError(snapshot.errors.front().c_str());
      return;
    }
    // Manual time keeps the trim and the sampler's start and stop out of the figure.
    state.SetIterationTime(seconds);
    state.counters["nodes"] = static_cast<double>(snapshot.nodes.size());
    state.counters["pods"] = static_cast<double>(snapshot.pods.size());
    state.counters["events"] = static_cast<double>(snapshot.events.size());
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak) / (1 << 20);
    // The size of the whole fixture whatever the argument, so with 20 namespaces the ratio below
    // is still a share of the JSON of all 100.
    state.counters["json_MiB"] = static_cast<double>(server().json_bytes()) / (1 << 20);
    state.counters["peak_over_json"] =
        static_cast<double>(peak) / static_cast<double>(server().json_bytes());
  }
}
BENCHMARK(BM_DiagnosisRunFromTheFakeServer)
    ->ArgName("namespaces")
    ->Arg(0)
    ->Arg(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The requests of one run, counted by an in-process fake holding the same
// objects (its own memory would spoil the figure above).
// One load with its findings: the problem rows built from the snapshot, as
// the problem list does once per snapshot. Reported beside the run's time.
void BM_DiagnosisWithFindings(benchmark::State& state) {
  server();
  diagnose({});
  for (auto _ : state) {
    ::malloc_trim(0);
    bench::PeakSampler sampler;
    const auto started = std::chrono::steady_clock::now();
    core::ClusterDiagnostics snapshot = diagnose({});
    const auto collected = std::chrono::steady_clock::now();
    const core::LogTails tails;
    // The clock is fixed, in milliseconds, at 10:00 plus 7,200 s, which is 12:00 UTC on
    // 2024-05-01, two hours after the crash-looping containers last finished. Ages in the rows
    // therefore do not depend on the day of the run.
    const auto rows = core::workload_causes(
        core::Language::en, core::cause_inputs(snapshot, tails, 1714557600000 + 7200000));
    const auto done = std::chrono::steady_clock::now();
    // Stopped after the findings, so the peak covers the collection and the rows together.
    const long peak = sampler.stop();
    const double run = std::chrono::duration<double>(collected - started).count();
    const double findings = std::chrono::duration<double>(done - collected).count();
    state.SetIterationTime(run + findings);
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["findings_ms"] = findings * 1000;
    // Relative to the collection alone, not to the total: 50 ms of findings after a 1 s collection
    // give 0.05.
    state.counters["findings_share"] = findings / run;
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak) / (1 << 20);
  }
}
BENCHMARK(BM_DiagnosisWithFindings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DiagnosisRequestsMade(benchmark::State& state) {
  const auto namespaces = named_namespaces(static_cast<int>(state.range(0)));
  test::FakeKube fake;
  // Reads the files the separate server was started with. Calling server() here also sets
  // KUBECONFIG, which the getenv below relies on.
  auto loaded = fake.load_fixture(server().fixture());
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  // The process id keeps two benchmark processes running at once from sharing the file.
  const std::string kubeconfig =
      fs::temp_directory_path() / ("diag-bench-inproc-" + std::to_string(::getpid()));
  fake.write_kubeconfig(kubeconfig, "inproc");
  // Copied into a string because the setenv that follows may invalidate the pointer getenv
  // returned.
  const std::string outer = ::getenv("KUBECONFIG");
  ::setenv("KUBECONFIG", kubeconfig.c_str(), 1);
  for (auto _ : state) {
    // Without this the count would include requests made before this iteration.
    fake.clear_requests();
    auto snapshot = platform::async::block_on(
        runtime(), core::collect_cluster_diagnostics({"inproc"}, namespaces));
    benchmark::DoNotOptimize(snapshot);
    state.counters["requests"] = static_cast<double>(fake.requests().size());
    state.counters["max_in_flight"] = static_cast<double>(fake.max_in_flight());
  }
  ::setenv("KUBECONFIG", outer.c_str(), 1);
  fs::remove(kubeconfig);
}
BENCHMARK(BM_DiagnosisRequestsMade)
    ->ArgName("namespaces")
    ->Arg(0)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The fold alone: rows, facts, node load and events of objects in memory.
void BM_DiagnosisFoldInMemory(benchmark::State& state) {
  std::vector<json> pods, events, deployments, replica_sets, services, slices;
  for (int n = 0; n < bench::namespace_count; ++n) {
    for (json& item : namespace_objects(n)) {
      // Copied out before the item is moved, so the later comparisons do not read a moved-from
      // object. The Namespace object matches none of them and is dropped.
      const std::string kind = item["kind"];
      if (kind == "Pod") pods.push_back(std::move(item));
      if (kind == "Event") events.push_back(std::move(item));
      if (kind == "Deployment") deployments.push_back(std::move(item));
      if (kind == "ReplicaSet") replica_sets.push_back(std::move(item));
      if (kind == "Service") services.push_back(std::move(item));
      if (kind == "EndpointSlice") slices.push_back(std::move(item));
    }
  }
  const std::vector<json> nodes = nodes_list().get<std::vector<json>>();
  // Filled with node CPU alone, the 1250m that the metrics fixture reports; the pods' usage stays
  // empty.
  core::UsageFigures usage;
  for (int n = 0; n < node_count; ++n)
    usage.nodes["node-" + std::to_string(n)].cpu_millicores = 1250;
  for (auto _ : state) {
    // The run consumes its lists; the copies are not part of the fold.
    state.PauseTiming();
    std::vector<json> node_copy = nodes, pod_copy = pods, event_copy = events;
    state.ResumeTiming();
    // Runs before node_load, which takes the pod list by move. The clock is in seconds here:
    // 1714560000 is 10:40 UTC, 40 minutes after the containers finished.
    auto rows = core::pod_status_rows("bench", pod_copy, usage.pods, 1714560000);
    std::vector<core::PodFacts> facts;
    facts.reserve(pod_copy.size());
    for (const json& pod : pod_copy) facts.push_back(core::problem_pod_rows("bench", pod));
    // The pods are gone after this call, so anything that reads pod_copy has to stand above it.
    auto node_rows =
        core::node_load("bench", std::move(node_copy), std::move(pod_copy), usage.nodes);
    auto notable = core::notable_events("bench", std::move(event_copy));
    // These lists are not moved, so the next iteration finds them filled without a copy in the
    // paused part.
    auto rollouts = core::check_rollouts("bench", deployments, replica_sets);
    auto service_facts = core::check_service_endpoints("bench", services, slices, {});
    // Keeps the compiler from dropping work whose result is unused. The results are destroyed at
    // the end of the loop body with the timer running, so freeing them is part of the figure.
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(facts);
    benchmark::DoNotOptimize(node_rows);
    benchmark::DoNotOptimize(notable);
    benchmark::DoNotOptimize(rollouts);
    benchmark::DoNotOptimize(service_facts);
  }
  state.counters["pods"] = static_cast<double>(pods.size());
  // Makes the reported rate pods per second: 10 iterations over 10,000 pods count as 100,000
  // items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pods.size()));
}
BENCHMARK(BM_DiagnosisFoldInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
