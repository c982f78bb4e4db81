/*
 * Checks the functions that build a cluster timeline, first with literal JSON and then end to end.
 * The plain tests hand pods, ReplicaSets, ControllerRevisions or events to one lane's function
 * with a window start in epoch seconds and compare the entries it gives, or exercise the clamping,
 * capping and merging helpers. The TimelineReads tests go through collect_timelines against a fake
 * API server, where lanes, window, per-context errors and log lines come together. Literal times
 * are in May 2024 and need a fixed window start, while the end-to-end tests need times close to
 * the present, because their window ends now.
 */
#include "core/diagnosis/timeline.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>

#include "core/cluster/k8s_client.hpp"
#include "core/cluster/pod_status.hpp"
#include "core/diagnosis/timeline_trees.hpp"
#include "platform/text/rfc3339.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/diagnosis/diagnostics_fixtures.hpp"
#include "tests/support/fake_kube_table.hpp"
#include "tests/support/fixture_times.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Expected values are hand-checked against the lane rules; objects are
// tests/support/fixtures/objects (kubectl) and .../diagnostics (hand-written).

constexpr std::int64_t may_1_0700 = 1714546800;  // 2024-05-01T07:00:00Z
// One hour (3600 s) after may_1_0700. As a window start it leaves out 07:59:59 and takes in
// 08:00:00, and the restart cases test both sides of that edge.
constexpr std::int64_t may_1_0800 = 1714550400;

// Reduces the entries to their object texts, so that one comparison checks which entries came back
// and in which order.
std::vector<std::string> objects(const std::vector<KeyedTimelineEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.entry.object);
  return out;
}

// Zero and negative windows become one hour, positive ones are kept even at 1 second, and 604800
// (seven days) is the ceiling: 10'000'000 comes back as 604800.
TEST(Timeline, WindowIsClamped) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 3600}, {-5, 3600}, {1, 1}, {7200, 7200}, {604800, 604800}, {10'000'000, 604800}};
  for (const auto& [window, expected] : cases) {
    SCOPED_TRACE(window);
    EXPECT_EQ(clamp_timeline_window(window), expected);
  }
}

