// Status and detail rules of the graph's nodes. Expected values are hand-
// checked against the rules for each kind.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/graph/graph_rules.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

// Rows for the rules that need nothing but one JSON text. Most tests parse a whole Kubernetes
// object from it; the job test parses only the object's status part.
struct StatusCase {
  const char* name;
  const char* object;  // JSON text
  std::string_view status;
  const char* detail;
};

// Both checks are non-fatal, so a row that is wrong in status and detail reports both, each with
// the JSON that caused it.
void expect_status(const StatusCase& c, const GraphStatus& got) {
  EXPECT_EQ(got.status, c.status) << c.object;
  EXPECT_EQ(got.detail, c.detail) << c.object;
}

// Ready "True" gives ready, any other value of that condition gives failed, and only its absence
// gives unknown, so a condition reading "Unknown" still counts as NotReady. Cordoning always
// appends SchedulingDisabled to the detail here, but it changes the status only from ready to
// warning: a cordoned node that is also not ready stays failed.
TEST(GraphRules, ClusterNodes) {
  const StatusCase cases[] = {
      {"ready",
       R"({"status":{"conditions":[{"type":"MemoryPressure","status":"False"},{"type":"Ready","status":"True"}]}})",
       status_ready, "Ready"},
      {"ready unknown is not ready",
       R"({"status":{"conditions":[{"type":"Ready","status":"Unknown"}]}})", status_failed,
       "NotReady"},
      {"last ready condition decides, as kubectl's",
       R"({"status":{"conditions":[{"type":"Ready","status":"True"},{"type":"Ready","status":"False"}]}})",
       status_failed, "NotReady"},
      // Cordoned: serving its pods but taking no new one, degraded as in the object list.
      {"cordoned",
       R"({"spec":{"unschedulable":true},"status":{"conditions":[{"type":"Ready","status":"True"}]}})",
       status_warning, "Ready,SchedulingDisabled"},
      {"cordoned, kubelet stopped posting",
       R"({"spec":{"unschedulable":true},"status":{"conditions":[{"type":"Ready","status":"Unknown","reason":"NodeStatusUnknown"}]}})",
       status_failed, "NotReady,SchedulingDisabled"},
      {"uncordoned",
       R"({"spec":{"unschedulable":false},"status":{"conditions":[{"type":"Ready","status":"True"}]}})",
       status_ready, "Ready"},
      {"no ready condition",
       R"({"status":{"conditions":[{"type":"DiskPressure","status":"False"}]}})", status_unknown,
       "Unknown"},
      {"no status", R"({"metadata":{"name":"n"}})", status_unknown, "Unknown"},
      {"type is case-sensitive", R"({"status":{"conditions":[{"type":"ready","status":"True"}]}})",
       status_unknown, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Malformed JSON makes parse throw, so a typing slip in a row fails the test instead of
    // passing as an object with missing fields.
    expect_status(c, graph_node_status(json::parse(c.object)));
  }
}

// The detail is ready/desired. Desired 0 gives unknown, and that has to be decided first, because
// 0/0 would otherwise pass as ready. After that, at least as many ready as desired gives ready
// (3/2 included), none ready gives failed, and anything between gives warning, as with 2/3.
TEST(GraphRules, ReplicaWorkloads) {
  struct Case {
    const char* name;
    // The kind selects both the fields and the default. With replicas absent, a Deployment or
    // StatefulSet wants 1 and a ReplicaSet 0. A DaemonSet is read from its status alone: the row
    // with spec.replicas 9 still shows 1/4, from numberReady 1 and desiredNumberScheduled 4.
    std::string_view kind;
    const char* object;
    std::string_view status;
    const char* detail;
  };
  const Case cases[] = {
      {"deployment all ready", "Deployment",
       R"({"spec":{"replicas":3},"status":{"readyReplicas":3}})", status_ready, "3/3"},
      {"deployment some ready", "Deployment",
       R"({"spec":{"replicas":3},"status":{"readyReplicas":2}})", status_warning, "2/3"},
      {"deployment more ready than desired", "Deployment",
       R"({"spec":{"replicas":2},"status":{"readyReplicas":3}})", status_ready, "3/2"},
      {"deployment without replicas defaults to one", "Deployment", R"({"spec":{}})", status_failed,
       "0/1"},
      {"deployment without spec", "Deployment", R"({"metadata":{"name":"d"}})", status_failed,
       "0/1"},
      {"deployment scaled to zero", "Deployment", R"({"spec":{"replicas":0}})", status_unknown,
       "0/0"},
      {"statefulset none ready", "StatefulSet",
       R"({"spec":{"replicas":2},"status":{"readyReplicas":0}})", status_failed, "0/2"},
      {"statefulset default one ready", "StatefulSet", R"({"status":{"readyReplicas":1}})",
       status_ready, "1/1"},
      {"replicaset without replicas is zero", "ReplicaSet", R"({"spec":{}})", status_unknown,
       "0/0"},
      {"replicaset ready", "ReplicaSet", R"({"spec":{"replicas":2},"status":{"readyReplicas":2}})",
       status_ready, "2/2"},
      {"daemonset partly ready", "DaemonSet",
       R"({"spec":{"replicas":9},"status":{"desiredNumberScheduled":4,"numberReady":1}})",
       status_warning, "1/4"},
      {"daemonset without status", "DaemonSet", R"({"spec":{}})", status_unknown, "0/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphStatus got = graph_replica_status(c.kind, json::parse(c.object));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.detail, c.detail);
  }
}

TEST(GraphRules, CronJobsAndClaims) {
  // Only suspend matters. The schedule is not examined, so even an empty object is reported as
  // Scheduled.
  const StatusCase cronjobs[] = {
      {"scheduled", R"({"spec":{"schedule":"* * * * *"}})", status_ready, "Scheduled"},
      {"suspended", R"({"spec":{"suspend":true}})", status_warning, "Suspended"},
      {"no spec", R"({})", status_ready, "Scheduled"},
  };
  for (const auto& c : cronjobs) {
    SCOPED_TRACE(c.name);
    expect_status(c, graph_cronjob_status(json::parse(c.object)));
  }
  // The phase text is passed on as the detail even when it is not one of the known phases; such a
  // phase makes only the status unknown, as Resizing shows.
  const StatusCase claims[] = {
      {"bound", R"({"status":{"phase":"Bound"}})", status_ready, "Bound"},
      {"pending", R"({"status":{"phase":"Pending"}})", status_warning, "Pending"},
      {"lost", R"({"status":{"phase":"Lost"}})", status_failed, "Lost"},
      {"other phase kept as detail", R"({"status":{"phase":"Resizing"}})", status_unknown,
       "Resizing"},
      {"no status", R"({})", status_unknown, "Unknown"},
  };
  for (const auto& c : claims) {
    SCOPED_TRACE(c.name);
    expect_status(c, graph_claim_status(json::parse(c.object)));
  }
}

// Conditions are consulted before counters, and only those with status "True". Complete wins over
// Failed wherever it stands in the list. Without a deciding condition, active pods come before
// succeeded ones, so succeeded 1 with active 2 reads "2 active"; failed pods are considered last.
// The "after N failed" part is added only when N is above zero, and a missing succeeded count
// prints as 0.
TEST(GraphRules, Jobs) {
  const StatusCase cases[] = {
      {"complete", R"({"succeeded":1,"conditions":[{"type":"Complete","status":"True"}]})",
       status_ready, "1 succeeded"},
      {"complete after failures",
       R"({"succeeded":1,"failed":2,"conditions":[{"type":"Complete","status":"True"}]})",
       status_ready, "1 succeeded after 2 failed"},
      {"complete wins over an earlier failed condition",
       R"({"failed":1,"conditions":[{"type":"Failed","status":"True"},{"type":"Complete","status":"True"}]})",
       status_ready, "0 succeeded after 1 failed"},
      {"failed condition with reason",
       R"({"failed":4,"conditions":[{"type":"Failed","status":"True","reason":"BackoffLimitExceeded"}]})",
       status_warning, "BackoffLimitExceeded: 4 failed"},
      {"failed condition without reason",
       R"({"failed":3,"conditions":[{"type":"Failed","status":"True"}]})", status_warning,
       "Failed: 3 failed"},
      {"false conditions do not count",
       R"({"active":1,"conditions":[{"type":"Complete","status":"False"}]})", status_warning,
       "1 active"},
      {"succeeded without conditions", R"({"succeeded":1,"failed":2,"active":0})", status_ready,
       "1 succeeded after 2 failed"},
      {"succeeded while still active", R"({"succeeded":1,"active":2})", status_warning, "2 active"},
      {"active", R"({"active":1})", status_warning, "1 active"},
      {"only failed", R"({"failed":2})", status_warning, "2 failed"},
      {"empty status", R"({})", status_unknown, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A named variable is required because the function takes a pointer, and the address of a
    // temporary cannot be taken.
    const json status = json::parse(c.object);
    expect_status(c, graph_job_status(&status));
  }
  // Null stands for a job that has no status yet and must read the same as an empty status object.
  EXPECT_EQ(graph_job_status(nullptr), (GraphStatus{status_unknown, "Unknown"}));
}

// The Ready condition, where present, outranks the container flags: with Ready "False" a running
// pod is a warning even though its container still counts as 1 of 1. Without that condition the
// counts decide, so 2 of 2 is ready and 1 of 2 a warning. A running pod with 0 of 0 is a warning
// as well, so comparing the two counts is not enough. A succeeded pod is exempt, its Ready
// condition being false by nature.
TEST(GraphRules, Pods) {
  // Passed in rather than read from the clock, so the deletion rows keep their meaning. A deletion
  // time of 11:59:40 lies 20 s back, inside the slack, and gives unknown; 11:59:00 lies 60 s back
  // and gives warning, even with the container still ready. A pod that already succeeded keeps
  // that result, so the deletion rule must not override a finished pod.
  constexpr std::int64_t now = 1796126400;  // 2026-12-01T12:00:00Z
  struct Case {
    const char* name;
    // The container total comes from the spec, not the status: three spec containers without a
    // status give 0 of 3, while two container statuses without a spec give 0 of 0. An init
    // container with restartPolicy Always joins both counts, hence 2 of 2 in the sidecar row; an
    // ordinary init container joins neither.
    const char* pod;
    // Positional values: status, detail, restarts, ready containers, total containers and a final
    // flag. In the first row the restarts are 1 + 2 = 3. The flag is written only in the rows
    // where a pod is running and ready; the succeeded rows leave it at its default although their
    // status is ready too.
    PodGraphStatus expected;
  };
  // A blocking container makes the pod failed and supplies the detail. Ordinary start-up reasons
  // are passed over: ContainerCreating in the first container does not hide ImagePullBackOff in
  // the second. A blocked init container puts "Init:" before its reason. When a terminated
  // container has no reason, its signal is preferred to its exit code, so exit code 137 with
  // signal 9 reads "Signal:9". Exit code 0 does not block, so that pod stays Running with a
  // warning.
  const Case cases[] = {
      {"running and ready",
       R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]},"status":{"phase":"Running","containerStatuses":[
          {"ready":true,"restartCount":1,"state":{"running":{}}},{"ready":true,"restartCount":2,"state":{"running":{}}}]}})",
       {status_ready, "Running", 3, 2, 2, true}},
      {"running, one of two ready",
       R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]},"status":{"phase":"Running","containerStatuses":[
          {"ready":true,"state":{"running":{}}},{"ready":false,"state":{"running":{}}}]}})",
       {status_warning, "Running", 0, 1, 2}},
      {"running and ready by its conditions",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Running","conditions":[
          {"type":"ContainersReady","status":"True"},{"type":"Ready","status":"True"}],
          "containerStatuses":[{"ready":true,"state":{"running":{}}}]}})",
       {status_ready, "Running", 0, 1, 1, true}},
      {"running on a NotReady node: Ready false, container flags stale",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Running","conditions":[
          {"type":"ContainersReady","status":"True"},{"type":"Ready","status":"False"}],
          "containerStatuses":[{"ready":true,"state":{"running":{}}}]}})",
       {status_warning, "Running", 0, 1, 1}},
      {"running with an unmet readiness gate",
       R"({"spec":{"readinessGates":[{"conditionType":"example.com/in-lb"}],"containers":[{"name":"a"}]},
          "status":{"phase":"Running","conditions":[{"type":"ContainersReady","status":"True"},
          {"type":"Ready","status":"False","reason":"ReadinessGatesNotReady"}],"containerStatuses":[{"ready":true,"state":{"running":{}}}]}})",
       {status_warning, "Running", 0, 1, 1}},
      // deletionTimestamp is when the pod is to be gone: before it (and a
      // slack of 30 s), a normal shutdown.
      {"being deleted within its grace period, still running and ready",
       R"({"metadata":{"deletionTimestamp":"2026-12-01T12:00:25Z"},"spec":{"containers":[{"name":"a"}]},
          "status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}],
          "containerStatuses":[{"ready":true,"state":{"running":{}}}]}})",
       {status_unknown, "Terminating", 0, 1, 1}},
      {"being deleted, its grace period just ended",
       R"({"metadata":{"deletionTimestamp":"2026-12-01T11:59:40Z"},"spec":{"containers":[{"name":"a"}]},
          "status":{"phase":"Running","conditions":[{"type":"Ready","status":"False"}],
          "containerStatuses":[{"ready":false,"state":{"terminated":{"exitCode":0,"reason":"Completed"}}}]}})",
       {status_unknown, "Terminating", 0, 0, 1}},
      {"stuck terminating past its grace period, still running and ready",
       R"({"metadata":{"deletionTimestamp":"2026-12-01T11:59:00Z"},"spec":{"containers":[{"name":"a"}]},
          "status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}],
          "containerStatuses":[{"ready":true,"state":{"running":{}}}]}})",
       {status_warning, "Terminating", 0, 1, 1}},
      {"being deleted after it succeeded keeps its end",
       R"({"metadata":{"deletionTimestamp":"2026-12-01T11:59:00Z"},"spec":{"containers":[{"name":"a"}]},
          "status":{"phase":"Succeeded"}})",
       {status_ready, "Succeeded", 0, 0, 1}},
      // A sidecar is an init container that keeps running; kubectl counts it.
      {"running with a started sidecar, both ready",
       R"({"spec":{"initContainers":[{"name":"proxy","restartPolicy":"Always"}],"containers":[{"name":"a"}]},
          "status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}],
          "initContainerStatuses":[{"name":"proxy","ready":true,"started":true,"state":{"running":{}}}],
          "containerStatuses":[{"name":"a","ready":true,"state":{"running":{}}}]}})",
       {status_ready, "Running", 0, 2, 2, true}},
      {"running without containers in spec",
       R"({"status":{"phase":"Running"}})",
       {status_warning, "Running", 0, 0, 0}},
      {"crash loop",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Running","containerStatuses":[
          {"ready":false,"restartCount":7,"state":{"waiting":{"reason":"CrashLoopBackOff"}}}]}})",
       {status_failed, "CrashLoopBackOff", 7, 0, 1}},
      {"first blocked container names the reason",
       R"({"spec":{"containers":[{"name":"a"},{"name":"b"}]},"status":{"phase":"Pending","containerStatuses":[
          {"state":{"waiting":{"reason":"ContainerCreating"}}},{"state":{"waiting":{"reason":"ImagePullBackOff"}}}]}})",
       {status_failed, "ImagePullBackOff", 0, 0, 2}},
      {"an init container that holds the pod blocks it, its restarts count while it initializes",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Pending","initContainerStatuses":[
          {"state":{"waiting":{"reason":"CrashLoopBackOff"}},"restartCount":5}]}})",
       {status_failed, "Init:CrashLoopBackOff", 5, 0, 1}},
      {"an init container that failed, between its restarts",
       R"({"spec":{"initContainers":[{"name":"i"}],"containers":[{"name":"a"}]},"status":{"phase":"Pending",
          "initContainerStatuses":[{"name":"i","restartCount":2,"state":{"terminated":{"exitCode":1,"reason":"Error"}}}],
          "containerStatuses":[{"name":"a","state":{"waiting":{"reason":"PodInitializing"}}}]}})",
       {status_failed, "Init:Error", 2, 0, 1}},
      {"an init container running holds the pod without blocking it",
       R"({"spec":{"initContainers":[{"name":"i"}],"containers":[{"name":"a"}]},"status":{"phase":"Pending",
          "initContainerStatuses":[{"name":"i","state":{"running":{}}}],
          "containerStatuses":[{"name":"a","state":{"waiting":{"reason":"PodInitializing"}}}]}})",
       {status_warning, "Pending", 0, 0, 1}},
      {"a runtime that leaves the reason empty: an exit code",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Running","containerStatuses":[
          {"ready":false,"restartCount":3,"state":{"terminated":{"exitCode":2}}}]}})",
       {status_failed, "ExitCode:2", 3, 0, 1}},
      {"a runtime that leaves the reason empty: a signal",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Running","containerStatuses":[
          {"ready":false,"restartCount":1,"state":{"terminated":{"exitCode":137,"signal":9}}}]}})",
       {status_failed, "Signal:9", 1, 0, 1}},
      {"running, its container just exited 0 before the back-off",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Running","containerStatuses":[
          {"ready":false,"restartCount":2,"state":{"terminated":{"exitCode":0,"reason":"Completed"}}}]}})",
       {status_warning, "Running", 2, 0, 1}},
      {"evicted after a clean exit names the eviction",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Failed","reason":"Evicted",
          "containerStatuses":[{"ready":false,"state":{"terminated":{"exitCode":0,"reason":"Completed"}}}]}})",
       {status_failed, "Evicted", 0, 0, 1}},
      {"phase Unknown: its node stopped reporting it",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Unknown"}})",
       {status_warning, "Unknown", 0, 0, 1}},
      {"failed pod of a job",
       R"({"metadata":{"ownerReferences":[{"kind":"Job","name":"j","uid":"u"}]},"spec":{"containers":[{"name":"a"}]},
          "status":{"phase":"Failed"}})",
       {status_warning, "Failed", 0, 0, 1}},
      {"failed pod of a job, blocked",
       R"({"metadata":{"ownerReferences":[{"kind":"Job","name":"j","uid":"u"}]},"spec":{"containers":[{"name":"a"}]},
          "status":{"phase":"Failed","containerStatuses":[{"state":{"waiting":{"reason":"CrashLoopBackOff"}}}]}})",
       {status_failed, "CrashLoopBackOff", 0, 0, 1}},
      {"failed pod without a job",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Failed"}})",
       {status_failed, "Failed", 0, 0, 1}},
      {"pending",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Pending"}})",
       {status_warning, "Pending", 0, 0, 1}},
      {"succeeded",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Succeeded"}})",
       {status_ready, "Succeeded", 0, 0, 1}},
      {"succeeded, its Ready condition false as every completed pod's",
       R"({"spec":{"containers":[{"name":"a"}]},"status":{"phase":"Succeeded","conditions":[
          {"type":"Ready","status":"False","reason":"PodCompleted"}],"containerStatuses":[{"ready":false}]}})",
       {status_ready, "Succeeded", 0, 0, 1}},
      // Nothing says the pod serves: kubectl prints Unknown, as for a lost one.
      {"no status",
       R"({"spec":{"containers":[{"name":"a"},{"name":"b"},{"name":"c"}]}})",
       {status_warning, "Unknown", 0, 0, 3}},
      {"status without phase", R"({"status":{}})", {status_warning, "Unknown", 0, 0, 0}},
      {"unusual phase kept as detail",
       R"({"status":{"phase":"Evicted"}})",
       {status_failed, "Evicted", 0, 0, 0}},
      {"restart counts saturate",
       R"({"status":{"phase":"Running","containerStatuses":[{"restartCount":4294967295},{"restartCount":9}]}})",
       {status_warning, "Running", 4294967295u, 0, 0}},
  };
  // A failed pod owned by a Job is only a warning, but blocking is judged before that relief: the
  // same pod in CrashLoopBackOff is failed. For a failed pod, the pod's own reason is used over
  // that of a cleanly exited container, giving Evicted and not Completed. An unrecognised phase
  // counts as failed, whereas a missing phase or the phase Unknown is a warning.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the last row 4294967295 + 9 would wrap to 8 in 32 bits and make a pod with countless
    // restarts look healthy; the sum has to stop at the maximum.
    EXPECT_EQ(graph_pod_status(json::parse(c.pod), now), c.expected);
  }
}

