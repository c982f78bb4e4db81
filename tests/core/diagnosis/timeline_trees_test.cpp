/*
 * Checks that the reduced JSON trees the timeline reads lose nothing that its lanes use. Functions
 * below build cases as JSON text for pods, ReplicaSets, ControllerRevisions and events. The one
 * test parses each text twice, whole and through the lane's tree function, runs the same lane
 * function on both and requires equal entries. Some cases also spell out the exact small tree,
 * which pins what is left out and not just that the result agrees. A lane that starts to use
 * another member needs it kept in its tree and covered by a case here.
 */
#include "core/diagnosis/timeline_trees.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnosis/timeline.hpp"
#include "platform/kube/json_types.hpp"
#include "tests/core/diagnosis/diagnostics_fixtures.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

// Each lane must give the very same entries from the small trees as from
// the whole items, including items whose members are missing, null or of
// another type, and texts a tree reader could read differently (escaped
// keys, a key given twice, numbers of every form).

struct Case {
  // Names the case in failure traces; for the fixture items it is the object's own metadata name.
  std::string name;
  std::string text;
  std::optional<std::size_t> entries;  // how many the lane gives (none: not counted here)
  const char* small = nullptr;         // the small tree, where it is spelled out
};

// Binds a tree function to the lane function that consumes its trees and to the texts to try. The
// tree function takes text rather than parsed JSON, so the spelling of a text, such as escapes and
// number forms, reaches it unchanged.
struct Lane {
  const char* name;
  json (*tree)(std::string_view);
  std::function<std::vector<KeyedTimelineEntry>(const std::vector<json>&)> entries;
  std::vector<Case> cases;
};

// A merge patch removes a member it sets to null, so the patches below write
// "@null" for a member that is to stay as a JSON null.
std::string text_of(const json& object) {
  // Replaces the marker together with its quotes, 7 characters in all, so a JSON null and not a
  // text is left. The search goes on from the replaced spot, where no marker stands any more, so
  // the loop ends.
  std::string text = object.dump();
  for (std::size_t at = 0; (at = text.find("\"@null\"", at)) != std::string::npos;)
    text.replace(at, 7, "null");
  return text;
}

