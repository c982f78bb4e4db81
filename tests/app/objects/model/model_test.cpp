// Cell texts, sort keys, health classes, display rows and the time and
// version texts of the object list's row model. Expected values are worked
// out by hand from the rules unless a case names another source.

#include "app/objects/model/model.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/cluster/list_reads.hpp"
#include "core/cluster/object_summary.hpp"
#include "core/mcp/bodies.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube_table.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::app {
namespace {

using core::ObjectSummary;
using C = ObjectColumn;

// Only identity, context and age are filled. Status and the detail records stay unset, so a row
// has no status unless its case assigns one. Absent and empty are different inputs: "node without
// status" is expected to read Unknown, "node with empty status" an empty text. The age lies 300 s
// before `now` below, hence the "5min" expected for the pod; moving either constant breaks that
// text.
ObjectSummary base(std::string kind, std::string name, std::optional<std::string> ns) {
  ObjectSummary row;
  row.kind = std::move(kind);
  row.name = std::move(name);
  row.namespace_name = std::move(ns);
  row.context = "prod";
  row.age = "2024-05-01T10:00:00Z";
  return row;
}

// Other members keep their defaults. Nothing here adds the restart counts up: a row's total in
// pod_details->restarts is assigned separately and has to be kept in step by hand.
core::ContainerSummary container(bool ready, std::int64_t restarts) {
  core::ContainerSummary c;
  c.ready = ready;
  c.restart_count = restarts;
  return c;
}

// One row per kind that carries a detail record, plus rows without one.
std::map<std::string, ObjectSummary> fixture_rows() {
  // The keys are labels for the case tables, not kinds, since one kind can have several rows.
  // Tests look them up with rows.at, which throws on an unknown key, so a misspelt label fails the
  // test instead of checking a default row. The map is returned by value, so each test owns its
  // rows.
  std::map<std::string, ObjectSummary> rows;

  auto pod = base("Pod", "web-1", "shop");
  pod.status = "Running";
  // Given with tier before app, while the Labels cell expects "app=web, tier=db": the text has to
  // come out in key order.
  pod.labels = {{"tier", "db"}, {"app", "web"}};
  pod.pod_details.emplace();
  pod.pod_details->phase = "Running";
  pod.pod_details->node_name = "node-a";
  // Two of three are ready, which gives the "2/3" cell and the sort key 2. The unready third
  // container is also what makes this Running pod Degraded in the DisplayRow test.
  pod.pod_details->containers = {container(true, 2), container(true, 0), container(false, 5)};
  // Equals 2 + 0 + 5 from the containers above. The Restarts cell and its sort key both expect
  // this 7.
  pod.pod_details->restarts = 7;
  rows["pod"] = pod;

  // Pending with no container statuses yet: kubectl counts the containers the pod declares.
  auto pending_pod = base("Pod", "worker-pend1", "shop");
  pending_pod.status = "Pending";
  pending_pod.pod_details.emplace();
  pending_pod.pod_details->phase = "Pending";
  // The container list stays empty, so the 1 in the expected "0/1" can come from nowhere but this
  // count. "bare pod" sets neither and reads "-".
  pending_pod.pod_details->total_containers = 1;
  rows["pending pod"] = pending_pod;

  auto bare_pod = base("Pod", "bare", "shop");
  // An empty status on a pod reads "-", unlike the node row with an empty status further down,
  // whose cell stays empty.
  bare_pod.status = "";
  // A record that exists but holds only defaults is a case of its own: Restarts reads "0" here,
  // while a deployment, which has no pod record, reads "-".
  bare_pod.pod_details.emplace();
  rows["bare pod"] = bare_pod;

  auto deployment = base("Deployment", "api", "shop");
  // Positional values: 1 ready, 3 desired, 2 up to date, 1 available, then the strategy. The
  // counts are all plain integers, so reordering the struct's fields would still compile and show
  // up only as wrong cells, for example something other than "1/3" in Ready.
  deployment.deployment_details = core::DeploymentDetails{1, 3, 2, 1, "RollingUpdate"};
  rows["deployment"] = deployment;

  auto sts = base("StatefulSet", "db", "shop");
  // None of 2 replicas is ready, and the update strategy is absent. Ready must still print "0/2",
  // while UpdateStrategy falls back to "-".
  sts.statefulset_details = core::StatefulSetDetails{0, 2, std::nullopt};
  rows["statefulset"] = sts;

  auto service = base("Service", "front", "shop");
  service.service_details.emplace();
  service.service_details->service_type = "NodePort";
  service.service_details->cluster_ip = "10.0.0.7";
  // 443 stands before 80 and the expected cell keeps that order, so ports are joined as listed and
  // not sorted, unlike labels.
  service.service_details->ports = {"443:8443/TCP", "80:8080/TCP"};
  rows["service"] = service;

  auto bare_service = base("Service", "headless", "shop");
  // Type, address and ports are all left at their defaults, so ClusterIp and Ports must both read
  // "-" although the service record itself is present.
  bare_service.service_details.emplace();
  rows["bare service"] = bare_service;

  auto ingress = base("Ingress", "shop", "shop");
  ingress.ingress_details.emplace();
  ingress.ingress_details->ingress_class = "nginx";
  ingress.ingress_details->hosts = {"shop.example.com", "api.example.com"};
  rows["ingress"] = ingress;

  auto hostless = base("Ingress", "all", "shop");
  // Neither class nor hosts is set. The missing class reads "-", but missing hosts read "*", and
  // Ports is expected to give "80, 443" without any port in the row.
  hostless.ingress_details.emplace();
  rows["hostless ingress"] = hostless;

  auto pvc = base("PersistentVolumeClaim", "data", "shop");
  pvc.status = "Bound";
  // In order: bound volume, capacity, access modes, storage class. The Volume, Capacity,
  // AccessModes and StorageClass cells each check one of them.
  pvc.pvc_details = core::PvcDetails{"pv-1", "10Gi", {"RWO"}, "fast"};
  rows["claim"] = pvc;

  auto pending_pvc = base("PersistentVolumeClaim", "new", "shop");
  pending_pvc.status = "Pending";
  // An unbound claim: the empty record has to turn into "-" in the Volume, Capacity, AccessModes
  // and StorageClass cells, not into empty texts.
  pending_pvc.pvc_details.emplace();
  rows["pending claim"] = pending_pvc;

  // Cluster-scoped, so the namespace is nullopt. The Namespace cell shows "-" for it, while the
  // search text checked in the DisplayRow test is empty.
  auto pv = base("PersistentVolume", "pv-1", std::nullopt);
  // In order: capacity, access modes, reclaim policy, storage class, claim. Capacity, AccessModes
  // and StorageClass are shared with the claim rows but come from this other record, so the cell
  // code has to look at both kinds. Two modes check the ", " between them.
  pv.pv_details = core::PvDetails{"10Gi", {"RWO", "ROX"}, "Retain", "slow", "shop/data"};
  rows["volume"] = pv;

  auto cronjob = base("CronJob", "nightly", "shop");
  // Suspended, two active jobs, last scheduled at 09:00. That is 3900 s before `now`, and 3900 /
  // 60 gives the "65min" in LastSchedule; minutes are kept until two full hours have passed.
  cronjob.cronjob_details = core::CronJobDetails{"0 3 * * *", true, 2, "2024-05-01T09:00:00Z"};
  rows["cronjob"] = cronjob;

  auto never_run = base("CronJob", "fresh", "shop");
  // An empty schedule and an absent last run both read "-", yet the false flag must read "False":
  // it is a value, not a gap. The absent last run sorts as 0.
  never_run.cronjob_details = core::CronJobDetails{"", false, 0, std::nullopt};
  rows["cronjob never run"] = never_run;

  auto configmap = base("ConfigMap", "settings", "shop");
  configmap.configmap_details = core::ConfigMapDetails{4};
  rows["configmap"] = configmap;

  auto secret = base("Secret", "creds", "shop");
  // The type and the number of data entries. Type also serves services, and Data also serves
  // config maps, so these two columns need a case for each record they can read from.
  secret.secret_details = core::SecretDetails{"kubernetes.io/dockerconfigjson", 1};
  rows["secret"] = secret;

  auto node = base("Node", "node-a", std::nullopt);
  node.status = "Ready";
  node.node_details.emplace();
  node.node_details->roles = {"control-plane", "master"};
  node.node_details->version = "v1.30.2";
  node.node_details->internal_ip = "192.168.1.10";
  node.node_details->os_image = "Debian GNU/Linux 12";
  node.node_details->kernel_version = "6.1.0-18-amd64";
  rows["node"] = node;

  auto bare_node = base("Node", "node-b", std::nullopt);
  bare_node.node_details.emplace();
  // With no roles the cell reads "worker". The status is left unset as well, which for a node
  // gives "Unknown" instead of a dash.
  bare_node.node_details->roles = {};
  rows["node without status"] = bare_node;

  auto empty_node = base("Node", "node-c", std::nullopt);
  // No node record is created here, so the Status case on this row also covers a node without
  // details.
  empty_node.status = "";
  rows["node with empty status"] = empty_node;

  // Has no status and no detail record at all. Its Status cell is expected to read "Active", so
  // the fallback for an absent status depends on the kind.
  rows["namespace"] = base("Namespace", "shop", std::nullopt);

  auto job = base("Job", "once", "shop");
  // Replaces the valid age from base(). Text that can't be parsed has to give "-" in the cell and
  // 0 as the sort key, not an error.
  job.age = "not a time";
  rows["job"] = job;
  return rows;
}

// 2024-05-01T10:05:00Z
constexpr std::int64_t now = 1714557900;

// Each case renders one cell of a fixture row in English at the fixed `now`. Besides the kind a
// column belongs to, many columns are also asked of a row that lacks the data, because one list
// can show rows of several kinds side by side and each cell must then print something defined.
TEST(CellText, EveryColumnOnItsKindAndOnOthers) {
  const auto rows = fixture_rows();
  struct Case {
    const char* row;
    ObjectColumn column;
    const char* text;
  };
  // Most columns give "-" on a row of another kind, but the fallback is per column: a pod reads
  // "*" in Hosts and "worker" in Roles, and a row without labels reads an empty text. A shared
  // early return of "-" for foreign kinds would break those cases.
  const Case cases[] = {
      {"pod", C::Name, "web-1"},
      {"pod", C::Namespace, "shop"},
      {"volume", C::Namespace, "-"},
      {"pod", C::Kind, "Pod"},
      {"pod", C::Status, "Running"},
      {"bare pod", C::Status, "-"},
      {"node without status", C::Status, "Unknown"},
      {"node with empty status", C::Status, ""},
      {"namespace", C::Status, "Active"},
      {"pending claim", C::Status, "Pending"},
      {"pod", C::Age, "5min"},
      {"job", C::Age, "-"},
      {"pod", C::Node, "node-a"},
      {"bare pod", C::Node, "-"},
      {"node", C::Node, "-"},
      {"pod", C::Ready, "2/3"},
      {"bare pod", C::Ready, "-"},
      {"pending pod", C::Ready, "0/1"},
      {"deployment", C::Ready, "1/3"},
      {"statefulset", C::Ready, "0/2"},
      {"service", C::Ready, "-"},
      {"pod", C::Restarts, "7"},
      {"bare pod", C::Restarts, "0"},
      {"deployment", C::Restarts, "-"},
      {"deployment", C::UpToDate, "2"},
      {"pod", C::UpToDate, "-"},
      {"deployment", C::Available, "1"},
      {"statefulset", C::Available, "-"},
      {"deployment", C::Strategy, "RollingUpdate"},
      {"pod", C::Strategy, "-"},
      {"service", C::Type, "NodePort"},
      {"secret", C::Type, "kubernetes.io/dockerconfigjson"},
      {"configmap", C::Type, "-"},
      {"service", C::ClusterIp, "10.0.0.7"},
      {"bare service", C::ClusterIp, "-"},
      {"service", C::ExternalIp, "-"},
      {"service", C::Ports, "443:8443/TCP, 80:8080/TCP"},
      {"bare service", C::Ports, "-"},
      {"hostless ingress", C::Ports, "80, 443"},
      {"pod", C::Ports, "-"},
      {"ingress", C::Class, "nginx"},
      {"hostless ingress", C::Class, "-"},
      {"ingress", C::Hosts, "shop.example.com, api.example.com"},
      {"hostless ingress", C::Hosts, "*"},
      {"pod", C::Hosts, "*"},
      {"ingress", C::Address, "-"},
      {"claim", C::Volume, "pv-1"},
      {"pending claim", C::Volume, "-"},
      {"claim", C::Capacity, "10Gi"},
      {"pending claim", C::Capacity, "-"},
      {"volume", C::Capacity, "10Gi"},
      {"pod", C::Capacity, "-"},
      {"claim", C::AccessModes, "RWO"},
      {"volume", C::AccessModes, "RWO, ROX"},
      {"pending claim", C::AccessModes, "-"},
      {"claim", C::StorageClass, "fast"},
      {"volume", C::StorageClass, "slow"},
      {"pending claim", C::StorageClass, "-"},
      {"cronjob", C::Schedule, "0 3 * * *"},
      {"cronjob never run", C::Schedule, "-"},
      {"cronjob", C::Suspend, "True"},
      {"cronjob never run", C::Suspend, "False"},
      {"pod", C::Suspend, "-"},
      {"cronjob", C::Active, "2"},
      {"cronjob", C::LastSchedule, "65min"},
      {"cronjob never run", C::LastSchedule, "-"},
      {"statefulset", C::UpdateStrategy, "-"},
      {"configmap", C::Data, "4"},
      {"secret", C::Data, "1"},
      {"pod", C::Data, "-"},
      {"volume", C::ReclaimPolicy, "Retain"},
      {"volume", C::Claim, "shop/data"},
      {"claim", C::Claim, "-"},
      {"node", C::Roles, "control-plane, master"},
      {"node without status", C::Roles, "worker"},
      {"pod", C::Roles, "worker"},
      {"node", C::Version, "v1.30.2"},
      {"node", C::InternalIp, "192.168.1.10"},
      {"node without status", C::InternalIp, "-"},
      {"node", C::OsImage, "Debian GNU/Linux 12"},
      {"node", C::Kernel, "6.1.0-18-amd64"},
      {"pod", C::Kernel, "-"},
      {"pod", C::Cpu, "-"},
      {"node", C::Memory, "-"},
      {"node", C::Disk, "-"},
      {"pod", C::NetIn, "-"},
      {"pod", C::NetOut, "-"},
      {"pod", C::Labels, "app=web, tier=db"},
      {"job", C::Labels, ""},
  };
  // A set, because several cases use the same column and only distinct columns should count
  // towards the check after the loop.
  std::set<ObjectColumn> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " / " + std::string(column_title_key(c.column)));
    EXPECT_EQ(cell_text(Language::en, rows.at(c.row), c.column, now), c.text);
    covered.insert(c.column);
  }
  // Ties the table to the column list: when object_column_count grows, this fails until the new
  // column has at least one case above.
  EXPECT_EQ(covered.size(), object_column_count);
}

