/*
 * Appends strings and numbers as JSON text and builds a streaming writer on top of them that
 * supplies commas, colons and line breaks. Each value, key and opening bracket of JsonWriter
 * passes through before_value, which picks the separator from the after_key_ flag and the
 * has_items_ bit of the current level. Callers must give a key and then its value inside an
 * object, and close what they open. Asserts check part of that order, and only in builds that keep
 * them.
 */
#include "platform/json/json_writer.hpp"

#include "platform/text/utf8.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tarvelin::platform::json {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `p`, or 0 when the bytes
// there are not one; `left` is the number of bytes available.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left) {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  // These bounds apply to the second byte alone. Narrowing them for some leads refuses overlong
  // forms: E0 9F BF would spell U+07FF, which already has a two-byte form, so after E0 the second
  // byte must be at least A0.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only start overlong spellings of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (left < 2 || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (i >= left || (p[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Bytes from 0x80 up are listed only so that the copying loop stops to validate them; valid
// sequences still go out unchanged.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes still to copy unchanged
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (!needs_escape(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t length = utf8_sequence_length(p + i, n - i); length != 0) {
        // `run` stays where it is, so a valid sequence joins the stretch of bytes that is copied
        // in one append later.
        i += length;
        continue;
      }
    }
    // Everything before the current byte must be flushed now, or the escape would land ahead of
    // it.
    out.append(utf8.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
          out.append(escape, sizeof escape);
        } else {
          out += replacement_character;
          // The decoder's length decides how many bad bytes one replacement stands for. `i` is
          // already past them, so the `continue` avoids the ++i below, which would swallow the
          // next byte. The loop relies on that length being at least 1 to make progress.
          i += text::decode_utf8_step(std::string_view(utf8.data() + i, n - i)).length;
          run = i;
          continue;
        }
    }
    ++i;
    run = i;
  }
  out.append(utf8.data() + run, n - run);
  out.push_back('"');
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The scientific form of to_chars gives the shortest round-trip digits
  // as d[.ddd]e±XX; we only lay them out.
  char text[40];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  assert(result.ec == std::errc());
  const char* p = text;
  // Taking the sign from the text rather than comparing with zero keeps negative zero, which comes
  // out as -0.0.
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // A double needs at most 17 significant digits to round-trip, so the buffer has room to spare.
  char digits[24];
  std::size_t count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;
  int exponent = 0;
  for (; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      // 250 arrives as 2.5e+02: digits "25", exponent 2, so whole is 3 and one zero is padded to
      // give 250.0. For 1234.5 whole is 4 of five digits, and the point goes after the fourth.
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (count <= whole) {
        out.append(digits, count);
        out.append(whole - count, '0');
        // The ".0" lets a reader that tells integers from floats, as nlohmann does, take the
        // number back as a float.
        out += ".0";
      } else {
        out.append(digits, whole);
        out.push_back('.');
        out.append(digits + whole, count - whole);
      }
    } else {
      out += "0.";
      // 0.00015 has exponent -4, so three zeros follow the point before the digits 15.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
    }
    return;
  }
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits + 1, count - 1);
  }
  out.push_back('e');
  out.push_back(negative_exponent ? '-' : '+');
  char exponent_text[8];
  // to_chars pads the exponent to two digits; writing it again from the integer drops the padding,
  // so 1.5e-07 becomes 1.5e-7.
  const auto end = std::to_chars(exponent_text, exponent_text + sizeof exponent_text,
                                 negative_exponent ? -exponent : exponent);
  out.append(exponent_text, end.ptr);
}

void append_json_integer(std::string& out, std::int64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value);
  out.append(text, end.ptr);
}

void append_json_unsigned(std::string& out, std::uint64_t value) {
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value);
  out.append(text, end.ptr);
}

// [SECTION] JsonWriter

void JsonWriter::new_line(int level) {
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(level) * 2, ' ');
}

void JsonWriter::before_value() {
  // A value after a key follows the colon directly; its comma and line break were already written
  // ahead of the key.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (has_items_[depth_ - 1]) out_.push_back(',');
  has_items_[depth_ - 1] = true;
  if (layout_ == Layout::indented) new_line(depth_);
}

void JsonWriter::open(char bracket) {
  // This runs before depth_ grows, so the comma and indentation are those of the enclosing level.
  before_value();
  assert(depth_ < max_depth &&
         "JsonWriter nests at most 256 levels; write deep trees with append_json_tree");
  out_.push_back(bracket);
  // The bit may still be set from an earlier container at the same level, which would put a comma
  // before the first item.
  has_items_[depth_] = false;
  ++depth_;
}

void JsonWriter::close(char bracket) {
  assert(depth_ > 0 && !after_key_ && "JsonWriter: close without open, or a key without value");
  // Once lowered, depth_ is both the index of the closing level's bit and the indentation of its
  // bracket.
  --depth_;
  if (layout_ == Layout::indented && has_items_[depth_]) new_line(depth_);
  out_.push_back(bracket);
}

void JsonWriter::key(std::string_view name) {
  assert(depth_ > 0 && !after_key_ &&
         "JsonWriter: a key belongs inside an object, before its value");
  before_value();
  append_json_string(out_, name);
  if (layout_ == Layout::indented) {
    out_ += ": ";
  } else {
    out_.push_back(':');
  }
  // Set only after before_value has run, so that the key gets the separator and the coming value
  // skips it.
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
}

void JsonWriter::value(double number) {
  before_value();
  append_json_number(out_, number);
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

}  // namespace tarvelin::platform::json
