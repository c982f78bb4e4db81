#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::test {

// One resource type the fake serves; subresources have a plural such as "pods/log".
struct ApiResourceType {
  std::string group;  // empty for the core group
  std::string version;
  std::string kind;
  std::string plural;
  bool namespaced = true;
  std::vector<std::string> short_names;
  std::vector<std::string> verbs;  // empty: the usual eight
  std::vector<std::string> categories;
  std::string singular;  // empty: the kind in lower case
  bool custom = false;   // served from a CRD: list items keep kind and apiVersion
  // Made afresh on every read (metrics): objects carry no uid, resourceVersion
  // or generation, lists no resourceVersion.
  bool computed = false;
};

std::string group_version(std::string_view group, std::string_view version);

// The built-in table: every resource a Kubernetes 1.32 API server with
// metrics-server serves. Custom kinds come from CustomResourceDefinitions.
std::vector<ApiResourceType> default_api_resources();

class ResourceRegistry {
 public:
  ResourceRegistry();

  // Adds or replaces the type with the same group, version and plural.
  void add(ApiResourceType type);
  // Stops serving every version of a custom kind (its CRD is gone); the group
  // goes when nothing else serves it.
  void remove_custom(std::string_view group, std::string_view plural);

  const ApiResourceType* find_plural(std::string_view group, std::string_view version,
                                     std::string_view plural) const;
  const ApiResourceType* find_kind(std::string_view api_version, std::string_view kind) const;
  bool serves_group_version(std::string_view group, std::string_view version) const;
  bool serves_group(std::string_view group) const;

  nlohmann::json core_versions(const std::string& server_address) const;  // GET /api
  nlohmann::json group_list() const;                                      // GET /apis
  nlohmann::json group(std::string_view group) const;                     // GET /apis/{g}
  nlohmann::json resource_list(std::string_view group, std::string_view version) const;
  // OpenAPI v3: the index and, per group version, just enough for kubectl to
  // see that PATCH takes fieldValidation (so it validates on the server).
  nlohmann::json openapi_index() const;
  nlohmann::json openapi_group_version(std::string_view group, std::string_view version) const;

 private:
  struct GroupVersions {
    std::string group;
    std::vector<std::string> versions;  // in order of first appearance; the first is preferred
  };
  std::vector<ApiResourceType> types_;
  std::vector<GroupVersions> groups_;
};

}  // namespace tarvelin::test
