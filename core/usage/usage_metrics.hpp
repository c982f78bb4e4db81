#pragma once

// metrics-server's NodeMetrics and PodMetrics lists as CPU and memory maps,
// and the resource amounts of a Kubernetes resource list.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kube/client.hpp"
#include "platform/kube/resource.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// A pod by namespace and name.
struct PodKey {
  std::string namespace_name;
  std::string name;

  friend auto operator<=>(const PodKey&, const PodKey&) = default;
};

struct PodKeyView {
  std::string_view namespace_name;
  std::string_view name;
};

// Transparent, so maps keyed by PodKey are searched without copying texts.
struct PodKeyHash {
  using is_transparent = void;
  std::size_t operator()(PodKeyView key) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(key.namespace_name);
    const std::size_t b = std::hash<std::string_view>{}(key.name);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
  std::size_t operator()(const PodKey& key) const noexcept {
    return (*this)(PodKeyView{key.namespace_name, key.name});
  }
};

struct PodKeyEqual {
  using is_transparent = void;
  static PodKeyView view(const PodKey& key) { return {key.namespace_name, key.name}; }
  static PodKeyView view(PodKeyView key) { return key; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    const PodKeyView x = view(a);
    const PodKeyView y = view(b);
    return x.namespace_name == y.namespace_name && x.name == y.name;
  }
};

template <class V>
using PodKeyMap = std::unordered_map<PodKey, V, PodKeyHash, PodKeyEqual>;

struct CpuMemory {
  double cpu_millicores = 0;
  double memory_bytes = 0;

  friend bool operator==(const CpuMemory&, const CpuMemory&) = default;
};

using NodeMetricsUsage = std::unordered_map<std::string, CpuMemory>;
// Each pod's figures are the sums over its containers.
using PodMetricsUsage = PodKeyMap<CpuMemory>;

// One list's outcome: nothing when the caller's switch was off and nothing
// was sent, else the map or the client's error text.
template <class M>
using MetricsRead = std::optional<Result<M>>;

struct ResourceAmounts {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<double> ephemeral_bytes;

  friend bool operator==(const ResourceAmounts&, const ResourceAmounts&) = default;
};

// metrics.k8s.io/v1beta1 with the given kind and plural ("NodeMetrics",
// "nodes" or "PodMetrics", "pods").
platform::kube::ResourceType metrics_api_resource(std::string_view kind, std::string_view plural);

// One cluster-wide GET each, no paging. A 404 (metrics-server absent) is an
// error text like any other failure.
boost::asio::awaitable<MetricsRead<NodeMetricsUsage>> list_node_metrics(
    platform::kube::Client client, bool wanted);
boost::asio::awaitable<MetricsRead<PodMetricsUsage>> list_pod_metrics(platform::kube::Client client,
                                                                      bool wanted);

// Items without a name, or without the members the figures come from, are
// skipped; a later item with the same key replaces an earlier one.
NodeMetricsUsage node_metrics_usage(std::vector<nlohmann::json> items);
PodMetricsUsage pod_metrics_usage(std::vector<nlohmann::json> items);

// "cpu", "memory" and "ephemeral-storage" of a resource list (nullptr: no
// list); each absent when missing, not a text or not a quantity.
ResourceAmounts resource_amounts(const nlohmann::json* list);

// CPU millicores and memory bytes of a usage object ({"cpu": "250m",
// "memory": "64Mi"}); 0 for a member that is missing, not a text or not a
// quantity.
std::pair<double, double> usage_from_json(const nlohmann::json& usage);

}  // namespace tarvelin::core
