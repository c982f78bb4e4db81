/*
 * Turns a bare kind name into the parts of its API path using constant tables and one spelling
 * rule. The two lookups are independent: a kind in neither table still gets a plural, while its
 * group and version come back as nullopt.
 */
#include "core/cluster/kind_coords.hpp"

#include <array>

#include "platform/text/utf8.hpp"

namespace tarvelin::core {
namespace {

struct IrregularPlural {
  std::string_view kind;
  std::string_view plural;
};

// Checked before the spelling rule, which would turn Endpoints into "endpointss" and NetworkPolicy
// into "networkpolicys".
constexpr std::array<IrregularPlural, 8> irregular_plurals = {{
    {"Ingress", "ingresses"},
    {"Endpoints", "endpoints"},
    {"IngressClass", "ingressclasses"},
    {"StorageClass", "storageclasses"},
    {"NetworkPolicy", "networkpolicies"},
    {"ResourceQuota", "resourcequotas"},
    {"PodDisruptionBudget", "poddisruptionbudgets"},
    {"CustomResourceDefinition", "customresourcedefinitions"},
}};

struct KnownKind {
  std::string_view kind;
  // Copies of these views are handed to callers, so they must point at literals.
  ApiGroupVersion coordinates;
};

constexpr std::string_view v1 = "v1";

// The size must match the rows: a larger one leaves entries with an empty kind, which an empty
// name would match.
constexpr std::array<KnownKind, 31> known_kinds = {{
    {"Pod", {"", v1}},
    {"Node", {"", v1}},
    {"Event", {"", v1}},
    {"Secret", {"", v1}},
    {"Service", {"", v1}},
    {"Namespace", {"", v1}},
    {"ConfigMap", {"", v1}},
    {"Endpoints", {"", v1}},
    {"LimitRange", {"", v1}},
    {"ResourceQuota", {"", v1}},
    {"ServiceAccount", {"", v1}},
    {"PersistentVolume", {"", v1}},
    {"PersistentVolumeClaim", {"", v1}},
    {"ReplicationController", {"", v1}},
    {"DaemonSet", {"apps", v1}},
    {"Deployment", {"apps", v1}},
    {"ReplicaSet", {"apps", v1}},
    {"StatefulSet", {"apps", v1}},
    {"Job", {"batch", v1}},
    {"CronJob", {"batch", v1}},
    {"Ingress", {"networking.k8s.io", v1}},
    {"IngressClass", {"networking.k8s.io", v1}},
    {"NetworkPolicy", {"networking.k8s.io", v1}},
    {"StorageClass", {"storage.k8s.io", v1}},
    {"PodDisruptionBudget", {"policy", v1}},
    {"HorizontalPodAutoscaler", {"autoscaling", "v2"}},
    {"Role", {"rbac.authorization.k8s.io", v1}},
    {"RoleBinding", {"rbac.authorization.k8s.io", v1}},
    {"ClusterRole", {"rbac.authorization.k8s.io", v1}},
    {"ClusterRoleBinding", {"rbac.authorization.k8s.io", v1}},
    {"CustomResourceDefinition", {"apiextensions.k8s.io", v1}},
}};

}  // namespace

std::string resource_plural_for_kind(std::string_view kind) {
  for (const auto& entry : irregular_plurals) {
    if (entry.kind == kind) return std::string(entry.plural);
  }
  bool ascii = true;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and pass as ASCII.
  for (const char c : kind) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string plural =
      ascii ? platform::text::ascii_lowercase(kind) : platform::text::unicode_lowercase(kind);
  // "CronJob" gives "cronjobs"; an empty kind gives just "s".
  plural.push_back('s');
  return plural;
}

std::optional<ApiGroupVersion> api_group_version_for_kind(std::string_view kind) {
  for (const auto& entry : known_kinds) {
    if (entry.kind == kind) return entry.coordinates;
  }
  // Not the same as an empty group: Pod returns a value whose group is "" and version "v1".
  return std::nullopt;
}

}  // namespace tarvelin::core
