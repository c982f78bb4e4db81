/*
 * Checks how node rows and event lists are worked out from Kubernetes JSON: pod requests and
 * limits summed per node, conditions and allocatable quantities of one node, and the choice, order
 * and cap of events. Each test takes objects from the fixtures or from inline JSON, changes its
 * own copies, passes them to the function under test and compares the result with values worked by
 * hand. The tests share no state, so they can run in any order.
 */
#include "core/diagnosis/diagnostics_nodes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/text/rfc3339.hpp"
#include "tests/core/diagnosis/diagnostics_fixtures.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using test::with;

// Nodes are the hand-written ones of tests/support/fixtures/objects
// (nodes_and_storage.json), pods are kubectl's deployment template; the
// expected sums are worked by hand.

json node(std::string_view name) {
  // The fixture is read again on each call and the item comes back by value, so a test may erase
  // or patch its node freely. A name not in the list fails the test and yields an empty object.
  return test::list_item(test::load_object_fixture("nodes_and_storage"), name);
}

// An empty `node_name` or `phase` writes nothing: the pod stays unplaced, or has no status object
// at all, since assigning the phase is what creates one.
json pod_on(std::string_view name, std::string_view node_name, std::string_view phase,
            std::string_view resources) {
  json pod = test::template_pod("shop", name);
  if (!node_name.empty()) pod["spec"]["nodeName"] = node_name;
  if (!phase.empty()) pod["status"]["phase"] = phase;
  // Replaces the first container's resources as a whole, so requests and limits from the template
  // cannot add to the expected sums.
  pod["spec"]["containers"][0]["resources"] = json::parse(resources);
  return pod;
}

TEST(NodeLoad, SumsThePodsPlacedOnEachNode) {
  std::vector<json> pods = {
      pod_on("running", "worker-1", "Running", R"({"requests": {"cpu": "250m"}})"),
      pod_on("done", "worker-1", "Succeeded", R"({"requests": {"cpu": "4"}})"),
      pod_on("crashed", "worker-1", "Failed", R"({"requests": {"cpu": "4"}})"),
      pod_on("unplaced", "", "Pending", R"({"requests": {"cpu": "4"}})"),
      // The phase test is exact, and a pod without status counts.
      pod_on("lower-case", "worker-2", "failed", R"({"limits": {"memory": "1Gi"}})"),
      pod_on("no-status", "worker-2", "", R"({"requests": {"memory": "512Mi"}})"),
      pod_on("elsewhere", "worker-9", "Running", R"({"requests": {"cpu": "1"}})"),
  };
  // Index 5 is the "no-status" pod; a pod inserted above it in the list must move this index too.
  pods[5].erase("status");
  NodeUsageMap usage;
  usage["worker-1"].cpu_millicores = 180.0;
  const auto rows = node_load("prod", {node("worker-1"), node("worker-2"), node("worker-3")},
                              std::move(pods), usage);
  // One row for each node passed in, in that order. The pod on worker-9 matches none of them and
  // adds no row.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "worker-1");
  // Only the running pod counts. The Succeeded and Failed pods ask for 4 CPUs each, so counting
  // them would give 8250 here.
  EXPECT_EQ(rows[0].cpu_requested_millicores, 250.0);
  EXPECT_EQ(rows[0].cpu_limits_millicores, 0.0);
  EXPECT_EQ(rows[0].pod_count, 1u);
  EXPECT_EQ(rows[0].cpu_used_millicores, 180.0);
  // Usage was recorded for CPU alone; the unmeasured memory stays absent and must not turn into 0.
  EXPECT_EQ(rows[0].memory_used_bytes, std::nullopt);
  EXPECT_EQ(rows[1].pod_count, 2u);
  EXPECT_EQ(rows[1].memory_limits_bytes, 1073741824.0);
  EXPECT_EQ(rows[1].memory_requested_bytes, 536870912.0);
  // A node without pods still gets its row, with a count of 0 but no usage, because the usage map
  // has no entry for it.
  EXPECT_EQ(rows[2].pod_count, 0u);
  EXPECT_EQ(rows[2].cpu_used_millicores, std::nullopt);
  for (const auto& row : rows) EXPECT_EQ(row.context, "prod");
}