// Keys are compared as typed values: counts and times as 64-bit integers, everything else as
// lower-cased text. As text, "10" would sort before "9", so a count that came back as a string has
// to fail here.
TEST(SortKey, NumbersForCountsAndTimesLowerCasedTextsOtherwise) {
  const auto rows = fixture_rows();
  struct Case {
    const char* row;
    ObjectColumn column;
    SortKey key;
  };
  // Ready sorts by the ready count alone, so "2/3" gives 2 and "1/3" gives 1. Rows without a count
  // get 0 and tie with rows whose count really is 0. Age sorts by the creation time and not by the
  // elapsed time, so ascending order puts the oldest first. A text key is built from the cell's
  // fallback too: the node without a status sorts as "unknown".
  const Case cases[] = {
      // source: python3 calendar.timegm of 2024-05-01T10:00:00 and 09:00:00
      {"pod", C::Age, std::int64_t{1714557600}},
      {"job", C::Age, std::int64_t{0}},
      {"pod", C::Ready, std::int64_t{2}},
      {"bare pod", C::Ready, std::int64_t{0}},
      {"deployment", C::Ready, std::int64_t{1}},
      {"statefulset", C::Ready, std::int64_t{0}},
      {"service", C::Ready, std::int64_t{0}},
      {"pod", C::Restarts, std::int64_t{7}},
      {"deployment", C::Restarts, std::int64_t{0}},
      {"deployment", C::UpToDate, std::int64_t{2}},
      {"deployment", C::Available, std::int64_t{1}},
      {"cronjob", C::Active, std::int64_t{2}},
      {"cronjob", C::LastSchedule, std::int64_t{1714554000}},
      {"cronjob never run", C::LastSchedule, std::int64_t{0}},
      {"configmap", C::Data, std::int64_t{4}},
      {"secret", C::Data, std::int64_t{1}},
      {"pod", C::Data, std::int64_t{0}},
      {"pod", C::Name, std::string("web-1")},
      {"node", C::OsImage, std::string("debian gnu/linux 12")},
      {"cronjob", C::Suspend, std::string("true")},
      {"deployment", C::Strategy, std::string("rollingupdate")},
      {"node without status", C::Status, std::string("unknown")},
      {"pod", C::Labels, std::string("app=web, tier=db")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.row) + " / " + std::string(column_title_key(c.column)));
    EXPECT_EQ(column_sort_key(rows.at(c.row), c.column), c.key);
  }
  const auto pod = base("Pod", "\xC3\x84RGER-\xCE\xA3", "x");  // ÄRGER-Σ
  // Lower-casing has to reach beyond ASCII: C3 84 becomes C3 A4 and the closing sigma becomes CF
  // 83. A byte-wise tolower in the C locale would leave both letters as they are, so upper and
  // lower case names would sort apart.
  EXPECT_EQ(column_sort_key(pod, C::Name), SortKey(std::string("\xC3\xA4rger-\xCF\x83")));
}

