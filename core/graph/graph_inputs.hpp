#pragma once

// What one build reads before it assembles nodes: the objects of a namespace,
// the namespace's pod metrics, and the pod usage figures of a context.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/graph_records.hpp"

namespace tarvelin::core {

// One pod's sums over its containers. A sum stays absent when no container
// gave a readable figure: a pod that reports nothing is not a measured zero.
struct PodMetricsSums {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
};

using PodMetricsByName = std::unordered_map<std::string, PodMetricsSums, TextHash, std::equal_to<>>;

// Each list in the order the API server returned it; empty when its read failed.
struct NamespaceObjects {
  std::vector<nlohmann::json> pods;
  std::vector<nlohmann::json> services;
  std::vector<nlohmann::json> ingresses;
  std::vector<nlohmann::json> deployments;
  std::vector<nlohmann::json> statefulsets;
  std::vector<nlohmann::json> daemonsets;
  std::vector<nlohmann::json> replicasets;
  std::vector<nlohmann::json> cronjobs;
  std::vector<nlohmann::json> jobs;
  std::vector<nlohmann::json> persistentvolumeclaims;
  std::vector<nlohmann::json> events;
  PodMetricsByName pod_metrics;
  // The kinds whose list failed, as "{Kind} in namespace {ns}: {cause}"; a
  // kind the cluster does not serve is no failure.
  std::vector<std::string> errors;
  // The pod list failed: no Service's endpoints can be counted.
  bool pods_unread = false;
};

// What the namespace passes of one context share.
struct GraphContext {
  std::string context;
  std::unordered_set<std::string, TextHash, std::equal_to<>>
      node_names;  // metadata.name of each listed Node
  std::unordered_set<std::string, TextHash, std::equal_to<>>
      terminating_namespaces;  // being deleted, by graph_namespace_status
  TopologyUsage usage;
};

}  // namespace tarvelin::core
