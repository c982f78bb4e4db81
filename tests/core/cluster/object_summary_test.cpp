/*
 * Checks how Kubernetes objects are turned into summary rows, mostly by comparing the row's tree
 * form with expected members. summarize looks up the coordinates of a kind, row_tree turns the row
 * into a tree, and expect_members compares just the members a case names. Tables of cases cover
 * kubectl's own objects, pods by phase, nodes and storage, odd input and resource sums. The last
 * test holds the two readers together: summarize_item, which reads an item's text, has to give the
 * same row as summarize_object on the parsed tree.
 */
#include "core/cluster/object_summary.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cluster/kind_coords.hpp"
#include "core/cluster/object_summary_json.hpp"
#include "tests/core/cluster/object_fixtures.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

ObjectSummary summarize(const json& object, std::string_view kind) {
  // A kind with no known coordinates falls back to a default ApiGroupVersion, so a case can name
  // any kind text and still get a row.
  const auto coordinates = api_group_version_for_kind(kind).value_or(ApiGroupVersion{});
  return summarize_object(object, "kind-dev", kind, coordinates.group, coordinates.version,
                          resource_plural_for_kind(kind));
}

// The tree form is the easiest place to compare a whole record; its
// encodings are checked on their own in the JSON form's tests.
json row_tree(const json& object, std::string_view kind) {
  return object_summary_to_value(summarize(object, kind));
}

// Every member of `expected` must be in `tree` with exactly that value.
void expect_members(const json& tree, const json& expected) {
  for (const auto& [key, value] : expected.items()) {
    // An absent member reads as the marker text given as the default, so a case can expect that
    // marker to say the member must not be there, which is not the same as a null. Members the
    // case does not name are not looked at, but a named record is compared whole, nested members
    // included.
    EXPECT_EQ(tree.value(key, json("<missing>")), value) << "member " << key;
  }
}

// Gives a reference into `list`, which has to outlive it.
const json& item_named(const json& list, std::string_view name) {
  for (const json& item : list["items"]) {
    if (item["metadata"]["name"] == name) return item;
  }
  // ADD_FAILURE reports without leaving the function; the fatal macros cannot be used where a
  // value is returned.
  ADD_FAILURE() << "no fixture item " << name;
  // Static, since a reference to it is returned and has to stay valid after the call.
  static const json none = json::object();
  return none;
}