// Classes a bare status text without any other knowledge of the object. The next test shows where
// the row's other fields override this result.
TEST(Health, StatusTexts) {
  struct Case {
    const char* status;
    ObjectHealth health;
  };
  // Broken and healthy words overlap, so order and kind of match matter. "NotReady" contains
  // "ready" and "Unavailable" contains "available", yet both are Broken. Healthy words have to
  // match the whole text: "Ready " with a trailing space is Neutral. Case is ignored, as "bound"
  // and "ACTIVE" show. An Init: prefix doesn't hide a failure: "Init:Error" is Broken, while the
  // progress text "Init:0/1" is Degraded. Texts that fit no rule end as Neutral.
  const Case cases[] = {
      {"CrashLoopBackOff", ObjectHealth::Broken},
      {"Error", ObjectHealth::Broken},
      {"Failed", ObjectHealth::Broken},
      {"ImagePullBackOff", ObjectHealth::Broken},
      {"ErrImageNeverPull", ObjectHealth::Broken},
      {"InvalidImageName", ObjectHealth::Broken},
      {"OOMKilled", ObjectHealth::Broken},
      {"Evicted", ObjectHealth::Broken},
      {"NotReady", ObjectHealth::Broken},
      {"Lost", ObjectHealth::Broken},
      {"Unavailable", ObjectHealth::Broken},
      {"Init:CrashLoopBackOff", ObjectHealth::Broken},
      {"Init:Error", ObjectHealth::Broken},
      {"Pending", ObjectHealth::Degraded},
      {"Init:0/1", ObjectHealth::Degraded},
      {"ContainerCreating", ObjectHealth::Degraded},
      {"Waiting", ObjectHealth::Degraded},
      {"Terminating", ObjectHealth::Degraded},
      {"Unknown", ObjectHealth::Degraded},
      {"Released", ObjectHealth::Degraded},
      {"PodInitializing", ObjectHealth::Degraded},
      {"Ready", ObjectHealth::Healthy},
      {"bound", ObjectHealth::Healthy},
      {"ACTIVE", ObjectHealth::Healthy},
      {"Running", ObjectHealth::Healthy},
      {"Completed", ObjectHealth::Healthy},
      {"Succeeded", ObjectHealth::Healthy},
      {"Available", ObjectHealth::Healthy},
      {"Ready,SchedulingDisabled", ObjectHealth::Degraded},
      {"NotReady,SchedulingDisabled", ObjectHealth::Broken},
      {"SchedulingGated", ObjectHealth::Neutral},
      {"Ready ", ObjectHealth::Neutral},
      {"", ObjectHealth::Neutral},
      // Full lower-casing: the Kelvin sign becomes a plain k, while the dotted
      // capital I gains a combining dot, so "errimage" is not in the text.
      {"OOM\xE2\x84\xAAILLED", ObjectHealth::Broken},
      {"ERR\xC4\xB0MAGE", ObjectHealth::Neutral},
  };
  for (const auto& c : cases) {
    // The trace prints the status as given; for the two non-ASCII cases that means raw UTF-8
    // bytes.
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_health(c.status), c.health);
  }
}

