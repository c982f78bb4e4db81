/*
 * Builds the status row of one pod and computes the requests and limits that node sums use as
 * well. pod_status_row draws everything together: kubectl-style status, readiness and restarts
 * from shared helpers, the bounds from pod_requests_limits, and measured usage from a map keyed by
 * namespace and name. Optional values stay unset when the pod does not state them, so "not set"
 * and 0 remain distinct through the sums. The current time is passed in, so the same input gives
 * the same row.
 */
#include "core/diagnosis/diagnostics_pods.hpp"

#include <algorithm>
#include <limits>

#include "core/diagnosis/diagnostics_read.hpp"
#include "core/usage/usage_metrics.hpp"

namespace tarvelin::core {
namespace {

using namespace diag_read;

// Gives nothing both when the entry is missing and when the parser rejects its text.
template <class Read>
std::optional<double> quantity_at(const json& container, const char* list, const char* resource,
                                  Read read) {
  const auto text = pj::opt_str_at(container, "resources", list, resource);
  if (!text) return std::nullopt;
  return read(*text);
}

// The total stays unset until the first value arrives, so a pod where no container states a limit
// has no limit rather than a limit of 0.
void add_to(std::optional<double>& total, const std::optional<double>& value) {
  if (value) total = total.value_or(0.0) + *value;
}

// Same rule for unset values as add_to, but keeps the larger one.
void max_into(std::optional<double>& total, const std::optional<double>& value) {
  if (value) total = total ? std::max(*total, *value) : *value;
}

// Zero and negative values add nothing. The sum is made in 64 bits, where a 32-bit total plus any
// positive int64 cannot overflow, and is then capped at the 32-bit maximum.
std::uint32_t saturating_add(std::uint32_t total, std::int64_t value) {
  if (value <= 0) return total;
  const std::uint64_t sum = std::uint64_t{total} + static_cast<std::uint64_t>(value);
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

// Answers only for a Pending pod, from its first PodScheduled condition with status "False"; that
// condition ends the search even if it has no message.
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

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Only the first Ready condition is used. When it is "True", or when there is none, the three row
// fields stay as they were; an empty status is reported as "Unknown".
void read_ready_condition(const json& pod, PodStatusRow& row) {
  for (const json& condition : pj::arr_at(pod, "status", "conditions")) {
    if (pj::opt_str_at(condition, "type") != "Ready") continue;
    const std::string status = text_or(condition, "", "status");
    if (status == "True") return;
    row.ready_condition_status = status.empty() ? "Unknown" : status;
    row.ready_condition_reason = non_empty(opt_text(condition, "reason"));
    row.ready_condition_message = non_empty(opt_text(condition, "message"));
    return;
  }
}

}  // namespace

ResourceBounds container_requests_limits(const json& container) {
  ResourceBounds bounds;
  if (member(container, "resources") == nullptr) return bounds;
  bounds.cpu_request_millicores = quantity_at(container, "requests", "cpu", quantity_to_millicores);
  bounds.cpu_limit_millicores = quantity_at(container, "limits", "cpu", quantity_to_millicores);
  bounds.memory_request_bytes = quantity_at(container, "requests", "memory", quantity_to_bytes);
  bounds.memory_limit_bytes = quantity_at(container, "limits", "memory", quantity_to_bytes);
  return bounds;
}

// Containers run together, so their values add up; init containers run before them, so each needs
// only to fit by itself. With containers at 100 and 200 millicores, an init container at 500 makes
// the pod's request 500, while one at 250 leaves it at 300. The sum must be complete before the
// maximum is taken.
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

// Brings a timestamp into one uniform UTC spelling; text that is not a valid RFC 3339 time gives
// nothing instead of being passed on.
std::optional<std::string> timestamp_text(std::optional<std::string_view> time) {
  if (!time) return std::nullopt;
  auto instant = platform::text::parse_rfc3339(*time);
  if (!instant) return std::nullopt;
  return platform::text::rfc3339_z(*instant);
}

// Missing texts get a fallback or stay unset, so even an almost empty pod object yields a row.
PodStatusRow pod_status_row(std::string_view context, const json& pod, const PodUsageMap& pod_usage,
                            std::int64_t now_unix) {
  PodStatusRow row;
  row.context = std::string(context);
  row.namespace_name = text_or(pod, "", "metadata", "namespace");
  row.name = text_or(pod, "", "metadata", "name");
  row.phase = text_or(pod, "Unknown", "status", "phase");
  row.status = kubectl_pod_status(pod);
  row.node = opt_text(pod, "spec", "nodeName");
  row.reason = opt_text(pod, "status", "reason");
  row.message = opt_text(pod, "status", "message");
  row.ready_condition_holds = pod_ready_condition_holds(pod);
  read_ready_condition(pod, row);
  // Kubernetes sets deletionTimestamp to the end of the grace period, so the period is subtracted
  // to get the moment deletion was requested: 12:00:30 with a grace of 30 seconds gives 12:00:00.
  if (auto due = opt_instant(pod, "metadata", "deletionTimestamp")) {
    const std::int64_t grace = pj::int_at(pod, "metadata", "deletionGracePeriodSeconds");
    // The clamp turns a negative grace into 0 and stops a huge one from moving the time before the
    // first second that can be written as RFC 3339. std::clamp needs its upper bound to be at
    // least 0, so this relies on the parsed time not lying before that second.
    due->seconds -=
        std::clamp<std::int64_t>(grace, 0, due->seconds - platform::text::first_rfc3339_second);
    row.deleting_since = platform::text::rfc3339_z(*due);
    row.deletion_overdue = pod_deletion_overdue(pod, now_unix);
  }
  const PodRestarts restarts = kubectl_pod_restarts(pod);
  // Without a terminated container both fields stay unset, which keeps "never terminated" apart
  // from exit code 0.
  if (const json* terminated = restarts.last_terminated) {
    row.last_termination_reason = opt_text(*terminated, "reason");
    row.last_exit_code = clamp_i32(pj::int_at(*terminated, "exitCode"));
  }
  row.qos_class = opt_text(pod, "status", "qosClass");
  row.scheduling_message = scheduling_message(pod);
  const json& owners = pj::arr_at(pod, "metadata", "ownerReferences");
  // Only the first owner reference is shown.
  if (!owners.empty()) row.owner = kind_slash_name(owners.front());
  // A pod without a creation time gets age 0, not the whole epoch.
  if (auto created = opt_instant(pod, "metadata", "creationTimestamp")) {
    std::int64_t age = 0;
    // The builtin returns true when the difference does not fit 64 bits. That can happen downwards
    // only with a negative now and upwards only with a non-negative one, so the sign of now picks
    // the limit.
    if (__builtin_sub_overflow(now_unix, created->seconds, &age))
      age = now_unix < 0 ? std::numeric_limits<std::int64_t>::min()
                         : std::numeric_limits<std::int64_t>::max();
    // A creation time ahead of now counts as age 0: with now 1000, a pod created at 400 is 600
    // seconds old and one created at 1500 is 0.
    row.age_seconds = std::max<std::int64_t>(age, 0);
  }
  // The READY kubectl prints, as the object list shows it.
  const PodReadyCount ready = kubectl_pod_ready(pod);
  // Starting from 0, saturating_add serves as a conversion to 32 bits: a negative count becomes 0
  // and one that is too large becomes the maximum.
  row.ready_containers = saturating_add(0, ready.ready);
  row.total_containers = saturating_add(0, ready.total);
  row.restarts = saturating_add(0, restarts.count);
  const ResourceBounds bounds = pod_requests_limits(pod);
  row.cpu_request_millicores = bounds.cpu_request_millicores;
  row.cpu_limit_millicores = bounds.cpu_limit_millicores;
  row.memory_request_bytes = bounds.memory_request_bytes;
  row.memory_limit_bytes = bounds.memory_limit_bytes;
  // A pod without measurements keeps both usage fields unset instead of showing 0.
  if (const PodUsage* usage = find_pod_usage(pod_usage, row.namespace_name, row.name)) {
    row.cpu_usage_millicores = usage->cpu_millicores;
    row.memory_usage_bytes = usage->memory_bytes;
  }
  return row;
}

}  // namespace tarvelin::core
