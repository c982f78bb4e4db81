/*
 * Turns JSON text into C++ members by looking at what kind of value comes next, reading it through
 * the token-level functions and reporting a mismatch in a fixed wording. read_record picks the
 * object or array form and, for each field present, calls the read pointer of its FieldSpec, which
 * comes back into the same reader for nested values. All steps share one cursor, pos_, one nesting
 * budget and one recorded error. The first failure returns false and callers pass it up without
 * reading further values, so its message survives.
 */
#include "platform/json/strict_reader.hpp"

// Decoding level of the strict reader: scalars into members, lists, records
// in object and array form.

#include <cstdlib>
#include <string>

#include "platform/json/json_writer.hpp"

namespace tarvelin::platform::json {

void detail::invalid_record_declaration() {
  // Only a duplicate field name in a json_record declaration gets here, and
  // constant evaluation refuses the call before any program is built.
  std::abort();
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// [SECTION] Scalars

// The text for a value of the wrong kind, read whole so that the position
// is after it (after the bracket's start for containers).
bool StrictReader::invalid_type(std::string_view expected) {
  // The wrong value is read before it is reported, so a malformed one gives its own syntax error:
  // for a string member, `nul` ends in an EOF error and not in an invalid type.
  std::string found;
  const char c = pos_ < text_.size() ? text_[pos_] : '\0';
  switch (c) {
    case 'n':
      ++pos_;
      if (!parse_literal("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!parse_literal("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!parse_literal("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      std::string text;
      if (!parse_string_body(text)) return false;
      found = "string ";
      append_json_string(found, text);
      break;
    }
    // Containers are not read through. pos_ stays on the bracket, so the reported column counts
    // the bytes before it.
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return fail_peek(Code::expected_value);
      Number n;
      if (!scan_number(n, false)) return false;
      switch (n.kind) {
        case Number::Kind::unsigned_integer:
          found = "integer `" + std::to_string(n.magnitude) + "`";
          break;
        case Number::Kind::negative_integer:
          found = "integer `-" + std::to_string(n.magnitude) + "`";
          break;
        case Number::Kind::floating:
          found = "floating point `";
          append_json_number(found, n.floating);
          found += "`";
          break;
      }
    }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return fail_at(pos_, std::move(message));
}

bool StrictReader::read_string(std::string& out) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c != '"') return invalid_type("a string");
  ++pos_;
  // parse_string_body appends, so old content has to go first; value_scratch_ is reused through
  // here and would otherwise keep the previous text.
  out.clear();
  return parse_string_body(out);
}

bool StrictReader::read_string_view(std::string_view& out) {
  if (!read_string(value_scratch_)) return false;
  out = value_scratch_;
  return true;
}

bool StrictReader::read_bool(bool& out) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c == 't') {
    ++pos_;
    out = true;
    return parse_literal("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return parse_literal("alse");
  }
  return invalid_type("a boolean");
}

bool StrictReader::take_null(bool& was_null) {
  // Lets an optional member decide before its real reader runs. When the next byte is not n,
  // nothing but white space is consumed and the result is true, also at the end of the text, where
  // the reader that follows reports the EOF.
  was_null = false;
  skip_whitespace();
  if (pos_ >= text_.size() || text_[pos_] != 'n') return true;
  ++pos_;
  was_null = true;
  return parse_literal("ull");
}

namespace {

std::string invalid_integer(bool negative, std::uint64_t magnitude, std::string_view type) {
  std::string out = "invalid value: integer `";
  if (negative) out += '-';
  out += std::to_string(magnitude);
  out += "`, expected ";
  out += type;
  return out;
}

}  // namespace

bool StrictReader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                               std::string_view type) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c != '-' && !is_digit(c)) return invalid_type(type);
  Number n;
  if (!scan_number(n, false)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // max must not be negative, or the cast would turn it into a huge bound. With max 127, a
      // magnitude of 200 is refused here before any narrowing.
      if (n.magnitude > static_cast<std::uint64_t>(max)) {
        return fail_at(pos_, invalid_integer(false, n.magnitude, type));
      }
      out = static_cast<std::int64_t>(n.magnitude);
      return true;
    case Number::Kind::negative_integer: {
      // magnitude is at most 2^63 here.
      const std::int64_t value = n.magnitude == std::uint64_t{1} << 63
                                     ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(n.magnitude);
      if (value < min) return fail_at(pos_, invalid_integer(true, n.magnitude, type));
      out = value;
      return true;
    }
    case Number::Kind::floating:
      break;
  }
  std::string message = "invalid type: floating point `";
  append_json_number(message, n.floating);
  message += "`, expected ";
  message += type;
  return fail_at(pos_, std::move(message));
}

bool StrictReader::refuse_out_of_range(std::int64_t value, std::int64_t min, std::int64_t max,
                                       std::string_view type) {
  const bool negative = value < 0;
  // Unsigned subtraction also works for the lowest value, where -value would overflow: 0 - 2^63
  // modulo 2^64 is 2^63. For -1 it gives 1.
  const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                           : static_cast<std::uint64_t>(value);
  std::string expected(type);
  if (min == std::numeric_limits<std::int64_t>::min()) {
    expected += " up to " + std::to_string(max);
  } else {
    expected += " from " + std::to_string(min) + " to " + std::to_string(max);
  }
  return fail_at(pos_, invalid_integer(negative, magnitude, expected));
}

