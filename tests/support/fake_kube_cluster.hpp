#pragma once

// The fake API server's object store and REST semantics, free of any
// transport: the server hands it decoded requests under its lock, reads
// (read()) under a shared one.

#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_kube_resources.hpp"
#include "tests/support/fake_kube_yaml.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tarvelin::test {

struct ApiReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::string default_reason(int code);
nlohmann::json status_object(int code, const std::string& reason, const std::string& message,
                             nlohmann::json details = nlohmann::json::object());
ApiReply status_reply(int code, const std::string& reason, const std::string& message,
                      nlohmann::json details = nlohmann::json::object());

// A request path resolved against the served types.
struct ApiRoute {
  const ApiResourceType* type = nullptr;  // null for non-resource paths
  std::string group;
  std::string version;
  std::string ns;  // empty: cluster scope or all namespaces
  std::string name;
  std::string subresource;
  std::string rest;  // what follows a proxy subresource
  std::string verb;  // get, list, watch, create, update, patch, delete, deletecollection
};

// Shared by the read and write halves of FakeCluster.
namespace cluster_detail {
std::string to_text(const nlohmann::json& j);
std::string now_rfc3339();
std::string base_plural(const ApiResourceType& type);
std::string qualified(const ApiRoute& route);  // "pods", "deployments.apps"
nlohmann::json details_of(const ApiRoute& route, const std::string& name);
ApiReply not_found(const ApiRoute& route, const std::string& name);
ApiReply no_such_path();
// metrics-server's own NotFound for a node or pod it has no reading of.
ApiReply metrics_not_found(const ApiRoute& route);
ApiReply json_reply(const nlohmann::json& body, int code = 200);
std::string meta(const nlohmann::json& object, const char* key);
std::string key_of(const std::string& ns, const std::string& name);
std::string random_suffix();
Result<nlohmann::json> parse_body(const std::string& body);
std::string base64_encode(const std::string& in);
std::string base64_decode(const std::string& in);
bool dry_run(const RecordedRequest& request);
}  // namespace cluster_detail

// Who a request acts as, and what it asks to do, as the authorizers see it.
struct UserInfo {
  std::string name;
  std::vector<std::string> groups;
};
struct AccessAttributes {
  std::string verb;
  bool resource_request = true;
  std::string group, resource, subresource, ns, name;  // resource requests
  std::string path;                                    // non-resource requests
};
struct AccessDecision {
  bool allowed = false;
  std::string reason;
};

// The Forbidden Status the API server answers when `user` may not do `attrs`,
// and its message without a reason.
std::string forbidden_message(const std::string& user, const AccessAttributes& attrs);
ApiReply forbidden_reply(const std::string& user, const AccessAttributes& attrs,
                         const std::string& reason = "");

class FakeCluster {
 public:
  explicit FakeCluster(std::string server_address);

  ResourceRegistry& registry() { return registry_; }
  void set_server_address(std::string address) { server_address_ = std::move(address); }

  void add_object(nlohmann::json object);  // throws std::invalid_argument
  // The Event seen once more at `at`, as its recorder writes it; false when
  // no such Event is stored.
  bool repeat_event(const std::string& ns, const std::string& name, const std::string& at);
  // CustomResourceDefinitions first, so their kinds load from any file; any
  // object of a kind neither built in nor so defined refuses the whole fixture.
  Result<size_t> load_fixture(std::vector<FixtureObject> objects);
  nlohmann::json get_object(std::string_view api_version, std::string_view kind,
                            std::string_view ns, std::string_view name) const;
  bool remove_object(std::string_view api_version, std::string_view kind, std::string_view ns,
                     std::string_view name);

  void set_access_review(std::string verb, std::string resource, std::string ns, bool allowed);
  void set_access_review_for(std::string user, std::string verb, std::string resource,
                             std::string ns, bool allowed);
  void set_node_proxy(std::string node, std::string path, std::string body);
  void set_metrics_api(MetricsApi state) { metrics_api_ = state; }

  ApiReply handle(const RecordedRequest& request);
  // A GET changes nothing, so many may be answered side by side.
  static bool is_read(const RecordedRequest& request) { return request.method == "GET"; }
  ApiReply read(const RecordedRequest& request) const;

