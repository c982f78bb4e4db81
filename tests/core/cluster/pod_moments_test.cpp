/*
 * Turns pod status JSON into time-ordered moments and compares them with expected ones. Two table
 * tests send a status through pod_moments_from_status and then lines(), so each moment becomes one
 * string and a whole case is one vector comparison, where order counts as much as content. The
 * first table reads fixture pods by way of moments_of, the second gives hand-written statuses with
 * odd or broken values. The last test goes past lines(), which leaves the message out, and checks
 * the JSON text of a single moment.
 */
#include "core/cluster/pod_moments.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "tests/core/cluster/object_fixtures.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

// One line per moment: at, kind, container, flags, exit code and reason, so
// that a table of expected moments stays readable.
std::vector<std::string> lines(const std::vector<PodMoment>& moments) {
  std::vector<std::string> out;
  for (const PodMoment& m : moments) {
    std::string line = m.at + " " + std::string(pod_moment_kind_name(m.kind));
    if (m.container) line += " " + *m.container;
    // A flag prints a word only when it is set, so an expected line without "init" or "previous"
    // also checks that the flag is false.
    if (m.init) line += " init";
    if (m.previous) line += " previous";
    // The test is for presence, not for zero: a clean exit prints "exit=0", while a moment without
    // a code prints nothing.
    if (m.exit_code) line += " exit=" + std::to_string(*m.exit_code);
    if (m.reason) line += " (" + *m.reason + ")";
    out.push_back(line);
  }
  return out;
}

// The pod must have a "metadata" object, since operator[] on a const json may not be asked for a
// missing key. A missing creationTimestamp becomes an empty string rather than an absent time.
std::vector<std::string> moments_of(const json& pod) {
  const auto created = pod["metadata"].value("creationTimestamp", std::string());
  std::optional<std::string> deleting;
  // Asked first for the same reason: indexing a const json with a key it lacks is undefined, and a
  // pod that is not being deleted has no such key.
  if (pod["metadata"].contains("deletionTimestamp"))
    deleting = pod["metadata"]["deletionTimestamp"];
  // A pod without a status passes a null JSON value on.
  return lines(pod_moments_from_status(created, deleting, pod.value("status", json())));
}

// Hand-derived from each fixture pod's status.
TEST(PodMoments, FixturePodsInTimeOrder) {
  struct Case {
    std::string pod;
    std::vector<std::string> expected;
  };
  // Moments of one second have a fixed order too: in the first case Created and Unschedulable are
  // both at 08:00:00Z, and Created must come first. A container's last state gives lines marked
  // "previous", as in the crash loop, where one earlier run gives a start at 08:19:50Z and an exit
  // at 08:19:59Z.
  const std::vector<Case> cases = {
      {"pending-unschedulable",
       {"2024-05-01T08:00:00Z Created", "2024-05-01T08:00:00Z Unschedulable (Unschedulable)"}},
      {"crash-loop-back-off",
       {"2024-05-01T08:00:00Z Created", "2024-05-01T08:00:01Z Scheduled",
        "2024-05-01T08:19:50Z ContainerStarted nginx previous",
        "2024-05-01T08:19:59Z ContainerExited nginx previous exit=1 (Error)",
        "2024-05-01T08:20:00Z NotReady (ContainersNotReady)"}},
      // Scheduled sorts before Initialized at the same second; Initialized
      // appears only because the pod has init containers.
      {"initialized-after-init",
       {"2024-05-01T08:00:00Z Created", "2024-05-01T08:00:01Z Scheduled",
        "2024-05-01T08:00:01Z Initialized", "2024-05-01T08:00:02Z ContainerStarted migrate init",
        "2024-05-01T08:00:03Z ContainerExited migrate init exit=0 (Completed)",
        "2024-05-01T08:00:04Z ContainerStarted nginx", "2024-05-01T08:00:05Z Ready"}},
      {"init-crash-loop-back-off",
       {"2024-05-01T08:00:00Z Created", "2024-05-01T08:00:01Z Scheduled",
        "2024-05-01T08:00:01Z NotReady (ContainersNotReady)",
        "2024-05-01T08:03:00Z ContainerStarted migrate init previous",
        "2024-05-01T08:03:01Z ContainerExited migrate init previous exit=1 (Error)"}},
      {"terminating",
       {"2024-05-01T08:00:00Z Created", "2024-05-01T08:00:01Z Scheduled",
        "2024-05-01T08:00:04Z ContainerStarted nginx", "2024-05-01T08:00:05Z Ready",
        "2024-05-01T09:00:00Z Deleting"}},
      // The kubelet writes null start and finish times for a container it
      // lost; those give no moments.
      {"evicted",
       {"2024-05-01T08:00:00Z Created", "2024-05-01T08:00:01Z Scheduled",
        "2024-05-01T10:00:00Z NotReady (PodFailed)"}},
  };
  const json pods = test::load_object_fixture("pods");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pod);
    // Points into pods, which outlives the loop and does not change, so the pointer stays good
    // until the comparison.
    const json* pod = nullptr;
    for (const json& item : pods["items"]) {
      if (item["metadata"]["name"] == c.pod) pod = &item;
    }
    // A name the fixture lacks ends the test here, before the null pointer would be read.
    ASSERT_NE(pod, nullptr);
    EXPECT_EQ(moments_of(*pod), c.expected);
  }
}