// Pods with complete, missing and wrongly typed statuses. The lane runs with window start 0, so
// old times do not hide an entry.
std::vector<Case> pod_cases() {
  json pod = test::template_pod("shop", "web-1");
  // A plain init container without a restartPolicy, so once it has finished its 2 restarts do not
  // count.
  pod["spec"]["initContainers"] = {{{"name", "init"}, {"image", "busybox"}}};
  // Holds more than the lane needs on purpose: phase, image, signal, ready and the start times
  // must all vanish from the small tree. The container "quiet" has an empty lastState and gives no
  // entry, so nginx and sidecar make the expected 2.
  pod["status"] = json::parse(R"({
    "phase": "Running",
    "conditions": [{"type": "Initialized", "status": "True",
      "lastTransitionTime": "2024-05-01T08:02:00Z"}, {"type": "Ready", "status": "True"}],
    "initContainerStatuses": [{"name": "init", "restartCount": 2, "ready": false,
      "started": false, "state": {"terminated": {"exitCode": 0, "reason": "Completed",
        "finishedAt": "2024-05-01T08:02:00Z"}},
      "lastState": {"terminated":
      {"exitCode": 1, "reason": "Error", "finishedAt": "2024-05-01T08:01:00Z"}}}],
    "containerStatuses": [
      {"name": "nginx", "restartCount": 7, "ready": true, "image": "nginx:1.7",
       "state": {"running": {"startedAt": "2024-05-01T08:20:00Z"}},
       "lastState": {"terminated": {"exitCode": 137, "reason": "OOMKilled", "signal": 9,
         "startedAt": "2024-05-01T08:00:00Z", "finishedAt": "2024-05-01T08:19:59Z"}}},
      {"name": "sidecar", "restartCount": 0,
       "lastState": {"terminated": {"exitCode": 0, "reason": "Completed",
         "finishedAt": "2024-05-01T08:18:00.5Z"}}},
      {"name": "quiet", "restartCount": 1, "lastState": {}}]})");
  json no_status = test::template_pod("shop", "web-2");
  // Joins raw text instead of building JSON, so forms such as 1e2, 1.0 or 18446744073709551615
  // reach the tree reader as they are written here.
  const auto status = [](std::string_view statuses) {
    return R"({"metadata": {"name": "p", "namespace": "shop"}, "status": {"containerStatuses": )" +
           std::string(statuses) + "}}";
  };
  return {
      // The init container finished: the pod's row, and so the lane, leave its restarts out.
      {"init and app containers", text_of(pod), 2,
       R"({"metadata": {"name": "web-1", "namespace": "shop"},
         "spec": {"initContainers": [{"name": "init"}]},
         "status": {"conditions": [{"type": "Initialized", "status": "True"},
           {"type": "Ready", "status": "True"}],
         "initContainerStatuses": [{"name": "init", "restartCount": 2, "started": false,
           "state": {"terminated": {"exitCode": 0}}, "lastState": {"terminated": {"exitCode": 1,
           "reason": "Error", "finishedAt": "2024-05-01T08:01:00Z"}}}],
         "containerStatuses": [
         {"name": "nginx", "restartCount": 7, "state": {}, "lastState": {"terminated": {"exitCode": 137,
           "reason": "OOMKilled", "finishedAt": "2024-05-01T08:19:59Z"}}},
         {"name": "sidecar", "restartCount": 0, "lastState": {"terminated": {"exitCode": 0,
           "reason": "Completed", "finishedAt": "2024-05-01T08:18:00.5Z"}}},
         {"name": "quiet", "restartCount": 1, "lastState": {}}]}})"},
      {"no status", text_of(no_status), 0},
      {"status null", R"({"metadata": {"name": "p"}, "status": null})", 0},
      {"statuses null", status("null"), 0},
      {"statuses an object",
       status(R"({"lastState": {"terminated": {"finishedAt": "2024-05-01T08:00:00Z"}}})"), 0},
      {"statuses of other types", status(R"([1, "x", null, [{"name": "n"}], true])"), 0},
      {"terminated null or a text",
       status(R"([{"lastState": {"terminated": null}}, {"lastState": {"terminated": "x"}},
                  {"lastState": null}, {"lastState": "x"}])"),
       0},
      {"members of other types",
       status(R"([{"name": 5, "restartCount": "7", "lastState": {"terminated": {"exitCode": "1",
                  "reason": 3, "finishedAt": "2024-05-01T08:00:00Z"}}},
                  {"name": null, "restartCount": 2.5, "lastState": {"terminated": {"exitCode": 1.0,
                  "reason": null, "finishedAt": "2024-05-01T08:00:00Z"}}},
                  {"name": "big", "restartCount": 18446744073709551615, "lastState": {"terminated":
                  {"exitCode": -1, "reason": "", "finishedAt": "2024-05-01T08:00:00+02:00"}}},
                  {"name": "neg", "restartCount": -3, "lastState": {"terminated":
                  {"exitCode": 1e2, "finishedAt": "2024-05-01T08:00:00Z"}}},
                  {"name": "undated", "lastState": {"terminated": {"finishedAt": 5}}},
                  {"name": "zero", "lastState": {"terminated": {"finishedAt": "1970-01-01T00:00:00Z"}}}])"),
       4},
      {"metadata a text",
       R"({"metadata": "p", "status": {"containerStatuses": [{"name": "c", "lastState":
          {"terminated": {"exitCode": 2, "finishedAt": "2024-05-01T08:00:00Z"}}}]}})",
       1},
      {"escaped keys and a key given twice",
       "{ \"metadata\" : {\"na\\u006de\": \"esc\\u00e9\", \"namespace\": \"a\", \"namespace\": "
       "\"b\"},\n \"status\": {\"containerStatuses\": [{\"name\": \"c\", \"lastState\": "
       "{\"terminated\": {\"exitCode\": 1, \"finishedAt\": \"2024-05-01T07:00:00Z\"}}}]},\n"
       " \"status\": {\"containerStatuses\": [{\"name\": \"d\", \"lastState\": {\"terminated\": "
       "{\"exitCode\": 3, \"reason\": \"Err\\\"or\", \"finishedAt\": "
       "\"2024-05-01T08:00:00Z\"}}}]}}",
       1},
  };
}

