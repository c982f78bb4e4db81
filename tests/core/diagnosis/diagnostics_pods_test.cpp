/*
 * Checks what is derived from a pod's JSON: the status text, ready and restart counts as kubectl
 * prints them, requests and limits, and the full diagnosis row. Expected values are worked by
 * hand, and several tests also pass the same pods to the fake API server's table and compare its
 * cells. The counts are read through the kubectl functions, the diagnosis row and the object
 * list's summary, which must agree. The last tests cover the small readers for quantities, usage
 * objects and times, then whole rows with a fixed clock and usage map.
 */
#include "core/diagnosis/diagnostics_pods.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/cluster/object_summary.hpp"
#include "core/usage/usage_metrics.hpp"
#include "tests/core/diagnosis/diagnostics_fixtures.hpp"
#include "tests/support/fake_kube_table.hpp"
#include "tests/support/fake_kube_yaml.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using test::with;

// Each pod is looked up by name, so the order of the fixture file does not matter. A name missing
// there fails in the lookup and then again in the comparison, because the empty object it yields
// reads "Unknown".
TEST(KubectlPodStatus, FixturePodsInEveryPhase) {
  // source: the status rules kubectl's printer applies, worked by hand for
  // each hand-written status of tests/support/fixtures/objects/pods.json.
  const std::pair<const char*, const char*> cases[] = {
      {"pending-unschedulable", "Pending"},
      {"container-creating", "ContainerCreating"},
      {"running-ready", "Running"},
      {"running-not-ready", "Running"},
      {"crash-loop-back-off", "CrashLoopBackOff"},
      {"image-pull-back-off", "ImagePullBackOff"},
      {"succeeded-completed", "Completed"},
      {"failed-error", "Error"},
      {"oom-killed", "OOMKilled"},
      {"terminating", "Terminating"},
      // A running init container holds the pod at its own position.
      {"init-running", "Init:0/1"},
      {"init-crash-loop-back-off", "Init:CrashLoopBackOff"},
      {"initialized-after-init", "Running"},
      {"evicted", "ContainerStatusUnknown"},
      {"second-container-crashing", "CrashLoopBackOff"},
  };
  const json pods = test::load_object_fixture("pods");
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(kubectl_pod_status(test::list_item(pods, name)), expected);
  }
}

