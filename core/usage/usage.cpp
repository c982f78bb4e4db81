/*
 * Collects CPU, memory, disk and traffic figures for nodes and pods into one UsageFigures.
 * collect_usage lists the nodes if it needs them, reads the metrics server, then asks the kubelets
 * for what is still lacking and merges their readings. CPU and memory from the metrics server win
 * over the kubelet's. Traffic rates need two readings, so a mutex-guarded TrafficMemory carries
 * counters from one run to the next. A failed read does not end the run: it leaves a gap, and for
 * kubelets an entry in unread_nodes.
 */
#include "core/usage/usage.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/k8s_read.hpp"
#include "platform/async/join.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace pj = platform::json;
using platform::async::Clock;

struct ListedNode {
  std::string name;
  ResourceAmounts capacity;
  ResourceAmounts allocatable;
};

// A failed list is not reported: the run goes on without listed nodes.
boost::asio::awaitable<std::vector<ListedNode>> list_nodes(kube::Client client) {
  auto request = list_whole(std::move(client), kube::kinds::node(), std::nullopt);
  auto answer = co_await std::move(request);
  std::vector<ListedNode> nodes;
  if (!answer) co_return nodes;
  nodes.reserve(answer->items.size());
  for (const std::string_view item : answer->items) {
    const nlohmann::json node = kube::parse_item(item);
    const auto name = pj::opt_str_at(node, "metadata", "name");
    // The name is the key under which the figures are stored, so an item without one is left out.
    if (!name) continue;
    nodes.push_back(ListedNode{std::string(*name),
                               resource_amounts(pj::member_at(node, "status", "capacity")),
                               resource_amounts(pj::member_at(node, "status", "allocatable"))});
  }
  co_return nodes;
}

// Taking out by value keeps the shared result alive for as long as this coroutine runs.
boost::asio::awaitable<void> read_node_metrics(kube::Client client, bool wanted,
                                               std::shared_ptr<MetricsReads> out) {
  auto read = list_node_metrics(std::move(client), wanted);
  out->nodes = co_await std::move(read);
}

boost::asio::awaitable<void> read_pod_metrics(kube::Client client, bool wanted,
                                              std::shared_ptr<MetricsReads> out) {
  auto read = list_pod_metrics(std::move(client), wanted);
  out->pods = co_await std::move(read);
}

// Both layers must hold a value before the double dereference in collect_usage may reach the
// entries.
bool was_read(const auto& metrics) { return metrics && metrics->has_value(); }

}  // namespace

// [SECTION] Previous traffic readings

namespace {

// An entry stamped later than now has age zero and counts as fresh. One exactly
// previous_traffic_lifetime old has expired.
bool expired(const PreviousTraffic& entry, Clock::time_point now) {
  const Clock::duration elapsed =
      now > entry.taken_at ? now - entry.taken_at : Clock::duration::zero();
  return elapsed >= previous_traffic_lifetime;
}

}  // namespace

void prune_previous_traffic(PreviousTrafficMap& entries, Clock::time_point now) {
  std::erase_if(entries, [now](const auto& entry) { return expired(entry.second, now); });
}

// Compares the new counters with those stored for this uid, then stores the new ones. With rx 1000
// at second 100 and 6000 at second 110, the rate is 500 per second; another reading still stamped
// 110 repeats 500. A first reading has no rates.
std::optional<PreviousTraffic::Rates> TrafficMemory::record(const std::string& uid,
                                                            const NetworkCounters& counters,
                                                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Sweeping the whole map before every pod made a run over 16,500 pods take
  // seconds. An expired entry found by the lookup counts as absent, which
  // gives the same rates as a sweep; the sweep itself only bounds memory.
  if (!last_sweep_ || now < *last_sweep_ || now - *last_sweep_ >= traffic_sweep_interval) {
    // A now earlier than the last sweep also sweeps; otherwise a clock set back would put off
    // sweeping until it had caught up.
    prune_previous_traffic(entries_, now);
    last_sweep_ = now;
  }
  std::optional<PreviousTraffic::Rates> rates;
  if (const auto found = entries_.find(uid);
      found != entries_.end() && !expired(found->second, now)) {
    const PreviousTraffic& before = found->second;
    // The divisor comes from the counters' own timestamps, not from now, which only ages entries.
    const std::int64_t dt = counters.at - before.at;
    if (dt == 0) {
      // The kubelet has not refreshed its counters since the last reading.
      rates = before.rates;
    } else if (dt > 0 && counters.rx_bytes >= before.rx_bytes &&
               counters.tx_bytes >= before.tx_bytes) {
      // Time has advanced and neither counter has fallen, so the division is defined and the rates
      // are not negative. In the other cases, such as counters that restarted from zero, rates
      // stays empty.
      const auto seconds = static_cast<double>(dt);
      rates = PreviousTraffic::Rates{
          static_cast<double>(counters.rx_bytes - before.rx_bytes) / seconds,
          static_cast<double>(counters.tx_bytes - before.tx_bytes) / seconds};
    }
  }
  // Stored even when no rate came out, so that the next reading has a fresh base. It also renews
  // taken_at, which keeps a pod that is read regularly from expiring.
  entries_.insert_or_assign(
      uid, PreviousTraffic{rates, now, counters.rx_bytes, counters.tx_bytes, counters.rx_errors,
                           counters.tx_errors, counters.at});
  return rates;
}