// Starts with the ReplicaSets of the fixture as they are, then varies web-aaa. The cases fall into
// those that still give an entry and those that give none.
std::vector<Case> replica_set_cases() {
  std::vector<Case> cases;
  // Kept in a named variable because the loop refers to its "items" member; a temporary indexed
  // within the for statement could be gone before the first round.
  const json causes_fixture = test::load_diagnostics_fixture("causes");
  for (const json& item : causes_fixture["items"]) {
    if (item["kind"] == "ReplicaSet") cases.push_back({item["metadata"]["name"], text_of(item), 1});
  }
  const json base = test::list_item(test::load_diagnostics_fixture("causes"), "web-aaa");
  const auto patched = [&](std::string_view patch) { return text_of(test::with(base, patch)); };
  // The tree keeps the length of the containers array and the kind of each element: a container
  // without an image becomes an empty object, the number 7 stays a number and the text "odd" stays
  // in its place. Replicas, ports and container names are left out. The set's own name stays,
  // since the rollout entry is named by it.
  cases.push_back({"several containers",
                   patched(R"({"spec": {"replicas": 3, "template": {"spec": {"containers": [
         {"name": "a", "image": "a:1", "ports": [{"containerPort": 80}]}, {"name": "b"},
         {"name": "c", "image": 7}, "odd", {"name": "d", "image": "d:2"}]}}}})"),
                   1,
                   R"({"metadata": {"name": "web-aaa", "namespace": "shop",
           "creationTimestamp": "2024-05-01T08:00:00Z",
           "ownerReferences": [{"kind": "Deployment", "name": "web"}]},
         "spec": {"template": {"spec": {"containers": [{"image": "a:1"}, {}, {"image": 7}, "odd",
           {"image": "d:2"}]}}}})"});
  // Damage to the template or to an owner's name leaves the entry in place, so each of these
  // expects 1. "@null" and null test different things: the first leaves a JSON null in the text,
  // the second removes the member. In the last patch the number and the StatefulSet come before
  // the first Deployment, whose name is itself not a text.
  const std::pair<const char*, const char*> patches[] = {
      {"no containers", R"({"spec": {"template": {"spec": {"containers": []}}}})"},
      {"containers an object",
       R"({"spec": {"template": {"spec": {"containers": {"image": "x"}}}}})"},
      {"template null", R"({"spec": {"template": "@null"}})"},
      {"template absent", R"({"spec": {"template": null}})"},
      {"spec a text", R"({"spec": "x"})"},
      {"owner without a name", R"({"metadata": {"ownerReferences": [{"kind": "Deployment"}]}})"},
      {"owners of other types",
       R"({"metadata": {"ownerReferences": [5, {"kind": "StatefulSet", "name": "s"},
          {"kind": "Deployment", "name": 3}, {"kind": "Deployment", "name": "second"}]}})"},
  };
  for (const auto& [name, patch] : patches) cases.push_back({name, patched(patch), 1});
  // Without a usable Deployment owner, or with a creation time one second before the window start
  // of 2024-05-01T00:00:00Z, there is no entry.
  const std::pair<const char*, const char*> skipped[] = {
      {"owners null", R"({"metadata": {"ownerReferences": "@null"}})"},
      {"owners absent", R"({"metadata": {"ownerReferences": null}})"},
      {"owners an object", R"({"metadata": {"ownerReferences": {"kind": "Deployment"}}})"},
      {"created before the window",
       R"({"metadata": {"creationTimestamp": "2024-04-30T23:59:59Z"}})"},
  };
  for (const auto& [name, patch] : skipped) cases.push_back({name, patched(patch), 0});
  // A number is not accepted as a creation time, so the set counts as undated, like the one with a
  // null time below.
  cases.push_back({"created at a number, no namespace",
                   patched(R"({"metadata": {"creationTimestamp": 5, "namespace": null}})"), 0});
  cases.push_back({"undated", patched(R"({"metadata": {"creationTimestamp": "@null"}})"), 0});
  cases.push_back({"metadata null", patched(R"({"metadata": "@null"})"), 0});
  return cases;
}