TEST(ObjectSummary, KubectlObjectsGiveTheirKindsRecords) {
  struct Case {
    std::string fixture;
    std::string kind;
    json expected;  // members of the row's tree form
  };
  // An expected text names just the members that matter: the two-container deployment checks its
  // status alone, 0 ready of 2 desired. Kinds such as Service, Secret and CronJob have a null
  // status. A service port reads as port:targetPort/protocol, so 443 sent to 8443 gives
  // 443:8443/TCP. The objects are dry-run output and not read from a cluster, so cluster IPs are
  // null and ready counts are 0.
  const std::vector<Case> cases = {
      {"deployment", "Deployment", json::parse(R"({"status": "0/3", "deployment_details":
          {"ready_replicas": 0, "desired_replicas": 3, "updated_replicas": 0,
           "available_replicas": 0, "strategy": null}})")},
      {"deployment_two_containers", "Deployment", json::parse(R"({"status": "0/2"})")},
      {"service_nodeport", "Service", json::parse(R"({"status": null, "service_details":
          {"service_type": "NodePort", "cluster_ip": null, "external_ip": null,
           "ports": ["443:8443/TCP"], "selector": {"app": "web"}}})")},
      {"service_clusterip", "Service", json::parse(R"({"service_details":
          {"service_type": "ClusterIP", "cluster_ip": null, "external_ip": null,
           "ports": ["5432:5432/TCP"], "selector": {"app": "db"}}})")},
      {"service_externalname", "Service", json::parse(R"({"service_details":
          {"service_type": "ExternalName", "cluster_ip": null, "external_ip": null,
           "ports": [], "selector": {"app": "ext"}}})")},
      {"service_loadbalancer", "Service", json::parse(R"({"service_details":
          {"service_type": "LoadBalancer", "cluster_ip": null, "external_ip": null,
           "ports": ["80:8080/TCP", "443:8443/TCP"], "selector": {"app": "edge"}}})")},
      {"configmap", "ConfigMap", json::parse(R"({"status": null,
          "configmap_details": {"data_count": 2}})")},
      {"configmap_empty", "ConfigMap", json::parse(R"({"configmap_details": {"data_count": 0}})")},
      {"secret", "Secret", json::parse(R"({"status": null,
          "secret_details": {"secret_type": "Opaque", "data_count": 1}})")},
      {"secret_docker_registry", "Secret", json::parse(R"({"secret_details":
          {"secret_type": "kubernetes.io/dockerconfigjson", "data_count": 1}})")},
      {"cronjob", "CronJob", json::parse(R"({"status": null, "cronjob_details":
          {"schedule": "0 3 * * *", "suspend": false, "active": 0, "last_schedule": null}})")},
      {"ingress", "Ingress", json::parse(R"({"status": null, "ingress_details":
          {"ingress_class": "nginx", "hosts": ["shop.example.com", "api.example.com"],
           "addresses": [], "ports": ["80", "443"]}})")},
      {"namespace", "Namespace", json::parse(R"({"status": null})")},
      {"job", "Job", json::parse(R"({"status": null})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const json object = test::load_object_fixture(c.fixture);
    const json tree = row_tree(object, c.kind);
    EXPECT_EQ(tree["name"], object["metadata"]["name"]);
    // kubectl writes "creationTimestamp": null and no namespace on a dry run.
    EXPECT_EQ(tree["age"], "");
    EXPECT_EQ(tree["namespace"], nullptr);
    EXPECT_EQ(tree["labels"], object["metadata"].value("labels", json::object()));
    expect_members(tree, c.expected);
    // At most one detail record, and only the one of the row's kind.
    int details = 0;
    for (const auto& [key, value] : tree.items()) details += key.ends_with("_details") ? 1 : 0;
    // The || binds before the ?:, so this reads as 0 records for a Namespace or a Job and 1 for
    // the other kinds. It would catch a reader that also ran for a foreign kind.
    EXPECT_EQ(details, c.kind == "Namespace" || c.kind == "Job" ? 0 : 1);
  }
}

// Takes the expected optional texts from the pod itself and the rest from the case. In
// init-running the status is Init:0/1 although nginx waits with PodInitializing, so an unfinished
// init container takes precedence over the app containers, while the container list still holds
// nginx alone. The terminating pod reads Terminating even with its container running.
TEST(ObjectSummary, PodsInEveryPhase) {
  struct Case {
    std::string pod;
    std::string status;
    // Brace lists become JSON arrays here: five entries per container cannot be taken for a key
    // and value pair, and a list holding one condition stays an array of one.
    json containers;  // [name, state, state_reason, ready, restart_count] per container
    json conditions;
  };
  // Hand-checked: the last app container that waits or terminated names the
  // status, else the phase. kubectl's STATUS column agrees except for the two
  // pods still in their init containers, which it shows as Init:0/1 and
  // Init:CrashLoopBackOff: the row reads app containers only.
  const json all_true = {"PodReadyToStartContainers", "Initialized", "Ready", "ContainersReady",
                         "PodScheduled"};
  // Ready and ContainersReady are left out because the row lists only conditions whose status is
  // "True".
  const json not_ready = {"PodReadyToStartContainers", "Initialized", "PodScheduled"};
  // A container that waits or terminated gives its reason as the status, so crash-loop-back-off
  // reads CrashLoopBackOff, with 7 restarts. In the last case the first container runs and the
  // second waits, and the second names the status. The unschedulable pod has no container entry
  // and falls back to its phase, Pending.
  const std::vector<Case> cases = {
      {"pending-unschedulable", "Pending", json::array(), json::array()},
      {"container-creating",
       "ContainerCreating",
       {{"nginx", "Waiting", "ContainerCreating", false, 0}},
       not_ready},
      {"running-ready", "Running", {{"nginx", "Running", nullptr, true, 0}}, all_true},
      {"running-not-ready", "Running", {{"nginx", "Running", nullptr, false, 0}}, not_ready},
      {"crash-loop-back-off",
       "CrashLoopBackOff",
       {{"nginx", "Waiting", "CrashLoopBackOff", false, 7}},
       not_ready},
      {"image-pull-back-off",
       "ImagePullBackOff",
       {{"nginx", "Waiting", "ImagePullBackOff", false, 0}},
       not_ready},
      {"succeeded-completed",
       "Completed",
       {{"nginx", "Terminated", "Completed", false, 0}},
       not_ready},
      {"failed-error", "Error", {{"nginx", "Terminated", "Error", false, 0}}, not_ready},
      {"oom-killed", "OOMKilled", {{"nginx", "Terminated", "OOMKilled", false, 0}}, not_ready},
      {"terminating", "Terminating", {{"nginx", "Running", nullptr, true, 0}}, all_true},
      {"init-running",
       "Init:0/1",
       {{"nginx", "Waiting", "PodInitializing", false, 0}},
       {"PodReadyToStartContainers", "PodScheduled"}},
      {"init-crash-loop-back-off",
       "Init:CrashLoopBackOff",
       {{"nginx", "Waiting", "PodInitializing", false, 0}},
       {"PodScheduled"}},
      {"initialized-after-init", "Running", {{"nginx", "Running", nullptr, true, 0}}, all_true},
      {"evicted",
       "ContainerStatusUnknown",
       {{"nginx", "Terminated", "ContainerStatusUnknown", false, 0}},
       {"DisruptionTarget", "PodReadyToStartContainers", "Initialized", "PodScheduled"}},
      {"second-container-crashing",
       "CrashLoopBackOff",
       {{"nginx", "Running", nullptr, true, 0},
        {"sidecar", "Waiting", "CrashLoopBackOff", false, 3}},
       not_ready},
  };
  const json pods = test::load_object_fixture("pods");
  // Equal counts mean that a pod added to the fixture needs a case here.
  ASSERT_EQ(pods["items"].size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pod);
    const json& pod = item_named(pods, c.pod);
    const json tree = row_tree(pod, "Pod");
    EXPECT_EQ(tree["status"], c.status);
    EXPECT_EQ(tree["namespace"], "shop");
    EXPECT_EQ(tree["age"], "2024-05-01T08:00:00Z");
    EXPECT_EQ(tree["api_version"], "v1");
    EXPECT_EQ(tree["resource_plural"], "pods");
    const json& details = tree["pod_details"];
    EXPECT_EQ(details["phase"], pod["status"]["phase"]);
    // These members may be absent, and value() then gives null. Indexing a const json needs the
    // key to exist, as it must for the phase.
    EXPECT_EQ(details["pod_ip"], pod["status"].value("podIP", json()));
    EXPECT_EQ(details["reason"], pod["status"].value("reason", json()));
    EXPECT_EQ(details["message"], pod["status"].value("message", json()));
    EXPECT_EQ(details["node_name"], pod["spec"].value("nodeName", json()));
    // Starts as an empty array, not a null, so that a pod without container entries equals the
    // case's empty array.
    json containers = json::array();
    for (const json& entry : details["containers"]) {
      containers.push_back({entry["name"], entry["state"], entry["state_reason"], entry["ready"],
                            entry["restart_count"]});
    }
    EXPECT_EQ(containers, c.containers);
    EXPECT_EQ(details["conditions"], c.conditions);
    // The template's containers ask for nothing.
    EXPECT_EQ(details["bounds"], json::parse(R"({"cpu_request_millicores": null,
        "cpu_limit_millicores": null, "memory_request_bytes": null, "memory_limit_bytes": null})"));
  }
}

// A missing phase and a missing status both leave the row without a status; no word is filled in
// at this level.
TEST(ObjectSummary, NamespacesTakeTheirPhase) {
  struct Case {
    const char* name;
    json status;
    std::optional<std::string> expected;  // readers show "Active" for none
  };
  const Case cases[] = {
      {"being deleted", {{"phase", "Terminating"}}, "Terminating"},
      {"active", {{"phase", "Active"}}, "Active"},
      {"no phase", json::object(), std::nullopt},
      {"no status", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json ns = {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "shop"}}}};
    // A null in the case means the member is left out altogether, which is another input than an
    // empty status object.
    if (!c.status.is_null()) ns["status"] = c.status;
    EXPECT_EQ(summarize_object(ns, "prod", "Namespace", "", "v1", "namespaces").status, c.expected);
  }
}

