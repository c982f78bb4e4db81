/*
 * Keeps the table of resource types the fake API server offers and builds its discovery and
 * OpenAPI answers from it. A registry starts with the built-in types, and custom ones can be added
 * and removed later. Two lists are kept in step: the types themselves, and the groups with their
 * versions in the order they are announced. Lookups by plural or kind read the types, while the
 * JSON answers walk one or both lists, so the order of adding is what clients see.
 */
#include "tests/support/fake_kube_resources.hpp"

#include <algorithm>
#include <cctype>

namespace tarvelin::test {
namespace {

using Strings = std::vector<std::string>;

// The verbs add gives to a type that lists none, so an empty verb list in the table means all of
// these, not none.
const Strings k_all_verbs = {"create", "delete", "deletecollection", "get",
                             "list",   "patch",  "update",           "watch"};

ApiResourceType type(std::string group, std::string version, std::string kind, std::string plural,
                     bool namespaced, Strings short_names = {}, Strings categories = {},
                     Strings verbs = {}) {
  // The singular name is left for add to fill in, and default_api_resources marks the computed
  // types after building the table.
  ApiResourceType t;
  t.group = std::move(group);
  t.version = std::move(version);
  t.kind = std::move(kind);
  t.plural = std::move(plural);
  t.namespaced = namespaced;
  t.short_names = std::move(short_names);
  t.categories = std::move(categories);
  t.verbs = std::move(verbs);
  return t;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string group_version(std::string_view group, std::string_view version) {
  // The core group has no name and no slash: "" and "v1" give "v1", "apps" and "v1" give
  // "apps/v1".
  if (group.empty()) return std::string(version);
  return std::string(group) + "/" + std::string(version);
}

// Order matters in this table: a group is announced where it first appears, and the first version
// listed for a group becomes its preferred one. A plural alone is not unique, since "events",
// "nodes" and "pods" each occur in two groups.
std::vector<ApiResourceType> default_api_resources() {
  // The category behind "kubectl get all"; a type without it is left out of that listing.
  const Strings all = {"all"};
  const Strings ext = {"api-extensions"};
  const Strings get_only = {"get"};
  const Strings get_list = {"get", "list"};
  // For the status and scale subresources, which exist as part of their parent and so cannot be
  // created, listed or deleted by themselves.
  const Strings get_patch = {"get", "patch", "update"};
  const Strings create_only = {"create"};
  // The full set without deletecollection, for namespaces, which can only be deleted one by one.
  const Strings no_collection = {"create", "delete", "get", "list", "patch", "update", "watch"};
  // What a 1.32 API server (with metrics-server) serves, groups in the order
  // of its /apis answer. Subresources follow their parent as the real server
  // lists them; only the ones the fake answers are here.
  std::vector<ApiResourceType> types = {
      // Core group.
      type("", "v1", "Binding", "bindings", true, {}, {}, create_only),
      type("", "v1", "ComponentStatus", "componentstatuses", false, {"cs"}, {}, get_list),
      type("", "v1", "ConfigMap", "configmaps", true, {"cm"}),
      type("", "v1", "Endpoints", "endpoints", true, {"ep"}),
      type("", "v1", "Event", "events", true, {"ev"}),
      type("", "v1", "LimitRange", "limitranges", true, {"limits"}),
      type("", "v1", "Namespace", "namespaces", false, {"ns"}, {}, no_collection),
      type("", "v1", "Namespace", "namespaces/status", false, {}, {}, get_patch),
      type("", "v1", "Node", "nodes", false, {"no"}),
      type("", "v1", "NodeProxyOptions", "nodes/proxy", false, {}, {},
           {"create", "delete", "get", "patch", "update"}),
      type("", "v1", "Node", "nodes/status", false, {}, {}, get_patch),
      type("", "v1", "PersistentVolumeClaim", "persistentvolumeclaims", true, {"pvc"}),
      type("", "v1", "PersistentVolume", "persistentvolumes", false, {"pv"}),
      type("", "v1", "Pod", "pods", true, {"po"}, all),
      type("", "v1", "Binding", "pods/binding", true, {}, {}, create_only),
      type("", "v1", "Eviction", "pods/eviction", true, {}, {}, create_only),
      type("", "v1", "PodExecOptions", "pods/exec", true, {}, {}, {"create", "get"}),
      type("", "v1", "Pod", "pods/log", true, {}, {}, get_only),
      type("", "v1", "PodPortForwardOptions", "pods/portforward", true, {}, {}, {"create", "get"}),
      type("", "v1", "Pod", "pods/status", true, {}, {}, get_patch),
      type("", "v1", "PodTemplate", "podtemplates", true),
      type("", "v1", "ReplicationController", "replicationcontrollers", true, {"rc"}, all),
      type("", "v1", "Scale", "replicationcontrollers/scale", true, {}, {}, get_patch),
      type("", "v1", "ResourceQuota", "resourcequotas", true, {"quota"}),
      type("", "v1", "Secret", "secrets", true),
      type("", "v1", "ServiceAccount", "serviceaccounts", true, {"sa"}),
      type("", "v1", "Service", "services", true, {"svc"}, all),
      type("", "v1", "Service", "services/status", true, {}, {}, get_patch),
      type("apiregistration.k8s.io", "v1", "APIService", "apiservices", false, {}, ext),
      type("apps", "v1", "ControllerRevision", "controllerrevisions", true),
      type("apps", "v1", "DaemonSet", "daemonsets", true, {"ds"}, all),
      type("apps", "v1", "Deployment", "deployments", true, {"deploy"}, all),
      type("apps", "v1", "Scale", "deployments/scale", true, {}, {}, get_patch),
      type("apps", "v1", "Deployment", "deployments/status", true, {}, {}, get_patch),
      type("apps", "v1", "ReplicaSet", "replicasets", true, {"rs"}, all),
      type("apps", "v1", "Scale", "replicasets/scale", true, {}, {}, get_patch),
      type("apps", "v1", "StatefulSet", "statefulsets", true, {"sts"}, all),
      type("apps", "v1", "Scale", "statefulsets/scale", true, {}, {}, get_patch),
      type("events.k8s.io", "v1", "Event", "events", true, {"ev"}),
      type("authentication.k8s.io", "v1", "SelfSubjectReview", "selfsubjectreviews", false, {}, {},
           create_only),
      type("authentication.k8s.io", "v1", "TokenReview", "tokenreviews", false, {}, {},
           create_only),
      type("authorization.k8s.io", "v1", "LocalSubjectAccessReview", "localsubjectaccessreviews",
           true, {}, {}, create_only),
      type("authorization.k8s.io", "v1", "SelfSubjectAccessReview", "selfsubjectaccessreviews",
           false, {}, {}, create_only),
      type("authorization.k8s.io", "v1", "SelfSubjectRulesReview", "selfsubjectrulesreviews", false,
           {}, {}, create_only),
      type("authorization.k8s.io", "v1", "SubjectAccessReview", "subjectaccessreviews", false, {},
           {}, create_only),
      // v2 first: the preferred version.
      type("autoscaling", "v2", "HorizontalPodAutoscaler", "horizontalpodautoscalers", true,
           {"hpa"}, all),
      type("autoscaling", "v1", "HorizontalPodAutoscaler", "horizontalpodautoscalers", true,
           {"hpa"}, all),
      type("batch", "v1", "CronJob", "cronjobs", true, {"cj"}, all),
      type("batch", "v1", "Job", "jobs", true, {}, all),
      type("certificates.k8s.io", "v1", "CertificateSigningRequest", "certificatesigningrequests",
           false, {"csr"}),
      type("networking.k8s.io", "v1", "IngressClass", "ingressclasses", false),
      type("networking.k8s.io", "v1", "Ingress", "ingresses", true, {"ing"}),
      type("networking.k8s.io", "v1", "NetworkPolicy", "networkpolicies", true, {"netpol"}),
      type("policy", "v1", "PodDisruptionBudget", "poddisruptionbudgets", true, {"pdb"}),
      type("rbac.authorization.k8s.io", "v1", "ClusterRoleBinding", "clusterrolebindings", false),
      type("rbac.authorization.k8s.io", "v1", "ClusterRole", "clusterroles", false),
      type("rbac.authorization.k8s.io", "v1", "RoleBinding", "rolebindings", true),
      type("rbac.authorization.k8s.io", "v1", "Role", "roles", true),
      type("storage.k8s.io", "v1", "CSIDriver", "csidrivers", false),
      type("storage.k8s.io", "v1", "CSINode", "csinodes", false),
      type("storage.k8s.io", "v1", "CSIStorageCapacity", "csistoragecapacities", true),
      type("storage.k8s.io", "v1", "StorageClass", "storageclasses", false, {"sc"}),
      type("storage.k8s.io", "v1", "VolumeAttachment", "volumeattachments", false),
      type("admissionregistration.k8s.io", "v1", "MutatingWebhookConfiguration",
           "mutatingwebhookconfigurations", false, {}, ext),
      type("admissionregistration.k8s.io", "v1", "ValidatingAdmissionPolicy",
           "validatingadmissionpolicies", false, {}, ext),
      type("admissionregistration.k8s.io", "v1", "ValidatingAdmissionPolicyBinding",
           "validatingadmissionpolicybindings", false, {}, ext),
      type("admissionregistration.k8s.io", "v1", "ValidatingWebhookConfiguration",
           "validatingwebhookconfigurations", false, {}, ext),
      type("scheduling.k8s.io", "v1", "PriorityClass", "priorityclasses", false, {"pc"}),
      type("coordination.k8s.io", "v1", "Lease", "leases", true),
      type("apiextensions.k8s.io", "v1", "CustomResourceDefinition", "customresourcedefinitions",
           false, {"crd", "crds"}, ext),
      type("node.k8s.io", "v1", "RuntimeClass", "runtimeclasses", false),
      type("discovery.k8s.io", "v1", "EndpointSlice", "endpointslices", true),
      type("flowcontrol.apiserver.k8s.io", "v1", "FlowSchema", "flowschemas", false),
      type("flowcontrol.apiserver.k8s.io", "v1", "PriorityLevelConfiguration",
           "prioritylevelconfigurations", false),
      // Served by metrics-server through the aggregator.
      type("metrics.k8s.io", "v1beta1", "NodeMetrics", "nodes", false, {}, {}, get_list),
      type("metrics.k8s.io", "v1beta1", "PodMetrics", "pods", true, {}, {}, get_list),
  };
  // The mark also matters for order: add places new custom groups ahead of the first group that
  // has a computed type.
  for (auto& t : types) t.computed = t.group == "metrics.k8s.io";
  return types;
}

ResourceRegistry::ResourceRegistry() {
  // Going through add builds the group list along with the types and fills in default verbs and
  // singular names.
  for (auto& t : default_api_resources()) add(std::move(t));
}

void ResourceRegistry::add(ApiResourceType t) {
  // Both defaults are set before the type is stored, so lookups and resource_list can use the
  // fields as they are.
  if (t.verbs.empty()) t.verbs = k_all_verbs;
  // Only top-level resources get a singular name: "Pod" gives "pod" for "pods", while "pods/log"
  // keeps an empty one.
  if (t.singular.empty() && t.plural.find('/') == std::string::npos) t.singular = lower(t.kind);
  auto g = std::find_if(groups_.begin(), groups_.end(),
                        [&](const auto& x) { return x.group == t.group; });
  if (g == groups_.end()) {
    // CRD groups rank above aggregated ones (metrics) in /apis, as their
    // APIServices' group priorities do.
    auto at = groups_.end();
    // The search stops at the first group with a computed type. With the built-in table, a new
    // custom group lands just before metrics.k8s.io; if no group has one, it goes to the end.
    // Later types of a known group do not move it.
    if (t.custom)
      at = std::find_if(groups_.begin(), groups_.end(), [&](const auto& x) {
        return std::any_of(types_.begin(), types_.end(),
                           [&](const auto& y) { return y.group == x.group && y.computed; });
      });
    groups_.insert(at, {t.group, {t.version}});
  } else if (std::find(g->versions.begin(), g->versions.end(), t.version) == g->versions.end()) {
    // New versions go to the end, so adding one never changes the group's preferred version.
    g->versions.push_back(t.version);
  }
  // Group, version and plural together identify a type. Adding the same three again replaces the
  // entry where it stands, so there are no duplicates and the listing order holds.
  for (auto& existing : types_) {
    if (existing.group == t.group && existing.version == t.version && existing.plural == t.plural) {
      existing = std::move(t);
      return;
    }
  }
  // The move has to come last, as the steps above still read the group and version from t.
  types_.push_back(std::move(t));
}

void ResourceRegistry::remove_custom(std::string_view group, std::string_view plural) {
  // Removes every version of the custom type but leaves built-in ones alone, even under the same
  // name. The plural must match exactly, so an entry such as "widgets/status" needs a call of its
  // own.
  std::erase_if(types_, [&](const ApiResourceType& t) {
    return t.custom && t.group == group && t.plural == plural;
  });
  // Runs after the types are gone, because a version stays only while some type still uses it.
  // Another resource in the same group and version therefore keeps it announced.
  for (auto& g : groups_)
    if (g.group == group)
      std::erase_if(g.versions, [&](const std::string& v) {
        return std::none_of(types_.begin(), types_.end(), [&](const ApiResourceType& t) {
          return t.group == group && t.version == v;
        });
      });
  // Groups left without versions must go, since group() takes the first version as the preferred
  // one and relies on there being one.
  std::erase_if(groups_, [](const GroupVersions& g) { return g.versions.empty(); });
}

const ApiResourceType* ResourceRegistry::find_plural(std::string_view group,
                                                     std::string_view version,
                                                     std::string_view plural) const {
  // Subresources are found by their full name, such as "pods/log", and the core group by an empty
  // one. The pointer leads into the registry's own list, so look the type up again after add or
  // remove_custom.
  for (const auto& t : types_)
    if (t.group == group && t.version == version && t.plural == plural) return &t;
  return nullptr;
}

const ApiResourceType* ResourceRegistry::find_kind(std::string_view api_version,
                                                   std::string_view kind) const {
  // Several entries share a kind, as "pods", "pods/log" and "pods/status" are all Pod. Skipping
  // names with a slash gives the resource that stores the object, and makes a kind that exists
  // only as a subresource, such as Scale, come back as null.
  for (const auto& t : types_)
    if (t.kind == kind && group_version(t.group, t.version) == api_version &&
        t.plural.find('/') == std::string::npos)
      return &t;
  return nullptr;
}

bool ResourceRegistry::serves_group_version(std::string_view group,
                                            std::string_view version) const {
  // The first match can decide, because add keeps a single entry for each group.
  for (const auto& g : groups_)
    if (g.group == group)
      return std::find(g.versions.begin(), g.versions.end(), version) != g.versions.end();
  return false;
}

bool ResourceRegistry::serves_group(std::string_view group) const {
  return std::any_of(groups_.begin(), groups_.end(),
                     [&](const auto& g) { return g.group == group; });
}

// The core group is announced apart from the named ones, as a bare list of versions; group_list
// leaves it out.
nlohmann::json ResourceRegistry::core_versions(const std::string& server_address) const {
  nlohmann::json versions = nlohmann::json::array();
  for (const auto& g : groups_)
    if (g.group.empty())
      for (const auto& v : g.versions) versions.push_back(v);
  return {
      {"kind", "APIVersions"},
      {"versions", versions},
      {"serverAddressByClientCIDRs",
       nlohmann::json::array({{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", server_address}}})}};
}

nlohmann::json ResourceRegistry::group_list() const {
  nlohmann::json groups = nlohmann::json::array();
  for (const auto& g : groups_)
    if (!g.group.empty()) groups.push_back(group(g.group));
  // The group objects come from group(), which writes them as standalone answers. Inside the list
  // the kind and apiVersion belong to the list itself, so they are taken off each entry.
  for (auto& g : groups) {
    g.erase("kind");
    g.erase("apiVersion");
  }
  return {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", groups}};
}

nlohmann::json ResourceRegistry::group(std::string_view name) const {
  for (const auto& g : groups_) {
    if (g.group != name) continue;
    nlohmann::json versions = nlohmann::json::array();
    for (const auto& v : g.versions)
      versions.push_back({{"groupVersion", group_version(g.group, v)}, {"version", v}});
    // The preferred version is the one added first, which makes it v2 for autoscaling because the
    // table lists v2 before v1.
    return {{"kind", "APIGroup"},
            {"apiVersion", "v1"},
            {"name", g.group},
            {"versions", versions},
            {"preferredVersion", versions.front()}};
  }
  // An unknown group gives a JSON null rather than an empty object, so callers can tell it apart
  // with is_null().
  return nullptr;
}

nlohmann::json ResourceRegistry::resource_list(std::string_view group,
                                               std::string_view version) const {
  // An unknown group or version gives a valid answer with no resources; serves_group_version tells
  // whether it exists at all.
  nlohmann::json resources = nlohmann::json::array();
  for (const auto& t : types_) {
    if (t.group != group || t.version != version) continue;
    nlohmann::json r = {{"name", t.plural},
                        {"singularName", t.singular},
                        {"namespaced", t.namespaced},
                        {"kind", t.kind},
                        {"verbs", t.verbs}};
    // Short names and categories are left out when empty instead of being sent as empty arrays.
    if (!t.short_names.empty()) r["shortNames"] = t.short_names;
    if (!t.categories.empty()) r["categories"] = t.categories;
    // A Scale object belongs to autoscaling/v1 whatever its parent's group is, so
    // "deployments/scale" in the apps/v1 list must say so; otherwise a client would take the kind
    // to be apps/v1.
    if (t.kind == "Scale") {
      r["group"] = "autoscaling";
      r["version"] = "v1";
    }
    resources.push_back(std::move(r));
  }
  nlohmann::json out = {{"kind", "APIResourceList"},
                        {"groupVersion", group_version(group, version)},
                        {"resources", resources}};
  // The answer for the core group goes without apiVersion; those for named groups carry it.
  if (!group.empty()) out["apiVersion"] = "v1";
  return out;
}

nlohmann::json ResourceRegistry::openapi_index() const {
  nlohmann::json paths = nlohmann::json::object();
  for (const auto& g : groups_) {
    for (const auto& v : g.versions) {
      // The key serves as both the index entry and the end of the URL: "api/v1" for core,
      // "apis/apps/v1" for apps. The hash is a constant, so it does not change when types are
      // added or removed.
      std::string key = g.group.empty() ? "api/" + v : "apis/" + g.group + "/" + v;
      paths[key] = {{"serverRelativeURL", "/openapi/v3/" + key + "?hash=fake"}};
    }
  }
  return {{"paths", paths}};
}

nlohmann::json ResourceRegistry::openapi_group_version(std::string_view group,
                                                       std::string_view version) const {
  // Describes just enough for a client to see that patch accepts the fieldValidation parameter; no
  // object schemas are included.
  const nlohmann::json field_validation = {
      {"name", "fieldValidation"}, {"in", "query"}, {"schema", {{"type", "string"}}}};
  nlohmann::json paths = nlohmann::json::object();
  std::string prefix =
      group.empty() ? "/api/" + std::string(version) : "/apis/" + group_version(group, version);
  for (const auto& t : types_) {
    // Subresources are skipped, and so are types that cannot be patched: "bindings" and
    // "componentstatuses" get no path.
    if (t.group != group || t.version != version || t.plural.find('/') != std::string::npos)
      continue;
    if (std::find(t.verbs.begin(), t.verbs.end(), "patch") == t.verbs.end()) continue;
    // The braces are literal template text, not filled in. Deployments become
    // "/apis/apps/v1/namespaces/{namespace}/deployments/{name}" and nodes "/api/v1/nodes/{name}".
    std::string path =
        prefix + (t.namespaced ? "/namespaces/{namespace}/" : "/") + t.plural + "/{name}";
    // This triple ties the operation to a type, so a client can find it by group, version and kind
    // without parsing the path.
    nlohmann::json gvk = {{"group", t.group}, {"version", t.version}, {"kind", t.kind}};
    paths[path] = {{"parameters", {field_validation}},
                   {"patch",
                    {{"operationId", "patch" + t.kind},
                     {"parameters", {field_validation}},
                     {"x-kubernetes-group-version-kind", gvk},
                     {"responses", {{"200", {{"description", "OK"}}}}}}}};
  }
  return {{"openapi", "3.0.0"},
          {"info", {{"title", "Kubernetes"}, {"version", "v1.32.0"}}},
          {"paths", paths}};
}

}  // namespace tarvelin::test
