#pragma once

// The tree of a JSON text with only the members a filter keeps, built as
// the parser reads: a member the filter drops is stepped over and none of
// its values is ever built. The values kept are those a whole parse gives.
// Holds nlohmann/json: include it only where such a tree is built.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::platform::json {

// What a filter makes of one member: dropped, kept as its key with a null
// value, or kept with the state its own members and elements are judged by.
template <class State>
struct KeptMember {
  enum class As { dropped, key_only, value };
  As as = As::dropped;
  State state{};
};

// `Filter` gives, for the state of an open object, what becomes of a member
// (`KeptMember<State> member(const State&, std::string_view key) const`) and,
// for the state of an open array, the state of its elements
// (`State element(const State&) const`).
template <class Filter>
class KeptTreeBuilder {
 public:
  using State = typename Filter::State;
  using Tree = nlohmann::json;

  KeptTreeBuilder(const Filter& filter, State root) : filter_(filter), next_(std::move(root)) {}

  Tree take() { return std::move(root_); }

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Tree::number_integer_t value) { return put(value); }
  bool number_unsigned(Tree::number_unsigned_t value) { return put(value); }
  bool number_float(Tree::number_float_t value, const Tree::string_t&) { return put(value); }
  bool string(Tree::string_t& value) { return put(std::move(value)); }
  bool binary(Tree::binary_t& value) { return put(std::move(value)); }
  bool start_object(std::size_t) { return open(Tree::object()); }
  bool start_array(std::size_t) { return open(Tree::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Tree::string_t& key) {
    if (skipping_ > 0) return true;
    const Open& parent = open_.back();
    KeptMember<State> kept = filter_.member(parent.state, key);
    if (kept.as != KeptMember<State>::As::value) {
      if (kept.as == KeptMember<State>::As::key_only) (*parent.node)[key] = nullptr;
      drop_next_ = true;
      return true;
    }
    next_ = std::move(kept.state);
    slot_ = &(*parent.node)[key];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    root_ = Tree(Tree::value_t::discarded);
    return false;
  }

 private:
  struct Open {
    Tree* node;
    State state;
  };

  // Where the next value goes, or null when it is dropped; next_ is left
  // holding the state a container opened there is judged by.
  Tree* place() {
    if (skipping_ > 0) return nullptr;
    if (drop_next_) {
      drop_next_ = false;
      return nullptr;
    }
    if (open_.empty()) return &root_;
    Tree& parent = *open_.back().node;
    if (parent.is_array()) {
      next_ = filter_.element(open_.back().state);
      parent.push_back(nullptr);
      return &parent.back();
    }
    return std::exchange(slot_, nullptr);
  }

  template <class V>
  bool put(V&& value) {
    if (Tree* target = place()) *target = std::forward<V>(value);
    return true;
  }

  bool open(Tree container) {
    Tree* target = place();
    if (target == nullptr) {
      ++skipping_;
      return true;
    }
    *target = std::move(container);
    open_.push_back({target, next_});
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

  const Filter& filter_;
  Tree root_;
  std::vector<Open> open_;
  Tree* slot_ = nullptr;
  State next_;
  std::size_t skipping_ = 0;
  bool drop_next_ = false;
};

// The kept tree of `text`; a discarded value when it is not JSON.
template <class Filter>
nlohmann::json kept_tree(std::string_view text, const Filter& filter, typename Filter::State root) {
  KeptTreeBuilder<Filter> builder(filter, std::move(root));
  nlohmann::json::sax_parse(text, &builder);
  return builder.take();
}

}  // namespace tarvelin::platform::json
