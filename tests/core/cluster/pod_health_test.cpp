// The shared pod health rule on every pod of the realistic fixture: crash
// loops, init containers, evictions, OOM kills, readiness gates, jobs.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <map>
#include <string>

#include "core/cluster/pod_status.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

// Gives gtest a readable name to print when a verdict differs. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when PodHealth grows; without its
// own case a new value ends at "?".
std::string health_name(PodHealth health) {
  switch (health) {
    case PodHealth::serving:
      return "serving";
    case PodHealth::not_ready:
      return "not_ready";
    case PodHealth::waiting:
      return "waiting";
    case PodHealth::terminating:
      return "terminating";
    case PodHealth::stuck_terminating:
      return "stuck_terminating";
    case PodHealth::ended:
      return "ended";
    case PodHealth::failing:
      return "failing";
    case PodHealth::lost:
      return "lost";
  }
  return "?";
}

// The verdict on a pod read as MCP's overview reads it: spec.containers
// against the ready statuses.
PodHealthVerdict verdict_of(const json& pod, const std::string& status) {
  // Only containerStatuses are counted, so init containers do not add to ready. On a const json,
  // operator[] needs the key to exist, so the pod must carry status and spec; value() covers a
  // missing list or flag inside them.
  std::size_t ready = 0;
  for (const auto& s : pod["status"].value("containerStatuses", json::array()))
    if (s.value("ready", false)) ++ready;
  // The spec sets the number to reach, not the statuses: a pod of two containers that has no
  // statuses yet gives 0 of 2 and is not ready.
  const std::size_t containers = pod["spec"].value("containers", json::array()).size();
  // Reason and phase stay unset when the pod lacks them, which is not the same as an empty text.
  // get_ref lends the string inside pod, so the views hold for the call below; value() would
  // return a temporary and leave them dangling.
  std::optional<std::string_view> reason;
  if (const auto it = pod["status"].find("reason"); it != pod["status"].end())
    reason = it->get_ref<const std::string&>();
  std::optional<std::string_view> phase;
  if (const auto it = pod["status"].find("phase"); it != pod["status"].end())
    phase = it->get_ref<const std::string&>();
  // Container readiness and the pod's Ready condition go in as separate facts, because a pod can
  // have all its containers ready while an unmet readiness gate keeps the condition off. The
  // deletion is judged against the real clock.
  return pod_health({.status = status,
                     .reason = reason,
                     .phase = phase,
                     .containers_ready = ready >= containers,
                     .ready_condition_holds = pod_ready_condition_holds(pod),
                     .deletion_overdue = pod_deletion_overdue(pod, std::time(nullptr))});
}