TEST(NodeStatusRow, ReadinessPressureAllocatableAndDefaults) {
  struct Case {
    const char* name;
    const char* overlay;  // merged into worker-1
    bool ready;
    std::vector<std::string> pressure;
    double cpu, memory;
    std::uint32_t pods;
  };
  const Case cases[] = {
      {"pressures in condition order",
       R"({"status": {"conditions": [
         {"type": "Ready", "status": "True"}, {"type": "MemoryPressure", "status": "True"},
         {"type": "DiskPressure", "status": "False"}, {"type": "NetworkUnavailable", "status": "True"},
         {"type": "PIDPressure", "status": "Unknown"}]}})",
       true,
       {"MemoryPressure", "NetworkUnavailable"},
       0,
       0,
       0},
      {"a later Ready=True counts",
       R"({"status": {"conditions": [
         {"type": "Ready", "status": "False"}, {"type": "Ready", "status": "True"}]}})",
       true,
       {},
       0,
       0,
       0},
      {"allocatable read",
       R"({"status": {"allocatable": {"cpu": "3920m", "memory": "15Gi", "pods": "110"}}})",
       false,
       {},
       3920,
       16106127360.0,
       110},
      {"pods with a suffix",
       R"({"status": {"allocatable": {"cpu": "4", "pods": "1k"}}})",
       false,
       {},
       4000,
       0,
       0},
      {"negative pods", R"({"status": {"allocatable": {"pods": "-5"}}})", false, {}, 0, 0, 0},
      {"plus sign", R"({"status": {"allocatable": {"pods": "+7"}}})", false, {}, 0, 0, 7},
      {"pods past 32 bits",
       R"({"status": {"allocatable": {"pods": "4294967296"}}})",
       false,
       {},
       0,
       0,
       0},
      {"unreadable quantities",
       R"({"status": {"allocatable": {"cpu": "lots", "memory": "12Ki5"}}})",
       false,
       {},
       0,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json object = node("worker-1");
    // The patch merges into worker-1, so its own conditions would survive in the cases that set
    // only allocatable, and those expect `ready` to be false. A patch that does bring conditions
    // supplies the whole array.
    object["status"].erase("conditions");
    object = with(object, c.overlay);
    const NodeStatusRow row = node_status_row(object, {}, {}, "prod");
    EXPECT_EQ(row.ready, c.ready);
    EXPECT_EQ(row.pressure, c.pressure);
    EXPECT_EQ(row.cpu_allocatable_millicores, c.cpu);
    EXPECT_EQ(row.memory_allocatable_bytes, c.memory);
    EXPECT_EQ(row.pods_allocatable, c.pods);
  }

  // Being unschedulable and being ready are separate: a cordoned node whose Ready condition is
  // True still reports ready.
  const NodeStatusRow cordoned = node_status_row(
      with(node("control-1"), R"({"spec": {"unschedulable": true}})"), {}, {}, "prod");
  EXPECT_TRUE(cordoned.ready);
  EXPECT_TRUE(cordoned.unschedulable);
  EXPECT_FALSE(cordoned.kubelet_version.empty());

  // Compares the whole row with a default one, so each field other than context and name must keep
  // its default when the node has neither spec nor status.
  const NodeStatusRow bare = node_status_row(json{{"metadata", {{"name", "n"}}}}, {}, {}, "prod");
  NodeStatusRow expected;
  expected.context = "prod";
  expected.name = "n";
  EXPECT_EQ(bare, expected);
}

// Reduces events to their reasons, so that one comparison checks selection and order together.
std::vector<std::string> reasons(const std::vector<DiagnosisEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.reason);
  return out;
}