// Each case puts one lastState into a container named nginx and expects one entry or none. The
// entry is dated by finishedAt, so a container that has restarted 40 times still gives nothing
// when its last end lies before the window.
TEST(Timeline, RestartEntriesComeFromTheLastTermination) {
  struct Case {
    const char* name;
    const char* last_state;  // the container's lastState
    std::int64_t restarts;
    std::int64_t window_start;
    std::optional<TimelineEntry> expected;
  };
  // Fills in what the cases share, including the finish time 08:19:59. A case that ends at another
  // time has to spell out its whole TimelineEntry, as the one at the window start does.
  auto entry = [](std::string severity, std::string detail, std::uint64_t count) {
    return TimelineEntry{
        "prod",      "shop",  "2024-05-01T08:19:59Z", "restart", std::move(severity),
        "Pod/web-1", "web-1", std::move(detail),      count,     ""};
  };
  // Severity does not follow from the exit code alone: Completed with code 0 is a warning, yet
  // OOMKilled with code 0 is critical. An empty or absent reason shortens the detail to "nginx:
  // exit code 137", and a restart count of 0 is reported as 1, since a termination was seen. The
  // two cases with window start 0 show that a missing finish time, not the window, is what leaves
  // them without an entry.
  const Case cases[] = {
      {"error exit",
       R"({"terminated": {"exitCode": 1, "reason": "Error", "finishedAt": "2024-05-01T08:19:59Z"}})",
       7, may_1_0800, entry("critical", "nginx: Error (exit code 1)", 7)},
      {"completed is a warning",
       R"({"terminated": {"exitCode": 0, "reason": "Completed", "finishedAt": "2024-05-01T08:19:59Z"}})",
       2, may_1_0800, entry("warning", "nginx: Completed (exit code 0)", 2)},
      {"OOMKilled with exit 0 is critical",
       R"({"terminated": {"exitCode": 0, "reason": "OOMKilled", "finishedAt": "2024-05-01T08:19:59Z"}})",
       1, may_1_0800, entry("critical", "nginx: OOMKilled (exit code 0)", 1)},
      {"no reason, restart count 0",
       R"({"terminated": {"exitCode": 137, "reason": "", "finishedAt": "2024-05-01T08:19:59Z"}})",
       0, may_1_0800, entry("critical", "nginx: exit code 137", 1)},
      {"finished before the window",
       R"({"terminated": {"exitCode": 1, "finishedAt": "2024-05-01T07:59:59Z"}})", 40, may_1_0800,
       std::nullopt},
      {"at the window start",
       R"({"terminated": {"exitCode": 1, "finishedAt": "2024-05-01T08:00:00Z"}})", 1, may_1_0800,
       TimelineEntry{"prod", "shop", "2024-05-01T08:00:00Z", "restart", "critical", "Pod/web-1",
                     "web-1", "nginx: exit code 1", 1, ""}},
      {"no finish time", R"({"terminated": {"exitCode": 1, "finishedAt": null}})", 1, 0,
       std::nullopt},
      {"waiting only", R"({"waiting": {"reason": "CrashLoopBackOff"}})", 3, 0, std::nullopt},
  };
  // Built once and copied for each case, so the status written for one case cannot leak into the
  // next.
  const json base = test::template_pod("shop", "web-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json pod = base;
    // The outer braces make a JSON array with one element; the inner name and value pairs make the
    // status object within it.
    pod["status"]["containerStatuses"] = {{{"name", "nginx"},
                                           {"restartCount", c.restarts},
                                           {"lastState", json::parse(c.last_state)}}};
    const auto entries = restart_entries("prod", {pod}, c.window_start);
    if (!c.expected) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // A fatal check, because the next line reads entries[0].
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].entry, *c.expected);
  }
}

