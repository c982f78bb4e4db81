/*
 * Feeds Kubernetes objects as JSON to the functions that turn them into flat records, and compares
 * the records with values written out by hand. The objects come from shared fixtures or templates,
 * changed by a small overlay, or from JSON text in a table of cases. Besides the normal path, the
 * tests fix what happens to absent, empty and unreadable fields: they become defaults or empty
 * optionals, and the rest of the record is still filled.
 */
#include "core/diagnosis/diagnostics_facts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/core/diagnosis/diagnostics_fixtures.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using test::with;

// Expected values are hand-checked against the field rules of each record.

TEST(PodFacts, ConfigReferencesAreSortedByKindThenNameWithoutRepeats) {
  struct Case {
    const char* name;
    const char* overlay;  // merged into the pod's spec
    std::vector<ConfigRef> expected;
  };
  // A name used several times, such as "app" in two variables and a volume, is listed once. Names
  // sort by bytes, so "Alpha" (0x41) precedes "zeta" (0x7A), and each ConfigMap precedes any
  // Secret wherever in the pod it was found.
  const Case cases[] = {
      {"env twice, volume once, secret volume",
       R"({"containers": [{"name": "nginx", "env": [
             {"name": "A", "valueFrom": {"configMapKeyRef": {"name": "app", "key": "a"}}},
             {"name": "B", "valueFrom": {"configMapKeyRef": {"name": "app", "key": "b"}}}]}],
           "volumes": [{"name": "c", "configMap": {"name": "app"}},
                       {"name": "t", "secret": {"secretName": "tls"}}]})",
       {{"ConfigMap", "app"}, {"Secret", "tls"}}},
      {"envFrom and init containers count, byte order of names",
       R"({"containers": [{"name": "nginx", "envFrom": [{"secretRef": {"name": "b-creds"}},
                                                        {"configMapRef": {"name": "zeta"}}]}],
           "initContainers": [{"name": "init", "env": [
             {"name": "K", "valueFrom": {"secretKeyRef": {"name": "a-key", "key": "k"}}}],
             "envFrom": [{"configMapRef": {"name": "Alpha"}}]}]})",
       {{"ConfigMap", "Alpha"}, {"ConfigMap", "zeta"}, {"Secret", "a-key"}, {"Secret", "b-creds"}}},
      {"projected volumes, pull secrets and plain env are not references",
       R"({"containers": [{"name": "nginx", "env": [{"name": "X", "value": "1"}]}],
           "imagePullSecrets": [{"name": "registry"}],
           "volumes": [{"name": "p", "projected": {"sources": [{"secret": {"name": "hidden"}}]}},
                       {"name": "s", "secret": {}}]})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json pod = test::template_pod("shop", "web-1");
    // A merge patch replaces an array as a whole, so an overlay has to repeat the nginx container;
    // it cannot add to the one in the template.
    pod["spec"].merge_patch(json::parse(c.overlay));
    EXPECT_EQ(problem_pod_rows("prod", pod).config_refs, c.expected);
  }
}

TEST(PodFacts, PodFieldsAndContainersMatchedToTheirStatusesByName) {
  const json pods = test::load_object_fixture("pods");
  json pod = with(test::list_item(pods, "second-container-crashing"), R"({
    "metadata": {"ownerReferences": [{"kind": "Job", "name": "batch-1"},
                                     {"kind": "ReplicaSet", "name": "web-5d8f7c9b6d"},
                                     {"kind": "Job", "name": "batch-2"}]},
    "spec": {"nodeSelector": {"zone": "b", "disk": "ssd"},
             "affinity": {"nodeAffinity": {}},
             "volumes": [{"name": "d", "persistentVolumeClaim": {"claimName": "data"}},
                         {"name": "e", "emptyDir": {}},
                         {"name": "d2", "persistentVolumeClaim": {"claimName": "data"}}]}})");
  // Statuses listed in the opposite order to the pod's declared containers.
  std::swap(pod["status"]["containerStatuses"][0], pod["status"]["containerStatuses"][1]);

  // The containers follow the order in the spec, and each status is found by its name. Pairing
  // them by position would give nginx the crash data of sidecar, since the statuses were swapped.
  const PodFacts facts = problem_pod_rows("prod", pod);
  EXPECT_EQ(facts.context, "prod");
  EXPECT_EQ(facts.namespace_name, "shop");
  EXPECT_EQ(facts.phase, "Running");
  EXPECT_EQ(facts.owner_replica_set, "web-5d8f7c9b6d");
  // Two Jobs are listed as owners and the first one wins; the ReplicaSet between them goes to its
  // own field.
  EXPECT_EQ(facts.owner_job, "batch-1");
  EXPECT_EQ(facts.node_selector, (std::vector<std::string>{"disk=ssd", "zone=b"}));
  // Having a nodeAffinity object is enough, even an empty one.
  EXPECT_TRUE(facts.node_affinity);
  // Claims keep their repeats, unlike config_refs: two volumes on one claim give "data" twice, and
  // the emptyDir volume adds nothing.
  EXPECT_EQ(facts.claims, (std::vector<std::string>{"data", "data"}));
  ASSERT_EQ(facts.containers.size(), 2u);
  EXPECT_EQ(facts.containers[0].name, "nginx");
  EXPECT_TRUE(facts.containers[0].ready);
  EXPECT_TRUE(facts.containers[0].running);
  EXPECT_EQ(facts.containers[1].name, "sidecar");
  EXPECT_EQ(facts.containers[1].waiting_reason, "CrashLoopBackOff");
  EXPECT_EQ(facts.containers[1].restart_count, 3);
  ASSERT_TRUE(facts.containers[1].last_termination.has_value());
  EXPECT_EQ(facts.containers[1].last_termination->exit_code, 1);
  EXPECT_EQ(facts.containers[1].last_termination->finished_at, "2024-05-01T08:04:41Z");
  // The exit belongs to the previous run. The container is waiting now, so it has no current
  // termination.
  EXPECT_FALSE(facts.containers[1].termination.has_value());
}