// Node texts that are missing become Unknown while missing addresses stay null, as worker-2 shows.
// worker-3 and pv-no-spec have no detail record at all, yet still get a status. A volume's claim
// is written as namespace/name, such as shop/data, and pv-half-claim expects null for it. A
// StatefulSet has no status text even with 2 of 3 replicas ready, unlike a Deployment.
TEST(ObjectSummary, NodesStorageAndStatefulSets) {
  struct Case {
    std::string item;
    std::string kind;
    json expected;
  };
  // The raw literals use the delimiter J because the text itself holds a closing parenthesis
  // followed by a quote, after bookworm, which would end a plain raw literal early.
  const std::vector<Case> cases = {
      {"control-1", "Node", json::parse(R"J({"status": "Ready", "node_details": {
          "roles": ["control-plane", "master"], "version": "v1.29.2",
          "internal_ip": "10.0.0.10", "external_ip": null,
          "os_image": "Debian GNU/Linux 12 (bookworm)", "kernel_version": "6.1.0-18-amd64",
          "container_runtime": "containerd://1.7.13", "conditions": ["Ready"]}})J")},
      // A label that is the bare role prefix names no role; the last address
      // of a type wins and one without an address is passed over.
      {"worker-1", "Node", json::parse(R"J({"status": "NotReady", "node_details": {
          "roles": ["worker"], "version": "v1.29.2", "internal_ip": "fd00::11",
          "external_ip": "203.0.113.11", "os_image": "Debian GNU/Linux 12 (bookworm)",
          "kernel_version": "6.1.0-18-amd64", "container_runtime": "containerd://1.7.13",
          "conditions": []}})J")},
      // Ready "Unknown" (the kubelet stopped posting) is NotReady to kubectl.
      {"worker-2", "Node", json::parse(R"J({"status": "NotReady", "node_details": {
          "roles": ["worker"], "version": "Unknown", "internal_ip": null, "external_ip": null,
          "os_image": "Unknown", "kernel_version": "Unknown", "container_runtime": "Unknown",
          "conditions": []}})J")},
      {"worker-3", "Node", json::parse(R"J({"status": "Unknown", "node_details": "<missing>"})J")},
      {"pv-data", "PersistentVolume", json::parse(R"J({"status": "Bound", "namespace": null,
          "pv_details": {"capacity": "10Gi", "access_modes": ["RWO", "RWOP", "Custom"],
          "reclaim_policy": "Retain", "storage_class": "standard", "claim_ref": "shop/data"}})J")},
      {"pv-no-spec", "PersistentVolume",
       json::parse(R"J({"status": "Available", "pv_details": "<missing>"})J")},
      {"pv-half-claim", "PersistentVolume", json::parse(R"J({"status": null, "pv_details": {
          "capacity": null, "access_modes": ["ROX", "RWX"], "reclaim_policy": null,
          "storage_class": null, "claim_ref": null}})J")},
      {"data", "PersistentVolumeClaim", json::parse(R"J({"status": "Bound", "pvc_details": {
          "volume_name": "pv-data", "capacity": "10Gi", "access_modes": ["RWO"],
          "storage_class": "standard"}})J")},
      {"pending", "PersistentVolumeClaim", json::parse(R"J({"status": "Pending", "pvc_details": {
          "volume_name": null, "capacity": null, "access_modes": ["RWX"],
          "storage_class": "missing"}})J")},
      {"db", "StatefulSet", json::parse(R"J({"status": null, "statefulset_details": {
          "ready_replicas": 2, "desired_replicas": 3, "update_strategy": "RollingUpdate"}})J")},
  };
  const json list = test::load_object_fixture("nodes_and_storage");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    expect_members(row_tree(item_named(list, c.item), c.kind), c.expected);
  }
}

