#pragma once

// What a kubeconfig and a cluster say exists: the kubeconfig's contexts and
// the resource types a context's API server serves. Reads of namespaces and
// of objects of a discovered kind are in resources_namespaces.hpp.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/kube/kubeconfig.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

struct ContextInfo {
  std::string name;
  std::optional<std::string> cluster;
  std::optional<std::string> user;
  std::optional<std::string> namespace_name;  // the context's default namespace
  std::optional<std::string> server;          // of the cluster the context names
  bool is_current = false;

  friend bool operator==(const ContextInfo&, const ContextInfo&) = default;
};

// One record per context entry, in the document's order, duplicates kept.
// When two clusters share a name the later one's server counts.
std::vector<ContextInfo> contexts_of(const platform::kube::Kubeconfig& document);

// The kubeconfig read afresh on every call; no request goes to a cluster.
boost::asio::awaitable<Result<std::vector<ContextInfo>>> fetch_contexts();

// The same read done at once on the calling thread, for start-up choices
// made before any runtime runs; none when the kubeconfig does not read.
std::optional<std::vector<ContextInfo>> read_contexts_now();

// One served resource type of one group version.
struct ApiResourceInfoWithContexts {
  std::string group;  // empty for the core group
  std::string version;
  std::string kind;
  std::string plural;  // for a subresource: parent plural, "/", subresource
  bool namespaced = false;
  std::vector<std::string> contexts;  // where it was found

  friend bool operator==(const ApiResourceInfoWithContexts&,
                         const ApiResourceInfoWithContexts&) = default;
};

// "{group}/{version}/{kind}"; the core group's keys start with "/".
std::string resource_key(const ApiResourceInfoWithContexts& info);

// Every kind and version the context serves, one record per resource key
// (the first resource listed under a key wins), in discovery order. A group
// version whose list fails is skipped with a warning; the core lists and the
// group list must answer. Each request runs under kube_request_deadline().
boost::asio::awaitable<Result<std::vector<ApiResourceInfoWithContexts>>> fetch_api_resources(
    std::string context);

}  // namespace tarvelin::core
