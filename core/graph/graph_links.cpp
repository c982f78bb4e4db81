/*
 * Derives ownership, reference and selector relations from the JSON of Kubernetes objects,
 * treating missing fields as absent. Ownership takes two phases: register_owner fills a registry
 * keyed by uid, then replica_set_fold_set and resolve_owner_id read it, so the objects that can
 * own others must be registered before either is asked. Both apply the same folding test, which
 * keeps resolution from ending at a ReplicaSet that was folded away. The remaining functions keep
 * no state between calls.
 */
#include "core/graph/graph_links.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/json/lenient.hpp"

namespace tarvelin::core {

namespace lj = platform::json;
using nlohmann::json;

namespace {

void add_name(std::vector<std::string>& names, std::optional<std::string_view> name) {
  if (name) names.emplace_back(*name);
}

// std::unique drops only neighbouring equals, so the sort has to come first: b, a, b becomes a, b.
void sort_unique(std::vector<std::string>& names) {
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Covers whole-object imports (envFrom) and single keys (env). A Secret read by three variables is
// added three times here; pod_references removes the repeats at the end.
void add_container_references(PodReferences& refs, const json& container) {
  for (const auto& from : lj::arr_at(container, "envFrom")) {
    add_name(refs.config_maps, lj::opt_str_at(from, "configMapRef", "name"));
    add_name(refs.secrets, lj::opt_str_at(from, "secretRef", "name"));
  }
  for (const auto& env : lj::arr_at(container, "env")) {
    add_name(refs.config_maps, lj::opt_str_at(env, "valueFrom", "configMapKeyRef", "name"));
    add_name(refs.secrets, lj::opt_str_at(env, "valueFrom", "secretKeyRef", "name"));
  }
}

}  // namespace

// The result points into `object`, so it is usable only while that object lives unchanged. Null
// means there are no owner references.
const json* controlling_owner_reference(const json& object) {
  const json& refs = lj::arr_at(object, "metadata", "ownerReferences");
  if (refs.empty()) return nullptr;
  for (const auto& ref : refs) {
    if (lj::bool_at(ref, "controller")) return &ref;
  }
  return &refs.front();
}

std::optional<std::string> controlling_owner_uid(const json& object) {
  const json* ref = controlling_owner_reference(object);
  if (!ref) return std::nullopt;
  const auto uid = lj::opt_str_at(*ref, "uid");
  if (!uid) return std::nullopt;
  return std::string(*uid);
}

bool has_owner_references(const json& object) {
  return !lj::arr_at(object, "metadata", "ownerReferences").empty();
}

void register_owner(OwnerRegistry& registry, const json& object, std::string id,
                    std::string_view kind) {
  const auto uid = lj::opt_str_at(object, "metadata", "uid");
  if (!uid) return;
  // The owner's uid is stored whether or not that owner is registered, so readers of the registry
  // must look it up before relying on it.
  registry.insert_or_assign(std::string(*uid), OwnerEntry{std::move(id), std::string(kind),
                                                          controlling_owner_uid(object)});
}

FoldSet replica_set_fold_set(const OwnerRegistry& registry, bool collapse_replicasets) {
  FoldSet folded;
  if (!collapse_replicasets) return folded;
  for (const auto& [uid, entry] : registry) {
    // A ReplicaSet whose owner is not in the registry is not folded, because nothing else could
    // stand in for it as the owner of its pods.
    if (entry.kind == "ReplicaSet" && entry.owner_uid && registry.contains(*entry.owner_uid)) {
      folded.insert(uid);
    }
  }
  return folded;
}

// Climbs from an owner uid to the node that represents it. With collapsing on, a pod's ReplicaSet
// is found at step 0 and folds, and step 1 returns the id of its Deployment; with collapsing off,
// step 0 already returns the ReplicaSet's id.
std::optional<std::string> resolve_owner_id(std::string_view owner_uid,
                                            const OwnerRegistry& registry,
                                            bool collapse_replicasets) {
  std::string uid(owner_uid);
  for (int step = 0;; ++step) {
    const auto it = registry.find(uid);
    if (it == registry.end()) return std::nullopt;
    const OwnerEntry& entry = it->second;
    const bool folds = collapse_replicasets && entry.kind == "ReplicaSet" && entry.owner_uid &&
                       registry.contains(*entry.owner_uid);
    if (!folds) return entry.id;
    // With a limit of 8, the eighth folding ReplicaSet in a row ends the walk, so two ReplicaSets
    // that name each other as owner cannot loop forever.
    if (step + 1 >= max_owner_steps) return std::nullopt;
    uid = *entry.owner_uid;
  }
}

PodReferences pod_references(const json& pod) {
  PodReferences refs;
  const json* spec = lj::member_at(pod, "spec");
  if (!spec) return refs;
  for (const auto& volume : lj::arr_at(*spec, "volumes")) {
    add_name(refs.claims, lj::opt_str_at(volume, "persistentVolumeClaim", "claimName"));
    add_name(refs.config_maps, lj::opt_str_at(volume, "configMap", "name"));
    add_name(refs.secrets, lj::opt_str_at(volume, "secret", "secretName"));
    // The token volume every pod gets projects the cluster's CA bundle; that
    // ConfigMap is no dependency of the workload.
    if (lj::str_at(volume, "name").starts_with("kube-api-access-")) continue;
    for (const auto& source : lj::arr_at(volume, "projected", "sources")) {
      add_name(refs.config_maps, lj::opt_str_at(source, "configMap", "name"));
      add_name(refs.secrets, lj::opt_str_at(source, "secret", "name"));
    }
  }
  for (const auto& container : lj::arr_at(*spec, "containers"))
    add_container_references(refs, container);
  // Init containers count too, so an object needed only during start-up is still a reference.
  for (const auto& container : lj::arr_at(*spec, "initContainers"))
    add_container_references(refs, container);
  sort_unique(refs.claims);
  sort_unique(refs.config_maps);
  sort_unique(refs.secrets);
  return refs;
}

LabelMap label_map(const json* object) {
  LabelMap out;
  if (!object || !object->is_object()) return out;
  for (const auto& [key, value] : object->items()) {
    if (value.is_string()) out.emplace(key, value.get_ref<const std::string&>());
  }
  return out;
}

bool selector_matches(const LabelMap& selector, const LabelMap& labels) {
  // Without this check the loop would have nothing to reject, and an empty selector would match
  // every label set.
  if (selector.empty()) return false;
  // Extra labels do no harm: app=web matches a pod with app=web and tier=front, but app=web with
  // tier=back does not.
  for (const auto& [key, value] : selector) {
    const auto it = labels.find(key);
    if (it == labels.end() || it->second != value) return false;
  }
  return true;
}

std::vector<std::string> ingress_backend_services(const json& ingress) {
  std::vector<std::string> names;
  const json* spec = lj::member_at(ingress, "spec");
  if (!spec) return names;
  add_name(names, lj::opt_str_at(*spec, "defaultBackend", "service", "name"));
  for (const auto& rule : lj::arr_at(*spec, "rules")) {
    for (const auto& path : lj::arr_at(rule, "http", "paths")) {
      // A path whose backend names no Service adds nothing.
      add_name(names, lj::opt_str_at(path, "backend", "service", "name"));
    }
  }
  sort_unique(names);
  return names;
}

}  // namespace tarvelin::core
