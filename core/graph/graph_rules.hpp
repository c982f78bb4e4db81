#pragma once

// The status word and detail text of each kind of graph node, the pod counts
// and the compact age. Pure functions of the object (Services and Ingresses
// also of counts the builder takes from their namespace). Text comparisons
// are exact and case-sensitive.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

inline constexpr std::string_view status_ready = "Ready";
inline constexpr std::string_view status_warning = "Warning";
inline constexpr std::string_view status_failed = "Failed";
inline constexpr std::string_view status_unknown = "Unknown";

struct GraphStatus {
  std::string_view status;
  std::string detail;

  friend bool operator==(const GraphStatus&, const GraphStatus&) = default;
};

struct PodGraphStatus {
  std::string_view status;
  std::string detail;
  std::uint32_t restarts = 0;
  std::uint32_t ready_containers = 0;
  std::uint32_t containers = 0;
  bool serving = false;  // among its Services' ready endpoints: running, ready, not deleted

  friend bool operator==(const PodGraphStatus&, const PodGraphStatus&) = default;
};

// `now_unix` is the read's time: a pod being deleted draws a problem once
// its deletionTimestamp is well past.
PodGraphStatus graph_pod_status(const nlohmann::json& pod, std::int64_t now_unix);
// Warning "Terminating" while the namespace is being deleted, else Ready
// without detail.
GraphStatus graph_namespace_status(const nlohmann::json& namespace_object);
// `status` is the Job's status member, or null when it has none.
GraphStatus graph_job_status(const nlohmann::json* status);
GraphStatus graph_node_status(const nlohmann::json& node);
// Deployment, StatefulSet, ReplicaSet or DaemonSet: "ready/desired".
GraphStatus graph_replica_status(std::string_view kind, const nlohmann::json& object);
GraphStatus graph_cronjob_status(const nlohmann::json& cronjob);
GraphStatus graph_claim_status(const nlohmann::json& claim);
// "n endpoint(s)", counting the serving pods only; an empty detail for a
// Service without a selector.
GraphStatus graph_service_status(std::size_t selector_entries, std::size_t serving_pods);
GraphStatus graph_ingress_status(std::size_t backend_names, std::size_t resolved_names);

// metadata.creationTimestamp; nothing when absent or not RFC 3339.
std::optional<platform::text::Instant> creation_time(const nlohmann::json& object);

// "59s", "59m", "23h", "1d": the largest unit, remainder dropped; "0s" for a
// time after `now`.
std::optional<std::string> compact_age_text(std::optional<platform::text::Instant> created,
                                            platform::text::Instant now);

}  // namespace tarvelin::core