std::size_t TrafficMemory::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// One memory for the whole process, created on first use. Separate runs must share it, or none
// would find an earlier reading.
TrafficMemory& previous_traffic() {
  static TrafficMemory memory;
  return memory;
}

// [SECTION] Merging and summaries

PodUsage* find_pod_usage(PodUsageMap& pods, std::string_view namespace_name,
                         std::string_view name) {
  const auto found = pods.find(PodKeyView{namespace_name, name});
  return found == pods.end() ? nullptr : &found->second;
}

const PodUsage* find_pod_usage(const PodUsageMap& pods, std::string_view namespace_name,
                               std::string_view name) {
  const auto found = pods.find(PodKeyView{namespace_name, name});
  return found == pods.end() ? nullptr : &found->second;
}

// Expects sorted names, so that the same nodes are picked on every run. If the limit were 3, the
// names a to e would give a, b, c as read and d, e as skipped.
CappedNodeNames cap_node_names(std::vector<std::string> sorted_names) {
  CappedNodeNames out;
  if (sorted_names.size() > kubelet_reads_per_run) {
    const auto cut = sorted_names.begin() + static_cast<std::ptrdiff_t>(kubelet_reads_per_run);
    // The tail is moved out before the erase below drops the emptied strings.
    out.skipped.assign(std::make_move_iterator(cut), std::make_move_iterator(sorted_names.end()));
    sorted_names.erase(cut, sorted_names.end());
  }
  out.read = std::move(sorted_names);
  return out;
}

// Adds one node's kubelet reading to the figures. The two flags are true when the metrics server
// gave no figures of that kind; only then does the kubelet supply CPU and memory throughout.
void merge_kubelet_reading(UsageFigures& figures, const std::string& node, KubeletReading reading,
                           const UsageRequest& request, bool node_cpu_from_kubelet,
                           bool pod_cpu_from_kubelet, TrafficMemory& traffic,
                           Clock::time_point now) {
  if (request.nodes) {
    // Creates the entry if the node was neither listed nor measured, so a reading is not lost when
    // the node list failed.
    NodeUsage& usage = figures.nodes[node];
    usage.fs_used_bytes = reading.fs_used_bytes;
    usage.fs_capacity_bytes = reading.fs_capacity_bytes;
    if (node_cpu_from_kubelet) {
      usage.cpu_millicores = reading.cpu_millicores;
      usage.memory_bytes = reading.memory_bytes;
      usage.source = UsageSource::kubelet;
    }
  }
  if (!request.pods) return;
  for (KubeletPodReading& pod : reading.pods) {
    std::optional<PodTraffic> pod_traffic;
    // The uid is the key for earlier counters, so a pod without one gets no traffic at all.
    if (pod.network && pod.uid) {
      const auto rates = traffic.record(*pod.uid, *pod.network, now);
      // Set even without rates, so the error counters show from the first reading on.
      pod_traffic = PodTraffic{};
      if (rates) {
        pod_traffic->rx_per_second = rates->rx_per_second;
        pod_traffic->tx_per_second = rates->tx_per_second;
      }
      pod_traffic->rx_errors = pod.network->rx_errors;
      pod_traffic->tx_errors = pod.network->tx_errors;
    }
    if (!pod_cpu_from_kubelet) {
      // A pod the metrics server reported keeps its CPU and memory and gains only storage and
      // traffic. One it did not report falls through and is added with the kubelet's figures.
      if (PodUsage* usage = find_pod_usage(figures.pods, pod.namespace_name, pod.name)) {
        usage->ephemeral_bytes = pod.ephemeral_bytes;
        usage->traffic = std::move(pod_traffic);
        continue;
      }
    }
    PodUsage usage{pod.cpu_millicores, pod.memory_bytes, pod.ephemeral_bytes,
                   std::move(pod_traffic), UsageSource::kubelet};
    figures.pods.insert_or_assign(PodKey{std::move(pod.namespace_name), std::move(pod.name)},
                                  std::move(usage));
  }
}