// source: kubectl's node printer, which appends SchedulingDisabled to the
// Ready condition's word for a cordoned node; the row read from the item's
// text must keep the member too.
TEST(ObjectSummary, CordonedNodesReadAsKubectlPrintsThem) {
  struct Case {
    const char* name;
    const char* ready;
    const char* spec;
    const char* status;
  };
  const Case cases[] = {
      {"cordoned", "True", R"({"unschedulable": true})", "Ready,SchedulingDisabled"},
      {"cordoned and down", "False", R"({"unschedulable": true})", "NotReady,SchedulingDisabled"},
      {"cordoned, kubelet stopped posting", "Unknown", R"({"unschedulable": true})",
       "NotReady,SchedulingDisabled"},
      {"uncordoned", "True", R"({"unschedulable": false})", "Ready"},
      {"no spec member", "True", "null", "Ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since the lines below change it and item_named gives back a reference into the list
    // it was passed.
    json node = item_named(test::load_object_fixture("nodes_and_storage"), "control-1");
    node["spec"] = json::parse(c.spec);
    // A case whose spec text is null means a node with no spec, so the member is removed and not
    // left as a null.
    if (node["spec"].is_null()) node.erase("spec");
    // Only the Ready condition is changed; the others keep the fixture's values.
    for (json& condition : node["status"]["conditions"])
      if (condition["type"] == "Ready") condition["status"] = c.ready;
    EXPECT_EQ(summarize(node, "Node").status, c.status);
    // The same node as text: a text reader that skipped a node's spec would lose unschedulable and
    // give plain Ready.
    EXPECT_EQ(summarize_item(node.dump(), "kind-dev", "Node", "", "v1", "nodes").status, c.status);
  }
}

// Members that are missing or of another JSON type take their defaults; no
// object makes a row fail.
TEST(ObjectSummary, LenientReadingOfOddObjects) {
  // Whether a member is present can matter as much as its value. A pod with no status has no
  // pod_details, while one whose status is null gets a record of defaults. A service without spec
  // has type Unknown, while one whose spec names no type is ClusterIP. External addresses are null
  // when absent and an empty text for an empty list.
  struct Case {
    std::string name;
    std::string kind;
    // Times are normalised to UTC: 10:00:00+02:00 becomes 08:00:00Z, and a fraction loses its
    // trailing zeros, .250000 to .25. A text that is no time gives an empty age.
    std::string object;
    // Counts come from JSON integers. 4294967301 is 2^32 + 5, whose low 32 bits are 5, so the
    // deployment wants 5 replicas and reads 0/5. 3.0 and the text "2" are not integers and give 0,
    // while -1 is kept. For restarts, 1.5 counts as 0 and -2 stays, so that pod's total is -2.
    std::string expected;  // members of the row's tree form
  };
  // Service ports fall back part by part. A port of 80 alone gives 80:80/TCP, as the target
  // defaults to the port and the protocol to TCP; a target of 8.5 is passed over and ends the same
  // way. A named target without a port gives 0:web/TCP, and a port given as text counts as 0,
  // hence 0:0/TCP. Among balancer addresses the ip wins over the hostname, and an entry with
  // neither is skipped.
  const std::vector<Case> cases = {
      {"empty pod", "Pod", R"({})",
       R"({"name": "", "namespace": null, "age": "", "labels": {}, "status": "Unknown",
           "pod_details": "<missing>"})"},
      {"metadata of the wrong type", "ConfigMap", R"({"metadata": [1], "data": "x"})",
       R"({"name": "", "labels": {}, "configmap_details": {"data_count": 0}})"},
      {"labels that are not texts are skipped, keys in byte order", "ConfigMap",
       R"({"metadata": {"labels": {"b": "2", "a": 1, "B": "3", "c": null}}})",
       R"({"labels": {"B": "3", "b": "2"}})"},
      {"creation time with an offset is written in UTC", "Namespace",
       R"({"metadata": {"creationTimestamp": "2024-05-01T10:00:00+02:00"}})",
       R"({"age": "2024-05-01T08:00:00Z"})"},
      {"fraction of a second without trailing zeros", "Namespace",
       R"({"metadata": {"creationTimestamp": "2024-05-01T08:00:00.250000Z"}})",
       R"({"age": "2024-05-01T08:00:00.25Z"})"},
      {"creation time that is not a time", "Namespace",
       R"({"metadata": {"creationTimestamp": "yesterday"}})", R"({"age": ""})"},
      {"kind names match exactly", "pod", R"({"status": {"phase": "Running"}})",
       R"({"status": null, "pod_details": "<missing>", "kind": "pod"})"},
      {"kinds without a record", "DaemonSet", R"({"status": {"numberReady": 3}})",
       R"({"status": null})"},
      {"pod being deleted without status", "Pod",
       R"({"metadata": {"deletionTimestamp": "2024-05-01T09:00:00Z"}})",
       R"({"status": "Terminating", "pod_details": "<missing>"})"},
      {"pod with a null status member", "Pod", R"({"status": null})",
       R"({"status": "Unknown", "pod_details": {"phase": "Unknown", "reason": null, "message": null, "pod_ip": null,
           "node_name": null, "containers": [], "restarts": 0, "conditions": [], "timeline": [],
           "bounds": {"cpu_request_millicores": null, "cpu_limit_millicores": null,
                      "memory_request_bytes": null, "memory_limit_bytes": null}}})"},
      {"odd container statuses", "Pod",
       R"({"status": {"phase": "Running", "containerStatuses": [
           {"restartCount": 1.5, "state": {"running": {}}},
           {"name": "neg", "restartCount": -2, "ready": "yes"},
           {"name": "empty-state", "state": {}},
           {"name": "waiting-without-reason", "state": {"waiting": {}}},
           "not an object"]}})",
       R"({"status": "Running", "pod_details": {"phase": "Running", "reason": null, "message": null, "pod_ip": null,
           "node_name": null, "conditions": [], "timeline": [], "restarts": -2,
           "bounds": {"cpu_request_millicores": null, "cpu_limit_millicores": null,
                      "memory_request_bytes": null, "memory_limit_bytes": null},
           "containers": [
             {"name": "unknown", "ready": false, "restart_count": 0, "state": "Running", "state_reason": null},
             {"name": "neg", "ready": false, "restart_count": -2, "state": "Unknown", "state_reason": null},
             {"name": "empty-state", "ready": false, "restart_count": 0, "state": "Unknown", "state_reason": null},
             {"name": "waiting-without-reason", "ready": false, "restart_count": 0, "state": "Waiting", "state_reason": "Waiting"},
             {"name": "unknown", "ready": false, "restart_count": 0, "state": "Unknown", "state_reason": null}]}})"},
      {"terminated without reason", "Pod",
       R"({"status": {"phase": "Failed", "containerStatuses": [{"name": "a", "state": {"terminated": {"exitCode": 1}}}]}})",
       R"({"status": "ExitCode:1"})"},
      {"waiting with an empty reason", "Pod",
       R"({"status": {"phase": "Pending", "containerStatuses": [{"name": "a", "state": {"waiting": {"reason": ""}}}]}})",
       R"({"status": "Pending"})"},
      {"conditions without type or not true", "Pod",
       R"({"status": {"conditions": [{"status": "True"}, {"type": "Ready", "status": true},
           {"type": "PodScheduled", "status": "True"}]}})",
       R"({"status": "Unknown"})"},
      {"deployment without spec or status", "Deployment", R"({})",
       R"({"status": "0/0", "deployment_details": {"ready_replicas": 0, "desired_replicas": 0,
           "updated_replicas": 0, "available_replicas": 0, "strategy": null}})"},
      {"replica counts keep their low 32 bits; fractions are not counts", "Deployment",
       R"({"spec": {"replicas": 4294967301, "strategy": {"type": "Recreate"}},
           "status": {"readyReplicas": 3.0, "updatedReplicas": -1, "availableReplicas": "2"}})",
       R"({"status": "0/5", "deployment_details": {"ready_replicas": 0, "desired_replicas": 5,
           "updated_replicas": -1, "available_replicas": 0, "strategy": "Recreate"}})"},
      {"service without spec", "Service", R"({})",
       R"({"service_details": {"service_type": "Unknown", "cluster_ip": null,
           "external_ip": null, "ports": [], "selector": {}}})"},
      {"service ports and external addresses", "Service",
       R"({"spec": {"clusterIP": "10.96.0.10", "externalIPs": ["192.0.2.1", 5, "192.0.2.2"],
           "selector": {"b": "1", "A": "2", "n": 3},
           "ports": [{"port": 443, "targetPort": 843, "protocol": "UDP"}, {"port": 80},
                     {"port": 80, "targetPort": 8.5}, {"targetPort": "web"},
                     {"port": 80, "targetPort": -1}, {"port": "80", "protocol": 6}]}})",
       R"({"service_details": {"service_type": "ClusterIP", "cluster_ip": "10.96.0.10",
           "external_ip": "192.0.2.1, 192.0.2.2",
           "ports": ["443:843/UDP", "80:80/TCP", "80:80/TCP", "0:web/TCP", "80:-1/TCP", "0:0/TCP"],
           "selector": {"A": "2", "b": "1"}}})"},
      {"service with no external addresses", "Service", R"({"spec": {"externalIPs": []}})",
       R"({"service_details": {"service_type": "ClusterIP", "cluster_ip": null,
           "external_ip": "", "ports": [], "selector": {}}})"},
      {"ingress without spec, and its balancer addresses", "Ingress",
       R"({"status": {"loadBalancer": {"ingress": [{"ip": "192.0.2.7", "hostname": "lb.example"},
           {"hostname": "lb2.example"}, {"ports": []}]}}})",
       R"({"ingress_details": {"ingress_class": null, "hosts": [],
           "addresses": ["192.0.2.7", "lb2.example"], "ports": ["80", "443"]}})"},
      {"cron job without spec, with active jobs", "CronJob",
       R"({"status": {"active": [{}, {}, {}], "lastScheduleTime": "2024-05-01T03:00:00Z"}})",
       R"({"cronjob_details": {"schedule": "", "suspend": false, "active": 3,
           "last_schedule": "2024-05-01T03:00:00Z"}})"},
      {"config map counts data, not binaryData", "ConfigMap", R"({"binaryData": {"a": "AA=="}})",
       R"({"configmap_details": {"data_count": 0}})"},
      {"secret counts data, not stringData", "Secret",
       R"({"type": "kubernetes.io/tls", "data": {"tls.crt": "x", "tls.key": "y"},
           "stringData": {"z": "1"}})",
       R"({"secret_details": {"secret_type": "kubernetes.io/tls", "data_count": 2}})"},
  };
  // A waiting container without a reason shows Waiting in its own entry but leaves the pod's
  // status at the phase. A terminated one without a reason gives its exit code instead, here
  // ExitCode:1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_members(row_tree(json::parse(c.object), c.kind), json::parse(c.expected));
  }
}

