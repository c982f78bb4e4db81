// Index of this file
// [SECTION] Scalar styles
// [SECTION] Scalar text
// [SECTION] Block writer
// [SECTION] Documents

#include "core/cluster/yaml_writer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "platform/json/json_writer.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;

constexpr int max_depth = 512;
// Readers refuse implicit keys longer than 1024 characters; longer ones are
// written as explicit "? " keys.
constexpr std::size_t max_implicit_key = 1000;

// [SECTION] Scalar styles

// Characters a reader accepts unescaped: the printable set without the
// YAML 1.1 line breaks (NEL, LS, PS) and the byte order mark.
bool is_plain_printable(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return true;
  if (c < 0xA0) return false;
  return c != 0x2028 && c != 0x2029 && c != 0xFEFF && c != 0xFFFE && c != 0xFFFF;
}

// Decodes strictly; false when a byte sequence is ill-formed or a scalar
// fails `allowed`.
template <class Allowed>
bool all_scalars(std::string_view text, Allowed allowed) {
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (!allowed(static_cast<char32_t>(byte))) return false;
      ++at;
      continue;
    }
    const auto step = platform::text::decode_utf8_step(text.substr(at));
    if (!step.valid || !allowed(step.scalar)) return false;
    at += step.length;
  }
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::text::ascii_lowercase(a) == b;
}

// Words that YAML 1.1 or 1.2 readers resolve to null, booleans or the merge
// and value keys; case is ignored to stay clear of every reader's variants.
bool is_reserved_word(std::string_view text) {
  static constexpr std::array<std::string_view, 11> words = {
      "null", "true", "false", "yes", "no", "on", "off", "y", "n", "~", "<<"};
  if (text == "=") return true;
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return equals_ignoring_case(text, word); });
}

// Anything that starts like a number and uses only the characters of
// integers (binary, octal, hex, sexagesimal), floats and timestamps. Broader
// than any reader's rules on purpose: quoting a string is never wrong.
bool looks_numeric(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  if (equals_ignoring_case(rest, ".inf") || equals_ignoring_case(rest, ".nan")) return true;
  const bool digit_start = rest.front() >= '0' && rest.front() <= '9';
  const bool point_digit = rest.size() > 1 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9';
  if (!digit_start && !point_digit) return false;
  static constexpr std::string_view numeric_chars = "0123456789abcdefABCDEFxXoObBtTzZ_.:+- ";
  return rest.find_first_not_of(numeric_chars) == std::string_view::npos;
}

bool can_be_plain(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return false;
  static constexpr std::string_view indicators = "-?:,[]{}#&*!|>'\"%@`";
  if (indicators.find(text.front()) != std::string_view::npos) {
    // "-foo" and "--flag" read as text; "-" and "- x" start a sequence entry.
    if (text.front() != '-' || text.size() < 2 || text[1] == ' ') return false;
  }
  if (text.starts_with("---") || text.starts_with("...")) return false;
  if (text.back() == ':') return false;
  if (text.find(": ") != std::string_view::npos) return false;
  if (text.find(" #") != std::string_view::npos) return false;
  if (is_reserved_word(text) || looks_numeric(text)) return false;
  return all_scalars(text, is_plain_printable);
}

// A literal block keeps every character only when no line ends in a blank
// (readers and editors lose those) and nothing needs an escape.
bool can_be_literal(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  if (text.find_first_not_of('\n') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool blank = text[i] == ' ' || text[i] == '\t';
    if (blank && (i + 1 == text.size() || text[i + 1] == '\n')) return false;
  }
  return all_scalars(text,
                     [](char32_t c) { return c == '\n' || c == '\t' || is_plain_printable(c); });
}

// [SECTION] Scalar text

void append_hex(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(hex[(value >> shift) & 0xF]);
}

void append_double_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t at = 0;
  while (at < text.size()) {
    const auto step = platform::text::decode_utf8_step(text.substr(at));
    // An ill-formed sequence was never text; it becomes U+FFFD like anywhere else.
    const char32_t c = step.valid ? step.scalar : platform::text::replacement_character;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x00:
        out += "\\0";
        break;
      case 0x07:
        out += "\\a";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0B:
        out += "\\v";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case 0x1B:
        out += "\\e";
        break;
      default:
        if (c < 0xA0 && !(c >= 0x20 && c <= 0x7E)) {
          append_hex(out, "\\x", c, 2);
        } else if (!is_plain_printable(c)) {
          append_hex(out, "\\u", c, 4);
        } else if (step.valid) {
          out.append(text.substr(at, step.length));
        } else {
          platform::text::append_utf8(out, c);
        }
    }
    at += step.length;
  }
  out.push_back('"');
}

