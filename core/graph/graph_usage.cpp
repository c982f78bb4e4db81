/*
 * Copies the pod figures the graph needs out of a usage read into the graph's own map, keyed by
 * namespace and pod name.
 */
#include "core/graph/graph_usage.hpp"

#include <utility>

namespace tarvelin::core {

TopologyUsage topology_usage_of(const UsageFigures& figures) {
  TopologyUsage out;
  out.pods.reserve(figures.pods.size());
  for (const auto& [key, usage] : figures.pods) {
    // Traffic starts absent and is filled only when the source has it, so a pod without traffic
    // figures is not mistaken for one with zero errors.
    TopologyPodUsage pod{usage.cpu_millicores, usage.memory_bytes, std::nullopt};
    if (usage.traffic) {
      pod.traffic = TopologyPodTraffic{usage.traffic->rx_per_second, usage.traffic->tx_per_second,
                                       usage.traffic->rx_errors, usage.traffic->tx_errors};
    }
    out.pods.emplace(std::pair(key.namespace_name, key.name), std::move(pod));
  }
  return out;
}

boost::asio::awaitable<TopologyUsage> read_topology_usage(platform::kube::Client client) {
  auto read = topology_usage(std::move(client));
  const UsageFigures figures = co_await std::move(read);
  co_return topology_usage_of(figures);
}

}  // namespace tarvelin::core