// Covers both sources of the rollout lane with a window that starts at 07:00. ReplicaSets are
// entered under their own name with the owning Deployment as title, while a ControllerRevision is
// entered under its owner, as in StatefulSet/db.
TEST(Timeline, RolloutEntriesFromReplicaSetsAndControllerRevisions) {
  const json causes = test::load_diagnostics_fixture("causes");
  std::vector<json> replica_sets;
  for (const auto& item : causes["items"])
    if (item["kind"] == "ReplicaSet") replica_sets.push_back(item);
  // The patch is merged into a copy of the first ReplicaSet, and a null in it removes the member.
  // This copy therefore has no owner, and a set without an owning Deployment gives no entry.
  replica_sets.push_back(
      test::with(replica_sets[0], R"({"metadata": {"name": "orphan", "ownerReferences": null}})"));
  // One second before the 07:00 window start, so it must be left out.
  replica_sets.push_back(test::with(replica_sets[0], R"({"metadata": {"name": "old",
    "creationTimestamp": "2024-05-01T06:59:59Z"}})"));
  // With the creation time removed there is nothing to place the set by, and it gives no entry.
  replica_sets.push_back(test::with(
      replica_sets[0], R"({"metadata": {"name": "undated", "creationTimestamp": null}})"));
  // A missing template costs the entry its detail, not its place: this set is expected as the last
  // object below, with no detail.
  replica_sets.push_back(test::with(
      replica_sets[0], R"({"metadata": {"name": "no-template"}, "spec": {"template": null}})"));
  const auto rollouts = deployment_rollout_entries("prod", replica_sets, may_1_0700);
  EXPECT_EQ(objects(rollouts), (std::vector<std::string>{"ReplicaSet/web-aaa", "ReplicaSet/web-bbb",
                                                         "ReplicaSet/web-ccc", "ReplicaSet/web-ddd",
                                                         "ReplicaSet/api-eee", "ReplicaSet/web-fff",
                                                         "ReplicaSet/no-template"}));
  // The key beside the entry is the time as epoch seconds: 2024-05-01T08:00:00Z is 1714550400.
  // Sorting by recency uses this number rather than the text.
  EXPECT_EQ(rollouts[0].at, may_1_0800);
  EXPECT_EQ(rollouts[0].entry,
            (TimelineEntry{"prod", "shop", "2024-05-01T08:00:00Z", "rollout", "info",
                           "ReplicaSet/web-aaa", "web", "nginx:1.7", 1, ""}));
  EXPECT_EQ(rollouts[4].entry.title, "api");
  EXPECT_EQ(rollouts[5].entry.namespace_name, "");
  // The detail is the container image, such as nginx:1.7 for web-aaa. Without a template there is
  // none, and the field is then unset rather than an empty text.
  EXPECT_EQ(rollouts[6].entry.detail, std::nullopt);

  const json revision = R"({"apiVersion": "apps/v1", "kind": "ControllerRevision",
    "metadata": {"name": "db-6d4b9c7f8", "namespace": "shop", "creationTimestamp": "2024-05-01T08:30:00Z",
                 "ownerReferences": [{"apiVersion": "apps/v1", "kind": "StatefulSet", "name": "db",
                                      "uid": "uid-db", "controller": true}]},
    "data": {"spec": {"template": {}}}, "revision": 4})"_json;
  // Two of the four revisions survive. A merge patch replaces arrays whole, so ds-1 has just the
  // two owners listed: its Deployment is passed over and the DaemonSet behind it is used. A
  // Deployment as the sole owner gives no entry, and a creation at 06:00 is before the window.
  const std::vector<json> revisions = {
      revision,
      test::with(revision, R"({"metadata": {"name": "ds-1", "ownerReferences": [
        {"kind": "Deployment", "name": "x"}, {"kind": "DaemonSet", "name": "logs"}]}, "revision": 2})"),
      test::with(
          revision,
          R"({"metadata": {"name": "by-deployment", "ownerReferences": [{"kind": "Deployment", "name": "x"}]}})"),
      test::with(
          revision,
          R"({"metadata": {"name": "before", "creationTimestamp": "2024-05-01T06:00:00Z"}})"),
  };
  const auto revs = revision_rollout_entries("prod", revisions, may_1_0700);
  ASSERT_EQ(revs.size(), 2u);
  EXPECT_EQ(revs[0].entry, (TimelineEntry{"prod", "shop", "2024-05-01T08:30:00Z", "rollout", "info",
                                          "StatefulSet/db", "db", "revision 4", 1, ""}));
  EXPECT_EQ(revs[1].entry.object, "DaemonSet/logs");
  EXPECT_EQ(revs[1].entry.detail, "revision 2");
}