TEST(ObjectSummary, SecretValuesNeverReachTheRow) {
  const json secret = test::load_object_fixture("secret_docker_registry");
  std::string text;
  object_summary_to_json(summarize(secret, "Secret"), text);
  const std::string value = secret["data"][".dockerconfigjson"];
  // Looking for the first 16 characters also finds a value that was copied only in part, as long
  // as that much of it is there.
  EXPECT_EQ(text.find(value.substr(0, 16)), std::string::npos);
}

// Hand-checked sums: app containers (sidecars included) are summed, the
// largest plain init container competes with that sum, the overhead is added.
TEST(ObjectSummary, PodResourceBounds) {
  // Requests and limits treat a gap differently. A container without a request adds nothing, so
  // 100m and none is 100. A container without a limit is unbounded, so one gap among the app
  // containers leaves the pod without a limit. Init containers that set no limit do not have this
  // effect.
  struct Case {
    std::string name;
    std::string spec;
    // In the order CPU request, CPU limit, memory request, memory limit; CPU in millicores, memory
    // in bytes.
    ResourceBounds expected;
  };
  // Builds the JSON of one container. c("100m", "1") gives a CPU request of 100m and a limit of 1,
  // and c(nullptr) gives an empty requests object, a container that asks for nothing. It returns
  // std::string, so the pieces in the cases below can be joined with +.
  const auto c = [](const char* cpu_req, const char* cpu_lim = nullptr) {
    std::string resources = R"({"resources": {"requests": {)";
    if (cpu_req) resources += std::string(R"("cpu": ")") + cpu_req + "\"";
    resources += "}";
    if (cpu_lim) resources += std::string(R"(, "limits": {"cpu": ")") + cpu_lim + "\"}";
    return resources + "}}";
  };
  // Worked through: app containers of 100m and 200m sum to 300, the init containers peak at 500,
  // and the larger, 500, is the request. A sidecar's 100m joins the sum instead, 200 + 100 = 300.
  // An overhead of 250m makes 200 into 450, but its 64Mi gives no memory bound, as no container
  // requests memory. 1Gi + 512Mi is 1073741824 + 536870912 = 1610612736 bytes.
  const std::vector<Case> cases = {
      {"one container requests, one does not",
       "{\"containers\": [" + c("100m") + "," + c(nullptr) + "]}",
       {100.0, std::nullopt, std::nullopt, std::nullopt}},
      {"a limit needs every app container",
       "{\"containers\": [" + c("100m", "1") + "," + c("100m") + "]}",
       {200.0, std::nullopt, std::nullopt, std::nullopt}},
      {"limits of every container are summed",
       "{\"containers\": [" + c(nullptr, "1") + "," + c(nullptr, "500m") + "]}",
       {std::nullopt, 1500.0, std::nullopt, std::nullopt}},
      {"the largest plain init container wins over the sum",
       "{\"containers\": [" + c("100m") + "," + c("200m") + "], \"initContainers\": [" + c("500m") +
           "," + c("200m") + "]}",
       {500.0, std::nullopt, std::nullopt, std::nullopt}},
      {"a sidecar init container adds to the app containers",
       "{\"containers\": [" + c("200m") + R"(], "initContainers": [{"restartPolicy": "Always",
         "resources": {"requests": {"cpu": "100m"}}}]})",
       {300.0, std::nullopt, std::nullopt, std::nullopt}},
      {"the overhead comes on top",
       "{\"containers\": [" + c("200m") + R"(], "overhead": {"cpu": "250m", "memory": "64Mi"}})",
       {450.0, std::nullopt, std::nullopt, std::nullopt}},
      {"init containers without a value are passed over for limits",
       "{\"containers\": [" + c(nullptr, "1") + "], \"initContainers\": [" + c("100m") + "]}",
       {std::nullopt, 1000.0, std::nullopt, std::nullopt}},
      {"only init containers give nothing",
       "{\"initContainers\": [" + c("100m", "1") + "]}",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"no containers", "{}", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"memory in bytes",
       R"({"containers": [{"resources": {"requests": {"memory": "1Gi"}, "limits": {"memory": "1Gi"}}},
                          {"resources": {"requests": {"memory": "512Mi"}, "limits": {"memory": "512Mi"}}}]})",
       {std::nullopt, std::nullopt, 1610612736.0, 1610612736.0}},
      {"unreadable quantities and odd types count as absent",
       R"({"containers": [{"resources": {"requests": {"cpu": "lots", "memory": 5}}},
                          {"resources": {"requests": {"cpu": "1"}}}]})",
       {1000.0, std::nullopt, std::nullopt, std::nullopt}},
      {"a restart policy that is not a text makes a plain init container",
       "{\"containers\": [" + c("100m") + R"(], "initContainers": [{"restartPolicy": ["Always"],
         "resources": {"requests": {"cpu": "300m"}}}]})",
       {300.0, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Exact comparison of doubles: the expected values are whole numbers, which a double holds
    // exactly.
    EXPECT_EQ(pod_resource_bounds(json::parse(test_case.spec)), test_case.expected);
  }
  // The bounds reach the row through the pod's spec.
  const json pod =
      json::parse(R"({"spec": {"containers": [{"resources": {"requests": {"cpu": "100m"}}}]},
                                    "status": {"phase": "Pending"}})");
  // The optional is read without a check, so the object needs its status member: a pod without one
  // has no pod_details.
  EXPECT_EQ(summarize(pod, "Pod").pod_details->bounds.cpu_request_millicores, 100.0);
}

