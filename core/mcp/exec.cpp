/*
 * Settles which kube context a tool call runs against, turns a kind written by the caller into a
 * concrete resource type, and shapes texts and JSON for the answers. A kind is looked up first in
 * a fixed table of common types and only then in the list the cluster serves, which is cached per
 * context for about five minutes. That cache is the shared mutable state here; its mutex is held
 * only around map access and never across a co_await. The remaining functions work only on their
 * arguments, among them the trimming of logs and rows that keeps answers within their size limits.
 */
#include "core/mcp/exec.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/resources.hpp"
#include "core/mcp/bodies.hpp"
#include "core/workloads/workloads.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;
namespace kube = platform::kube;

namespace {

// The brace list follows the member order of ResourceType, which differs from the parameter order.
// The version comes last here so that rows at "v1" can omit it.
ResourceType builtin(std::string kind, std::string plural, std::string group, bool namespaced,
                     std::vector<std::string> short_names, std::string version = "v1") {
  return {std::move(kind),    std::move(plural),      std::move(group),
          std::move(version), std::move(short_names), namespaced};
}

// This table is the only source of short names, since rows read from a cluster are stored without
// any: "po" resolves here or not at all. An empty group is the Kubernetes core group.
std::vector<ResourceType> build_builtins() {
  return {
      builtin("Pod", "pods", "", true, {"po"}),
      builtin("Service", "services", "", true, {"svc"}),
      builtin("ConfigMap", "configmaps", "", true, {"cm"}),
      builtin("Secret", "secrets", "", true, {}),
      builtin("Namespace", "namespaces", "", false, {"ns"}),
      builtin("Node", "nodes", "", false, {"no"}),
      builtin("PersistentVolumeClaim", "persistentvolumeclaims", "", true, {"pvc"}),
      builtin("PersistentVolume", "persistentvolumes", "", false, {"pv"}),
      builtin("ServiceAccount", "serviceaccounts", "", true, {"sa"}),
      builtin("Event", "events", "", true, {"ev"}),
      builtin("Endpoints", "endpoints", "", true, {"ep"}),
      builtin("ResourceQuota", "resourcequotas", "", true, {"quota"}),
      builtin("LimitRange", "limitranges", "", true, {"limits"}),
      builtin("ReplicationController", "replicationcontrollers", "", true, {"rc"}),
      builtin("Deployment", "deployments", "apps", true, {"deploy"}),
      builtin("StatefulSet", "statefulsets", "apps", true, {"sts"}),
      builtin("DaemonSet", "daemonsets", "apps", true, {"ds"}),
      builtin("ReplicaSet", "replicasets", "apps", true, {"rs"}),
      builtin("Job", "jobs", "batch", true, {}),
      builtin("CronJob", "cronjobs", "batch", true, {"cj"}),
      builtin("Ingress", "ingresses", "networking.k8s.io", true, {"ing"}),
      builtin("IngressClass", "ingressclasses", "networking.k8s.io", false, {}),
      builtin("NetworkPolicy", "networkpolicies", "networking.k8s.io", true, {"netpol"}),
      builtin("HorizontalPodAutoscaler", "horizontalpodautoscalers", "autoscaling", true, {"hpa"},
              "v2"),
      builtin("StorageClass", "storageclasses", "storage.k8s.io", false, {"sc"}),
      builtin("Role", "roles", "rbac.authorization.k8s.io", true, {}),
      builtin("RoleBinding", "rolebindings", "rbac.authorization.k8s.io", true, {}),
      builtin("ClusterRole", "clusterroles", "rbac.authorization.k8s.io", false, {}),
      builtin("ClusterRoleBinding", "clusterrolebindings", "rbac.authorization.k8s.io", false, {}),
      builtin("CustomResourceDefinition", "customresourcedefinitions", "apiextensions.k8s.io",
              false, {"crd", "crds"}),
      builtin("PodDisruptionBudget", "poddisruptionbudgets", "policy", true, {"pdb"}),
      builtin("EndpointSlice", "endpointslices", "discovery.k8s.io", true, {}),
      builtin("PriorityClass", "priorityclasses", "scheduling.k8s.io", false, {"pc"}),
      builtin("Lease", "leases", "coordination.k8s.io", true, {}),
  };
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         platform::text::ascii_lowercase(a) == platform::text::ascii_lowercase(b);
}

// Gives 0 for empty text and for a value above 32 bits, so "4294967296" reads as 0. With `whole`
// set, trailing characters also give 0: "1x" is 0, but 1 without it.
std::uint32_t read_u32(std::string_view text, bool whole) {
  std::size_t i = 0;
  std::uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Checking after each digit keeps the value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is.
    if (value > 0xFFFFFFFFull) return 0;
    ++i;
  }
  if (whole && i != text.size()) return 0;
  return static_cast<std::uint32_t>(value);
}