// Each status is JSON text parsed in the loop, so even a plain string must carry its own quotes,
// and a typing error in a case throws instead of passing as an odd status.
TEST(PodMoments, OddStatusesAndOrdering) {
  struct Case {
    std::string name;
    // Left empty, these give no Created or Deleting moment.
    std::optional<std::string> created;
    std::optional<std::string> deleting;
    std::string status;
    std::vector<std::string> expected;
  };
  // Traced by example: 10:00:00+02:00 is 08:00:00Z, so it sorts before 09:00:00Z although its text
  // is greater, and it prints in UTC. At equal times the kind decides first, then previous before
  // current, which puts both starts ahead of the exit. A field of the wrong type is dropped alone:
  // exit code 3.5 and reason 7 vanish, but the exit at 08:00:02Z stays. When a state holds both
  // running and terminated, running wins and the terminated start gives nothing.
  const std::vector<Case> cases = {
      {"a status that is not an object gives only the given times",
       "2024-05-01T08:00:00Z",
       "2024-05-01T08:00:00Z",
       R"("Running")",
       {"2024-05-01T08:00:00Z Created", "2024-05-01T08:00:00Z Deleting"}},
      {"nothing given", std::nullopt, std::nullopt, R"({})", {}},
      {"times with offsets sort as times, not as texts",
       std::nullopt,
       std::nullopt,
       R"({"conditions": [
           {"type": "Ready", "status": "True", "lastTransitionTime": "2024-05-01T09:00:00Z"},
           {"type": "PodScheduled", "status": "True", "lastTransitionTime": "2024-05-01T10:00:00+02:00"}]})",
       {"2024-05-01T08:00:00Z Scheduled", "2024-05-01T09:00:00Z Ready"}},
      {"times that do not read, or are missing, give no moment",
       std::nullopt,
       std::nullopt,
       R"({"conditions": [
           {"type": "Ready", "status": "True", "lastTransitionTime": "soon"},
           {"type": "PodScheduled", "status": "True"},
           {"type": "Ready", "status": "False", "lastTransitionTime": 5}]})",
       {}},
      {"unknown and odd condition states give no moment",
       std::nullopt,
       std::nullopt,
       R"({"conditions": [
           {"type": "Ready", "status": "Unknown", "lastTransitionTime": "2024-05-01T08:00:00Z"},
           {"type": "Ready", "status": true, "lastTransitionTime": "2024-05-01T08:00:00Z"},
           {"type": "Initialized", "status": "True", "lastTransitionTime": "2024-05-01T08:00:00Z"},
           {"type": "ContainersReady", "status": "True", "lastTransitionTime": "2024-05-01T08:00:00Z"},
           "not a condition"]})",
       {}},
      {"a restart in the same second: started before exited, previous first",
       std::nullopt,
       std::nullopt,
       R"({"containerStatuses": [{"name": "app",
           "lastState": {"terminated": {"exitCode": -3, "startedAt": "2024-05-01T08:00:00Z",
                                        "finishedAt": "2024-05-01T08:00:00Z"}},
           "state": {"running": {"startedAt": "2024-05-01T08:00:00Z"}}}]})",
       {"2024-05-01T08:00:00Z ContainerStarted app previous",
        "2024-05-01T08:00:00Z ContainerStarted app",
        "2024-05-01T08:00:00Z ContainerExited app previous exit=-3"}},
      {"odd container statuses",
       std::nullopt,
       std::nullopt,
       R"({"containerStatuses": [
           {"state": {"terminated": {"exitCode": 3.5, "reason": 7, "finishedAt": "2024-05-01T08:00:02Z"}}},
           {"name": "both", "state": {"running": {"startedAt": "2024-05-01T08:00:01Z"},
                                      "terminated": {"startedAt": "2024-05-01T08:00:00Z"}}},
           {"name": "null-state", "state": null, "lastState": {"running": null}},
           7]})",
       {"2024-05-01T08:00:01Z ContainerStarted both", "2024-05-01T08:00:02Z ContainerExited"}},
      {"a fraction of a second keeps the UTC form",
       std::nullopt,
       std::nullopt,
       R"({"conditions": [{"type": "PodScheduled", "status": "False", "reason": "Unschedulable",
           "lastTransitionTime": "2024-05-01t08:00:00.500z"}]})",
       {"2024-05-01T08:00:00.5Z Unschedulable (Unschedulable)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(pod_moments_from_status(c.created, c.deleting, json::parse(c.status))),
              c.expected);
  }
}

// Covers the message, which the line form above does not show.
TEST(PodMoments, ConditionMomentsCarryReasonAndMessage) {
  const auto moments = pod_moments_from_status(
      std::nullopt, std::nullopt,
      json::parse(R"({"conditions": [{"type": "PodScheduled", "status": "False",
          "reason": "Unschedulable", "message": "0/3 nodes are available",
          "lastTransitionTime": "2024-05-01T08:00:00Z"}]})"));
  // Stops the test before moments[0] would read past the end of an empty vector.
  ASSERT_EQ(moments.size(), 1u);
  std::string text;
  append_pod_moment_json(text, moments[0]);
  // Compared as text, so the order of the keys counts as well. Values that are absent are written
  // as null, not left out, and flags that are not set as false.
  EXPECT_EQ(text, R"({"at":"2024-05-01T08:00:00Z","kind":"Unschedulable","container":null,)"
                  R"("init":false,"previous":false,"exit_code":null,"reason":"Unschedulable",)"
                  R"("message":"0/3 nodes are available"})");
}

}  // namespace
}  // namespace tarvelin::core