TEST(PodHealth, VerdictsOnTheRealisticPods) {
  struct Case {
    const char* pod;
    const char* status;  // as kubectl prints it
    PodHealth health;
    bool ready;
  };
  // The text "Running" does not settle the health: such a pod is serving or not_ready depending on
  // its readiness. Ready is also a result of its own, so the pod ending in old9x is terminating
  // and still ready.
  const Case cases[] = {
      {"shop/web-7d9f8b6c5d-2xkqp", "Running", PodHealth::serving, true},
      {"shop/web-7d9f8b6c5d-8mzrt", "Running", PodHealth::serving, true},
      {"shop/api-5c8d7f9b4-q7wxn", "CrashLoopBackOff", PodHealth::failing, false},
      {"shop/api-5c8d7f9b4-h2vbn", "Init:0/2", PodHealth::waiting, false},
      {"shop/api-5c8d7f9b4-tp9sd", "Running", PodHealth::serving, true},
      {"shop/db-0", "Running", PodHealth::serving, true},
      {"shop/cache-warmer-6f7b8c9d5-kx2lp", "Init:CrashLoopBackOff", PodHealth::failing, false},
      {"shop/frontend-canary-8b7c6d5f4-zz9rq", "ImagePullBackOff", PodHealth::failing, false},
      {"shop/search-5f6d7c8b9-mm4nb", "Running", PodHealth::not_ready, false},
      {"shop/checkout-6c5b4a3d2-ws8kt", "Running", PodHealth::serving, true},
      // A rollout's old pod, its grace period running: its containers still serve.
      {"shop/web-7d9f8b6c5d-old9x", "Terminating", PodHealth::terminating, true},
      {"shop/web-7d9f8b6c5d-n8w2f", "Running", PodHealth::not_ready, false},
      // Evicted: the status names the container's last state, the reason the eviction.
      {"shop/report-ui-7f8e9d6c5-ev1ct", "ContainerStatusUnknown", PodHealth::failing, false},
      {"shop/worker-7b6c5d4e3-pend1", "Pending", PodHealth::waiting, false},
      {"shop/worker-7b6c5d4e3-gated", "SchedulingGated", PodHealth::waiting, false},
      // Every container ready, but a readiness gate unmet.
      {"shop/inventory-probe-fails", "Running", PodHealth::not_ready, false},
      {"shop/ledger-after-reboot", "Running", PodHealth::serving, true},
      {"batch/nightly-report-29412360-8xk2d", "Completed", PodHealth::ended, false},
      {"batch/data-import-q4t7m", "Error", PodHealth::failing, false},
      {"batch/etl-runner-v8c3n", "NotReady", PodHealth::waiting, false},
      {"batch/resize-images-b2n7x", "OOMKilled", PodHealth::failing, false},
      {"batch/resize-images-k9d4w", "Completed", PodHealth::ended, false},
      {"batch/resize-images-p3s8j", "Init:Error", PodHealth::failing, false},
      {"batch/resize-images-w5f2c", "Running", PodHealth::serving, true},
      {"kube-system/kube-proxy-4lq8z", "Running", PodHealth::serving, true},
      {"kube-system/kube-proxy-9xw2m", "Running", PodHealth::serving, true},
      // On a node the node controller marked NotReady: Ready is off.
      {"kube-system/kube-proxy-t7hvk", "Running", PodHealth::not_ready, false},
      {"kube-system/coredns-668d6bf9bc-7rjzq", "Running", PodHealth::serving, true},
      {"kube-system/coredns-668d6bf9bc-lx5pd", "Unknown", PodHealth::lost, false},
  };
  // verdict_of uses the present time, so the pod expected as terminating must not have a
  // deletionTimestamp that ages with the fixture, or it would turn into stuck_terminating. Hence
  // the moment the fixture was written is handed over when it is read.
  auto objects = test::read_fixture_at_now(
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic",
      test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  // The map points into objects, which must therefore stay alive and unchanged until the last case
  // is done. Keys join namespace and name, as in "shop/db-0", since a pod's name is unique only
  // within its namespace.
  std::map<std::string, const json*> pods;
  for (const auto& object : *objects)
    if (object.value("kind", "") == "Pod")
      pods[object["metadata"].value("namespace", "") + "/" + object["metadata"].value("name", "")] =
          &object;
  // Equal counts here, and each case found in the map below, together mean that pods and cases
  // match one to one. A pod added to the fixture fails this line until it gets a row.
  ASSERT_EQ(pods.size(), std::size(cases)) << "a pod of the fixture has no case";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pod);
    auto it = pods.find(c.pod);
    ASSERT_NE(it, pods.end());
    const std::string status = kubectl_pod_status(*it->second);
    EXPECT_EQ(status, c.status);
    // Built on the status just computed, not on the one the row expects, so a wrong status can
    // make the health fail as a consequence. Look at the status first.
    const PodHealthVerdict verdict = verdict_of(*it->second, status);
    EXPECT_EQ(health_name(verdict.health), health_name(c.health));
    EXPECT_EQ(verdict.ready, c.ready);
  }
}