// The phase alone is enough to report Terminating; no deletionTimestamp is needed. A namespace
// without a status counts as ready, unlike a node or a claim, for which a missing status means
// unknown. The detail stays empty unless there is something to tell.
TEST(GraphRules, Namespaces) {
  struct Case {
    const char* name;
    const char* object;
    GraphStatus expected;
  };
  // As the API server returns a namespace while its content is removed.
  const Case cases[] = {
      {"active", R"({"metadata":{"name":"shop"},"status":{"phase":"Active"}})", {status_ready, ""}},
      {"being deleted",
       R"({"metadata":{"name":"legacy","deletionTimestamp":"2026-12-01T11:34:30Z"},
           "spec":{"finalizers":["kubernetes"]},"status":{"phase":"Terminating"}})",
       {status_warning, "Terminating"}},
      {"phase alone",
       R"({"metadata":{"name":"old"},"status":{"phase":"Terminating"}})",
       {status_warning, "Terminating"}},
      {"no status", R"({"metadata":{"name":"bare"}})", {status_ready, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graph_namespace_status(json::parse(c.object)), c.expected);
  }
}

TEST(GraphRules, ServicesAndIngresses) {
  struct Case {
    const char* name;
    // The service rule takes the number of selector entries and the number of matched pods; the
    // ingress rule takes the number of backends and how many of them resolved.
    GraphStatus got;
    GraphStatus expected;
  };
  // Zero in the first argument has to be handled before the counts are compared. A service without
  // a selector is unknown, not failed for having no pods, and an ingress without backends is
  // unknown although 0 of 0 resolved. The ingress detail gives the total, not the resolved number:
  // 2 backends with 1 resolved still reads "2 backend(s)".
  const Case cases[] = {
      {"service with matched pods", graph_service_status(1, 2), {status_ready, "2 endpoint(s)"}},
      {"service selecting nothing", graph_service_status(2, 0), {status_failed, "0 endpoint(s)"}},
      {"service without selector", graph_service_status(0, 0), {status_unknown, ""}},
      {"ingress all resolved", graph_ingress_status(2, 2), {status_ready, "2 backend(s)"}},
      {"ingress one unresolved", graph_ingress_status(2, 1), {status_warning, "2 backend(s)"}},
      {"ingress without backends", graph_ingress_status(0, 0), {status_unknown, "0 backend(s)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(GraphRules, CompactAge) {
  using platform::text::Instant;
  // The half second lets the rows test the fraction. Created 60 s earlier at the same fraction,
  // the age is exactly 60 s and reads "1m"; created at fraction 0.6, it is 59.9 s and must read
  // "59s". Subtracting only the whole seconds would get the second one wrong.
  const Instant now{1'700'000'000, 500'000'000};
  struct Case {
    const char* name;
    std::optional<Instant> created;
    std::optional<std::string> expected;
  };
  // Ages are cut down to the largest whole unit, never rounded up: 3,599.5 s is "59m" and 90,000.5
  // s is "1d". A creation time ahead of now gives "0s" rather than a negative age. In the last
  // row, now minus the smallest 64-bit value does not fit in 64 bits, and signed overflow is
  // undefined in C++, so the age must be clamped to the maximum before it is divided into days.
  const Case cases[] = {
      {"no creation time", std::nullopt, std::nullopt},
      {"59 s", Instant{now.seconds - 59, 500'000'000}, "59s"},
      {"60 s", Instant{now.seconds - 60, 500'000'000}, "1m"},
      {"fraction short of a minute", Instant{now.seconds - 60, 600'000'000}, "59s"},
      {"3,599 s", Instant{now.seconds - 3'599, 0}, "59m"},
      {"3,600 s", Instant{now.seconds - 3'600, 0}, "1h"},
      {"86,399 s", Instant{now.seconds - 86'399, 0}, "23h"},
      {"90,000 s", Instant{now.seconds - 90'000, 0}, "1d"},
      {"in the future", Instant{now.seconds + 5, 0}, "0s"},
      {"same instant", now, "0s"},
      {"far past saturates", Instant{std::numeric_limits<std::int64_t>::min(), 0},
       std::to_string(std::numeric_limits<std::int64_t>::max() / 86'400) + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing creation time stays missing in the result, which keeps it distinct from an age of
    // "0s".
    EXPECT_EQ(compact_age_text(c.created, now), c.expected);
  }
}

TEST(GraphRules, CreationTimeReadsRfc3339Only) {
  EXPECT_EQ(
      creation_time(json::parse(R"({"metadata":{"creationTimestamp":"2024-05-01T10:00:00Z"}})")),
      (platform::text::Instant{
          1714557600, 0}));  // source: python3 datetime(2024,5,1,10,tzinfo=utc).timestamp()
  // Text that is no timestamp gives the same empty result as a missing field, not an error or the
  // epoch, which would otherwise show up as an age of decades.
  EXPECT_FALSE(creation_time(json::parse(R"({"metadata":{"creationTimestamp":"yesterday"}})")));
  EXPECT_FALSE(creation_time(json::parse(R"({"metadata":{}})")));
}

}  // namespace
}  // namespace tarvelin::core
