#pragma once

// Who owns whom (through uids, folding ReplicaSets into their owners), what a
// pod refers to, which pods a selector picks and which Services an Ingress
// names. Everything works on the objects of one namespace of one context.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvelin::core {

struct OwnerEntry {
  std::string id;  // the object's node id
  std::string kind;
  std::optional<std::string> owner_uid;  // uid of its controlling owner reference
};

// Keyed by metadata.uid; a later insert of a uid replaces the earlier one.
using OwnerRegistry = std::unordered_map<std::string, OwnerEntry>;

// ReplicaSet uids whose ReplicaSets get no node of their own.
using FoldSet = std::unordered_set<std::string>;

// Owner resolution gives up after this many ReplicaSet hops (cycles end too).
inline constexpr int max_owner_steps = 8;

// The first ownerReference with controller true, else the first one.
const nlohmann::json* controlling_owner_reference(const nlohmann::json& object);
std::optional<std::string> controlling_owner_uid(const nlohmann::json& object);
bool has_owner_references(const nlohmann::json& object);

// Registers an object under its metadata.uid; an object without one is not registered.
void register_owner(OwnerRegistry& registry, const nlohmann::json& object, std::string id,
                    std::string_view kind);

FoldSet replica_set_fold_set(const OwnerRegistry& registry, bool collapse_replicasets);
std::optional<std::string> resolve_owner_id(std::string_view owner_uid,
                                            const OwnerRegistry& registry,
                                            bool collapse_replicasets);

// Each list sorted by bytes without duplicates.
struct PodReferences {
  std::vector<std::string> claims;
  std::vector<std::string> config_maps;
  std::vector<std::string> secrets;

  friend bool operator==(const PodReferences&, const PodReferences&) = default;
};

PodReferences pod_references(const nlohmann::json& pod);

using LabelMap = std::map<std::string, std::string, std::less<>>;

// The string members of a JSON object such as metadata.labels or spec.selector.
LabelMap label_map(const nlohmann::json* object);

// An empty selector matches nothing; otherwise every entry must be in the labels.
bool selector_matches(const LabelMap& selector, const LabelMap& labels);

// Service names of the default backend and every HTTP path, sorted, distinct.
std::vector<std::string> ingress_backend_services(const nlohmann::json& ingress);

}  // namespace tarvelin::core
