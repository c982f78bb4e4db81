#include "core/diagnosis/timeline_trees.hpp"

#include <string_view>
#include <vector>

#include "platform/json/kept_tree.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

// The members kept of an object.
struct Shape {
  std::string_view key;
  std::vector<Shape> members;
};

// The filter of a shape: a member without members of its own is kept whole
// (a null state keeps everything under it); an array takes its element's
// shape; a scalar standing where an object was expected is kept as it is,
// so a reader sees the same types.
struct ShapeFilter {
  using State = const Shape*;
  platform::json::KeptMember<State> member(State shape, std::string_view key) const {
    using Kept = platform::json::KeptMember<State>;
    if (shape == nullptr) return {Kept::As::value, nullptr};
    for (const Shape& member : shape->members) {
      if (member.key == key) {
        return {Kept::As::value, member.members.empty() ? nullptr : &member};
      }
    }
    return {Kept::As::dropped, nullptr};
  }
  State element(State shape) const { return shape; }
};

json shaped_tree(std::string_view item, const Shape& shape) {
  return platform::json::kept_tree(item, ShapeFilter{}, &shape);
}

// Owner references as the rollout lanes read them.
Shape owner_references() { return {"ownerReferences", {{"kind", {}}, {"name", {}}}}; }

// A container's status as the restart lane and kubectl's counting rule read it.
Shape container_statuses(std::string_view key) {
  return {
      key,
      {{"name", {}},
       {"restartCount", {}},
       {"started", {}},
       {"state", {{"terminated", {{"exitCode", {}}}}}},
       {"lastState", {{"terminated", {{"finishedAt", {}}, {"exitCode", {}}, {"reason", {}}}}}}}};
}

}  // namespace

json timeline_pod_tree(std::string_view item) {
  static const Shape shape{"",
                           {{"metadata", {{"name", {}}, {"namespace", {}}}},
                            {"spec", {{"initContainers", {{"name", {}}, {"restartPolicy", {}}}}}},
                            {"status",
                             {{"conditions", {{"type", {}}, {"status", {}}}},
                              container_statuses("initContainerStatuses"),
                              container_statuses("containerStatuses")}}}};
  return shaped_tree(item, shape);
}

json timeline_replica_set_tree(std::string_view item) {
  static const Shape shape{
      "",
      {{"metadata",
        {{"name", {}}, {"namespace", {}}, {"creationTimestamp", {}}, owner_references()}},
       {"spec", {{"template", {{"spec", {{"containers", {{"image", {}}}}}}}}}}}};
  return shaped_tree(item, shape);
}

json timeline_revision_tree(std::string_view item) {
  static const Shape shape{
      "",
      {{"metadata", {{"namespace", {}}, {"creationTimestamp", {}}, owner_references()}},
       {"revision", {}}}};
  return shaped_tree(item, shape);
}

json timeline_event_tree(std::string_view item) {
  static const Shape shape{"",
                           {{"metadata", {{"name", {}}, {"namespace", {}}}},
                            {"involvedObject", {{"kind", {}}, {"name", {}}}},
                            {"type", {}},
                            {"reason", {}},
                            {"message", {}},
                            {"count", {}},
                            {"series", {{"count", {}}, {"lastObservedTime", {}}}},
                            {"lastTimestamp", {}},
                            {"firstTimestamp", {}},
                            {"eventTime", {}}}};
  return shaped_tree(item, shape);
}

}  // namespace tarvelin::core
