/*
 * Checks the rules that turn a snapshot of cluster state into problem kinds, one-sentence causes,
 * change hints, log targets and sorted rows. Small builders make pods, containers, revisions and
 * jobs with shared identity values, "c", "ns" and "p", so that rows, facts and events join up by
 * context, namespace and name. A test fills a Snapshot, calls the rule under test through
 * inputs(), then often edits one field and calls again to show which input decides the result.
 * Ages are measured back from one fixed moment, now_ms, so no result depends on the real clock.
 * Expected sentences are compared word for word, so a change of wording or of clause order fails
 * here.
 */
#include "core/diagnosis/findings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/diagnosis/diag_orders.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {
namespace {

using K = ProblemKind;
constexpr auto en = Language::en;
// 2026-12-01T12:00:00Z
constexpr std::int64_t now_ms = 1796126400000;

// The number is now_ms in whole seconds: change both together, or the ages and durations expected
// below no longer hold. ago(900) is the moment 15 minutes before now.
std::string ago(std::int64_t seconds) {
  return platform::text::rfc3339_z({1796126400 - seconds, 0});
}

// The row starts with 0 of 1 containers ready, so even a plain Running pod is a problem unless its
// status or phase explains it. Status is the displayed state and phase the pod's own, which is why
// Completed can go with the phase Running.
PodStatusRow pod(std::string status, std::string phase = "Running", std::uint32_t restarts = 0) {
  PodStatusRow row;
  row.context = "c";
  row.namespace_name = "ns";
  row.name = "p";
  row.status = std::move(status);
  row.phase = std::move(phase);
  row.restarts = restarts;
  row.ready_containers = 0;
  row.total_containers = 1;
  return row;
}

// Copies the row's identity and phase, so that facts and row describe the same pod. It is a copy:
// a row edited after this call leaves the facts as they were.
PodFacts facts_of(const PodStatusRow& row) {
  PodFacts facts;
  facts.context = row.context;
  facts.namespace_name = row.namespace_name;
  facts.name = row.name;
  facts.phase = row.phase;
  return facts;
}

// The container has no state yet: a test sets running, waiting or terminated fields itself. The
// image name set here is the one that the image sentences below quote.
ContainerFacts container(std::string name = "app") {
  ContainerFacts c;
  c.name = std::move(name);
  c.image = "registry/app:1";
  return c;
}

// Owns the data that a test's cause rules read. A test edits the fields directly and asks for
// inputs() again at the next call, so the edits made in between are seen.
struct Snapshot {
  std::vector<PodStatusRow> pods;
  std::vector<NodeStatusRow> nodes;
  std::vector<DiagnosisEvent> events;
  CauseFacts facts;
  LogTails tails;
  CauseInputs inputs() const { return CauseInputs{pods, nodes, events, facts, tails, now_ms}; }
};

// Takes the kinds from the row itself, so classification and cause are tested together. Tests that
// need a certain kind, whatever the row says, call pod_causes directly.
PodCause cause_of(const Snapshot& snapshot, const PodStatusRow& row, const PodFacts* facts) {
  return pod_causes(en, snapshot.inputs(), row, facts, pod_problem_kinds(row));
}

// The wanted vectors are compared in order: a crash loop comes before out of memory when both
// apply. Restarts tell the two Completed rows apart: with 2 the pod is looping, with 0 it is
// merely not ready.
TEST(PodProblemKinds, ClassesFromStatusPhaseAndLastReason) {
  struct Case {
    PodStatusRow row;
    std::optional<std::string> last_reason;
    std::vector<K> want;
  };
  // An empty scheduling message counts as none: the pod is then not ready and not unschedulable.
  auto pending_with = [](std::optional<std::string> message) {
    auto row = pod("Pending", "Pending");
    row.scheduling_message = std::move(message);
    return row;
  };
  // A succeeded pod also has 0 of 1 containers ready, yet that is its normal end and gives no kind
  // at all.
  auto ready = pod("Succeeded", "Succeeded");
  // Its containers stopped on the kubelet's SIGTERM: not ready, and within
  // its grace period no problem.
  auto shutting_down = pod("Terminating");
  auto stuck = pod("Terminating");
  // The only difference from the row above, and enough to turn an empty result into not_ready.
  stuck.deletion_overdue = true;
  const std::vector<Case> cases = {
      {pod("CrashLoopBackOff", "Running", 3), std::nullopt, {K::crash_loop}},
      {pod("Completed", "Running", 2), std::nullopt, {K::crash_loop}},
      {pod("Completed", "Running", 0), std::nullopt, {K::not_ready}},
      {pod("ExitCode:2", "Running", 1), "OOMKilled", {K::crash_loop, K::out_of_memory}},
      {pod("ErrImagePull", "Pending"), std::nullopt, {K::image}},
      {pod("CreateContainerConfigError", "Pending"), std::nullopt, {K::config}},
      {pending_with(""), std::nullopt, {K::not_ready}},
      {pending_with("0/3 nodes are available"), std::nullopt, {K::unschedulable}},
      {ready, std::nullopt, {}},
      {shutting_down, std::nullopt, {}},
      {stuck, std::nullopt, {K::not_ready}},
  };
  for (const Case& c : cases) {
    // The case is const, so the last termination reason is set on a copy.
    PodStatusRow row = c.row;
    row.last_termination_reason = c.last_reason;
    EXPECT_EQ(pod_problem_kinds(row), c.want) << row.status;
  }
}

// Past its grace period a pod waits on its kubelet: its node is named when
// it is not ready, as nothing else ends the pod then.
TEST(PodCauses, StuckTerminatingSaysSinceWhenAndNamesANodeThatIsNotReady) {
  Snapshot s;
  auto row = pod("Terminating");
  row.deletion_overdue = true;
  row.deleting_since = ago(900);
  // The link to the node is by name, together with the pod's context. The node starts out ready,
  // so the first sentence must not mention it.
  row.node = "n1";
  NodeStatusRow node;
  node.context = "c";
  node.name = "n1";
  node.ready = true;
  s.nodes = {node};
  const std::string since = "terminating since " + ago(900) + ", past its grace period";
  // Called without pod facts: the deletion time and the node name both come from the row, so this
  // cause does not depend on the facts being there.
  auto got = cause_of(s, row, nullptr);
  EXPECT_EQ(got.headline, "Terminating");
  EXPECT_EQ(got.cause, since);
  EXPECT_TRUE(got.waiting);
  // The same snapshot with one flag turned: the node clause is added after the time, and the time
  // itself stays.
  s.nodes[0].ready = false;
  EXPECT_EQ(cause_of(s, row, nullptr).cause, since + ": node n1 is not ready");
  // A node of the same name in another context is not this pod's.
  s.nodes[0].context = "other";
  EXPECT_EQ(cause_of(s, row, nullptr).cause, since);
}

// Codes above 128 stand for a signal: 137 is 128 + 9 (SIGKILL) and 143 is 128 + 15 (SIGTERM). For
// 137 the reason decides between a plain kill and the memory limit. A code without a known
// meaning, such as -1, is shown as a number, and no code gives no text.
TEST(ExitCodesAndWaitingReasons, FixedTextsInTheirOrder) {
  EXPECT_EQ(exit_code_meaning(en, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(exit_code_meaning(en, 137, "Error"), "forced stop SIGKILL (137)");
  EXPECT_EQ(exit_code_meaning(en, 137, "OOMKilled"),
            "OOMKilled \u2014 memory limit exceeded (137)");
  EXPECT_EQ(exit_code_meaning(en, -1, std::nullopt), "exit code -1");
  EXPECT_EQ(exit_code_meaning(en, 143, std::nullopt), "stop requested SIGTERM (143)");
  // The Init: prefix of an init container's status must not hide the reason behind it.
  EXPECT_EQ(waiting_reason_text(en, "Init:CreateContainerConfigError"),
            "configuration refused: a referenced ConfigMap or Secret is missing");
  EXPECT_EQ(waiting_reason_text(en, "Init:Error"), "the container exited with an error");
  // A state that is no fault has no text, so callers must be ready for an empty result.
  EXPECT_EQ(waiting_reason_text(en, "Running"), std::nullopt);
  // Every language has its own sentence, never the key.
  for (Language language : {Language::de, Language::ja, Language::ko})
    EXPECT_NE(*exit_code_meaning(language, 1, std::nullopt), "diagExitAppError");
}

// The kinds are passed by hand to separate two rules on the same facts: with both kinds the memory
// sentence wins although crash_loop stands first in the list, and with crash_loop alone the
// fallback shows.
TEST(PodCauses, OutOfMemoryWinsAndCrashSkipsOomContainers) {
  Snapshot s;
  auto row = pod("CrashLoopBackOff", "Running", 4);
  row.last_termination_reason = "OOMKilled";
  row.last_exit_code = 137;
  auto facts = facts_of(row);
  auto c = container("api");
  c.restart_count = 4;
  c.memory_limit = "512Mi";
  // The first field is the reason and the third the exit code. The memory limit in the sentence is
  // the container's own text, 512Mi, not a converted number.
  c.last_termination = TerminationFacts{"OOMKilled", std::nullopt, 137, std::nullopt};
  facts.containers = {c};
  auto got = pod_causes(en, s.inputs(), row, &facts, {K::crash_loop, K::out_of_memory});
  EXPECT_EQ(got.cause,
            "container api exceeded its memory limit of 512Mi and was killed (OOMKilled)");
  // The headline counts the row's restarts, here 4, and does not change with the rule that found
  // the cause.
  EXPECT_EQ(got.headline, "4 restarts");
  EXPECT_FALSE(got.waiting);

  // Rule B passes over the OOMKilled container and falls back to the exit meaning.
  got = pod_causes(en, s.inputs(), row, &facts, {K::crash_loop});
  EXPECT_EQ(got.cause, "OOMKilled \u2014 memory limit exceeded (137)");
  // The termination reason is still OOMKilled on the row, but the fallback needs an exit code:
  // without one it says that no cause was reported.
  row.last_exit_code.reset();
  got = pod_causes(en, s.inputs(), row, &facts, {K::crash_loop});
  EXPECT_EQ(got.cause, "restart loop, no exit cause reported");
}

TEST(PodCauses, CrashShowsTheLastLogLinesOfItsPod) {
  Snapshot s;
  auto row = pod("CrashLoopBackOff", "Running", 1);
  auto facts = facts_of(row);
  auto c = container("api");
  c.restart_count = 1;
  c.last_termination = TerminationFacts{"Error", std::nullopt, 2, std::nullopt};
  facts.containers = {c};
  // Tails are found by context, namespace and pod name, so the key must equal the row's three
  // values. The line holds both {container} and %s to prove that neither gets filled in.
  s.tails[PodId{"c", "ns", "p"}] = {"panic: {container} is %s"};
  const auto got = cause_of(s, row, &facts);
  EXPECT_EQ(got.cause, "container api keeps exiting: application error / misuse (2)");
  ASSERT_TRUE(got.detail);
  EXPECT_EQ(got.detail->title, "last lines before the exit:");
  // A log line is carried as it is, never read as a template.
  EXPECT_EQ(got.detail->lines, std::vector<std::string>{"panic: {container} is %s"});
}

// The wording of the message narrows the reason, and an ambiguous message stays ambiguous. The
// first case says "does not exist or may require authorization", so the sentence claims neither; a
// clear "not found" or 401 gets its own sentence. InvalidImageName is decided by the reason, even
// though its message also contains "not found".
TEST(PodCauses, ImageMessagesChooseTheirSentence) {
  struct Case {
    std::string reason, message, want;
  };
  const std::vector<Case> cases = {
      {"ErrImagePull", "pull access denied, repository does not exist or may require authorization",
       "image registry/app:1 cannot be pulled: not found or registry unreachable"},
      {"ErrImagePull", "rpc error: code = NotFound desc = failed to resolve: not found",
       "image registry/app:1 does not exist in its registry"},
      {"ImagePullBackOff", "401 Unauthorized",
       "the registry refuses access to image registry/app:1"},
      {"InvalidImageName", "whatever: not found", "image name registry/app:1 is not valid"},
      {"ImagePullBackOff", "Back-off pulling image \"registry/app:1\"",
       "image registry/app:1 cannot be pulled: not found or registry unreachable"},
  };
  Snapshot s;
  for (const Case& c : cases) {
    auto row = pod(c.reason, "Pending");
    auto facts = facts_of(row);
    auto one = container();
    one.waiting_reason = c.reason;
    one.waiting_message = c.message;
    facts.containers = {one};
    const auto got = pod_causes(en, s.inputs(), row, &facts, {K::image});
    EXPECT_EQ(got.cause, c.want) << c.message;
    // The headline keeps the raw reason, so ErrImagePull and ImagePullBackOff stay distinct even
    // where their causes read the same.
    EXPECT_EQ(got.headline, c.reason);
  }
}

// A recognised message is rebuilt from its parts. "shop/db" is cut to "db", as the namespace is
// not part of the sentence, and the kind is written in one form whether the message said configmap
// or ConfigMap.
TEST(PodCauses, ConfigurationMessagesNameTheMissingObjectOrKey) {
  struct Case {
    std::string message, want;
    // True when the message is not understood: the cause is then the fixed text for the reason,
    // and the original message must be kept as detail so that nothing is lost.
    bool detail = false;
  };
  const std::vector<Case> cases = {
      {"configmap \"app-config\" not found",
       "ConfigMap app-config, read by container app, does not exist"},
      {"secret \"db\" not found", "Secret db, read by container app, does not exist"},
      {"couldn't find key PASSWORD in Secret shop/db",
       "Secret db has no key PASSWORD, read by container app"},
      {"couldn't find key mode in ConfigMap shop/app",
       "ConfigMap app has no key mode, read by container app"},
      {"configmap \"app-config\" is being deleted",
       "configuration refused: a referenced ConfigMap or Secret is missing", true},
  };
  Snapshot s;
  for (const Case& c : cases) {
    auto row = pod("CreateContainerConfigError", "Pending");
    auto facts = facts_of(row);
    auto one = container();
    one.waiting_reason = "CreateContainerConfigError";
    one.waiting_message = c.message;
    facts.containers = {one};
    const auto got = cause_of(s, row, &facts);
    EXPECT_EQ(got.cause, c.want) << c.message;
    EXPECT_EQ(got.headline, "cannot start");
    EXPECT_EQ(got.detail.has_value(), c.detail) << c.message;
    if (c.detail) {
      EXPECT_EQ(got.detail->lines, std::vector<std::string>{c.message});
    }
  }
}

// The total comes from "0/3", and each following part becomes a clause with its own count. The
// clauses keep the order of the message, and the verb agrees with each count: "1 lacks CPU, 2
// carry" turns into "2 lack CPU, 1 carries" when the counts are exchanged.
TEST(PodCauses, SchedulerMessagesBecomeCountedSentences) {
  struct Case {
    std::string message, want;
    // Marks a message that matched no known pattern and is passed through word for word, braces
    // included. A blank message is not passed through: it gets a fixed sentence and leaves this
    // false.
    bool scheduler_text = false;
  };
  // The French check after the loop uses the second entry by index, so a new case placed before it
  // would change what that check reads.
  const std::vector<Case> cases = {
      {"0/3 nodes are available: 1 Insufficient cpu, 2 node(s) had untolerated taint "
       "{node-role.kubernetes.io/control-plane: }.",
       "no node out of 3 can take this pod: 1 lacks CPU, 2 carry an untolerated taint"},
      {"0/3 nodes are available: 2 Insufficient cpu, 1 node(s) had untolerated taint "
       "{node-role.kubernetes.io/control-plane: }.",
       "no node out of 3 can take this pod: 2 lack CPU, 1 carries an untolerated taint"},
      {"0/2 nodes are available: 2 node(s) didn't match pod's node affinity/selector.",
       "no node out of 2 can take this pod: 2 lack the label disk=ssd required by nodeSelector"},
      {"0/4 nodes are available: 1 node(s) didn't match pod's node affinity/selector, 1 "
       "node(s) were unschedulable, 2 node(s) didn't have free ports for the requested pod "
       "ports.",
       "no node out of 4 can take this pod: 1 lacks the label disk=ssd required by nodeSelector, "
       "1 is cordoned, 2 no longer have the requested port free"},
      {"something the scheduler never said before {count}",
       "something the scheduler never said before {count}", true},
      {"   ", "no reason given by the scheduler"},
  };
  Snapshot s;
  for (const Case& c : cases) {
    auto row = pod("Pending", "Pending");
    row.scheduling_message = c.message;
    // 125 seconds show as "2min": the remainder is dropped, not rounded up.
    row.age_seconds = 125;
    auto facts = facts_of(row);
    // The scheduler's message does not name the label, so the sentence takes disk=ssd from the
    // pod's own selector.
    facts.node_selector = {"disk=ssd"};
    // The kind is given directly, so the blank message reaches the scheduling rule whatever kind
    // its row would have been given.
    const auto got = pod_causes(en, s.inputs(), row, &facts, {K::unschedulable});
    EXPECT_EQ(got.cause, c.want);
    EXPECT_EQ(got.scheduler_text, c.scheduler_text);
    EXPECT_EQ(got.headline, "waiting for 2min");
    EXPECT_TRUE(got.waiting);
  }
  // French sets a space before the colon; the singular follows each count.
  auto row = pod("Pending", "Pending");
  row.scheduling_message = cases[1].message;
  const auto facts = facts_of(row);
  EXPECT_EQ(pod_causes(Language::fr, s.inputs(), row, &facts, {K::unschedulable}).cause,
            "aucun des 3 nœuds ne peut accueillir ce pod : 2 manquent de CPU, 1 porte une taint "
            "non tolérée");
}

// The scheduler says only that some claim is unbound. The name and the reason come from joining
// the pod's claim names with the snapshot's claim facts.
TEST(PodCauses, UnboundClaimsOfThePodAreNamed) {
  Snapshot s;
  ClaimFact claim;
  claim.context = "c";
  claim.namespace_name = "ns";
  claim.name = "data";
  claim.phase = "Pending";
  claim.storage_class = "fast";
  // The missing class is what explains the pending claim here, so it is named in the sentence.
  claim.class_found = false;
  s.facts.claims = {claim};
  auto row = pod("Pending", "Pending");
  row.scheduling_message =
      "0/1 nodes are available: pod has unbound immediate PersistentVolumeClaims.";
  auto facts = facts_of(row);
  // "missing" has no claim fact in the snapshot and is left out of the sentence: only the claim
  // that can be explained is named.
  facts.claims = {"data", "missing"};
  EXPECT_EQ(cause_of(s, row, &facts).cause,
            "no node out of 1 can take this pod: claim data is pending: storage class fast does "
            "not exist");
  // With no claim listed on the pod, the claim fact in the same namespace must not be blamed on
  // it, and the general sentence is used.
  facts.claims = {};
  EXPECT_EQ(cause_of(s, row, &facts).cause,
            "no node out of 1 can take this pod: a PersistentVolumeClaim is not bound yet");
}

TEST(PodCauses, ReadinessProbeFailuresAreCountedFromEvents) {
  Snapshot s;
  auto row = pod("Running", "Running");
  auto facts = facts_of(row);
  auto one = container("web");
  one.running = true;
  // The path and port of the probe are quoted in the cause, so the reader sees which check fails.
  one.readiness_probe = ProbeSummary{ProbeKind::Http, "", "/healthz", "http"};
  facts.containers = {one};
  DiagnosisEvent event;
  event.context = "c";
  event.namespace_name = "ns";
  event.object = "Pod/p";
  event.reason = "Unhealthy";
  event.type = "Warning";
  event.message = "Readiness probe failed: HTTP probe failed with statuscode: 503";
  // An event without a count still happened once: 0 counts as 1, and with the 6 of the second
  // event the sentence says 7 failures.
  event.count = 0;
  event.last_seen = ago(60);
  s.events = {event, event};
  s.events[1].count = 6;
  // The newer of the two events supplies the detail line, so the EOF message is wanted and not the
  // 503. Its "Readiness probe failed: " prefix is cut, as the cause already says so.
  s.events[1].last_seen = ago(10);
  s.events[1].message = "Readiness probe failed: Get \"http://10.0.0.1:8080/healthz\": EOF";
  auto got = cause_of(s, row, &facts);
  EXPECT_EQ(got.cause,
            "container web runs but its readiness probe (HTTP GET /healthz on port http) fails: 7 "
            "failures");
  ASSERT_TRUE(got.detail);
  EXPECT_EQ(got.detail->lines,
            std::vector<std::string>{"Get \"http://10.0.0.1:8080/healthz\": EOF"});
  // The events name the pod and not a container. With two containers running, the failures cannot
  // be given to one of them, so the count goes and only "has not passed yet" remains.
  facts.containers.push_back(one);
  got = cause_of(s, row, &facts);
  EXPECT_EQ(got.cause,
            "container web runs but its readiness probe (HTTP GET /healthz on port http) has not "
            "passed yet");
  // Without containers in the facts, only the row's phase and state are left to report.
  facts.containers.clear();
  EXPECT_EQ(cause_of(s, row, &facts).cause, "phase Running, state Running");
  // Restarts with an exit code say more than the phase, so they replace it even while the pod
  // shows Running.
  row.restarts = 2;
  row.last_exit_code = 1;
  EXPECT_EQ(cause_of(s, row, &facts).cause, "2 restarts \u2014 application error (1)");
}

TEST(ServiceCauses, SelectorsTyposAndIngressHosts) {
  Snapshot s;
  auto pod_with = [](std::string name, std::map<std::string, std::string> labels,
                     std::string phase = "Running") {
    PodFacts f;
    f.context = "c";
    f.namespace_name = "ns";
    f.name = std::move(name);
    f.phase = std::move(phase);
    f.labels = std::move(labels);
    return f;
  };
  ServiceFact service;
  service.context = "c";
  service.namespace_name = "ns";
  service.name = "web";
  service.selector = {{"app", "web"}};
  // a, c and e share the near value webb and make the count of 3, but only two are named as
  // examples. d carries the exact label, yet it has Succeeded and is no match, and b with wbe is
  // not counted among the near ones.
  s.facts.pods = {pod_with("a", {{"app", "webb"}}), pod_with("b", {{"app", "wbe"}}),
                  pod_with("c", {{"app", "webb"}}), pod_with("d", {{"app", "web"}}, "Succeeded"),
                  pod_with("e", {{"app", "webb"}})};
  auto row = service_causes(en, s.inputs(), service);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->cause,
            "selector app=web matches no pod; 3 pods almost match with app=webb, such as a, c");
  EXPECT_EQ(row->severity, Severity::warning);
  // Two ingresses share one host, which is named once. The third has no host, so its own name,
  // edge, stands in.
  service.ingress_refs = {
      {"shop", "shop.example.com"}, {"shop2", "shop.example.com"}, {"edge", ""}};
  // A pending pod does count as selected, unlike the succeeded one. The sentence therefore turns
  // from a wrong selector to a pod that is not ready.
  s.facts.pods.push_back(pod_with("f", {{"app", "web"}}, "Pending"));
  row = service_causes(en, s.inputs(), service);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->cause,
            "traffic to shop.example.com, edge reaches no pod: selector app=web matches 1 pod, not "
            "ready");
  EXPECT_EQ(row->severity, Severity::critical);
  // One ready endpoint is enough for no row at all, whatever the pods and ingresses look like.
  service.ready_endpoints = 1;
  EXPECT_FALSE(service_causes(en, s.inputs(), service));

  // One added, removed or changed character is near, but very short words are excluded, as db and
  // dc are usually different things. Two swapped letters, as in teir, are more than one change.
  // Length is counted in characters: compared by bytes, the accented letter would be two changes.
  EXPECT_TRUE(near_match("web", "webb"));
  EXPECT_FALSE(near_match("db", "dc"));
  EXPECT_TRUE(near_match("tiers", "tier"));
  EXPECT_FALSE(near_match("teir", "tier"));
  EXPECT_TRUE(near_match("fr\u00e9nd", "frend"));  // one character, two bytes
}

TEST(ClaimAndNodeRows, SentencesSeveritiesAndHeadlines) {
  Snapshot s;
  ClaimFact claim;
  claim.context = "c";
  claim.namespace_name = "ns";
  claim.name = "data";
  claim.phase = "Pending";
  claim.created = ago(90);
  // This provisioner name is the Kubernetes convention for volumes made by hand, so waiting will
  // not help and the sentence says what must be created.
  claim.provisioner = "kubernetes.io/no-provisioner";
  auto row = claim_causes(en, s.inputs(), claim);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->cause,
            "claim data is pending: storage class  provisions nothing, a matching PersistentVolume "
            "must be created");
  EXPECT_EQ(row->age_seconds, 90);
  // With a real provisioner the cause must come from events, found by the object
  // "PersistentVolumeClaim/data" in the claim's namespace.
  claim.provisioner = "ebs.csi.aws.com";
  DiagnosisEvent failed;
  failed.context = "c";
  failed.namespace_name = "ns";
  failed.object = "PersistentVolumeClaim/data";
  failed.reason = "ProvisioningFailed";
  failed.message = "older";
  failed.last_seen = ago(100);
  s.events = {failed, failed};
  s.events[1].message = "newer";
  // The detail follows the last_seen time: 10 seconds ago beats 100 seconds ago.
  s.events[1].last_seen = ago(10);
  row = claim_causes(en, s.inputs(), claim);
  ASSERT_TRUE(row && row->detail);
  EXPECT_EQ(row->cause, "claim data is pending: provisioning failed");
  EXPECT_EQ(row->detail->lines, std::vector<std::string>{"newer"});
  // Such a claim stays pending by design until a pod uses it, so no row is wanted, even with the
  // failure events still in the snapshot.
  claim.wait_for_first_consumer = true;
  EXPECT_FALSE(claim_causes(en, s.inputs(), claim));