// Covers the choices within one status: which init container holds the pod back, what text a
// terminated container gives without a reason, and when app containers replace the pod's phase or
// reason. Each case swaps the entire status of the same pod, so nothing carries over from one case
// to the next.
TEST(KubectlPodStatus, InitContainersSignalsAndExitCodes) {
  struct Case {
    const char* name;
    const char* status;  // the pod's status
    const char* expected;
  };
  // The spec below has two init containers, hence the 2 in every "Init:i/2"; i is the number
  // passed over before the one that holds the pod. When "a" ended with exit code 0 and "b" waits,
  // the text is "Init:1/2"; when "a" itself still runs it is "Init:0/2". A started sidecar is
  // passed over even while it runs, but only because the spec gives the container of that name
  // `restartPolicy` Always. A signal is shown in preference to the exit code, so 137 with signal 9
  // reads "Init:Signal:9".
  const Case cases[] = {
      {"no status", "null", "Unknown"},
      {"evicted without container statuses", R"({"phase": "Failed", "reason": "Evicted"})",
       "Evicted"},
      {"container text replaces the pod's reason",
       R"({"phase": "Failed", "reason": "Evicted", "containerStatuses": [
          {"name": "a", "state": {"terminated": {"exitCode": 1, "reason": "Error"}}}]})",
       "Error"},
      {"second init waiting to initialise",
       R"({"phase": "Pending", "initContainerStatuses": [
          {"name": "a", "state": {"terminated": {"exitCode": 0}}},
          {"name": "b", "state": {"waiting": {"reason": "PodInitializing"}}}]})",
       "Init:1/2"},
      {"a running init container is the one not done",
       R"({"phase": "Pending", "initContainerStatuses": [
          {"name": "a", "state": {"running": {}}},
          {"name": "b", "state": {"waiting": {"reason": "PodInitializing"}}}]})",
       "Init:0/2"},
      {"a started sidecar is passed over",
       R"({"phase": "Pending", "initContainerStatuses": [
          {"name": "sidecar", "started": true, "state": {"running": {}}},
          {"name": "b", "state": {"running": {}}}]})",
       "Init:1/2"},
      {"an initialised pod shows its app containers",
       R"({"phase": "Running", "conditions": [{"type": "Initialized", "status": "True"}],
          "initContainerStatuses": [
          {"name": "a", "state": {"terminated": {"exitCode": 1, "reason": "Error"}}}],
          "containerStatuses": [{"name": "c", "state": {"waiting": {"reason": "CrashLoopBackOff"}}}]})",
       "CrashLoopBackOff"},
      {"init exit code", R"({"initContainerStatuses": [
          {"name": "a", "state": {"terminated": {"exitCode": 1, "reason": ""}}}]})",
       "Init:ExitCode:1"},
      {"init signal", R"({"initContainerStatuses": [
          {"name": "a", "state": {"terminated": {"exitCode": 137, "signal": 9}}}]})",
       "Init:Signal:9"},
      {"init waiting without reason counts as its position",
       R"({"initContainerStatuses": [{"name": "a", "state": {"waiting": {}}}]})", "Init:0/2"},
      {"the first container's text wins",
       R"({"phase": "Running", "containerStatuses": [
          {"name": "a", "state": {"waiting": {"reason": "CrashLoopBackOff"}}},
          {"name": "b", "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}}]})",
       "CrashLoopBackOff"},
      {"completed beside a ready running container in a ready pod",
       R"({"phase": "Running", "conditions": [{"type": "Ready", "status": "True"}],
          "containerStatuses": [
          {"name": "a", "ready": true, "state": {"running": {}}},
          {"name": "b", "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}}]})",
       "Running"},
      {"completed beside a ready running container in a pod not ready",
       R"({"phase": "Running", "containerStatuses": [
          {"name": "a", "ready": true, "state": {"running": {}}},
          {"name": "b", "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}}]})",
       "NotReady"},
      {"a scheduling gate", R"({"phase": "Pending", "conditions": [
          {"type": "PodScheduled", "status": "False", "reason": "SchedulingGated"}]})",
       "SchedulingGated"},
      {"completed beside an unready running container",
       R"({"phase": "Running", "containerStatuses": [
          {"name": "a", "ready": false, "state": {"running": {}}},
          {"name": "b", "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}}]})",
       "Completed"},
      {"signal and exit code of app containers",
       R"({"phase": "Failed", "containerStatuses": [
          {"name": "a", "state": {"terminated": {"exitCode": 3}}},
          {"name": "b", "state": {"terminated": {"exitCode": 143, "signal": 15}}}]})",
       "ExitCode:3"},
      {"waiting with an empty reason changes nothing",
       R"({"phase": "Pending", "containerStatuses": [
          {"name": "a", "state": {"waiting": {"reason": ""}}}]})",
       "Pending"},
  };
  // spec.initContainers decides what the Init:i/n texts count.
  const json base = with(test::template_pod("shop", "web-1"), R"({"spec": {"initContainers": [
      {"name": "sidecar", "image": "busybox", "restartPolicy": "Always"},
      {"name": "b", "image": "busybox"}]}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json pod = base;
    // Assigned, not merged, because the "no status" case needs a JSON null here, which a merge
    // patch would take as an order to remove the member.
    pod["status"] = json::parse(c.status);
    EXPECT_EQ(kubectl_pod_status(pod), c.expected);
  }
  // The patch adds only the deletion time; the crash-looping container statuses stay, which shows
  // that deletion outranks the container's text.
  const json deleting =
      with(test::list_item(test::load_object_fixture("pods"), "crash-loop-back-off"),
           R"({"metadata": {"deletionTimestamp": "2024-05-01T09:00:00Z"}})");
  EXPECT_EQ(kubectl_pod_status(deleting), "Terminating");
  // A pod that already ended keeps its text while it is deleted; a lost one reads Unknown.
  EXPECT_EQ(
      kubectl_pod_status(with(test::list_item(test::load_object_fixture("pods"), "failed-error"),
                              R"({"metadata": {"deletionTimestamp": "2024-05-01T09:00:00Z"}})")),
      "Error");
  // `deleting` already carries the deletion time, so this patch only adds the pod's reason.
  // Together they give "Unknown" in place of "Terminating".
  EXPECT_EQ(kubectl_pod_status(with(deleting, R"({"status": {"reason": "NodeLost"}})")), "Unknown");
}

