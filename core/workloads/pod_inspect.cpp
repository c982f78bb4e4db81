/*
 * Fetches a pod's resource bounds and its current usage through two independent coroutines. Each
 * gets a client for the context, sends one GET under the kube deadline and hands the JSON to plain
 * functions that need no network. On the bounds path container_resource_limits collects the
 * quantity texts and summed adds them up; on the usage path pod_usage_from_json keeps the texts
 * unparsed. A failed usage read also goes through classify_metrics_failure, so that callers get a
 * kind besides the text.
 */
#include "core/workloads/pod_inspect.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/quantity.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace lj = platform::json;
using nlohmann::json;

constexpr std::string_view log_target = "tarvelin_core::pod_inspect";

// Lets the usage read go through the same get_object call as an ordinary pod, under the same
// namespace and name.
kube::ResourceType pod_metrics_type() {
  return {"metrics.k8s.io", "v1beta1", "pods", "PodMetrics", true};
}

// Returns an owned copy, so the entry stays valid after the parsed answer is gone.
std::optional<std::string> quantity_text(const json& container, const char* list, const char* key) {
  if (auto text = lj::opt_str_at(container, "resources", list, key)) return std::string(*text);
  return std::nullopt;
}

using Field = std::optional<std::string> ContainerResourceLimits::*;
using Parser = std::optional<double> (*)(std::string_view);

// Adds up one quantity, chosen by member pointer, over the containers. Missing and unreadable
// texts are skipped, so a total may cover just some of them: parsed values 250, none and 500 give
// 750. No readable value gives no total, which keeps "not set" apart from a real 0.
std::optional<double> summed(const std::vector<ContainerResourceLimits>& containers, Field field,
                             Parser parse) {
  std::optional<double> total;
  for (const auto& container : containers) {
    const auto& text = container.*field;
    if (!text) continue;
    const auto value = parse(*text);
    if (!value) continue;
    // The total comes into being with the first readable value; until then it stays empty.
    total = total.value_or(0.0) + *value;
  }
  return total;
}

// Rust's debug form of an optional float, as the log line has always read.
std::string debug_optional(const std::optional<double>& value) {
  if (!value) return "None";
  std::string number = fmt::format("{}", *value);
  // A whole number printed as "250" becomes "Some(250.0)". Texts with a point or an exponent stay
  // as they are, and the "n" in the set does the same for "nan" and "inf".
  if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
  return "Some(" + number + ")";
}

}  // namespace

PodMetricsFailure classify_metrics_failure(const kube::KubeError& error) {
  // Failures of another kind are not an API answer, so their HTTP status is not consulted.
  if (error.kind != kube::KubeErrorKind::Api) return PodMetricsFailure::Other;
  if (error.http_status == 503) return PodMetricsFailure::MetricsApiMissing;
  if (error.http_status == 404) {
    // The Status object is optional and must be tested before its reason is read. A 404 without
    // one, or with another reason, counts as a missing metrics API.
    const bool not_found_status = error.status && error.status->reason == "NotFound";
    return not_found_status ? PodMetricsFailure::NoReading : PodMetricsFailure::MetricsApiMissing;
  }
  // Other statuses end here: a 403, for example, is a matter of permissions and says nothing about
  // whether the metrics API exists.
  return PodMetricsFailure::Other;
}