// ControllerRevisions, whose data member can be as large as a pod template although the lane takes
// just the revision number from outside it.
std::vector<Case> revision_cases() {
  // The labels, the template under data and the owner's uid are there to be dropped by the tree.
  const json revision = json::parse(R"({"apiVersion": "apps/v1", "kind": "ControllerRevision",
    "metadata": {"name": "db-6d4b9c7f8", "namespace": "shop", "creationTimestamp": "2024-05-01T08:30:00Z",
                 "labels": {"app": "db"},
                 "ownerReferences": [{"apiVersion": "apps/v1", "kind": "StatefulSet", "name": "db",
                                      "uid": "uid-db", "controller": true}]},
    "data": {"spec": {"template": {"metadata": {"labels": {"app": "db"}}, "spec": {"containers":
      [{"name": "db", "image": "postgres:16", "env": [{"name": "A", "value": "1"}]}]}}}},
    "revision": 4})");
  const auto patched = [&](std::string_view patch) { return text_of(test::with(revision, patch)); };
  // Unlike the ReplicaSet tree, this one leaves out the object's own name, because the entry is
  // named by the owner. A revision that is a text, a fraction, null or absent still gives an
  // entry; having no StatefulSet or DaemonSet among the owners gives none, and neither does
  // missing metadata.
  return {
      {"a StatefulSet's revision", text_of(revision), 1,
       R"({"metadata": {"namespace": "shop", "creationTimestamp": "2024-05-01T08:30:00Z",
           "ownerReferences": [{"kind": "StatefulSet", "name": "db"}]}, "revision": 4})"},
      {"a DaemonSet after another owner",
       patched(R"({"metadata": {"ownerReferences": [{"kind": "Deployment", "name": "x"},
          {"kind": "DaemonSet", "name": "logs"}]}, "revision": 2})"),
       1},
      {"revision a text", patched(R"({"revision": "4"})"), 1},
      {"revision a fraction", patched(R"({"revision": 4.5})"), 1},
      {"revision absent, data null", patched(R"({"revision": null, "data": "@null"})"), 1},
      {"revision null, data absent", patched(R"({"revision": "@null", "data": null})"), 1},
      {"owner name missing",
       patched(R"({"metadata": {"ownerReferences": [{"kind": "StatefulSet"}]}})"), 1},
      {"owned by a Deployment",
       patched(R"({"metadata": {"ownerReferences": [{"kind": "Deployment", "name": "x"}]}})"), 0},
      {"owners of other types",
       patched(R"({"metadata": {"ownerReferences": [null, {"kind": 1}, "StatefulSet"]}})"), 0},
      {"no metadata", patched(R"({"metadata": null})"), 0},
      {"metadata null", patched(R"({"metadata": "@null"})"), 0},
  };
}

// Events are kept by type or by reason and dated by one of several time members, so the cases vary
// type, reason, times, counts and the involved object.
std::vector<Case> event_cases() {
  std::vector<Case> cases;
  const json events_fixture = test::load_diagnostics_fixture("events");
  for (const json& item : events_fixture["items"]) {
    // No fixed count, because the fixture mixes events the lane keeps with events it drops; what
    // counts is that both readings agree.
    cases.push_back({item["metadata"]["name"], text_of(item), std::nullopt});
  }
  const json base = test::list_item(test::load_diagnostics_fixture("events"), "pulled-warning");
  const auto patched = [&](std::string_view patch) { return text_of(test::with(base, patch)); };
  // The tree keeps the plain count and times next to the series, because the lane chooses between
  // them: with this series it reports 11, not 3. Dropping either side would change the result for
  // events that have just one of them.
  cases.push_back({"a series", patched(R"({"eventTime": "2024-05-01T07:10:00.000001Z", "count": 3,
          "series": {"count": 11, "lastObservedTime": "2024-05-01T07:40:00.000002Z"}})"),
                   1,
                   R"({"metadata": {"name": "pulled-warning", "namespace": "shop"},
         "involvedObject": {"kind": "Pod", "name": "web-1"},
         "type": "Warning", "reason": "Pulled", "message": "odd but a warning",
         "firstTimestamp": "2024-05-01T08:09:00Z", "lastTimestamp": "2024-05-01T08:09:00Z",
         "eventTime": "2024-05-01T07:10:00.000001Z", "count": 3,
         "series": {"count": 11, "lastObservedTime": "2024-05-01T07:40:00.000002Z"}})"});
  // The base event is a Warning, so each of these still gives one entry, even where the reason is
  // null. The counts test the number range: 2147483648 is one more than a signed 32-bit integer
  // holds, and -2 is negative. With lastTimestamp "soon", which is no time, the event is still
  // kept, as it has a valid firstTimestamp.
  const std::pair<const char*, const char*> kept[] = {
      {"series of other types",
       R"({"series": {"count": "11", "lastObservedTime": 5}, "count": 4})"},
      {"series null", R"({"series": "@null", "count": 2147483648})"},
      {"series members null", R"({"series": {"count": "@null", "lastObservedTime": "@null"}})"},
      {"series a text", R"({"series": "x", "count": -2})"},
      {"only an event time",
       R"({"lastTimestamp": null, "firstTimestamp": null, "eventTime": "2024-05-01T08:11:00Z"})"},
      {"only a first time",
       R"({"lastTimestamp": "soon", "firstTimestamp": "2024-05-01T08:12:00Z"})"},
      {"involved object null, message a number", R"({"involvedObject": "@null", "message": 5})"},
      {"involved object absent, message null", R"({"involvedObject": null, "message": "@null"})"},
      {"involved object's members of other types",
       R"({"involvedObject": {"kind": 3, "name": ["web-1"]}, "reason": "@null"})"},
      {"involved object a text", R"({"involvedObject": "Pod/web-1", "reason": "Killing"})"},
      {"no namespace, reporting members",
       R"({"metadata": {"namespace": "@null"}, "reportingComponent": "kubelet",
          "source": {"component": "kubelet", "host": "worker-2"}})"},
  };
  for (const auto& [name, patch] : kept) cases.push_back({name, patched(patch), 1});
  // A Normal event needs one of the lifecycle reasons to be kept, and BackOff is not one of them.
  cases.push_back({"a normal event of another reason",
                   patched(R"({"type": "Normal", "reason": "BackOff"})"), 0});
  // With a number as type the event is no Warning, and with a number as reason it cannot match a
  // lifecycle reason.
  cases.push_back({"type a number", patched(R"({"type": 1, "reason": 2})"), 0});
  // Both nulls remove their members, which leaves the event without a time to place it in the
  // window.
  cases.push_back(
      {"no time at all", patched(R"({"lastTimestamp": null, "firstTimestamp": null})"), 0});
  return cases;
}

