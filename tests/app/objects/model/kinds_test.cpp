// The built-in object types, the kind catalogue reduced from discovery
// answers, and the short kind names.

#include "app/objects/model/kinds.hpp"
#include "app/widgets/kind_abbreviation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelin::app {
namespace {

// Builds one discovery answer row; the braces fill the fields by position, so the argument order
// must match the struct: group, version, kind, plural, namespaced, contexts. Each row is marked
// namespaced, and one that names no contexts is served by "a".
ApiResourceInfoWithContexts type(std::string group, std::string version, std::string kind,
                                 std::string plural, std::vector<std::string> contexts = {"a"}) {
  return {std::move(group),   std::move(version), std::move(kind), std::move(plural), true,
          std::move(contexts)};
}

// "kind group version [contexts]" per entry, in catalogue order.
std::vector<std::string> describe(const std::vector<ApiResourceInfoWithContexts>& entries) {
  // Entries become text so that a failed comparison prints readable lines. Plural and the
  // namespaced flag are left out, so the catalogue cases compare kind, group, version, contexts
  // and order.
  std::vector<std::string> out;
  for (const auto& e : entries) {
    // The empty group of the core API is written as "core": a Pod row from group "" at v1 starts
    // as "Pod core v1 [".
    std::string text = e.kind + " " + (e.group.empty() ? "core" : e.group) + " " + e.version + " [";
    // The comma goes before every context except the first, so {"a","b","c"} gives "a,b,c" and an
    // empty list leaves "[]". The parentheses are needed because + binds tighter than ?:.
    for (std::size_t i = 0; i < e.contexts.size(); ++i) text += (i ? "," : "") + e.contexts[i];
    out.push_back(text + "]");
  }
  return out;
}

// Pins the built-in list position by position, so reordering the defaults fails here just as a
// changed coordinate does.
TEST(DefaultTypes, TwelveKindsWithTheirCoordinates) {
  const auto types = default_object_types();
  // source: the Kubernetes API reference, v1.32
  const struct {
    const char* kind;
    const char* group;
    const char* version;
    const char* plural;
    // False for the cluster-wide kinds, here Namespace, PersistentVolume and Node.
    bool namespaced;
  } expected[] = {
      {"Pod", "", "v1", "pods", true},
      {"Deployment", "apps", "v1", "deployments", true},
      {"Service", "", "v1", "services", true},
      {"ConfigMap", "", "v1", "configmaps", true},
      {"Secret", "", "v1", "secrets", true},
      {"Ingress", "networking.k8s.io", "v1", "ingresses", true},
      {"Namespace", "", "v1", "namespaces", false},
      {"PersistentVolumeClaim", "", "v1", "persistentvolumeclaims", true},
      {"PersistentVolume", "", "v1", "persistentvolumes", false},
      {"CronJob", "batch", "v1", "cronjobs", true},
      {"StatefulSet", "apps", "v1", "statefulsets", true},
      {"Node", "", "v1", "nodes", false},
  };
  // Must be a fatal assertion: the loop runs to types.size() and indexes expected with the same i,
  // so a longer list would read past the array.
  ASSERT_EQ(types.size(), std::size(expected));
  for (std::size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(expected[i].kind);
    // The table starts with the kind but the struct starts with the group, hence the reordering.
    // The last {} expects built-in types to carry no contexts. The outer parentheses keep the
    // macro from splitting the braced list at its commas.
    EXPECT_EQ(types[i], (ApiResourceInfoWithContexts{expected[i].group,
                                                     expected[i].version,
                                                     expected[i].kind,
                                                     expected[i].plural,
                                                     expected[i].namespaced,
                                                     {}}));
    EXPECT_TRUE(is_default_kind_name(expected[i].kind));
  }
  // The whole name has to match: "CronJob" is in the list, "Job" is not.
  EXPECT_FALSE(is_default_kind_name("Job"));
}

TEST(KindCatalogue, ReducesDiscoveryAnswers) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<ApiResourceInfoWithContexts> answer;
    // Expected lines in the form describe() writes; vectors compare element by element, so the
    // order counts too.
    V catalogue;
  };
  // Versions rank by major number before stability: v2 beats v2beta2, which in turn beats v1. That
  // choice is made per context: "new" offers v1 and v2 and keeps v2, "old" offers v1 and v2beta2
  // and keeps v2beta2, so the kind is listed twice. United contexts come out sorted and without
  // repeats: {"a"}, {"b"}, {"c","a"} give [a,b,c]. ReviewPolicy shows that "Review" at the start
  // of a kind does not drop it.
  const Case cases[] = {
      {"subresources go",
       {type("", "v1", "Pod", "pods"), type("", "v1", "Pod", "pods/log"),
        type("", "v1", "Pod", "pods/exec"), type("policy", "v1", "Eviction", "pods/eviction")},
       {"Pod core v1 [a]"}},
      {"bindings, evictions, token requests and reviews go",
       {type("", "v1", "Binding", "bindings"),
        type("authentication.k8s.io", "v1", "TokenReview", "tokenreviews"),
        type("authorization.k8s.io", "v1", "SelfSubjectAccessReview", "selfsubjectaccessreviews"),
        type("authentication.k8s.io", "v1", "TokenRequest", "tokenrequests"),
        type("example.com", "v1", "ReviewPolicy", "reviewpolicies")},
       {"ReviewPolicy example.com v1 [a]"}},
      {"the preferred version stays, the major number first",
       {type("autoscaling", "v1", "HorizontalPodAutoscaler", "horizontalpodautoscalers"),
        type("autoscaling", "v2beta2", "HorizontalPodAutoscaler", "horizontalpodautoscalers"),
        type("autoscaling", "v2", "HorizontalPodAutoscaler", "horizontalpodautoscalers"),
        type("batch", "v1", "CronJob", "cronjobs"),
        type("batch", "v2beta2", "CronJob", "cronjobs")},
       {"CronJob batch v2beta2 [a]", "HorizontalPodAutoscaler autoscaling v2 [a]"}},
      {"one kind in two groups, byte order of kinds",
       {type("networking.k8s.io", "v1", "Ingress", "ingresses"),
        type("extensions", "v1beta1", "Ingress", "ingresses"),
        type("", "v1", "ConfigMap", "configmaps"),
        type("apiregistration.k8s.io", "v1", "APIService", "apiservices"),
        type("example.com", "v1", "widget", "widgets"), type("batch", "v1", "CronJob", "cronjobs")},
       {"APIService apiregistration.k8s.io v1 [a]", "ConfigMap core v1 [a]", "CronJob batch v1 [a]",
        "Ingress extensions v1beta1 [a]", "Ingress networking.k8s.io v1 [a]",
        "widget example.com v1 [a]"}},
      // The contexts of one kind are united, so every context that serves it
      // is read; each keeps the version it prefers.
      {"one kind served by several contexts",
       {type("apps", "v1", "Deployment", "deployments", {"a"}),
        type("apps", "v1", "Deployment", "deployments", {"b"}),
        type("apps", "v1", "Deployment", "deployments", {"c", "a"})},
       {"Deployment apps v1 [a,b,c]"}},
      {"contexts preferring different versions",
       {type("autoscaling", "v2beta2", "HorizontalPodAutoscaler", "horizontalpodautoscalers",
             {"old"}),
        type("autoscaling", "v1", "HorizontalPodAutoscaler", "horizontalpodautoscalers", {"new"}),
        type("autoscaling", "v2", "HorizontalPodAutoscaler", "horizontalpodautoscalers", {"new"}),
        type("autoscaling", "v1", "HorizontalPodAutoscaler", "horizontalpodautoscalers", {"old"})},
       {"HorizontalPodAutoscaler autoscaling v2 [new]",
        "HorizontalPodAutoscaler autoscaling v2beta2 [old]"}},
      {"empty answer", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(kind_catalogue(c.answer)), c.catalogue);
  }
}