  NodeStatusRow node;
  node.context = "c";
  node.name = "n1";
  node.ready = true;
  EXPECT_FALSE(node_condition_lines(en, node));
  // A ready node with a bad condition is only a warning. Losing readiness, tested next, makes it
  // critical and changes the headline.
  node.pressure = {"NetworkUnavailable"};
  auto n = node_condition_lines(en, node);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->headline, "node under pressure");
  EXPECT_EQ(n->cause, "node network unavailable");
  EXPECT_EQ(n->severity, Severity::warning);
  // Nodes are not namespaced, so the field is empty and the link holds only context and name.
  EXPECT_FALSE(n->namespace_name);
  EXPECT_EQ(n->object, ObjectLink(NodeLink{"c", "n1"}));
  // Ready Unknown: the kubelet stopped posting; what the node holds follows.
  node.ready = false;
  node.ready_status = "Unknown";
  // For Unknown this message is not quoted: a fixed sentence takes its place. The clauses then
  // follow in a fixed order, joined by semicolons: kubelet, pods on the node, cordon, pressure.
  node.ready_message = "Kubelet stopped posting node status.";
  node.pod_count = 3;
  node.unschedulable = true;
  node.pressure = {"DiskPressure"};
  n = node_condition_lines(en, node);
  EXPECT_EQ(n->headline, "node NotReady");
  EXPECT_EQ(n->cause,
            "the kubelet stopped answering; 3 pods run on it; node cordoned: no pod can be "
            "placed on it any more; node disk nearly full");
  EXPECT_EQ(n->severity, Severity::critical);
  // Ready False: the kubelet answers and says why; a node without pods says
  // nothing of them.
  node.ready_status = "False";
  node.ready_message = "container runtime network not ready";
  node.pod_count = 0;
  node.unschedulable = false;
  node.pressure = {};
  n = node_condition_lines(en, node);
  EXPECT_EQ(n->cause,
            "the kubelet reports the node not ready: container runtime network not ready");
}