// JSON's shortest round-trip digits, with a point before any exponent: YAML
// 1.1 readers take "1e+16" for a string but "1.0e+16" for a float.
void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += ".nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-.inf" : ".inf";
    return;
  }
  const std::size_t start = out.size();
  platform::json::append_json_number(out, value);
  const std::string_view written = std::string_view(out).substr(start);
  const std::size_t exponent = written.find('e');
  if (exponent != std::string_view::npos && written.find('.') == std::string_view::npos) {
    out.insert(start + exponent, ".0");
  }
}

// [SECTION] Block writer

struct Member {
  std::string_view key;
  const json* value;
};

class BlockWriter {
 public:
  explicit BlockWriter(std::string& out) : out_(out) {}

  bool document(const json& value) {
    if (is_block_collection(value)) {
      return collection(value, 0, false);
    }
    if (const auto* text = value.get_ptr<const json::string_t*>(); text && can_be_literal(*text)) {
      literal(*text, 2);
      return true;
    }
    if (!scalar(value)) return false;
    out_.push_back('\n');
    return true;
  }

  bool members(std::span<const Member> list, int indent, bool first_inline) {
    if (list.empty()) {
      out_ += "{}\n";
      return true;
    }
    bool first = true;
    for (const Member& member : list) {
      if (!(first && first_inline)) out_.append(static_cast<std::size_t>(indent), ' ');
      first = false;
      if (!member_line(member, indent)) return false;
    }
    return true;
  }

 private:
  static bool is_block_collection(const json& value) {
    return (value.is_object() || value.is_array()) && !value.empty();
  }

  bool collection(const json& value, int indent, bool first_inline) {
    if (++depth_ > max_depth) return false;
    bool ok = true;
    if (value.is_object()) {
      std::vector<Member> list;
      list.reserve(value.size());
      for (const auto& [key, item] : value.items()) list.push_back({key, &item});
      ok = members(list, indent, first_inline);
    } else {
      bool first = true;
      for (const json& item : value) {
        if (!(first && first_inline)) out_.append(static_cast<std::size_t>(indent), ' ');
        first = false;
        out_ += "- ";
        if (!node_inline(item, indent + 2)) {
          ok = false;
          break;
        }
      }
    }
    --depth_;
    return ok;
  }

  // A node that starts on the current line after "- ": collections continue
  // at `indent`, scalars end the line.
  bool node_inline(const json& value, int indent) {
    if (is_block_collection(value)) return collection(value, indent, true);
    return scalar_line(value, indent - 2);
  }

  // After "key:" or "- ": one scalar and the line feed, or a literal block
  // whose lines sit two columns right of `parent`.
  bool scalar_line(const json& value, int parent) {
    if (const auto* text = value.get_ptr<const json::string_t*>(); text && can_be_literal(*text)) {
      literal(*text, parent + 2);
      return true;
    }
    if (!scalar(value)) return false;
    out_.push_back('\n');
    return true;
  }

  bool member_line(const Member& member, int indent) {
    std::string key;
    append_key(key, member.key);
    if (key.size() > max_implicit_key) {
      out_ += "? ";
      out_ += key;
      out_.push_back('\n');
      out_.append(static_cast<std::size_t>(indent), ' ');
      out_ += ":";
      return value_after_indicator(*member.value, indent, indent + 2);
    }
    out_ += key;
    out_ += ":";
    // Sequences under a key start in the key's column, as kubectl writes them.
    return value_after_indicator(*member.value, indent, indent);
  }

  bool value_after_indicator(const json& value, int indent, int sequence_indent) {
    if (!is_block_collection(value)) {
      out_.push_back(' ');
      return scalar_line(value, indent);
    }
    out_.push_back('\n');
    return collection(value, value.is_array() ? sequence_indent : indent + 2, false);
  }

  void append_key(std::string& out, std::string_view key) {
    if (can_be_plain(key)) {
      out += key;
    } else {
      append_double_quoted(out, key);
    }
  }