TEST(PodFacts, MissingPartsGiveDefaults) {
  json pod = test::template_pod("shop", "bare");
  pod["metadata"].erase("labels");
  // This assignment replaces all resources of the container, leaving a memory limit and nothing
  // else.
  pod["spec"]["containers"][0]["resources"] = {{"limits", {{"memory", "512Mi"}}}};
  const PodFacts facts = problem_pod_rows("prod", pod);
  EXPECT_EQ(facts.phase, "");               // no status
  EXPECT_FALSE(facts.created.has_value());  // kubectl writes null
  EXPECT_TRUE(facts.labels.empty());
  EXPECT_FALSE(facts.node_affinity);
  ASSERT_EQ(facts.containers.size(), 1u);
  EXPECT_EQ(facts.containers[0].memory_limit, "512Mi");
  EXPECT_EQ(facts.containers[0].restart_count, 0);
  EXPECT_FALSE(facts.containers[0].ready);

  // An object with no metadata, spec or status must still give a record and not throw.
  const PodFacts empty = problem_pod_rows("prod", json::object());
  EXPECT_EQ(empty.name, "");
  EXPECT_TRUE(empty.containers.empty());
}

TEST(ProbeSummary, FirstHandlerInOrderDecides) {
  struct Case {
    const char* name;
    const char* probe;
    std::optional<ProbeSummary> expected;
  };
  // The members of ProbeSummary are kind, command, path and port. A port becomes text whether it
  // was a number or a name, and a missing HTTP path becomes "/". The exec words are joined with
  // single spaces and no quotes, so the result is for reading and cannot be split back into the
  // same arguments.
  const Case cases[] = {
      {"httpGet before tcpSocket",
       R"({"tcpSocket": {"port": 81}, "httpGet": {"path": "/ready", "port": 8080}})",
       ProbeSummary{ProbeKind::Http, "", "/ready", "8080"}},
      {"httpGet without path, named port", R"({"httpGet": {"port": "http"}})",
       ProbeSummary{ProbeKind::Http, "", "/", "http"}},
      {"grpc only", R"({"grpc": {"port": 9090}})", ProbeSummary{ProbeKind::Grpc, "", "", "9090"}},
      {"tcp with a negative number", R"({"tcpSocket": {"port": -1}})",
       ProbeSummary{ProbeKind::Tcp, "", "", "-1"}},
      {"exec keeps the script's own spaces",
       R"({"exec": {"command": ["sh", "-c", "test -f  /tmp/ok"]}})",
       ProbeSummary{ProbeKind::Exec, "sh -c test -f  /tmp/ok", "", ""}},
      {"exec without command", R"({"exec": {}})", ProbeSummary{ProbeKind::Exec, "", "", ""}},
      {"no handler", R"({"periodSeconds": 5})", std::nullopt},
      {"null probe", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json probe = json::parse(c.probe);
    EXPECT_EQ(probe_summary(&probe), c.expected);
  }
  // A null pointer and a JSON null both mean that there is no probe.
  EXPECT_EQ(probe_summary(nullptr), std::nullopt);
}

TEST(TerminationFacts, EmptyReasonIsAbsentAndTimesAreRewritten) {
  struct Case {
    const char* name;
    const char* state;
    TerminationFacts expected;
  };
  // The expected values are reason, finish time, exit code and message. 10:00:09 at +02:00 becomes
  // 08:00:09Z. An unreadable time loses only itself, and the exit code stays. The message keeps
  // its final line break, so nothing is trimmed.
  const Case cases[] = {
      {"empty reason and message",
       R"({"exitCode": 1, "reason": "", "message": ""})",
       {std::nullopt, std::nullopt, 1, std::nullopt}},
      {"offset time to UTC",
       R"({"exitCode": 137, "reason": "OOMKilled", "finishedAt": "2024-05-01T10:00:09+02:00"})",
       {"OOMKilled", "2024-05-01T08:00:09Z", 137, std::nullopt}},
      {"unreadable time",
       R"({"exitCode": 0, "finishedAt": "yesterday"})",
       {std::nullopt, std::nullopt, 0, std::nullopt}},
      {"the message the container left",
       R"({"exitCode": 1, "reason": "Error", "message": "FATAL: password authentication failed\n"})",
       {"Error", std::nullopt, 1, "FATAL: password authentication failed\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json state = json::parse(c.state);
    EXPECT_EQ(termination_facts(&state), c.expected);
  }
  EXPECT_EQ(termination_facts(nullptr), std::nullopt);
}

TEST(JobFacts, TheFirstTrueFailedConditionDecides) {
  // A condition counts only if its status is the text "True". The first Failed entry is "False"
  // and is passed over, the second supplies reason, message and time, and the third is ignored.
  const json job = with(test::load_object_fixture("job"), R"({
    "metadata": {"namespace": "batch", "creationTimestamp": "2024-05-01T08:00:00Z",
                 "ownerReferences": [{"kind": "CronJob", "name": "nightly"}]},
    "status": {"failed": 3, "conditions": [
      {"type": "Failed", "status": "False", "reason": "Early", "message": "not yet"},
      {"type": "Failed", "status": "True", "reason": "BackoffLimitExceeded",
       "message": "Job has reached the specified backoff limit", "lastTransitionTime": "2024-05-01T08:05:00Z"},
      {"type": "Failed", "status": "True", "reason": "Later"}]}})");
  const JobFacts facts = job_facts("prod", job);
  EXPECT_EQ(facts.name, "once");
  EXPECT_EQ(facts.namespace_name, "batch");
  EXPECT_EQ(facts.owner_cron_job, "nightly");
  EXPECT_EQ(facts.created, "2024-05-01T08:00:00Z");
  EXPECT_TRUE(facts.failed);
  EXPECT_FALSE(facts.complete);
  EXPECT_EQ(facts.failed_reason, "BackoffLimitExceeded");
  EXPECT_EQ(facts.failed_message, "Job has reached the specified backoff limit");
  EXPECT_EQ(facts.failed_at, "2024-05-01T08:05:00Z");
  // This number comes from status.failed, apart from the conditions that decide whether the Job
  // itself has failed.
  EXPECT_EQ(facts.failed_pods, 3);

  const JobFacts plain = job_facts("prod", test::load_object_fixture("job"));
  EXPECT_FALSE(plain.failed);
  EXPECT_EQ(plain.failed_pods, 0);
  EXPECT_FALSE(plain.created.has_value());
  const JobFacts done = job_facts(
      "prod", with(test::load_object_fixture("job"),
                   R"({"status": {"conditions": [{"type": "Complete", "status": "True"}]}})"));
  EXPECT_TRUE(done.complete);
}

TEST(ReplicaSetRevision, RevisionLabelsAndImages) {
  struct Case {
    const char* name;
    const char* revision;  // the annotation's value, or null
    std::uint64_t expected;
  };
  // A revision of 0 stands for none that could be read. 18446744073709551616 is 2 to the power of
  // 64, one more than the type can hold, and it gives 0 instead of being cut to the largest value.
  // A sign is refused too, so "+3" is not 3.
  const Case cases[] = {
      {"decimal", R"("12")", 12}, {"not a number", R"("abc")", 0},
      {"signed", R"("+3")", 0},   {"past 64 bits", R"("18446744073709551616")", 0},
      {"absent", "null", 0},
  };
  const json deployment = test::load_object_fixture("deployment_two_containers");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Braced pairs that start with a string become JSON objects here. The revision is parsed as
    // JSON, so "null" makes the annotation a JSON null and not the text.
    json rs = {
        {"metadata",
         {{"name", "api-7c9"},
          {"annotations", {{"deployment.kubernetes.io/revision", json::parse(c.revision)}}}}},
        {"spec", {{"template", deployment["spec"]["template"]}}},
        {"status", {{"replicas", 2}}}};
    // Kubernetes adds this label to the template of each ReplicaSet with a different value, so it
    // is left out of template_labels; otherwise equal templates would look different.
    rs["spec"]["template"]["metadata"]["labels"]["pod-template-hash"] = "7c9";
    const ReplicaSetRevision revision = replica_set_revision(rs);
    EXPECT_EQ(revision.revision, c.expected);
    EXPECT_EQ(revision.images,
              (std::vector<std::string>{"api=ghcr.io/example/api:2.1", "busybox=busybox"}));
    EXPECT_EQ(revision.template_labels, (std::map<std::string, std::string>{{"app", "api"}}));
    EXPECT_EQ(revision.replicas, 2);
    // The status has replicas but no ready count, which reads as 0.
    EXPECT_EQ(revision.ready_replicas, 0);
  }
}

}  // namespace
}  // namespace tarvelin::core
