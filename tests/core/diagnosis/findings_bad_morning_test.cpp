// The findings over "a bad morning" on the fake cluster, checked against
// what an operator reads in the real `kubectl describe` of each object.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/diagnosis/findings.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fixture_times.hpp"
#include "tests/support/run_program.hpp"

namespace tarvelin::core {
namespace {

const std::string fixture_dir =
    std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/bad-morning";

std::string link_text(const ObjectLink& link) {
  if (const auto* object = std::get_if<ProblemObject>(&link))
    return object->kind + " " + object->namespace_name + "/" + object->name;
  if (const auto* pod = std::get_if<PodLink>(&link))
    return "Pod " + pod->namespace_name + "/" + pod->name;
  const auto& node = std::get<NodeLink>(link);
  return "Node " + node.name;
}

// One block per row, the way the problem list reads it.
std::string render(const std::vector<WorkloadProblem>& rows) {
  std::string out;
  for (const WorkloadProblem& row : rows) {
    out += row.severity == Severity::critical ? "[critical] " : "[warning] ";
    out += link_text(row.object) + " | " + row.headline + "\n";
    out += "  " + row.cause + "\n";
    if (row.change) out += "  change: " + *row.change + "\n";
    for (const CauseLine& line : row.lines) out += "  - " + line.subject + ": " + line.text + "\n";
    if (row.detail) {
      out += "  " + row.detail->title + "\n";
      for (const std::string& text : row.detail->lines) out += "    " + text + "\n";
    }
  }
  return out;
}

class BadMorning : public test::AccessTest {
 protected:
  void SetUp() override {
    auto objects = test::read_fixture_at_now(fixture_dir, test::k_realistic_written_at);
    ASSERT_TRUE(objects) << objects.error();
    for (const auto& object : *objects) fake.add_object(object);
    write_kubeconfig({test::context_on("morning", fake)}, "morning");
  }