// Checks object_health on whole rows. Workloads are judged by their ready and desired counts, pods
// by status text, phase, containers, conditions and deletion time together. Some pods are built
// field by field, others go through summarize_object, so that the path from the API object to the
// health class is covered too.
TEST(Health, WorkloadCountsAndNotReadyPods) {
  const auto deployment = [](std::int32_t ready, std::int32_t desired) {
    auto row = base("Deployment", "d", "ns");
    row.status = "CrashLoopBackOff";  // never looked at for workloads
    // Up-to-date and available are both 0 even in the "3 of 3" case, which is still Healthy, so
    // these two counts must not enter the result.
    row.deployment_details = core::DeploymentDetails{ready, desired, 0, 0, std::nullopt};
    return row;
  };
  // Builds a pod with two containers, of which the first is ready and all_ready decides the
  // second. Passing false therefore means one of two ready, not none.
  const auto pod = [](std::string status, std::string phase, bool all_ready) {
    auto row = base("Pod", "p", "ns");
    row.status = std::move(status);
    row.pod_details.emplace();
    row.pod_details->phase = std::move(phase);
    row.pod_details->containers = {container(true, 0), container(all_ready, 0)};
    return row;
  };
  // A pod as the list reads it, its one container ready, with these conditions.
  const auto listed_pod = [](std::string phase, std::string conditions) {
    // Both arguments are pasted into the JSON text without escaping: the phase goes between
    // quotes, the conditions must be a complete JSON array such as "[]". A malformed argument
    // makes parse throw, which fails the test.
    const auto object = nlohmann::json::parse(
        R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"p","namespace":"ns"},
            "spec":{"containers":[{"name":"a"}]},"status":{"phase":")" +
        phase + R"(","conditions":)" + conditions +
        R"(,"containerStatuses":[{"name":"a","ready":true,"state":{"running":{}}}]}})");
    return core::summarize_object(object, "prod", "Pod", "", "v1", "pods");
  };
  const std::string ready_true =
      R"([{"type":"ContainersReady","status":"True"},{"type":"Ready","status":"True"}])";
  // Set by the node controller when the node went NotReady; the kubelet's
  // container flags are stale.
  const std::string ready_false =
      R"([{"type":"ContainersReady","status":"True"},{"type":"Ready","status":"False"}])";
  // Same Ready value as ready_false, but with the reason a pod carries when its containers are
  // ready and an extra readiness gate isn't. Both are expected to be Degraded even though the one
  // container reports ready.
  const std::string gate_unmet =
      R"([{"type":"ContainersReady","status":"True"},)"
      R"({"type":"Ready","status":"False","reason":"ReadinessGatesNotReady"}])";
  // A finished pod also has Ready False. With the phase Succeeded it must count as Healthy, so the
  // Ready condition can't be judged without the phase.
  const std::string completed = R"([{"type":"Ready","status":"False","reason":"PodCompleted"}])";
  // A rollout's old pod, still running and ready, to be gone by `deletion`.
  const auto deleted_pod = [](std::string deletion) {
    // Kubernetes sets deletionTimestamp to the end of the grace period, not to the moment of the
    // delete request. With the 30 s used here, a deletion time of 10:05:25 means a request at
    // 10:04:55.
    const auto object = nlohmann::json::parse(
        R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"p","namespace":"ns",
            "deletionTimestamp":")" +
        deletion + R"(","deletionGracePeriodSeconds":30},"spec":{"containers":[{"name":"a"}]},
            "status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}],
            "containerStatuses":[{"name":"a","ready":true,"state":{"running":{}}}]}})");
    return core::summarize_object(object, "prod", "Pod", "", "v1", "pods");
  };
  // Same counting rule as for deployments, read from the other detail record: 2 of 3 has to come
  // out as Degraded here too.
  auto sts = base("StatefulSet", "s", "ns");
  sts.statefulset_details = core::StatefulSetDetails{2, 3, std::nullopt};
  auto gated = pod("SchedulingGated", "Pending", false);
  // Without containers, an unready one can't be the cause of the expected Degraded. The text
  // "SchedulingGated" alone is Neutral in the test above, so the class has to come from the rest
  // of the pod record.
  gated.pod_details->containers.clear();
  auto evicted = pod("Completed", "Failed", false);
  // The status text "Completed" is Healthy on its own. Together with phase Failed and this reason,
  // the pod has to be Broken.
  evicted.pod_details->reason = "Evicted";
  struct Case {
    const char* name;
    ObjectSummary row;
    ObjectHealth health;
  };
  // Zero ready is Broken only if some are wanted: "0 of 0" is Healthy, so that check has to come
  // before the one for none ready. More ready than desired, "4 of 3", is Healthy as well. Of the
  // deleted pods, 10:05:25 is 25 s after `now`, still within its time and Neutral, while 09:50:35
  // is 865 s before it and Degraded.
  const Case cases[] = {
      {"0 of 3", deployment(0, 3), ObjectHealth::Broken},
      {"2 of 3", deployment(2, 3), ObjectHealth::Degraded},
      {"3 of 3", deployment(3, 3), ObjectHealth::Healthy},
      {"0 of 0", deployment(0, 0), ObjectHealth::Healthy},
      {"4 of 3", deployment(4, 3), ObjectHealth::Healthy},
      {"statefulset 2 of 3", sts, ObjectHealth::Degraded},
      {"running pod, all ready", pod("Running", "Running", true), ObjectHealth::Healthy},
      {"running pod, one not ready", pod("Running", "Running", false), ObjectHealth::Degraded},
      // The status text says Running; a container is not ready whatever the phase reads.
      {"phase in lower case", pod("Running", "running", false), ObjectHealth::Degraded},
      {"pending pod", pod("Pending", "Pending", false), ObjectHealth::Degraded},
      {"listed pod, Ready true", listed_pod("Running", ready_true), ObjectHealth::Healthy},
      {"listed pod, Ready false", listed_pod("Running", ready_false), ObjectHealth::Degraded},
      {"listed pod, readiness gate unmet", listed_pod("Running", gate_unmet),
       ObjectHealth::Degraded},
      {"listed pod without conditions", listed_pod("Running", "[]"), ObjectHealth::Healthy},
      {"listed pod, completed", listed_pod("Succeeded", completed), ObjectHealth::Healthy},
      {"pod held by scheduling gates", gated, ObjectHealth::Degraded},
      // kubectl prints the last container's clean end; the phase says the pod failed.
      {"evicted after a clean exit", evicted, ObjectHealth::Broken},
      {"exit code without a reason", pod("ExitCode:2", "Running", false), ObjectHealth::Broken},
      {"signal without a reason", pod("Signal:9", "Running", false), ObjectHealth::Broken},
      {"clean exit of a running pod", pod("Completed", "Running", false), ObjectHealth::Degraded},
      {"phase Unknown", pod("Unknown", "Unknown", false), ObjectHealth::Degraded},
      {"terminating within its grace period", deleted_pod("2024-05-01T10:05:25Z"),
       ObjectHealth::Neutral},
      {"terminating past its grace period", deleted_pod("2024-05-01T09:50:35Z"),
       ObjectHealth::Degraded},
      {"no status at all", base("ConfigMap", "c", "ns"), ObjectHealth::Neutral},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The time argument is what separates the two terminating cases; with the real clock both
    // deletion times would lie in the past.
    EXPECT_EQ(object_health(c.row, now), c.health);
  }
}

