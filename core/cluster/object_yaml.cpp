/*
 * Fetches one Kubernetes object and returns it as YAML text. The request is first resolved to
 * group, version and plural, filling gaps from what is known about the kind; then a client for the
 * context is obtained, the object is read under a deadline, its secret values are masked unless
 * the view reveals them, and the result is serialized. A failure at any of these awaited or
 * serializing steps is logged and returned as the error, and the later steps do not run.
 */
#include "core/cluster/object_yaml.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/kind_coords.hpp"
#include "core/cluster/secret_mask.hpp"
#include "core/cluster/yaml_writer.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
using platform::log::log_error;
using platform::log::log_info;

constexpr std::string_view log_target = "tarvelin_core::object_yaml";

std::string debug_form(const std::optional<std::string>& ns) {
  return ns ? "Some(\"" + *ns + "\")" : std::string("None");
}

}  // namespace

// A group in the request wins, and its version is then taken as given, without a lookup. With no
// group, the kind is looked up; an unknown kind keeps the empty group and the request's version.
ApiCoordinates object_api_coordinates(const ObjectRef& request) {
  ApiCoordinates out;
  if (!request.api_group.empty()) {
    out.group = request.api_group;
    out.version = request.api_version;
  } else if (auto known = api_group_version_for_kind(request.kind)) {
    out.group = std::string(known->group);
    // The request's version came with an empty group, so it is kept only if the kind belongs to
    // that group. For a kind found in "apps", the known version is used instead.
    out.version = known->group.empty() && !request.api_version.empty()
                      ? request.api_version
                      : std::string(known->version);
  } else {
    out.version = request.api_version;
  }
  out.plural = request.resource_plural.empty() ? resource_plural_for_kind(request.kind)
                                               : request.resource_plural;
  return out;
}

// With reveal set, the masking step is skipped and the placeholder is never read.
boost::asio::awaitable<Result<std::string>> get_object_yaml(ObjectRef request) {
  auto read = get_object_yaml(std::move(request), SecretView{.reveal = true, .placeholder = {}});
  auto text = co_await std::move(read);
  co_return text;
}

boost::asio::awaitable<Result<std::string>> get_object_yaml(ObjectRef request, SecretView view) {
  const ApiCoordinates coords = object_api_coordinates(request);
  std::optional<std::string> ns;
  // An empty namespace counts as none, so both lead to a cluster-scoped read.
  if (request.namespace_name && !request.namespace_name->empty()) ns = request.namespace_name;

  log_info(log_target, "=== GET_OBJECT_YAML START ===");
  log_info(log_target, "  object_name: '{}'", request.name);
  log_info(log_target, "  namespace: {}", debug_form(ns));
  log_info(log_target, "  kind: '{}'", request.kind);
  log_info(log_target, "  context: '{}'", request.context);
  log_info(log_target, "  api_group: '{}'", coords.group);
  log_info(log_target, "  api_version: '{}'", coords.version);
  log_info(log_target, "  resource_plural: '{}'", coords.plural);

  auto get_client = client_for_context(request.context);
  auto client = co_await std::move(get_client);
  if (!client) {
    log_error(log_target, "{}", client.error());
    co_return fail(std::move(client.error()));
  }

  // The core group has no prefix: "v1", but "apps/v1". This joined form is only logged; the read
  // uses the separate parts.
  const std::string full_api_version =
      coords.group.empty() ? coords.version : coords.group + "/" + coords.version;
  log_info(log_target, "  Constructed full_api_version: '{}'", full_api_version);
  // Scope follows from the presence of a namespace, not from the kind.
  const kube::ResourceType type{coords.group, coords.version, coords.plural, request.kind,
                                ns.has_value()};
  log_info(log_target, "  ApiResource constructed:");
  log_info(log_target, "    api_version: '{}'", full_api_version);
  log_info(log_target, "    version: '{}'", type.version);
  log_info(log_target, "    group: '{}'", type.group);
  log_info(log_target, "    kind: '{}'", type.kind);
  log_info(log_target, "    plural: '{}'", type.plural);
  if (ns) {
    log_info(log_target, "  Using namespaced API for namespace: '{}'", *ns);
  } else {
    log_info(log_target, "  Using cluster-scoped API");
  }

  log_info(log_target, "  Attempting to fetch object from Kubernetes API...");
  // An asio awaitable starts only when awaited, so the read runs under the deadline.
  auto get = kube::get_object(std::move(*client), type, ns, request.name);
  auto object = co_await with_kube_deadline(std::move(get));
  if (!object) {
    log_error(log_target, "Failed to get object '{}': {}", request.name, object.error().text);
    log_error(log_target,
              "  This usually means the API endpoint is wrong or the object doesn't exist");
    co_return fail(std::move(object.error().text));
  }

  // Has to come before serialization, since it changes the object in place.
  if (!view.reveal) mask_secret_values(*object, view.placeholder);
  auto text = object_yaml_text(*object);
  if (!text) {
    log_error(log_target, "Failed to serialize to YAML: {}", text.error());
    co_return fail(std::move(text.error()));
  }
  log_info(log_target, "=== Successfully fetched YAML for {} '{}' ===", request.kind, request.name);
  co_return std::move(*text);
}

}  // namespace tarvelin::core
