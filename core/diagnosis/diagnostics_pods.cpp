#include "core/diagnosis/diagnostics_pods.hpp"

#include <algorithm>
#include <limits>

#include "core/diagnosis/diagnostics_read.hpp"

namespace tarvelin::core {
namespace {

using namespace diag_read;

std::string decimal(std::int64_t value) { return std::to_string(value); }

// "Signal:9" / "ExitCode:1" (with `prefix` "Init:" for init containers), or
// the terminated reason when it has one.
std::string terminated_text(const json& terminated, std::string_view prefix) {
  if (auto reason = non_empty_text(terminated, "reason")) return std::string(prefix) + *reason;
  const std::int64_t signal = pj::int_at(terminated, "signal");
  if (signal != 0) return std::string(prefix) + "Signal:" + decimal(signal);
  return std::string(prefix) + "ExitCode:" + decimal(pj::int_at(terminated, "exitCode"));
}

bool condition_is_true(const json& status, std::string_view type) {
  for (const json& condition : pj::arr_at(status, "conditions"))
    if (pj::opt_str_at(condition, "type") == type)
      return pj::opt_str_at(condition, "status") == "True";
  return false;
}

// A sidecar: an init container that restarts with the pod.
bool restartable_init(const json& spec, std::string_view name) {
  for (const json& container : pj::arr_at(spec, "initContainers"))
    if (pj::opt_str_at(container, "name") == name)
      return pj::opt_str_at(container, "restartPolicy") == "Always";
  return false;
}

// The text of the init container that holds the pod back, if one does: the
// first that has not exited 0, a started sidecar aside. One that is still
// running (or has no state) counts by its position in spec.initContainers.
std::optional<std::string> init_container_status(const json& spec, const json& status) {
  const json& statuses = pj::arr_at(status, "initContainerStatuses");
  const std::size_t count = pj::arr_at(spec, "initContainers").size();
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const json* terminated = member(statuses[i], "state", "terminated");
    if (terminated != nullptr && pj::int_at(*terminated, "exitCode") == 0) continue;
    if (restartable_init(spec, text_or(statuses[i], "", "name")) &&
        pj::bool_at(statuses[i], "started"))
      continue;
    if (terminated != nullptr) return terminated_text(*terminated, "Init:");
    auto reason = non_empty_text(statuses[i], "state", "waiting", "reason");
    if (reason && *reason != "PodInitializing") return "Init:" + *reason;
    return "Init:" + std::to_string(i) + "/" + std::to_string(count);
  }
  return std::nullopt;
}

template <class Read>
std::optional<double> quantity_at(const json& container, const char* list, const char* resource,
                                  Read read) {
  const auto text = pj::opt_str_at(container, "resources", list, resource);
  if (!text) return std::nullopt;
  return read(*text);
}

void add_to(std::optional<double>& total, const std::optional<double>& value) {
  if (value) total = total.value_or(0.0) + *value;
}

void max_into(std::optional<double>& total, const std::optional<double>& value) {
  if (value) total = total ? std::max(*total, *value) : *value;
}

std::uint32_t saturating_add(std::uint32_t total, std::int64_t value) {
  if (value <= 0) return total;
  const std::uint64_t sum = std::uint64_t{total} + static_cast<std::uint64_t>(value);
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

// The first container status whose last state terminated, else the first
// whose current state did.
const json* last_termination(const json& pod) {
  const json& statuses = pj::arr_at(pod, "status", "containerStatuses");
  for (const json& status : statuses) {
    if (const json* t = member(status, "lastState", "terminated")) return t;
  }
  for (const json& status : statuses) {
    if (const json* t = member(status, "state", "terminated")) return t;
  }
  return nullptr;
}

std::optional<std::string> scheduling_message(const json& pod) {
  if (pj::opt_str_at(pod, "status", "phase") != "Pending") return std::nullopt;
  for (const json& condition : pj::arr_at(pod, "status", "conditions")) {
    if (pj::opt_str_at(condition, "type") == "PodScheduled" &&
        pj::opt_str_at(condition, "status") == "False") {
      return opt_text(condition, "message");
    }
  }
  return std::nullopt;
}

}  // namespace

std::string kubectl_pod_status(const json& pod) {
  const json* status = member(pod, "status");
  const std::string phase = status ? text_or(*status, "Unknown", "phase") : "Unknown";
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
      for (auto it = statuses.rbegin(); it != statuses.rend(); ++it) {
        if (auto reason = non_empty_text(*it, "state", "waiting", "reason")) {
          text = *reason;
        } else if (const json* terminated = member(*it, "state", "terminated")) {
          text = terminated_text(*terminated, "");
        } else if (member(*it, "state", "running") != nullptr && pj::bool_at(*it, "ready")) {
          ready_running = true;
        }
      }
      if (text == "Completed" && ready_running)
        text = condition_is_true(*status, "Ready") ? "Running" : "NotReady";
    }
  }
  if (member(pod, "metadata", "deletionTimestamp") != nullptr) {
    if (status && pj::opt_str_at(*status, "reason") == "NodeLost") return "Unknown";
    if (phase != "Succeeded" && phase != "Failed") return "Terminating";
  }
  return text;
}

