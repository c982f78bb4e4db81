/*
 * Reads CPU and memory usage from the metrics.k8s.io API and reduces it to maps keyed by node name
 * or by PodKey. Both list functions go through fold_metrics, which fetches the list and hands the
 * items one by one to an add function; the converters for already parsed items use the same add
 * functions, so both routes follow the same rules. Usage amounts that are missing or unreadable
 * count as zero, while resource_amounts leaves them absent.
 */
#include "core/usage/usage_metrics.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "core/cluster/quantity.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace pj = platform::json;

CpuMemory usage_amounts(const nlohmann::json& usage) {
  const auto [cpu, memory] = usage_from_json(usage);
  return {cpu, memory};
}

// An item without a name or usage is left out entirely, so the node is missing from the map and
// does not appear idle.
void add_node_metrics(NodeMetricsUsage& out, const nlohmann::json& item) {
  const auto name = pj::opt_str_at(item, "metadata", "name");
  if (!name) return;
  const nlohmann::json* usage = pj::member_at(item, "usage");
  if (usage == nullptr) return;
  // If a name occurs twice, the later item wins.
  out.insert_or_assign(std::string(*name), usage_amounts(*usage));
}

void add_pod_metrics(PodMetricsUsage& out, const nlohmann::json& item) {
  const auto name = pj::opt_str_at(item, "metadata", "name");
  if (!name) return;
  const nlohmann::json* containers = pj::member_at(item, "containers");
  // A missing or malformed container list gives no entry, but an empty array passes and records
  // the pod with zero usage.
  if (containers == nullptr || !containers->is_array()) return;
  CpuMemory sum;
  for (const nlohmann::json& container : *containers) {
    const nlohmann::json* usage = pj::member_at(container, "usage");
    // A container without usage adds nothing and the others still count: 100m, none and 250m of
    // CPU sum to 350 millicores.
    if (usage == nullptr) continue;
    const CpuMemory amounts = usage_amounts(*usage);
    sum.cpu_millicores += amounts.cpu_millicores;
    sum.memory_bytes += amounts.memory_bytes;
  }
  // The namespace is part of the key because pods in different namespaces may share a name.
  PodKey key{std::string(pj::str_at(item, "metadata", "namespace")), std::string(*name)};
  out.insert_or_assign(std::move(key), sum);
}

// Each item is folded as soon as it is parsed, so a large cluster's metrics
// never exist as trees all at once.
template <class Usage, class Add>
boost::asio::awaitable<Result<Usage>> fold_metrics(kube::Client client, kube::ResourceType type,
                                                   Add add) {
  auto request = list_whole(std::move(client), std::move(type), std::nullopt);
  auto answer = co_await std::move(request);
  if (!answer) co_return fail(std::move(answer.error().text));
  Usage out;
  // An upper bound, since the add functions may skip items.
  out.reserve(answer->items.size());
  // The parsed tree is a temporary that dies with this statement, so an add function must copy
  // whatever it keeps.
  for (std::string_view item : answer->items) add(out, kube::parse_item(item));
  co_return out;
}

}  // namespace

std::pair<double, double> usage_from_json(const nlohmann::json& usage) {
  const auto cpu = pj::opt_str_at(usage, "cpu");
  const auto memory = pj::opt_str_at(usage, "memory");
  return {cpu ? quantity_to_millicores(*cpu).value_or(0.0) : 0.0,
          memory ? quantity_to_bytes(*memory).value_or(0.0) : 0.0};
}

// The kind must be spelled exactly "PodMetrics" for the last field to be true.
kube::ResourceType metrics_api_resource(std::string_view kind, std::string_view plural) {
  return kube::ResourceType{"metrics.k8s.io", "v1beta1", std::string(plural), std::string(kind),
                            kind == "PodMetrics"};
}

boost::asio::awaitable<MetricsRead<NodeMetricsUsage>> list_node_metrics(kube::Client client,
                                                                        bool wanted) {
  // An empty optional means not asked, and no request is made; a failed request returns an engaged
  // optional holding the error.
  if (!wanted) co_return std::nullopt;
  auto list = fold_metrics<NodeMetricsUsage>(
      std::move(client), metrics_api_resource("NodeMetrics", "nodes"), add_node_metrics);
  auto items = co_await std::move(list);
  // Built in a local: g++ 12 misreads a temporary in co_return here.
  MetricsRead<NodeMetricsUsage> out;
  if (items) {
    out.emplace(std::move(*items));
  } else {
    out.emplace(fail(std::move(items.error())));
  }
  co_return out;
}

boost::asio::awaitable<MetricsRead<PodMetricsUsage>> list_pod_metrics(kube::Client client,
                                                                      bool wanted) {
  if (!wanted) co_return std::nullopt;
  auto list = fold_metrics<PodMetricsUsage>(
      std::move(client), metrics_api_resource("PodMetrics", "pods"), add_pod_metrics);
  auto items = co_await std::move(list);
  // Built in a local: g++ 12 misreads a temporary in co_return here.
  MetricsRead<PodMetricsUsage> out;
  if (items) {
    out.emplace(std::move(*items));
  } else {
    // Failure also fills the outer optional, so the caller can tell it from a list that was not
    // wanted.
    out.emplace(fail(std::move(items.error())));
  }
  co_return out;
}

NodeMetricsUsage node_metrics_usage(std::vector<nlohmann::json> items) {
  NodeMetricsUsage out;
  out.reserve(items.size());
  for (const nlohmann::json& item : items) add_node_metrics(out, item);
  return out;
}

PodMetricsUsage pod_metrics_usage(std::vector<nlohmann::json> items) {
  PodMetricsUsage out;
  out.reserve(items.size());
  for (const nlohmann::json& item : items) add_pod_metrics(out, item);
  return out;
}

// A null list leaves every amount absent, as does a quantity that is missing. CPU comes out in
// millicores, so "2" becomes 2000, and the other two in bytes.
ResourceAmounts resource_amounts(const nlohmann::json* list) {
  ResourceAmounts out;
  if (list == nullptr) return out;
  if (const auto cpu = pj::opt_str_at(*list, "cpu"))
    out.cpu_millicores = quantity_to_millicores(*cpu);
  if (const auto memory = pj::opt_str_at(*list, "memory"))
    out.memory_bytes = quantity_to_bytes(*memory);
  if (const auto ephemeral = pj::opt_str_at(*list, "ephemeral-storage")) {
    out.ephemeral_bytes = quantity_to_bytes(*ephemeral);
  }
  return out;
}

}  // namespace tarvelin::core