// Runs the event fixtures through the lane from 07:00 on. Entries are matched by position, so the
// test pins their order as well as their content.
TEST(Timeline, EventEntriesKeepWarningsAndLifecycleReasonsInTheWindow) {
  const auto events = test::list_items(test::load_diagnostics_fixture("events"));
  const auto entries = event_entries("prod", events, may_1_0700);
  struct Expected {
    const char* object;
    const char* title;
    const char* severity;
    const char* time;
    std::uint64_t count;
  };
  // The Pulled event has type Warning, which makes it critical although Started, a step of the
  // same container lifecycle, is info. "Unknown" takes the place of the kind, and the part after
  // the slash can be empty. Scheduled shows that fractional seconds stay in the time as text.
  const Expected expected[] = {
      {"Pod/web-1", "Pulled", "critical", "2024-05-01T08:09:00Z", 1},
      {"Pod/web-1", "Started", "info", "2024-05-01T08:08:00Z", 1},
      {"Pod/web-1", "Scheduled", "info", "2024-05-01T08:07:30.123456Z", 1},
      {"Pod/web-1", "FailedMount", "critical", "2024-05-01T08:06:00Z", 5},
      {"Unknown/", "FailedCreate", "critical", "2024-05-01T08:05:00Z", 1},
      {"Unknown/web-2", "Failed", "critical", "2024-05-01T08:04:00Z", 1},
      {"Deployment/web", "ScalingReplicaSet", "info", "2024-05-01T08:03:00Z", 1},
  };
  // Has to stop the test on a mismatch, because the loop indexes both sequences with the same i.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    EXPECT_EQ(entries[i].entry.object, expected[i].object);
    EXPECT_EQ(entries[i].entry.title, expected[i].title);
    EXPECT_EQ(entries[i].entry.severity, expected[i].severity);
    EXPECT_EQ(entries[i].entry.time, expected[i].time);
    EXPECT_EQ(entries[i].entry.count, expected[i].count);
    EXPECT_EQ(entries[i].entry.lane, "event");
  }
  EXPECT_EQ(entries[4].entry.namespace_name, "");
  EXPECT_EQ(entries[4].entry.detail, std::nullopt);
  EXPECT_EQ(entries[3].entry.detail, "MountVolume.SetUp failed");
}

// The event has a series and an eventTime but no count or lastTimestamp of its own. The entry
// takes the count 11 and the later time 07:40 from the series instead of 07:10 from eventTime,
// with the microseconds unchanged.
TEST(Timeline, ASeriesGivesTheEventEntrysCountAndTime) {
  const std::vector<json> events = {json::parse(R"({
    "metadata": {"name": "web-1.1", "namespace": "shop"},
    "involvedObject": {"kind": "Pod", "name": "web-1"},
    "type": "Warning", "reason": "FailedScheduling",
    "eventTime": "2024-05-01T07:10:00.000001Z",
    "series": {"count": 11, "lastObservedTime": "2024-05-01T07:40:00.000002Z"}})")};
  const auto entries = event_entries("prod", events, may_1_0700);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry.time, "2024-05-01T07:40:00.000002Z");
  EXPECT_EQ(entries[0].entry.count, 11u);
}

// Dividing i by 2 gives every two neighbours the same second, so the order needs a stable sort. Of
// the 1250 seconds the newest 1000 fit into 2000 entries, which are offsets 1249 down to 250.
// Offset 250 belongs to p500 and p501, so p501 is the last one kept, and p0 to p499 are the 500
// dropped.
TEST(Timeline, ContextEntriesAreCappedNewestFirstWithANote) {
  std::vector<KeyedTimelineEntry> entries;
  for (int i = 0; i < 2500; ++i) {
    KeyedTimelineEntry keyed{may_1_0800 + i / 2, {}};
    keyed.entry.object = "Pod/p" + std::to_string(i);
    entries.push_back(std::move(keyed));
  }
  // The list starts with a message to show that the truncation note is appended and earlier errors
  // stay.
  std::vector<std::string> errors = {"earlier"};
  const auto kept = sort_and_cap_entries(entries, 2000, "prod", errors);
  ASSERT_EQ(kept.size(), 2000u);
  // Equal keys keep their order: 2498 and 2499 share the newest second.
  EXPECT_EQ(kept[0].object, "Pod/p2498");
  EXPECT_EQ(kept[1].object, "Pod/p2499");
  EXPECT_EQ(kept.back().object, "Pod/p501");
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "earlier",
                        "prod: timeline truncated to 2000 entries, 500 older entrie(s) dropped; "
                        "narrow the window or the namespaces to see them"}));

  // Exactly at the cap nothing is dropped, so no note may appear.
  std::vector<std::string> none;
  EXPECT_EQ(
      sort_and_cap_entries({entries.begin(), entries.begin() + 2000}, 2000, "prod", none).size(),
      2000u);
  EXPECT_TRUE(none.empty());
}

