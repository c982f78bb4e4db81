/*
 * Reduces one Kubernetes object's JSON to a status word and a short detail text for its graph
 * node, with a function per kind. The pod rules are the longest: they gather the phase, the
 * blocking wait reason and the container counts, put them to the shared pod_health verdict, then
 * settle the detail and after it the status. Replica, Service and Ingress rules compare two
 * counts, while the others read conditions, phases or flags. Age text is worked out separately
 * from the parsed creation time. No state is kept between calls, so they may come in any order.
 */
#include "core/graph/graph_rules.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

#include "core/cluster/node_status.hpp"
#include "core/cluster/pod_status.hpp"
#include "platform/json/lenient.hpp"

namespace tarvelin::core {

namespace lj = platform::json;
using nlohmann::json;
using platform::text::Instant;

namespace {

constexpr std::array<std::string_view, 6> blocking_waiting_reasons{
    "ErrImagePull",     "ImagePullBackOff",     "CrashLoopBackOff",
    "InvalidImageName", "CreateContainerError", "CreateContainerConfigError"};

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
std::uint32_t clamp_count(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// One owner of kind "Job" is enough, wherever it stands among the references.
bool owned_by_job(const json& pod) {
  for (const auto& ref : lj::arr_at(pod, "metadata", "ownerReferences")) {
    if (lj::str_at(ref, "kind") == "Job") return true;
  }
  return false;
}

// The status is compared as text, so a condition reported as "False" or "Unknown" does not count.
bool has_true_condition(const json& status, std::string_view type) {
  for (const auto& c : lj::arr_at(status, "conditions")) {
    if (lj::str_at(c, "type") == type && lj::str_at(c, "status") == "True") return true;
  }
  return false;
}

// For 3 and 1 this reads "3 succeeded after 1 failed"; with no failures just "3 succeeded".
std::string succeeded_text(std::int64_t succeeded, std::int64_t failed) {
  std::string text = std::to_string(succeeded) + " succeeded";
  if (failed > 0) text += " after " + std::to_string(failed) + " failed";
  return text;
}

}  // namespace

PodGraphStatus graph_pod_status(const json& pod, std::int64_t now_unix) {
  PodGraphStatus out;
  const json* status = lj::member_at(pod, "status");
  const std::string_view phase =
      status ? lj::opt_str_at(*status, "phase").value_or("Unknown") : std::string_view("Unknown");

  // Views the pod's JSON or, further down, kubectl_status. Both outlive it, and out.detail takes
  // its own copy.
  std::optional<std::string_view> blocked_reason;
  if (status) {
    for (const auto& cs : lj::arr_at(*status, "containerStatuses")) {
      const auto reason = lj::opt_str_at(cs, "state", "waiting", "reason");
      if (reason &&
          std::ranges::find(blocking_waiting_reasons, *reason) != blocking_waiting_reasons.end()) {
        // The first container with a listed reason decides. With waits of ContainerCreating and
        // then ImagePullBackOff the second is taken, as the first is not in the list.
        blocked_reason = reason;
        break;
      }
    }
  }
  // Negative counts are raised to 0 before the unsigned cast; -1 would otherwise become a huge
  // number and be clamped to the maximum.
  out.restarts = clamp_count(
      static_cast<std::uint64_t>(std::max<std::int64_t>(kubectl_pod_restarts(pod).count, 0)));
  // READY as kubectl and the object list count it: sidecars included.
  const PodReadyCount ready = kubectl_pod_ready(pod);
  out.ready_containers =
      clamp_count(static_cast<std::uint64_t>(std::max<std::int64_t>(ready.ready, 0)));
  out.containers = clamp_count(static_cast<std::uint64_t>(std::max<std::int64_t>(ready.total, 0)));

  // The graph draws the shared verdict in its own words: the blocked
  // reason, else the phase.
  const std::string kubectl_status = kubectl_pod_status(pod);
  const std::optional<std::string_view> reason =
      status ? lj::opt_str_at(*status, "reason") : std::nullopt;
  // containers_ready asks for at least one container, because 0 ready of 0 would otherwise pass as
  // all ready.
  const PodHealthVerdict verdict =
      pod_health({.status = kubectl_status,
                  .reason = reason,
                  .phase = phase,
                  .containers_ready = out.containers > 0 && out.ready_containers == out.containers,
                  .ready_condition_holds = pod_ready_condition_holds(pod),
                  .deletion_overdue = pod_deletion_overdue(pod, now_unix)});
  const bool failing = verdict.health == PodHealth::failing;
  // An init container that holds the pod back blocks it as an app
  // container's wait does; kubectl names it "Init:CrashLoopBackOff".
  if (!blocked_reason && failing && kubectl_status.starts_with("Init:"))
    blocked_reason = kubectl_status;
  // The most specific text wins. A Failed pod with the reason "Evicted" shows that, and one
  // without a reason falls through to its phase, "Failed". The deletion branch below may still
  // replace whatever is chosen here.
  if (blocked_reason) {
    out.detail = std::string(*blocked_reason);
  } else if (phase == "Failed" && reason && !reason->empty()) {
    out.detail = std::string(*reason);  // Evicted, DeadlineExceeded...
  } else if (failing && phase != "Failed") {
    out.detail = kubectl_status;  // ExitCode:1, OOMKilled before the back-off
  } else {
    out.detail = std::string(phase);
  }

  // Pods that already ended skip this branch and are judged by how they ended, even while being
  // deleted. For the rest, serving stays false, so a pod on its way out is not counted as an
  // endpoint though its containers may still be ready.
  const bool deleting = lj::member_at(pod, "metadata", "deletionTimestamp") != nullptr;
  if (deleting && phase != "Succeeded" && phase != "Failed") {
    // Whatever its containers say, it is on its way out of service: a
    // problem only once it outstays its grace period, or its node is lost.
    out.status = verdict.health == PodHealth::terminating ? status_unknown : status_warning;
    out.detail = "Terminating";
  } else if (phase == "Failed") {
    // A Job makes another pod for a failed one.
    out.status = owned_by_job(pod) && !blocked_reason ? status_warning : status_failed;
  } else if (blocked_reason || failing) {
    // A blocked reason is enough by itself, whatever the verdict: a Pending pod in
    // ImagePullBackOff is drawn Failed.
    out.status = status_failed;
  } else {
    switch (verdict.health) {
      case PodHealth::failing:
        out.status = status_failed;
        break;
      case PodHealth::serving:
      case PodHealth::ended:
        out.status = status_ready;
        break;
      case PodHealth::terminating:
        out.status = status_unknown;
        break;
      case PodHealth::not_ready:
      case PodHealth::waiting:
      case PodHealth::stuck_terminating:
      case PodHealth::lost:
        out.status = status_warning;
        break;
    }
    // An ended pod is drawn Ready too, but only a serving verdict may count towards a Service's
    // endpoints.
    out.serving = verdict.health == PodHealth::serving;
  }
  return out;
}

// Conditions are asked before counts, since they state the Job's outcome while counts only suggest
// it. Complete is tested first, then Failed, and the counts decide only when neither holds.
GraphStatus graph_job_status(const json* status) {
  if (!status) return {status_unknown, "Unknown"};
  const std::int64_t active = lj::int_at(*status, "active");
  const std::int64_t failed = lj::int_at(*status, "failed");
  const std::int64_t succeeded = lj::int_at(*status, "succeeded");

  if (has_true_condition(*status, "Complete"))
    return {status_ready, succeeded_text(succeeded, failed)};
  for (const auto& c : lj::arr_at(*status, "conditions")) {
    if (lj::str_at(c, "type") == "Failed" && lj::str_at(c, "status") == "True") {
      const std::string_view reason = lj::opt_str_at(c, "reason").value_or("Failed");
      // A failed Job is drawn as a Warning, not Failed. With the reason "BackoffLimitExceeded" and
      // 4 failed pods the detail is "BackoffLimitExceeded: 4 failed".
      return {status_warning, std::string(reason) + ": " + std::to_string(failed) + " failed"};
    }
  }
  // Successes settle it only once nothing runs: 2 succeeded with 1 active falls through to "1
  // active". Active is also tested before failed, so a Job that is retrying shows its running
  // pods.
  if (succeeded > 0 && active == 0) return {status_ready, succeeded_text(succeeded, failed)};
  if (active > 0) return {status_warning, std::to_string(active) + " active"};
  if (failed > 0) return {status_warning, std::to_string(failed) + " failed"};
  return {status_unknown, "Unknown"};
}

GraphStatus graph_node_status(const json& node) {
  // The detail is kubectl's text; a cordoned node that is ready serves its
  // pods but takes no new one, as the object list's Degraded says.
  std::string detail = kubectl_node_status(node);
  // Cordoning matters only for a ready node, which drops to Warning; a node that is not ready
  // stays Failed either way.
  switch (node_readiness(node)) {
    case NodeReadiness::ready:
      return {node_is_cordoned(node) ? status_warning : status_ready, std::move(detail)};
    case NodeReadiness::not_ready:
      return {status_failed, std::move(detail)};
    case NodeReadiness::unreported:
      break;
  }
  return {status_unknown, std::move(detail)};
}

GraphStatus graph_replica_status(std::string_view kind, const json& object) {
  std::int64_t desired = 0;
  std::int64_t ready = 0;
  if (kind == "DaemonSet") {
    desired = lj::int_at(object, "status", "desiredNumberScheduled");
    ready = lj::int_at(object, "status", "numberReady");
  } else {
    // A ReplicaSet without replicas stands for none; the others default to one.
    const std::int64_t fallback = kind == "ReplicaSet" ? 0 : 1;
    desired = lj::opt_int_at(object, "spec", "replicas").value_or(fallback);
    ready = lj::int_at(object, "status", "readyReplicas");
  }
  std::string detail = std::to_string(ready) + "/" + std::to_string(desired);
  // Zero desired must be tested first, or 0 ready >= 0 desired would draw an object scaled to
  // nothing as Ready. After that 3/2 is Ready, 0/3 Failed and 1/3 Warning.
  if (desired == 0) return {status_unknown, std::move(detail)};
  if (ready >= desired) return {status_ready, std::move(detail)};
  if (ready == 0) return {status_failed, std::move(detail)};
  return {status_warning, std::move(detail)};
}

// Only spec.suspend is looked at; the outcome of past runs does not change the status.
GraphStatus graph_cronjob_status(const json& cronjob) {
  if (lj::bool_at(cronjob, "spec", "suspend")) return {status_warning, "Suspended"};
  return {status_ready, "Scheduled"};
}

GraphStatus graph_claim_status(const json& claim) {
  const std::string_view phase = lj::opt_str_at(claim, "status", "phase").value_or("Unknown");
  // Any phase not matched below keeps Unknown as its status, yet its own text still appears as the
  // detail.
  std::string_view status = status_unknown;
  if (phase == "Bound") {
    status = status_ready;
  } else if (phase == "Pending") {
    status = status_warning;
  } else if (phase == "Lost") {
    status = status_failed;
  }
  return {status, std::string(phase)};
}

GraphStatus graph_namespace_status(const json& namespace_object) {
  // Either sign is enough, the deletion timestamp or the phase.
  if (lj::member_at(namespace_object, "metadata", "deletionTimestamp") != nullptr ||
      lj::str_at(namespace_object, "status", "phase") == "Terminating")
    return {status_warning, "Terminating"};
  return {status_ready, std::string()};
}

GraphStatus graph_service_status(std::size_t selector_entries, std::size_t serving_pods) {
  // Without a selector the endpoints are managed outside the Service (the
  // API server's own, or an operator's), so no pod count says anything.
  if (selector_entries == 0) return {status_unknown, std::string()};
  // A selector that matches no serving pod gives Failed with "0 endpoint(s)".
  return {serving_pods > 0 ? status_ready : status_failed,
          std::to_string(serving_pods) + " endpoint(s)"};
}

// The detail counts the names referred to, not those found: 3 names with 2 resolved give Warning
// and "3 backend(s)". Both arguments must count the same set of names for the comparison to hold.
GraphStatus graph_ingress_status(std::size_t backend_names, std::size_t resolved_names) {
  std::string detail = std::to_string(backend_names) + " backend(s)";
  if (backend_names == 0) return {status_unknown, std::move(detail)};
  if (resolved_names < backend_names) return {status_warning, std::move(detail)};
  return {status_ready, std::move(detail)};
}

std::optional<Instant> creation_time(const json& object) {
  const auto text = lj::opt_str_at(object, "metadata", "creationTimestamp");
  if (!text) return std::nullopt;
  auto parsed = platform::text::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::string> compact_age_text(std::optional<Instant> created, Instant now) {
  if (!created) return std::nullopt;
  // Tested before the subtraction, so the difference below cannot be negative.
  if (*created > now) return "0s";
  // Whole seconds, saturating: times near the ends of the range must not wrap.
  std::int64_t seconds = 0;
  // The builtin returns true on overflow. As created is not after now, only the upper end can be
  // passed, hence the maximum.
  if (__builtin_sub_overflow(now.seconds, created->seconds, &seconds)) {
    seconds = std::numeric_limits<std::int64_t>::max();
  } else if (now.nanoseconds < created->nanoseconds) {
    // Borrows for the fraction: from 10.9 s to 12.1 s the seconds differ by 2, but only 1 whole
    // second has passed.
    seconds -= 1;
  }
  // Integer division drops the remainder: 90000 seconds give "1d" and 3599 give "59m".
  if (seconds >= 86'400) return std::to_string(seconds / 86'400) + "d";
  if (seconds >= 3'600) return std::to_string(seconds / 3'600) + "h";
  if (seconds < 60) return std::to_string(seconds) + "s";
  return std::to_string(seconds / 60) + "m";
}

}  // namespace tarvelin::core
