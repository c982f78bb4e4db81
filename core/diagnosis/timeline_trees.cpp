#include "core/diagnosis/timeline_trees.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelin::core {
namespace {

using nlohmann::json;

// The members kept of an object. A member without members of its own is
// kept whole; an array takes its element's shape; a scalar standing where an
// object was expected is kept as it is, so a reader sees the same types.
struct Shape {
  std::string_view key;
  std::vector<Shape> members;
};

const Shape* member_shape(const Shape& shape, std::string_view key) {
  for (const Shape& member : shape.members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

// A SAX reader building only the members a shape names; everything else is
// stepped over as the parser reads it, so no value of it is ever built. The
// values kept are those the parser gives a whole tree (a key given twice:
// the last one).
class ShapedTree {
 public:
  explicit ShapedTree(const Shape& shape) : shape_(shape) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& key) {
    if (skipping_ > 0) return true;
    const Open& parent = open_.back();
    const Shape* shape = nullptr;
    if (parent.shape != nullptr) {
      shape = member_shape(*parent.shape, key);
      if (shape == nullptr) {
        drop_next_ = true;
        return true;
      }
      if (shape->members.empty()) shape = nullptr;
    }
    slot_ = &(*parent.node)[key];
    slot_shape_ = shape;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    root_ = json(json::value_t::discarded);
    return false;
  }

  json take() { return std::move(root_); }

 private:
  // An open object or array that is kept, with the shape of its members or
  // elements (none: all of them).
  struct Open {
    json* node;
    const Shape* shape;
  };
  struct Place {
    json* node;
    const Shape* shape;
  };

  // Where the next value goes (no node: it is dropped).
  Place place() {
    if (skipping_ > 0) return {nullptr, nullptr};
    if (drop_next_) {
      drop_next_ = false;
      return {nullptr, nullptr};
    }
    if (open_.empty()) return {&root_, &shape_};
    const Open& parent = open_.back();
    if (parent.node->is_array()) {
      parent.node->push_back(nullptr);
      return {&parent.node->back(), parent.shape};
    }
    json* slot = slot_;
    slot_ = nullptr;
    return {slot, slot_shape_};
  }

  template <class V>
  bool put(V&& value) {
    if (json* target = place().node) *target = std::forward<V>(value);
    return true;
  }

  bool open(json container) {
    const Place target = place();
    if (target.node == nullptr) {
      ++skipping_;
      return true;
    }
    *target.node = std::move(container);
    open_.push_back({target.node, target.shape});
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  const Shape& shape_;
  json root_;
  std::vector<Open> open_;
  json* slot_ = nullptr;
  const Shape* slot_shape_ = nullptr;
  std::size_t skipping_ = 0;
  bool drop_next_ = false;
};

json shaped_tree(std::string_view item, const Shape& shape) {
  ShapedTree reader(shape);
  json::sax_parse(item, &reader);
  return reader.take();
}

// Owner references as the rollout lanes read them.
Shape owner_references() { return {"ownerReferences", {{"kind", {}}, {"name", {}}}}; }

}  // namespace

json timeline_pod_tree(std::string_view item) {
  static const Shape shape{
      "",
      {{"metadata", {{"name", {}}, {"namespace", {}}}},
       {"status",
        {{"containerStatuses",
          {{"name", {}},
           {"restartCount", {}},
           {"lastState",
            {{"terminated", {{"finishedAt", {}}, {"exitCode", {}}, {"reason", {}}}}}}}}}}}};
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
                           {{"metadata", {{"namespace", {}}}},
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
