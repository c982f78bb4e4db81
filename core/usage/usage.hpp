#pragma once

// Usage figures of one context: CPU and memory from metrics-server when it
// answers, else from the kubelets; node disk, pod ephemeral storage and pod
// traffic from the kubelets only. A run never fails as a whole: whatever
// could not be read is recorded inside the figures.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/usage/usage_kubelet.hpp"
#include "core/usage/usage_metrics.hpp"
#include "platform/async/clock.hpp"
#include "platform/kube/client.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

inline constexpr std::size_t kubelet_reads_per_run = 150;
inline constexpr std::size_t kubelet_reads_in_flight = 6;
// A pod's traffic entry not refreshed for this long is forgotten.
inline constexpr std::chrono::seconds previous_traffic_lifetime{900};

// [SECTION] Records

struct UsageRequest {
  std::vector<std::string> node_names;  // empty: the context's listed nodes
  bool nodes = false;
  bool pods = false;
  bool network = false;  // read kubelets for traffic even when metrics-server answered
};

enum class UsageSource { metrics_server, kubelet, none };

struct KubeletOutcome {
  enum class Kind { NotRead, Answered, Forbidden, Unreachable };
  Kind kind = Kind::NotRead;
  // Forbidden: the first refusal's message; Unreachable: the first failure's
  // text, or "timed out".
  std::string message;

  friend bool operator==(const KubeletOutcome&, const KubeletOutcome&) = default;
};

struct NodeUsage {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<double> fs_used_bytes;
  std::optional<double> fs_capacity_bytes;
  ResourceAmounts capacity;
  ResourceAmounts allocatable;
  UsageSource source = UsageSource::none;  // of cpu and memory
};

struct PodTraffic {
  // Bytes per second over all interfaces; both absent until a second reading.
  std::optional<double> rx_per_second;
  std::optional<double> tx_per_second;
  std::uint64_t rx_errors = 0;  // cumulative, from the latest reading
  std::uint64_t tx_errors = 0;
};

struct PodUsage {
  std::optional<double> cpu_millicores;
  std::optional<double> memory_bytes;
  std::optional<double> ephemeral_bytes;
  std::optional<PodTraffic> traffic;
  UsageSource source = UsageSource::none;  // of cpu and memory
};

using NodeUsageMap = std::unordered_map<std::string, NodeUsage>;
using PodUsageMap = PodKeyMap<PodUsage>;

struct UsageFigures {
  KubeletOutcome kubelet_outcome;
  NodeUsageMap nodes;
  PodUsageMap pods;
  std::map<std::string, KubeletReadError> unread_nodes;
  // Every CPU and memory figure the request wanted came from metrics-server.
  bool from_metrics_server = false;
};

// [SECTION] Previous traffic readings

struct PreviousTraffic {
  struct Rates {
    double rx_per_second = 0;
    double tx_per_second = 0;
  };
  std::optional<Rates> rates;
  platform::async::Clock::time_point taken_at;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_errors = 0;
  std::uint64_t tx_errors = 0;
  std::int64_t at = 0;
};

using PreviousTrafficMap = std::unordered_map<std::string, PreviousTraffic>;

// Removes the entries taken `previous_traffic_lifetime` or more before `now`.
void prune_previous_traffic(PreviousTrafficMap& entries, platform::async::Clock::time_point now);

// The last counters of each pod by uid, shared by every run of every context.
class TrafficMemory {
 public:
  // Rates the counters against the pod's unexpired entry and replaces it;
  // expired entries are swept at most once a second. The lock covers this
  // one pod only.
  std::optional<PreviousTraffic::Rates> record(const std::string& uid,
                                               const NetworkCounters& counters,
                                               platform::async::Clock::time_point now);
  std::size_t size() const;

 private:
  static constexpr std::chrono::seconds traffic_sweep_interval{1};

  mutable std::mutex mutex_;
  PreviousTrafficMap entries_;
  std::optional<platform::async::Clock::time_point> last_sweep_;
};

// The process-wide memory, created empty on first use.
TrafficMemory& previous_traffic();

// [SECTION] Figures

struct UsageOptions {
  KubeletReadOptions kubelet;
  TrafficMemory* traffic = nullptr;  // nullptr: previous_traffic()
};

boost::asio::awaitable<UsageFigures> collect_usage(platform::kube::Client client,
                                                   UsageRequest request);
boost::asio::awaitable<UsageFigures> collect_usage(platform::kube::Client client,
                                                   UsageRequest request, UsageOptions options);

struct MetricsReads {
  MetricsRead<NodeMetricsUsage> nodes;
  MetricsRead<PodMetricsUsage> pods;
};

// Both lists at once; each only when its switch is on.
boost::asio::awaitable<MetricsReads> join_metrics_reads(platform::kube::Client client, bool nodes,
                                                        bool pods);

struct CappedNodeNames {
  std::vector<std::string> read;     // the first kubelet_reads_per_run
  std::vector<std::string> skipped;  // the rest, in order
};
CappedNodeNames cap_node_names(std::vector<std::string> sorted_names);

void merge_kubelet_reading(UsageFigures& figures, const std::string& node, KubeletReading reading,
                           const UsageRequest& request, bool node_cpu_from_kubelet,
                           bool pod_cpu_from_kubelet, TrafficMemory& traffic,
                           platform::async::Clock::time_point now);

// Over the results in the order they arrived.
KubeletOutcome summarize_kubelet_reads(std::span<const KubeletNodeRead> reads);

PodUsage* find_pod_usage(PodUsageMap& pods, std::string_view namespace_name, std::string_view name);
const PodUsage* find_pod_usage(const PodUsageMap& pods, std::string_view namespace_name,
                               std::string_view name);

// [SECTION] Tasks

// The graph's read: pods only, no traffic-driven kubelet reads.
boost::asio::awaitable<UsageFigures> topology_usage(platform::kube::Client client);

struct UsageTaskResult {
  std::string context;
  std::set<PodKey> pods_shown;  // handed back unchanged
  // The client's error text when no client could be had.
  Result<UsageFigures> figures;
};

boost::asio::awaitable<UsageTaskResult> usage_task(std::string context, UsageRequest request,
                                                   std::set<PodKey> pods_shown);

// Usage is read on every n-th refresh of the object list, so kubelet
// readings come about ten seconds apart: n = ceil(10000 / interval), at
// least 1. Auto refresh off, or an interval of 0, reads every time.
std::uint64_t usage_refresh_every(bool auto_refresh, std::uint64_t interval_ms);

}  // namespace tarvelin::core
