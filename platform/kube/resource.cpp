/*
 * Builds the paths and query strings of API requests from a resource type, a namespace and a name.
 * The path builders nest: object_path extends collection_path, which extends group_version_path,
 * and each passes a refusal on to its caller, so no partly built path gets out. Each segment goes
 * through check_path_segment before it is percent-encoded and appended. For a list, list_query
 * turns the parameters into pairs and query_string joins them. The functions share no state.
 */
#include "platform/kube/resource.hpp"

#include "platform/text/percent.hpp"

namespace tarvelin::platform::kube {
namespace {

using text::percent_encode;

KubeResult<void> refuse(std::string text) {
  return kube_fail(make_error(KubeErrorKind::Invalid, std::move(text)));
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the test below as a
    // control byte.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "\\x";
      // High half first: a line feed, 0x0A, comes out as \x0A and can't break the message in two.
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string api_version_of(const ResourceType& type) {
  if (type.group.empty()) return type.version;
  return type.group + "/" + type.version;
}

namespace kinds {
ResourceType namespace_type() { return {"", "v1", "namespaces", "Namespace", false}; }
ResourceType pod() { return {"", "v1", "pods", "Pod", true}; }
ResourceType event() { return {"", "v1", "events", "Event", true}; }
ResourceType node() { return {"", "v1", "nodes", "Node", false}; }
ResourceType secret() { return {"", "v1", "secrets", "Secret", true}; }
ResourceType self_subject_access_review() {
  return {"authorization.k8s.io", "v1", "selfsubjectaccessreviews", "SelfSubjectAccessReview",
          false};
}
}  // namespace kinds

KubeResult<void> check_path_segment(std::string_view what, std::string_view segment) {
  std::string label(what);
  if (segment.empty()) return refuse("Refusing a request with an empty " + label);
  if (segment == "." || segment == "..") {
    return refuse("Refusing the " + label + " " + quoted(segment) +
                  ": it would change the request path");
  }
  if (segment.find('/') != std::string_view::npos || segment.find('%') != std::string_view::npos) {
    return refuse("Refusing the " + label + " " + quoted(segment) +
                  ": it may not contain '/' or '%'");
  }
  return {};
}

KubeResult<std::string> group_version_path(std::string_view group, std::string_view version) {
  if (auto ok = check_path_segment("API version", version); !ok) return kube_fail(ok.error());
  // The core group has its own root and no group segment, so this must come before the group
  // check, which refuses an empty text.
  if (group.empty()) return "/api/" + percent_encode(version);
  if (auto ok = check_path_segment("API group", group); !ok) return kube_fail(ok.error());
  return "/apis/" + percent_encode(group) + "/" + percent_encode(version);
}

KubeResult<std::string> collection_path(const ResourceType& type,
                                        std::optional<std::string_view> ns) {
  auto path = group_version_path(type.group, type.version);
  if (!path) return path;
  // An absent namespace gives the path without one; a present but empty one is refused, so it
  // can't silently widen the request. Pods in "dev" give /api/v1/namespaces/dev/pods.
  // type.namespaced is not consulted here.
  if (ns) {
    if (auto ok = check_path_segment("namespace name", *ns); !ok) return kube_fail(ok.error());
    *path += "/namespaces/" + percent_encode(*ns);
  }
  if (auto ok = check_path_segment("resource name", type.plural); !ok) return kube_fail(ok.error());
  *path += "/" + percent_encode(type.plural);
  return path;
}

KubeResult<std::string> object_path(const ResourceType& type, std::optional<std::string_view> ns,
                                    std::string_view name, std::string_view subresource) {
  auto path = collection_path(type, ns);
  if (!path) return path;
  if (auto ok = check_path_segment("object name", name); !ok) return kube_fail(ok.error());
  *path += "/" + percent_encode(name);
  // Empty means no subresource, so unlike an empty name it is not refused.
  if (!subresource.empty()) {
    if (auto ok = check_path_segment("subresource", subresource); !ok) return kube_fail(ok.error());
    *path += "/" + percent_encode(subresource);
  }
  return path;
}

std::string query_string(const QueryParams& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    // Only the first pair finds `out` empty, since each pair leaves at least its separator and
    // '='.
    out += out.empty() ? '?' : '&';
    out += percent_encode(key);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

// Values go in raw: query_string encodes them, and encoding here too would do it twice.
QueryParams list_query(const ListParams& params) {
  QueryParams query;
  if (!params.label_selector.empty()) query.emplace_back("labelSelector", params.label_selector);
  if (!params.field_selector.empty()) query.emplace_back("fieldSelector", params.field_selector);
  // Tested for presence, not value: a limit of 0 is still sent, while empty texts are left out.
  if (params.limit) query.emplace_back("limit", std::to_string(*params.limit));
  if (!params.continue_token.empty()) query.emplace_back("continue", params.continue_token);
  if (!params.resource_version.empty())
    query.emplace_back("resourceVersion", params.resource_version);
  if (params.timeout_seconds)
    query.emplace_back("timeoutSeconds", std::to_string(*params.timeout_seconds));
  return query;
}

}  // namespace tarvelin::platform::kube
