// Index of this file
// [SECTION] Lenient readers
// [SECTION] Pods
// [SECTION] Workloads, services and storage
// [SECTION] Nodes
// [SECTION] Rows
// [SECTION] Item text to the members a row reads

#include "core/cluster/object_summary.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/cluster/node_status.hpp"
#include "core/cluster/pod_status.hpp"
#include "core/cluster/quantity.hpp"
#include "platform/json/kept_tree.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/json_scan.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {
namespace {

namespace pj = platform::json;
using nlohmann::json;

// [SECTION] Lenient readers

template <class... Keys>
std::optional<std::string> opt_text(const json& root, const Keys&... keys) {
  // Copied into an owned string, because summarize_objects drops each tree once its row exists and
  // a row must not point into it.
  if (auto text = pj::opt_str_at(root, keys...)) return std::string(*text);
  return std::nullopt;
}

// The fallback stands in when the path yields no text, so the caller gets a string to show either
// way, such as "Unknown" for a pod without a phase.
template <class... Keys>
std::string text_or(const json& root, std::string_view fallback, const Keys&... keys) {
  return std::string(pj::opt_str_at(root, keys...).value_or(fallback));
}

// A count keeps the low 32 bits of an integer, as a signed number.
std::int32_t low_32_bits(std::int64_t value) {
  // The step through uint32_t drops the upper bits instead of clamping: 4294967297 becomes 1 and
  // 4294967295 becomes -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

template <class... Keys>
std::int32_t count_at(const json& root, const Keys&... keys) {
  return low_32_bits(pj::int_at(root, keys...));
}

// Tests for the member itself, not its contents, which suits container states, where the key
// carries the meaning.
bool has_member(const json& root, std::string_view key) {
  return pj::member_at(root, key) != nullptr;
}

// A time that does not read counts as absent, as a typed decode would drop it.
std::optional<std::string> time_text(const json& root, std::string_view key) {
  const auto text = pj::opt_str_at(root, key);
  if (!text) return std::nullopt;
  return platform::text::rfc3339_z_text(*text);
}

// Keeps the server's order and leaves out both "False" and "Unknown". Pods and nodes share it: a
// healthy node whose pressure conditions are "False" lists just "Ready".
std::vector<std::string> true_condition_types(const json& status) {
  std::vector<std::string> types;
  for (const json& condition : pj::arr_at(status, "conditions")) {
    const auto type = pj::opt_str_at(condition, "type");
    if (type && pj::str_at(condition, "status") == "True") types.emplace_back(*type);
  }
  return types;
}

// Volumes and claims share this, as both keep accessModes in their spec. Entries that are not text
// are skipped and the rest keep their order: "ReadWriteOnce", "ReadOnlyMany" gives RWO, ROX.
std::vector<std::string> access_modes(const json& spec) {
  std::vector<std::string> modes;
  for (const json& mode : pj::arr_at(spec, "accessModes")) {
    if (const auto* text = mode.get_ptr<const json::string_t*>()) {
      modes.push_back(abbreviate_access_mode(*text));
    }
  }
  return modes;
}

// [SECTION] Pods

struct ContainerState {
  // One of "Waiting", "Terminated", "Running" or "Unknown".
  std::string state;
  // Set only for waiting and terminated containers; it repeats the state's name when the server
  // gave no reason.
  std::optional<std::string> reason;
};

// Kubernetes names the current state by the one member it puts under "state". The tests run in the
// order waiting, terminated, running, and the first hit decides. A missing state and one with none
// of these members both read "Unknown".
ContainerState container_state(const json& container_status) {
  const json* state = pj::member_at(container_status, "state");
  if (state == nullptr) return {"Unknown", std::nullopt};
  if (has_member(*state, "waiting")) {
    return {"Waiting", text_or(*state, "Waiting", "waiting", "reason")};
  }
  if (has_member(*state, "terminated")) {
    return {"Terminated", text_or(*state, "Terminated", "terminated", "reason")};
  }
  if (has_member(*state, "running")) return {"Running", std::nullopt};
  return {"Unknown", std::nullopt};
}

ContainerSummary container_summary(const json& container_status) {
  ContainerState state = container_state(container_status);
  // A status without a name still yields an entry, called "unknown", so the list keeps one summary
  // for each container status.
  return ContainerSummary{
      .name = text_or(container_status, "unknown", "name"),
      .ready = pj::bool_at(container_status, "ready"),
      .restart_count = pj::int_at(container_status, "restartCount"),
      .state = std::move(state.state),
      .state_reason = std::move(state.reason),
  };
}

// Takes both the status and the whole object, because node name, bounds and the kubectl figures
// are not read from the status alone. The two times arrive already passed through time_text, so an
// unreadable one is absent here and in the timeline.
PodDetails pod_details(const json& object, const json& status,
                       const std::optional<std::string>& created,
                       const std::optional<std::string>& deleting) {
  PodDetails details;
  details.phase = text_or(status, "Unknown", "phase");
  details.reason = opt_text(status, "reason");
  details.message = opt_text(status, "message");
  details.pod_ip = opt_text(status, "podIP");
  details.node_name = opt_text(object, "spec", "nodeName");
  // Init containers get no entry in this list. The ready and total counts come from
  // kubectl_pod_ready and are not derived from the list's size.
  for (const json& container_status : pj::arr_at(status, "containerStatuses")) {
    details.containers.push_back(container_summary(container_status));
  }
  details.restarts = kubectl_pod_restarts(object).count;
  const PodReadyCount ready = kubectl_pod_ready(object);
  details.ready_containers = ready.ready;
  details.total_containers = ready.total;
  details.conditions = true_condition_types(status);
  details.ready_condition_holds = pod_ready_condition_holds(object);
  details.timeline = pod_moments_from_status(created, deleting, status);
  // A row lives as long as the list shows it: no room kept for growth.
  details.containers.shrink_to_fit();
  details.conditions.shrink_to_fit();
  // Requests and limits stand in the spec, so a pod object without one keeps default bounds.
  if (const json* spec = pj::member_at(object, "spec")) details.bounds = pod_resource_bounds(*spec);
  return details;
}

// [SECTION] Workloads, services and storage

DeploymentDetails deployment_details(const json& object) {
  // Ready, updated and available counts are what the controller reported in the status; the
  // desired count is what the spec asks for. add_kind_details builds the row's status text from
  // the ready and desired values set here.
  return DeploymentDetails{
      .ready_replicas = count_at(object, "status", "readyReplicas"),
      .desired_replicas = count_at(object, "spec", "replicas"),
      .updated_replicas = count_at(object, "status", "updatedReplicas"),
      .available_replicas = count_at(object, "status", "availableReplicas"),
      .strategy = opt_text(object, "spec", "strategy", "type"),
  };
}

// Unlike a Deployment, a StatefulSet keeps its strategy under spec.updateStrategy, so the two
// readers cannot share that path.
StatefulSetDetails statefulset_details(const json& object) {
  return StatefulSetDetails{
      .ready_replicas = count_at(object, "status", "readyReplicas"),
      .desired_replicas = count_at(object, "spec", "replicas"),
      .update_strategy = opt_text(object, "spec", "updateStrategy", "type"),
  };
}

// Builds "port:target/protocol". Port 80 with targetPort 8080 gives "80:8080/TCP", and with the
// named target "http" it gives "80:http/TCP".
std::string service_port_text(const json& port) {
  const std::int64_t number = pj::int_at(port, "port");
  std::string target;
  // Kubernetes allows a port name or a number here, so both types are tried.
  if (const auto name = pj::opt_str_at(port, "targetPort")) {
    target = *name;
  } else if (const auto target_number = pj::opt_int_at(port, "targetPort")) {
    target = std::to_string(*target_number);
  } else {
    // A missing targetPort means the same number as port, so port 80 alone reads "80:80/TCP".
    target = std::to_string(number);
  }
  return std::to_string(number) + ":" + target + "/" + text_or(port, "TCP", "protocol");
}

ServiceDetails service_details(const json& object) {
  ServiceDetails details;
  const json* spec = pj::member_at(object, "spec");
  // Without a spec only the type is filled in, as "Unknown". "ClusterIP", the Kubernetes default,
  // is used further down when a spec exists but names no type.
  if (spec == nullptr) {
    details.service_type = "Unknown";
    return details;
  }
  details.service_type = text_or(*spec, "ClusterIP", "type");
  details.cluster_ip = opt_text(*spec, "clusterIP");
  // A service without an externalIPs array leaves external_ip untouched, whereas an array with no
  // text in it still assigns an empty string.
  if (const json* ips = pj::member_at(*spec, "externalIPs"); ips != nullptr && ips->is_array()) {
    std::string joined;
    bool first = true;
    for (const json& ip : *ips) {
      const auto* text = ip.get_ptr<const json::string_t*>();
      if (text == nullptr) continue;
      // The flag, not joined.empty(), decides on the separator, so an empty text in first place
      // still counts as an entry.
      if (!first) joined += ", ";
      joined += *text;
      first = false;
    }
    details.external_ip = std::move(joined);
  }
  for (const json& port : pj::arr_at(*spec, "ports")) {
    details.ports.push_back(service_port_text(port));
  }
  // Selector keys are chosen by the user and cannot be listed in read_by_rows. RowFilter and
  // RowTreeScanner therefore keep everything below "selector", and this map depends on that.
  details.selector = string_entries_map(pj::obj_at(*spec, "selector"));
  return details;
}

IngressDetails ingress_details(const json& object) {
  IngressDetails details;
  details.ingress_class = opt_text(object, "spec", "ingressClassName");
  // A rule without a host applies to all hosts and adds nothing, so hosts can be empty although
  // rules exist. A host named by two rules appears twice.
  for (const json& rule : pj::arr_at(object, "spec", "rules")) {
    if (const auto host = pj::opt_str_at(rule, "host")) details.hosts.emplace_back(*host);
  }
  for (const json& entry : pj::arr_at(object, "status", "loadBalancer", "ingress")) {
    // Each entry gives at most one address: its ip, or else the hostname that some load balancers
    // report instead. With neither it is skipped.
    if (const auto ip = pj::opt_str_at(entry, "ip")) {
      details.addresses.emplace_back(*ip);
    } else if (const auto hostname = pj::opt_str_at(entry, "hostname")) {
      details.addresses.emplace_back(*hostname);
    }
  }
  return details;
}

PvDetails pv_details(const json& spec) {
  PvDetails details;
  details.capacity = opt_text(spec, "capacity", "storage");
  details.access_modes = access_modes(spec);
  details.reclaim_policy = opt_text(spec, "persistentVolumeReclaimPolicy");
  details.storage_class = opt_text(spec, "storageClassName");
  // Shown as "namespace/name", for example "shop/data-0". Both parts are required, since half a
  // reference does not identify a claim.
  const std::string_view claim_namespace = pj::str_at(spec, "claimRef", "namespace");
  const std::string_view claim_name = pj::str_at(spec, "claimRef", "name");
  if (!claim_namespace.empty() && !claim_name.empty()) {
    details.claim_ref = std::string(claim_namespace) + "/" + std::string(claim_name);
  }
  return details;
}

PvcDetails pvc_details(const json& object) {
  // Capacity is read from the status, which says what the claim got, not from the request in the
  // spec. A claim that asks for 10Gi but has no capacity in its status shows none.
  return PvcDetails{
      .volume_name = opt_text(object, "spec", "volumeName"),
      .capacity = opt_text(object, "status", "capacity", "storage"),
      .access_modes = access_modes(pj::obj_at(object, "spec")),
      .storage_class = opt_text(object, "spec", "storageClassName"),
  };
}

// Counts members without looking at their values, so a data map kept as keys with null values
// gives the same number as the full one.
std::int32_t member_count(const json& object, std::string_view key) {
  return low_32_bits(static_cast<std::int64_t>(pj::obj_at(object, key).size()));
}

// [SECTION] Nodes

constexpr std::string_view role_label_prefix = "node-role.kubernetes.io/";

// Expects the row's finished label map, as roles come from label keys. The other fields come from
// the node's status.
NodeDetails node_details(const json& status, const TextMap& labels) {
  NodeDetails details;
  std::vector<std::string> roles;
  for (const auto& [key, value] : labels) {
    // The length test drops a label that is just the prefix, which would give an empty role.
    // "node-role.kubernetes.io/control-plane" gives "control-plane"; the label's value plays no
    // part.
    if (key.size() > role_label_prefix.size() && key.starts_with(role_label_prefix)) {
      roles.push_back(key.substr(role_label_prefix.size()));
    }
  }
  // Roles are assigned only when at least one was found, so a node without role labels keeps the
  // default instead of an empty list.
  if (!roles.empty()) details.roles = std::move(roles);
  details.version = text_or(status, "Unknown", "nodeInfo", "kubeletVersion");
  for (const json& address : pj::arr_at(status, "addresses")) {
    const auto type = pj::opt_str_at(address, "type");
    const auto ip = pj::opt_str_at(address, "address");
    if (!type || !ip) continue;
    // A later address of the same type replaces an earlier one, so a node with two InternalIP
    // entries shows the last. Other types, such as Hostname, are passed over.
    if (*type == "InternalIP") details.internal_ip = std::string(*ip);
    if (*type == "ExternalIP") details.external_ip = std::string(*ip);
  }
  details.os_image = text_or(status, "Unknown", "nodeInfo", "osImage");
  details.kernel_version = text_or(status, "Unknown", "nodeInfo", "kernelVersion");
  details.container_runtime = text_or(status, "Unknown", "nodeInfo", "containerRuntimeVersion");
  details.conditions = true_condition_types(status);
  return details;
}

// [SECTION] Rows

void add_kind_details(ObjectSummary& row, const json& object, std::string_view kind,
                      const json& metadata) {
  // The kind is compared exactly and at most one branch runs. A kind not named here keeps just the
  // common fields set by summarize_object, with no details and no status from this function.
  if (kind == "Pod") {
    const auto deleting = time_text(metadata, "deletionTimestamp");
    // Without a status the details stay unset, but the status text below is still worked out from
    // the whole object.
    if (const json* status = pj::member_at(object, "status")) {
      const auto created = time_text(metadata, "creationTimestamp");
      row.pod_details = pod_details(object, *status, created, deleting);
    }
    // What kubectl prints: init containers, sidecars, a lost node and the
    // end phases all change the text a user compares with.
    row.status = kubectl_pod_status(object);
  } else if (kind == "Node") {
    // This reads row.labels, so the labels must be in the row before add_kind_details is called.
    if (const json* status = pj::member_at(object, "status"))
      row.node_details = node_details(*status, row.labels);
    // kubectl's text: a node whose kubelet stopped posting reads NotReady.
    row.status = kubectl_node_status(object);
  } else if (kind == "Secret") {
    // "Opaque" is the type Kubernetes itself gives a Secret that names none. Just the number of
    // data entries goes into the row, not their contents.
    row.secret_details = SecretDetails{.secret_type = text_or(object, "Opaque", "type"),
                                       .data_count = member_count(object, "data")};
  } else if (kind == "Service") {
    row.service_details = service_details(object);
  } else if (kind == "Ingress") {
    row.ingress_details = ingress_details(object);
  } else if (kind == "CronJob") {
    row.cronjob_details = to_cronjob_details(object);
  } else if (kind == "ConfigMap") {
    row.configmap_details = ConfigMapDetails{.data_count = member_count(object, "data")};
  } else if (kind == "Deployment") {
    row.deployment_details = deployment_details(object);
    // Ready over desired, such as "2/3". The line above has just set deployment_details, so it can
    // be dereferenced here.
    row.status = std::to_string(row.deployment_details->ready_replicas) + "/" +
                 std::to_string(row.deployment_details->desired_replicas);
  } else if (kind == "StatefulSet") {
    row.statefulset_details = statefulset_details(object);
  } else if (kind == "PersistentVolume") {
    // Details need the spec and the phase needs the status; each is read even if the other is
    // missing.
    if (const json* spec = pj::member_at(object, "spec")) row.pv_details = pv_details(*spec);
    row.status = opt_text(object, "status", "phase");
  } else if (kind == "PersistentVolumeClaim") {
    row.pvc_details = pvc_details(object);
    row.status = opt_text(object, "status", "phase");
  } else if (kind == "Namespace") {
    // Readers show "Active" only when the server sent no phase.
    row.status = opt_text(object, "status", "phase");
  }
}

}  // namespace

CronJobDetails to_cronjob_details(const json& object) {
  // The active figure is the length of the status.active list, in which the server names the
  // running Jobs. The last schedule time is kept as the server wrote it and does not pass through
  // time_text.
  return CronJobDetails{
      .schedule = text_or(object, "", "spec", "schedule"),
      .suspend = pj::bool_at(object, "spec", "suspend"),
      .active =
          low_32_bits(static_cast<std::int64_t>(pj::arr_at(object, "status", "active").size())),
      .last_schedule = opt_text(object, "status", "lastScheduleTime"),
  };
}

// An init container with restartPolicy "Always" is a sidecar, which keeps running beside the app
// containers; the others run to completion one after another. The result holds pointers into
// init_containers, so that array must outlive it and stay unchanged.
SplitInitContainers split_sidecar_init_containers(const json& init_containers) {
  SplitInitContainers split;
  // Iterating a json value that is not an array would walk an object's values or yield a lone
  // scalar as its own element, hence the test.
  if (!init_containers.is_array()) return split;
  for (const json& container : init_containers) {
    if (pj::str_at(container, "restartPolicy") == "Always") {
      split.sidecars.push_back(&container);
    } else {
      split.plain.push_back(&container);
    }
  }
  return split;
}

// Works out what the pod as a whole asks for or may use of one resource. The containers are
// borrowed pointers and must still be valid during the call; containers.app holds the sidecars too
// when pod_resource_bounds prepares it.
std::optional<double> sum_pod_resource(const PodResourceContainers& containers,
                                       std::string_view list_name, std::string_view resource_name,
                                       QuantityReader reader, bool all_required) {
  // An absent text and a text the reader cannot turn into a number both end up as no value.
  const auto value_of = [reader](std::optional<std::string_view> text) {
    return text ? reader(*text) : std::nullopt;
  };
  if (containers.app.empty()) return std::nullopt;
  double sum = 0.0;
  bool any = false;
  for (const json* container : containers.app) {
    const auto value = value_of(pj::opt_str_at(*container, "resources", list_name, resource_name));
    if (!value) {
      // One container without a limit may take whatever the node has, so the pod has no limit as a
      // whole. For requests, a container without a value just adds nothing.
      if (all_required) return std::nullopt;
      continue;
    }
    sum += *value;
    any = true;
  }
  // Without a value in the app list the result is absent, not 0, even if an init container or the
  // overhead has one.
  if (!any) return std::nullopt;
  // Plain init containers run one at a time before the app containers start, so the largest
  // counts, not their sum. A missing value is passed over here even when all_required is set.
  double init = 0.0;
  for (const json* container : containers.plain_init) {
    const auto value = value_of(pj::opt_str_at(*container, "resources", list_name, resource_name));
    if (value) init = std::max(init, *value);
  }
  double extra = 0.0;
  // The overhead maps resource names straight to amounts, with no "requests" or "limits" level, so
  // the same amount is added to both results.
  if (containers.overhead != nullptr) {
    extra = value_of(pj::opt_str_at(*containers.overhead, resource_name)).value_or(0.0);
  }
  // The init phase and the app phase do not overlap, so the larger one decides. App values 100 and
  // 200, an init value of 500 and an overhead of 50 give max(300, 500) + 50 = 550.
  return std::max(sum, init) + extra;
}

ResourceBounds pod_resource_bounds(const json& spec) {
  const SplitInitContainers init =
      split_sidecar_init_containers(pj::arr_at(spec, "initContainers"));
  // Only pointers into spec are gathered, and they are used up before this function returns.
  PodResourceContainers containers;
  for (const json& container : pj::arr_at(spec, "containers")) containers.app.push_back(&container);
  // Sidecars run at the same time as the app containers, so they belong in the sum. A sidecar
  // without a limit therefore leaves the pod without one too.
  containers.app.insert(containers.app.end(), init.sidecars.begin(), init.sidecars.end());
  containers.plain_init = init.plain;
  containers.overhead = pj::member_at(spec, "overhead");
  // The last argument differs on purpose: false for requests, true for limits. If one of two
  // containers has a cpu request of 100m and a limit of 200m and the other has neither, the pod's
  // request is 100 millicores and its limit is absent.
  return ResourceBounds{
      .cpu_request_millicores =
          sum_pod_resource(containers, "requests", "cpu", cpu_quantity_millicores, false),
      .cpu_limit_millicores =
          sum_pod_resource(containers, "limits", "cpu", cpu_quantity_millicores, true),
      .memory_request_bytes =
          sum_pod_resource(containers, "requests", "memory", memory_quantity_bytes, false),
      .memory_limit_bytes =
          sum_pod_resource(containers, "limits", "memory", memory_quantity_bytes, true),
  };
}

// Values that are not text are left out, not converted, and anything but an object gives an empty
// map.
TextMap string_entries_map(const json& object) {
  TextMap entries;
  if (!object.is_object()) return entries;
  for (const auto& [key, value] : object.items()) {
    if (const auto* text = value.get_ptr<const json::string_t*>()) entries.emplace(key, *text);
  }
  return entries;
}

std::string abbreviate_access_mode(std::string_view mode) {
  if (mode == "ReadWriteOnce") return "RWO";
  if (mode == "ReadOnlyMany") return "ROX";
  if (mode == "ReadWriteMany") return "RWX";
  if (mode == "ReadWriteOncePod") return "RWOP";
  // A mode not in this list is passed through in full, so it still shows up in the row.
  return std::string(mode);
}

ObjectSummary summarize_object(const json& object, std::string_view context, std::string_view kind,
                               std::string_view api_group, std::string_view api_version,
                               std::string_view resource_plural) {
  // Kind, group, version and plural are taken from the caller, because the items of a Kubernetes
  // list commonly lack their own kind and apiVersion.
  const json& metadata = pj::obj_at(object, "metadata");
  ObjectSummary row;
  row.name = text_or(metadata, "", "name");
  row.namespace_name = opt_text(metadata, "namespace");
  row.kind = kind;
  // Holds the creation time as text, not a duration. It is empty when the time is missing or
  // cannot be read.
  row.age = time_text(metadata, "creationTimestamp").value_or(std::string());
  // Must be filled before add_kind_details runs, which derives a node's roles from it.
  row.labels = string_entries_map(pj::obj_at(metadata, "labels"));
  row.context = context;
  row.api_group = api_group;
  row.api_version = api_version;
  row.resource_plural = resource_plural;
  add_kind_details(row, object, kind, metadata);
  return row;
}

namespace {

// [SECTION] Item text to the members a row reads

// Every key the readers above (and those of pod_status and pod_moments) look
// up by name. A member under any other key can never reach a row, so it is
// not built; a reader that takes a new key must list it here.
bool read_by_rows(std::string_view key) {
  // A key is matched by name alone, at any depth. "data", "labels" and "selector" have to be
  // listed as well, because RowFilter and RowTreeScanner ask this function before they decide how
  // much of such a value to keep.
  static constexpr auto keys = std::to_array<std::string_view>({"accessModes",
                                                                "active",
                                                                "address",
                                                                "addresses",
                                                                "availableReplicas",
                                                                "capacity",
                                                                "claimRef",
                                                                "clusterIP",
                                                                "conditions",
                                                                "containerRuntimeVersion",
                                                                "containerStatuses",
                                                                "containers",
                                                                "cpu",
                                                                "creationTimestamp",
                                                                "data",
                                                                "deletionTimestamp",
                                                                "exitCode",
                                                                "externalIPs",
                                                                "finishedAt",
                                                                "host",
                                                                "hostname",
                                                                "ingress",
                                                                "ingressClassName",
                                                                "initContainerStatuses",
                                                                "initContainers",
                                                                "ip",
                                                                "kernelVersion",
                                                                "kind",
                                                                "kubeletVersion",
                                                                "labels",
                                                                "lastScheduleTime",
                                                                "lastState",
                                                                "lastTransitionTime",
                                                                "limits",
                                                                "loadBalancer",
                                                                "memory",
                                                                "message",
                                                                "metadata",
                                                                "name",
                                                                "namespace",
                                                                "nodeInfo",
                                                                "nodeName",
                                                                "osImage",
                                                                "overhead",
                                                                "persistentVolumeReclaimPolicy",
                                                                "phase",
                                                                "podIP",
                                                                "port",
                                                                "ports",
                                                                "protocol",
                                                                "ready",
                                                                "readyReplicas",
                                                                "reason",
                                                                "replicas",
                                                                "requests",
                                                                "resources",
                                                                "restartCount",
                                                                "restartPolicy",
                                                                "rules",
                                                                "running",
                                                                "schedule",
                                                                "selector",
                                                                "signal",
                                                                "spec",
                                                                "started",
                                                                "startedAt",
                                                                "state",
                                                                "status",
                                                                "storage",
                                                                "storageClassName",
                                                                "strategy",
                                                                "suspend",
                                                                "targetPort",
                                                                "terminated",
                                                                "type",
                                                                "unschedulable",
                                                                "updateStrategy",
                                                                "updatedReplicas",
                                                                "volumeName",
                                                                "waiting"});
  // The lookup does not depend on the order; this only holds the list to byte order, so a key
  // added out of place fails to compile. Capitals sort before small letters: "containerStatuses"
  // comes before "containers".
  static_assert(std::is_sorted(keys.begin(), keys.end()));
  // Asked for every member of every item, so the keys are grouped by length
  // and a key is compared only with those as long as itself.
  constexpr std::size_t longest = 32;
  // There is one group for each length from 0 to 32, and a longer entry would index past the
  // array. Such a key stops the build until longest is raised.
  static_assert(std::ranges::all_of(keys, [](std::string_view k) { return k.size() <= longest; }));
  // Built on the first call and shared by later ones; the language runs this initialisation once
  // even with several threads. The views point at string literals, which last as long as the
  // program.
  static const auto by_length = [] {
    std::array<std::vector<std::string_view>, longest + 1> groups;
    for (std::string_view known : keys) groups[known.size()].push_back(known);
    return groups;
  }();
  // Must come before the lookup, as the key's length is used as an index.
  if (key.size() > longest) return false;
  for (std::string_view known : by_length[key.size()]) {
    // Comparing first letters rules out most candidates cheaply. An empty key lands in group 0,
    // which has no entries, so front() is not called on it.
    if (known.front() == key.front() && known == key) return true;
  }
  return false;
}

// What a row reads of an item's text: members under unread keys are
// dropped; labels and selectors are kept whole (rows copy every entry); a
// data map keeps its keys only, since rows count them.
struct RowFilter {
  // RowTreeScanner::Mode mirrors these states. A change to one must be made in the other, or the
  // tree would depend on which of the two readers took the item.
  enum class State { filtered, all, keys_only };
  platform::json::KeptMember<State> member(State state, std::string_view key) const {
    using Kept = platform::json::KeptMember<State>;
    // Settled before the lookup, because the keys of a data map are the user's own and would
    // otherwise be dropped as unread.
    if (state == State::keys_only) return {Kept::As::key_only, state};
    // metadata.managedFields, for example, is dropped here, while a label of that name survives,
    // since below "labels" the state is all.
    if (state == State::filtered && !read_by_rows(key)) return {Kept::As::dropped, state};
    return {Kept::As::value, state == State::all || key == "labels" || key == "selector"
                                 ? State::all
                             : key == "data" ? State::keys_only
                                             : State::filtered};
  }
  // Elements have no key to judge by. They inherit all, but not keys_only: in an array found under
  // "data", filtering starts again.
  State element(State state) const { return state == State::all ? State::all : State::filtered; }
};

}  // namespace

// The same tree as RowFilter's, read straight off the text: a member
// that no row reads is stepped over without decoding a byte of it, which is
// most of an item. It takes only what a list answer's items are (one JSON
// value, validated); anything else it leaves to RowFilter.
class RowTreeScanner {
 public:
  // Keeps pointers into the text, not a copy, so the text must outlive the scanner.
  explicit RowTreeScanner(std::string_view text)
      : at_(text.data()), end_(text.data() + text.size()) {}

