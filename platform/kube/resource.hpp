#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kube/error.hpp"

namespace tarvelin::platform::kube {

// A resource type as the API serves it; `group` is empty for the core group.
struct ResourceType {
  std::string group;
  std::string version;
  std::string plural;
  std::string kind;
  bool namespaced = true;
};

// "v1" for the core group, else "{group}/{version}".
std::string api_version_of(const ResourceType& type);

// Types the platform itself touches; the full kind table lives in core.
namespace kinds {
ResourceType namespace_type();
ResourceType pod();
ResourceType event();
ResourceType node();
ResourceType secret();
ResourceType self_subject_access_review();
}  // namespace kinds

struct ListParams {
  std::string label_selector;
  std::string field_selector;
  std::optional<std::int64_t> limit;
  std::string continue_token;
  std::string resource_version;
  std::optional<std::int64_t> timeout_seconds;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// A name, namespace or subresource that can be one path segment: not empty,
// not "." or "..", no '/' and no '%' (the server decodes %2F back into '/').
KubeResult<void> check_path_segment(std::string_view what, std::string_view segment);

// "/api/v1" or "/apis/{group}/{version}", checked and encoded.
KubeResult<std::string> group_version_path(std::string_view group, std::string_view version);

// The collection path of a type, in one namespace when `ns` is given.
KubeResult<std::string> collection_path(const ResourceType& type,
                                        std::optional<std::string_view> ns);

// The path of one object, with an optional subresource ("log", "scale").
KubeResult<std::string> object_path(const ResourceType& type, std::optional<std::string_view> ns,
                                    std::string_view name, std::string_view subresource = {});

// "?k=v&k2=v2" with keys and values encoded; empty when there are no params.
std::string query_string(const QueryParams& params);

QueryParams list_query(const ListParams& params);

}  // namespace tarvelin::platform::kube