  // The authorizer chain: the privileged group, then RBAC over the stored
  // objects and the bootstrap roles.
  AccessDecision authorize(const UserInfo& user, const AccessAttributes& attrs) const;
  // The user a request acts as once its impersonation headers are checked,
  // or the Status that refuses them.
  std::variant<UserInfo, ApiReply> acting_user(const RecordedRequest& request) const;
  // The refusal of an impersonated request its acting user may not make;
  // none when it may go on. Requests without impersonation are not checked.
  std::optional<ApiReply> refuse_impersonated(const RecordedRequest& request) const;
  // The refusal of any request its authenticated user may not make, as the
  // API server's authorizer chain refuses it; none when it may go on.
  std::optional<ApiReply> refuse_unauthorized(const RecordedRequest& request) const;
  AccessAttributes request_attributes(const RecordedRequest& request) const;
  // The Status a scripted failure answers, with the server's usual reason and
  // message for the path when none are given.
  ApiReply scripted_failure(const RecordedRequest& request, int code, const std::string& reason,
                            const std::string& message) const;

  std::optional<ApiRoute> route(const RecordedRequest& request) const;

 private:
  // Keyed "namespace/name" ("/name" for cluster scope) and kept in byte order,
  // as etcd keeps /registry/<resource>/<namespace>/<name>: lists come back in
  // that order and a namespace is one contiguous range.
  struct Bucket {
    std::map<std::string, nlohmann::json> items;
  };
  struct AccessRule {
    std::string verb, resource, ns;
    bool allowed = true;
    std::string user = "*";
  };

  Bucket& bucket(const ApiResourceType& type);
  const Bucket* find_bucket(const ApiResourceType& type) const;
  nlohmann::json* find(const ApiResourceType& type, const std::string& ns, const std::string& name);
  void store(const ApiResourceType& type, nlohmann::json object);
  void erase(const ApiResourceType& type, const std::string& ns, const std::string& name);
  void fill_defaults(const ApiResourceType& type, nlohmann::json& object, const std::string& ns);
  void register_crd(const nlohmann::json& crd);
  std::string next_resource_version();

  const nlohmann::json* find(const ApiResourceType& type, const std::string& ns,
                             const std::string& name) const;
  // The refusal of a verb the resource (or subresource) does not serve.
  std::optional<ApiReply> refuse_verb(const ApiRoute& route) const;
  ApiReply list(const ApiRoute& route, const RecordedRequest& request) const;
  ApiReply get(const ApiRoute& route, const RecordedRequest& request) const;
  ApiReply create(const ApiRoute& route, const RecordedRequest& request);
  ApiReply update(const ApiRoute& route, const RecordedRequest& request);
  ApiReply patch(const ApiRoute& route, const RecordedRequest& request);
  ApiReply remove(const ApiRoute& route, const RecordedRequest& request);
  ApiReply remove_collection(const ApiRoute& route, const RecordedRequest& request);
  ApiReply access_review(const ApiRoute& route, const RecordedRequest& request);
  const std::map<std::string, nlohmann::json>* stored(const std::string& group,
                                                      const std::string& plural) const;
  // `inner` answers the request as made of the core Events.
  static ApiReply events_api(const RecordedRequest& request,
                             const std::function<ApiReply(const RecordedRequest&)>& inner);
  ApiReply node_proxy(const ApiRoute& route) const;
  // The aggregator's answer for metrics.k8s.io paths while that API is not
  // served; none when the request is not one of them or it is served.
  std::optional<ApiReply> metrics_api_reply(const RecordedRequest& request) const;
  ApiReply scale(const ApiRoute& route, const RecordedRequest& request);
  ApiReply get_scale(const ApiRoute& route) const;
  ApiReply commit_change(const ApiRoute& route, const RecordedRequest& request,
                         const nlohmann::json& old, nlohmann::json updated);
  ApiReply object_reply(const ApiRoute& route, const RecordedRequest& request,
                        nlohmann::json object, int code = 200) const;

  std::string server_address_;
  ResourceRegistry registry_;
  std::map<std::string, Bucket> buckets_;  // group + '/' + plural
  uint64_t resource_version_ = 1000;
  std::vector<AccessRule> access_rules_;
  std::map<std::pair<std::string, std::string>, std::string> node_proxy_;
  MetricsApi metrics_api_ = MetricsApi::Served;
};

}  // namespace tarvelin::test
