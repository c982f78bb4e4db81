/*
 * Lists the contexts of a kubeconfig and discovers the resource types one context's API server
 * offers. contexts_of does the kubeconfig conversion for both the coroutine and the blocking
 * reader. Discovery walks the core versions first and the named groups second, awaiting one
 * request at a time, and add_resources folds each answer into a single DiscoveredTypes. That order
 * of requests is also the order of the records returned.
 */
#include "core/cluster/resources.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {
namespace {

namespace kube = platform::kube;
namespace lenient = platform::json;
using nlohmann::json;

constexpr std::string_view log_target = "tarvelin_core::resources";

// Records by resource key, kept in the order they were first found.
struct DiscoveredTypes {
  std::vector<ApiResourceInfoWithContexts> records;
  // Holds positions in records rather than pointers, because records move when the vector grows.
  // Records are only appended, so a stored position stays right.
  std::unordered_map<std::string, std::size_t> index;
};

// Several resources of one list can share a kind: "pods" and "pods/status" are both Pod, so both
// map to the key "/v1/Pod". Whichever comes first sets the plural and the namespaced flag, and the
// later one adds no record.
void add_resources(DiscoveredTypes& found, const json& resource_list, const std::string& group,
                   const std::string& version, const std::string& context) {
  for (const json& resource : lenient::arr_at(resource_list, "resources")) {
    std::string kind(lenient::str_at(resource, "kind"));
    // Must be built in the same form as resource_key. The kind is copied into the key here because
    // it is moved into the record further down.
    std::string key = group + "/" + version + "/" + kind;
    // The current size is the position the new record will get when it is pushed below. For a key
    // already present, nothing is inserted and the iterator leads to the earlier record.
    auto [it, inserted] = found.index.try_emplace(std::move(key), found.records.size());
    if (inserted) {
      ApiResourceInfoWithContexts info;
      info.group = group;
      info.version = version;
      info.kind = std::move(kind);
      info.plural = std::string(lenient::str_at(resource, "name"));
      info.namespaced = lenient::bool_at(resource, "namespaced");
      found.records.push_back(std::move(info));
    }
    // Runs for old and new records alike. The search keeps a context from being entered twice when
    // one list repeats a key.
    auto& contexts = found.records[it->second].contexts;
    if (std::find(contexts.begin(), contexts.end(), context) == contexts.end())
      contexts.push_back(context);
  }
}

}  // namespace

// [SECTION] Contexts

std::vector<ContextInfo> contexts_of(const kube::Kubeconfig& document) {
  // The views borrow from document, which outlives this map; the server is copied into a string
  // before it goes into a result.
  std::unordered_map<std::string_view, std::string_view> servers;
  for (const auto& cluster : document.clusters) {
    // A cluster entry without a body is passed over, so it does not displace the server of an
    // earlier entry with the same name.
    if (cluster.cluster) servers.insert_or_assign(cluster.name, cluster.cluster->server);
  }
  std::vector<ContextInfo> out;
  out.reserve(document.contexts.size());
  for (const auto& entry : document.contexts) {
    const std::optional<kube::KubeconfigContext>& body = entry.context;
    // Stays empty when the context has no body, names no cluster, or names one that has no entry
    // in the map.
    std::optional<std::string> server;
    if (body && body->cluster) {
      auto it = servers.find(*body->cluster);
      if (it != servers.end()) server = std::string(it->second);
    }
    // An empty current-context means the kubeconfig names none.
    const bool is_current =
        !document.current_context.empty() && entry.name == document.current_context;
    out.push_back(ContextInfo{
        entry.name, body ? body->cluster : std::nullopt, body ? body->user : std::nullopt,
        body ? body->namespace_name : std::nullopt, std::move(server), is_current});
  }
  return out;
}

boost::asio::awaitable<Result<std::vector<ContextInfo>>> fetch_contexts() {
  platform::log::log_info(log_target, "Fetching Kubernetes contexts");
  auto read = read_kubeconfig();
  auto document = co_await std::move(read);
  if (!document) co_return fail(std::move(document.error()));
  std::vector<ContextInfo> contexts = contexts_of(*document);
  platform::log::log_info(log_target, "Found {} contexts", contexts.size());
  co_return contexts;
}

std::optional<std::vector<ContextInfo>> read_contexts_now() {
  // The caller waits while the file is read, and the reason for a failed load is not passed on.
  auto document = kube::load_kubeconfig(kube::environment_from_process());
  if (!document) return std::nullopt;
  return contexts_of(*document);
}

// [SECTION] Discovery

std::string resource_key(const ApiResourceInfoWithContexts& info) {
  // Gives "apps/v1/Deployment" for a named group and "/v1/Pod" for the core group.
  return info.group + "/" + info.version + "/" + info.kind;
}

// context is taken by value so that it lives in the coroutine frame across every suspension.
boost::asio::awaitable<Result<std::vector<ApiResourceInfoWithContexts>>> fetch_api_resources(
    std::string context) {
  auto get_client = client_for_context(context);
  auto client = co_await std::move(get_client);
  if (!client) co_return fail(std::move(client.error()));

  DiscoveredTypes found;
  auto core_request = kube::get_core_api_versions(*client);
  auto core_versions = co_await with_kube_deadline(std::move(core_request));
  if (!core_versions) co_return fail(std::move(core_versions.error().text));
  for (const json& entry : lenient::arr_at(*core_versions, "versions")) {
    // get would throw on an entry of another type, so such entries are passed over.
    if (!entry.is_string()) continue;
    const std::string version = entry.get<std::string>();
    auto request = kube::get_api_resource_list(*client, version);
    auto resources = co_await with_kube_deadline(std::move(request));
    if (!resources) co_return fail(std::move(resources.error().text));
    add_resources(found, *resources, "", version, context);
  }

  auto groups_request = kube::get_api_group_list(*client);
  auto groups = co_await with_kube_deadline(std::move(groups_request));
  if (!groups) co_return fail(std::move(groups.error().text));
  for (const json& group : lenient::arr_at(*groups, "groups")) {
    const std::string group_name(lenient::str_at(group, "name"));
    for (const json& entry : lenient::arr_at(group, "versions")) {
      // The two fields serve different ends: groupVersion, such as "apps/v1", addresses the
      // request, while version, such as "v1", goes into the record and its key.
      const std::string group_version(lenient::str_at(entry, "groupVersion"));
      const std::string version(lenient::str_at(entry, "version"));
      auto request = kube::get_api_resource_list(*client, group_version);
      auto resources = co_await with_kube_deadline(std::move(request));
      // A group can be served by an extension API server that is down while the rest of the
      // cluster answers, so one failure costs only that group version.
      if (!resources) {
        platform::log::log_warn(log_target, "Skipping API group {} in context {}: {}",
                                group_version, context, resources.error().text);
        continue;
      }
      add_resources(found, *resources, group_name, version, context);
    }
  }
  // A member of a local variable is not moved implicitly on return, so without std::move the whole
  // vector would be copied.
  co_return std::move(found.records);
}

}  // namespace tarvelin::core
