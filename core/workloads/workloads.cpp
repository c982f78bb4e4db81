/*
 * Carries out scale, restart and delete requests against a cluster as coroutines. An action enters
 * through run_action, which picks the operation by variant alternative; the operation obtains a
 * client for the context, builds a resource type and a body or options, and awaits the request
 * under the deadline. Scale and restart share one merge-patch helper. Failures travel back as
 * values, and only an error of the request itself can become NotFound; a failed client lookup or a
 * refused input is Failed.
 */
#include "core/workloads/workloads.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/kind_capabilities.hpp"
#include "core/cluster/kind_coords.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
using nlohmann::json;

constexpr std::string_view log_target = "tarvelin_core::workloads";
constexpr std::size_t max_name_bytes = 253;

// For failures found before a request is sent, so the kind is fixed to Failed.
ActionResult failed(std::string text) {
  return std::unexpected(ActionError{std::move(text), ActionFailure::Failed});
}

// The API server's own answer of 404 counts as "not there"; a missing
// context, credential plugin or file says "not found" too, but is a failure.
ActionResult from_kube_error(kube::KubeError error) {
  // Decided before the text is moved out, because the check reads the whole error.
  const bool not_found = kube::is_not_found(error);
  return std::unexpected(ActionError{std::move(error.text),
                                     not_found ? ActionFailure::NotFound : ActionFailure::Failed});
}

// The last field marks the type as namespaced, which holds for the apps/v1 workloads.
kube::ResourceType apps_type(std::string plural, std::string kind) {
  return {"apps", "v1", std::move(plural), std::move(kind), true};
}

// A merge patch changes just the fields named in the body and leaves the rest of the object alone,
// so callers send the smallest body that says what they want. The object needn't be read first.
boost::asio::awaitable<ActionResult> merge_patch(kube::Client client, kube::ResourceType type,
                                                 std::string namespace_name, std::string name,
                                                 json body) {
  auto request = kube::patch_object(std::move(client), std::move(type), std::move(namespace_name),
                                    std::move(name), kube::PatchKind::Merge, std::move(body),
                                    kube::PatchOptions{});
  auto answer = co_await with_kube_deadline(std::move(request));
  if (!answer) co_return from_kube_error(std::move(answer.error()));
  co_return ActionResult{};
}

}  // namespace

// The parameter what only labels the message. Length is counted in bytes, which equals characters
// for any name that passes, since the loop admits ASCII only. The first broken rule is the one
// reported: "My_app" stops at 'M'.
Result<void> validate_object_name(std::string_view what, std::string_view name) {
  const std::string head = "Invalid " + std::string(what) + " name '" + std::string(name) + "': ";
  if (name.empty() || name.size() > max_name_bytes) {
    return fail(head + "must be between 1 and 253 characters");
  }
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return fail(head + "only lowercase alphanumerics, '-' and '.' are allowed");
  }
  // Both pass the loop above, as '.' is an allowed character, so they need a check of their own.
  if (name == "." || name == "..") return fail(head + "'.' and '..' are not object names");
  return {};
}

// A version that already carries its group is not prefixed twice: "apps" with "apps/v1" stays
// "apps/v1", while "apps" with "v1" is joined.
std::string full_api_version(std::string_view group, std::string_view version) {
  if (group.empty() || version.find('/') != std::string_view::npos) return std::string(version);
  return std::string(group) + "/" + std::string(version);
}

// The annotation sits in the pod template, not on the workload itself: a changed template is what
// makes the controller replace its pods. The doubled braces matter too, since the JSON library
// builds an object only from a list of pairs that start with a string.
json restart_patch(platform::text::Instant now) {
  return {{"spec",
           {{"template",
             {{"metadata",
               {{"annotations",
                 {{"kubectl.kubernetes.io/restartedAt", platform::text::rfc3339_utc(now)}}}}}}}}}};
}

boost::asio::awaitable<ActionResult> set_deployment_replicas(std::string context,
                                                             std::string namespace_name,
                                                             std::string name,
                                                             std::int32_t replicas) {
  platform::log::log_info(
      log_target, "Scaling deployment '{}' in namespace '{}' to {} replicas on context '{}'", name,
      namespace_name, replicas, context);
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return failed(std::move(client.error()));
  json body = {{"spec", {{"replicas", replicas}}}};
  // The name is copied rather than moved because the success message below still needs it.
  auto patch = merge_patch(std::move(*client), apps_type("deployments", "Deployment"),
                           std::move(namespace_name), name, std::move(body));
  auto outcome = co_await std::move(patch);
  if (outcome) {
    platform::log::log_info(log_target, "Successfully scaled deployment '{}' to {} replicas", name,
                            replicas);
  }
  co_return outcome;
}

// Reads the whole Deployment and takes the count from its spec, not from its status, so the result
// is what was asked for and may differ from the pods running now.
boost::asio::awaitable<Result<std::int32_t>> read_deployment_replicas(std::string context,
                                                                      std::string namespace_name,
                                                                      std::string name) {
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  auto get = kube::get_object(std::move(*client), apps_type("deployments", "Deployment"),
                              std::move(namespace_name), std::move(name));
  auto object = co_await with_kube_deadline(std::move(get));
  if (!object) co_return fail(std::move(object.error().text));
  const json& body = *object;
  const auto spec = body.find("spec");
  if (spec == body.end() || !spec->is_object()) co_return 1;
  const auto replicas = spec->find("replicas");
  if (replicas == spec->end()) co_return 1;
  // Anything but an integer, such as null or "3", becomes -1 and meets the same refusal as a
  // negative count. Reading 64 bits first lets 2147483648 be refused instead of wrapping when
  // narrowed.
  const std::int64_t count = replicas->is_number_integer() ? replicas->get<std::int64_t>() : -1;
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) {
    co_return fail(std::string("spec.replicas of the Deployment is not a replica count"));
  }
  co_return static_cast<std::int32_t>(count);
}

