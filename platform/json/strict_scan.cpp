/*
 * Reads single JSON tokens, skips whole values under unknown keys, and turns a recorded fault into
 * its final message with line and column. The decoding functions call in with pos_ on or just
 * behind a token's first byte, and the token functions move it past what they accept. A failing
 * function stores a message, in most cases with a byte index, and returns false; line and column
 * are worked out in error_text, once decoding has ended. Strings and numbers can be read in two
 * ways: one builds the value, the other checks the syntax alone.
 */
#include "platform/json/number_range.hpp"
#include "platform/json/strict_reader.hpp"
#include "platform/text/utf8.hpp"

// Token level of the strict reader: positions and error texts, white space,
// literals, numbers, strings, and skipping whole values under unknown keys.

// Index of this file
// [SECTION] Errors and positions
// [SECTION] White space, literals, numbers
// [SECTION] Strings
// [SECTION] Skipping unknown values

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace tarvelin::platform::json {

// [SECTION] Errors and positions

std::string_view StrictReader::code_text(Code code) {
  // Indexed by the enumerator's value, so the order must follow Code entry by entry. The assertion
  // below only catches a differing count; two swapped texts would pass it.
  static constexpr std::string_view texts[] = {
      "EOF while parsing a list",
      "EOF while parsing an object",
      "EOF while parsing a string",
      "EOF while parsing a value",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "expected ident",
      "expected value",
      "invalid escape",
      "invalid number",
      "number out of range",
      "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "key must be a string",
      "lone leading surrogate in hex escape",
      "lone trailing surrogate in hex escape",
      "trailing comma",
      "trailing characters",
      "unexpected end of hex escape",
      "recursion limit exceeded",
  };
  static_assert(std::size(texts) == static_cast<std::size_t>(Code::recursion_limit) + 1,
                "one text per code");
  return texts[static_cast<std::size_t>(code)];
}

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool StrictReader::fail_at(std::size_t index, std::string message) {
  message_ = std::move(message);
  // fail_peek may ask for one byte past the end, which is cut back here. An empty text thus gives
  // index 0 and column 0.
  error_index_ = std::min(index, text_.size());
  error_placed_ = true;
  return false;
}

// The position after what has been read.
bool StrictReader::fail_here(Code code) { return fail_at(pos_, std::string(code_text(code))); }

// The position of the byte being looked at (counted as read).
bool StrictReader::fail_peek(Code code) { return fail_at(pos_ + 1, std::string(code_text(code))); }

// A fault of meaning rather than syntax: its position is where the enclosing
// record or list stops reading, see place_error.
bool StrictReader::fail_unplaced(std::string message) {
  // error_placed_ stays false until the enclosing end_list or end_object calls place_error, after
  // it has read the closing bracket if that comes next.
  message_ = std::move(message);
  error_placed_ = false;
  return false;
}

void StrictReader::place_error() {
  if (error_placed_) return;
  error_index_ = pos_;
  error_placed_ = true;
}

std::string StrictReader::error_text() const {
  const std::size_t index = error_placed_ ? error_index_ : pos_;
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto line = 1 + std::count(before.begin(),
                                   before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
  std::string out = message_;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(index - line_start);
  return out;
}

// [SECTION] White space, literals, numbers

void StrictReader::skip_whitespace() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
}

bool StrictReader::peek_value(char& c) {
  skip_whitespace();
  if (pos_ >= text_.size()) return fail_peek(Code::eof_value);
  c = text_[pos_];
  return true;
}

bool StrictReader::enter() {
  // The budget starts at 128 and fails on reaching 0, so 127 levels pass and the 128th is refused.
  // Callers have not consumed the bracket yet, so the position is the bracket's own.
  if (--remaining_depth_ == 0) return fail_peek(Code::recursion_limit);
  return true;
}

// `rest` follows a first letter that is already consumed.
bool StrictReader::parse_literal(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) return fail_here(Code::eof_value);
    // The wrong byte is consumed before it is judged, so it counts in the column: `nulx` fails at
    // column 4.
    if (text_[pos_++] != expected) return fail_here(Code::expected_ident);
  }
  return true;
}

