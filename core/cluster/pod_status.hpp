#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::core {

// The STATUS text kubectl prints for a pod, by the API server's printing
// rules: "Terminating", "Init:0/2", "Init:CrashLoopBackOff", a container's
// waiting or terminated reason, "Signal:9", "ExitCode:2", "NotReady", else
// the pod's reason or phase ("Unknown" without one).
std::string kubectl_pod_status(const nlohmann::json& pod);

// True when status.conditions holds a condition of type exactly "Ready"
// with status exactly "True" (an earlier "False" one does not stop the
// search).
bool pod_is_ready(const nlohmann::json& pod);

// Whether nothing in the pod's conditions says it is out of service: its
// Ready condition holds, or it reports no conditions at all and its
// containers' flags decide. The node controller and an unmet readiness gate
// turn Ready off while every container may still read ready.
bool pod_ready_condition_holds(const nlohmann::json& pod);

// The RESTARTS kubectl prints for a pod, and the end that explains them.
// While an init container holds a pod that is not yet Initialized back,
// the init containers up to that one count; otherwise the sidecars and the
// app containers do.
struct PodRestarts {
  std::int64_t count = 0;
  // Of the containers counted: the latest lastState.terminated by
  // finishedAt, else the first current terminated state; null for none.
  const nlohmann::json* last_terminated = nullptr;
};

// Points into `pod`, which must outlive the result.
PodRestarts kubectl_pod_restarts(const nlohmann::json& pod);

// The container statuses kubectl_pod_restarts counts, in the pod's order:
// init containers first. Point into `pod`.
std::vector<const nlohmann::json*> kubectl_counted_containers(const nlohmann::json& pod);

// The READY kubectl prints: of spec.containers and the sidecars, the app
// containers running and ready (once no init container holds the pod back)
// and the started sidecars that are ready. A pod with no statuses yet still
// counts its containers.
struct PodReadyCount {
  std::int64_t ready = 0;
  std::int64_t total = 0;
};

PodReadyCount kubectl_pod_ready(const nlohmann::json& pod);

// A pod's health, as the status kubectl prints for it and its readiness
// tell. The object list, the graph, MCP's overview and the diagnosis each
// map it to their own classes.
enum class PodHealth {
  serving,    // "Running", its containers ready and its Ready condition holding
  not_ready,  // "Running", but its containers or its Ready condition say not ready
  waiting,    // on its way in: Pending, Init:0/2, ContainerCreating...
  // "Terminating" before its deletionTimestamp has passed: shutting down as
  // asked, as every rollout's old pods do.
  terminating,
  // "Terminating" well past its deletionTimestamp: something holds it, such
  // as a kubelet gone with its node or a finalizer nobody removes.
  stuck_terminating,
  ended,  // "Completed" or "Succeeded", unless the pod is still Running
  // A crash loop, an image, config or create error, an OOM kill, Error,
  // "ExitCode:N", "Signal:N", an eviction, any pod in phase Failed.
  failing,
  lost,  // "Unknown": its node stopped reporting it
};

struct PodHealthFacts {
  std::string_view status;                                // kubectl_pod_status
  std::optional<std::string_view> reason = std::nullopt;  // status.reason, such as Evicted
  std::optional<std::string_view> phase = std::nullopt;   // status.phase
  // Every container the caller counts reads ready: callers count spec.containers
  // or the statuses, and differ on a pod with none.
  bool containers_ready = true;
  bool ready_condition_holds = true;  // pod_ready_condition_holds
  bool deletion_overdue = false;      // pod_deletion_overdue at the caller's read
};

struct PodHealthVerdict {
  PodHealth health = PodHealth::waiting;
  // The containers and the Ready condition say it serves, whatever its status.
  bool ready = false;
};

PodHealthVerdict pod_health(const PodHealthFacts& facts);

// Kubernetes sets metadata.deletionTimestamp to the time of the delete plus
// the grace period: the instant by which the pod is to be gone. The slack
// takes clock skew and the kubelet's last steps.
inline constexpr std::int64_t pod_deletion_slack_seconds = 30;

// Whether a pod being deleted is still there more than the slack past its
// deletionTimestamp at `now_unix`; false for a time absent or unreadable.
bool pod_deletion_overdue(std::optional<std::string_view> deletion_timestamp,
                          std::int64_t now_unix);
bool pod_deletion_overdue(const nlohmann::json& pod, std::int64_t now_unix);

}  // namespace tarvelin::core