// The merged order compares the time as text, not as an instant. "not a time" comes first because
// 'n' is greater than '2', and an empty time comes last. Equal times go by object ascending, so
// Pod/a precedes Pod/b. For 08:00:00.5Z the deciding characters are '.' and 'Z': '.' is smaller,
// so in descending order Pod/f lands after the entries at 08:00:00Z.
TEST(Timeline, MergeOrderIsTimeTextDescendingThenObject) {
  auto e = [](std::string context, std::string time, std::string object) {
    TimelineEntry entry;
    entry.context = std::move(context);
    entry.time = std::move(time);
    entry.object = std::move(object);
    return entry;
  };
  std::vector<TimelineEntry> entries = {
      e("a", "", "Pod/z"),
      e("a", "2024-05-01T08:00:00Z", "Pod/b"),
      e("b", "2024-05-01T08:00:00Z", "Pod/a"),
      e("a", "2024-05-01T09:00:00Z", "Pod/c"),
      e("b", "2024-05-01T08:00:00Z", "Pod/b"),
      // A fraction sorts by its text, before the whole second it follows.
      e("b", "2024-05-01T08:00:00.5Z", "Pod/f"),
      e("c", "not a time", "Pod/odd"),
  };
  sort_timeline_entries(entries);
  // Context and object together tell a:Pod/b from b:Pod/b, which tie on time and object and are
  // expected in their input order.
  std::vector<std::string> order;
  for (const auto& x : entries) order.push_back(x.context + ":" + x.object);
  EXPECT_EQ(order, (std::vector<std::string>{"c:Pod/odd", "a:Pod/c", "b:Pod/a", "a:Pod/b",
                                             "b:Pod/b", "b:Pod/f", "a:Pod/z"}));
}

// [SECTION] Against the fake API server

std::string seconds_ago(std::int64_t seconds) {
  // Counting back from the clock keeps an object at a known age, and so on a known side of the
  // window, whenever the test runs.
  return platform::text::rfc3339_z({platform::text::now().seconds - seconds, 0});
}

// Sets up two contexts: "prod" on the fake server and "gone", which cannot be reached. The server
// holds one object per lane, at different ages: an event 60 s old, a container termination 120 s
// old and a ReplicaSet 600 s old. The tests rely on these ages for the order of entries and for
// what a short window cuts off.
class TimelineReads : public test::AccessTest {
 protected:
  TimelineReads() {
    write_kubeconfig({test::context_on("prod", fake), test::unreachable_context("gone")}, "prod");
    json pod = test::template_pod("shop", "web-1");
    // Three restarts with an OOMKilled end two minutes ago, which gives one critical entry in the
    // restart lane.
    pod["status"] = {
        {"phase", "Running"},
        {"containerStatuses",
         {{{"name", "nginx"},
           {"restartCount", 3},
           {"lastState",
            {{"terminated",
              {{"exitCode", 137}, {"reason", "OOMKilled"}, {"finishedAt", seconds_ago(120)}}}}}}}}};
    fake.add_object(pod);
    json rs = test::list_item(test::load_diagnostics_fixture("causes"), "web-aaa");
    // The fixture's own date is fixed, so it would fall outside a window that ends now. The
    // event's lastTimestamp is replaced for the same reason.
    rs["metadata"]["creationTimestamp"] = seconds_ago(600);
    fake.add_object(rs);
    json event = test::list_item(test::load_diagnostics_fixture("events"), "pulled-warning");
    event["lastTimestamp"] = seconds_ago(60);
    fake.add_object(event);
  }
  ~TimelineReads() override { set_kube_request_deadline(30s); }

  // Runs the collection to its end and unwraps the result. The check is EXPECT because ASSERT
  // macros need a function returning void; on failure the caller gets an empty timeline, so
  // callers must check sizes before they index.
  ClusterTimeline collect(std::vector<std::string> contexts, std::vector<std::string> namespaces,
                          std::int64_t window) {
    auto timeline = run(collect_timelines(std::move(contexts), std::move(namespaces), window));
    EXPECT_TRUE(timeline.has_value());
    return timeline ? *timeline : ClusterTimeline{};
  }