bool StrictReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c != '-' && !is_digit(c)) return invalid_type(type);
  Number n;
  if (!scan_number(n, false)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // read_value passes the top of the member's type as max, which makes its later narrowing
      // cast lossless: 70000 for a u16 field stops here.
      if (n.magnitude > max) return fail_at(pos_, invalid_integer(false, n.magnitude, type));
      out = n.magnitude;
      return true;
    case Number::Kind::negative_integer:
      if (n.magnitude != 0) return fail_at(pos_, invalid_integer(true, n.magnitude, type));
      out = 0;  // -0 is the integer 0
      return true;
    case Number::Kind::floating:
      break;
  }
  std::string message = "invalid type: floating point `";
  append_json_number(message, n.floating);
  message += "`, expected ";
  message += type;
  return fail_at(pos_, std::move(message));
}

bool StrictReader::read_double(double& out) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c != '-' && !is_digit(c)) return invalid_type("f64");
  Number n;
  if (!scan_number(n, false)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      out = static_cast<double>(n.magnitude);
      break;
    case Number::Kind::negative_integer:
      // Negating after the conversion keeps the sign of `-0`, which becomes -0.0; negating the
      // integer 0 would lose it.
      out = -static_cast<double>(n.magnitude);
      break;
    case Number::Kind::floating:
      out = n.floating;
      break;
  }
  return true;
}

bool StrictReader::refuse_figure(double value, std::int64_t max) {
  std::string message = "invalid value: floating point `";
  append_json_number(message, value);
  message += "`, expected f64 from 0 to " + std::to_string(max);
  return fail_at(pos_, std::move(message));
}

bool StrictReader::read_variant(std::size_t& index, std::span<const std::string_view> names) {
  // Both wire forms share this lookup. On a match it stores the name's position, which read_value
  // casts to the enumerator; otherwise it records the error at pos_, by then just after the name's
  // closing quote. The comparison is exact, including case.
  auto find = [&](std::string_view name) -> bool {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        index = i;
        return true;
      }
    }
    std::string message = "unknown variant `";
    message += name;
    message += "`, expected ";
    if (names.size() == 1) {
      message += "`" + std::string(names[0]) + "`";
    } else if (names.size() == 2) {
      message += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
      message += "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) message += ", ";
        message += "`" + std::string(names[i]) + "`";
      }
    }
    return fail_at(pos_, std::move(message));
  };
  char c = 0;
  if (!peek_value(c)) return false;
  if (c == '"') {
    ++pos_;
    std::string name;
    return parse_string_body(name) && find(name);
  }
  if (c != '{') return fail_peek(Code::expected_value);
  // The object form {"name": null} names a variant without content.
  if (!enter()) return false;
  ++pos_;
  std::string_view key;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek(Code::eof_value);
  if (text_[pos_] != '"') return fail_peek(Code::key_must_be_string);
  if (!parse_key(key) || !find(std::string(key)) || !parse_colon()) return false;
  char v = 0;
  if (!peek_value(v)) return false;
  if (v != 'n') return invalid_type("unit");
  ++pos_;
  if (!parse_literal("ull")) return false;
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_here(Code::eof_object);
  if (text_[pos_] != '}') return fail_here(Code::expected_value);
  ++pos_;
  leave();
  return true;
}

bool StrictReader::finish() {
  skip_whitespace();
  if (pos_ < text_.size()) return fail_peek(Code::trailing_characters);
  return true;
}

// [SECTION] Lists and records

bool StrictReader::begin_list() {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c != '[') return invalid_type("a sequence");
  // enter runs while pos_ is still on the bracket, so that a recursion error points at the
  // bracket. Once begin_list has returned true, the caller owes an end_list, whether or not the
  // elements could be read.
  if (!enter()) return false;
  ++pos_;
  return true;
}

// first belongs to the caller and must start true; it is cleared when an element follows. The
// closing bracket is left unread for end_list, so asking again at the end gives 0 again, which
// read_elements relies on to pass over several defaulted fields.
int StrictReader::next_element(bool& first) {
  skip_whitespace();
  if (pos_ >= text_.size()) return (fail_peek(Code::eof_list), -1);
  char c = text_[pos_];
  if (c == ']') return 0;
  if (!first) {
    if (c != ',') return (fail_peek(Code::expected_list_comma_or_end), -1);
    ++pos_;
    skip_whitespace();
    if (pos_ >= text_.size()) return (fail_peek(Code::eof_value), -1);
    if (text_[pos_] == ']') return (fail_peek(Code::trailing_comma), -1);
  }
  first = false;
  return 1;
}

