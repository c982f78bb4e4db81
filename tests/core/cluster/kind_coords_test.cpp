/*
 * Checks two lookups keyed by kind name: the plural used in resource paths and the API group with
 * its version. Both run as tables of cases, and SCOPED_TRACE puts the failing kind into the
 * message. An unknown kind still gets a plural, but no group and version.
 */
#include "core/cluster/kind_coords.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::core {
namespace {

// Plurals are those the API server serves for the built-in kinds; unknown
// kinds get the plain rule, whatever English would say.
TEST(KindCoords, ResourcePlurals) {
  // Known names match with their exact case. Ingress gives ingresses, while ingress misses and
  // falls to the plain rule, lowercase plus s, giving ingresss. The last pair needs lowercasing
  // beyond ASCII; its literals are split because b and e would otherwise be read as more hex
  // digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Pod", "pods"},
      {"Deployment", "deployments"},
      {"HorizontalPodAutoscaler", "horizontalpodautoscalers"},
      {"Endpoints", "endpoints"},
      {"Ingress", "ingresses"},
      {"IngressClass", "ingressclasses"},
      {"StorageClass", "storageclasses"},
      {"NetworkPolicy", "networkpolicies"},
      {"ResourceQuota", "resourcequotas"},
      {"PodDisruptionBudget", "poddisruptionbudgets"},
      {"CustomResourceDefinition", "customresourcedefinitions"},
      {"PriorityClass", "priorityclasss"},
      {"pod", "pods"},
      {"Pods", "podss"},
      {"ingress", "ingresss"},
      {"", "s"},
      {"\xc3\x9c"
       "ber",
       "\xc3\xbc"
       "bers"},
  };
  for (const auto& [kind, plural] : cases) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(resource_plural_for_kind(kind), plural);
  }
}

TEST(KindCoords, GroupAndVersionOfKnownKinds) {
  struct Case {
    std::string kind;
    std::optional<ApiGroupVersion> expected;
  };
  // The core group is the empty string, so an empty group is a found answer and differs from
  // nullopt. The trailing space in "Pod " is enough to miss.
  const std::vector<Case> cases = {
      {"Pod", ApiGroupVersion{"", "v1"}},
      {"ConfigMap", ApiGroupVersion{"", "v1"}},
      {"Event", ApiGroupVersion{"", "v1"}},
      {"ReplicationController", ApiGroupVersion{"", "v1"}},
      {"StatefulSet", ApiGroupVersion{"apps", "v1"}},
      {"CronJob", ApiGroupVersion{"batch", "v1"}},
      {"Ingress", ApiGroupVersion{"networking.k8s.io", "v1"}},
      {"StorageClass", ApiGroupVersion{"storage.k8s.io", "v1"}},
      {"PodDisruptionBudget", ApiGroupVersion{"policy", "v1"}},
      {"HorizontalPodAutoscaler", ApiGroupVersion{"autoscaling", "v2"}},
      {"ClusterRoleBinding", ApiGroupVersion{"rbac.authorization.k8s.io", "v1"}},
      {"CustomResourceDefinition", ApiGroupVersion{"apiextensions.k8s.io", "v1"}},
      {"EndpointSlice", std::nullopt},
      {"ControllerRevision", std::nullopt},
      {"pod", std::nullopt},
      {"Pod ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(api_group_version_for_kind(c.kind), c.expected);
  }
}

}  // namespace
}  // namespace tarvelin::core