TEST(KindOrder, ByteOrderOfKindsOnly) {
  // The first differing byte decides: "o" comes before "r".
  EXPECT_TRUE(kind_order(type("", "v1", "ConfigMap", "x"), type("", "v1", "CronJob", "x")));
  // A name that is a prefix of another sorts first.
  EXPECT_TRUE(kind_order(type("", "v1", "Pod", "x"), type("", "v1", "PodTemplate", "x")));
  // Upper case precedes lower case in byte order, "Z" being 90 and "a" 97, so a case-insensitive
  // comparison would fail here.
  EXPECT_TRUE(kind_order(type("", "v1", "Zeta", "x"), type("", "v1", "alpha", "x")));
  // Equal kinds yield false, as a strict ordering must.
  EXPECT_FALSE(kind_order(type("b", "v1", "Pod", "x"), type("a", "v1", "Pod", "x")));
}

TEST(KindAbbreviation, AnyWrittenFormOfAKind) {
  struct Case {
    const char* kind;
    const char* abbreviation;
  };
  // Kind names, plurals and short names lead to the same result in any ASCII case. Plural handling
  // has to spare words that merely end in s, such as "ns", "ds", "sts" and "Ingress", while
  // "Policies" must match "Policy" and "Classes" must match "Class". A lone "s", like the empty
  // string, gives "default". The literal with escapes is split because a D directly after \x96
  // would be read as another hex digit.
  const Case cases[] = {
      {"Pod", "pod"},
      {"pods", "pod"},
      {"PO", "pod"},
      {"po", "pod"},
      {"Deployments", "deploy"},
      {"NetworkPolicies", "netpol"},
      {"PodSecurityPolicies", "psp"},
      {"Ingresses", "ing"},
      {"Ingress", "ing"},
      {"StorageClasses", "sc"},
      {"EndpointSlices", "ep"},
      {"Endpoints", "ep"},
      {"LimitRange", "limits"},
      {"limits", "limits"},
      {"ResourceQuotas", "quota"},
      {"ClusterRoles", "c-role"},
      {"ClusterRoleBindings", "crb"},
      {"ns", "ns"},
      {"Namespace", "ns"},
      {"namespaces", "ns"},
      {"ds", "ds"},
      {"DaemonSets", "ds"},
      {"sts", "sts"},
      {"CronJobs", "cronjob"},
      {"HorizontalPodAutoscaler", "hpa"},
      {"Lease", "default"},
      {"VolumeAttachment", "default"},
      {"", "default"},
      {"s", "default"},
      {"P\xC3\x96"
       "D",
       "default"},  // only A to Z are lower-cased
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, since many rows share one abbreviation; the loop goes
    // on after a mismatch.
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(kind_abbreviation(c.kind), c.abbreviation);
  }
}

}  // namespace
}  // namespace tarvelin::app