  // A member is constructed before the constructor's body runs, so the body can already make a
  // context from it and add objects to it.
  test::FakeKube fake;
};

// One context that fails must not cost the other its entries, and one lane that fails must not
// cost its context the other lanes. The window of 0 also passes through the clamp and is reported
// as 3600.
TEST_F(TimelineReads, TwoContextsOneUnreachableOneWithoutEvents) {
  // Has to exist before collect runs, or the log lines checked at the end would be missed.
  platform::log::LogCapture capture;
  fake.fail("GET", "/events$", 403);
  const ClusterTimeline timeline = collect({"gone", "prod"}, {"shop", "tools"}, 0);
  EXPECT_EQ(timeline.window_seconds, 3600);
  // The restart, 120 s old, comes before the rollout, 600 s old. The event is absent because its
  // list was refused.
  ASSERT_EQ(timeline.entries.size(), 2u);
  EXPECT_EQ(timeline.entries[0].lane, "restart");
  EXPECT_EQ(timeline.entries[0].severity, "critical");
  EXPECT_EQ(timeline.entries[0].context, "prod");
  EXPECT_EQ(timeline.entries[1].lane, "rollout");
  // One message per failing context here: prod gives a single Events error although two namespaces
  // were asked for.
  ASSERT_EQ(timeline.errors.size(), 2u);
  EXPECT_TRUE(timeline.errors[0].starts_with("gone: ")) << timeline.errors[0];
  EXPECT_TRUE(timeline.errors[1].starts_with("prod: Events unavailable (ApiError: "))
      << timeline.errors[1];
  EXPECT_TRUE(timeline.generated_at.ends_with("+00:00")) << timeline.generated_at;
  // The counts in the closing line, 2 entries and 2 errors, are those of the merged result.
  EXPECT_EQ(test::logged(capture, "tarvelin_core::timeline", "INFO"),
            (std::vector<std::string>{
                "Building cluster timeline for 2 context(s), 2 namespace(s), window 3600s",
                "Timeline built: 2 entries, 2 error(s)"}));
}

// Refused pods are treated differently from refused events: the context ends with one error and no
// entries at all, although its ReplicaSets and events could still be read. The first two calls
// name no namespace and still find the objects in shop.
TEST_F(TimelineReads, PodsUnreadableMakeTheContextOneErrorAndTheWindowLimitsEntries) {
  const ClusterTimeline all = collect({"prod"}, {}, 7200);
  EXPECT_EQ(all.entries.size(), 3u);
  EXPECT_TRUE(all.errors.empty());
  EXPECT_EQ(all.entries[0].lane, "event");

  // Ninety seconds lies between the event's age of 60 s and the termination's 120 s, so just the
  // event remains.
  const ClusterTimeline recent = collect({"prod"}, {}, 90);
  ASSERT_EQ(recent.entries.size(), 1u);
  EXPECT_EQ(recent.entries[0].title, "Pulled");

  // Set after the two successful reads, since it affects the requests that follow.
  fake.fail("GET", "/pods$", 403);
  const ClusterTimeline refused = collect({"prod"}, {"shop"}, 7200);
  EXPECT_TRUE(refused.entries.empty());
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_TRUE(refused.errors[0].starts_with("prod: ApiError: ")) << refused.errors[0];
}