std::size_t leading_digit_count(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i;
}

// Stamped with the steady clock, so changing the system time neither expires an entry nor prolongs
// it.
struct CacheEntry {
  std::chrono::steady_clock::time_point stored;
  std::vector<ResourceType> rows;
};

// Must be held for every access to the map below, including reads and copies of its rows.
std::mutex g_cache_mutex;
// The map is deliberately left allocated: it is never destroyed, so code still running during
// process exit does not meet a dead object.
std::map<std::string, CacheEntry, std::less<>>& api_resources_cache() {
  static auto* cache = new std::map<std::string, CacheEntry, std::less<>>();
  return *cache;
}

std::string joined_or_none(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

// Built on first use and constant afterwards, so it can be read from any thread without the cache
// mutex.
const std::vector<ResourceType>& builtin_resource_types() {
  static const std::vector<ResourceType> table = build_builtins();
  return table;
}

// A requested context is either used or refused, never replaced by another one. Without a request,
// the kubeconfig's current context is taken if exposed, else the first exposed one. With contexts
// a and b, b current and only a exposed, the answer is a.
Answer choose_context(std::optional<std::string> requested, McpSettingsSnapshot snapshot) {
  auto read = fetch_contexts();
  auto contexts = co_await std::move(read);
  if (!contexts) co_return fail(std::move(contexts.error()));
  auto exposed = [&](const std::string& name) {
    // This flag must be tested first, because an empty list of contexts otherwise means that all
    // of them are exposed.
    if (snapshot.expose_none) return false;
    return snapshot.contexts.empty() ||
           std::find(snapshot.contexts.begin(), snapshot.contexts.end(), name) !=
               snapshot.contexts.end();
  };
  // Holds only exposed names, so the error messages below do not list contexts that the settings
  // hide.
  std::vector<std::string> available;
  for (const auto& c : *contexts) {
    if (exposed(c.name)) available.push_back(c.name);
  }
  if (requested) {
    const bool known = std::any_of(contexts->begin(), contexts->end(),
                                   [&](const ContextInfo& c) { return c.name == *requested; });
    if (!known) {
      co_return fail("No context named '" + *requested +
                     "' in the kubeconfig. Available: " + joined_or_none(available) + ".");
    }
    if (!exposed(*requested)) {
      co_return fail("Context '" + *requested +
                     "' is not exposed by the Tarvelin settings. Available: " +
                     joined_or_none(available) + ".");
    }
    co_return *requested;
  }
  for (const auto& c : *contexts) {
    if (c.is_current && exposed(c.name)) co_return c.name;
  }
  if (!available.empty()) co_return available.front();
  co_return fail(
      "No kube context is available: the kubeconfig has none, or the Tarvelin settings expose "
      "none.");
}

// Ignores ASCII case, so "Pod", "PODS" and "po" all match the Pod record.
bool match_resource_name(const ResourceType& record, std::string_view name) {
  if (ascii_iequal(record.kind, name) || ascii_iequal(record.plural, name)) return true;
  return std::any_of(record.short_names.begin(), record.short_names.end(),
                     [&](const std::string& s) { return ascii_iequal(s, name); });
}

// Splits a version into comparable parts: "v1beta2" gives major 1, stage 1, number 2, and "v2"
// gives major 2, stage 2. An alpha version keeps the default stage and sets only the number; any
// other suffix leaves both at their defaults.
VersionPriority api_version_priority(std::string_view version) {
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  const std::size_t digits = leading_digit_count(version);
  VersionPriority key;
  key.major = read_u32(version.substr(0, digits), true);
  std::string_view rest = version.substr(digits);
  if (rest.empty()) {
    key.stage = 2;
  } else if (rest.starts_with("beta")) {
    key.stage = 1;
    key.number = read_u32(rest.substr(4), true);
  } else if (rest.starts_with("alpha")) {
    key.number = read_u32(rest.substr(5), true);
  }
  return key;
}

// Has three outcomes: a record, an empty optional when nothing matches, so that the caller can try
// another table, and an error when the name is ambiguous between groups. The record is returned as
// a copy, so it does not depend on `records`.
Result<std::optional<ResourceType>> pick_resource_type(std::string_view kind_text,
                                                       const std::optional<std::string>& api_group,
                                                       const std::vector<ResourceType>& records) {
  const std::string_view name = platform::text::trim_white_space(kind_text);
  std::vector<const ResourceType*> candidates;
  // No group means any group, while an empty group text selects the core group only.
  auto collect = [&](std::string_view n, const std::optional<std::string_view>& group) {
    for (const auto& r : records) {
      // A slash marks a subresource such as "pods/log", which is not a kind of its own to choose.
      if (r.plural.find('/') != std::string::npos) continue;
      if (!match_resource_name(r, n)) continue;
      if (group && !ascii_iequal(r.group, *group)) continue;
      candidates.push_back(&r);
    }
  };
  if (api_group) {
    collect(name, std::string_view(*api_group));
  } else {
    collect(name, std::nullopt);
    // The qualified form is tried only after the whole name matched nothing. Splitting at the
    // first dot keeps dotted groups intact: "ingresses.networking.k8s.io" becomes "ingresses" in
    // the group "networking.k8s.io".
    if (candidates.empty()) {
      if (auto dot = name.find('.'); dot != std::string_view::npos) {
        collect(name.substr(0, dot), name.substr(dot + 1));
      }
    }
  }
  if (candidates.empty()) return std::optional<ResourceType>{};
  if (candidates.size() > 1) {
    // Counts distinct groups, because several versions of one group are not ambiguous; the version
    // comparison at the end settles those.
    std::set<std::string> groups;
    for (const auto* c : candidates) groups.insert(c->group);
    if (groups.size() >= 2) {
      if (!groups.contains("")) {
        // A set lists each qualified name once, even if the group serves it in several versions,
        // and gives the message a stable order.
        std::set<std::string> names;
        for (const auto* c : candidates) names.insert(c->plural + "." + c->group);
        std::string listed;
        for (const auto& n : names) {
          if (!listed.empty()) listed += ", ";
          listed += n;
        }
        std::string text(1, '\'');
        text.append(kind_text);
        return fail(text + "' is served by several API groups: " + listed +
                    ". Pass `api_group` or the qualified name.");
      }
      // The core group wins over all others, so "events" served by both the core group and
      // "events.k8s.io" gives the core one. At least one candidate remains, since the core group
      // was found among them.
      std::erase_if(candidates, [](const ResourceType* c) { return !c->group.empty(); });
    }
  }
  const ResourceType* best = candidates.front();
  for (const auto* c : candidates) {
    // With >=, the later record wins when two versions rank equally.
    if (api_version_priority(c->version) >= api_version_priority(best->version)) best = c;
  }
  return std::optional<ResourceType>(*best);
}

// A match in the built-in table is returned without contacting the cluster. Passing a group that
// the table does not have for that kind, such as "events.k8s.io" for Event, leads on to the served
// list.
boost::asio::awaitable<Result<ResourceType>> resolve_kind(std::string context, std::string kind,
                                                          std::optional<std::string> api_group) {
  auto built_in = pick_resource_type(kind, api_group, builtin_resource_types());
  if (!built_in) co_return fail(std::move(built_in.error()));
  if (*built_in) co_return std::move(**built_in);
  auto read = run_list_api_resources(context);
  auto rows = co_await std::move(read);
  if (!rows) co_return fail(std::move(rows.error()));
  auto served = pick_resource_type(kind, api_group, *rows);
  if (!served) co_return fail(std::move(served.error()));
  if (*served) co_return std::move(**served);
  co_return fail("Context " + context + " serves no resource named '" + kind +
                 "'. list_api_resources lists the kinds it serves.");
}

// Two calls that miss at the same time both fetch, and the later one overwrites the entry with its
// own rows.
boost::asio::awaitable<Result<std::vector<ResourceType>>> run_list_api_resources(
    std::string context) {
  {
    std::lock_guard lock(g_cache_mutex);
    auto& cache = api_resources_cache();
    if (auto it = cache.find(context); it != cache.end()) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - it->second.stored);
      // The age is cut to whole seconds, so an entry is reused at 299.9 seconds and fetched again
      // at 300. The rows are copied while the lock is still held.
      if (age.count() <= 299) co_return it->second.rows;
    }
  }
  auto read = fetch_api_resources(context);
  auto found = co_await std::move(read);
  std::vector<ResourceType> rows;
  if (found) {
    for (auto& r : *found) {
      // The empty braces are the short names, so types from the cluster match by kind or plural
      // only.
      rows.push_back({r.kind, r.plural, r.group, r.version, {}, r.namespaced});
    }
  } else {
    platform::log::log_error("tarvelin_core::resources",
                             "Error fetching API resources for a context: {}", found.error());
  }
  // Covers a failed fetch and an empty list alike. Returning before the store keeps either from
  // being cached, so the next call asks the cluster again.
  if (rows.empty()) {
    co_return fail("Could not list the API resources of context " + context +
                   ": the cluster may be unreachable.");
  }
  {
    std::lock_guard lock(g_cache_mutex);
    api_resources_cache()[context] = CacheEntry{std::chrono::steady_clock::now(), rows};
  }
  co_return rows;
}

