/*
 * Works out from a pod's JSON what kubectl prints as its status, restarts and ready count, and
 * sorts the pod into a health class. The three kubectl results share one question, which init
 * container holds the pod back, answered by blocking_init(); its answer and the Initialized
 * condition decide whether app containers count. pod_health() reads no JSON: the caller gathers
 * the status text, readiness and deletion facts first and passes them in. Absent fields take
 * fallbacks, so a pod without a status still gets an answer.
 */
#include "core/cluster/pod_status.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <vector>

#include "platform/json/lenient.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {
namespace {

namespace pj = platform::json;
using nlohmann::json;

template <class... Keys>
const json* member(const json& root, const Keys&... keys) {
  return pj::present_at(root, keys...);
}

template <class... Keys>
std::string text_or(const json& root, std::string_view fallback, const Keys&... keys) {
  return std::string(pj::opt_str_at(root, keys...).value_or(fallback));
}

// Treats an empty text like an absent one, so that callers go on to their next choice instead of
// printing nothing.
template <class... Keys>
std::optional<std::string> non_empty_text(const json& root, const Keys&... keys) {
  auto text = pj::opt_str_at(root, keys...);
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

// "Signal:9" / "ExitCode:1" (with `prefix` "Init:" for init containers), or
// the terminated reason when it has one.
std::string terminated_text(const json& terminated, std::string_view prefix) {
  if (auto reason = non_empty_text(terminated, "reason")) return std::string(prefix) + *reason;
  // The signal is tried before the exit code because a killed container has both: signal 9 with
  // exit code 137 reads "Signal:9".
  const std::int64_t signal = pj::int_at(terminated, "signal");
  if (signal != 0) return std::string(prefix) + "Signal:" + decimal(signal);
  return std::string(prefix) + "ExitCode:" + decimal(pj::int_at(terminated, "exitCode"));
}

// The first condition of the type decides, whatever a later one of the same type says;
// pod_is_ready() searches on instead.
bool condition_is_true(const json& status, std::string_view type) {
  for (const json& condition : pj::arr_at(status, "conditions"))
    if (pj::opt_str_at(condition, "type") == type)
      return pj::opt_str_at(condition, "status") == "True";
  return false;
}

// A sidecar: an init container that restarts with the pod.
bool restartable_init(const json& spec, std::string_view name) {
  // The restart policy stands in the spec, not in the container's status, so the two are matched
  // by name.
  for (const json& container : pj::arr_at(spec, "initContainers"))
    if (pj::opt_str_at(container, "name") == name)
      return pj::opt_str_at(container, "restartPolicy") == "Always";
  return false;
}

// The position of the init container that holds the pod back, if one
// does: the first that has not exited 0, a started sidecar aside.
std::optional<std::size_t> blocking_init(const json& spec, const json& statuses) {
  // With the first container exited 0, the second a started sidecar and the third waiting, the
  // result is 2. A container that exited with another code blocks even while it waits to be run
  // again.
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const json* terminated = member(statuses[i], "state", "terminated");
    if (terminated != nullptr && pj::int_at(*terminated, "exitCode") == 0) continue;
    if (restartable_init(spec, text_or(statuses[i], "", "name")) &&
        pj::bool_at(statuses[i], "started"))
      continue;
    return i;
  }
  return std::nullopt;
}

// The text of the init container that holds the pod back. One that is
// still running (or has no state) counts by its position in
// spec.initContainers.
std::optional<std::string> init_container_status(const json& spec, const json& status) {
  const json& statuses = pj::arr_at(status, "initContainerStatuses");
  const auto blocking = blocking_init(spec, statuses);
  if (!blocking) return std::nullopt;
  const json& held = statuses[*blocking];
  // blocking_init() passes over containers that exited 0, so an end seen here is a failed one.
  if (const json* terminated = member(held, "state", "terminated"))
    return terminated_text(*terminated, "Init:");
  auto reason = non_empty_text(held, "state", "waiting", "reason");
  // PodInitializing is the ordinary wait and says nothing of a problem, so it gives way to the
  // position: the second of three init containers reads "Init:1/3".
  if (reason && *reason != "PodInitializing") return "Init:" + *reason;
  return "Init:" + std::to_string(*blocking) + "/" +
         std::to_string(pj::arr_at(spec, "initContainers").size());
}

std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Two numbers overflow only when they have the same sign, so the sign of `b` alone tells which
  // limit was passed.
  return b < 0 ? std::numeric_limits<std::int64_t>::min()
               : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

std::string kubectl_pod_status(const json& pod) {
  const json* status = member(pod, "status");
  const std::string phase = status ? text_or(*status, "Unknown", "phase") : "Unknown";
  // The text is built in layers, each replacing the one before: phase, the pod's reason, a
  // scheduling gate, the init containers, the app containers and last the deletion. Moving a step
  // changes which one wins.
  std::string text = status ? non_empty_text(*status, "reason").value_or(phase) : phase;
  if (status) {
    for (const json& condition : pj::arr_at(*status, "conditions"))
      if (pj::opt_str_at(condition, "type") == "PodScheduled" &&
          pj::opt_str_at(condition, "reason") == "SchedulingGated")
        text = "SchedulingGated";
    const json& spec = pj::obj_at(pod, "spec");
    const auto init = init_container_status(spec, *status);
    if (init) text = *init;
    // An initialised pod shows its app containers' waits and ends even while
    // an init container reports a failure (as after a node restart).
    if (!init || condition_is_true(*status, "Initialized")) {
      bool ready_running = false;
      const json& statuses = pj::arr_at(*status, "containerStatuses");
      // Walks backwards so that the first listed container with something to report has the last
      // word: with the first in CrashLoopBackOff and the second Completed, the text is
      // "CrashLoopBackOff".
      for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
        if (auto reason = non_empty_text(*it, "state", "waiting", "reason")) {
          text = *reason;
        } else if (const json* terminated = member(*it, "state", "terminated")) {
          text = terminated_text(*terminated, "");
        } else if (member(*it, "state", "running") != nullptr && pj::bool_at(*it, "ready")) {
          // A healthy container leaves the text alone and is just remembered, so it cannot hide
          // another container's wait or end.
          ready_running = true;
        }
      }
      // One container that ended cleanly beside one still running and ready does not make the pod
      // Completed; the Ready condition then chooses between the two texts.
      if (text == "Completed" && ready_running)
        text = condition_is_true(*status, "Ready") ? "Running" : "NotReady";
    }
  }
  // Deletion is looked at last because it overrides the container texts. A pod whose phase is
  // already Succeeded or Failed keeps its text, such as "Completed", while it waits to be removed.
  if (member(pod, "metadata", "deletionTimestamp") != nullptr) {
    if (status && pj::opt_str_at(*status, "reason") == "NodeLost") return "Unknown";
    if (phase != "Succeeded" && phase != "Failed") return "Terminating";
  }
  return text;
}

