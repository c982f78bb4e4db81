// JSON reading on a generated Kubernetes PodList of about 50 MB: the strict
// record reader, nlohmann parse plus a lenient walk of the same fields, and
// nlohmann's parse alone as the peer. Throughput is in bytes per second.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_writer.hpp"
#include "platform/json/lenient.hpp"
#include "platform/json/strict_reader.hpp"

namespace json = tarvelin::platform::json;

namespace bench_pods {

// [SECTION] Records read from each pod

struct Meta {
  std::string name;
  // Named this way because namespace is a C++ keyword; the JSON key is given in the record below.
  std::string namespace_name;
  std::string uid;
  std::string created;
};
// The parameter carries no data. It selects the overload for one type, and it makes
// argument-dependent lookup search bench_pods, the namespace of that type. Each record type here
// has such a function tying JSON keys to members, and name is the only key marked required in this
// one.
constexpr auto json_record(std::type_identity<Meta>) {
  return json::record<Meta>("ObjectMeta", json::required_field<&Meta::name>("name"),
                            json::defaulted_field<&Meta::namespace_name>("namespace"),
                            json::defaulted_field<&Meta::uid>("uid"),
                            json::defaulted_field<&Meta::created>("creationTimestamp"));
}

struct Container {
  std::string name;
  std::string image;
};
constexpr auto json_record(std::type_identity<Container>) {
  return json::record<Container>("Container", json::required_field<&Container::name>("name"),
                                 json::defaulted_field<&Container::image>("image"));
}

struct Spec {
  // Optional, so a pod without a nodeName stays distinct from one whose nodeName is empty.
  std::optional<std::string> node_name;
  std::vector<Container> containers;
};
constexpr auto json_record(std::type_identity<Spec>) {
  return json::record<Spec>("PodSpec", json::optional_field<&Spec::node_name>("nodeName"),
                            json::defaulted_field<&Spec::containers>("containers"));
}

struct ContainerStatus {
  std::string name;
  bool ready = false;
  // Filled from restartCount; the record maps the differing names.
  std::int64_t restarts = 0;
};
constexpr auto json_record(std::type_identity<ContainerStatus>) {
  return json::record<ContainerStatus>(
      "ContainerStatus", json::required_field<&ContainerStatus::name>("name"),
      json::defaulted_field<&ContainerStatus::ready>("ready"),
      json::defaulted_field<&ContainerStatus::restarts>("restartCount"));
}

struct Status {
  std::string phase;
  std::optional<std::string> pod_ip;
  // Holds the entries of containerStatuses, not the containers of the spec.
  std::vector<ContainerStatus> containers;
};
constexpr auto json_record(std::type_identity<Status>) {
  return json::record<Status>("PodStatus", json::defaulted_field<&Status::phase>("phase"),
                              json::optional_field<&Status::pod_ip>("podIP"),
                              json::defaulted_field<&Status::containers>("containerStatuses"));
}

struct Pod {
  Meta metadata;
  Spec spec;
  Status status;
};
// Only metadata is marked required; spec and status are declared with defaults. The nested types
// bring their own json_record functions.
constexpr auto json_record(std::type_identity<Pod>) {
  return json::record<Pod>("Pod", json::required_field<&Pod::metadata>("metadata"),
                           json::defaulted_field<&Pod::spec>("spec"),
                           json::defaulted_field<&Pod::status>("status"));
}

struct PodList {
  std::vector<Pod> items;
};
// The generated text also has apiVersion, kind and metadata at this level, which the record does
// not name.
constexpr auto json_record(std::type_identity<PodList>) {
  return json::record<PodList>("PodList", json::required_field<&PodList::items>("items"));
}

// [SECTION] Generated fixture

void write_pod(json::JsonWriter& w, int i) {
  const std::string index = std::to_string(i);
  // i % 997 makes the middle part repeat, while the index at the end keeps every name unique.
  const std::string name = "web-" + std::to_string(i % 997) + "-7d9f8c6b5-" + index;
  // Both varying parts have a fixed width: the day is 1 to 9 behind a literal 0, the minute 10 to
  // 59. For i = 23 the result is 2024-05-06T10:33:00Z.
  const std::string stamp =
      "2024-05-0" + std::to_string(1 + i % 9) + "T10:" + std::to_string(10 + i % 50) + ":00Z";
  w.begin_object();
  w.member("apiVersion", "v1");
  w.member("kind", "Pod");
  // Each key must be followed by exactly one value, here an object, and every begin needs its
  // matching end further down. A missing one would spoil the nesting for all later pods.
  w.key("metadata");
  w.begin_object();
  w.member("name", name);
  w.member("namespace", "team-" + std::to_string(i % 40));
  // Pads the index to the 12 digits of a UUID's last group, so 1234 becomes 000000001234. A
  // non-negative int has at most ten digits, so the subtraction cannot wrap.
  w.member("uid", "8c1f0a52-3d4e-4b7a-9f10-" + std::string(12 - index.size(), '0') + index);
  w.member("resourceVersion", std::to_string(100000 + i));
  w.member("creationTimestamp", stamp);
  w.key("labels");
  w.begin_object();
  w.member("app", "web");
  w.member("pod-template-hash", "7d9f8c6b5");
  w.member("app.kubernetes.io/part-of", "shop");
  w.end_object();
  w.key("annotations");
  w.begin_object();
  w.member("kubectl.kubernetes.io/restartedAt", stamp);
  w.member("prometheus.io/scrape", "true");
  w.end_object();
  w.key("ownerReferences");
  w.begin_array();
  w.begin_object();
  w.member("apiVersion", "apps/v1");
  w.member("kind", "ReplicaSet");
  w.member("name", "web-7d9f8c6b5");
  w.member("uid", "0a1b2c3d-0000-4000-8000-000000000001");
  w.member("controller", true);
  w.member("blockOwnerDeletion", true);
  w.end_object();
  w.end_array();
  // No record names this part. It adds deep nesting and many small objects that the strict reader
  // has to get past, while nlohmann builds them into its tree.
  w.key("managedFields");
  w.begin_array();
  for (const char* manager : {"kube-controller-manager", "kubelet"}) {
    w.begin_object();
    w.member("manager", manager);
    w.member("operation", "Update");
    w.member("apiVersion", "v1");
    w.member("time", stamp);
    w.member("fieldsType", "FieldsV1");
    w.key("fieldsV1");
    w.begin_object();
    w.key("f:metadata");
    w.begin_object();
    w.key("f:labels");
    w.begin_object();
    w.key("f:app");
    w.begin_object();
    w.end_object();
    w.end_object();
    w.end_object();
    w.key("f:spec");
    w.begin_object();
    w.key("f:containers");
    w.begin_object();
    // The quotes inside this key have to be escaped in the output, so keys as well as values
    // exercise escape handling.
    w.key("k:{\"name\":\"app\"}");
    w.begin_object();
    w.key("f:image");
    w.begin_object();
    // Six ends in a row, closing f:image, the k: entry, f:containers, f:spec, fieldsV1 and the
    // manager's entry.
    w.end_object();
    w.end_object();
    w.end_object();
    w.end_object();
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();

  w.key("spec");
  w.begin_object();
  w.member("nodeName", "node-" + std::to_string(i % 120));
  w.member("serviceAccountName", "default");
  w.member("restartPolicy", "Always");
  w.member("terminationGracePeriodSeconds", 30);
  w.key("containers");
  w.begin_array();
  // The same two names come back under containerStatuses, so each container in the spec has a
  // status entry.
  for (const char* container : {"app", "sidecar"}) {
    w.begin_object();
    w.member("name", container);
    w.member("image", std::string("registry.example.com/shop/") + container + ":1.2." +
                          std::to_string(i % 7));
    w.member("imagePullPolicy", "IfNotPresent");
    w.key("ports");
    w.begin_array();
    w.begin_object();
    w.member("containerPort", 8080);
    w.member("protocol", "TCP");
    w.end_object();
    w.end_array();
    w.key("env");
    w.begin_array();
    for (int e = 0; e < 4; ++e) {
      w.begin_object();
      w.member("name", "SETTING_" + std::to_string(e));
      // Quotes and a backslash force escape sequences, so a reader cannot take these strings over
      // byte for byte. With two containers of four entries, each pod holds eight of them.
      w.member("value", "value with \"quotes\" and \\ " + std::to_string(e));
      w.end_object();
    }
    w.end_array();
    w.key("resources");
    w.begin_object();
    w.key("requests");
    w.begin_object();
    w.member("cpu", "250m");
    w.member("memory", "256Mi");
    w.end_object();
    w.key("limits");
    w.begin_object();
    w.member("cpu", "1");
    w.member("memory", "512Mi");
    w.end_object();
    w.end_object();
    w.key("volumeMounts");
    w.begin_array();
    w.begin_object();
    w.member("name", "kube-api-access");
    w.member("mountPath", "/var/run/secrets/kubernetes.io/serviceaccount");
    w.member("readOnly", true);
    w.end_object();
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("tolerations");
  w.begin_array();
  w.begin_object();
  w.member("key", "node.kubernetes.io/not-ready");
  w.member("operator", "Exists");
  w.member("effect", "NoExecute");
  w.member("tolerationSeconds", 300);
  w.end_object();
  w.end_array();
  w.end_object();

  w.key("status");
  w.begin_object();
  // The test on 13 returns below for ready, so the two agree: pod 26 is Pending and neither of its
  // containers is ready.
  w.member("phase", i % 13 == 0 ? "Pending" : "Running");
  w.member("hostIP", "192.168.0." + std::to_string(i % 250));
  // The remainders keep both varying parts of the address below 250.
  w.member("podIP", "10.1." + std::to_string(i % 250) + "." + std::to_string(i % 199));
  w.member("startTime", stamp);
  w.key("conditions");
  w.begin_array();
  for (const char* type : {"Initialized", "Ready", "ContainersReady", "PodScheduled"}) {
    w.begin_object();
    w.member("type", type);
    w.member("status", "True");
    w.key("lastProbeTime");
    // An explicit null, so that the text holds every kind of JSON value.
    w.null();
    w.member("lastTransitionTime", stamp);
    w.end_object();
  }
  w.end_array();
  w.key("containerStatuses");
  w.begin_array();
  for (const char* container : {"app", "sidecar"}) {
    w.begin_object();
    w.member("name", container);
    w.member("ready", i % 13 != 0);
    // Restart counts run from 0 to 4 and are equal for both containers of a pod.
    w.member("restartCount", i % 5);
    w.member("started", true);
    w.member("image", std::string("registry.example.com/shop/") + container + ":1.2.0");
    w.member("imageID",
             "registry.example.com/shop/"
             "app@sha256:4f1c2e9d8b7a6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d");
    w.member("containerID", "containerd://" + std::string(64, 'a'));
    w.key("state");
    w.begin_object();
    w.key("running");
    w.begin_object();
    w.member("startedAt", stamp);
    w.end_object();
    w.end_object();
    w.key("lastState");
    w.begin_object();
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
}

// Built once, on the first call, and shared by the three benchmarks, which therefore read
// identical bytes. They call it before their loops, so generating the text is not timed.
const std::string& pod_list_text() {
  static const std::string text = [] {
    // 50 MiB, which is 52,428,800 bytes.
    constexpr std::size_t target = 50u << 20;
    std::string out;
    // The spare 64 KiB takes the overshoot of the last pod and the closing brackets, so the string
    // need not grow by reallocation near the end.
    out.reserve(target + (64u << 10));
    json::JsonWriter w(out);
    w.begin_object();
    w.member("apiVersion", "v1");
    w.member("kind", "PodList");
    w.key("metadata");
    w.begin_object();
    w.member("resourceVersion", "987654");
    w.end_object();
    w.key("items");
    w.begin_array();
    // The size is tested before each pod, so the text ends just past the target and the number of
    // pods follows from their length. This relies on the writer appending to out as it goes, and
    // on w using the same string throughout.
    for (int i = 0; out.size() < target; ++i) write_pod(w, i);
    w.end_array();
    w.end_object();
    return out;
  }();
  return text;
}

// [SECTION] Lenient walk of the tree into the same records

PodList walk(const nlohmann::json& list) {
  // Copies the same fields that the records name, so the result is comparable to what
  // decode_strict returns and does not depend on the tree staying alive.
  PodList out;
  const auto& items = json::arr_at(list, "items");
  out.items.reserve(items.size());
  for (const auto& item : items) {
    // The reference is used only until the next emplace_back. Space for all the items was reserved
    // above, so the vector does not move its elements either.
    Pod& pod = out.items.emplace_back();
    const auto& meta = json::obj_at(item, "metadata");
    pod.metadata.name = json::str_at(meta, "name");
    pod.metadata.namespace_name = json::str_at(meta, "namespace");
    pod.metadata.uid = json::str_at(meta, "uid");
    pod.metadata.created = json::str_at(meta, "creationTimestamp");
    const auto& spec = json::obj_at(item, "spec");
    // The member stays empty when the lookup yields nothing, which matches the optional field in
    // the record.
    if (const auto node = json::opt_str_at(spec, "nodeName"))
      pod.spec.node_name = std::string(*node);
    for (const auto& c : json::arr_at(spec, "containers")) {
      // Explicit conversions make owned copies of the text, in the member order of Container:
      // name, then image.
      pod.spec.containers.push_back(
          {std::string(json::str_at(c, "name")), std::string(json::str_at(c, "image"))});
    }
    const auto& status = json::obj_at(item, "status");
    pod.status.phase = json::str_at(status, "phase");
    if (const auto ip = json::opt_str_at(status, "podIP")) pod.status.pod_ip = std::string(*ip);
    for (const auto& c : json::arr_at(status, "containerStatuses")) {
      // The order must follow ContainerStatus: name, ready, restarts.
      pod.status.containers.push_back({std::string(json::str_at(c, "name")),
                                       json::bool_at(c, "ready"), json::int_at(c, "restartCount")});
    }
  }
  return out;
}

// [SECTION] Benchmarks

void BM_StrictReader(benchmark::State& state) {
  const std::string& text = pod_list_text();
  std::size_t pods = 0;
  for (auto _ : state) {
    auto list = json::decode_strict<PodList>(text);
    // The loop must be left after SkipWithError, and list holds no value to read in this case.
    if (!list) {
      state.SkipWithError(list.error().c_str());
      return;
    }
    pods = list->items.size();
    // Makes the decoded list count as used. It is destroyed at the end of the loop body, so
    // freeing its strings is part of the measured time.
    benchmark::DoNotOptimize(list);
  }
  // Every iteration reads the whole text, so the total is iterations times its length, and the
  // library divides by the elapsed time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["pods"] = static_cast<double>(pods);
  // Decimal megabytes, so the 50 MiB target shows as a little over 52.4.
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_NlohmannParseAndLenientWalk(benchmark::State& state) {
  const std::string& text = pod_list_text();
  for (auto _ : state) {
    // Malformed input would throw here, where the strict reader returns an error. The tree lives
    // until the end of the loop body, so each iteration pays for building and freeing both it and
    // the list.
    const auto tree = nlohmann::json::parse(text);
    auto list = walk(tree);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// The difference between this time and that of the parse with the walk is roughly what the walk
// costs.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = pod_list_text();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

}  // namespace bench_pods

// Milliseconds suit runs over a text this large. Which of the three builds the text depends on
// which runs first, for instance under a filter.
BENCHMARK(bench_pods::BM_StrictReader)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_pods::BM_NlohmannParseAndLenientWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(bench_pods::BM_NlohmannParse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
