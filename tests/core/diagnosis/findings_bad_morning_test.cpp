// The findings over "a bad morning" on the fake cluster, checked against
// what an operator reads in the real `kubectl describe` of each object.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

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

// Built from the source directory set at compile time, so the tests do not depend on the working
// directory.
const std::string fixture_dir =
    std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/bad-morning";

// Names the object a row points to. Nodes have no namespace and so no slash. The last branch takes
// whatever is left to be a NodeLink; std::get throws if the variant ever holds something else.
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
  // Keeps the order of the rows, so comparing the whole text also checks how the problems are
  // sorted.
  for (const WorkloadProblem& row : rows) {
    // Any severity other than critical prints as a warning.
    out += row.severity == Severity::critical ? "[critical] " : "[warning] ";
    out += link_text(row.object) + " | " + row.headline + "\n";
    out += "  " + row.cause + "\n";
    // The change and the detail are optional and leave no blank line when absent, so their absence
    // is part of the compared text as well.
    if (row.change) out += "  change: " + *row.change + "\n";
    for (const CauseLine& line : row.lines) out += "  - " + line.subject + ": " + line.text + "\n";
    if (row.detail) {
      out += "  " + row.detail->title + "\n";
      for (const std::string& text : row.detail->lines) out += "    " + text + "\n";
    }
  }
  return out;
}

// Loading happens in SetUp and not in a constructor for two reasons: ASSERT needs a void function,
// and a derived fixture can override SetUp to load another cluster.
class BadMorning : public test::AccessTest {
 protected:
  void SetUp() override { load(fixture_dir); }

  void load(const std::string& dir) {
    // Reads the objects with their times moved from the moment the fixture was written to now, so
    // that ages such as "24min ago" come out the same on any day.
    auto objects = test::read_fixture_at_now(dir, test::k_realistic_written_at);
    // A fatal failure here returns before the kubeconfig is written; googletest then skips the
    // test body, since SetUp has failed.
    ASSERT_TRUE(objects) << objects.error();
    for (const auto& object : *objects) fake.add_object(object);
    write_kubeconfig({test::context_on("morning", fake)}, "morning");
  }

