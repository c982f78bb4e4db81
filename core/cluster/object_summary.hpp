#pragma once

// Summary rows of listed Kubernetes objects: what every object has, one
// status text for the kinds that have one, and a detail record for eleven
// kinds. Object JSON is read leniently: a missing or mistyped member takes
// its default and never makes a row fail.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster/boxed.hpp"
#include "core/cluster/packed_moments.hpp"

namespace tarvelin::core {

// Keys in ascending byte order.
using TextMap = std::map<std::string, std::string>;

struct ContainerSummary {
  std::string name = "unknown";
  bool ready = false;
  std::int64_t restart_count = 0;
  std::string state = "Unknown";  // Waiting, Terminated, Running or Unknown
  std::optional<std::string> state_reason;

  friend bool operator==(const ContainerSummary&, const ContainerSummary&) = default;
};

struct ResourceBounds {
  std::optional<double> cpu_request_millicores;
  std::optional<double> cpu_limit_millicores;
  std::optional<double> memory_request_bytes;
  std::optional<double> memory_limit_bytes;

  friend bool operator==(const ResourceBounds&, const ResourceBounds&) = default;
};

struct PodDetails {
  std::string phase = "Unknown";
  std::optional<std::string> reason;   // status.reason, such as Evicted
  std::optional<std::string> message;  // status.message: why, in the kubelet's words
  std::optional<std::string> pod_ip;
  std::optional<std::string> node_name;
  std::vector<ContainerSummary> containers;
  std::int64_t restarts = 0;          // kubectl's RESTARTS: init containers' while initializing
  std::int64_t ready_containers = 0;  // kubectl's READY, over spec.containers and the sidecars
  std::int64_t total_containers = 0;
  std::vector<std::string> conditions;  // types of the conditions that are "True"
  bool ready_condition_holds = true;    // pod_ready_condition_holds
  PackedMoments timeline;
  ResourceBounds bounds;

  friend bool operator==(const PodDetails&, const PodDetails&) = default;
};

struct PvDetails {
  std::optional<std::string> capacity;
  std::vector<std::string> access_modes;  // abbreviated: RWO, ROX, RWX, RWOP
  std::optional<std::string> reclaim_policy;
  std::optional<std::string> storage_class;
  std::optional<std::string> claim_ref;  // namespace/name

  friend bool operator==(const PvDetails&, const PvDetails&) = default;
};

struct DeploymentDetails {
  std::int32_t ready_replicas = 0;
  std::int32_t desired_replicas = 0;
  std::int32_t updated_replicas = 0;
  std::int32_t available_replicas = 0;
  std::optional<std::string> strategy;

  friend bool operator==(const DeploymentDetails&, const DeploymentDetails&) = default;
};

struct ServiceDetails {
  std::string service_type = "ClusterIP";
  std::optional<std::string> cluster_ip;
  std::optional<std::string> external_ip;  // externalIPs joined with ", "
  std::vector<std::string> ports;          // port:target/protocol
  TextMap selector;

  friend bool operator==(const ServiceDetails&, const ServiceDetails&) = default;
};

struct IngressDetails {
  std::optional<std::string> ingress_class;
  std::vector<std::string> hosts;
  std::vector<std::string> addresses;
  std::vector<std::string> ports = {"80", "443"};

  friend bool operator==(const IngressDetails&, const IngressDetails&) = default;
};

struct PvcDetails {
  std::optional<std::string> volume_name;
  std::optional<std::string> capacity;  // what the claim's status reports
  std::vector<std::string> access_modes;
  std::optional<std::string> storage_class;

  friend bool operator==(const PvcDetails&, const PvcDetails&) = default;
};

struct CronJobDetails {
  std::string schedule;
  bool suspend = false;
  std::int32_t active = 0;
  std::optional<std::string> last_schedule;

  friend bool operator==(const CronJobDetails&, const CronJobDetails&) = default;
};

struct StatefulSetDetails {
  std::int32_t ready_replicas = 0;
  std::int32_t desired_replicas = 0;
  std::optional<std::string> update_strategy;

  friend bool operator==(const StatefulSetDetails&, const StatefulSetDetails&) = default;
};

struct ConfigMapDetails {
  std::int32_t data_count = 0;

  friend bool operator==(const ConfigMapDetails&, const ConfigMapDetails&) = default;
};

// Counts only: no value of a Secret is ever copied into a row.
struct SecretDetails {
  std::string secret_type = "Opaque";
  std::int32_t data_count = 0;