  // An empty result means the scanner declines the item, not that the item is bad; a partly built
  // tree is thrown away. Reading moves at_ to the end and nothing resets it, so a scanner is good
  // for one read.
  std::optional<json> read() {
    json out;
    space();
    if (!value(out, Mode::filtered, 0)) return std::nullopt;
    space();
    // Text left over after the value means this was not a single JSON value.
    if (at_ != end_) return std::nullopt;
    return out;
  }

 private:
  enum class Mode { filtered, all, keys_only };

  void space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // White space is consumed even on a mismatch, but the unexpected character is not, so a caller
  // can try eat('}') and then eat(',') at the same place.
  bool eat(char c) {
    space();
    if (at_ >= end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // At a string's opening quote: its raw text, without the quotes.
  bool string_token(std::string_view& raw, bool& escaped) {
    // The caller must have checked that at_ is on a quote. raw becomes a view into the item with
    // its escapes still undecoded.
    const char* start = ++at_;
    escaped = false;
    for (;;) {
      const auto left = static_cast<std::size_t>(end_ - at_);
      const char* quote = static_cast<const char*>(std::memchr(at_, '"', left));
      if (quote == nullptr) return false;
      // Only the stretch before the quote is searched. Without a backslash there, the quote really
      // closes the string.
      const char* slash =
          static_cast<const char*>(std::memchr(at_, '\\', static_cast<std::size_t>(quote - at_)));
      if (slash == nullptr) {
        raw = std::string_view(start, static_cast<std::size_t>(quote - start));
        at_ = quote + 1;
        return true;
      }
      escaped = true;
      at_ = slash + 2;
      if (at_ > end_) return false;
    }
  }

  // Escapes are rare in the members rows read; the parser decodes them.
  static bool decode(std::string_view raw, bool escaped, std::string& out) {
    if (!escaped) {
      out.assign(raw);
      return true;
    }
    // Widened by one byte on each side to take in the quotes, so raw must be a view made by
    // string_token. Exceptions are turned off, so a bad escape gives a discarded value, which
    // fails the test below.
    json parsed = json::parse(raw.data() - 1, raw.data() + raw.size() + 1, nullptr, false);
    if (!parsed.is_string()) return false;
    out = std::move(parsed.get_ref<std::string&>());
    return true;
  }

  bool skip_value() {
    space();
    if (at_ >= end_) return false;
    if (*at_ == '"') {
      std::string_view raw;
      bool escaped = false;
      return string_token(raw, escaped);
    }
    // A number or literal ends at the next delimiter. What it consists of is not checked, as
    // nothing is built from it.
    if (*at_ != '{' && *at_ != '[') {
      while (at_ < end_ && *at_ != ',' && *at_ != '}' && *at_ != ']' && *at_ != ' ' &&
             *at_ != '\n' && *at_ != '\r' && *at_ != '\t')
        ++at_;
      return true;
    }
    // Braces and brackets share one counter and are not matched by kind, which relies on the item
    // having been validated. A loop instead of recursion means that deep nesting in a dropped
    // member costs no stack.
    std::size_t depth = 0;
    while (at_ < end_) {
      const char c = *at_;
      // Strings are stepped over whole, so that a brace inside a text such as "a}b" does not
      // change the depth.
      if (c == '"') {
        std::string_view raw;
        bool escaped = false;
        if (!string_token(raw, escaped)) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') {
        // The first character is an opening one, so depth is at least 1 before the first closing
        // one lowers it.
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return true;
      }
    }
    return false;
  }

  bool number(json& out) {
    const char* start = at_;
    // Cleared by a dot or an exponent, which sends the number to the parser below.
    bool integral = true;
    while (at_ < end_ && ((*at_ >= '0' && *at_ <= '9') || *at_ == '-' || *at_ == '+' ||
                          *at_ == '.' || *at_ == 'e' || *at_ == 'E')) {
      if (*at_ == '.' || *at_ == 'e' || *at_ == 'E') integral = false;
      ++at_;
    }
    if (integral && start < at_) {
      // Signed for a leading minus, unsigned otherwise, which are the types nlohmann's own parser
      // picks: -5 is stored as int64, 5 as uint64.
      if (*start == '-') {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) {
          out = value;
          return true;
        }
      } else {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        // An integer too large for uint64 sets error and falls through to the parser, which stores
        // it as floating point.
        if (error == std::errc() && end == at_) {
          out = value;
          return true;
        }
      }
    }
    // Fractions, exponents and out-of-range integers, as the parser reads them.
    out = json::parse(start, at_, nullptr, false);
    // This also catches a character that starts no JSON value: the loop then took nothing, and
    // parsing an empty range gives a discarded value.
    return !out.is_discarded();
  }

  bool literal(std::string_view word, json value, json& out) {
    // The length is compared first so that the view does not reach past end_. What follows the
    // word is not looked at here: "truex" fails at the caller's next delimiter or at the end check
    // in read().
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    out = std::move(value);
    return true;
  }

  // depth is the number of containers already open around this value, and mode says how much of it
  // to keep.
  bool value(json& out, Mode mode, int depth) {
    space();
    if (at_ >= end_) return false;
    switch (*at_) {
      case '{':
        // The outermost value has depth 0 and a container opens only below the limit, so the
        // recursion through object and array is bounded. An item whose kept members nest deeper is
        // refused and goes to kept_tree.
        return depth < platform::kube::detail::max_json_depth && object(out, mode, depth + 1);
      case '[':
        return depth < platform::kube::detail::max_json_depth && array(out, mode, depth + 1);
      case '"': {
        std::string_view raw;
        bool escaped = false;
        std::string text;
        if (!string_token(raw, escaped) || !decode(raw, escaped, text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", true, out);
      case 'f':
        return literal("false", false, out);
      case 'n':
        return literal("null", nullptr, out);
      default:
        return number(out);
    }
  }

  bool object(json& out, Mode mode, int depth) {
    ++at_;
    out = json::object();
    // The empty object is dealt with up front, so the loop can insist on a key after each comma
    // and refuses a trailing one.
    if (eat('}')) return true;
    std::string key;
    for (;;) {
      space();
      std::string_view raw;
      bool escaped = false;
      if (at_ >= end_ || *at_ != '"' || !string_token(raw, escaped) || !decode(raw, escaped, key) ||
          !eat(':'))
        return false;
      if (mode == Mode::keys_only) {
        // Null stands in for the value, since member_count needs just the number of keys.
        out[key] = nullptr;
        if (!skip_value()) return false;
      } else if (mode == Mode::filtered && !read_by_rows(key)) {
        // Nothing is inserted for the key, so to the readers the member looks absent.
        if (!skip_value()) return false;
      } else {
        // Must agree with RowFilter::member. The filter test has already passed, so what is left
        // is how much to keep below this key.
        const Mode inner = mode == Mode::all || key == "labels" || key == "selector" ? Mode::all
                           : key == "data" ? Mode::keys_only
                                           : Mode::filtered;
        // The value is built in its final place. Nothing else is inserted into this object until
        // value() returns, so the reference stays valid; when a key repeats, the later value
        // replaces the earlier one.
        if (!value(out[key], inner, depth)) return false;
      }
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  bool array(json& out, Mode mode, int depth) {
    ++at_;
    out = json::array();
    if (eat(']')) return true;
    // The counterpart of RowFilter::element: only all carries over to the elements.
    const Mode inner = mode == Mode::all ? Mode::all : Mode::filtered;
    for (;;) {
      // A null slot is appended first and then filled in place. The next push_back, which may move
      // the elements, comes only after value() is done with the reference.
      out.push_back(nullptr);
      if (!value(out.back(), inner, depth)) return false;
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  // The next byte to read; it only moves forward.
  const char* at_;
  // One past the last byte. The item is a slice of a larger text and need not end in a null, so
  // reads are bounded by this pointer.
  const char* end_;
};

json row_tree_of_item(std::string_view item) {
  // The scanner is tried first because it skips unread members cheaply. If it declines, kept_tree
  // reads the item again from its start under the same rules, so both ways keep the same members.
  if (auto scanned = RowTreeScanner(item).read()) return std::move(*scanned);
  return platform::json::kept_tree(item, RowFilter{}, RowFilter::State::filtered);
}

ObjectSummary summarize_item(std::string_view item, std::string_view context, std::string_view kind,
                             std::string_view api_group, std::string_view api_version,
                             std::string_view resource_plural) {
  // The tree is a temporary that is gone after this statement; the row holds its own copies of the
  // text it took.
  return summarize_object(row_tree_of_item(item), context, kind, api_group, api_version,
                          resource_plural);
}

// Taken by value so that the trees can be released one by one; a caller should move the vector in
// to avoid copying them. Rows keep the order of the objects, one row for each.
std::vector<ObjectSummary> summarize_objects(std::vector<json> objects, std::string_view context,
                                             std::string_view kind, std::string_view api_group,
                                             std::string_view api_version,
                                             std::string_view resource_plural) {
  std::vector<ObjectSummary> rows;
  rows.reserve(objects.size());
  for (json& object : objects) {
    rows.push_back(
        summarize_object(object, context, kind, api_group, api_version, resource_plural));
    object = json();  // release each tree as soon as its row exists
  }
  return rows;
}

}  // namespace tarvelin::core
