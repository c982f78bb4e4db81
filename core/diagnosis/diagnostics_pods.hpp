#pragma once

// The status row of each pod of a diagnosis, and the small value readers the
// diagnosis modules share. All of it is pure: objects already read in,
// records out, nothing logged, nothing fails; a missing field gives the
// field's default.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/cluster/object_summary.hpp"
#include "core/cluster/pod_status.hpp"
#include "core/cluster/quantity.hpp"
#include "core/usage/usage.hpp"

namespace tarvelin::core {

struct PodStatusRow {
  std::string context;
  std::string namespace_name;  // "namespace"
  std::string name;
  std::string phase = "Unknown";
  std::string status;  // kubectl_pod_status
  std::optional<std::string> node;
  std::optional<std::string> reason;   // status.reason, such as Evicted
  std::optional<std::string> message;  // status.message: the kubelet's words with the reason
  std::optional<std::string> last_termination_reason;
  std::optional<std::string> qos_class;
  std::optional<std::string> scheduling_message;  // Pending pods only
  std::optional<std::string> owner;               // first owner as kind/name
  std::optional<std::int32_t> last_exit_code;
  std::int64_t age_seconds = 0;
  std::uint32_t ready_containers = 0;
  std::uint32_t total_containers = 0;
  std::uint32_t restarts = 0;
  bool ready_condition_holds = true;  // pod_ready_condition_holds
  // The Ready condition that does not hold: its status ("False", "Unknown")
  // and, where its writer gave them, its reason and message. The node
  // controller gives neither when it turns Ready off on a lost node.
  std::optional<std::string> ready_condition_status;
  std::optional<std::string> ready_condition_reason;
  std::optional<std::string> ready_condition_message;
  // When it was asked to go: metadata.deletionTimestamp less the grace period.
  std::optional<std::string> deleting_since;
  bool deletion_overdue = false;  // pod_deletion_overdue at the read
  std::optional<double> cpu_request_millicores;
  std::optional<double> cpu_limit_millicores;
  std::optional<double> memory_request_bytes;
  std::optional<double> memory_limit_bytes;
  std::optional<double> cpu_usage_millicores;
  std::optional<double> memory_usage_bytes;

  friend bool operator==(const PodStatusRow&, const PodStatusRow&) = default;
};

// `now_unix` is the run's one reading of the clock.
PodStatusRow pod_status_row(std::string_view context, const nlohmann::json& pod,
                            const PodUsageMap& pod_usage, std::int64_t now_unix);

// Effective requests and limits: per value, the larger of the sum over the
// app containers that set it and the largest single init container; absent
// when no container sets it. Sidecar init containers are not special here.
ResourceBounds pod_requests_limits(const nlohmann::json& pod);
ResourceBounds container_requests_limits(const nlohmann::json& container);

// A Kubernetes time as UTC RFC 3339 ending in "Z", the fraction only when not
// zero; absent for an absent time or one that does not read.
std::optional<std::string> timestamp_text(std::optional<std::string_view> time);

}  // namespace tarvelin::core
