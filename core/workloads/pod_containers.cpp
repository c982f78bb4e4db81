/*
 * Turns a pod document into one brief per spec container plus the pod's default container,
 * creation time and phase. The public overloads and the coroutine that fetches the pod all end in
 * containers_of, so they follow the same rules. Fields that are absent or of the wrong type leave
 * their defaults instead of causing an error; the coroutine fails only when no client or no pod
 * could be had.
 */
#include "core/workloads/pod_containers.hpp"

#include <nlohmann/json.hpp>

#include "core/cluster/k8s_client.hpp"
#include "platform/kube/requests.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

namespace kube = platform::kube;
using nlohmann::json;

namespace {

constexpr std::string_view default_container_annotation = "kubectl.kubernetes.io/default-container";

std::optional<std::string> string_at(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

PodContainers containers_of(const json& pod) {
  PodContainers out;
  // Stands in for a missing section, so that the references below can bind without copying and the
  // lookups after them need no special case.
  const json empty = json::object();
  const json& metadata = pod.is_object() && pod.contains("metadata") ? pod["metadata"] : empty;
  const json& spec = pod.is_object() && pod.contains("spec") ? pod["spec"] : empty;
  const json& status = pod.is_object() && pod.contains("status") ? pod["status"] : empty;
  const json statuses =
      status.is_object() ? status.value("containerStatuses", json::array()) : json::array();
  const json list = spec.is_object() ? spec.value("containers", json::array()) : json::array();
  for (const auto& container : list) {
    ContainerBrief brief;
    brief.name = string_at(container, "name").value_or("");
    for (const auto& s : statuses) {
      // Statuses are matched by name, not by position. A container without a status keeps restart
      // count 0 and running false.
      if (string_at(s, "name") != brief.name) continue;
      if (s.contains("restartCount") && s["restartCount"].is_number_integer())
        brief.restart_count = s["restartCount"].get<std::int32_t>();
      if (s.contains("state") && s["state"].is_object())
        brief.running = s["state"].contains("running");
      // Independent of the current state: a container that runs again after an OOMKilled exit has
      // running true and the reason "OOMKilled".
      if (s.contains("lastState") && s["lastState"].is_object() &&
          s["lastState"].contains("terminated"))
        brief.last_termination_reason = string_at(s["lastState"]["terminated"], "reason");
      break;  // the first status of that name
    }
    out.containers.push_back(std::move(brief));
  }
  if (metadata.is_object() && metadata.contains("annotations")) {
    // The name counts only if it is in the list just built. With containers app and proxy, an
    // annotation naming "setup" matches nothing and app is chosen below.
    if (auto named = string_at(metadata["annotations"], default_container_annotation)) {
      for (const auto& c : out.containers) {
        if (c.name == *named) out.default_container = c.name;
      }
    }
  }
  if (!out.default_container && !out.containers.empty())
    out.default_container = out.containers.front().name;
  // A timestamp that does not parse leaves `created` empty rather than passing the raw text on.
  if (auto created = string_at(metadata, "creationTimestamp")) {
    if (auto at = platform::text::parse_rfc3339(*created))
      out.created = platform::text::rfc3339_z(*at);
  }
  out.phase = string_at(status, "phase");
  return out;
}

}  // namespace

PodContainers pod_containers_of(const json& pod) { return containers_of(pod); }

PodContainers pod_containers_of(std::string_view pod_json) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an
  // object, so the result has no containers and no default.
  return containers_of(json::parse(pod_json, nullptr, false));
}

// The strings are taken by value so that the coroutine frame owns them while it is suspended.
boost::asio::awaitable<Result<PodContainers>> resolve_default_container(std::string context,
                                                                        std::string namespace_name,
                                                                        std::string pod) {
  auto client_op = client_for_context(std::move(context));
  auto client = co_await std::move(client_op);
  if (!client) co_return fail(std::move(client.error()));
  auto get = kube::get_object(std::move(*client), kube::kinds::pod(), std::move(namespace_name),
                              std::move(pod));
  auto object = co_await with_kube_deadline(std::move(get));
  if (!object) co_return fail(kube::error_sentence(object.error()));
  co_return containers_of(*object);
}

}  // namespace tarvelin::core