  // The real kubectl's describe of one object.
  std::string describe(const std::vector<std::string>& what) {
    // Gives an empty string when kubectl is not installed. Callers skip before they get here, as
    // an empty output would fail each search for a fact.
    const std::string kubectl = test::find_on_path("kubectl");
    if (kubectl.empty()) return {};
    // The request timeout keeps a server that does not answer from holding up the test run.
    std::vector<std::string> argv{kubectl, "--request-timeout=20s", "describe"};
    argv.insert(argv.end(), what.begin(), what.end());
    const char* path = std::getenv("PATH");
    // KUBECONFIG points kubectl at the fake server, and HOME at the test's own directory, so the
    // developer's configuration and cache stay out of it. PATH has a fallback because getenv
    // returns null when it is unset.
    auto result = test::run_program(
        argv, {"KUBECONFIG=" + kubeconfig_path().string(), "HOME=" + root().string(),
               std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
    // Not fatal, because the function returns a value; the error output is shown and the search
    // for facts fails after it.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  test::FakeKube fake;
};

// Each row as the problem list shows it, beside the facts of `kubectl
// describe` an operator would draw the same conclusion from.
struct Check {
  // The exact block render makes for one problem, up to and including its last newline.
  std::string row;
  // The arguments after "kubectl describe". They need not name the row's own object: the CronJob
  // row is checked against its failed Job, where the attempts are shown.
  std::vector<std::string> describe;
  // Texts that must each occur in the describe output, with column spacing exactly as kubectl
  // prints it.
  std::vector<std::string> evidence;
};

TEST_F(BadMorning, EveryProblemRowSaysWhatTheDescribeOutputShows) {
  auto collected = run(collect_cluster_diagnostics({"morning"}, {}));
  ASSERT_TRUE(collected);
  const ClusterDiagnostics& report = *collected;
  // An unread list would lose rows without another sign, so a clean collection is checked before
  // the rows are.
  ASSERT_EQ(report.errors, std::vector<std::string>{});
  // No container logs are supplied, so the causes must come from object status and events alone.
  const LogTails tails;
  // The real clock, to match the fixture times that were moved to now; the ages in the rows are
  // counted from it.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto rows = workload_causes(Language::en, cause_inputs(report, tails, now_ms));
  // Printed on success too, so the whole list can be read in the test output.
  std::cout << render(rows);

  // Listed in the order the rows must appear, critical ones before warnings. A new object in the
  // fixture that causes a problem needs an entry at its place here.
  const std::vector<Check> checks = {
      {"[critical] Service shop/checkout | no ready endpoint\n"
       "  traffic to checkout.example.com reaches no pod: selector app=checkout matches no pod; "
       "2 pods almost match with app=chekout, such as checkout-74d5c8f9b6-m8n2v, "
       "checkout-74d5c8f9b6-p5r7t\n",
       {"service", "-n", "shop", "checkout"},
       {"Selector:                 app=checkout"}},
      // The kubelet still posts status and says why it is not ready; no pod
      // runs on the node ("Non-terminated Pods: (0 in total)").
      {"[critical] Node node-c | node NotReady\n"
       "  the kubelet reports the node not ready: PLEG is not healthy: pleg was last seen active "
       "3m10.481s ago; threshold is 3m0s; node memory nearly exhausted\n",
       {"node", "node-c"},
       {"MemoryPressure   True", "Ready            False", "KubeletNotReady", "PLEG is not healthy",
        "Non-terminated Pods:          (0 in total)"}},
      {"[critical] Ingress shop/shop | route to a missing Service\n"
       "  shop.example.com/ goes to Service storefront, which does not exist\n",
       {"ingress", "-n", "shop", "shop"},
       {"storefront:http (<error: services \"storefront\" not found>)"}},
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
       "  no node out of 3 can take this pod: 2 lack CPU, 1 carries an untolerated taint\n",
       {"pod", "-n", "shop", "analytics-worker-85f9d6c7b-tq9wz"},
       {"FailedScheduling", "0/3 nodes are available", "2 Insufficient cpu", "untolerated taint"}},
      {"[warning] Deployment shop/web | rollout stuck\n"
       "  rollout of web to revision 5 stuck: new version 0/1 ready, previous version still "
       "serving 3/3\n"
       "  change: revision 5 started 24min ago and changed the image of web to "
       "registry.example.com/shop/web:2.5.0 (was registry.example.com/shop/web:2.4.1), label "
       "version to 2.5.0 (was 2.4.1)\n"
       "  - web-6b8f9c7d4e-x2k9p: image registry.example.com/shop/web:2.5.0 does not exist in its "
       "registry\n",
       {"deployment", "-n", "shop", "web"},
       {"3 desired | 1 updated | 4 total | 3 available | 1 unavailable", "ProgressDeadlineExceeded",
        "web-7d9f8b6c5d (3/3 replicas created)", "web-6b8f9c7d4e (1/1 replicas created)"}},
      // wait-for-db has run since 11:20:14, 39 min 46 s before the fixture's noon.
      {"[warning] Pod shop/orders-6f7b8c9d5-h4j2k | 0 / 1 containers ready\n"
       "  init container wait-for-db has not finished: running for 39min\n",
       {"pod", "-n", "shop", "orders-6f7b8c9d5-h4j2k"},
       {"Init Containers:", "wait-for-db:", "State:          Running",
        "until nc -z orders-db 5432"}},
      {"[warning] PersistentVolumeClaim batch/reports-archive | claim pending\n"
       "  claim reports-archive is pending: storage class fast-ssd does not exist\n",
       {"pvc", "-n", "batch", "reports-archive"},
       {"StorageClass:  fast-ssd", "Status:        Pending", "ProvisioningFailed",
        "storageclass.storage.k8s.io \"fast-ssd\" not found"}},
  };
  // Joins the blocks into one text, so a row too many, a missing one or a wrong order fails, which
  // a search for each block would not notice.
  std::string expected;
  for (const Check& check : checks) expected += check.row;
  // Not const, because the age next to a minute boundary may need correcting: 39 min 46 s plus 14
  // s of loading is 40 min. The two phrases have the same 17 characters in length.
  std::string rendered = render(rows);
  // The fixture's clock started at SetUp: a load slower than 14 s reads 40min.
  if (auto at = rendered.find("running for 40min"); at != std::string::npos)
    rendered.replace(at, 17, "running for 39min");
  EXPECT_EQ(rendered, expected);

  // The rows have been compared by now, so without kubectl just the second half is left out. A
  // mismatch found above still fails the test despite the skip.
  if (test::find_on_path("kubectl").empty()) GTEST_SKIP() << "kubectl is not installed";
  for (const Check& check : checks) {
    const std::string out = describe(check.describe);
    for (const std::string& fact : check.evidence)
      EXPECT_NE(out.find(fact), std::string::npos) << fact << " not in\n" << out;
  }
  // The image pull failure itself: the kubelet's event says the tag does not
  // exist, while the waiting message only says "Back-off"; the row reads the
  // event.
  EXPECT_NE(describe({"pod", "-n", "shop", "web-6b8f9c7d4e-x2k9p"}).find("2.5.0: not found"),
            std::string::npos);
}

// The realistic cluster, where the kubelet evicted a pod under memory pressure.
class RealisticMorning : public BadMorning {
 protected:
  // Does not call the base SetUp, so the bad-morning objects are not on the server. The context is
  // still named "morning".
  void SetUp() override {
    load(std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic");
  }
};

// kubectl prints the last container's state (ContainerStatusUnknown) as the
// pod's status; describe shows the pod's own reason and the kubelet's words.
TEST_F(RealisticMorning, AnEvictedPodSaysTheKubeletEvictedItAndWhy) {
  auto collected = run(collect_cluster_diagnostics({"morning"}, {}));
  ASSERT_TRUE(collected);
  const LogTails tails;
  // The clock is passed as 0 because the block checked below contains no age.
  const auto rendered = render(workload_causes(Language::en, cause_inputs(*collected, tails, 0)));
  // A search and not a comparison, since other objects of this cluster may have rows too. The text
  // begins with the severity and ends with the kubelet's message, so it covers the pod's block
  // from its first line.
  EXPECT_NE(rendered.find("[critical] Pod shop/report-ui-7f8e9d6c5-ev1ct | 0 / 1 containers ready\n"
                          "  pod evicted by the kubelet, node out of resources\n"
                          "  Kubernetes says:\n"
                          "    The node was low on resource: memory.\n"),
            std::string::npos)
      << rendered;

  if (test::find_on_path("kubectl").empty()) GTEST_SKIP() << "kubectl is not installed";
  // The same reason and message as in the row, read from the pod's own status fields.
  const std::string out = describe({"pod", "-n", "shop", "report-ui-7f8e9d6c5-ev1ct"});
  for (const char* fact : {"Status:           Failed", "Reason:           Evicted",
                           "Message:          The node was low on resource: memory."})
    EXPECT_NE(out.find(fact), std::string::npos) << fact << " not in\n" << out;
}

// A pod whose containers all read ready but whose Ready condition is off
// says why. The node controller's MarkPodsNotReady copies the pod's Ready
// condition and sets only its status to False, so on a pod that was serving
// no reason or message is left: the lost node is the why. Elsewhere the
// kubelet's reason and message are.
TEST_F(RealisticMorning, PodsNotReadySayWhyFromTheirReadyCondition) {
  // SetUp has already put these objects on the server; they are read again to get the JSON of a
  // healthy pod that can be copied.
  auto objects = test::read_fixture_at_now(
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic",
      test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  nlohmann::json serving;
  for (const auto& object : *objects)
    if (object["metadata"].value("name", "") == "web-7d9f8b6c5d-2xkqp") serving = object;
  // Stays null when no pod has that name, so a renamed fixture pod stops the test here and not in
  // the middle of editing a copy.
  ASSERT_TRUE(serving.is_object());
  // Makes a variant of the serving pod under another name and node, with another Ready condition.
  // Its container statuses are untouched, which is why the rows read "1 / 1 containers ready"
  // although the pod is not ready.
  const auto pod_like = [&](const char* name, const char* node, nlohmann::json ready) {
    nlohmann::json pod = serving;
    pod["metadata"]["name"] = name;
    // Kubernetes keeps a uid unique to one object, and the copies would otherwise all carry that
    // of the original pod.
    pod["metadata"].erase("uid");
    pod["spec"]["nodeName"] = node;
    // The old condition is replaced as a whole, so no reason or message of the serving pod is left
    // behind. The new one is moved in, which relies on a pod having a single Ready condition.
    for (auto& condition : pod["status"]["conditions"])
      if (condition["type"] == "Ready") condition = std::move(ready);
    return pod;
  };
  // Carries no reason and no message, as after the node controller's change. It serves two pods
  // that differ in their node.
  const nlohmann::json marked = {{"type", "Ready"},
                                 {"status", "False"},
                                 {"lastProbeTime", nullptr},
                                 {"lastTransitionTime", "2026-12-01T09:50:40Z"}};
  // worker-2 is the node that is not ready, so the row has to name the node as the cause.
  fake.add_object(pod_like("web-7d9f8b6c5d-lost1", "worker-2", marked));
  fake.add_object(pod_like(
      "web-7d9f8b6c5d-gate1", "worker-1",
      {{"type", "Ready"},
       {"status", "False"},
       {"reason", "ReadinessGatesNotReady"},
       {"message",
        "corresponding condition of pod readiness gate \"example.com/lb-ready\" does not exist."},
       {"lastProbeTime", nullptr},
       {"lastTransitionTime", "2026-12-01T11:50:00Z"}}));
  // The same bare condition on worker-1, which is ready: there is no node to blame, and the row
  // must say that no reason was given.
  fake.add_object(pod_like("web-7d9f8b6c5d-bare1", "worker-1", marked));

  // Has to follow the additions above, since the snapshot holds what the server had when it was
  // read.
  auto collected = run(collect_cluster_diagnostics({"morning"}, {}));
  ASSERT_TRUE(collected);
  const LogTails tails;
  const auto rendered = render(workload_causes(Language::en, cause_inputs(*collected, tails, 0)));
  // The rows are given without their severity, so a change of severity alone does not fail this
  // test.
  for (const char* row :
       {"Pod shop/web-7d9f8b6c5d-lost1 | 1 / 1 containers ready\n"
        "  its node worker-2 is not ready, so the pod is marked not ready\n",
        // The realistic pods on worker-2 as well, whatever their containers last said.
        "Pod kube-system/kube-proxy-t7hvk | 0 / 1 containers ready\n"
        "  its node worker-2 is not ready, so the pod is marked not ready\n",
        "Pod shop/web-7d9f8b6c5d-gate1 | 1 / 1 containers ready\n"
        "  Ready condition False: ReadinessGatesNotReady: corresponding condition of pod "
        "readiness gate \"example.com/lb-ready\" does not exist.\n",
        "Pod shop/web-7d9f8b6c5d-bare1 | 1 / 1 containers ready\n"
        "  Ready condition False, no reason given\n"}) {
    SCOPED_TRACE(row);
    EXPECT_NE(rendered.find(row), std::string::npos) << rendered;
  }
  // A pod that is not ready must not be explained by its phase and container state, which would
  // both say Running and tell the reader nothing.
  EXPECT_EQ(rendered.find("phase Running, state Running"), std::string::npos) << rendered;
}

// The pull failures the kubelet reports, told apart by what the registry
// (or the lack of one) said: a missing tag, a refusal, no answer at all.
TEST_F(BadMorning, PullFailuresSayWhetherTheTagIsMissingOrTheRegistryUnreachable) {
  // The cluster is read once; the cases then differ in a single event message, edited in memory.
  auto collected = run(collect_cluster_diagnostics({"morning"}, {}));
  ASSERT_TRUE(collected);
  // A copy that can be changed, as the loop below overwrites event messages in it.
  ClusterDiagnostics report = *collected;
  const LogTails tails;
  const std::string image = "registry.example.com/shop/web:2.5.0";
  // Each case starts with this text, and the loop below finds the event by the same words. A
  // message with another start would keep later cases from finding it again.
  const std::string failed = "Failed to pull image \"" + image + "\": rpc error: code = ";
  // What follows the common start decides the sentence: "not found" means a missing tag, a failed
  // name lookup or a timeout an unreachable registry, and 401 a refusal. The two unreachable cases
  // share one sentence, so their traces look alike.
  const struct {
    std::string message;
    std::string sentence;
  } cases[] = {
      {failed + "NotFound desc = failed to resolve reference \"" + image + "\": " + image +
           ": not found",
       "image " + image + " does not exist in its registry"},
      {failed + "Unknown desc = failed to resolve reference \"" + image +
           "\": failed to do request: Head \"https://registry.example.com/v2/shop/web/manifests/"
           "2.5.0\": dial tcp: lookup registry.example.com on 10.96.0.10:53: no such host",
       "the registry of image " + image + " cannot be reached"},
      {failed + "Unknown desc = failed to resolve reference \"" + image +
           "\": failed to do request: Head \"https://registry.example.com/v2/shop/web/manifests/"
           "2.5.0\": dial tcp 10.0.9.9:443: i/o timeout",
       "the registry of image " + image + " cannot be reached"},
      {failed + "Unknown desc = failed to authorize: 401 Unauthorized",
       "the registry refuses access to image " + image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    // Replaces the kubelet's pull failure for this one pod and leaves its other events, such as
    // those for backing off, as they were.
    for (DiagnosisEvent& event : report.events)
      if (event.object == "Pod/web-6b8f9c7d4e-x2k9p" && event.reason == "Failed" &&
          event.message.starts_with("Failed to pull image"))
        event.message = c.message;
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const auto rows = workload_causes(Language::en, cause_inputs(report, tails, now_ms));
    const std::string rendered = render(rows);
    // The sentence is looked for right after the pod's name, the form in which render prints a
    // line below a row's cause.
    EXPECT_NE(rendered.find("web-6b8f9c7d4e-x2k9p: " + c.sentence), std::string::npos) << rendered;
  }
}

}  // namespace
}  // namespace tarvelin::core