// Images are written "container=image", so that two revisions can be compared container by
// container. The age is that of the replica set, which the tests use as the time of its rollout.
ReplicaSetRevision revision(std::string name, std::uint64_t number, std::int64_t age_s,
                            std::vector<std::string> images,
                            std::map<std::string, std::string> labels = {}) {
  ReplicaSetRevision rs;
  rs.name = std::move(name);
  rs.revision = number;
  rs.created = ago(age_s);
  rs.images = std::move(images);
  rs.template_labels = std::move(labels);
  return rs;
}

// The trouble starts at the pod's first warning, 900 seconds ago, and changes are searched
// backwards from there. The rollout 1200 seconds ago is 300 seconds earlier, hence "5min after".
// Only the web container is named, as the image of side is the same in both revisions.
TEST(ChangeLines, TheLatestChangeWithinHalfAnHourBeforeTheTroubleWins) {
  Snapshot s;
  auto row = pod("CrashLoopBackOff", "Running", 2);
  auto facts = facts_of(row);
  // Ties the pod to its revision: web-2 is compared with the revision before it, web-1.
  facts.owner_replica_set = "web-2";
  facts.created = ago(3000);
  // Lists the ConfigMap the pod reads, which links the later change of settings to this pod.
  facts.config_refs = {{"ConfigMap", "settings"}};
  RolloutFact deployment;
  deployment.context = "c";
  deployment.namespace_name = "ns";
  deployment.name = "web";
  deployment.replica_sets = {revision("web-2", 2, 1200, {"web=app:2", "side=s:1"}),
                             revision("web-1", 1, 9000, {"web=app:1", "side=s:1"})};
  deployment.replica_sets[0].template_labels = {{"tier", "a"}};
  s.facts.rollouts = {deployment};
  s.pods = {row};
  s.facts.pods = {facts};
  DiagnosisEvent warning;
  warning.context = "c";
  warning.namespace_name = "ns";
  warning.object = "Pod/p";
  warning.type = "Warning";
  warning.first_seen = ago(900);
  s.events = {warning};
  // The index holds a pointer into s.facts.pods, so it is built after that vector is filled, and
  // the vector must not grow or be replaced while the index is in use.
  PodFactsIndex index{{PodId{"c", "ns", "p"}, &s.facts.pods[0]}};
  auto got = change_lines(en, s.inputs(), index, row);
  ASSERT_TRUE(got && got->change);
  EXPECT_EQ(*got->change,
            "started 5min after the rollout of web to revision 2, which changed the image of web "
            "to app:2 (was app:1), added label tier=a");
  // Both changes and the rollout lie within the half hour. The latest, 1000 seconds ago, wins, and
  // 100 seconds before the trouble reads as "1min".
  s.facts.config_changes = {{"c", "ns", "ConfigMap", "settings", ago(1200)},
                            {"c", "ns", "ConfigMap", "settings", ago(1000)}};
  got = change_lines(en, s.inputs(), index, row);
  EXPECT_EQ(*got->change, "started 1min after ConfigMap settings was modified");
  // Exactly 30 minutes counts, one millisecond more does not.
  s.facts.config_changes = {};
  s.events[0].first_seen = platform::text::rfc3339_z({1796126400 - 1200 + 1800, 0});
  EXPECT_TRUE(change_lines(en, s.inputs(), index, row)->change);
  // The second field is in nanoseconds, so 1'000'000 is the one millisecond over the limit. The
  // result itself is still there: only its change text is empty.
  s.events[0].first_seen = platform::text::rfc3339_z({1796126400 - 1200 + 1800, 1'000'000});
  EXPECT_FALSE(change_lines(en, s.inputs(), index, row)->change);
  EXPECT_FALSE(change_lines(en, s.inputs(), {}, row)->change);
}