// source: printPod's RESTARTS rule, worked by hand: the lane takes the
// containers the pod's row counts, so an init container in a crash loop
// gives the pod's restarts and one that finished before does not.
TEST(Timeline, RestartEntriesOfInitContainersAsThePodRowCountsThem) {
  // Restarted 8 times and now waiting in a back-off. While the pod is still initializing, these
  // restarts are the ones its row shows.
  const json crash = json::parse(R"({"name": "fetch-seed", "ready": false, "restartCount": 8,
    "started": false, "state": {"waiting": {"reason": "CrashLoopBackOff"}},
    "lastState": {"terminated": {"exitCode": 1, "reason": "Error",
      "startedAt": "2024-05-01T08:19:50Z", "finishedAt": "2024-05-01T08:19:59Z"}}})");
  // Its last failure at 08:05 lies inside the 08:00 window, so it is the counting rule, not the
  // time, that leaves this container out.
  const json finished = json::parse(R"({"name": "fetch-seed", "ready": false, "restartCount": 2,
    "started": false, "state": {"terminated": {"exitCode": 0, "reason": "Completed",
      "finishedAt": "2024-05-01T08:10:00Z"}},
    "lastState": {"terminated": {"exitCode": 1, "reason": "Error",
      "finishedAt": "2024-05-01T08:05:00Z"}}})");
  const json sidecar = json::parse(R"({"name": "proxy", "ready": true, "restartCount": 3,
    "started": true, "state": {"running": {"startedAt": "2024-05-01T08:20:00Z"}},
    "lastState": {"terminated": {"exitCode": 137, "reason": "OOMKilled",
      "finishedAt": "2024-05-01T08:19:59Z"}}})");
  // Has an empty lastState, so in the crash loop case it can add no entry beside the init
  // container's.
  const json waiting_app = json::parse(R"({"name": "warmer", "ready": false, "restartCount": 0,
    "state": {"waiting": {"reason": "PodInitializing"}}, "lastState": {}})");
  const json running_app = json::parse(R"({"name": "warmer", "ready": true, "restartCount": 1,
    "state": {"running": {"startedAt": "2024-05-01T08:12:00Z"}},
    "lastState": {"terminated": {"exitCode": 2, "reason": "Error",
      "finishedAt": "2024-05-01T08:11:00Z"}}})");
  const json not_initialized = json::parse(R"([{"type": "Initialized", "status": "False",
    "reason": "ContainersNotInitialized", "message": "containers with incomplete status: [fetch-seed]"}])");
  const json initialized = json::parse(R"([{"type": "Initialized", "status": "True"}])");
  struct Case {
    const char* name;
    json init_statuses;
    json statuses;
    json conditions;
    std::vector<std::pair<std::string, std::uint64_t>> expected;  // detail, count
  };
  const Case cases[] = {
      {"init container in a crash loop",
       json::array({crash}),
       json::array({waiting_app}),
       not_initialized,
       {{"fetch-seed: Error (exit code 1)", 8}}},
      {"init container that finished after restarts",
       json::array({finished}),
       json::array({running_app}),
       initialized,
       {{"warmer: Error (exit code 2)", 1}}},
      {"sidecar restarts count with the app",
       json::array({finished, sidecar}),
       json::array({running_app}),
       initialized,
       {{"proxy: OOMKilled (exit code 137)", 3}, {"warmer: Error (exit code 2)", 1}}},
  };
  json pod = test::template_pod("shop", "cache-warmer-6f7b8c9d5-kx2lp");
  // restartPolicy Always is what makes an init container a sidecar. Without it in the spec, proxy
  // would be treated as a plain init container and its 3 restarts would not count beside the
  // app's.
  pod["spec"]["initContainers"] = {
      {{"name", "fetch-seed"}, {"image", "seed:0.9"}},
      {{"name", "proxy"}, {"image", "envoy"}, {"restartPolicy", "Always"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole status in each round, so nothing of the previous case's conditions or
    // container lists remains.
    pod["status"] = {{"phase", "Pending"},
                     {"conditions", c.conditions},
                     {"initContainerStatuses", c.init_statuses},
                     {"containerStatuses", c.statuses}};
    const auto entries = restart_entries("prod", {pod}, may_1_0800);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& e : entries) got.emplace_back(e.entry.detail.value_or(""), e.entry.count);
    EXPECT_EQ(got, c.expected);
    // The small tree the timeline reads keeps what the rule needs.
    std::vector<std::pair<std::string, std::uint64_t>> from_tree;
    // Goes from text to tree as a real read does. If the tree dropped the conditions, the
    // container state or the restartPolicy, the choice of containers could change and the two
    // results would differ.
    for (const auto& e : restart_entries("prod", {timeline_pod_tree(pod.dump())}, may_1_0800))
      from_tree.emplace_back(e.entry.detail.value_or(""), e.entry.count);
    EXPECT_EQ(from_tree, c.expected);
  }
}