// Gives the apiVersion form of Kubernetes manifests: "apps/v1" for a Deployment, plain "v1" for a
// Pod.
std::string api_version_text(const ResourceType& record) {
  return record.group.empty() ? record.version : record.group + "/" + record.version;
}

// Removes null members at every depth but keeps null array elements and objects that become empty:
// {"a":null,"b":{"c":null}} turns into {"b":{}}.
void drop_null_members(json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_null()) {
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns
        // and advances itself only when the member stays.
        it = value.erase(it);
      } else {
        drop_null_members(*it);
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) drop_null_members(element);
  }
}

// Shows at most two units and drops the rest: 90000 seconds give "1d1h", 3700 give "1h1m", 150
// give "2m". A negative age, from a time in the future, shows as "0s".
std::string short_age_text(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t d = seconds / 86400, h = (seconds % 86400) / 3600, m = (seconds % 3600) / 60,
                     s = seconds % 60;
  if (seconds >= 86400) return std::to_string(d) + "d" + std::to_string(h) + "h";
  if (seconds >= 3600) return std::to_string(seconds / 3600) + "h" + std::to_string(m) + "m";
  if (seconds >= 60) return std::to_string(seconds / 60) + "m";
  return std::to_string(s) + "s";
}

// `search` must already be lower-case: only the kind is lowered here, while plural and group are
// compared as they are.
bool resource_search_match(const ResourceType& record, std::string_view search) {
  if (search.empty()) return true;
  return platform::text::unicode_lowercase(record.kind).find(search) != std::string::npos ||
         record.plural.find(search) != std::string::npos ||
         record.group.find(search) != std::string::npos;
}