// The fake API server prints STATUS by the server's own rules; our port must
// print the same text for every pod of the realistic cluster.
TEST(KubectlPodStatus, AgreesWithTheServerTableForEveryRealisticPod) {
  auto objects = test::read_fixture_dir(std::string(TARVELIN_SOURCE_DIR) +
                                        "/tests/support/fixtures/realistic");
  // Must stop the test on failure, since the result is dereferenced below.
  ASSERT_TRUE(objects) << objects.error();
  // Points into `objects`, which therefore has to outlive this list and stay unchanged while the
  // list is in use.
  std::vector<const json*> pods;
  for (const auto& o : *objects)
    if (o.object.value("kind", "") == "Pod") pods.push_back(&o.object);
  // Keeps the comparison from passing with few or no pods, for example after the fixture directory
  // was moved or its kinds were changed.
  ASSERT_GE(pods.size(), 25u);
  test::ApiResourceType pod_type;
  pod_type.version = "v1";
  pod_type.kind = "Pod";
  pod_type.plural = "pods";
  const json table =
      test::to_table(pod_type, pods, {test::AnswerShape::Table, "v1"}, "None", json::object());
  // The loop reads cells by position: 1 for READY, 2 for STATUS and 3 for RESTARTS. This check on
  // the column's name catches a shift in the layout before it shows up as wrong texts.
  ASSERT_EQ(table["columnDefinitions"][2]["name"], "Status");
  // Row i is compared with pod i, so the table must hold one row for each pod, in the order they
  // were passed.
  ASSERT_EQ(table["rows"].size(), pods.size());
  for (size_t i = 0; i < pods.size(); ++i) {
    SCOPED_TRACE((*pods[i])["metadata"]["namespace"].get<std::string>() + "/" +
                 (*pods[i])["metadata"]["name"].get<std::string>());
    EXPECT_EQ(kubectl_pod_status(*pods[i]), table["rows"][i]["cells"][2].get<std::string>());
    // RESTARTS reads "4 (40m ago)": the count comes first.
    const auto restarts = std::stoll(table["rows"][i]["cells"][3].get<std::string>());
    EXPECT_EQ(kubectl_pod_restarts(*pods[i]).count, restarts);
    // The empty usage map and the zero clock do not matter here, as only the restart count is read
    // from this row.
    EXPECT_EQ(pod_status_row("c", *pods[i], {}, 0).restarts, restarts);
    const ObjectSummary row = summarize_object(*pods[i], "c", "Pod", "", "v1", "pods");
    // `pod_details` is dereferenced next, so a summary without it has to end the test here.
    ASSERT_TRUE(row.pod_details);
    EXPECT_EQ(row.pod_details->restarts, restarts);
    // READY: the object list's row and MCP's diagnosis rows count alike.
    const std::string ready = table["rows"][i]["cells"][1].get<std::string>();
    // Ready and total are joined as "1/2" and compared as text, which checks both numbers against
    // the cell at once.
    const PodReadyCount count = kubectl_pod_ready(*pods[i]);
    EXPECT_EQ(std::to_string(count.ready) + "/" + std::to_string(count.total), ready);
    EXPECT_EQ(std::to_string(row.pod_details->ready_containers) + "/" +
                  std::to_string(row.pod_details->total_containers),
              ready);
    const PodStatusRow diagnosis_row = pod_status_row("c", *pods[i], {}, 0);
    EXPECT_EQ(std::to_string(diagnosis_row.ready_containers) + "/" +
                  std::to_string(diagnosis_row.total_containers),
              ready);
  }
}