  // Content two columns right of the parent; the indentation indicator is
  // needed when the first line that has text begins with a blank.
  void literal(std::string_view text, int content_indent) {
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    const std::string_view body = text.substr(0, text.size() - trailing);
    out_.push_back('|');
    const std::size_t first_text = body.find_first_not_of('\n');
    if (first_text != std::string_view::npos && body[first_text] == ' ') out_.push_back('2');
    if (trailing == 0) out_.push_back('-');
    if (trailing > 1) out_.push_back('+');
    out_.push_back('\n');
    std::size_t start = 0;
    while (start <= body.size()) {
      std::size_t end = body.find('\n', start);
      if (end == std::string_view::npos) end = body.size();
      const std::string_view line = body.substr(start, end - start);
      if (!line.empty()) {
        out_.append(static_cast<std::size_t>(content_indent), ' ');
        out_ += line;
      }
      out_.push_back('\n');
      start = end + 1;
    }
    for (std::size_t i = 1; i < trailing; ++i) out_.push_back('\n');
  }

  bool scalar(const json& value) {
    switch (value.type()) {
      case json::value_t::null:
        out_ += "null";
        return true;
      case json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return true;
      case json::value_t::number_integer:
        platform::json::append_json_integer(out_, value.get<std::int64_t>());
        return true;
      case json::value_t::number_unsigned:
        platform::json::append_json_unsigned(out_, value.get<std::uint64_t>());
        return true;
      case json::value_t::number_float:
        append_float(out_, value.get<double>());
        return true;
      case json::value_t::string: {
        const auto& text = value.get_ref<const json::string_t&>();
        if (can_be_plain(text)) {
          out_ += text;
        } else {
          append_double_quoted(out_, text);
        }
        return true;
      }
      case json::value_t::object:
        out_ += "{}";
        return true;
      case json::value_t::array:
        out_ += "[]";
        return true;
      case json::value_t::binary:
      case json::value_t::discarded:
        binary_ = true;
        return false;
    }
    return false;
  }

 public:
  bool saw_binary() const { return binary_; }

 private:
  std::string& out_;
  int depth_ = 0;
  bool binary_ = false;
};

Result<std::string> finish(bool ok, const BlockWriter& writer, std::string text) {
  if (ok) return text;
  if (writer.saw_binary())
    return fail("The object holds binary data, which YAML text cannot show.");
  return fail("The object is nested more than 512 levels deep and cannot be shown as YAML.");
}

// The fields of the object metadata record, in byte order.
constexpr std::array<std::string_view, 15> metadata_fields = {
    "annotations",
    "creationTimestamp",
    "deletionGracePeriodSeconds",
    "deletionTimestamp",
    "finalizers",
    "generateName",
    "generation",
    "labels",
    "managedFields",
    "name",
    "namespace",
    "ownerReferences",
    "resourceVersion",
    "selfLink",
    "uid",
};

}  // namespace

// [SECTION] Documents

Result<std::string> yaml_text(const json& value) {
  std::string text;
  BlockWriter writer(text);
  const bool ok = writer.document(value);
  return finish(ok, writer, std::move(text));
}

Result<std::string> object_yaml_text(const json& object) {
  if (!object.is_object()) return yaml_text(object);
  std::vector<Member> top;
  top.reserve(object.size());
  for (const std::string_view first : {"apiVersion", "kind"}) {
    if (const auto it = object.find(first); it != object.end()) top.push_back({first, &*it});
  }
  json metadata;
  if (const auto it = object.find("metadata"); it != object.end()) {
    if (it->is_object()) {
      metadata = json::object();
      for (const std::string_view field : metadata_fields) {
        if (const auto f = it->find(field); f != it->end()) metadata[std::string(field)] = *f;
      }
      top.push_back({"metadata", &metadata});
    } else {
      top.push_back({"metadata", &*it});
    }
  }
  for (const auto& [key, value] : object.items()) {
    if (key == "apiVersion" || key == "kind" || key == "metadata") continue;
    top.push_back({key, &value});
  }
  std::string text;
  BlockWriter writer(text);
  const bool ok = writer.members(top, 0, false);
  return finish(ok, writer, std::move(text));
}

}  // namespace tarvelin::core