bool pod_is_ready(const json& pod) {
  const json* conditions = pj::member_at(pod, "status", "conditions");
  if (conditions == nullptr || !conditions->is_array()) return false;
  for (const json& condition : *conditions)
    if (pj::opt_str_at(condition, "type") == "Ready" &&
        pj::opt_str_at(condition, "status") == "True")
      return true;
  return false;
}

bool pod_ready_condition_holds(const json& pod) {
  return pj::arr_at(pod, "status", "conditions").empty() || pod_is_ready(pod);
}

std::vector<const json*> kubectl_counted_containers(const json& pod) {
  std::vector<const json*> counted;
  const json* status = member(pod, "status");
  if (status == nullptr) return counted;
  const json& spec = pj::obj_at(pod, "spec");
  const json& init_statuses = pj::arr_at(*status, "initContainerStatuses");
  const auto blocking = blocking_init(spec, init_statuses);
  // After a node restart an init container may block again while Initialized is still True; the
  // app containers are then counted as usual.
  const bool initializing = blocking && !condition_is_true(*status, "Initialized");
  // The init containers after the one holding the pod back have not run.
  const std::size_t init_seen = blocking ? *blocking + 1 : init_statuses.size();
  // With the second of three init containers blocking a pod not yet Initialized, the first two are
  // counted. Once the pod is past that stage, just the sidecars among them are.
  for (std::size_t i = 0; i < init_seen; ++i)
    if (initializing || restartable_init(spec, text_or(init_statuses[i], "", "name")))
      counted.push_back(&init_statuses[i]);
  if (!initializing)
    for (const json& container : pj::arr_at(*status, "containerStatuses"))
      counted.push_back(&container);
  return counted;
}

PodRestarts kubectl_pod_restarts(const json& pod) {
  PodRestarts out;
  const std::vector<const json*> counted = kubectl_counted_containers(pod);
  std::optional<platform::text::Instant> latest;
  for (const json* container : counted) {
    // The counts come from the pod's JSON and may be any number, so the sum stops at the limits of
    // the type instead of overflowing.
    out.count = saturating_sum(out.count, pj::int_at(*container, "restartCount"));
    const json* ended = member(*container, "lastState", "terminated");
    if (ended == nullptr) continue;
    const auto at = platform::text::rfc3339_instant(pj::str_at(*ended, "finishedAt"));
    // The first end found is taken even when its time does not read, so that there is something to
    // show. A later one replaces it if its time reads and is newer than the latest known; equal
    // times keep the earlier container.
    if (out.last_terminated == nullptr || (at && (!latest || *at > *latest))) {
      out.last_terminated = ended;
      if (at) latest = at;
    }
  }
  // No counted container has an earlier run on record, so a container that ended without a restart
  // explains the state.
  if (out.last_terminated == nullptr)
    for (const json* container : counted)
      if (const json* ended = member(*container, "state", "terminated")) {
        out.last_terminated = ended;
        break;
      }
  return out;
}