// Closes the list on success and failure alike. With ok true it consumes the bracket and refuses
// surplus elements of a record in array form: one field and `[1,2]` gives trailing characters at
// column 4. With ok false it only settles the position of an unplaced fault: `[1]` for two
// required fields is reported at column 3, after the bracket.
bool StrictReader::end_list(bool ok) {
  leave();
  skip_whitespace();
  const bool at_end = pos_ >= text_.size();
  const char c = at_end ? '\0' : text_[pos_];
  if (!ok) {
    // Where an unplaced fault inside this list gets its position.
    if (!error_placed_) {
      if (c == ']') {
        ++pos_;
      } else if (c == ',') {
        ++pos_;
        skip_whitespace();
      }
      place_error();
    }
    return false;
  }
  if (at_end) return fail_peek(Code::eof_list);
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == ']') return fail_peek(Code::trailing_comma);
  }
  return fail_peek(Code::trailing_characters);
}

// Ends what read_members began. A missing field is found with pos_ on the closing brace, which is
// consumed before the position is taken, so `{}` reports column 2. A fault already placed, for
// instance by a nested record, keeps its position.
bool StrictReader::end_object(bool ok) {
  leave();
  skip_whitespace();
  const bool at_end = pos_ >= text_.size();
  const char c = at_end ? '\0' : text_[pos_];
  if (!ok) {
    if (!error_placed_) {
      if (c == '}') ++pos_;
      place_error();
    }
    return false;
  }
  if (at_end) return fail_peek(Code::eof_object);
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == ',') return fail_peek(Code::trailing_comma);
  return fail_peek(Code::trailing_characters);
}

// At the opening quote of a key; the view points into the text when the key
// has no escapes.
bool StrictReader::parse_key(std::string_view& key) {
  ++pos_;
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  while (pos_ < size) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      key = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    // An escape, a control byte or a non-ASCII byte needs decoding or checking, so the slow path
    // starts over from the first byte of the key. An unterminated key falls through as well and
    // gets its EOF error there.
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++pos_;
  }
  pos_ = start;
  key_scratch_.clear();
  if (!parse_string_body(key_scratch_)) return false;
  key = key_scratch_;
  return true;
}

bool StrictReader::parse_colon() {
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek(Code::eof_object);
  if (text_[pos_] != ':') return fail_peek(Code::expected_colon);
  ++pos_;
  return true;
}

bool StrictReader::read_record(void* record, const RecordSpec& spec) {
  char c = 0;
  if (!peek_value(c)) return false;
  if (c != '{' && c != '[') return invalid_type("struct " + std::string(spec.name));
  if (!enter()) return false;
  ++pos_;
  if (c == '{') return end_object(read_members(record, spec));
  return end_list(read_elements(record, spec));
}

bool StrictReader::read_members(void* record, const RecordSpec& spec) {
  // One bit per declared field, by index; record() limits a record to 64 fields, so the shift
  // stays below 64.
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    skip_whitespace();
    if (pos_ >= text_.size()) return fail_peek(Code::eof_object);
    if (text_[pos_] == '}') break;
    if (!first) {
      if (text_[pos_] != ',') return fail_peek(Code::expected_object_comma_or_end);
      ++pos_;
      skip_whitespace();
      if (pos_ >= text_.size()) return fail_peek(Code::eof_value);
      if (text_[pos_] == '}') return fail_peek(Code::trailing_comma);
    }
    first = false;
    if (text_[pos_] != '"') return fail_peek(Code::key_must_be_string);
    std::string_view key;
    if (!parse_key(key)) return false;
    // Linear search in declared order. It must finish before the field is read, because key may
    // point into key_scratch_, which a nested record's key can overwrite.
    std::size_t index = 0;
    while (index < spec.fields.size() && spec.fields[index].name != key) ++index;
    if (index < spec.fields.size()) {
      const std::uint64_t bit = std::uint64_t{1} << index;
      // Reported before the colon is read: in `{"a":1,"a":2}` the position is just after the
      // second key, column 10.
      if ((seen & bit) != 0) return fail_unplaced("duplicate field `" + std::string(key) + "`");
      seen |= bit;
      if (!parse_colon() || !spec.fields[index].read(*this, record)) return false;
    } else if (!parse_colon() || !skip_value()) {
      return false;
    }
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const FieldSpec& field = spec.fields[i];
    if (field.presence == Presence::required && (seen & (std::uint64_t{1} << i)) == 0) {
      return fail_unplaced("missing field `" + std::string(field.name) + "`");
    }
  }
  return true;
}

bool StrictReader::read_elements(void* record, const RecordSpec& spec) {
  bool first = true;
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const int next = next_element(first);
    if (next < 0) return false;
    if (next == 0) {
      // Only defaulted fields may be left off the end of the array form; an optional one still
      // needs a null in its place.
      if (spec.fields[i].presence == Presence::defaulted) continue;
      const std::size_t count = spec.fields.size();
      return fail_unplaced("invalid length " + std::to_string(i) + ", expected struct " +
                           std::string(spec.name) + " with " + std::to_string(count) +
                           (count == 1 ? " element" : " elements"));
    }
    if (!spec.fields[i].read(*this, record)) return false;
  }
  return true;
}

}  // namespace tarvelin::platform::json