  // The real kubectl's describe of one object.
  std::string describe(const std::vector<std::string>& what) {
    const std::string kubectl = test::find_on_path("kubectl");
    if (kubectl.empty()) return {};
    std::vector<std::string> argv{kubectl, "--request-timeout=20s", "describe"};
    argv.insert(argv.end(), what.begin(), what.end());
    const char* path = std::getenv("PATH");
    auto result = test::run_program(
        argv, {"KUBECONFIG=" + kubeconfig_path().string(), "HOME=" + root().string(),
               std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  test::FakeKube fake;
};

// Each row as the problem list shows it, beside the facts of `kubectl
// describe` an operator would draw the same conclusion from.
struct Check {
  std::string row;
  std::vector<std::string> describe;
  std::vector<std::string> evidence;
};

TEST_F(BadMorning, EveryProblemRowSaysWhatTheDescribeOutputShows) {
  auto collected = run(collect_cluster_diagnostics({"morning"}, {}));
  ASSERT_TRUE(collected);
  const ClusterDiagnostics& report = *collected;
  ASSERT_EQ(report.errors, std::vector<std::string>{});
  const LogTails tails;
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto rows = workload_causes(Language::en, cause_inputs(report, tails, now_ms));
  std::cout << render(rows);

  const std::vector<Check> checks = {
      {"[critical] Service shop/checkout | no ready endpoint\n"
       "  traffic to checkout.example.com reaches no pod: selector app=checkout matches no pod; "
       "2 pods almost match with app=chekout, such as checkout-74d5c8f9b6-m8n2v, "
       "checkout-74d5c8f9b6-p5r7t\n",
       {"service", "-n", "shop", "checkout"},
       {"Selector:                 app=checkout"}},
      {"[critical] Node node-c | node NotReady\n"
       "  the kubelet stopped answering, pods will be evicted; node memory nearly exhausted\n",
       {"node", "node-c"},
       {"MemoryPressure   True", "Ready            False", "KubeletNotReady"}},
      {"[critical] Pod shop/payments-5c6d7f8b9-qz7lm | 9 restarts\n"
       "  container api keeps exiting: application error (1)\n",
       {"pod", "-n", "shop", "payments-5c6d7f8b9-qz7lm"},
       {"Reason:       CrashLoopBackOff", "Last State:     Terminated", "Exit Code:    1",
        "Restart Count:  9"}},
      {"[critical] CronJob batch/nightly-report | last run failed\n"
       "  run nightly-report-29413800 5h ago; backoff limit reached after 3 failed attempts; "
       "last attempt: container report exceeded its memory limit of 512Mi and was killed "
       "(OOMKilled)\n"
       "  - nightly-report-29413800: job failed\n"
       "  - nightly-report-29413800-c4wtz: exited: OOMKilled \u2014 memory limit exceeded (137)\n"
       "  - nightly-report-29413800-9bmlp: exited: OOMKilled \u2014 memory limit exceeded (137)\n"
       "  - nightly-report-29413800-7kq2x: exited: OOMKilled \u2014 memory limit exceeded (137)\n",
       {"job", "-n", "batch", "nightly-report-29413800"},
       {"Controlled By:    CronJob/nightly-report", "0 Active (0 Ready) / 0 Succeeded / 3 Failed",
        "memory:  512Mi"}},
      {"[warning] Pod shop/analytics-worker-85f9d6c7b-tq9wz | waiting for 12min\n"
       "  no node out of 3 can take this pod : 2 lack CPU, 1 carry an untolerated taint\n",
       {"pod", "-n", "shop", "analytics-worker-85f9d6c7b-tq9wz"},
       {"FailedScheduling", "0/3 nodes are available", "2 Insufficient cpu", "untolerated taint"}},
      {"[warning] Deployment shop/web | rollout stuck\n"
       "  rollout of web to revision 5 stuck: new version 0/1 ready, previous version still "
       "serving 3/3\n"
       "  change: revision 5 started 24min ago and changed the image of web to "
       "registry.example.com/shop/web:2.5.0 (was registry.example.com/shop/web:2.4.1), label "
       "version to 2.5.0 (was 2.4.1)\n"
       "  - web-6b8f9c7d4e-x2k9p: image registry.example.com/shop/web:2.5.0 cannot be pulled: not "
       "found or registry unreachable\n",
       {"deployment", "-n", "shop", "web"},
       {"3 desired | 1 updated | 4 total | 3 available | 1 unavailable", "ProgressDeadlineExceeded",
        "web-7d9f8b6c5d (3/3 replicas created)", "web-6b8f9c7d4e (1/1 replicas created)"}},
      {"[warning] Pod shop/orders-6f7b8c9d5-h4j2k | 0 / 1 containers ready\n"
       "  phase Pending, state Init:0/1\n",
       {"pod", "-n", "shop", "orders-6f7b8c9d5-h4j2k"},
       {"Init Containers:", "wait-for-db:", "State:          Running",
        "until nc -z orders-db 5432"}},
      {"[warning] PersistentVolumeClaim batch/reports-archive | claim pending\n"
       "  claim reports-archive is pending: storage class fast-ssd does not exist\n",
       {"pvc", "-n", "batch", "reports-archive"},
       {"StorageClass:  fast-ssd", "Status:        Pending", "ProvisioningFailed",
        "storageclass.storage.k8s.io \"fast-ssd\" not found"}},
  };
  std::string expected;
  for (const Check& check : checks) expected += check.row;
  EXPECT_EQ(render(rows), expected);

  if (test::find_on_path("kubectl").empty()) GTEST_SKIP() << "kubectl is not installed";
  for (const Check& check : checks) {
    const std::string out = describe(check.describe);
    for (const std::string& fact : check.evidence)
      EXPECT_NE(out.find(fact), std::string::npos) << fact << " not in\n" << out;
  }
  // The image pull failure itself: the kubelet's event says the tag does not
  // exist, while the waiting message the row reads only says "Back-off".
  EXPECT_NE(describe({"pod", "-n", "shop", "web-6b8f9c7d4e-x2k9p"}).find("2.5.0: not found"),
            std::string::npos);
  // The Ingress route to a Service that does not exist: describe shows the
  // error, and no finding speaks of it.
  EXPECT_NE(describe({"ingress", "-n", "shop", "shop"})
                .find("storefront:http (<error: services \"storefront\" not found>)"),
            std::string::npos);
  for (const WorkloadProblem& row : rows)
    EXPECT_EQ(row.cause.find("storefront"), std::string::npos);
}

}  // namespace
}  // namespace tarvelin::core
