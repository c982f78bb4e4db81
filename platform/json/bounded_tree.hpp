#pragma once

// Trees of JSON that comes from outside (a provider, a program, a server),
// refused once arrays and objects nest past a depth. nlohmann reads any depth
// without recursion, but copies, comparisons and dumps of the tree recurse,
// so a value nested 100,000 deep that got in would later run a thread out of
// stack. Pulls in nlohmann/json.hpp: include it from source files only.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin::platform::json {

// Deep enough for every answer this program reads; far below what a thread's
// stack takes in recursive copies.
inline constexpr std::size_t nesting_limit = 128;

// "nests arrays and objects deeper than 128 levels"
std::string too_deep_text(std::size_t limit = nesting_limit);

// A SAX handler that builds the tree as nlohmann's own reader does and stops
// at the first array or object past the limit. Readers that watch more of
// the text derive from it and hide the members they watch, calling these.
class BoundedTreeBuilder {
 public:
  using Tree = nlohmann::json;

  explicit BoundedTreeBuilder(Tree& root, std::size_t limit = nesting_limit)
      : dom_(root, false), limit_(limit) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Tree::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Tree::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Tree::number_float_t value, const Tree::string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(Tree::string_t& value) { return dom_.string(value); }
  bool binary(Tree::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return open() && dom_.start_object(size); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return open() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool key(Tree::string_t& name) { return dom_.key(name); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& failure) {
    error_ = failure.what();
    if constexpr (requires { failure.byte; }) error_byte_ = failure.byte;
    return dom_.parse_error(position, token, failure);
  }

  // Open arrays and objects around the value being read.
  std::size_t depth() const { return depth_; }
  bool too_deep() const { return too_deep_; }
  // nlohmann's description of a syntax fault, and the 1-based byte it names.
  const std::string& error() const { return error_; }
  std::size_t error_byte() const { return error_byte_; }

 private:
  bool open() {
    if (++depth_ > limit_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Tree> dom_;
  std::size_t limit_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
  std::size_t error_byte_ = 0;
};

enum class TreeFault { none, malformed, too_deep };

// Parses one JSON text (white space around it allowed) into `out`; on a fault
// `out` is a discarded value, as nlohmann's non-throwing parse leaves it.
TreeFault read_bounded_tree(std::string_view text, nlohmann::json& out,
                            std::size_t limit = nesting_limit);

// The tree, or a discarded value for text that is not JSON or nests too deep.
nlohmann::json bounded_tree(std::string_view text, std::size_t limit = nesting_limit);

}  // namespace tarvelin::platform::json