// Reads one number token. Integers that fit 64 bits stay integers; longer
// ones, and anything with a fraction or exponent, become doubles. While
// skipping, the value is not computed and the few EOF texts differ.
bool StrictReader::scan_number(Number& n, bool skipping) {
  // pos_ must be on a minus or a digit, which the callers check beforehand; the first byte is read
  // without a bounds test.
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= size) return skipping ? fail_here(Code::invalid_number) : fail_here(Code::eof_value);
  const char first = text_[pos_++];
  if (first == '0') {
    if (pos_ < size && is_digit(text_[pos_])) return fail_peek(Code::invalid_number);
  } else if (first >= '1' && first <= '9') {
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail_here(Code::invalid_number);
  }
  const std::size_t integer_end = pos_;
  bool floating = false;
  if (pos_ < size && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= size || !is_digit(text_[pos_])) {
      if (pos_ >= size && !skipping) return fail_peek(Code::eof_value);
      return fail_peek(Code::invalid_number);
    }
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    floating = true;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= size)
      return skipping ? fail_here(Code::invalid_number) : fail_here(Code::eof_value);
    if (!is_digit(text_[pos_++])) return fail_here(Code::invalid_number);
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    floating = true;
  }
  // No conversion while skipping, so `1e999` under an unknown key passes although it is out of
  // range for a declared field.
  if (skipping) return true;

  const char* begin = text_.data() + start;
  const char* end = text_.data() + pos_;
  if (!floating) {
    const char* digits = begin + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars(digits, text_.data() + integer_end, magnitude);
    // Negative integers reach down to -2^63, others up to 2^64 - 1. 18446744073709551615 stays an
    // integer; 18446744073709551616 and -9223372036854775809 go on to the double conversion below.
    const bool fits = r.ec == std::errc() && (!negative || magnitude <= std::uint64_t{1} << 63);
    if (fits) {
      n.kind = negative ? Number::Kind::negative_integer : Number::Kind::unsigned_integer;
      n.magnitude = magnitude;
      return true;
    }
  }
  n.kind = Number::Kind::floating;
  const auto r = std::from_chars(begin, end, n.floating);
  // from_chars gives the same code for too large and too small and leaves n.floating alone. So
  // `1e400` is refused while `1e-400` becomes zero, with the sign of the token kept.
  if (r.ec == std::errc::result_out_of_range) {
    if (number_overflows_double(std::string_view(begin, static_cast<std::size_t>(end - begin))))
      return fail_here(Code::number_out_of_range);
    n.floating = negative ? -0.0 : 0.0;
  }
  return true;
}

// [SECTION] Strings

bool StrictReader::parse_hex4(std::uint16_t& out) {
  // pos_ does not exceed the size here, so the subtraction cannot wrap. With fewer than four bytes
  // left the cursor goes to the end, and the EOF error counts all the text.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here(Code::eof_string);
  }
  std::uint16_t value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[pos_ + static_cast<std::size_t>(i)];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      valid = false;
    }
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  pos_ += 4;
  if (!valid) return fail_here(Code::invalid_escape);
  out = value;
  return true;
}

namespace {

// cp must be no surrogate and at most 0x10FFFF; parse_escape sees to both. Each byte after the
// first carries six bits. U+00E9 takes the two-byte form: 0xC0 | 3 is 0xC3, and 0x80 | 0x29 is
// 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool StrictReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return fail_here(Code::eof_string);
  switch (text_[pos_++]) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_here(Code::invalid_escape);
  }
  std::uint16_t unit = 0;
  if (!parse_hex4(unit)) return false;
  // A lone surrogate has no UTF-8 form, so it is refused rather than mangled.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here(Code::lone_trailing_surrogate);
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(out, unit);
    return true;
  }
  for (const char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail_here(Code::eof_string);
    if (text_[pos_++] != expected) return fail_here(Code::unexpected_end_of_hex_escape);
  }
  std::uint16_t low = 0;
  if (!parse_hex4(low)) return false;
  if (low < 0xDC00 || low > 0xDFFF) return fail_here(Code::lone_leading_surrogate);
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (low - 0xDC00u));
  return true;
}

