// Index of this file
// [SECTION] Rules and subjects
// [SECTION] The authorizer chain
// [SECTION] Impersonation
// [SECTION] Access reviews

// Authorization as the API server does it: the privileged group may do
// anything; everyone else what RBAC grants through the stored Roles,
// ClusterRoles and their bindings, plus the bootstrap roles that every
// cluster starts with. Impersonation headers are checked and applied the
// way the API server's impersonation filter does.

#include "tests/support/fake_kube_cluster.hpp"

#include <algorithm>

namespace tarvelin::test {

using Json = nlohmann::json;
using namespace cluster_detail;

namespace {

constexpr std::string_view k_masters = "system:masters";
constexpr std::string_view k_authenticated = "system:authenticated";
constexpr std::string_view k_unauthenticated = "system:unauthenticated";
constexpr std::string_view k_anonymous = "system:anonymous";
// The final colon belongs to the prefix: service_account_of cuts off exactly this length, and
// subject_applies puts it in front of "namespace:name".
constexpr std::string_view k_sa_prefix = "system:serviceaccount:";
constexpr std::string_view k_rbac = "rbac.authorization.k8s.io";

// [SECTION] Rules and subjects

std::vector<std::string> strings_at(const Json& object, const char* key) {
  std::vector<std::string> out;
  // A missing key or a value of the wrong type reads as an empty list. In rule_allows an empty
  // list of verbs, groups or resources matches nothing, while an empty resourceNames lifts the
  // restriction to named objects.
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  // Entries that are not strings are skipped, because get<std::string>() throws on them: ["get",
  // 5] gives ["get"].
  for (const Json& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

// "*" counts only as a whole entry here; "ge*" would match nothing but that literal text.
bool matches_or_all(const std::vector<std::string>& list, std::string_view value) {
  return contains(list, "*") || contains(list, value);
}

bool resource_matches(const std::vector<std::string>& rule_resources, const std::string& combined,
                      const std::string& subresource) {
  for (const std::string& r : rule_resources) {
    if (r == "*" || r == combined) return true;
    // "*/scale" grants that subresource of every resource.
    if (!subresource.empty() && r.size() == subresource.size() + 2 && r.starts_with("*/") &&
        r.ends_with(subresource))
      return true;
  }
  return false;
}

bool non_resource_url_matches(const std::vector<std::string>& urls, const std::string& path) {
  for (const std::string& u : urls) {
    if (u == "*" || u == path) return true;
    if (u.ends_with('*') && path.starts_with(std::string_view(u).substr(0, u.size() - 1)))
      return true;
  }
  return false;
}

// One rule has to match in every field; authorize tries rules one at a time, so the verb of one is
// never combined with the resource of another.
bool rule_allows(const Json& rule, const AccessAttributes& a) {
  if (!matches_or_all(strings_at(rule, "verbs"), a.verb)) return false;
  if (!a.resource_request)
    return non_resource_url_matches(strings_at(rule, "nonResourceURLs"), a.path);
  // The core group is the empty string, so a rule for pods must list "" or "*". A rule without
  // apiGroups grants no resource request.
  if (!matches_or_all(strings_at(rule, "apiGroups"), a.group)) return false;
  const std::string combined =
      a.subresource.empty() ? a.resource : a.resource + "/" + a.subresource;
  if (!resource_matches(strings_at(rule, "resources"), combined, a.subresource)) return false;
  // With names given, a request without a name is refused: resourceNames ["web"] allows a get of
  // "web" but not a list, whose name is empty.
  const auto names = strings_at(rule, "resourceNames");
  return names.empty() || contains(names, a.name);
}

// Anything but a string under the key gives "", so callers can test for empty and need no type
// checks of their own.
std::string text_at(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `binding_ns` stands in for a ServiceAccount subject's missing namespace,
// as RoleBindings in the account's own namespace may leave it out.
bool subject_applies(const Json& subject, const UserInfo& user, const std::string& binding_ns) {
  const std::string kind = text_at(subject, "kind");
  const std::string name = text_at(subject, "name");
  // User and Group subjects match by exact name; their apiGroup and namespace are not looked at.
  if (kind == "User") return user.name == name;
  if (kind == "Group") return contains(user.groups, name);
  if (kind != "ServiceAccount") return false;
  std::string ns = text_at(subject, "namespace");
  if (ns.empty()) ns = binding_ns;
  // A ClusterRoleBinding passes an empty binding_ns, so there a ServiceAccount subject without a
  // namespace applies to nobody.
  if (ns.empty()) return false;
  // Namespace "dev" and name "builder" give "system:serviceaccount:dev:builder", the user name
  // under which that account makes requests.
  return user.name == std::string(k_sa_prefix) + ns + ":" + name;
}

std::string describe_subject(const Json& subject, const std::string& binding_ns) {
  const std::string kind = text_at(subject, "kind");
  std::string name = text_at(subject, "name");
  if (kind == "ServiceAccount") {
    const std::string ns = text_at(subject, "namespace");
    // The name comes before the namespace, as in ServiceAccount "builder/dev", and the namespace
    // falls back to the binding's just as in subject_applies.
    name += "/" + (ns.empty() ? binding_ns : ns);
  }
  return kind + " \"" + name + "\"";
}

// The result is an array even for a single rule, as the rule loop in authorize needs.
Json rules_of(std::initializer_list<Json> rules) { return Json(rules); }

// The bootstrap policy a new cluster holds, read only when no stored object
// of the same name replaces it.
struct Bootstrap {
  std::map<std::string, Json> roles;  // ClusterRoles by name
  std::vector<Json> bindings;         // ClusterRoleBindings
};

const Bootstrap& bootstrap() {
  // Built on the first call and kept until the program ends, so the role pointers that authorize
  // takes from it stay valid.
  static const Bootstrap policy = [] {
    Bootstrap b;
    // Roles get the same JSON shape as stored ClusterRoles, which lets authorize read both through
    // the same code.
    const auto role = [&](const char* name, Json rules) {
      b.roles[name] = {{"metadata", {{"name", name}}}, {"rules", std::move(rules)}};
    };
    // The binding's name is also the name of the role it refers to, so each bind needs a role of
    // the same name; without one, authorize would report the role as not found.
    const auto bind = [&](const char* name, std::initializer_list<const char*> groups) {
      Json subjects = Json::array();
      for (const char* g : groups)
        subjects.push_back({{"kind", "Group"}, {"apiGroup", k_rbac}, {"name", g}});
      b.bindings.push_back(
          {{"metadata", {{"name", name}}},
           {"roleRef", {{"apiGroup", k_rbac}, {"kind", "ClusterRole"}, {"name", name}}},
           {"subjects", std::move(subjects)}});
    };
    // Two rules are needed because rule_allows checks paths against nonResourceURLs alone: "*"
    // under resources does not open "/healthz".
    role("cluster-admin", rules_of({{{"apiGroups", {"*"}}, {"resources", {"*"}}, {"verbs", {"*"}}},
                                    {{"nonResourceURLs", {"*"}}, {"verbs", {"*"}}}}));
    bind("cluster-admin", {"system:masters"});
    role("system:discovery",
         rules_of({{{"nonResourceURLs",
                     {"/api", "/api/*", "/apis", "/apis/*", "/healthz", "/livez", "/openapi",
                      "/openapi/*", "/readyz", "/version", "/version/"}},
                    {"verbs", {"get"}}}}));
    bind("system:discovery", {"system:authenticated"});
    role("system:basic-user",
         rules_of({{{"apiGroups", {"authorization.k8s.io"}},
                    {"resources", {"selfsubjectaccessreviews", "selfsubjectrulesreviews"}},
                    {"verbs", {"create"}}},
                   {{"apiGroups", {"authentication.k8s.io"}},
                    {"resources", {"selfsubjectreviews"}},
                    {"verbs", {"create"}}}}));
    bind("system:basic-user", {"system:authenticated"});
    role("system:public-info-viewer",
         rules_of({{{"nonResourceURLs", {"/healthz", "/livez", "/readyz", "/version", "/version/"}},
                    {"verbs", {"get"}}}}));
    // Of the bootstrap bindings this is the one that also reaches unauthenticated users, who can
    // thus read health and version but not "/api".
    bind("system:public-info-viewer", {"system:authenticated", "system:unauthenticated"});
    return b;
  }();
  return policy;
}

}  // namespace

std::string forbidden_message(const std::string& user, const AccessAttributes& a) {
  if (!a.resource_request)
    return "forbidden: User \"" + user + "\" cannot " + a.verb + " path \"" + a.path + "\"";
  // The first mention of the resource carries the group and name, the second the subresource. User
  // "u1" getting "web" in "dev" reads: deployments.apps "web" is forbidden: User "u1" cannot get
  // resource "deployments" in API group "apps" in the namespace "dev".
  const std::string qualified_resource = a.group.empty() ? a.resource : a.resource + "." + a.group;
  const std::string what =
      a.name.empty() ? qualified_resource : qualified_resource + " \"" + a.name + "\"";
  const std::string resource =
      a.subresource.empty() ? a.resource : a.resource + "/" + a.subresource;
  return what + " is forbidden: User \"" + user + "\" cannot " + a.verb + " resource \"" +
         resource + "\" in API group \"" + a.group + "\"" +
         (a.ns.empty() ? std::string(" at the cluster scope")
                       : " in the namespace \"" + a.ns + "\"");
}

ApiReply forbidden_reply(const std::string& user, const AccessAttributes& a,
                         const std::string& reason) {
  // For a path request the details stay an empty object. For a resource, "kind" holds the plural
  // resource name, not the Kind.
  Json details = Json::object();
  if (a.resource_request) {
    if (!a.name.empty()) details["name"] = a.name;
    if (!a.group.empty()) details["group"] = a.group;
    details["kind"] = a.resource;
  }
  std::string message = forbidden_message(user, a);
  // The reason names roles that authorize could not find; a plain denial has none and the message
  // ends without a colon.
  if (!reason.empty()) message += ": " + reason;
  return status_reply(403, "Forbidden", message, std::move(details));
}

const std::map<std::string, Json>* FakeCluster::stored(const std::string& group,
                                                       const std::string& plural) const {
  // Buckets are keyed like "rbac.authorization.k8s.io/roles". Null means there is no such bucket,
  // which authorize treats the same as an empty one.
  auto it = buckets_.find(group + "/" + plural);
  return it == buckets_.end() ? nullptr : &it->second.items;
}

// [SECTION] The authorizer chain

AccessDecision FakeCluster::authorize(const UserInfo& user, const AccessAttributes& a) const {
  // The privileged group is answered before any policy is read, so no stored role or binding can
  // lock it out.
  if (contains(user.groups, k_masters)) return {true, ""};
  const std::string group(k_rbac);
  // Policy is looked up afresh on each call, so a role or binding changed in the store counts from
  // the next request on.
  const auto* cluster_roles = stored(group, "clusterroles");
  const auto* cluster_bindings = stored(group, "clusterrolebindings");
  const auto* roles = stored(group, "roles");
  const auto* bindings = stored(group, "rolebindings");
  const auto find_in = [](const std::map<std::string, Json>* items,
                          const std::string& key) -> const Json* {
    if (items == nullptr) return nullptr;
    auto it = items->find(key);
    return it == items->end() ? nullptr : &it->second;
  };
  const auto cluster_role = [&](const std::string& name) -> const Json* {
    // A stored ClusterRole hides the bootstrap role of the same name completely; their rules are
    // not merged.
    if (const Json* found = find_in(cluster_roles, key_of("", name))) return found;
    auto it = bootstrap().roles.find(name);
    return it == bootstrap().roles.end() ? nullptr : &it->second;
  };

  // A binding to a missing role does not end the search. The errors show up in the reason only if
  // no other binding allows the request.
  std::vector<std::string> errors;
  AccessDecision decision;
  // True once the binding allowed the request.
  const auto visit = [&](const Json& binding, const std::string& binding_ns) {
    const Json ref = binding.value("roleRef", Json::object());
    const std::string ref_kind = text_at(ref, "kind");
    const std::string ref_name = text_at(ref, "name");
    // This local copy must outlive `subject`, which points into it and is read again when the
    // reason is built.
    const Json subjects = binding.value("subjects", Json::array());
    const Json* subject = nullptr;
    for (const Json& s : subjects)
      if (subject_applies(s, user, binding_ns)) {
        subject = &s;
        break;
      }
    // Leaving before the role lookup keeps missing roles out of the errors of users whom the
    // binding does not cover.
    if (subject == nullptr) return false;
    const Json* role = nullptr;
    if (ref_kind == "ClusterRole") {
      // A RoleBinding may refer to a ClusterRole too; its rules then hold only in the binding's
      // namespace, since the loop below visits RoleBindings of a.ns alone.
      role = cluster_role(ref_name);
      if (role == nullptr)
        errors.push_back("clusterrole.rbac.authorization.k8s.io \"" + ref_name + "\" not found");
    } else if (ref_kind == "Role" && !binding_ns.empty()) {
      // A Role is looked up in the binding's own namespace. A cluster-wide binding to a Role does
      // not get here, so it grants nothing and adds no error.
      role = find_in(roles, key_of(binding_ns, ref_name));
      if (role == nullptr)
        errors.push_back("role.rbac.authorization.k8s.io \"" + ref_name + "\" not found");
    }
    if (role == nullptr) return false;
    for (const Json& rule : role->value("rules", Json::array())) {
      if (!rule_allows(rule, a)) continue;
      const std::string name = text_at(binding.value("metadata", Json::object()), "name");
      decision.allowed = true;
      decision.reason = "RBAC: allowed by " +
                        (binding_ns.empty() ? "ClusterRoleBinding \"" + name + "\""
                                            : "RoleBinding \"" + name + "/" + binding_ns + "\"") +
                        " of " + ref_kind + " \"" + ref_name + "\" to " +
                        describe_subject(*subject, binding_ns);
      return true;
    }
    return false;
  };

  // RBAC has no deny rules, so the order of the three passes cannot change whether a request is
  // allowed, only which binding the reason names.
  if (cluster_bindings != nullptr)
    for (const auto& [key, binding] : *cluster_bindings)
      if (visit(binding, "")) return decision;
  // A stored binding replaces the bootstrap one of the same name even when its subjects differ, so
  // storing "system:discovery" with no subjects takes discovery away from ordinary users.
  for (const Json& binding : bootstrap().bindings)
    if (find_in(cluster_bindings, key_of("", text_at(binding["metadata"], "name"))) == nullptr &&
        visit(binding, ""))
      return decision;
  // Cluster-scoped and path requests have an empty namespace, so no RoleBinding can grant them.
  if (!a.ns.empty() && bindings != nullptr)
    for (const auto& [key, binding] : *bindings)
      if (meta(binding, "namespace") == a.ns && visit(binding, a.ns)) return decision;

  // Reached only when nothing allowed the request. One error stands alone, as in "RBAC: x";
  // several are joined as "RBAC: [x, y]".
  if (errors.size() == 1) {
    decision.reason = "RBAC: " + errors.front();
  } else if (!errors.empty()) {
    std::string joined;
    for (const std::string& e : errors) joined += (joined.empty() ? "" : ", ") + e;
    decision.reason = "RBAC: [" + joined + "]";
  }
  return decision;
}

AccessAttributes FakeCluster::request_attributes(const RecordedRequest& request) const {
  AccessAttributes a;
  if (auto r = route(request)) {
    a.verb = r->verb;
    a.group = r->group;
    // Resource and subresource are kept apart because rule_allows and forbidden_message join them
    // with a slash themselves.
    a.resource = base_plural(*r->type);
    a.subresource = r->subresource;
    a.ns = r->ns;
    a.name = r->name;
    return a;
  }
  // A request that route does not recognise is judged by its path, against nonResourceURLs.
  a.resource_request = false;
  a.path = request.path;
  std::string verb = request.method;
  // Rules hold verbs in lower case and are compared exactly, so "GET" has to become "get" to
  // match.
  std::ranges::transform(verb, verb.begin(), [](unsigned char c) { return std::tolower(c); });
  a.verb = verb;
  return a;
}

// [SECTION] Impersonation

namespace {

bool dns_label(std::string_view s) {
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  return std::ranges::all_of(
      s, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool dns_subdomain(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  // Each part between dots must be a label of its own. A double or trailing dot leaves an empty
  // part, which dns_label refuses: "a.b" passes, "a..b" and "a." do not.
  for (size_t start = 0;;) {
    const size_t dot = s.find('.', start);
    if (!dns_label(s.substr(start, dot == std::string_view::npos ? dot : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// "system:serviceaccount:NS:NAME" names a service account; anything else,
// malformed ones too, is a plain user.
std::optional<std::pair<std::string, std::string>> service_account_of(const std::string& user) {
  if (!user.starts_with(k_sa_prefix)) return std::nullopt;
  const std::string rest = user.substr(k_sa_prefix.size());
  const size_t colon = rest.find(':');
  // Exactly one colon may follow the prefix: "system:serviceaccount:dev:builder" gives dev and
  // builder, while "dev:builder:x" after the prefix is no service account.
  if (colon == std::string::npos || rest.find(':', colon + 1) != std::string::npos)
    return std::nullopt;
  std::string ns = rest.substr(0, colon), name = rest.substr(colon + 1);
  if (!dns_label(ns) || !dns_subdomain(name)) return std::nullopt;
  return std::pair{std::move(ns), std::move(name)};
}

}  // namespace

std::variant<UserInfo, ApiReply> FakeCluster::acting_user(const RecordedRequest& request) const {
  // The requester is who sent the request, and every impersonation check below is made against it.
  // The result is either the user to act as or the reply that refuses.
  UserInfo requester{request.user, request.groups};
  const std::string as = request.header("impersonate-user");
  const std::string uid = request.header("impersonate-uid");
  std::vector<std::pair<std::string, std::string>> extras;
  // Names are compared in lower case, so the header keys must be stored that way. What follows the
  // prefix becomes the extra's key: "impersonate-extra-scopes" gives "scopes".
  for (const auto& [name, value] : request.headers)
    if (name.starts_with("impersonate-extra-"))
      extras.emplace_back(name.substr(std::string_view("impersonate-extra-").size()), value);
  const auto& groups = request.impersonate_groups;
  // Without a user to act as, a group, extra or uid is an error; with none of them the requester
  // acts as itself.
  if (as.empty()) {
    if (groups.empty() && extras.empty() && uid.empty()) return requester;
    return ApiReply{500,
                    "text/plain; charset=utf-8",
                    "Internal Server Error: \"" + request.path +
                        "\": requested impersonation without impersonating a user\n",
                    {}};
  }

  // One permission is collected for each impersonated item: user or service account, every group,
  // the uid and every extra. All of them must be granted.
  std::vector<AccessAttributes> asks;
  UserInfo acting{as, {}};
  if (auto sa = service_account_of(as)) {
    asks.push_back({"impersonate", true, "", "serviceaccounts", "", sa->first, sa->second, ""});
    // A service account gets its usual groups only if the request names none; explicit groups
    // replace them. These implied groups need no permission of their own.
    if (groups.empty())
      acting.groups = {"system:serviceaccounts", "system:serviceaccounts:" + sa->first};
  } else {
    asks.push_back({"impersonate", true, "", "users", "", "", as, ""});
  }
  for (const std::string& g : groups) {
    asks.push_back({"impersonate", true, "", "groups", "", "", g, ""});
    acting.groups.push_back(g);
  }
  if (!uid.empty())
    asks.push_back({"impersonate", true, "authentication.k8s.io", "uids", "", "", uid, ""});
  // The extra's key goes in as the subresource and its value as the name, so a rule grants it as
  // resource "userextras/scopes", optionally limited by resourceNames.
  for (const auto& [key, value] : extras)
    asks.push_back(
        {"impersonate", true, "authentication.k8s.io", "userextras", key, "", value, ""});
  // The first refusal ends the check, so the order of asks decides which denial the client sees.
  for (const AccessAttributes& ask : asks) {
    const AccessDecision d = authorize(requester, ask);
    if (!d.allowed) return forbidden_reply(requester.name, ask, d.reason);
  }

  // Added after the checks, so the requester needs no right to impersonate these groups. Acting as
  // dev/builder with no groups ends with system:serviceaccounts, system:serviceaccounts:dev and
  // system:authenticated.
  if (as != k_anonymous) {
    if (!contains(acting.groups, k_authenticated) && !contains(acting.groups, k_unauthenticated))
      acting.groups.emplace_back(k_authenticated);
  } else if (!contains(acting.groups, k_unauthenticated)) {
    acting.groups.emplace_back(k_unauthenticated);
  }
  return acting;
}

std::optional<ApiReply> FakeCluster::refuse_impersonated(const RecordedRequest& request) const {
  // Groups, uid or extras without a user count as impersonating too, so that acting_user gets to
  // answer them with its error.
  const bool impersonating = !request.impersonate_groups.empty() ||
                             std::ranges::any_of(request.headers, [](const auto& header) {
                               return header.first == "impersonate-user" ||
                                      header.first == "impersonate-uid" ||
                                      header.first.starts_with("impersonate-extra-");
                             });
  if (!impersonating) return std::nullopt;
  // Two checks in order: the requester must be allowed to impersonate, then the impersonated user
  // must be allowed the request itself. An empty result means there is nothing to refuse.
  auto acting = acting_user(request);
  if (auto* refused = std::get_if<ApiReply>(&acting)) return std::move(*refused);
  const UserInfo& user = std::get<UserInfo>(acting);
  const AccessAttributes attrs = request_attributes(request);
  const AccessDecision d = authorize(user, attrs);
  if (d.allowed) return std::nullopt;
  return forbidden_reply(user.name, attrs, d.reason);
}

std::optional<ApiReply> FakeCluster::refuse_unauthorized(const RecordedRequest& request) const {
  // Only the sender's own identity is judged here; impersonation headers play no part.
  const UserInfo user{request.user, request.groups};
  const AccessAttributes attrs = request_attributes(request);
  const AccessDecision d = authorize(user, attrs);
  if (d.allowed) return std::nullopt;
  return forbidden_reply(user.name, attrs, d.reason);
}

// [SECTION] Access reviews

ApiReply FakeCluster::access_review(const ApiRoute& route, const RecordedRequest& request) {
  auto body = parse_body(request.body);
  if (!body) return status_reply(400, "BadRequest", body.error());
  Json review = std::move(*body);
  const Json spec = review.value("spec", Json::object());
  const Json attrs = spec.value("resourceAttributes", Json::object());
  const Json non_resource = spec.value("nonResourceAttributes", Json::object());
  const bool self = route.type->kind == "SelfSubjectAccessReview";
  const bool local = route.type->kind == "LocalSubjectAccessReview";

  AccessAttributes asked;
  // An empty object counts as absent, so {"resourceAttributes": {}} alone ends in the 422 below.
  if (attrs.is_object() && !attrs.empty()) {
    asked.verb = text_at(attrs, "verb");
    asked.group = text_at(attrs, "group");
    asked.resource = text_at(attrs, "resource");
    asked.subresource = text_at(attrs, "subresource");
    asked.ns = text_at(attrs, "namespace");
    asked.name = text_at(attrs, "name");
  } else if (non_resource.is_object() && !non_resource.empty()) {
    asked.resource_request = false;
    asked.verb = text_at(non_resource, "verb");
    asked.path = text_at(non_resource, "path");
  } else {
    return status_reply(422, "Invalid",
                        route.type->kind +
                            ".authorization.k8s.io \"\" is invalid: spec.resourceAttributes: "
                            "Invalid value: \"null\": exactly one of nonResourceAttributes or "
                            "resourceAttributes must be specified");
  }
  if (local && asked.ns != route.ns)
    return status_reply(422, "Invalid",
                        "LocalSubjectAccessReview.authorization.k8s.io \"\" is invalid: "
                        "spec.resourceAttributes.namespace: Invalid value: \"" +
                            asked.ns + "\": must match metadata.namespace");

  UserInfo user;
  if (self) {
    // A self review asks about the acting user, so impersonation headers are checked and applied
    // first and a refusal is returned as the reply.
    auto acting = acting_user(request);
    if (auto* refused = std::get_if<ApiReply>(&acting)) return std::move(*refused);
    user = std::get<UserInfo>(acting);
  } else {
    user.name = text_at(spec, "user");
    // The groups are used just as sent. Unless "system:authenticated" is listed, the bootstrap
    // grants for authenticated users do not count.
    user.groups = strings_at(spec, "groups");
    if (user.name.empty() && user.groups.empty())
      return status_reply(422, "Invalid",
                          route.type->kind +
                              ".authorization.k8s.io \"\" is invalid: spec.user: Invalid value: "
                              "\"\": at least one of user or group must be specified");
  }

  // A scripted answer, when one matches, stands in for the authorizers.
  std::optional<bool> scripted;
  const std::string resource =
      asked.resource_request
          ? (asked.subresource.empty() ? asked.resource : asked.resource + "/" + asked.subresource)
          : asked.path;
  // There is no break, so the last matching rule wins and a later rule can override a broader
  // earlier one. A match also goes ahead of the system:masters shortcut, as authorize is then not
  // called.
  for (const auto& rule : access_rules_) {
    if (rule.user != "*" && rule.user != user.name) continue;
    const bool verb_ok = rule.verb == "*" || rule.verb == asked.verb;
    // A rule may name the plain resource, which matches in any group, or add the group:
    // "deployments.apps" matches only the one in apps. With a subresource it reads
    // "deployments/scale.apps".
    const bool res_ok = rule.resource == "*" || rule.resource == resource ||
                        (!asked.group.empty() && rule.resource == resource + "." + asked.group);
    const bool ns_ok = rule.ns == "*" || rule.ns == asked.ns;
    if (verb_ok && res_ok && ns_ok) scripted = rule.allowed;
  }
  AccessDecision decision;
  if (scripted)
    decision = {*scripted, *scripted ? "allowed by the fake cluster's rules" : ""};
  else
    decision = authorize(user, asked);

  // The reply is the client's own body with the spec left as sent, while kind, version and the
  // whole status are overwritten.
  review["apiVersion"] = "authorization.k8s.io/v1";
  review["kind"] = route.type->kind;
  if (!review["metadata"].is_object()) review["metadata"] = Json::object();
  review["metadata"]["creationTimestamp"] = nullptr;
  review["status"] = {{"allowed", decision.allowed}};
  // A denial without role errors has no reason, and the field is then left out.
  if (!decision.reason.empty()) review["status"]["reason"] = decision.reason;
  return json_reply(review, 201);
}

}  // namespace tarvelin::test
