#pragma once

// The reads of one graph build: per namespace eleven kinds and the pod
// metrics, all in flight at once; per context the Node list beside the usage
// read. None fails as a whole: what cannot be read counts as empty.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/graph/graph_inputs.hpp"
#include "platform/kube/client.hpp"
#include "platform/kube/resource.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

inline constexpr std::string_view graph_log_target = "tarvelin_core::graph";

enum class GraphKind {
  Ingress,
  DaemonSet,
  Deployment,
  ReplicaSet,
  StatefulSet,
  PersistentVolumeClaim,
  Pod,
  Event,
  Service,
  Job,
  CronJob,
};

platform::kube::ResourceType graph_kind_type(GraphKind kind);
platform::kube::ResourceType pod_metrics_type();

// Every object of the kind in the namespace, or none (with an info line) when
// the list fails.
boost::asio::awaitable<std::vector<nlohmann::json>> fetch_graph_kind(platform::kube::Client client,
                                                                     std::string namespace_name,
                                                                     GraphKind kind);

// Pod name to the sums of its containers' usage; empty when metrics.k8s.io
// cannot be listed.
boost::asio::awaitable<PodMetricsByName> fetch_namespace_pod_metrics(platform::kube::Client client,
                                                                     std::string namespace_name);
PodMetricsByName pod_metrics_by_name(const std::vector<nlohmann::json>& items);

boost::asio::awaitable<NamespaceObjects> read_namespace_objects(platform::kube::Client client,
                                                                std::string namespace_name);

// The namespaces being deleted; none when the list cannot be read (logged).
boost::asio::awaitable<std::vector<std::string>> read_terminating_namespaces(
    platform::kube::Client client);

struct ClusterNodesAndUsage {
  Result<std::vector<nlohmann::json>> nodes;  // the error is the client's display text
  TopologyUsage usage;
};

// The Node list and the given usage read, both at once.
boost::asio::awaitable<ClusterNodesAndUsage> read_cluster_nodes_and_usage(
    platform::kube::Client client, boost::asio::awaitable<TopologyUsage> usage);

}  // namespace tarvelin::core
