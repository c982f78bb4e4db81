#pragma once

// Two steps of a context's diagnosis over lists already read: the node rows
// with the load of the pods placed on each node, and the noteworthy events
// (warnings and seven lifecycle reasons), newest first. Pure; nothing is
// logged and nothing fails.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/usage/usage.hpp"

namespace tarvelin::core {

inline constexpr std::size_t notable_events_cap = 500;

struct NodeStatusRow {
  std::string context;
  std::string name;
  bool ready = false;
  // The Ready condition's status when it is not "True": "False" when the
  // kubelet itself reports the node not ready, "Unknown" or empty when it
  // stopped posting; and its message (else its reason).
  std::string ready_status;
  std::string ready_message;
  bool unschedulable = false;
  std::vector<std::string> pressure;  // active pressure conditions, in condition order
  std::string kubelet_version;
  double cpu_allocatable_millicores = 0;
  double memory_allocatable_bytes = 0;
  std::uint32_t pods_allocatable = 0;
  double cpu_requested_millicores = 0;
  double cpu_limits_millicores = 0;
  double memory_requested_bytes = 0;
  double memory_limits_bytes = 0;
  std::uint32_t pod_count = 0;
  std::optional<double> cpu_used_millicores;
  std::optional<double> memory_used_bytes;

  friend bool operator==(const NodeStatusRow&, const NodeStatusRow&) = default;
};

struct DiagnosisEvent {
  std::string context;
  std::string namespace_name;  // "namespace": the event's own
  std::string object;          // involvedObject kind/name, "Unknown" for no kind
  std::string reason;
  std::string message;
  std::string type = "Normal";
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
  std::int32_t count = 1;

  friend bool operator==(const DiagnosisEvent&, const DiagnosisEvent&) = default;
};

struct NodeLoad {
  double cpu_requested_millicores = 0;
  double cpu_limits_millicores = 0;
  double memory_requested_bytes = 0;
  double memory_limits_bytes = 0;
  std::uint32_t pod_count = 0;
};

using NodeLoads = std::unordered_map<std::string, NodeLoad>;

// One row per node, in node order. `pods` is the list chosen for node load:
// Failed and Succeeded pods and pods without a node add nothing. Both lists
// are consumed.
std::vector<NodeStatusRow> node_load(std::string_view context, std::vector<nlohmann::json> nodes,
                                     std::vector<nlohmann::json> pods,
                                     const NodeUsageMap& node_usage);

// Adds one pod to the sums of its node; the same rule as node_load.
void add_pod_load(NodeLoads& loads, const nlohmann::json& pod);

// One row per node, in node order, from sums already made. Consumes `nodes`.
std::vector<NodeStatusRow> node_rows(std::string_view context, std::vector<nlohmann::json> nodes,
                                     const NodeLoads& loads, const NodeUsageMap& node_usage);

NodeStatusRow node_status_row(const nlohmann::json& node, const NodeLoads& loads,
                              const NodeUsageMap& node_usage, std::string_view context);

// The types of the conditions with status "True" among MemoryPressure,
// DiskPressure, PIDPressure and NetworkUnavailable, in condition order.
std::vector<std::string> active_pressures(const nlohmann::json& conditions);

// Newest first by the whole seconds of the event's last-seen time
// (event_occurrence; stable: equal times keep list order), at most 500.
std::vector<DiagnosisEvent> notable_events(std::string_view context,
                                           std::vector<nlohmann::json> events);

// The ordering and cap of notable_events over records already made.
std::vector<DiagnosisEvent> newest_notable_events(
    std::vector<std::pair<std::int64_t, DiagnosisEvent>> keyed);

// Nothing for an event that does not qualify, else (sort seconds, record).
std::optional<std::pair<std::int64_t, DiagnosisEvent>> diagnosis_event(const nlohmann::json& event,
                                                                       std::string_view context);

}  // namespace tarvelin::core