// After the opening quote.
bool StrictReader::parse_string_body(std::string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  // Bad UTF-8 is only noted while scanning and reported at the closing quote, so the position lies
  // after the string, and an EOF, control byte or bad escape met on the way is reported instead.
  bool invalid_utf8 = false;
  // run marks the start of the bytes not yet copied; plain stretches are appended in one go, and
  // an escape restarts it behind itself.
  std::size_t run = pos_;
  for (;;) {
    while (pos_ < size) {
      const unsigned char c = bytes[pos_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
      } else if (const auto step = text::decode_utf8_step(text_.substr(pos_, size - pos_));
                 step.valid) {
        pos_ += step.length;
      } else {
        invalid_utf8 = true;
        ++pos_;
      }
    }
    if (pos_ >= size) return fail_here(Code::eof_string);
    out.append(text_.data() + run, pos_ - run);
    const char c = text_[pos_++];
    if (c == '"') {
      if (invalid_utf8) return fail_here(Code::invalid_code_point);
      return true;
    }
    if (c != '\\') return fail_here(Code::control_character);
    if (!parse_escape(out)) return false;
    run = pos_;
  }
}

// Checks just the syntax: UTF-8 is not validated and surrogates need not pair up, so text refused
// in a declared string field can pass under an unknown key. Escape letters and hex digits are
// still checked.
bool StrictReader::skip_string_body() {
  const std::size_t size = text_.size();
  for (;;) {
    while (pos_ < size) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= size) return fail_here(Code::eof_string);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail_here(Code::control_character);
    ++pos_;
    if (pos_ >= size) return fail_here(Code::eof_string);
    switch (text_[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t ignored = 0;
        if (!parse_hex4(ignored)) return false;
        break;
      }
      default:
        return fail_here(Code::invalid_escape);
    }
  }
}

// [SECTION] Skipping unknown values

// Iterative, with the open brackets kept in skip_stack_, so any depth is fine.
bool StrictReader::skip_value() {
  // skip_stack_ holds one byte per open bracket and is separate from remaining_depth_. For
  // `{"a":[1]}` it grows to two entries, the 1 is scanned, then both closers are popped in the
  // inner loop and the empty stack ends the skip.
  skip_stack_.clear();
  const std::size_t size = text_.size();
  for (;;) {
    skip_whitespace();
    if (pos_ >= size) return fail_peek(Code::eof_value);
    const char c = text_[pos_];
    bool opened = false;
    switch (c) {
      case 'n':
        ++pos_;
        if (!parse_literal("ull")) return false;
        break;
      case 't':
        ++pos_;
        if (!parse_literal("rue")) return false;
        break;
      case 'f':
        ++pos_;
        if (!parse_literal("alse")) return false;
        break;
      case '"':
        ++pos_;
        if (!skip_string_body()) return false;
        break;
      case '[':
      case '{':
        skip_stack_.push_back(c);
        ++pos_;
        opened = true;
        break;
      default: {
        if (c != '-' && !is_digit(c)) return fail_peek(Code::expected_value);
        Number ignored;
        if (!scan_number(ignored, true)) return false;
      }
    }
    // After a value (or an opening bracket): close what ends here, then
    // expect the next element or member.
    bool accept_comma = !opened;
    // Several containers can end in a row, so this loops until something other than a matching
    // closer comes. accept_comma is false straight after an opening bracket, where the first
    // element follows without a comma, and true after a finished value.
    for (;;) {
      if (skip_stack_.empty()) return true;
      const char frame = skip_stack_.back();
      skip_whitespace();
      if (pos_ >= size) return fail_peek(frame == '[' ? Code::eof_list : Code::eof_object);
      const char next = text_[pos_];
      if ((frame == '[' && next == ']') || (frame == '{' && next == '}')) {
        ++pos_;
        skip_stack_.pop_back();
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        if (next != ',') {
          return fail_peek(frame == '[' ? Code::expected_list_comma_or_end
                                        : Code::expected_object_comma_or_end);
        }
        ++pos_;
      }
      break;
    }
    // In an object the key and colon are consumed here, so the outer loop sees values only. After
    // a comma a closing brace is no longer accepted: `{"a":1,}` fails because the key must be a
    // string.
    if (skip_stack_.back() == '{') {
      skip_whitespace();
      if (pos_ >= size) return fail_peek(Code::eof_object);
      if (text_[pos_] != '"') return fail_peek(Code::key_must_be_string);
      ++pos_;
      if (!skip_string_body() || !parse_colon()) return false;
    }
  }
}

}  // namespace tarvelin::platform::json
