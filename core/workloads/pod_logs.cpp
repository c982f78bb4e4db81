#include "core/workloads/pod_logs.hpp"

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <nlohmann/json.hpp>

#include "core/cluster/k8s_client.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/resource.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace kube = platform::kube;
using boost::asio::awaitable;
using nlohmann::json;

namespace {

constexpr const char* log_target = "tarvelin_core::pod_logs";

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

const json* status_named(const json* statuses, const std::string& name) {
  if (statuses == nullptr || !statuses->is_array()) return nullptr;
  for (const auto& status : *statuses) {
    if (const auto n = text_member(status, "name"); n && *n == name) return &status;
  }
  return nullptr;
}

ContainerBrief brief_of(const std::string& name, const json* status) {
  ContainerBrief brief;
  brief.name = name;
  if (status == nullptr) return brief;
  if (const json* count = member(*status, "restartCount"); count && count->is_number_integer()) {
    brief.restart_count = count->get<std::int32_t>();
  }
  if (const json* state = member(*status, "state")) {
    const json* running = member(*state, "running");
    brief.running = running != nullptr && !running->is_null();
  }
  if (const json* last = member(*status, "lastState")) {
    if (const json* terminated = member(*last, "terminated")) {
      brief.last_termination_reason = text_member(*terminated, "reason");
    }
  }
  return brief;
}

std::optional<std::string> created_z(const json& metadata) {
  const auto text = text_member(metadata, "creationTimestamp");
  if (!text) return std::nullopt;
  auto at = platform::text::parse_rfc3339(*text);
  if (!at) return text;
  return platform::text::rfc3339_z(*at);
}

}  // namespace

PodContainers pod_containers(const json& pod) {
  PodContainers out;
  const json empty = json::object();
  const json* metadata = member(pod, "metadata");
  const json* spec = member(pod, "spec");
  const json* status = member(pod, "status");
  const json* statuses = status ? member(*status, "containerStatuses") : nullptr;
  if (const json* containers = spec ? member(*spec, "containers") : nullptr;
      containers && containers->is_array()) {
    for (const auto& container : *containers) {
      const auto name = text_member(container, "name");
      if (!name) continue;
      out.containers.push_back(brief_of(*name, status_named(statuses, *name)));
    }
  }
  std::optional<std::string> annotated;
  if (metadata) {
    if (const json* annotations = member(*metadata, "annotations")) {
      annotated = text_member(*annotations, default_container_annotation);
    }
    out.created = created_z(*metadata);
  }
  for (const auto& brief : out.containers) {
    if (annotated && brief.name == *annotated) out.default_container = brief.name;
  }
  if (!out.default_container && !out.containers.empty()) {
    out.default_container = out.containers.front().name;
  }
  if (status) out.phase = text_member(*status, "phase");
  return out;
}

awaitable<Result<PodContainers>> resolve_default_container(std::string context,
                                                           std::string namespace_name,
                                                           std::string pod) {
  auto lookup = client_for_context(std::move(context));
  Result<kube::Client> client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto read = kube::get_object(std::move(*client), kube::kinds::pod(),
                               kube::Namespace(std::move(namespace_name)), std::move(pod));
  kube::KubeResult<json> object = co_await std::move(read);
  if (!object) co_return fail(std::move(object.error().text));
  co_return pod_containers(*object);
}

awaitable<void> pump_log_stream(kube::LineReader reader, std::string pod,
                                platform::async::StopReceiver stop,
                                platform::async::StopSender stop_keep,
                                platform::async::Sender<std::string> lines) {
  for (;;) {
    auto next = platform::async::until_stopped(reader.read_line(), stop);
    std::optional<kube::KubeResult<std::string>> line = co_await std::move(next);
    if (!line) break;
    if (!*line) {
      platform::log::log_error(log_target, "Error reading log stream of {}: {}", pod,
                               line->error().text);
      break;
    }
    if ((*line)->empty()) break;
    if (!lines.send(platform::text::utf8_lossy(**line))) break;
  }
  platform::log::log_info(log_target, "Log stream of {} ended", pod);
  reader.stream().cancel();
  stop_keep = platform::async::StopSender();
  lines = platform::async::Sender<std::string>();
}

}  // namespace tarvelin::core