ResourceBounds container_requests_limits(const json& container) {
  ResourceBounds bounds;
  if (member(container, "resources") == nullptr) return bounds;
  bounds.cpu_request_millicores = quantity_at(container, "requests", "cpu", quantity_to_millicores);
  bounds.cpu_limit_millicores = quantity_at(container, "limits", "cpu", quantity_to_millicores);
  bounds.memory_request_bytes = quantity_at(container, "requests", "memory", quantity_to_bytes);
  bounds.memory_limit_bytes = quantity_at(container, "limits", "memory", quantity_to_bytes);
  return bounds;
}

ResourceBounds pod_requests_limits(const json& pod) {
  ResourceBounds total;
  const json* spec = member(pod, "spec");
  if (spec == nullptr) return total;
  for (const json& container : pj::arr_at(*spec, "containers")) {
    const ResourceBounds one = container_requests_limits(container);
    add_to(total.cpu_request_millicores, one.cpu_request_millicores);
    add_to(total.cpu_limit_millicores, one.cpu_limit_millicores);
    add_to(total.memory_request_bytes, one.memory_request_bytes);
    add_to(total.memory_limit_bytes, one.memory_limit_bytes);
  }
  for (const json& container : pj::arr_at(*spec, "initContainers")) {
    const ResourceBounds one = container_requests_limits(container);
    max_into(total.cpu_request_millicores, one.cpu_request_millicores);
    max_into(total.cpu_limit_millicores, one.cpu_limit_millicores);
    max_into(total.memory_request_bytes, one.memory_request_bytes);
    max_into(total.memory_limit_bytes, one.memory_limit_bytes);
  }
  return total;
}

std::pair<double, double> usage_from_json(const json& usage) {
  const auto cpu = pj::opt_str_at(usage, "cpu");
  const auto memory = pj::opt_str_at(usage, "memory");
  return {cpu ? quantity_to_millicores(*cpu).value_or(0.0) : 0.0,
          memory ? quantity_to_bytes(*memory).value_or(0.0) : 0.0};
}

std::optional<std::string> timestamp_text(std::optional<std::string_view> time) {
  if (!time) return std::nullopt;
  auto instant = platform::text::parse_rfc3339(*time);
  if (!instant) return std::nullopt;
  return platform::text::rfc3339_z(*instant);
}

PodStatusRow pod_status_row(std::string_view context, const json& pod, const PodUsageMap& pod_usage,
                            std::int64_t now_unix) {
  PodStatusRow row;
  row.context = std::string(context);
  row.namespace_name = text_or(pod, "", "metadata", "namespace");
  row.name = text_or(pod, "", "metadata", "name");
  row.phase = text_or(pod, "Unknown", "status", "phase");
  row.status = kubectl_pod_status(pod);
  row.node = opt_text(pod, "spec", "nodeName");
  if (const json* terminated = last_termination(pod)) {
    row.last_termination_reason = opt_text(*terminated, "reason");
    row.last_exit_code = clamp_i32(pj::int_at(*terminated, "exitCode"));
  }
  row.qos_class = opt_text(pod, "status", "qosClass");
  row.scheduling_message = scheduling_message(pod);
  const json& owners = pj::arr_at(pod, "metadata", "ownerReferences");
  if (!owners.empty()) row.owner = kind_slash_name(owners.front());
  // A pod without a creation time gets age 0, not the whole epoch.
  if (auto created = opt_instant(pod, "metadata", "creationTimestamp")) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now_unix, created->seconds, &age))
      age = now_unix < 0 ? std::numeric_limits<std::int64_t>::min()
                         : std::numeric_limits<std::int64_t>::max();
    row.age_seconds = std::max<std::int64_t>(age, 0);
  }
  for (const json& status : pj::arr_at(pod, "status", "containerStatuses")) {
    if (pj::bool_at(status, "ready")) ++row.ready_containers;
    row.restarts = saturating_add(row.restarts, pj::int_at(status, "restartCount"));
  }
  row.total_containers = static_cast<std::uint32_t>(std::min<std::size_t>(
      pj::arr_at(pod, "spec", "containers").size(), std::numeric_limits<std::uint32_t>::max()));
  const ResourceBounds bounds = pod_requests_limits(pod);
  row.cpu_request_millicores = bounds.cpu_request_millicores;
  row.cpu_limit_millicores = bounds.cpu_limit_millicores;
  row.memory_request_bytes = bounds.memory_request_bytes;
  row.memory_limit_bytes = bounds.memory_limit_bytes;
  if (const PodUsage* usage = find_pod_usage(pod_usage, row.namespace_name, row.name)) {
    row.cpu_usage_millicores = usage->cpu_millicores;
    row.memory_usage_bytes = usage->memory_bytes;
  }
  return row;
}

}  // namespace tarvelin::core