// The rules on facts alone: the phase and status.reason beside kubectl's text.
TEST(PodHealth, PhaseReasonAndBareExitsDecide) {
  // The rows fill this by position: the containers' readiness comes before the Ready condition,
  // and swapping the two bools would still compile. deletion_overdue stands last with a default,
  // so just the rows about a passed deadline give it.
  struct Case {
    const char* name;
    const char* status;
    std::optional<std::string_view> reason;
    std::optional<std::string_view> phase;
    bool containers_ready;
    bool condition_holds;
    PodHealth health;
    bool ready;
    bool deletion_overdue = false;
  };
  // One text can lead to several verdicts: "Completed" is failing in phase Failed, not_ready in
  // Running, and ended in Succeeded or without a phase. "ExitCode:0" follows the phase likewise,
  // while "ExitCode:2" is failing even in Running. A lost node outranks an overdue deletion, so
  // that pod stays lost. Ready is true in exactly the rows where both the containers and the
  // condition are.
  const Case cases[] = {
      // The kubelet's SIGTERM ended the container cleanly; the pod was evicted.
      {"evicted after a clean exit", "Completed", "Evicted", "Failed", false, false,
       PodHealth::failing, false},
      {"evicted, its container lost", "ContainerStatusUnknown", "Evicted", "Failed", false, false,
       PodHealth::failing, false},
      {"failed past its deadline", "DeadlineExceeded", "DeadlineExceeded", "Failed", false, false,
       PodHealth::failing, false},
      {"failed in a node shutdown", "Terminated", "Terminated", "Failed", false, false,
       PodHealth::failing, false},
      {"failed with a clean last end", "Completed", std::nullopt, "Failed", false, false,
       PodHealth::failing, false},
      {"a bare exit code", "ExitCode:2", std::nullopt, "Running", false, false, PodHealth::failing,
       false},
      {"a bare signal", "Signal:9", std::nullopt, "Running", false, false, PodHealth::failing,
       false},
      {"an init container's bare exit code", "Init:ExitCode:1", std::nullopt, "Pending", false,
       false, PodHealth::failing, false},
      {"an init container's bare signal", "Init:Signal:15", std::nullopt, "Pending", false, false,
       PodHealth::failing, false},
      {"a container the runtime lost", "ContainerStatusUnknown", std::nullopt, "Running", false,
       false, PodHealth::failing, false},
      // Restarted by the kubelet: the pod has not ended.
      {"running, its container just exited 0", "Completed", std::nullopt, "Running", false, false,
       PodHealth::not_ready, false},
      {"running, a bare clean exit", "ExitCode:0", std::nullopt, "Running", false, false,
       PodHealth::not_ready, false},
      {"succeeded", "Completed", std::nullopt, "Succeeded", false, false, PodHealth::ended, false},
      {"succeeded, a bare clean exit", "ExitCode:0", std::nullopt, "Succeeded", false, false,
       PodHealth::ended, false},
      {"completed, phase not given", "Completed", std::nullopt, std::nullopt, false, false,
       PodHealth::ended, false},
      {"serving", "Running", std::nullopt, "Running", true, true, PodHealth::serving, true},
      {"on a NotReady node", "Running", std::nullopt, "Running", true, false, PodHealth::not_ready,
       false},
      {"terminating, still serving", "Terminating", std::nullopt, "Running", true, true,
       PodHealth::terminating, true},
      {"terminating, its containers stopped", "Terminating", std::nullopt, "Running", false, false,
       PodHealth::terminating, false},
      {"terminating past its deadline", "Terminating", std::nullopt, "Running", true, true,
       PodHealth::stuck_terminating, true, true},
      // The node controller turned Ready off; the kubelet that would end it is gone.
      {"terminating past its deadline on a lost node", "Terminating", std::nullopt, "Running", true,
       false, PodHealth::stuck_terminating, false, true},
      {"lost with its node while being deleted", "Unknown", "NodeLost", "Running", true, false,
       PodHealth::lost, false, true},
      {"lost with its node", "Unknown", "NodeLost", "Running", true, false, PodHealth::lost, false},
      {"phase Unknown", "Unknown", std::nullopt, "Unknown", false, false, PodHealth::lost, false},
      {"pending", "Pending", std::nullopt, "Pending", true, true, PodHealth::waiting, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PodHealthVerdict verdict = pod_health({.status = c.status,
                                                 .reason = c.reason,
                                                 .phase = c.phase,
                                                 .containers_ready = c.containers_ready,
                                                 .ready_condition_holds = c.condition_holds,
                                                 .deletion_overdue = c.deletion_overdue});
    EXPECT_EQ(health_name(verdict.health), health_name(c.health));
    EXPECT_EQ(verdict.ready, c.ready);
  }
}

// deletionTimestamp is the instant by which the pod is to be gone; the
// slack beyond it takes clock skew and the kubelet's last steps.
TEST(PodHealth, DeletionOverdueOnlyWellPastTheDeletionTimestamp) {
  // Fixed, unlike the clock in verdict_of, so the distances in the rows below do not shift.
  constexpr std::int64_t now = test::k_realistic_written_at;  // 2026-12-01T12:00:00Z
  struct Case {
    const char* name;
    std::optional<std::string_view> deletion_timestamp;
    bool overdue;
  };
  // The slack is 30 seconds, its end included: 11:59:30 lies exactly 30 before now and is not
  // overdue, 11:59:29 lies 31 before and is. At 11:59:29.5 the distance is 30.5, so the fraction
  // must not be rounded up to the next second. 12:29:00+01:00 is 11:29:00Z, 31 minutes past,
  // though without its offset it would lie ahead of now. A text that is no time counts as not
  // overdue.
  const Case cases[] = {
      {"not being deleted", std::nullopt, false},
      {"grace period running", "2026-12-01T12:00:25Z", false},
      {"just past, within the slack", "2026-12-01T11:59:40Z", false},
      {"exactly at the slack", "2026-12-01T11:59:30Z", false},
      {"a second beyond the slack", "2026-12-01T11:59:29Z", true},
      {"half a second beyond the slack", "2026-12-01T11:59:29.5Z", true},
      {"in another zone", "2026-12-01T12:29:00+01:00", true},
      {"long past", "2026-12-01T11:45:35Z", true},
      {"not a time", "soon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pod_deletion_overdue(c.deletion_timestamp, now), c.overdue);
    // Runs the same row through the overload that takes the whole pod, which must agree with the
    // one above. Without a timestamp the key is left out altogether, so metadata is an empty
    // object and not one holding a null.
    json pod = {{"metadata", json::object()}};
    if (c.deletion_timestamp) pod["metadata"]["deletionTimestamp"] = *c.deletion_timestamp;
    EXPECT_EQ(pod_deletion_overdue(pod, now), c.overdue);
  }
}

}  // namespace
}  // namespace tarvelin::core