// Read from the fake API server: on the realistic cluster, each pod's
// restarts on the lane add up to the RESTARTS the server's Table prints.
TEST_F(TimelineReads, RestartLaneAddsUpToEachPodsRestartsOnTheRealisticCluster) {
  // A separate server, because the fixture's own one already holds a web-1 pod that is not part of
  // this cluster.
  test::FakeKube real;
  auto objects = test::read_fixture_at_now(
      std::string(TARVELIN_SOURCE_DIR) + "/tests/support/fixtures/realistic",
      test::k_realistic_written_at);
  ASSERT_TRUE(objects) << objects.error();
  // These point into the vector held by objects, which therefore must not grow or be destroyed
  // before the last loop ends.
  std::vector<const json*> pods;
  for (const auto& object : *objects) {
    real.add_object(object);
    if (object.value("kind", "") == "Pod") pods.push_back(&object);
  }
  write_kubeconfig({test::context_on("real", real)}, "real");
  // 604800 s is the longest window the clamp allows; the comparison below uses the same number.
  const ClusterTimeline timeline = collect({"real"}, {}, 604800);
  // A pod can have one entry per restarted container, so their counts are summed under
  // "namespace/pod".
  std::map<std::string, std::uint64_t> lane;
  for (const auto& entry : timeline.entries)
    if (entry.lane == "restart") lane[entry.namespace_name + "/" + entry.title] += entry.count;
  // A fixed number ensures that the lane really holds restarts; otherwise the loop below could
  // pass with nothing but zeros.
  EXPECT_EQ(lane["shop/cache-warmer-6f7b8c9d5-kx2lp"], 4u);

  test::ApiResourceType pod_type;
  pod_type.version = "v1";
  pod_type.kind = "Pod";
  pod_type.plural = "pods";
  // Rows are expected in the order of pods, which lets the loop use one index for both.
  const json table =
      test::to_table(pod_type, pods, {test::AnswerShape::Table, "v1"}, "None", json::object());
  for (std::size_t i = 0; i < pods.size(); ++i) {
    const std::string name = (*pods[i])["metadata"].value("namespace", "") + "/" +
                             (*pods[i])["metadata"].value("name", "");
    SCOPED_TRACE(name);
    // Cell 3 is the RESTARTS column. Its text can carry an age after the number, as in "4 (5m
    // ago)"; stoull reads the leading digits and stops there.
    const auto restarts = std::stoull(table["rows"][i]["cells"][3].get<std::string>());
    // The lane dates a container's restarts at its last end: one before the
    // week's window gives none.
    const json* last = kubectl_pod_restarts(*pods[i]).last_terminated;
    // A pod with no last termination, or one whose finish time cannot be read, ends up with no
    // instant and so counts as outside the window.
    const auto ended =
        last ? platform::text::rfc3339_instant(last->value("finishedAt", "")) : std::nullopt;
    const bool in_window = ended && ended->seconds >= platform::text::now().seconds - 604800;
    // For a pod without entries operator[] inserts a zero, which is the value expected when its
    // last end is too old or absent.
    EXPECT_EQ(lane[name], in_window ? restarts : 0u);
  }
}

}  // namespace
}  // namespace tarvelin::core