// make_display_row precomputes what the list needs per row: the texts to search, the label text
// and the health class, next to the summary itself.
TEST(DisplayRow, SearchTextsLabelTextAndHealth) {
  auto rows = fixture_rows();
  const ObjectRow pod = make_display_row(Language::en, rows.at("pod"), now);
  // The position has a meaning: name, namespace, kind, age text, labels. The age is the displayed
  // "5min" and not the timestamp, so it depends on the `now` and the language passed in.
  EXPECT_EQ(pod.search_texts,
            (std::array<std::string, 5>{"web-1", "shop", "Pod", "5min", "app=web, tier=db"}));
  EXPECT_EQ(pod.label_text, "app=web, tier=db");
  EXPECT_EQ(pod.health, ObjectHealth::Degraded);
  // Compared by value: building the display row must not change the summary it carries.
  EXPECT_EQ(*pod.summary, rows.at("pod"));

  const ObjectRow volume = make_display_row(Language::fr, rows.at("volume"), now);
  // The cell for this absent namespace shows "-", but the search text stays empty, so the
  // placeholder doesn't become something a search can hit.
  EXPECT_EQ(volume.search_texts[1], "");
  EXPECT_EQ(volume.search_texts[4], "");
  EXPECT_EQ(volume.label_text, "");
}