// Keeps whole lines from the end and counts the line feeds cut away. For "aa\nbb\ncc" with a
// budget of 4, the cut lands inside "bb", the next line feed is at 5, and the result is "cc" with
// 2 dropped.
LogTail keep_log_tail(std::string_view text, std::size_t budget) {
  if (text.size() <= budget) return {std::string(text), 0};
  std::size_t start = text.size() - budget;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  const std::size_t feed = text.find('\n', start);
  const std::size_t kept_from = feed == std::string_view::npos ? text.size() : feed + 1;
  const std::string_view before = text.substr(0, kept_from);
  return {std::string(text.substr(kept_from)),
          static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'))};
}

// The replace handler matters because dump throws on invalid UTF-8 by default, and answers can
// carry arbitrary bytes.
std::string answer_text(const json& answer) {
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::size_t shed_rows_to_fit(json& answer, std::string_view rows_key) {
  // A reference into the answer, so assigning to it changes what `fits` measures.
  json& rows = answer[std::string(rows_key)];
  auto fits = [&] {
    // Counts Unicode scalars rather than bytes and stays 400 below the limit, so the text may have
    // up to 59600.
    return platform::text::count_scalars(answer_text(answer)) <= answer_character_limit - 400;
  };
  if (fits() || !rows.is_array()) return rows.is_array() ? rows.size() : 0;
  // Halve until it fits, then grow back one row at a time by binary search.
  json all = rows;
  std::size_t low = 0, high = all.size();
  while (low < high) {
    // Rounds up so that the search advances: with low 3 and high 4 it tries 4, whereas rounding
    // down would try 3 again and never end.
    const std::size_t mid = (low + high + 1) / 2;
    rows = json(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(mid));
    if (fits()) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // The last size tried may have been one that did not fit, so the rows are set once more to the
  // count that was settled on.
  rows = json(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(low));
  return low;
}

// The two types order their members differently, so the fields are named one by one; short names
// are not carried over.
kube::ResourceType kube_type(const ResourceType& type) {
  return {type.group, type.version, type.plural, type.kind, type.namespaced};
}

}  // namespace tarvelin::core::mcp
