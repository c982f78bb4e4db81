#pragma once

// The one JSON text writer of the program. Every JSON text we produce goes
// through these functions so that strings and numbers look the same
// everywhere (fingerprints hash this text, so equal input must give equal
// bytes).

#include <bitset>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::platform::json {

// Appends `utf8` as a JSON string with its quotes. '"' and '\' get a
// backslash; U+0008, U+0009, U+000A, U+000C, U+000D become \b \t \n \f \r;
// other bytes below 0x20 become \u00xx (lower-case hex); everything else,
// U+007F, '/' and non-ASCII included, is copied. Bytes that are not valid
// UTF-8 are written as U+FFFD, one per maximal invalid subsequence, so the
// text always stays readable JSON.
void append_json_string(std::string& out, std::string_view utf8);

// Appends a double with the fewest digits that read back to the same value.
// Magnitudes from 1e-5 up to but not including 1e16 are plain (250.0, 0.0,
// 0.00001), others use an exponent (1e+16, 1.5e-7). A value that is not
// finite is written as null: JSON has no number for it.
void append_json_number(std::string& out, double value);

void append_json_integer(std::string& out, std::int64_t value);
void append_json_unsigned(std::string& out, std::uint64_t value);

enum class Layout {
  compact,   // no whitespace at all
  indented,  // two spaces per level, one member or element per line, ": " after keys
};

// Streaming writer appending into a caller's buffer. Members come out in the
// order they are written, so records keep their declared order. It never
// allocates beyond the growth of the buffer.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, Layout layout = Layout::compact)
      : out_(out), layout_(layout) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Starts a member of the current object; the next value call is its value.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(bool flag);
  void value(double number);
  template <std::integral T>
  requires(!std::same_as<T, bool>) void value(T number) {
    before_value();
    if constexpr (std::signed_integral<T>) {
      append_json_integer(out_, number);
    } else {
      append_json_unsigned(out_, number);
    }
  }
  template <class T>
  void value(const std::optional<T>& maybe) {
    if (maybe) {
      value(*maybe);
    } else {
      null();
    }
  }
  void null();

  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  // Depth of open objects and arrays; 0 once the outermost one is closed.
  int depth() const { return depth_; }

 private:
  static constexpr int max_depth = 256;

  void open(char bracket);
  void close(char bracket);
  void before_value();
  void new_line(int level);

  std::string& out_;
  Layout layout_;
  int depth_ = 0;
  bool after_key_ = false;
  std::bitset<max_depth> has_items_;  // per open level: something was written in it
};

}  // namespace tarvelin::platform::json