// Known names match exactly, case included, and other texts come back unchanged, the empty one
// too.
TEST(ObjectSummary, AbbreviatedAccessModes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ReadWriteOnce", "RWO"},
      {"ReadOnlyMany", "ROX"},
      {"ReadWriteMany", "RWX"},
      {"ReadWriteOncePod", "RWOP"},
      {"Custom", "Custom"},
      {"readwriteonce", "readwriteonce"},
      {"", ""},
  };
  for (const auto& [mode, expected] : cases) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(abbreviate_access_mode(mode), expected);
  }
}

TEST(ObjectSummary, ListsKeepTheirOrderAndOrigin) {
  EXPECT_TRUE(summarize_objects({}, "ctx", "Pod", "", "v1", "pods").empty());
  const json list = test::load_object_fixture("nodes_and_storage");
  std::vector<json> items(list["items"].begin(), list["items"].end());
  // Kind and coordinates come from the arguments and not from the items, which are nodes and
  // storage objects here. A kind such as Widget still gives a row for each item.
  const auto rows = summarize_objects(items, "prod", "Widget", "example.com", "v1beta1", "widgets");
  ASSERT_EQ(rows.size(), items.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].name, items[i]["metadata"]["name"]);
    EXPECT_EQ(rows[i].context, "prod");
    EXPECT_EQ(rows[i].kind, "Widget");
    EXPECT_EQ(rows[i].api_group, "example.com");
    EXPECT_EQ(rows[i].api_version, "v1beta1");
    EXPECT_EQ(rows[i].resource_plural, "widgets");
    EXPECT_EQ(rows[i],
              summarize_object(items[i], "prod", "Widget", "example.com", "v1beta1", "widgets"));
  }
}

}  // namespace