TEST(NotableEvents, WarningsAndLifecycleReasonsNewestFirst) {
  const auto events =
      notable_events("prod", test::list_items(test::load_diagnostics_fixture("events")));
  // Sorted by whole seconds of lastTimestamp, eventTime, firstTimestamp; the
  // two without a time keep their list order at the end.
  EXPECT_EQ(
      reasons(events),
      (std::vector<std::string>{"Pulled", "Started", "Scheduled", "FailedMount", "FailedCreate",
                                "Failed", "ScalingReplicaSet", "Evicted", "Unhealthy", "BackOff"}));
  const DiagnosisEvent& started = events[1];
  EXPECT_EQ(started.type, "Normal");  // the event has none
  EXPECT_EQ(started.namespace_name, "shop");
  EXPECT_EQ(started.object, "Pod/web-1");
  EXPECT_EQ(started.first_seen, "2024-05-01T08:08:00Z");
  const DiagnosisEvent& scheduled = events[2];  // eventTime only: last seen then, first unknown
  EXPECT_EQ(scheduled.first_seen, std::nullopt);
  EXPECT_EQ(scheduled.last_seen, "2024-05-01T08:07:30.123456Z");
  EXPECT_EQ(events[3].count, 5);
  EXPECT_EQ(events[3].last_seen, "2024-05-01T08:06:00Z");  // firstTimestamp only
  // Without a usable kind the object reads "Unknown", and without a name nothing follows the
  // slash, which stays.
  EXPECT_EQ(events[4].object, "Unknown/");
  EXPECT_EQ(events[4].namespace_name, "");
  EXPECT_EQ(events[5].object, "Unknown/web-2");
  EXPECT_EQ(events[8].count, 0);  // the event's own count, even 0
  EXPECT_EQ(events[9].count, 1);
  EXPECT_EQ(events[9].message, "second without time");
}

TEST(NotableEvents, ASeriesGivesTheCountAndTheLastTime) {
  // As the events API records a repeated event: no deprecated count or times.
  const json event = json::parse(R"({
    "metadata": {"name": "web-1.1", "namespace": "shop"},
    "involvedObject": {"kind": "Pod", "name": "web-1"},
    "type": "Warning", "reason": "FailedScheduling",
    "eventTime": "2024-05-01T08:00:00.000001Z",
    "series": {"count": 11, "lastObservedTime": "2024-05-01T08:30:00.000002Z"}})");
  const auto one = diagnosis_event(event, "prod");
  ASSERT_TRUE(one);
  // The series' last time wins over eventTime, which would give 1714550400, half an hour earlier.
  // The sort key drops the fraction, while `last_seen` keeps it.
  EXPECT_EQ(one->first, 1714552200);  // 2024-05-01T08:30:00Z
  EXPECT_EQ(one->second.count, 11);
  EXPECT_EQ(one->second.last_seen, "2024-05-01T08:30:00.000002Z");
  EXPECT_EQ(one->second.first_seen, std::nullopt);  // no firstTimestamp
}

TEST(NotableEvents, CappedAtTheFiveHundredNewest) {
  const json warning = test::list_item(test::load_diagnostics_fixture("events"), "pulled-warning");
  // One below the cap, exactly at it and one above.
  for (const std::size_t count : {499u, 500u, 501u}) {
    SCOPED_TRACE(count);
    std::vector<json> events;
    for (std::size_t i = 0; i < count; ++i) {
      json e = warning;
      e["reason"] = "R" + std::to_string(i);
      // Each event is one second newer than the one before, so the input runs oldest first and the
      // result must come out reversed.
      e["lastTimestamp"] =
          platform::text::rfc3339_z({1714550400 + static_cast<std::int64_t>(i), 0});
      events.push_back(std::move(e));
    }
    const auto kept = notable_events("prod", std::move(events));
    ASSERT_EQ(kept.size(), std::min<std::size_t>(count, 500));
    EXPECT_EQ(kept.front().reason, "R" + std::to_string(count - 1));
    // With 501 events R0 is the one dropped and the last kept is R1 (501 - 500); with 499 or 500
    // nothing is dropped and the last is R0.
    EXPECT_EQ(kept.back().reason, "R" + std::to_string(count - kept.size()));
  }
}

}  // namespace
}  // namespace tarvelin::core