// With both flags false the job is still running. A failed job also gets the reason that the row's
// "backoff limit reached" is made from.
JobFacts job(std::string name, std::optional<std::string> owner, std::int64_t age_s, bool failed,
             bool complete = false) {
  JobFacts j;
  j.context = "c";
  j.namespace_name = "ns";
  j.name = std::move(name);
  j.owner_cron_job = std::move(owner);
  j.created = ago(age_s);
  j.failed = failed;
  j.complete = complete;
  if (failed) j.failed_reason = "BackoffLimitExceeded";
  return j;
}

// Runs are grouped by their CronJob, and a run still going, like backup-3, neither reports nor
// hides the failure of the run before it. A job without an owner stands for itself.
TEST(JobRows, CronJobsReportOnlyAFailedLastRun) {
  const std::vector<JobFacts> jobs = {
      job("lonely", std::nullopt, 100, true),      job("backup-3", "backup", 100, false),
      job("backup-2", "backup", 200, true),        job("report-1", "report", 500, true),
      job("report-2", "report", 300, false, true), job("export-1", "export", 50, true),
  };
  std::vector<std::string> names;
  for (const JobFacts* j : failed_cronjob_runs(jobs)) names.push_back(j->name);
  // backup's newest finished run failed; report's newest finished run succeeded.
  EXPECT_EQ(names, (std::vector<std::string>{"lonely", "backup-2", "export-1"}));

  Snapshot s;
  s.facts.jobs = {job("lonely", std::nullopt, 100, true)};
  // The row's age is wanted from the failure, 60 seconds, and not from the creation 100 seconds
  // ago.
  s.facts.jobs[0].failed_at = ago(60);
  PodFacts a;
  a.context = "c";
  a.namespace_name = "ns";
  a.name = "lonely-a";
  a.phase = "Failed";
  a.owner_job = "lonely";
  a.created = ago(90);
  auto done = container();
  done.termination = TerminationFacts{"Completed", std::nullopt, 0, std::nullopt};
  // An older error is left here on purpose: the current state ended with code 0, so the line must
  // fall back to the phase, Failed, and not report exit code 3.
  done.last_termination = TerminationFacts{"Error", std::nullopt, 3, std::nullopt};
  a.containers = {done};
  PodFacts b = a;
  b.name = "lonely-b";
  // Younger than the first pod, so this is the last attempt: its exit code goes into the cause and
  // its line comes first.
  b.created = ago(30);
  auto bad = container();
  bad.termination = TerminationFacts{"Error", std::nullopt, 1, std::nullopt};
  b.containers = {bad};
  s.facts.pods = {a, b};
  // The failed pod also appears as a row of its own, which would give a second entry for the same
  // failure if the job did not cover it.
  s.pods = {pod("Error", "Failed")};
  s.pods[0].name = "lonely-b";
  const auto rows = workload_causes(en, s.inputs());
  ASSERT_EQ(rows.size(), 1u);  // the Job's pods are covered by its row
  EXPECT_EQ(rows[0].headline, "job failed");
  EXPECT_EQ(rows[0].cause,
            "backoff limit reached after 2 failed attempts; last attempt: application error (1)");
  ASSERT_EQ(rows[0].lines.size(), 2u);
  EXPECT_EQ(rows[0].lines[0].text, "exited: application error (1)");
  EXPECT_EQ(rows[0].lines[1].text, "Failed");  // exit code 0 passes over the last state
  EXPECT_EQ(rows[0].age_seconds, 60);
}