// Reading an item's text builds only what rows read; the row must be the one
// of the whole tree. Every fixture item is read as every kind, so each
// kind's readers meet every shape, with odd texts beside them.
TEST(ObjectSummary, ItemTextsGiveTheRowsOfTheirTrees) {
  // Many of these texts aim at places where a reader of raw text could part from json::parse. The
  // repeated name must resolve to the last one, b. The containers under template must not be taken
  // for the pod's own. 18446744073709551615 is the largest unsigned 64-bit value; one more, or one
  // below the smallest signed value, is parsed as a double. The brackets and quotes inside the
  // skipped member's texts would end a skip too early if they were counted as structure.
  std::vector<std::string> texts = {
      R"({})",
      R"([1, 2])",
      R"({"metadata": [1], "data": "x", "spec": null})",
      R"({"metadata": {"name": "a", "name": "b", "labels": {"x": {"y": "z"}, "k": "v"}}})",
      R"({"data": {"a": {"deep": [1, 2]}, "b": "\u00e9"}, "binaryData": {"c": "AA=="}})",
      R"({"spec": {"selector": {"matchLabels": {"app": "web"}, "app": "web"},
                  "template": {"spec": {"containers": [{"name": "hidden"}]}},
                  "containers": [{"name": "c", "resources": {"requests": {"cpu": 0.5}}}]},
          "status": {"phase": "Running", "containerStatuses": [
              {"name": "c", "restartCount": 18446744073709551615, "state": {"running": {}}},
              "not an object", [1]]}})",
      // Escapes in keys and values, numbers of every form, and white space
      // wherever JSON allows it.
      R"({"metadata": {"na\u006de": "w\"e\\b\/1", "namespace": "\ud83d\ude00",
          "labels": {"k\ty": "v\n"}, "creationTimestamp": "2024-05-01T10:00:00Z"}})",
      " \n{ \"status\" :\t{ \"replicas\" : -3 , \"readyReplicas\" : 1E2, \"phase\":\"Running\" } ,"
      " \"spec\" : { \"replicas\" : 2.50, \"suspend\" : true, \"schedule\": null } } \r\n",
      R"({"metadata": {"creationTimestamp": "2024-05-01T09:00:00Z"}, "status": {
          "containerStatuses": [{"name": "c", "restartCount": 1, "state": {"terminated": {
              "exitCode": 18446744073709551616, "reason": "Error",
              "startedAt": "2024-05-01T09:30:00Z", "finishedAt": "2024-05-01T10:00:00Z"}}}]}})",
      R"({"spec": {"replicas": -9223372036854775809, "ports": [{"port": 80, "targetPort": 8080.0,
          "protocol": "TCP"}]}, "skipped": {"a": "}]\"{[", "b": [{"c": "\\"}]}})",
  };
  for (const auto& entry : std::filesystem::directory_iterator(test::objects_fixture_dir())) {
    if (entry.path().extension() != ".json") continue;
    const json fixture = test::load_object_fixture(entry.path().stem().string());
    // A list is split into its items, because the function under test reads one item at a time.
    if (fixture.contains("items")) {
      // dump() writes compact text with sorted keys, so white space and other key orders are left
      // to the hand-written texts.
      for (const json& item : fixture["items"]) texts.push_back(item.dump());
    } else {
      texts.push_back(fixture.dump());
    }
  }
  // The pairs need not make sense: a Secret's text read as a Pod still has to give the same row
  // both ways. The ten texts above alone make 140 comparisons with these 14 kinds.
  const std::vector<std::string> kinds = {
      "Pod",       "Deployment",       "Service",   "Ingress", "PersistentVolumeClaim",
      "CronJob",   "StatefulSet",      "ConfigMap", "Secret",  "Node",
      "Namespace", "PersistentVolume", "Job",       "Widget"};
  for (const auto& text : texts) {
    const json tree = json::parse(text);
    for (const auto& kind : kinds) {
      // Cut to 80 characters, as a whole fixture item would swamp a failure message.
      SCOPED_TRACE(kind + " " + text.substr(0, 80));
      // Equality of the whole row is the rule to keep: when summarize_object starts to use another
      // member, the text reader has to build that member too, or the rows differ here.
      EXPECT_EQ(summarize_item(text, "kind-dev", kind, "g", "v1", "things"),
                summarize_object(tree, "kind-dev", kind, "g", "v1", "things"));
    }
  }
  // Nothing of a secret's values is even built.
  const json secret = row_tree_of_item(test::load_object_fixture("secret").dump());
  // The keys stay, with null for each value, which is enough to count the entries for data_count.
  for (const auto& [key, value] : secret["data"].items()) EXPECT_TRUE(value.is_null()) << key;
  // A top-level member that rows do not read is dropped; the version in a row comes from the
  // caller's argument.
  EXPECT_FALSE(row_tree_of_item(test::load_object_fixture("pods").dump()).contains("apiVersion"));
}

}  // namespace tarvelin::core