// One answer is enough for Answered. Otherwise a refusal outranks a failure, whatever their order:
// a timeout followed by Forbidden gives Forbidden with that read's message.
KubeletOutcome summarize_kubelet_reads(std::span<const KubeletNodeRead> reads) {
  using Kind = KubeletReadError::Kind;
  if (reads.empty()) return {};
  const KubeletNodeRead* first_forbidden = nullptr;
  const KubeletNodeRead* first_failure = nullptr;
  for (const KubeletNodeRead& read : reads) {
    if (read.result) return {KubeletOutcome::Kind::Answered, {}};
    const Kind kind = read.result.error().kind;
    if (kind == Kind::Forbidden && first_forbidden == nullptr) first_forbidden = &read;
    if ((kind == Kind::Failed || kind == Kind::TimedOut) && first_failure == nullptr) {
      first_failure = &read;
    }
  }
  if (first_forbidden != nullptr) {
    return {KubeletOutcome::Kind::Forbidden, first_forbidden->result.error().message};
  }
  if (first_failure != nullptr) {
    const KubeletReadError& error = first_failure->result.error();
    return {KubeletOutcome::Kind::Unreachable,
            error.kind == Kind::TimedOut ? std::string("timed out") : error.message};
  }
  // Errors of other kinds give the same default outcome as no reads at all.
  return {};
}

// [SECTION] Figures

boost::asio::awaitable<MetricsReads> join_metrics_reads(kube::Client client, bool nodes,
                                                        bool pods) {
  auto out = std::make_shared<MetricsReads>();
  std::vector<boost::asio::awaitable<void>> reads;
  reads.push_back(read_node_metrics(client, nodes, out));
  reads.push_back(read_pod_metrics(client, pods, out));
  auto joined = platform::async::join_all(std::move(reads));
  co_await std::move(joined);
  co_return std::move(*out);
}

boost::asio::awaitable<UsageFigures> collect_usage(kube::Client client, UsageRequest request) {
  auto run = collect_usage(std::move(client), std::move(request), UsageOptions{});
  co_return co_await std::move(run);
}