// Ten crashing pods and one failed run compete for eight places. The run is added last and has no
// pod row, yet it must come first.
TEST(LogTailTargets, JobRunsFirstThenCrashingPodsAtMostEight) {
  ClusterDiagnostics report;
  for (int i = 0; i < 10; ++i) {
    auto row = pod("CrashLoopBackOff", "Running", 1);
    row.name = "crash-" + std::to_string(i);
    auto facts = facts_of(row);
    auto c = container();
    c.restart_count = 1;
    c.last_termination = TerminationFacts{"Error", std::nullopt, 1, std::nullopt};
    // The first pod has an exit in its current state as well, so its target reads the current log.
    // The others know their exit only from the last termination, which sets the target's last
    // field to true.
    if (i == 0) c.termination = c.last_termination;
    facts.containers = {c};
    report.pods.push_back(row);
    report.causes.pods.push_back(facts);
  }
  report.causes.jobs = {job("j", std::nullopt, 10, true)};
  PodFacts run;
  run.context = "c";
  run.namespace_name = "ns";
  run.name = "j-x";
  run.owner_job = "j";
  auto c = container("task");
  c.termination = TerminationFacts{"Error", std::nullopt, 2, std::nullopt};
  run.containers = {c};
  report.causes.pods.push_back(run);
  const auto targets = log_tail_targets(report);
  ASSERT_EQ(targets.size(), 8u);
  EXPECT_EQ(targets[0], (LogTailTarget{"c", "ns", "j-x", "task", false}));
  EXPECT_EQ(targets[1], (LogTailTarget{"c", "ns", "crash-0", "app", false}));
  EXPECT_EQ(targets[2], (LogTailTarget{"c", "ns", "crash-1", "app", true}));

  // Failed runs alone fill the cap: no crashing pod gets a place.
  report.causes.jobs.clear();
  for (int i = 0; i < 9; ++i) {
    // The earlier pod j-x stays in the facts, but its job has been cleared, so it takes no place.
    // Nine jobs exceed the cap by one.
    report.causes.jobs.push_back(job("j" + std::to_string(i), std::nullopt, 10 + i, true));
    run.name = "j" + std::to_string(i) + "-x";
    run.owner_job = "j" + std::to_string(i);
    report.causes.pods.push_back(run);
  }
  const auto runs_only = log_tail_targets(report);
  ASSERT_EQ(runs_only.size(), 8u);
  for (const auto& target : runs_only) EXPECT_EQ(target.container, "task");
}