  friend bool operator==(const SecretDetails&, const SecretDetails&) = default;
};

struct NodeDetails {
  std::vector<std::string> roles = {"worker"};
  std::string version = "Unknown";
  std::optional<std::string> internal_ip;
  std::optional<std::string> external_ip;
  std::string os_image = "Unknown";
  std::string kernel_version = "Unknown";
  std::string container_runtime = "Unknown";
  std::vector<std::string> conditions;

  friend bool operator==(const NodeDetails&, const NodeDetails&) = default;
};

struct ObjectSummary {
  std::string name;
  std::optional<std::string> namespace_name;  // "namespace"; absent when cluster-scoped
  std::string kind;
  std::string age;  // the creation time as a UTC time text, not a duration
  TextMap labels;
  std::string context;
  std::optional<std::string> status;
  std::string api_group;
  std::string api_version;
  std::string resource_plural;
  // At most one of these, the one of the row's kind; boxed, so a row pays
  // for its own record only.
  Boxed<PodDetails> pod_details;
  Boxed<PvDetails> pv_details;
  Boxed<DeploymentDetails> deployment_details;
  Boxed<ServiceDetails> service_details;
  Boxed<IngressDetails> ingress_details;
  Boxed<PvcDetails> pvc_details;
  Boxed<CronJobDetails> cronjob_details;
  Boxed<StatefulSetDetails> statefulset_details;
  Boxed<ConfigMapDetails> configmap_details;
  Boxed<SecretDetails> secret_details;
  Boxed<NodeDetails> node_details;

  friend bool operator==(const ObjectSummary&, const ObjectSummary&) = default;
};

// A row once built is never changed, so the kept list of a read, its
// answers and the table all hold the same one.
using SharedRow = std::shared_ptr<const ObjectSummary>;
using SharedRows = std::vector<SharedRow>;

// One row per object, in input order; the objects are taken over. The five
// texts say where the list came from and are copied into every row. The
// kind is matched exactly, so "pod" gets neither details nor a status.
std::vector<ObjectSummary> summarize_objects(std::vector<nlohmann::json> objects,
                                             std::string_view context, std::string_view kind,
                                             std::string_view api_group,
                                             std::string_view api_version,
                                             std::string_view resource_plural);
ObjectSummary summarize_object(const nlohmann::json& object, std::string_view context,
                               std::string_view kind, std::string_view api_group,
                               std::string_view api_version, std::string_view resource_plural);

// The row of one object's text (validated JSON, as a list answer's items
// are): the same row as summarize_object of the parsed object, but only the
// members a row reads are ever built.
ObjectSummary summarize_item(std::string_view item, std::string_view context, std::string_view kind,
                             std::string_view api_group, std::string_view api_version,
                             std::string_view resource_plural);

// [SECTION] Steps of the derivation, usable on their own

// The tree summarize_item reads: the item with every member no row reads left out.
nlohmann::json row_tree_of_item(std::string_view item);

CronJobDetails to_cronjob_details(const nlohmann::json& object);

// Requests are summed over app and sidecar containers and compared with the
// largest plain init container; the pod overhead comes on top. A limit needs
// every app container to set it.
ResourceBounds pod_resource_bounds(const nlohmann::json& spec);

using QuantityReader = std::optional<double> (*)(std::string_view);

// What pod_resource_bounds hands to sum_pod_resource: views into the pod's containers.
struct PodResourceContainers {
  std::vector<const nlohmann::json*> app;  // spec.containers, then sidecar init containers
  std::vector<const nlohmann::json*> plain_init;
  const nlohmann::json* overhead = nullptr;  // spec.overhead, a map without list level
};

// `list_name` is "requests" or "limits", `resource_name` "cpu" or "memory".
std::optional<double> sum_pod_resource(const PodResourceContainers& containers,
                                       std::string_view list_name, std::string_view resource_name,
                                       QuantityReader reader, bool all_required);

struct SplitInitContainers {
  std::vector<const nlohmann::json*> sidecars;  // restartPolicy "Always"
  std::vector<const nlohmann::json*> plain;
};
SplitInitContainers split_sidecar_init_containers(const nlohmann::json& init_containers);

// The members whose values are texts; any other value is skipped.
TextMap string_entries_map(const nlohmann::json& object);

// ReadWriteOnce -> RWO, ReadOnlyMany -> ROX, ReadWriteMany -> RWX,
// ReadWriteOncePod -> RWOP; any other text unchanged.
std::string abbreviate_access_mode(std::string_view mode);

}  // namespace tarvelin::core
