/*
 * Checks how typed text becomes a reference to a cluster object. Pod references are split from the
 * left; the longer targets are split from the right and then given the group, version and plural
 * of their kind, from a built-in table or from a discovery list.
 */
#include "app/services/object_refs.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarvelin::app {
namespace {

// The first two slashes separate and later ones belong to the container, so "default/web-1/app/x"
// gives container "app/x". An empty container counts as none, but an empty namespace or pod
// rejects the whole text, as in "default//x".
TEST(PodRef, SplitsNamespacePodAndContainer) {
  const struct {
    const char* text;
    std::optional<PodRef> pod;
  } cases[] = {
      {"default/web-1", PodRef{"default", "web-1", std::nullopt}},
      {"default/web-1/app", PodRef{"default", "web-1", "app"}},
      {"default/web-1/app/x", PodRef{"default", "web-1", "app/x"}},
      {"  ns/pod/  ", PodRef{"ns", "pod", std::nullopt}},
      {"default/web-1/", PodRef{"default", "web-1", std::nullopt}},
      {"web-1", std::nullopt},
      {"/web-1", std::nullopt},
      {"default//x", std::nullopt},
      {"default/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_pod_ref(c.text), c.pod);
  }
}

TEST(AiTarget, SplitsFromTheRightAndTakesCoordinatesOfTheKind) {
  // PriorityClass is listed for the context "other" and still serves a target in "prod". Widget
  // appears twice, and the entry with a slash in its plural must not be picked.
  const std::vector<core::ApiResourceInfoWithContexts> discovered = {
      {"scheduling.k8s.io", "v1", "PriorityClass", "priorityclasses", false, {"other"}},
      {"example.com", "v1alpha1", "Widget", "widgets", true, {"prod"}},
      {"example.com", "v1alpha1", "Widget", "widgets/status", true, {"prod"}},
  };
  const struct {
    // The last three parts are namespace, kind and name, so a context may hold slashes itself. A
    // namespace of "-" becomes none, while an empty one stays an empty string.
    const char* text;
    std::optional<core::ObjectRef> target;
  } cases[] = {
      {"arn:aws:eks:r:1:cluster/prod/-/Node/node-1",
       core::ObjectRef{"arn:aws:eks:r:1:cluster/prod", "Node", "node-1", "", "v1", "nodes",
                       std::nullopt}},
      {"ctx/ns/Deployment/web",
       core::ObjectRef{"ctx", "Deployment", "web", "apps", "v1", "deployments", "ns"}},
      {"ctx/ns/Ingress/web",
       core::ObjectRef{"ctx", "Ingress", "web", "networking.k8s.io", "v1", "ingresses", "ns"}},
      {"ctx/ns/HorizontalPodAutoscaler/h",
       core::ObjectRef{"ctx", "HorizontalPodAutoscaler", "h", "autoscaling", "v2",
                       "horizontalpodautoscalers", "ns"}},
      {"ctx//Job/j", core::ObjectRef{"ctx", "Job", "j", "batch", "v1", "jobs", ""}},
      // Not in the built-in table: discovery says where it lives.
      {"prod/-/PriorityClass/high",
       core::ObjectRef{"prod", "PriorityClass", "high", "scheduling.k8s.io", "v1",
                       "priorityclasses", std::nullopt}},
      {"prod/ns/Widget/w",
       core::ObjectRef{"prod", "Widget", "w", "example.com", "v1alpha1", "widgets", "ns"}},
      // Unknown everywhere: no invented "gadgets".
      {"prod/ns/Gadget/g", core::ObjectRef{"prod", "Gadget", "g", "", "", "", "ns"}},
      {"ns/Deployment/web", std::nullopt},
      {"/ns/Deployment/web", std::nullopt},
      {"ctx/ns//web", std::nullopt},
      {"ctx/ns/Deployment/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parts = split_ai_target(c.text);
    ASSERT_EQ(parts.has_value(), c.target.has_value());
    if (!parts) continue;
    EXPECT_EQ(build_ai_target(parts->context, parts->namespace_name, parts->kind, parts->name,
                              discovered),
              *c.target);
  }
  EXPECT_EQ(pod_object_ref("dev", "shop", "web-1"),
            (core::ObjectRef{"dev", "Pod", "web-1", "", "v1", "pods", "shop"}));
}

}  // namespace
}  // namespace tarvelin::app
