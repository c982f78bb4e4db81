/*
 * Turns a parsed tree into JSON text with an explicit stack of frames in place of recursion, so
 * deep nesting uses heap memory and not the thread's stack. One loop looks at the innermost open
 * container and writes its next member, which either ends there as a scalar or pushes a frame of
 * its own. Strings and numbers go through the writer's append functions. The frames hold iterators
 * into the tree, so it must not change while the text is being written.
 */
#include "platform/json/json_tree.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace tarvelin::platform::json {

namespace {

using Tree = nlohmann::json;

struct Frame {
  Tree::const_iterator next;
  Tree::const_iterator end;
  bool is_object = false;
  bool has_items = false;
};

class TreeText {
 public:
  TreeText(std::string& out, Layout layout) : out_(out), indented_(layout == Layout::indented) {}

  void write(const Tree& root) {
    // Scalars are written at once; containers push a frame and are walked
    // member by member from the loop below.
    if (!open_or_write(root)) return;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next == top.end) {
        // Both flags are copied out first because pop_back destroys the frame that `top` refers
        // to.
        const bool closed_object = top.is_object;
        const bool had_items = top.has_items;
        stack_.pop_back();
        // After the pop the stack size is the closed container's own level, so its bracket lines
        // up with the line that opened it. An empty container skips the break and stays `{}` or
        // `[]`.
        if (had_items) new_line(stack_.size());
        out_.push_back(closed_object ? '}' : ']');
        continue;
      }
      if (top.has_items) out_.push_back(',');
      top.has_items = true;
      new_line(stack_.size());
      // The iterator moves on before the member is opened, so when a nested container has been
      // closed the loop finds this frame already at its next member.
      const auto it = top.next++;
      if (top.is_object) {
        append_json_string(out_, it.key());
        if (indented_) {
          out_ += ": ";
        } else {
          out_.push_back(':');
        }
      }
      open_or_write(*it);  // may invalidate `top`
    }
  }

 private:
  // Writes a scalar, or opens a container and returns true when it pushed a
  // frame that still has members to walk.
  bool open_or_write(const Tree& node) {
    switch (node.type()) {
      case Tree::value_t::object:
      case Tree::value_t::array:
        out_.push_back(node.is_object() ? '{' : '[');
        // An empty container gets a frame too; the loop then sees next == end at once and writes
        // the closing bracket.
        stack_.push_back(Frame{node.cbegin(), node.cend(), node.is_object(), false});
        return true;
      case Tree::value_t::string:
        append_json_string(out_, node.get_ref<const Tree::string_t&>());
        return false;
      case Tree::value_t::boolean:
        out_ += node.get<bool>() ? "true" : "false";
        return false;
      case Tree::value_t::number_integer:
        append_json_integer(out_, node.get<std::int64_t>());
        return false;
      case Tree::value_t::number_unsigned:
        append_json_unsigned(out_, node.get<std::uint64_t>());
        return false;
      case Tree::value_t::number_float:
        append_json_number(out_, node.get<double>());
        return false;
      case Tree::value_t::binary: {
        // Not produced by our parsers; written as its bytes so nothing is lost.
        out_.push_back('[');
        bool first = true;
        for (const auto byte : node.get_binary()) {
          if (!first) out_.push_back(',');
          first = false;
          append_json_unsigned(out_, byte);
        }
        out_.push_back(']');
        return false;
      }
      case Tree::value_t::null:
      case Tree::value_t::discarded:
        out_ += "null";
        return false;
    }
    return false;
  }

  // With {"a":[1]} the 1 is written while two frames are open, so it stands after four spaces.
  void new_line(std::size_t level) {
    if (!indented_) return;
    out_.push_back('\n');
    out_.append(level * 2, ' ');
  }

  std::string& out_;
  bool indented_;
  std::vector<Frame> stack_;
};

}  // namespace

void append_json_tree(std::string& out, const nlohmann::json& tree, Layout layout) {
  TreeText(out, layout).write(tree);
}

std::string json_tree_text(const nlohmann::json& tree, Layout layout) {
  std::string out;
  append_json_tree(out, tree, layout);
  return out;
}

}  // namespace tarvelin::platform::json