// source: printPod's RESTARTS rule of the API server's printers, worked by
// hand: while an init container holds the pod back, the init containers up
// to it count and their latest end is the last one; once Initialized, the
// sidecars and the app containers do.
TEST(PodStatusRow, InitContainersCountWhileThePodInitializes) {
  const auto status = [](const char* text) { return json::parse(text); };
  // A terminated container state. The time in `at` decides which of several ends counts as the
  // last, and so which exit code the row reports.
  const auto ended = [](int code, const char* at) {
    return json{{"terminated",
                 {{"exitCode", code},
                  {"reason", "Error"},
                  {"finishedAt", at},
                  {"containerID", "containerd://1"}}}};
  };
  const json waiting_init = {{"waiting", {{"reason", "PodInitializing"}}}};
  const json back_off = {{"waiting", {{"reason", "CrashLoopBackOff"}}}};
  const json done = {{"terminated", {{"exitCode", 0}, {"reason", "Completed"}}}};
  const json running = {{"running", {{"startedAt", "2026-12-01T11:00:00Z"}}}};
  // Builds one container status. `started` follows from the state, so a sidecar given the
  // `running` state also counts as started.
  const auto container = [](const char* name, int restarts, json state, json last) {
    // The braces evaluate their entries from left to right, so `state` is inspected for "started"
    // before it is moved into "state". Putting the "state" entry first would leave a moved-from
    // value to inspect.
    return json{{"name", name},
                {"restartCount", restarts},
                {"ready", false},
                {"started", state.contains("running")},
                {"state", std::move(state)},
                {"lastState", std::move(last)}};
  };
  const json initialized = json::array({status(R"({"type": "Initialized", "status": "True"})")});
  const json not_initialized =
      json::array({status(R"({"type": "Initialized", "status": "False"})")});
  struct Case {
    const char* name;
    json init_specs;
    json init_statuses;
    json app_statuses;
    json conditions;
    std::int64_t restarts;
    // Absent would mean that no counted container has ended; every case here expects a code.
    std::optional<std::int32_t> last_exit;
  };
  const json plain3 = json::parse(R"([{"name": "a"}, {"name": "b"}, {"name": "c"}])");
  // In the first case "b" holds the pod back: a and b give 1 + 5 = 6, while the 3 of "c" behind it
  // is left out, and b's end at 11:00 is later than a's at 10:00, so the exit code is 1. With the
  // sidecar, 2 + 1 = 3 restarts count and its end at 11:30 beats the app's at 10:00, giving 143.
  // In the last case the plain init container's 4 restarts and its later end are both ignored,
  // because the pod is already Initialized.
  const Case cases[] = {
      {"an init container in a crash loop; the one after it has not run",
       plain3,
       {container("a", 1, done, ended(2, "2026-12-01T10:00:00Z")),
        container("b", 5, back_off, ended(1, "2026-12-01T11:00:00Z")),
        container("c", 3, waiting_init, json::object())},
       {container("app", 0, waiting_init, json::object())},
       not_initialized,
       6,
       1},
      {"an initialized pod counts its app containers only",
       plain3,
       {container("a", 3, done, ended(1, "2026-12-01T09:00:00Z")),
        container("b", 0, done, json::object()), container("c", 0, done, json::object())},
       {container("app", 2, running, ended(137, "2026-12-01T10:00:00Z"))},
       initialized,
       2,
       137},
      {"a sidecar's restarts count beside the app's; the latest end is the last",
       json::parse(R"([{"name": "proxy", "restartPolicy": "Always"}])"),
       {container("proxy", 2, running, ended(143, "2026-12-01T11:30:00Z"))},
       {container("app", 1, running, ended(1, "2026-12-01T10:00:00Z"))},
       initialized,
       3,
       143},
      {"a failed init container of a pod already Initialized (node restart)",
       json::parse(R"([{"name": "a"}])"),
       {container("a", 4, ended(1, "2026-12-01T11:00:00Z"), json::object())},
       {container("app", 1, running, ended(2, "2026-12-01T10:00:00Z"))},
       initialized,
       1,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json pod = test::template_pod("shop", "p");
    pod["spec"]["initContainers"] = c.init_specs;
    // The phase is Pending in every case, even the initialized ones, so the Initialized condition
    // alone tells the cases apart.
    pod["status"] = {{"phase", "Pending"},
                     {"conditions", c.conditions},
                     {"initContainerStatuses", c.init_statuses},
                     {"containerStatuses", c.app_statuses}};
    const PodStatusRow row = pod_status_row("c", pod, {}, 0);
    // The case holds a signed 64-bit count, which suits the summary below; the diagnosis row's
    // count is unsigned, so the cast keeps this comparison between equal types.
    EXPECT_EQ(row.restarts, static_cast<std::uint32_t>(c.restarts));
    EXPECT_EQ(row.last_exit_code, c.last_exit);
    const ObjectSummary summary = summarize_object(pod, "c", "Pod", "", "v1", "pods");
    ASSERT_TRUE(summary.pod_details);
    EXPECT_EQ(summary.pod_details->restarts, c.restarts);
  }
}

// source: printPod's READY rule of the API server's printers, worked by hand
// for each shape; the fake API server's Table must print the same.
TEST(KubectlPodReady, CountsTheSpecsContainersAndTheSidecars) {
  // Two containers count towards the total: "app" and the sidecar "proxy". The plain init
  // container "migrate" does not, so every case expects "/2".
  const json spec = json::parse(R"({
    "initContainers": [{"name": "migrate", "image": "busybox"},
                       {"name": "proxy", "image": "envoy", "restartPolicy": "Always"}],
    "containers": [{"name": "app", "image": "app:1"}]})");
  struct Case {
    const char* name;
    const char* status;
    const char* ready;  // as kubectl prints it
  };
  // "Ready" needs more than the flag: in the last case "app" is flagged ready but its state is
  // terminated, so only "proxy" counts and the text is "1/2". In the case before it, "app" counts
  // and "proxy" does not, because being started is not enough without the flag.
  const Case cases[] = {
      {"pending, no statuses yet",
       R"({"phase": "Pending", "qosClass": "BestEffort", "conditions": [{"type": "PodScheduled",
          "status": "False", "reason": "Unschedulable",
          "message": "0/3 nodes are available: 3 Insufficient cpu."}]})",
       "0/2"},
      {"init container in a crash loop",
       R"({"phase": "Pending", "conditions": [{"type": "Initialized", "status": "False",
          "reason": "ContainersNotInitialized"}],
          "initContainerStatuses": [{"name": "migrate", "ready": false, "restartCount": 8,
            "started": false, "state": {"waiting": {"reason": "CrashLoopBackOff"}}},
            {"name": "proxy", "ready": false, "restartCount": 0, "started": false,
            "state": {"waiting": {"reason": "PodInitializing"}}}],
          "containerStatuses": [{"name": "app", "ready": false, "restartCount": 0,
            "state": {"waiting": {"reason": "PodInitializing"}}}]})",
       "0/2"},
      {"running with its sidecar",
       R"({"phase": "Running", "conditions": [{"type": "Initialized", "status": "True"},
          {"type": "Ready", "status": "True"}],
          "initContainerStatuses": [{"name": "migrate", "ready": false, "restartCount": 0,
            "started": false, "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}},
            {"name": "proxy", "ready": true, "restartCount": 0, "started": true,
            "state": {"running": {"startedAt": "2026-12-01T11:00:00Z"}}}],
          "containerStatuses": [{"name": "app", "ready": true, "restartCount": 0, "started": true,
            "state": {"running": {"startedAt": "2026-12-01T11:00:05Z"}}}]})",
       "2/2"},
      {"sidecar started, not yet ready",
       R"({"phase": "Running", "conditions": [{"type": "Initialized", "status": "True"}],
          "initContainerStatuses": [{"name": "migrate", "ready": false, "restartCount": 0,
            "started": false, "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}},
            {"name": "proxy", "ready": false, "restartCount": 0, "started": true,
            "state": {"running": {"startedAt": "2026-12-01T11:00:00Z"}}}],
          "containerStatuses": [{"name": "app", "ready": true, "restartCount": 0, "started": true,
            "state": {"running": {"startedAt": "2026-12-01T11:00:05Z"}}}]})",
       "1/2"},
      {"app container ended, still flagged ready",
       R"({"phase": "Running", "conditions": [{"type": "Initialized", "status": "True"}],
          "initContainerStatuses": [{"name": "migrate", "ready": false, "restartCount": 0,
            "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}},
            {"name": "proxy", "ready": true, "restartCount": 0, "started": true,
            "state": {"running": {"startedAt": "2026-12-01T11:00:00Z"}}}],
          "containerStatuses": [{"name": "app", "ready": true, "restartCount": 2,
            "state": {"terminated": {"exitCode": 0, "reason": "Completed"}}}]})",
       "1/2"},
  };
  std::vector<json> pods;
  for (const Case& c : cases) {
    json pod = test::template_pod("shop", c.name);
    // Replaces the template's spec as a whole, so the template's own containers cannot change the
    // total.
    pod["spec"] = spec;
    pod["status"] = json::parse(c.status);
    pods.push_back(std::move(pod));
  }
  // The pointers are taken only once `pods` is complete. Taken inside the loop above, they would
  // dangle as soon as the vector grew and moved its elements.
  std::vector<const json*> listed;
  for (const json& pod : pods) listed.push_back(&pod);
  test::ApiResourceType pod_type;
  pod_type.version = "v1";
  pod_type.kind = "Pod";
  pod_type.plural = "pods";
  const json table =
      test::to_table(pod_type, listed, {test::AnswerShape::Table, "v1"}, "None", json::object());
  // `cases`, `pods` and the table's rows share one index, so all three must keep the same order.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Checks the fake server against the hand-worked text first. If this line fails together with
    // the ones below, the expected value is the likelier suspect.
    EXPECT_EQ(table["rows"][i]["cells"][1], cases[i].ready);
    const PodReadyCount count = kubectl_pod_ready(pods[i]);
    EXPECT_EQ(std::to_string(count.ready) + "/" + std::to_string(count.total), cases[i].ready);
    // Passes the pod as JSON text, so this case also goes through the parsing entry point, where
    // the realistic pods above used the object directly.
    const ObjectSummary row = summarize_item(pods[i].dump(), "c", "Pod", "", "v1", "pods");
    ASSERT_TRUE(row.pod_details);
    EXPECT_EQ(std::to_string(row.pod_details->ready_containers) + "/" +
                  std::to_string(row.pod_details->total_containers),
              cases[i].ready);
    const PodStatusRow diagnosis_row = pod_status_row("c", pods[i], {}, 0);
    EXPECT_EQ(std::to_string(diagnosis_row.ready_containers) + "/" +
                  std::to_string(diagnosis_row.total_containers),
              cases[i].ready);
  }
}