// A kind gets its own columns when the list holds exactly that one kind; any other input falls
// back to the generic set. Vectors are compared, so the order of the columns is checked along with
// the choice.
TEST(Columns, DefaultSetsPerKind) {
  using V = std::vector<ObjectColumn>;
  struct Case {
    const char* name;
    std::vector<std::string> kinds;
    V columns;
  };
  const V generic = {C::Name, C::Namespace, C::Kind, C::Status, C::Age, C::Labels};
  // The name must match exactly: "pod" is generic, "Pod" isn't. The same kind given twice is
  // generic too, so the length of the list counts, not the number of distinct kinds. Job shows
  // that a single kind without a set of its own also falls back. Node and PersistentVolume leave
  // out the Namespace column, as neither object has one.
  const Case cases[] = {
      {"no kind", {}, generic},
      {"lower-case pod", {"pod"}, generic},
      {"Pod twice", {"Pod", "Pod"}, generic},
      {"Job", {"Job"}, generic},
      {"Pod",
       {"Pod"},
       {C::Name, C::Namespace, C::Ready, C::Restarts, C::Status, C::Cpu, C::Memory, C::NetIn,
        C::NetOut, C::Node, C::Age, C::Labels}},
      {"Node",
       {"Node"},
       {C::Name, C::Status, C::Roles, C::Cpu, C::Memory, C::Disk, C::Version, C::InternalIp,
        C::OsImage, C::Kernel, C::Age, C::Labels}},
      {"Secret", {"Secret"}, {C::Name, C::Namespace, C::Type, C::Data, C::Age, C::Labels}},
      {"PersistentVolume",
       {"PersistentVolume"},
       {C::Name, C::Capacity, C::AccessModes, C::ReclaimPolicy, C::Status, C::StorageClass,
        C::Claim, C::Age, C::Labels}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_columns_for_kind(c.kinds), c.columns);
  }
}

TEST(Columns, KeysWidthsAndPropertiesRoundTrip) {
  // Going from column to key and back for each listed column also proves the keys distinct: if two
  // columns shared one, at least one of them would come back as the other.
  for (ObjectColumn c : all_columns()) {
    SCOPED_TRACE(std::string(column_title_key(c)));
    EXPECT_EQ(column_from_key(column_title_key(c)), c);
  }
  EXPECT_EQ(column_title_key(C::Labels), "labels");
  EXPECT_EQ(default_column_width(C::Name), 300);
  EXPECT_EQ(default_column_width(C::Capacity), 80);
  EXPECT_EQ(default_column_width(C::Labels), 260);
  EXPECT_FALSE(column_sortable(C::Ports));
  // Cpu is sortable even though cell_text gives "-" for it; usage columns get their order from the
  // readings, not from the row's text.
  EXPECT_TRUE(column_sortable(C::Cpu));
  EXPECT_EQ(column_facet(C::Node), Facet::Node);
  EXPECT_EQ(column_facet(C::Name), std::nullopt);
  // An unknown key has to give nullopt and not some default column, so that a caller can tell it
  // apart from a real one.
  EXPECT_EQ(column_from_key("columnNothing"), std::nullopt);
}

