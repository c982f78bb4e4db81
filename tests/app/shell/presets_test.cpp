#include "app/shell/presets.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tarvelin::app {
namespace {

platform::ui::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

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
  const std::vector<core::ApiResourceInfoWithContexts> discovered = {
      {"scheduling.k8s.io", "v1", "PriorityClass", "priorityclasses", false, {"other"}},
      {"example.com", "v1alpha1", "Widget", "widgets", true, {"prod"}},
      {"example.com", "v1alpha1", "Widget", "widgets/status", true, {"prod"}},
  };
  const struct {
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

TEST(StartPresets, ReadTheirVariables) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<TabKind> tabs;
    std::optional<std::string> palette;
    StartDialog dialog;
  } cases[] = {
      {"nothing set", {}, {}, std::nullopt, StartDialog::None},
      {"tabs in order, unknown skipped",
       {{"TARVELIN_START_TAB", "tab-logs, bogus ,tab-yaml"}},
       {simple_tab(TabCode::Logs), simple_tab(TabCode::Yaml)},
       std::nullopt,
       StartDialog::None},
      {"capped canvas skipped",
       {{"TARVELIN_START_TAB", "tab-canvas-2,tab-canvas-100000000"}},
       {canvas_tab_kind(2)},
       std::nullopt,
       StartDialog::None},
      {"empty palette query opens it",
       {{"TARVELIN_PALETTE_QUERY", ""}},
       {},
       std::string(),
       StartDialog::None},
      {"about", {{"TARVELIN_START_DIALOG", "about"}}, {}, std::nullopt, StartDialog::About},
      {"share", {{"TARVELIN_START_DIALOG", "share"}}, {}, std::nullopt, StartDialog::Share},
      {"About in capitals",
       {{"TARVELIN_START_DIALOG", "About"}},
       {},
       std::nullopt,
       StartDialog::None},
      {"not text", {{"TARVELIN_PALETTE_QUERY", "\xff\xfe"}}, {}, std::nullopt, StartDialog::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StartPresets presets = start_presets_from_env(env_of(c.env));
    EXPECT_EQ(presets.tabs, c.tabs);
    EXPECT_EQ(presets.palette_query, c.palette);
    EXPECT_EQ(presets.dialog, c.dialog);
  }
  const StartPresets pod =
      start_presets_from_env(env_of({{"TARVELIN_POD", " shop/web-1/app "},
                                     {"TARVELIN_AI_TARGET", "dev/-/Node/n1"}}));
  EXPECT_EQ(pod.pod, (PodRef{"shop", "web-1", "app"}));
  EXPECT_EQ(pod.ai_target, (AiTargetParts{"dev", std::nullopt, "Node", "n1"}));
}

}  // namespace
}  // namespace tarvelin::app
