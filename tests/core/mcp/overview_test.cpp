// The verdicts of get_cluster_diagnostics on pod records shaped as the
// diagnosis reads them from real clusters; expected values are hand-checked.

#include "core/mcp/overview.hpp"

#include <gtest/gtest.h>

namespace tarvelin::core::mcp {
namespace {

PodStatusRow running(std::uint32_t ready, std::uint32_t total, std::uint32_t restarts) {
  PodStatusRow row;
  row.namespace_name = "shop";
  row.name = "web-1";
  row.phase = "Running";
  row.status = "Running";
  row.ready_containers = ready;
  row.total_containers = total;
  row.restarts = restarts;
  return row;
}

TEST(ClassifyPodProblem, ReadinessNotPastRestartsDecidesARunningPod) {
  PodStatusRow rebooted = running(1, 1, 1);
  rebooted.last_termination_reason = "Unknown";
  rebooted.last_exit_code = 255;
  PodStatusRow probe_fails = running(0, 1, 0);
  probe_fails.ready_condition_holds = false;
  // The node controller set Ready False; the kubelet's container flags are stale.
  PodStatusRow node_lost = running(1, 1, 0);
  node_lost.ready_condition_holds = false;
  PodStatusRow oom = running(1, 1, 3);
  oom.last_termination_reason = "OOMKilled";
  oom.last_exit_code = 137;
  PodStatusRow evicted = running(0, 1, 0);
  evicted.phase = "Failed";
  evicted.status = "ContainerStatusUnknown";
  evicted.reason = "Evicted";
  evicted.message = "The node was low on resource: memory. ";
  // Its containers stopped on the kubelet's SIGTERM, its grace period running.
  PodStatusRow shutting_down = running(0, 1, 0);
  shutting_down.status = "Terminating";
  shutting_down.ready_condition_holds = false;
  PodStatusRow shut_after_oom = shutting_down;
  shut_after_oom.last_termination_reason = "OOMKilled";
  PodStatusRow stuck = running(1, 1, 0);
  stuck.status = "Terminating";
  stuck.deletion_overdue = true;
  struct Case {
    const char* name;
    PodStatusRow pod;
    std::optional<int> severity;
  };
  const Case cases[] = {
      {"ready, restarted once in a node reboot", rebooted, std::nullopt},
      {"ready, never restarted", running(2, 2, 0), std::nullopt},
      {"readiness probe failing", probe_fails, 1},
      {"containers ready, Ready condition false", node_lost, 1},
      {"one of two containers ready", running(1, 2, 0), 1},
      {"ready again after an OOM kill", oom, 1},
      {"evicted, its container's state unknown", evicted, 0},
      {"terminating within its grace period", shutting_down, std::nullopt},
      {"terminating after an OOM kill", shut_after_oom, 1},
      {"terminating past its grace period", stuck, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_pod_problem(c.pod), c.severity);
  }
}

}  // namespace
}  // namespace tarvelin::core::mcp
