/*
 * Generated Kubernetes JSON goes to a temporary folder as List files, and a child process is
 * started over that folder. The generators take a running index and derive names, addresses and
 * owners from it, so objects written by different functions refer to each other by matching
 * formulas. FakeServer writes the files first, spawns the child, then waits for the kubeconfig
 * file that make_client later loads. The accessor functions keep their servers in function-local
 * statics, so a server starts on first use and is stopped when the program exits normally. The
 * remaining helpers measure resident memory and time kubectl runs.
 */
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

// Declared at global scope so that it names the C library's variable; posix_spawn gets it below,
// which gives the child this process's environment.
extern char** environ;

namespace tarvelin::bench {

namespace kube = tarvelin::platform::kube;
namespace fs = std::filesystem;
using nlohmann::json;

// Multiplied by pods_per_namespace this gives the 10,000 pods; the default FakeServer numbers pods
// so that index / pods_per_namespace is the namespace number.
constexpr int namespace_count = 100;
constexpr int pods_per_namespace = 100;

// Everything that varies comes from `index`, so the same index gives the same pod in each run. The
// suffix 10000 + index keeps names distinct: index 8 becomes app-1-7d9f8c6b5-10008.
inline json make_pod(const std::string& ns, int index) {
  std::string name =
      "app-" + std::to_string(index % 7) + "-7d9f8c6b5-" + std::to_string(10000 + index);
  // In these brace lists a list of string-led pairs becomes a JSON object, and one more pair of
  // braces around it makes an array. Dropping a level at "ports" or "env" would change the shape
  // without a compile error.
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
  // The lambda is called on the spot, so `condition` is a finished object; the status below holds
  // three copies of it, all of type Ready.
  json condition = [](const char* type) {
    return json{{"type", type}, {"status", "True"}, {"lastTransitionTime", "2024-05-01T10:00:00Z"}};
  }("Ready");
  // Pod addresses repeat every 1,000 indexes, the common period of 250 and 200: pods 0 and 1000
  // both get 10.0.0.2. Restart counts run through 0, 1 and 2.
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

// A pod as an API server sends one of a Deployment's: server-set metadata,
// an application container and a mesh proxy beside it with probes, the
// projected token volume and a full status. Its weight is in spec and
// status, which every client reads; the metadata, which table answers carry
// too, stays lean (no managed fields).
inline json make_full_pod(const std::string& ns, int index, int node_count) {
  // The index picks one of seven services in turn. The 7 must agree with the loop in add_services,
  // or pods would name services that were not written.
  const int app = index % 7;
  const std::string app_name = "svc-" + std::to_string(app);
  // add_services builds the same text from the same expression, and the two must change together.
  // The remainder is taken before the addition: app 3 gives 100000 + 23757, so 6c123757f.
  const std::string hash = "6c" + std::to_string(100000 + app * 7919 % 90000) + "f";
  char suffix[8];
  // The unsigned product wraps, and since the factor is odd its low 20 bits differ for all indexes
  // below 1,048,576. Index 1 gives 779b1. Five digits and the terminator fit the eight bytes.
  std::snprintf(suffix, sizeof suffix, "%05x", (index * 2654435761u) & 0xfffff);
  const std::string name = app_name + "-" + hash + "-" + suffix;
  char uid[40];
  // 36 characters and the terminator fit the 40 bytes. The last group alone tells pods apart, and
  // index + 1 keeps it from being all zeros for the first pod.
  std::snprintf(uid, sizeof uid, "%08x-4b1e-4c2d-9a0b-%012x", index * 2654435761u, index + 1);
  // Seven services with five patch numbers give 35 tags: index 9 is app 2 with patch 4, so 2.2.4.
  const std::string version = "2." + std::to_string(app) + "." + std::to_string(index % 5);
  const std::string image = "registry.example.com/" + ns + "/" + app_name + ":" + version;
  const std::string proxy_image = "registry.example.com/mesh/proxy:1.19.3";
  const std::string node = "node-" + std::to_string(index % node_count);
  // Addresses stay distinct for 15,625,000 pods (250 x 250 x 250), with a last part from 2 to 251.
  // Index 9999 gives 10.0.39.251.
  const std::string ip = "10." + std::to_string(index / 62500 % 250) + "." +
                         std::to_string(index / 250 % 250) + "." + std::to_string(index % 250 + 2);
  // Computed from the node number exactly as make_node computes InternalIP, so pod and node agree.
  // With 200 nodes, index 457 lands on node-57 at 192.168.0.67. `node_count` must be above zero,
  // as it is a divisor.
  const std::string host_ip = "192.168." + std::to_string(index % node_count / 250) + "." +
                              std::to_string(index % node_count % 250 + 10);
  // The volume name differs from pod to pod, so the mount and the volume entry in spec both have
  // to take it from here.
  const std::string token_volume = "kube-api-access-" + std::string(suffix);
  auto condition = [](const char* type, const char* at) {
    return json{{"type", type}, {"status", "True"}, {"lastTransitionTime", at}};
  };
  // Both probes share these timings; only the path and the port name passed in differ.
  auto probe = [](const char* path, const char* port) {
    return json{{"httpGet", {{"path", path}, {"port", port}, {"scheme", "HTTP"}}},
                {"initialDelaySeconds", 10},
                {"timeoutSeconds", 1},
                {"periodSeconds", 10},
                {"successThreshold", 1},
                {"failureThreshold", 3}};
  };
  auto resources = [](const char* cpu, const char* memory, const char* limit) {
    return json{{"limits", {{"memory", limit}}}, {"requests", {{"cpu", cpu}, {"memory", memory}}}};
  };
  // Shared by both containers, as the projected volume is declared once per pod.
  const json token_mount = {{"name", token_volume},
                            {"readOnly", true},
                            {"mountPath", "/var/run/secrets/kubernetes.io/serviceaccount"}};
  // Builds the fields both containers have in common; `extra` brings ports, resources and, for the
  // application, environment and probes.
  auto container = [&](const char* container_name, const std::string& shown, json extra) {
    json out = {{"name", container_name},
                {"image", shown},
                {"volumeMounts", {token_mount}},
                {"terminationMessagePath", "/dev/termination-log"},
                {"terminationMessagePolicy", "File"},
                {"imagePullPolicy", "IfNotPresent"}};
    // update() works on top-level keys: a key in `extra` that already exists in `out` is replaced
    // whole, not merged.
    out.update(extra);
    return out;
  };
  // Produces a running, ready container. The image ID is the image text with a fixed digest
  // appended, so its length follows the image name.
  auto status_of = [](const char* container_name, const std::string& shown, int restarts) {
    return json{{"name", container_name},
                {"state", {{"running", {{"startedAt", "2026-11-30T08:14:05Z"}}}}},
                {"lastState", json::object()},
                {"ready", true},
                {"restartCount", restarts},
                {"image", shown},
                {"imageID", shown + "@sha256:3f1a5c2e9b7d4a6f8e0c1b2d3a4f5e6d7c8b9a0f1e2d3c4b5a6f"
                                    "7e8d9c0b1a2f"},
                {"containerID",
                 "containerd://8d2f4a6c1e3b5d7f9a0c2e4b6d8f1a3c5e7b9d0f2a4c6e8b1"
                 "d3f5a7c9e0b2d4f"},
                {"started", true}};
  };
  // The owner reference matches the ReplicaSet written by add_services through its name, svc-N
  // followed by the hash. One restart is given to the application container of every fourth pod,
  // none to the proxy.
  return {
      {"apiVersion", "v1"},
      {"kind", "Pod"},
      {"metadata",
       {{"name", name},
        {"generateName", app_name + "-" + hash + "-"},
        {"namespace", ns},
        {"uid", uid},
        {"resourceVersion", std::to_string(4000000 + index)},
        {"creationTimestamp", "2026-11-30T08:14:01Z"},
        {"labels",
         {{"app.kubernetes.io/name", app_name},
          {"app.kubernetes.io/instance", app_name + "-" + ns},
          {"pod-template-hash", hash}}},
        {"ownerReferences",
         {{{"apiVersion", "apps/v1"},
           {"kind", "ReplicaSet"},
           {"name", app_name + "-" + hash},
           {"uid", "1f0c9a2e-7b3d-4e5f-8a6b-" + std::string(suffix) + "0c1d2e3f"},
           {"controller", true},
           {"blockOwnerDeletion", true}}}}}},
      {"spec",
       {{"volumes",
         {{{"name", token_volume},
           {"projected",
            {{"sources",
              {{{"serviceAccountToken", {{"expirationSeconds", 3607}, {"path", "token"}}}},
               {{"configMap",
                 {{"name", "kube-root-ca.crt"},
                  {"items", {{{"key", "ca.crt"}, {"path", "ca.crt"}}}}}}},
               {{"downwardAPI",
                 {{"items",
                   {{{"path", "namespace"},
                     {"fieldRef",
                      {{"apiVersion", "v1"}, {"fieldPath", "metadata.namespace"}}}}}}}}}}},
             {"defaultMode", 420}}}}}},
        {"containers",
         {container("app", image,
                    {{"ports", {{{"name", "http"}, {"containerPort", 8080}, {"protocol", "TCP"}}}},
                     {"env",
                      {{{"name", "LOG_LEVEL"}, {"value", "info"}},
                       {{"name", "SERVICE_NAME"}, {"value", app_name}}}},
                     {"resources", resources("250m", "256Mi", "512Mi")},
                     {"livenessProbe", probe("/healthz", "http")},
                     {"readinessProbe", probe("/ready", "http")}}),
          container("proxy", proxy_image,
                    {{"ports", {{{"name", "proxy-admin"}, {"containerPort", 15000}}}},
                     {"resources", resources("50m", "64Mi", "128Mi")}})}},
        {"restartPolicy", "Always"},
        {"terminationGracePeriodSeconds", 30},
        {"dnsPolicy", "ClusterFirst"},
        {"serviceAccountName", "default"},
        {"serviceAccount", "default"},
        {"nodeName", node},
        {"securityContext", json::object()},
        {"schedulerName", "default-scheduler"},
        {"tolerations",
         {{{"key", "node.kubernetes.io/not-ready"},
           {"operator", "Exists"},
           {"effect", "NoExecute"},
           {"tolerationSeconds", 300}}}},
        {"priority", 0},
        {"enableServiceLinks", true},
        {"preemptionPolicy", "PreemptLowerPriority"}}},
      {"status",
       {{"phase", "Running"},
        {"conditions",
         {condition("Initialized", "2026-11-30T08:14:01Z"),
          condition("Ready", "2026-11-30T08:14:19Z"),
          condition("ContainersReady", "2026-11-30T08:14:19Z"),
          condition("PodScheduled", "2026-11-30T08:14:01Z")}},
        {"hostIP", host_ip},
        {"hostIPs", {{{"ip", host_ip}}}},
        {"podIP", ip},
        {"podIPs", {{{"ip", ip}}}},
        {"startTime", "2026-11-30T08:14:01Z"},
        {"containerStatuses",
         {status_of("app", image, index % 4 == 0 ? 1 : 0), status_of("proxy", proxy_image, 0)}},
        {"qosClass", "Burstable"}}}};
}

// The cluster of the memory measurements, shaped like a production one:
// `pods` full pods spread evenly over 104 namespaces on 200 nodes, with the
// Deployment and ReplicaSet of each of a namespace's seven services.
struct FullCluster {
  // 10,000 over 104 namespaces is 96 with 16 left over, so 16 namespaces get 97 pods and 88 get
  // 96.
  int pods = 10000;
  // A divisor in FakeServer's constructor, so it must be above zero.
  int namespaces = 104;
  // Pods go round the nodes by index, 50 to a node at these defaults. Must be above zero whenever
  // there are pods.
  int nodes = 200;
  // > 0: a hostile server, every list answered with this many empty items
  // ahead of its own, whatever its limit.
  std::size_t padded_items = 0;
};

// Name and InternalIP follow the formulas in make_full_pod, which is what ties a pod to its node.
// Zones go round by index % 3, so node-1 is in eu-north-1b; pod ranges repeat after 250 nodes.
inline json make_node(int index) {
  const std::string name = "node-" + std::to_string(index);
  // Takes the status as an argument because a healthy node reports False for the pressure
  // conditions and True for Ready.
  auto condition = [](const char* type, const char* status, const char* reason) {
    return json{{"type", type},
                {"status", status},
                {"reason", reason},
                {"lastHeartbeatTime", "2026-12-01T11:59:40Z"},
                {"lastTransitionTime", "2026-11-02T07:00:00Z"}};
  };
  return {{"apiVersion", "v1"},
          {"kind", "Node"},
          {"metadata",
           {{"name", name},
            {"uid", "7c0d1e2f-3a4b-4c5d-8e6f-" + std::to_string(100000000000 + index)},
            {"resourceVersion", std::to_string(3000000 + index)},
            {"creationTimestamp", "2026-11-02T07:00:00Z"},
            {"labels",
             {{"kubernetes.io/hostname", name},
              {"kubernetes.io/os", "linux"},
              {"node.kubernetes.io/instance-type", "m6i.2xlarge"},
              {"topology.kubernetes.io/zone", "eu-north-1" + std::string(1, "abc"[index % 3])}}}}},
          {"spec", {{"podCIDR", "10.244." + std::to_string(index % 250) + ".0/24"}}},
          {"status",
           {{"capacity", {{"cpu", "8"}, {"memory", "32386428Ki"}, {"pods", "110"}}},
            {"allocatable", {{"cpu", "7910m"}, {"memory", "31235452Ki"}, {"pods", "110"}}},
            {"conditions",
             {condition("MemoryPressure", "False", "KubeletHasSufficientMemory"),
              condition("DiskPressure", "False", "KubeletHasNoDiskPressure"),
              condition("PIDPressure", "False", "KubeletHasSufficientPID"),
              condition("Ready", "True", "KubeletReady")}},
            {"addresses",
             {{{"type", "InternalIP"},
               {"address",
                "192.168." + std::to_string(index / 250) + "." + std::to_string(index % 250 + 10)}},
              {{"type", "Hostname"}, {"address", name}}}},
            {"nodeInfo",
             {{"kubeletVersion", "v1.30.4"},
              {"containerRuntimeVersion", "containerd://1.7.20"},
              {"osImage", "Debian GNU/Linux 12 (bookworm)"},
              {"kernelVersion", "6.1.0-25-cloud-amd64"},
              {"architecture", "amd64"},
              {"operatingSystem", "linux"}}}}}};
}

// Namespace `ns`'s services: a Deployment and its ReplicaSet each, owning
// the pods make_full_pod names.
inline void add_services(json& items, const std::string& ns, int replicas) {
  // Seven, as in make_full_pod's index % 7 and in the replica count that FakeServer derives.
  for (int app = 0; app < 7; ++app) {
    const std::string name = "svc-" + std::to_string(app);
    // Must stay the same expression as in make_full_pod, since a pod finds its ReplicaSet by this
    // name.
    const std::string hash = "6c" + std::to_string(100000 + app * 7919 % 90000) + "f";
    const json labels = {{"app.kubernetes.io/name", name}};
    // Wanted, ready and available are all the caller's number, so both workloads look fully rolled
    // out; the pods themselves are not counted.
    const json status = {{"replicas", replicas},
                         {"readyReplicas", replicas},
                         {"availableReplicas", replicas},
                         {"observedGeneration", 1}};
    // The underscore is there because `template` is a C++ keyword. Deployment and ReplicaSet share
    // this one value.
    const json template_ = {
        {"metadata", {{"labels", labels}}},
        {"spec",
         {{"containers",
           {{{"name", "app"}, {"image", "registry.example.com/" + ns + "/" + name + ":2.0.0"}}}}}}};
    items.push_back({{"apiVersion", "apps/v1"},
                     {"kind", "Deployment"},
                     {"metadata",
                      {{"name", name},
                       {"namespace", ns},
                       {"generation", 1},
                       {"creationTimestamp", "2026-11-30T08:14:00Z"}}},
                     {"spec",
                      {{"replicas", replicas},
                       {"selector", {{"matchLabels", labels}}},
                       {"template", template_}}},
                     {"status", status}});
    // Completes the owner chain: pods name this ReplicaSet, and it names the Deployment pushed
    // just before it.
    items.push_back({{"apiVersion", "apps/v1"},
                     {"kind", "ReplicaSet"},
                     {"metadata",
                      {{"name", name + "-" + hash},
                       {"namespace", ns},
                       {"creationTimestamp", "2026-11-30T08:14:00Z"},
                       {"ownerReferences",
                        {{{"apiVersion", "apps/v1"},
                          {"kind", "Deployment"},
                          {"name", name},
                          {"uid", "0a1b2c3d-" + ns + "-" + name},
                          {"controller", true}}}}}},
                     {"spec",
                      {{"replicas", replicas},
                       {"selector", {{"matchLabels", labels}}},
                       {"template", template_}}},
                     {"status", status}});
  }
}

// Adds objects of a bench's own beside namespace n's pods (its List), and
// cluster-wide ones when n is -1.
using ExtraObjects = std::function<void(json& list, const std::string& ns, int n)>;
// Writes further files into the fixture folder before the fake starts.
using ExtraFiles = std::function<void(const std::string& fixture_dir)>;

// Owns one temporary folder and one child process. Both constructors keep the same order: folder,
// files, then start(), so the fixture is complete on disk before the child runs.
class FakeServer {
 public:
  // Writes one file per namespace. An empty `extra` or `files` function tests false and is
  // skipped.
  explicit FakeServer(const ExtraObjects& extra = {}, const ExtraFiles& files = {},
                      int pods_each = pods_per_namespace) {
    make_dir();
    for (int n = 0; n < namespace_count; ++n) {
      // Zero padding makes names sort in numeric order: ns-009 comes before ns-010.
      char ns[16];
      std::snprintf(ns, sizeof ns, "ns-%03d", n);
      json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", json::array()}};
      // The Namespace object goes in beside its pods, so the fixture also holds the namespace
      // itself.
      list["items"].push_back(
          {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
      // The index runs on over namespaces, which keeps pod names distinct in the whole cluster:
      // with 100 pods each, namespace 3 and p = 5 give index 305.
      for (int p = 0; p < pods_each; ++p) list["items"].push_back(make_pod(ns, n * pods_each + p));
      // Receives the whole List, so additions belong in its "items" array, which already holds the
      // namespace and its pods.
      if (extra) extra(list, ns, n);
      // The unnamed stream is closed at the end of this statement, so the file is written out
      // before start() is reached.
      std::ofstream(dir_ + "/fixture/" + ns + ".json") << list.dump();
    }
    // Cluster-wide objects get a file of their own, written only when there is a function that
    // could add some.
    if (extra) {
      json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", json::array()}};
      extra(list, "", -1);
      std::ofstream(dir_ + "/fixture/cluster.json") << list.dump();
    }
    // Runs after the List files are written, so it can also replace one of them by using its name.
    if (files) files(dir_ + "/fixture");
    start();
  }
  explicit FakeServer(const FullCluster& shape) {
    make_dir();
    // Counts over all namespaces and is not reset, because pod names, addresses and node placement
    // depend on it.
    int index = 0;
    for (int n = 0; n < shape.namespaces; ++n) {
      char ns[16];
      std::snprintf(ns, sizeof ns, "team-%03d", n);
      // The comparison adds 1 in the first pods % namespaces namespaces, so the total comes to
      // exactly `pods`.
      const int pods = shape.pods / shape.namespaces + (n < shape.pods % shape.namespaces);
      json list = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", json::array()}};
      list["items"].push_back(
          {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
      // Rounds up to whole replicas per service: 96 pods give 102 / 7 = 14, although some services
      // then have 13 pods. No pods give 0.
      add_services(list["items"], ns, (pods + 6) / 7);
      for (int p = 0; p < pods; ++p)
        list["items"].push_back(make_full_pod(ns, index++, shape.nodes));
      std::ofstream(dir_ + "/fixture/" + ns + ".json") << list.dump();
    }
    // Nodes belong to no namespace, so they go in a separate file. Pods refer to them as node-0 up
    // to node-(nodes - 1), just the names made here.
    json nodes = {{"apiVersion", "v1"}, {"kind", "List"}, {"items", json::array()}};
    for (int n = 0; n < shape.nodes; ++n) nodes["items"].push_back(make_node(n));
    std::ofstream(dir_ + "/fixture/nodes.json") << nodes.dump();
    start(shape.padded_items);
  }
  // Runs only for a fully constructed object, so pid_ is a process that start() spawned. That
  // matters, as kill() with -1 would signal every process the user may signal. Waiting reaps the
  // child and keeps the folder in place until it has ended.
  ~FakeServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // With an error code remove_all reports a file system failure through it, where the other
    // overload would throw out of a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& kubeconfig() const { return kubeconfig_; }
  // The temporary folder doubles as HOME for kubectl, so what kubectl caches there is removed
  // together with the server.
  const std::string& home() const { return dir_; }
  pid_t pid() const { return pid_; }

 private:
  // mkdtemp replaces the X characters in place, which is why it needs a writable string and not a
  // constant.
  void make_dir() {
    std::string pattern = (fs::temp_directory_path() / "kube-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directories(dir_ + "/fixture");
  }
  // Returns once the child has created its kubeconfig; a failed spawn or a missing file ends the
  // program, so callers have no error to handle.
  void start(std::size_t padded_items = 0) {
    kubeconfig_ = dir_ + "/kubeconfig";
    // The fake-kube tool sits beside the tests: build/tests/fake-kube.
    std::string tool =
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests" / "fake-kube")
            .string();
    std::string fixture = dir_ + "/fixture";
    // Named rather than built in the call, because argv below only borrows the characters; the
    // same holds for `tool` and `fixture`.
    const std::string pad = std::to_string(padded_items);
    std::vector<const char*> argv = {tool.c_str(), "--fixture", fixture.c_str(), "--kubeconfig",
                                     kubeconfig_.c_str()};
    if (padded_items > 0) argv.insert(argv.end(), {"--pad-items", ".*", pad.c_str()});
    // posix_spawn finds the end of the arguments by this null pointer, so it has to come after the
    // optional padding arguments.
    argv.push_back(nullptr);
    // posix_spawn returns an error number, with 0 for success. The cast is needed because its
    // signature takes non-const characters.
    if (posix_spawn(&pid_, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()),
                    environ) != 0) {
      std::fprintf(stderr, "cannot start %s (build the fake-kube target)\n", tool.c_str());
      std::exit(1);
    }
    // Polls every 10 ms for at most 6000 rounds, about a minute, and goes on as soon as the file
    // exists.
    for (int i = 0; i < 6000 && !fs::exists(kubeconfig_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop ends the same way on success and on running out of rounds, so the file is checked
    // once more.
    if (!fs::exists(kubeconfig_)) {
      std::fprintf(stderr, "fake-kube did not start\n");
      std::exit(1);
    }
  }

  // Root of what this object puts on disk: the fixture folder and the kubeconfig both lie under
  // it.
  std::string dir_;
  std::string kubeconfig_;
  // Set by posix_spawn in start().
  pid_t pid_ = -1;
};

// Separate from the server fake_of(100) would start, although both serve the same pods.
inline FakeServer& server() {
  static FakeServer instance;
  return instance;
}

// One fake per size for the whole run, by pods per namespace.
inline FakeServer& fake_of(int pods_each) {
  // References handed out stay valid as sizes are added, since the map holds pointers and entries
  // are not removed.
  static std::map<int, std::unique_ptr<FakeServer>> fakes;
  auto& slot = fakes[pods_each];
  if (!slot) slot = std::make_unique<FakeServer>(ExtraObjects{}, ExtraFiles{}, pods_each);
  return *slot;
}

// One fake of `FullCluster`'s shape per pod count for the whole run.
inline FakeServer& full_fake_of(int pods) {
  // The key is the pod count alone, so the other FullCluster fields must stay at their defaults
  // here.
  static std::map<int, std::unique_ptr<FakeServer>> fakes;
  auto& slot = fakes[pods];
  if (!slot) slot = std::make_unique<FakeServer>(FullCluster{.pods = pods});
  return *slot;
}

// Goes from the kubeconfig file to its current context to a client. An error in loading or in
// resolving the context is printed and ends the program.
inline kube::Client make_client(const FakeServer& fake) {
  kube::KubeEnvironment env;
  env.kubeconfig = fake.kubeconfig();
  auto config = kube::load_kubeconfig(env);
  // Both branches need one type, so a load error is wrapped as a failed connection result and
  // reaches the single check below.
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
  // `values` is a copy, so sorting leaves the caller's order alone. No values give 0; for 1, 2, 3,
  // 4 the middle is 2 and the result (2 + 3) / 2 = 2.5.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The second number in statm is the resident set in pages: 25,600 pages of 4,096 bytes are 100
// MiB. If the file cannot be read the result is 0.
inline long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Finds the highest resident set by polling from a thread of its own, so a peak shorter than the
// polling gap can be missed. The result is growth over the reading taken at construction.
class PeakSampler {
 public:
  // peak_ starts from base_, which works because base_ is declared first. The thread starts in the
  // body, when the members it reads are ready.
  PeakSampler() : base_(resident_bytes()), peak_(base_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        long now = resident_bytes();
        // A plain compare and store is enough, as this thread is the only writer until stop() has
        // joined it.
        if (now > peak_) peak_ = now;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  // Joins if stop() was not called; destroying a std::thread that is still joinable would
  // terminate the program.
  ~PeakSampler() { stop(); }
  long stop() {
    // The exchange lets only the first call join, so calling stop() again, as the destructor does,
    // is harmless to the thread.
    if (!stop_.exchange(true)) thread_.join();
    // One more reading after the join catches growth since the last poll. The explicit <long> is
    // needed because peak_ is an atomic and the types would not deduce.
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
  // KUBECONFIG points kubectl at the fake, and the shared HOME lets later runs find the discovery
  // cache an earlier run left.
  spec.env = kube::environment_with({{"KUBECONFIG", fake.kubeconfig()}, {"HOME", fake.home()}});
  spec.timeout = std::chrono::seconds(300);
  // 1 GiB, so that a listing of the whole cluster fits; the size_t keeps the shift in the wider
  // type.
  spec.max_output_bytes = std::size_t{1} << 30;
  return spec;
}

// kubectl against `fake` with these arguments: one run to fill its discovery
// cache, then one per iteration, timed, with kubectl's own peak resident set.
inline void measure_kubectl(benchmark::State& state, const FakeServer& fake,
                            std::vector<std::string> arguments, double& seconds_out,
                            double& peak_out) {
  const kube::ProcessSpec spec = kubectl_spec(fake, arguments);
  // Not timed. If it fails, the benchmark is skipped and both output arguments keep the values the
  // caller gave them.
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
    // KiB to MiB: 51,200 becomes 50.
    const double peak = static_cast<double>(run->max_rss_kib) / 1024;
    // Counts only for a benchmark registered with UseManualTime, as kubectl runs in another
    // process.
    state.SetIterationTime(seconds);
    state.counters["peak_rss_MiB"] = peak;
    // Holds the last run's time, whereas peak_out keeps the highest value so far. Since peak_out
    // is read as well as written, the caller must set it beforehand, to 0 for example.
    seconds_out = seconds;
    peak_out = std::max(peak_out, peak);
  }
}

}  // namespace tarvelin::bench