// Runs each lane twice over its cases: one at a time, so that a difference is traced to its case,
// then all together, so that one item's effect on another would show too.
TEST(TimelineTrees, EachLaneGivesTheSameEntriesFromTheSmallTreesAsFromTheWholeItems) {
  // Three lanes start at 0 to let in every dated item. The ReplicaSet lane needs a real start so
  // that its "created before the window" case can be left out.
  const std::vector<Lane> lanes = {
      {"pods", timeline_pod_tree,
       [](const std::vector<json>& pods) { return restart_entries("prod", pods, 0); }, pod_cases()},
      {"replica sets", timeline_replica_set_tree,
       [](const std::vector<json>& sets) {
         return deployment_rollout_entries("prod", sets, 1714521600);  // 2024-05-01T00:00:00Z
       },
       replica_set_cases()},
      {"controller revisions", timeline_revision_tree,
       [](const std::vector<json>& revisions) {
         return revision_rollout_entries("prod", revisions, 0);
       },
       revision_cases()},
      {"events", timeline_event_tree,
       [](const std::vector<json>& events) { return event_entries("prod", events, 0); },
       event_cases()},
  };
  for (const Lane& lane : lanes) {
    SCOPED_TRACE(lane.name);
    std::vector<json> whole_items, small_items;
    for (const Case& c : lane.cases) {
      SCOPED_TRACE(c.name);
      json whole = platform::kube::parse_item(c.text);
      json small = lane.tree(c.text);
      // A typing error in a case's text would show up here, before an unparsed value reaches the
      // lane.
      ASSERT_FALSE(whole.is_discarded());
      // A JSON comparison, so the order of keys and the spacing in the spelled out tree do not
      // matter.
      if (c.small != nullptr) {
        EXPECT_EQ(small, json::parse(c.small));
      }
      // The entries from the whole item are the standard that the small tree is held to.
      const auto expected = lane.entries({whole});
      const auto got = lane.entries({small});
      // Without this count two empty results would agree and a case meant to give an entry could
      // pass with none.
      if (c.entries) {
        EXPECT_EQ(expected.size(), *c.entries);
      }
      // Stops the test if the numbers differ, since the loop reads both lists at the same index.
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].at, expected[i].at);
        EXPECT_EQ(got[i].entry, expected[i].entry);
      }
      // Moved after their last use in this round; the joint run below needs them all.
      whole_items.push_back(std::move(whole));
      small_items.push_back(std::move(small));
    }
    // All at once, in the same order.
    const auto expected = lane.entries(whole_items);
    const auto got = lane.entries(small_items);
    // Guards against a lane for which nothing at all is found, where the comparison below would
    // have nothing to compare.
    EXPECT_FALSE(expected.empty());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].entry, expected[i].entry);
  }
}

}  // namespace
}  // namespace tarvelin::core