// Fields are read at fixed positions and what follows the seconds is ignored, including a fraction
// and an offset: "+02:00" gives the same second as "Z". Out-of-range fields carry over instead of
// failing: month 13 of 2024 becomes 2025-01-01, and 30 February 2024 becomes 1 March. A text that
// ends before the seconds, or has a non-digit where a digit belongs, gives nullopt.
TEST(TimeTexts, ParseTimestampAtFixedPositions) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // source: python3 calendar.timegm
  const Case cases[] = {
      {"2024-05-01T10:20:30Z", 1714558830},
      {"2024-05-01T10:20:30.123+02:00", 1714558830},
      {"2024-05-01 10:20:30", 1714558830},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-13-01T00:00:00Z", 1735689600},
      {"2024-02-30T00:00:00Z", 1709251200},
      {"2000-02-29T12:00:00Z", 951825600},
      {"1600-03-01T00:00:00Z", -11670912000},
      {"2024-05-01T10:20", std::nullopt},
      {"2024-05-01T10:2x:30Z", std::nullopt},
      {"2024-05-01T10:2\xC3\xA9:30", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing optionals keeps -1, one second before 1970, apart from "not a time"; a plain
    // integer with -1 as the error value couldn't do that.
    EXPECT_EQ(parse_timestamp(c.text), c.seconds);
  }
  // Month 0 counts as December of the year before, and day 0 as the last day of the month before,
  // here 29 February because 2024 is a leap year.
  EXPECT_EQ(days_from_civil(2024, 0, 1), days_from_civil(2023, 12, 1));
  EXPECT_EQ(days_from_civil(2024, 3, 0), days_from_civil(2024, 2, 29));
}

