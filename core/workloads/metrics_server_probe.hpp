#pragma once

// The check of metrics-server in one context: a probe reads the APIService
// v1beta1.metrics.k8s.io, the metrics-server Deployment, its pods and, when
// they do not serve, their recent logs and Warning events; a pure
// classification turns what was read into a MetricsServerState.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/workloads/metrics_server.hpp"
#include "platform/async/clock.hpp"
#include "platform/result.hpp"

namespace tarvelin::platform::kube {
struct KubeError;
}

namespace tarvelin::core {

inline constexpr std::chrono::seconds metrics_server_check_deadline{15};

struct PodWaiting {
  std::string reason;
  std::optional<std::string> message;
  friend bool operator==(const PodWaiting&, const PodWaiting&) = default;
};

struct ProbePod {
  std::string name;
  std::optional<PodWaiting> waiting;         // other than ContainerCreating
  std::optional<std::string> unschedulable;  // PodScheduled False: its message
  bool ready = false;
};

struct ProbeDeployment {
  std::string namespace_name;  // the namespace that was searched
  std::optional<std::string> name;
  std::vector<std::string> args;  // of the chosen container
  std::optional<std::string> image;
  std::int32_t ready_replicas = 0;
  bool helm = false;
};

struct ApiServiceRef {
  std::string namespace_name;
  std::string name;
};

struct ProbeApiService {
  std::optional<std::string> reason;   // of the Available condition
  std::optional<std::string> message;  // of the Available condition
  std::optional<ApiServiceRef> service;
  std::optional<bool> available;
};

struct MetricsServerProbe {
  std::vector<ProbePod> pods;
  std::vector<std::string> texts;  // per pod: its log, then its Warning messages
  std::optional<ProbeDeployment> deployment;
  std::optional<ProbeApiService> apiservice;
};

// "forbidden to read {what}: {status message}" for HTTP 403, else
// "cannot read {what}: {error text}".
std::string read_error_text(std::string_view what, const platform::kube::KubeError& error);

// The trimmed line when it reports that kubelet certificates cannot be
// verified (not an image pull's certificate problem).
std::optional<std::string> kubelet_certificate_line(std::string_view line);
std::optional<std::string> find_kubelet_certificate_failure(std::span<const std::string> texts);

bool is_metrics_server_deployment(const nlohmann::json& deployment,
                                  const std::optional<std::string>& expected_name);

// What a Deployment's image tag says: v0.7.2 of ".../metrics-server:v0.7.2".
std::optional<std::string> image_version(std::string_view image);

// Readers of the objects as the API returns them.
ProbeApiService probe_apiservice_from_json(const nlohmann::json& apiservice);
ProbeDeployment probe_deployment_from_json(const nlohmann::json& deployment,
                                           std::string namespace_name);
ProbePod probe_pod_from_json(const nlohmann::json& pod);

MetricsServerState classify_metrics_server(const MetricsServerProbe& probe);

boost::asio::awaitable<Result<MetricsServerProbe>> probe_metrics_server(std::string context);

// The probe under its 15 s deadline, then the classification; failures
// become Unknown, so this never fails.
boost::asio::awaitable<MetricsServerState> check_metrics_server(std::string context);
// The same with the deadline counted on `clock`, which must outlive the call.
boost::asio::awaitable<MetricsServerState> check_metrics_server(
    std::string context, const platform::async::Clock& clock);

}  // namespace tarvelin::core
