#pragma once

// The write actions on cluster objects that the object list and the MCP
// tools share: scale a Deployment, ask a workload for a rolling restart,
// delete any object. Each sends one request under the cluster deadline,
// logs its start and success, and never retries.

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/cluster/object_ref.hpp"
#include "platform/result.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

// [SECTION] Names, versions and the restart patch

// 1 to 253 bytes of a-z, 0-9, '-' and '.', and not "." or "..", which would
// address another path once put into a URL.
Result<void> validate_object_name(std::string_view what, std::string_view name);

// "apps/v1"; the bare version for the core group or a version holding "/".
std::string full_api_version(std::string_view group, std::string_view version);

// {"spec":{"template":{"metadata":{"annotations":{
//   "kubectl.kubernetes.io/restartedAt": "<now, UTC, +00:00>"}}}}}
nlohmann::json restart_patch(platform::text::Instant now);

// [SECTION] Actions

// Callers branch on the kind, never on the text.
enum class ActionFailure : std::uint8_t {
  Failed,
  NotFound,  // the API server answered the request itself with 404 / NotFound
};

struct ActionError {
  std::string text;
  ActionFailure kind = ActionFailure::Failed;

  friend bool operator==(const ActionError&, const ActionError&) = default;
};

using ActionResult = std::expected<void, ActionError>;

boost::asio::awaitable<ActionResult> set_deployment_replicas(std::string context,
                                                             std::string namespace_name,
                                                             std::string name,
                                                             std::int32_t replicas);

// The replica count a Deployment asks for now (its spec; 1 when unset, as
// the API server defaults it).
boost::asio::awaitable<Result<std::int32_t>> read_deployment_replicas(std::string context,
                                                                      std::string namespace_name,
                                                                      std::string name);

// Deployment, StatefulSet or DaemonSet (exact spelling); names are checked first.
boost::asio::awaitable<ActionResult> request_rollout_restart(std::string context, std::string kind,
                                                             std::string namespace_name,
                                                             std::string name);

// Without a namespace the cluster-scoped object is addressed; the caller's
// coordinates are trusted, no discovery is made.
boost::asio::awaitable<ActionResult> delete_cluster_object(
    std::string context, std::string kind, std::string api_group, std::string api_version,
    std::string resource_plural, std::string name, std::optional<std::string> namespace_name);

struct DeleteAction {
  ObjectRef target;
  friend bool operator==(const DeleteAction&, const DeleteAction&) = default;
};
struct ScaleAction {
  ObjectRef target;
  std::int32_t replicas = 0;
  friend bool operator==(const ScaleAction&, const ScaleAction&) = default;
};
struct RestartAction {
  ObjectRef target;
  friend bool operator==(const RestartAction&, const RestartAction&) = default;
};

// One action of the object list, in this order: Delete, Scale, Restart.
using ObjectAction = std::variant<DeleteAction, ScaleAction, RestartAction>;

const ObjectRef& action_target(const ObjectAction& action);

// Scale refuses any kind but Deployment instead of patching a Deployment
// that happens to share the name.
boost::asio::awaitable<ActionResult> run_action(ObjectAction action);

}  // namespace tarvelin::core