boost::asio::awaitable<UsageFigures> collect_usage(kube::Client client, UsageRequest request,
                                                   UsageOptions options) {
  UsageFigures figures;
  if (!request.nodes && !request.pods) co_return figures;
  // Without a memory of its own, the run uses the process-wide one.
  TrafficMemory& traffic = options.traffic != nullptr ? *options.traffic : previous_traffic();

  std::vector<ListedNode> listed;
  // A request for pods alone still needs the list if it names no nodes, since the kubelets are
  // asked by node name.
  if (request.nodes || request.node_names.empty()) {
    auto nodes = list_nodes(client);
    listed = co_await std::move(nodes);
  }
  if (request.nodes) {
    for (const ListedNode& node : listed) {
      // Gives each listed node an entry with its capacity, even if no usage is read for it later.
      NodeUsage& usage = figures.nodes[node.name];
      usage.capacity = node.capacity;
      usage.allocatable = node.allocatable;
    }
  }

  auto metrics_reads = join_metrics_reads(client, request.nodes, request.pods);
  MetricsReads metrics = co_await std::move(metrics_reads);
  const bool node_metrics_read = was_read(metrics.nodes);
  const bool pod_metrics_read = was_read(metrics.pods);
  // A kind that was not requested does not count against this: for pods alone, reading the pod
  // metrics is enough.
  figures.from_metrics_server =
      (!request.nodes || node_metrics_read) && (!request.pods || pod_metrics_read);
  if (node_metrics_read) {
    for (const auto& [name, usage] : **metrics.nodes) {
      // Adds to the entry from the node list, so capacity and allocatable stay.
      NodeUsage& node = figures.nodes[name];
      node.cpu_millicores = usage.cpu_millicores;
      node.memory_bytes = usage.memory_bytes;
      node.source = UsageSource::metrics_server;
    }
  }
  if (pod_metrics_read) {
    for (auto& [key, usage] : **metrics.pods) {
      figures.pods.insert_or_assign(
          key, PodUsage{usage.cpu_millicores, usage.memory_bytes, std::nullopt, std::nullopt,
                        UsageSource::metrics_server});
    }
  }

  // Nodes are always read from the kubelets for their disk figures.
  const bool read_kubelets = request.nodes || !pod_metrics_read || request.network;
  // Reached when only pods were asked for, without network, and the metrics server answered. The
  // kubelet outcome then keeps its default.
  if (!read_kubelets) co_return figures;

  std::vector<std::string> names = request.node_names;
  if (names.empty()) {
    names.reserve(listed.size());
    // Moves the names out of listed, which is not read after this.
    for (ListedNode& node : listed) names.push_back(std::move(node.name));
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first; cap_node_names
  // relies on it too. Without this, a node named twice would be read twice.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  CappedNodeNames capped = cap_node_names(std::move(names));
  for (std::string& name : capped.skipped) {
    // Nodes over the limit are recorded as Skipped, which tells them apart from nodes that were
    // tried and failed.
    figures.unread_nodes.insert_or_assign(std::move(name),
                                          KubeletReadError{KubeletReadError::Kind::Skipped, {}});
  }

  std::vector<boost::asio::awaitable<KubeletNodeRead>> summaries;
  summaries.reserve(capped.read.size());
  for (std::string& name : capped.read) {
    summaries.push_back(read_kubelet_summary(client, std::move(name), options.kubelet));
  }
  auto joined = platform::async::join_bounded(std::move(summaries), kubelet_reads_in_flight,
                                              platform::async::JoinOrder::Completion);
  auto results = co_await std::move(joined);

  std::vector<KubeletNodeRead> reads;
  reads.reserve(results.size());
  for (auto& result : results) {
    // A slot fails only when the run itself is being cancelled.
    if (result) reads.push_back(std::move(*result));
  }
  // Must run before the loop below, which moves the results and error messages out of reads.
  figures.kubelet_outcome = summarize_kubelet_reads(reads);
  const Clock& clock = *options.kubelet.clock;
  for (KubeletNodeRead& read : reads) {
    if (read.result) {
      merge_kubelet_reading(figures, read.node, std::move(*read.result), request,
                            !node_metrics_read, !pod_metrics_read, traffic, clock.now());
    } else {
      figures.unread_nodes.insert_or_assign(std::move(read.node), std::move(read.result.error()));
    }
  }
  co_return figures;
}

// [SECTION] Tasks

boost::asio::awaitable<UsageFigures> topology_usage(kube::Client client) {
  UsageRequest request;
  request.pods = true;
  auto run = collect_usage(std::move(client), std::move(request));
  co_return co_await std::move(run);
}

boost::asio::awaitable<UsageTaskResult> usage_task(std::string context, UsageRequest request,
                                                   std::set<PodKey> pods_shown) {
  // context is moved from here on, so the lookup below uses out.context.
  UsageTaskResult out{std::move(context), std::move(pods_shown), UsageFigures{}};
  auto lookup = client_for_context(out.context);
  auto client = co_await std::move(lookup);
  if (!client) {
    // The error takes the place of the figures; context and pods_shown still go back with it.
    out.figures = fail(std::move(client.error()));
    co_return out;
  }
  auto run = collect_usage(std::move(*client), std::move(request));
  out.figures = co_await std::move(run);
  co_return out;
}

std::uint64_t usage_refresh_every(bool auto_refresh, std::uint64_t interval_ms) {
  constexpr std::uint64_t spacing_ms = 10'000;
  // A hand-edited interval of 0 would divide by zero.
  if (!auto_refresh || interval_ms == 0) return 1;
  // Rounds up, so that usage reads are at least spacing_ms apart: at 3000 ms, 3 plus 1 for the
  // remainder gives every 4th refresh, at 10000 ms every one. Adding the remainder afterwards
  // avoids overflow with a huge interval.
  return std::max<std::uint64_t>(1, spacing_ms / interval_ms + (spacing_ms % interval_ms != 0));
}

}  // namespace tarvelin::core