TEST(TimeTexts, AgeTextsAtTheUnitBoundaries) {
  constexpr std::int64_t t = 1714558830;  // 2024-05-01T10:20:30Z
  struct Case {
    std::int64_t elapsed;
    const char* text;
  };
  // A unit is kept until two of the next one are full, and division rounds down: 119 s stays in
  // seconds, 7199 s is 119min, 7200 s is 2h, 172799 s is 47h. A negative elapsed time, as when the
  // local clock runs behind the cluster's, reads "0s".
  const Case cases[] = {{0, "0s"},    {119, "119s"},   {120, "2min"},  {7199, "119min"},
                        {7200, "2h"}, {172799, "47h"}, {172800, "2d"}, {-30, "0s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed);
    EXPECT_EQ(age_text(Language::en, "2024-05-01T10:20:30Z", t + c.elapsed), c.text);
  }
  EXPECT_EQ(age_text(Language::en, "yesterday", t), "-");
  // The unit text belongs to the language, including its spacing: German puts a space before the
  // letter, English doesn't.
  EXPECT_EQ(age_text(Language::de, "2024-05-01T10:20:30Z", t + 172800), "2 T");
}

TEST(VersionTexts, RanksAndTheirOrder) {
  using S = Stability;
  struct Case {
    const char* text;
    VersionRank rank;
  };
  // A rank is major number, stability, then the number after alpha or beta. The leading v may be
  // missing but not be upper case: "V1" gives major 0. An unknown suffix as in "v1rc2" leaves the
  // version Stable, and a beta without a readable number gets 0. A major beyond 32 bits, from
  // 4294967296 on, becomes 0 instead of wrapping.
  const Case cases[] = {
      {"v1", {1, S::Stable, 0}},
      {"v1beta1", {1, S::Beta, 1}},
      {"v2alpha3", {2, S::Alpha, 3}},
      {"v1beta", {1, S::Beta, 0}},
      {"1", {1, S::Stable, 0}},
      {"V1", {0, S::Stable, 0}},
      {"v1rc2", {1, S::Stable, 0}},
      {"v1beta+2", {1, S::Beta, 2}},
      {"v1betax", {1, S::Beta, 0}},
      {"v4294967296", {0, S::Stable, 0}},
      {"v4294967295", {4294967295u, S::Stable, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.rank);
  }
  const char* ascending[] = {"v1alpha1", "v1beta1", "v1beta2", "v1", "v2alpha1", "v2beta1", "v2"};
  // Starts at 1 because each entry is compared with the one before it. The major number outweighs
  // stability: v1 comes before v2alpha1. Within one major, alpha comes before beta and beta before
  // stable.
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    SCOPED_TRACE(ascending[i]);
    EXPECT_LT(parse_version(ascending[i - 1]), parse_version(ascending[i]));
  }
  EXPECT_EQ(leading_digits("123abc"), "123");
  EXPECT_EQ(leading_digits("abc"), "");
  // The bytes D9 A3 are a digit to Unicode but not here: only ASCII digits count, so later number
  // parsing never sees anything else.
  EXPECT_EQ(leading_digits("12\xD9\xA3"), "12");  // an Arabic-Indic digit ends it
}

// The object list and MCP's get_cluster_diagnostics read the same realistic
// cluster from the fake API server; each pod is a problem to both or to neither.
class RealisticPods : public test::AccessTest {};

// Loads the fixture cluster into the fake server, reads its pods once through the list and once
// through the diagnostics, then compares the two verdicts pod by pod. The rules for a problem thus
// have to change in both places together, or this test fails.
TEST_F(RealisticPods, ObjectListAndMcpDiagnosticsAgreeOnEveryPod) {
  test::FakeKube fake;
  auto objects = test::read_fixture_at_now(
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic",
      test::k_realistic_written_at);
  // Stops the test before the dereference below, which needs a successful read; the streamed error
  // says why the fixture couldn't be loaded.
  ASSERT_TRUE(objects) << objects.error();
  for (const auto& object : *objects) fake.add_object(object);
  write_kubeconfig({test::context_on("real", fake)}, "real");

  auto listed =
      run(core::list_kind_in_context("real", std::nullopt, "pods", "", "v1", "Pod", true));
  // The result has two layers: the run itself, then the answer for this kind. Both have to hold
  // before (*listed)->rows may be used.
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE(*listed) << listed->error().text;
  auto answered = run(core::mcp::run_get_cluster_diagnostics("real", {}));
  ASSERT_TRUE(answered) << answered.error();
  const nlohmann::json answer = nlohmann::json::parse(*answered);
  // With a truncated list, a problem pod that was cut off would look like a pod without problems
  // and the comparison would blame the wrong side.
  ASSERT_FALSE(answer.contains("problem_pods_truncated"));
  std::map<std::string, std::string> mcp_problems;  // pod -> severity
  // The pod value is "namespace/name", the same form the loop below builds from the row; the two
  // must stay alike for the lookup to work.
  for (const auto& row : answer["problem_pods"])
    mcp_problems[row["pod"].get<std::string>()] = row["severity"].get<std::string>();

  const core::SharedRows& rows = (*listed)->rows;
  // Guards against an empty or shortened fixture, with which the loop would pass without comparing
  // much.
  ASSERT_GE(rows.size(), 29u);
  ASSERT_EQ(answer["summary"]["pods"], rows.size());
  std::size_t list_problems = 0;
  for (const core::SharedRow& row : rows) {
    const std::string pod = row->namespace_name.value_or("") + "/" + row->name;
    SCOPED_TRACE(pod + " " + row->status.value_or(""));
    // The real clock and not the constant `now`: the fixture was read relative to the present, so
    // judging it against a fixed day could shift its deletion times.
    const bool problem = is_problem(object_health(*row, std::time(nullptr)));
    list_problems += problem ? 1 : 0;
    EXPECT_EQ(problem, mcp_problems.contains(pod));
  }
  // The pod-by-pod check looks up what the answer lists; this one holds the answer's own total to
  // the same count.
  EXPECT_EQ(answer["summary"]["pods_with_problems"], list_problems);
  // An eviction is a failure, not a wait.
  EXPECT_EQ(mcp_problems["shop/report-ui-7f8e9d6c5-ev1ct"], "critical");
}

// READY in the object list and in MCP's problem pods is what the server's
// Table prints, also for pods with no container statuses yet.
TEST_F(RealisticPods, ReadyColumnAndMcpRowsPrintTheServersReady) {
  test::FakeKube fake;
  auto objects = test::read_fixture_at_now(
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic",
      test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  nlohmann::json pending;
  // Copies the one pending pod as a template. If its name changes in the fixture, `pending` stays
  // null and the check below stops the test.
  for (const auto& object : *objects)
    if (object["metadata"].value("name", "") == "worker-7b6c5d4e3-pend1") pending = object;
  ASSERT_TRUE(pending.is_object());
  pending["metadata"]["name"] = "worker-7b6c5d4e3-fresh";
  // Replaces the whole status, so the copy has no containerStatuses left. Its spec is kept, and
  // the container declared there is what the expected "0/1" counts.
  pending["status"] = {{"phase", "Pending"}, {"qosClass", "Burstable"}};
  for (const auto& object : *objects) fake.add_object(object);
  fake.add_object(pending);
  write_kubeconfig({test::context_on("real", fake)}, "real");

  auto listed =
      run(core::list_kind_in_context("real", std::nullopt, "pods", "", "v1", "Pod", true));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE(*listed) << listed->error().text;
  // Has to hold the same pods as the fake server, including the added one, because the row counts
  // are compared further down.
  std::vector<nlohmann::json> pods;
  for (const auto& object : *objects)
    if (object.value("kind", "") == "Pod") pods.push_back(object);
  pods.push_back(pending);
  std::vector<const nlohmann::json*> listed_pods;
  // The pointers are taken after the last push_back on pods; a later one could move the elements
  // and leave them dangling.
  for (const nlohmann::json& pod : pods) listed_pods.push_back(&pod);
  test::ApiResourceType pod_type;
  pod_type.version = "v1";
  pod_type.kind = "Pod";
  pod_type.plural = "pods";
  const nlohmann::json table = test::to_table(
      pod_type, listed_pods, {test::AnswerShape::Table, "v1"}, "None", nlohmann::json::object());
  std::map<std::string, std::string> server_ready;
  // Row i of the table belongs to pods[i], since the pods were passed in that order. Cell 1 is
  // READY, the column after NAME in the pod table.
  for (std::size_t i = 0; i < pods.size(); ++i)
    server_ready[pods[i]["metadata"].value("namespace", "") + "/" +
                 pods[i]["metadata"].value("name", "")] = table["rows"][i]["cells"][1];
  EXPECT_EQ(server_ready["shop/worker-7b6c5d4e3-fresh"], "0/1");

  const core::SharedRows& rows = (*listed)->rows;
  ASSERT_EQ(rows.size(), pods.size());
  for (const core::SharedRow& row : rows) {
    const std::string pod = row->namespace_name.value_or("") + "/" + row->name;
    SCOPED_TRACE(pod);
    // A time of 0 is enough, as the Ready text doesn't depend on it. A pod missing from
    // server_ready would get an empty entry from operator[] and fail here.
    EXPECT_EQ(cell_text(Language::en, *row, ObjectColumn::Ready, 0), server_ready[pod]);
  }
  auto answered = run(core::mcp::run_get_cluster_diagnostics("real", {}));
  ASSERT_TRUE(answered) << answered.error();
  const nlohmann::json answer = nlohmann::json::parse(*answered);
  for (const auto& row : answer["problem_pods"]) {
    SCOPED_TRACE(row["pod"].get<std::string>());
    EXPECT_EQ(row["ready"], server_ready[row["pod"].get<std::string>()]);
  }
}

}  // namespace
}  // namespace tarvelin::app
