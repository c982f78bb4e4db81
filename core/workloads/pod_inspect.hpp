#pragma once

// Two reads of one pod: what its containers ask for and may use (requests
// and limits, summed and per container), and what it uses now (its entry of
// the metrics.k8s.io API). Each fails on its own; callers run both at once.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::platform::kube {
struct KubeError;
}

namespace tarvelin::core {

// Quantity texts exactly as the pod spec writes them ("250m", "512Mi").
struct ContainerResourceLimits {
  std::string name;
  std::optional<std::string> cpu_limit;
  std::optional<std::string> memory_limit;
  std::optional<std::string> cpu_request;
  std::optional<std::string> memory_request;
  friend bool operator==(const ContainerResourceLimits&, const ContainerResourceLimits&) = default;
};

// Sums over spec.containers (not init or ephemeral ones); a sum is
// absent when no container gave a readable value for it.
struct PodResourceLimits {
  std::optional<double> cpu_limit_millicores;
  std::optional<double> memory_limit_bytes;
  std::optional<double> cpu_request_millicores;
  std::optional<double> memory_request_bytes;
  std::string pod;
  std::string namespace_name;
  std::vector<ContainerResourceLimits> containers;
};

struct ContainerUsage {
  std::string name;
  std::string cpu;     // quantity text, such as 1234567n
  std::string memory;  // quantity text, such as 52344Ki
  friend bool operator==(const ContainerUsage&, const ContainerUsage&) = default;
};

// One PodMetrics entry. (core/usage's PodUsage is the usage figure of a row.)
struct PodUsageReading {
  std::string pod;
  std::string namespace_name;
  std::string timestamp;  // "unknown" when the entry has none
  std::vector<ContainerUsage> containers;
};

// Why a metrics read failed, from the API's structured answer, never from
// its text: metrics-server answers a pod it has no reading of with a 404
// NotFound Status, while a missing APIService leaves the path to the mux
// ("404 page not found", no Status) and an unavailable one answers 503.
enum class PodMetricsFailure : std::uint8_t { NoReading, MetricsApiMissing, Other };

struct PodMetricsError {
  PodMetricsFailure kind = PodMetricsFailure::Other;
  std::string text;  // "Metrics not available. Make sure metrics-server is installed: ..."
};

PodMetricsFailure classify_metrics_failure(const platform::kube::KubeError& error);

// spec.containers, in order.
std::vector<ContainerResourceLimits> container_resource_limits(const nlohmann::json& containers);

// One element of a PodMetrics entry's containers; none unless it has a
// string name and a usage object with string cpu and memory.
std::optional<ContainerUsage> read_container_usage(const nlohmann::json& element);

// A PodMetrics object as read.
PodUsageReading pod_usage_from_json(const nlohmann::json& entry, std::string pod,
                                    std::string namespace_name);

boost::asio::awaitable<Result<PodResourceLimits>> fetch_pod_resource_bounds(
    std::string context, std::string namespace_name, std::string pod);

boost::asio::awaitable<std::expected<PodUsageReading, PodMetricsError>> fetch_pod_metrics(
    std::string context, std::string namespace_name, std::string pod);

}  // namespace tarvelin::core