// Both names are checked before the client is looked up, so a bad name costs no cluster work. An
// empty namespace fails here as well, which is how a restart action without a namespace is turned
// down.
boost::asio::awaitable<ActionResult> request_rollout_restart(std::string context, std::string kind,
                                                             std::string namespace_name,
                                                             std::string name) {
  if (auto valid = validate_object_name("namespace", namespace_name); !valid) {
    co_return failed(std::move(valid.error()));
  }
  if (auto valid = validate_object_name(kind, name); !valid) {
    co_return failed(std::move(valid.error()));
  }
  platform::log::log_info(log_target, "Restarting {} '{}' in namespace '{}' on context '{}'", kind,
                          name, namespace_name, context);
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return failed(std::move(client.error()));
  json body = restart_patch(platform::text::now());

  // Stays empty unless the kind is restartable and its group and version are known; either gap
  // leads to the same refusal. As this follows the client lookup, a failing context is reported
  // ahead of an unsupported kind.
  std::optional<kube::ResourceType> type;
  if (kind_capabilities(kind).restartable) {
    if (const auto coordinates = api_group_version_for_kind(kind)) {
      type = kube::ResourceType{std::string(coordinates->group), std::string(coordinates->version),
                                resource_plural_for_kind(kind), kind, true};
    }
  }
  if (!type) {
    platform::log::log_error(log_target, "Cannot restart unsupported kind '{}'", kind);
    co_return failed("Restart is only supported for Deployment, StatefulSet and DaemonSet, not '" +
                     kind + "'");
  }
  auto patch = merge_patch(std::move(*client), std::move(*type), std::move(namespace_name), name,
                           std::move(body));
  auto outcome = co_await std::move(patch);
  if (outcome) platform::log::log_info(log_target, "Successfully restarted {} '{}'", kind, name);
  co_return outcome;
}

boost::asio::awaitable<ActionResult> delete_cluster_object(
    std::string context, std::string kind, std::string api_group, std::string api_version,
    std::string resource_plural, std::string name, std::optional<std::string> namespace_name) {
  platform::log::log_info(log_target, "Deleting {} '{}' in context '{}'", kind, name, context);
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return failed(std::move(client.error()));
  // Presence decides, not content: an empty string still marks the type as namespaced.
  const bool namespaced = namespace_name.has_value();
  kube::ResourceType type{std::move(api_group), std::move(api_version), std::move(resource_plural),
                          kind, namespaced};
  // As kubectl does: without a policy a Job's pods (and some controllers'
  // dependents) would be orphaned instead of collected.
  kube::DeleteOptions options;
  // With this policy the server removes the object first and its dependents are collected
  // afterwards, so success here doesn't mean that the pods are gone.
  options.propagation_policy = "Background";
  auto request = kube::delete_object(std::move(*client), std::move(type), std::move(namespace_name),
                                     name, std::move(options));
  auto answer = co_await with_kube_deadline(std::move(request));
  if (!answer) co_return from_kube_error(std::move(answer.error()));
  platform::log::log_info(log_target, "Successfully deleted {} '{}'", kind, name);
  co_return ActionResult{};
}

// Compiles only while every alternative has a target member. The reference points into the action
// and is valid no longer than it.
const ObjectRef& action_target(const ObjectAction& action) {
  return std::visit([](const auto& a) -> const ObjectRef& { return a.target; }, action);
}

// The action is held by value in the coroutine frame, so the references to its target stay valid
// across the awaits. A delete passes the optional namespace on unchanged, because its absence
// means a cluster-scoped object; scale and restart turn absence into an empty string.
boost::asio::awaitable<ActionResult> run_action(ObjectAction action) {
  if (auto* remove = std::get_if<DeleteAction>(&action)) {
    ObjectRef& t = remove->target;
    auto op = delete_cluster_object(t.context, t.kind, t.api_group, t.api_version,
                                    t.resource_plural, t.name, t.namespace_name);
    co_return co_await std::move(op);
  }
  if (auto* scale = std::get_if<ScaleAction>(&action)) {
    ObjectRef& t = scale->target;
    if (t.kind != "Deployment") {
      co_return failed("Scale is only supported for Deployment, not '" + t.kind + "'");
    }
    auto op =
        set_deployment_replicas(t.context, t.namespace_name.value_or(""), t.name, scale->replicas);
    co_return co_await std::move(op);
  }
  // Restart is what remains after the two checks above. An alternative added to the variant needs
  // its own branch before this line, or std::get throws.
  ObjectRef& t = std::get<RestartAction>(action).target;
  auto op = request_rollout_restart(t.context, t.kind, t.namespace_name.value_or(""), t.name);
  co_return co_await std::move(op);
}

}  // namespace tarvelin::core