PodReadyCount kubectl_pod_ready(const json& pod) {
  PodReadyCount out;
  const json& spec = pj::obj_at(pod, "spec");
  const json& init_specs = pj::arr_at(spec, "initContainers");
  // The total comes from the spec and the ready count from the statuses, so a pod with one app
  // container and one sidecar reads 0 of 2 before any status arrives.
  out.total = static_cast<std::int64_t>(pj::arr_at(spec, "containers").size());
  for (const json& container : init_specs)
    if (pj::opt_str_at(container, "restartPolicy") == "Always") ++out.total;
  const json* status = member(pod, "status");
  if (status == nullptr) return out;
  const json& init_statuses = pj::arr_at(*status, "initContainerStatuses");
  const auto blocking = blocking_init(spec, init_statuses);
  // Stops before the blocking container, where kubectl_counted_containers() includes it.
  const std::size_t init_seen = blocking.value_or(init_statuses.size());
  for (std::size_t i = 0; i < init_seen; ++i)
    if (restartable_init(spec, text_or(init_statuses[i], "", "name")) &&
        pj::bool_at(init_statuses[i], "ready"))
      ++out.ready;
  // The app containers have not started yet, so the ready sidecars are the whole count.
  if (blocking && !condition_is_true(*status, "Initialized")) return out;
  for (const json& container : pj::arr_at(*status, "containerStatuses")) {
    // A waiting reason or an end outweighs the `ready` flag, so a flag left true does not count
    // such a container.
    if (non_empty_text(container, "state", "waiting", "reason") ||
        member(container, "state", "terminated") != nullptr)
      continue;
    if (member(container, "state", "running") != nullptr && pj::bool_at(container, "ready"))
      ++out.ready;
  }
  return out;
}

// Collects the signs of failure first, then picks the class from the top down. Failing comes
// before all others: an evicted pod that is also Terminating is reported as failing.
PodHealthVerdict pod_health(const PodHealthFacts& facts) {
  PodHealthVerdict out;
  out.ready = facts.containers_ready && facts.ready_condition_holds;
  std::string_view s = facts.status;
  // The kubelet's eviction ends the pod; kubectl then prints the last
  // container's state, which reads like a wait or a clean end. Nothing in
  // phase Failed comes back.
  bool failing = facts.reason == "Evicted" || facts.phase == "Failed";
  // Searches for the word anywhere in the text, so "Init:CrashLoopBackOff" and a reason such as
  // "StartError" are found too.
  for (std::string_view word :
       {"CrashLoopBackOff", "Error", "OOMKilled", "ImagePullBackOff", "ErrImagePull",
        "CreateContainerConfigError", "CreateContainerError", "InvalidImageName", "Failed",
        "Evicted", "ContainerStatusUnknown"})
    failing = failing || s.find(word) != std::string_view::npos;
  // A runtime that leaves the termination reason empty: kubectl prints the
  // exit code or the signal.
  const std::string_view bare = s.starts_with("Init:") ? s.substr(5) : s;
  // The prefix is cut off first, so "Init:ExitCode:1" is judged like "ExitCode:1" and counts as
  // failing, while a plain "ExitCode:0" is a clean end.
  const bool clean_exit = bare == "ExitCode:0";
  failing =
      failing || bare.starts_with("Signal:") || (bare.starts_with("ExitCode:") && !clean_exit);
  // A container of a Running pod that exited 0 is restarted; the pod has
  // not ended.
  const bool ended =
      (s == "Completed" || s == "Succeeded" || clean_exit) && facts.phase != "Running";
  if (failing) {
    out.health = PodHealth::failing;
  } else if (s == "Terminating") {
    out.health = facts.deletion_overdue ? PodHealth::stuck_terminating : PodHealth::terminating;
  } else if (ended) {
    out.health = PodHealth::ended;
  } else if (s == "Unknown") {
    out.health = PodHealth::lost;
  } else if (s == "Running" || (facts.phase == "Running" && (s == "Completed" || clean_exit))) {
    // A Running pod whose text is "Completed" or "ExitCode:0" is between two runs of a container,
    // so its readiness decides here too.
    out.health = out.ready ? PodHealth::serving : PodHealth::not_ready;
  } else {
    // Takes each status not named above, such as "Pending", "ContainerCreating" or "Init:0/2", so
    // a reason this code does not know reads as waiting.
    out.health = PodHealth::waiting;
  }
  return out;
}

bool pod_deletion_overdue(std::optional<std::string_view> deletion_timestamp,
                          std::int64_t now_unix) {
  if (!deletion_timestamp) return false;
  // With a deletion time of 1000 seconds and a slack of 30, the pod is not overdue at 1030 and is
  // at 1031.
  const auto due = platform::text::rfc3339_instant(*deletion_timestamp);
  // A time that reads lies within years 0 to 9999: adding the slack cannot overflow.
  return due && due->seconds + pod_deletion_slack_seconds < now_unix;
}

bool pod_deletion_overdue(const json& pod, std::int64_t now_unix) {
  return pod_deletion_overdue(pj::opt_str_at(pod, "metadata", "deletionTimestamp"), now_unix);
}

}  // namespace tarvelin::core
