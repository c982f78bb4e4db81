/*
 * Checks how pod_containers_of turns the JSON text of a pod into a list of container briefs, a
 * default container, a creation time and a phase. The first test runs a table of pods to settle
 * which containers are listed and which one becomes the default. The second reads one fuller pod
 * and compares whole briefs, so the merge of spec and status is covered too. The input is literal
 * text, so no cluster takes part.
 */
#include "core/workloads/pod_containers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelin::core {
namespace {

// source: hand-written pods in the form the API server returns them.
TEST(PodContainers, DefaultContainerAndBriefs) {
  struct Case {
    const char* name;
    std::string pod;
    std::vector<std::string> names;
    std::optional<std::string> default_container;
  };
  // The outer braces are left out, so that a case can put its own metadata in front and close the
  // pod itself.
  const std::string two = R"("spec":{"containers":[{"name":"app"},{"name":"sidecar"}]})";
  // The annotation must match a container name exactly: "db" and "App" both fall back to the first
  // container, "app". Without containers there is no default.
  const Case cases[] = {
      {"annotation names the second",
       R"({"metadata":{"annotations":{"kubectl.kubernetes.io/default-container":"sidecar"}},)" +
           two + "}",
       {"app", "sidecar"},
       "sidecar"},
      {"annotation names no container",
       R"({"metadata":{"annotations":{"kubectl.kubernetes.io/default-container":"db"}},)" + two +
           "}",
       {"app", "sidecar"},
       "app"},
      {"annotation in another letter case",
       R"({"metadata":{"annotations":{"kubectl.kubernetes.io/default-container":"App"}},)" + two +
           "}",
       {"app", "sidecar"},
       "app"},
      {"no spec", R"({"metadata":{}})", {}, std::nullopt},
      {"empty container list", R"({"spec":{"containers":[]}})", {}, std::nullopt},
      {"init containers are not listed",
       R"({"spec":{"initContainers":[{"name":"init"}],"containers":[{"name":"main"}]}})",
       {"main"},
       "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PodContainers got = pod_containers_of(c.pod);
    std::vector<std::string> names;
    for (const auto& brief : got.containers) names.push_back(brief.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(got.default_container, c.default_container);
  }
}

TEST(PodContainers, StatusesCreationAndPhase) {
  const PodContainers got = pod_containers_of(R"({
    "metadata": {"creationTimestamp": "2024-03-01T08:05:09.500+01:00"},
    "spec": {"containers": [{"name": "app"}, {"name": "db"}]},
    "status": {"phase": "Running", "containerStatuses": [
      {"name": "app", "restartCount": 2, "state": {"running": {}},
       "lastState": {"terminated": {"reason": "OOMKilled"}}},
      {"name": "app", "restartCount": 9}]}})");
  // The spec decides the list: the second status entry for "app" adds no container, and its count
  // of 9 does not replace the 2.
  ASSERT_EQ(got.containers.size(), 2u);
  EXPECT_EQ(got.containers[0], (ContainerBrief{"app", "OOMKilled", 2, true}));
  // "db" has no status entry, so it is listed with no reason, zero restarts and not running.
  EXPECT_EQ(got.containers[1], (ContainerBrief{"db", std::nullopt, 0, false}));
  // 08:05:09.500 at +01:00 is 07:05:09.5 in UTC; the trailing zeros of the fraction are dropped.
  EXPECT_EQ(got.created, "2024-03-01T07:05:09.5Z");
  EXPECT_EQ(got.phase, "Running");
}

}  // namespace
}  // namespace tarvelin::core