// The age is that of the newest replica set, and the limit is inclusive: 599 seconds give no row,
// 600 seconds do.
TEST(WorkloadRows, RolloutsStuckAfterTenMinutesOrTheirDeadline) {
  Snapshot s;
  RolloutFact d;
  d.context = "c";
  d.namespace_name = "ns";
  d.name = "web";
  d.desired_replicas = 2;
  d.replica_sets = {revision("web-new", 3, 599, {"web=a:2"}),
                    revision("web-old", 2, 9000, {"web=a:1"})};
  // The sentence counts ready replicas against each replica set's own size, 0/1 and 0/2, and not
  // against the two desired.
  d.replica_sets[0].replicas = 1;
  d.replica_sets[1].replicas = 2;
  s.facts.rollouts = {d};
  EXPECT_TRUE(workload_causes(en, s.inputs()).empty());
  s.facts.rollouts[0].replica_sets[0].created = ago(600);
  auto rows = workload_causes(en, s.inputs());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(
      rows[0].cause,
      "rollout of web to revision 3 not finished after 10min: new version 0/1 ready, previous "
      "version still serving 0/2");
  EXPECT_EQ(rows[0].severity, Severity::critical);
  // With the previous version fully ready the service still runs, so the same stuck rollout drops
  // from critical to warning.
  s.facts.rollouts[0].replica_sets[1].ready_replicas = 2;
  s.facts.rollouts[0].paused = false;
  EXPECT_EQ(workload_causes(en, s.inputs())[0].severity, Severity::warning);
  // A paused rollout is held on purpose and gives no row, however old it is.
  s.facts.rollouts[0].paused = true;
  EXPECT_TRUE(workload_causes(en, s.inputs()).empty());
}

// Severity comes first, so the 60-second claim still goes last as a warning. Among equals the
// smaller age wins, then the name. Names compare as plain text: Api comes before api, and job-10
// before job-9 because '1' sorts before '9'.
TEST(WorkloadRows, SortedBySeverityThenYoungestThenName) {
  auto make = [](Severity severity, std::int64_t age, std::string name) {
    WorkloadProblem row;
    row.severity = severity;
    row.age_seconds = age;
    row.name = std::move(name);
    return row;
  };
  std::vector<WorkloadProblem> rows = {
      make(Severity::warning, 60, "claim"),    make(Severity::critical, 3600, "job"),
      make(Severity::critical, 0, "web"),      make(Severity::critical, 0, "api"),
      make(Severity::critical, 0, "Api"),      make(Severity::critical, 7200, "job-9"),
      make(Severity::critical, 7200, "job-10")};
  std::stable_sort(rows.begin(), rows.end(), order_workload_problems);
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Api", "api", "web", "job", "job-10", "job-9", "claim"}));
}

}  // namespace
}  // namespace tarvelin::core