// App containers run side by side, so their values add up, while plain init containers run one
// after another, so only the largest matters. The pod needs the greater of the two, worked out for
// each resource and bound on its own.
TEST(PodRequestsLimits, SumOfAppContainersAgainstTheLargestInitContainer) {
  struct Case {
    const char* name;
    const char* spec;
    // Listed as CPU request, CPU limit, memory request, memory limit, with CPU in millicores and
    // memory in bytes.
    ResourceBounds expected;
  };
  // The first case gives max(100 + 200, 500) = 500, the second max(300, 250) = 300. A limit set on
  // only one of two containers is still reported, as the sum of those that set it, and a bound set
  // nowhere stays absent and not 0. In the last case "lots" cannot be read, so the memory limit is
  // the other init container's 64Mi, or 67108864 bytes.
  const Case cases[] = {
      {"init container larger than the sum",
       R"({"containers": [{"name": "a", "resources": {"requests": {"cpu": "100m"}}},
                          {"name": "b", "resources": {"requests": {"cpu": "200m"}}}],
           "initContainers": [{"name": "i", "resources": {"requests": {"cpu": "500m"}}}]})",
       {500.0, std::nullopt, std::nullopt, std::nullopt}},
      {"sum larger than the init container",
       R"({"containers": [{"name": "a", "resources": {"requests": {"cpu": "100m"}}},
                          {"name": "b", "resources": {"requests": {"cpu": "200m"}}}],
           "initContainers": [{"name": "i", "resources": {"requests": {"cpu": "250m"}}}]})",
       {300.0, std::nullopt, std::nullopt, std::nullopt}},
      {"memory limit on one of two containers",
       R"({"containers": [{"name": "a", "resources": {"limits": {"memory": "1Gi"}}},
                          {"name": "b", "resources": {}}]})",
       {std::nullopt, std::nullopt, std::nullopt, 1073741824.0}},
      {"init only, largest wins; unreadable ignored",
       R"({"containers": [{"name": "a"}],
           "initContainers": [{"name": "i", "resources": {"limits": {"cpu": "1", "memory": "64Mi"}}},
                              {"name": "j", "resources": {"limits": {"cpu": "2", "memory": "lots"}}}]})",
       {std::nullopt, 2000.0, std::nullopt, 67108864.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json pod = test::template_pod("shop", "web-1");
    pod["spec"] = json::parse(c.spec);
    EXPECT_EQ(pod_requests_limits(pod), c.expected);
  }
  // A pod without a spec yields four absent bounds and does not throw.
  EXPECT_EQ(pod_requests_limits(json::object()), ResourceBounds{});
}

