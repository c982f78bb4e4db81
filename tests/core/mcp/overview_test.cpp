// The verdicts of get_cluster_diagnostics on pod records shaped as the
// diagnosis reads them from real clusters; expected values are hand-checked.
// The tool called as a client calls it, against the fake API server with
// RBAC that refuses the user some pods.

#include "core/mcp/overview.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/mcp/protocol.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/rbac_policy.hpp"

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

class DiagnosticsTool : public test::AccessTest {
 protected:
  DiagnosticsTool() {
    for (const char* name : {"worker-1", "worker-2"}) {
      fake.add_object({{"apiVersion", "v1"},
                       {"kind", "Node"},
                       {"metadata", {{"name", name}}},
                       {"status",
                        {{"allocatable", {{"cpu", "4"}, {"memory", "16Gi"}, {"pods", "110"}}},
                         {"conditions", {{{"type", "Ready"}, {"status", "True"}}}}}}});
    }
    for (const char* ns : {"shop", "web", "batch"}) {
      fake.add_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
      for (const char* suffix : {"-api", "-worker"}) {
        // Pending: every pod is a problem row, so the rows show which were read.
        fake.add_object({{"apiVersion", "v1"},
                         {"kind", "Pod"},
                         {"metadata", {{"name", std::string(ns) + suffix}, {"namespace", ns}}},
                         {"spec", {{"containers", {{{"name", "app"}, {"image", "app:1"}}}}}},
                         {"status", {{"phase", "Pending"}}}});
      }
    }
    context_->snapshot = [] { return McpSettingsSnapshot{}; };
  }

  // The tool's answer as user "dev", who may read the pods of `readable`.
  nlohmann::json diagnostics_as_dev(const std::vector<std::string>& readable) {
    test::grant_pods_in_namespaces(fake, "dev", readable);
    fake.write_kubeconfig(kubeconfig_path().string(), "prod", fake.issue_client_cert("dev"));
    test::set_unique_mtime(kubeconfig_path());
    const nlohmann::json message = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", "get_cluster_diagnostics"}, {"arguments", nlohmann::json::object()}}}};
    auto reply = run(handle_jsonrpc_message(context_, message));
    if (!reply || !reply->answer) return nullptr;
    const nlohmann::json& result = (*reply->answer)["result"];
    EXPECT_EQ(result["isError"], false) << result.dump();
    return nlohmann::json::parse(result["content"][0]["text"].get<std::string>());
  }

  test::FakeKube fake{test::with_certificate_user("dev")};
  std::shared_ptr<McpServerContext> context_ = std::make_shared<McpServerContext>();
};

std::vector<std::string> problem_pods(const nlohmann::json& answer) {
  std::vector<std::string> out;
  for (const auto& row : answer["problem_pods"]) out.push_back(row["pod"]);
  std::sort(out.begin(), out.end());
  return out;
}

bool has_error_starting(const nlohmann::json& answer, std::string_view start) {
  for (const auto& error : answer.value("errors", nlohmann::json::array()))
    if (error.get<std::string>().starts_with(start)) return true;
  return false;
}

// The cluster-wide pod list refused: the nodes stay, the pods of the
// namespaces the user may read come one namespace at a time, and the answer
// names the namespaces it could not read.
TEST_F(DiagnosticsTool, RefusedPodsAreNamedAndTheRestIsKept) {
  const nlohmann::json answer = diagnostics_as_dev({"web", "batch"});
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["nodes"].size(), 2u) << answer.dump(2);
  EXPECT_EQ(answer["summary"]["pods"], 4);
  EXPECT_EQ(problem_pods(answer), (std::vector<std::string>{"batch/batch-api", "batch/batch-worker",
                                                            "web/web-api", "web/web-worker"}));
  EXPECT_TRUE(has_error_starting(
      answer, "prod: Pods unavailable in 1 of 3 namespaces (access refused: shop)"))
      << answer.dump(2);
}

TEST_F(DiagnosticsTool, NoPodReadableKeepsTheNodesAndSaysThePodsWereNot) {
  const nlohmann::json answer = diagnostics_as_dev({});
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer["nodes"].size(), 2u) << answer.dump(2);
  EXPECT_TRUE(answer["problem_pods"].empty());
  EXPECT_TRUE(has_error_starting(answer, "prod: Pods unavailable (ApiError: pods is forbidden"))
      << answer.dump(2);
}

}  // namespace
}  // namespace tarvelin::core::mcp