// Adds an entry for each element, even one that sets no requests or limits, so the size of the
// result is the container count. Anything but an array gives an empty list.
std::vector<ContainerResourceLimits> container_resource_limits(const json& containers) {
  std::vector<ContainerResourceLimits> out;
  if (!containers.is_array()) return out;
  for (const auto& container : containers) {
    ContainerResourceLimits entry;
    entry.name = std::string(lj::str_at(container, "name"));
    entry.cpu_limit = quantity_text(container, "limits", "cpu");
    entry.memory_limit = quantity_text(container, "limits", "memory");
    entry.cpu_request = quantity_text(container, "requests", "cpu");
    entry.memory_request = quantity_text(container, "requests", "memory");
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<ContainerUsage> read_container_usage(const json& element) {
  const auto name = lj::opt_str_at(element, "name");
  const auto cpu = lj::opt_str_at(element, "usage", "cpu");
  const auto memory = lj::opt_str_at(element, "usage", "memory");
  // All three texts are required. An element with a name and cpu but no memory is dropped whole,
  // so a ContainerUsage never has a missing part.
  if (!name || !cpu || !memory) return std::nullopt;
  return ContainerUsage{std::string(*name), std::string(*cpu), std::string(*memory)};
}

// The pod and namespace come from the caller, not from the entry's metadata. Elements that
// read_container_usage rejects are left out without an error, so the list can be shorter than the
// entry's, or empty.
PodUsageReading pod_usage_from_json(const json& entry, std::string pod,
                                    std::string namespace_name) {
  PodUsageReading out;
  out.pod = std::move(pod);
  out.namespace_name = std::move(namespace_name);
  out.timestamp = std::string(lj::opt_str_at(entry, "timestamp").value_or("unknown"));
  const json* containers = lj::member_at(entry, "containers");
  if (containers && containers->is_array()) {
    for (const auto& element : *containers) {
      if (auto usage = read_container_usage(element)) out.containers.push_back(std::move(*usage));
    }
  }
  return out;
}

boost::asio::awaitable<Result<PodResourceLimits>> fetch_pod_resource_bounds(
    std::string context, std::string namespace_name, std::string pod) {
  platform::log::log_info(log_target,
                          "Fetching resource limits for pod '{}' in namespace '{}' (context: {})",
                          pod, namespace_name, context);
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  // The namespace and pod name are passed without a move because the error text, the log lines and
  // the result still need them.
  auto request = kube::get_object(std::move(*client), kube::kinds::pod(), namespace_name, pod);
  auto answer = co_await with_kube_deadline(std::move(request));
  if (!answer) {
    std::string text = fmt::format("Failed to get pod '{}': {}", pod, answer.error().text);
    platform::log::log_error(log_target, "{}", text);
    co_return fail(std::move(text));
  }
  PodResourceLimits limits;
  limits.pod = pod;
  limits.namespace_name = namespace_name;
  limits.containers = container_resource_limits(lj::arr_at(*answer, "spec", "containers"));
  // The four totals are computed from the entries just stored, so they and the per-container texts
  // describe the same answer.
  limits.cpu_limit_millicores =
      summed(limits.containers, &ContainerResourceLimits::cpu_limit, parse_cpu_quantity);
  limits.memory_limit_bytes =
      summed(limits.containers, &ContainerResourceLimits::memory_limit, parse_memory_quantity);
  limits.cpu_request_millicores =
      summed(limits.containers, &ContainerResourceLimits::cpu_request, parse_cpu_quantity);
  limits.memory_request_bytes =
      summed(limits.containers, &ContainerResourceLimits::memory_request, parse_memory_quantity);
  platform::log::log_info(
      log_target, "Fetched limits for pod '{}': {} containers, cpu limit {} m, memory limit {} B",
      pod, limits.containers.size(), debug_optional(limits.cpu_limit_millicores),
      debug_optional(limits.memory_limit_bytes));
  co_return limits;
}

boost::asio::awaitable<std::expected<PodUsageReading, PodMetricsError>> fetch_pod_metrics(
    std::string context, std::string namespace_name, std::string pod) {
  platform::log::log_info(log_target,
                          "Fetching metrics for pod '{}' in namespace '{}' (context: {})", pod,
                          namespace_name, context);
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) {
    // Without a client there is no API answer to classify, so the kind is Other and the client's
    // text goes out without the metrics-server advice.
    co_return std::unexpected(PodMetricsError{PodMetricsFailure::Other, std::move(client.error())});
  }
  auto request = kube::get_object(std::move(*client), pod_metrics_type(), namespace_name, pod);
  auto answer = co_await with_kube_deadline(std::move(request));
  if (!answer) {
    platform::log::log_error(log_target, "Failed to get metrics for pod '{}': {}", pod,
                             answer.error().text);
    // The text opens the same way whatever the cause, so a caller that has to tell a missing API
    // from a missing reading must look at the kind.
    co_return std::unexpected(PodMetricsError{
        classify_metrics_failure(answer.error()),
        "Metrics not available. Make sure metrics-server is installed: " + answer.error().text});
  }
  PodUsageReading usage = pod_usage_from_json(*answer, pod, namespace_name);
  platform::log::log_info(log_target, "Successfully fetched metrics for pod '{}': {} containers",
                          pod, usage.containers.size());
  co_return usage;
}

}  // namespace tarvelin::core