// Each table pairs an input with its expected value, and text that cannot be read must give an
// absent result, except in usage objects, where it counts as 0.
TEST(ValueReaders, QuantitiesUsageObjectsAndTimes) {
  // source: hand-checked against the suffix table of Kubernetes quantities
  // (binary Ki..Ei, decimal k..E, "m" thousandths).
  const std::pair<const char*, std::optional<double>> cpu[] = {
      {"0.5", 500.0},       {"250m", 250.0},     {"100000n", 0.1},  {" 2 ", 2000.0},
      {"2k", std::nullopt}, {"m", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : cpu) {
    SCOPED_TRACE(text);
    // Compared exactly, with no tolerance: "100000n" is 0.0001 of a CPU and has to come out as the
    // same double as 0.1 millicores. Reordering the arithmetic in the reader could break this in
    // the last bit. The CPU reader also accepts blanks around the number, but refuses "2k" and a
    // suffix without digits.
    EXPECT_EQ(quantity_to_millicores(text), expected);
  }
  const std::pair<const char*, std::optional<double>> memory[] = {
      {"1Gi", 1073741824.0},          {"1G", 1e9},       {"1e3", 1000.0},
      {"128974848000m", 128974848.0}, {"1E", 1e18},      {"2Pi", 2251799813685248.0},
      {"12Ki5", std::nullopt},        {"", std::nullopt}};
  for (const auto& [text, expected] : memory) {
    SCOPED_TRACE(text);
    // "E" has two meanings: with digits after it, as in "1e3", it is an exponent, and alone, as in
    // "1E", it is the suffix for 10^18. "12Ki5" fails because nothing may follow the suffix.
    EXPECT_EQ(quantity_to_bytes(text), expected);
  }

  const std::pair<const char*, std::pair<double, double>> usage[] = {
      {R"({"cpu": "250m"})", {250.0, 0.0}},
      {R"({"cpu": "1", "memory": "64Mi"})", {1000.0, 67108864.0}},
      {R"({"cpu": 5, "memory": "much"})", {0.0, 0.0}},
      {R"(["250m"])", {0.0, 0.0}},
  };
  for (const auto& [text, expected] : usage) {
    SCOPED_TRACE(text);
    // The pair is CPU millicores, then memory bytes. A missing member, a number where a string
    // belongs, an unreadable quantity or a value that is no object each give 0.0, so a caller
    // cannot tell these from a measured zero.
    EXPECT_EQ(usage_from_json(json::parse(text)), expected);
  }

  const std::pair<std::optional<std::string_view>, std::optional<std::string>> times[] = {
      {std::nullopt, std::nullopt},
      {"2024-05-01T08:00:00Z", "2024-05-01T08:00:00Z"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00.500000Z", "2024-05-01T08:00:00.5Z"},
      {"2024-05-01T08:00:00.000Z", "2024-05-01T08:00:00Z"},
      {"yesterday", std::nullopt},
  };
  // Times come out in UTC with a "Z": 10:00 at +02:00 becomes 08:00. Trailing zeros of the
  // fraction go, so ".500000" turns into ".5" and ".000" disappears along with its point.
  for (const auto& [text, expected] : times) {
    SCOPED_TRACE(text.value_or("absent"));
    EXPECT_EQ(timestamp_text(text), expected);
  }
}

TEST(PodStatusRow, RowsOfFixturePods) {
  const json pods = test::load_object_fixture("pods");
  // Only one pod has an entry, and that one lacks memory, so the rows below show both a partly
  // measured pod and pods with no usage at all.
  PodUsageMap usage;
  usage[PodKey{"shop", "crash-loop-back-off"}] = PodUsage{.cpu_millicores = 12.5,
                                                          .memory_bytes = std::nullopt,
                                                          .ephemeral_bytes = {},
                                                          .traffic = {},
                                                          .source = UsageSource::metrics_server};
  // A fixed clock, one hour past the creation time of the crash-looping pod, gives an age of
  // exactly 3600 seconds.
  const std::int64_t now = 1714550400 + 3600;  // 2024-05-01T09:00:00Z

  const PodStatusRow crash =
      pod_status_row("prod", test::list_item(pods, "crash-loop-back-off"), usage, now);
  EXPECT_EQ(crash.context, "prod");
  EXPECT_EQ(crash.namespace_name, "shop");
  // The phase stays as the pod's status has it, while `status` carries the text kubectl would
  // print; for a crash loop the two differ.
  EXPECT_EQ(crash.phase, "Running");
  EXPECT_EQ(crash.status, "CrashLoopBackOff");
  EXPECT_EQ(crash.last_termination_reason, "Error");  // from the last state
  EXPECT_EQ(crash.last_exit_code, 1);
  EXPECT_EQ(crash.restarts, 7u);
  EXPECT_EQ(crash.ready_containers, 0u);
  EXPECT_EQ(crash.total_containers, 1u);
  EXPECT_EQ(crash.owner, "ReplicaSet/web-5d8f7c9b6d");
  EXPECT_EQ(crash.age_seconds, 3600);
  EXPECT_EQ(crash.cpu_usage_millicores, 12.5);
  EXPECT_EQ(crash.memory_usage_bytes, std::nullopt);
  EXPECT_FALSE(crash.scheduling_message.has_value());

  const PodStatusRow oom = pod_status_row("prod", test::list_item(pods, "oom-killed"), usage, now);
  EXPECT_EQ(oom.last_termination_reason, "OOMKilled");  // from the current state
  EXPECT_EQ(oom.last_exit_code, 137);
  // The map has no entry for this pod, so its usage is absent and not 0.
  EXPECT_FALSE(oom.cpu_usage_millicores.has_value());

  const PodStatusRow pending =
      pod_status_row("prod", test::list_item(pods, "pending-unschedulable"), usage, now);
  EXPECT_EQ(pending.scheduling_message,
            "0/3 nodes are available: 3 Insufficient cpu. preemption: 0/3 nodes are available: 3 "
            "No preemption victims found for incoming pod.");
  EXPECT_EQ(pending.qos_class, "BestEffort");
  EXPECT_FALSE(pending.node.has_value());

  const PodStatusRow ready =
      pod_status_row("prod", test::list_item(pods, "running-ready"), usage, now);
  EXPECT_EQ(ready.ready_containers, 1u);
  // A container that never ended leaves the code absent; a 0 here would read as a clean exit.
  EXPECT_FALSE(ready.last_exit_code.has_value());

  // A clock behind the creation time, and no creation time at all.
  EXPECT_EQ(pod_status_row("prod", test::list_item(pods, "running-ready"), usage, 0).age_seconds,
            0);
  // An empty object stands for the least a pod can bring: the texts fall back to "Unknown", and
  // without a creation time the age is 0 instead of the whole span since 1970.
  const PodStatusRow bare = pod_status_row("prod", json::object(), usage, now);
  EXPECT_EQ(bare.phase, "Unknown");
  EXPECT_EQ(bare.status, "Unknown");
  EXPECT_EQ(bare.age_seconds, 0);
  EXPECT_EQ(bare.total_containers, 0u);
}

}  // namespace
}  // namespace tarvelin::core
