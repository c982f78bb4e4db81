/*
 * Decodes, checks, cuts, trims and lower-cases UTF-8 that may be ill-formed. The scanning loops
 * rest on decode_utf8_step, which advances at least one byte on non-empty input, so they always
 * end. Strict functions stop at the first invalid step, while the others count or replace it and
 * go on. ICU does the Unicode lower-casing and decomposition, and its callers repair the text
 * first, so it sees only well-formed input.
 */
#include "platform/text/utf8.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>

#include <climits>
#include <cstdint>
#include <string>

namespace tarvelin::platform::text {
namespace {

// What a lead byte allows: the sequence length and the range of the second byte. Later bytes are
// always 0x80..0xBF.
struct LeadInfo {
  std::size_t length = 0;  // 0: the byte cannot start a sequence
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

// Well-formed sequences after the Unicode table of UTF-8 byte ranges; the
// narrowed second-byte ranges exclude overlongs, surrogates and > U+10FFFF.
LeadInfo lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  // 0x80..0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms of
  // ASCII.
  if (b < 0xC2) return {};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  // ED A0 80 would decode to U+D800, the first surrogate, so the second byte stops at 0x9F.
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  // F4 90 80 80 would be 0x110000, one past the last code point.
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes) {
  if (bytes.empty()) return {replacement_character, 0, false};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const LeadInfo info = lead_info(lead);
  if (info.length == 1) return {static_cast<char32_t>(lead), 1, true};
  if (info.length == 0) return {replacement_character, 1, false};

  // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, leaving 2; the loop
  // then appends six bits per byte and ends at 0x20AC.
  char32_t scalar = lead & (0xFFu >> (info.length + 1));
  for (std::size_t i = 1; i < info.length; ++i) {
    // The length covers just the bytes accepted so far, here and on a bad byte below. In E2 82 41
    // the step takes two bytes, and 41 is decoded afresh as 'A'.
    if (i >= bytes.size()) return {replacement_character, i, false};
    const auto b = static_cast<unsigned char>(bytes[i]);
    const unsigned char low = i == 1 ? info.second_low : 0x80;
    const unsigned char high = i == 1 ? info.second_high : 0xBF;
    if (b < low || b > high) return {replacement_character, i, false};
    scalar = (scalar << 6) | (b & 0x3Fu);
  }
  return {scalar, info.length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8_step(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

Result<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each scalar takes at least one byte, so the byte count is an upper bound.
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const Utf8Step step = decode_utf8_step(bytes.substr(offset));
    if (!step.valid) {
      return fail("invalid UTF-8 sequence at byte " + std::to_string(offset));
    }
    out.push_back(step.scalar);
    offset += step.length;
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = decode_utf8_step(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      // The replacement takes three bytes, so the output can outgrow the input and the space
      // reserved for it.
      append_utf8(out, replacement_character);
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t scalar) {
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) {
    scalar = replacement_character;
  }
  const auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (scalar < 0x80) {
    put(scalar);
  } else if (scalar < 0x800) {
    // The lead byte takes the high bits and each following byte six more: U+00E9 becomes C3 A9.
    put(0xC0 | (scalar >> 6));
    put(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    put(0xE0 | (scalar >> 12));
    put(0x80 | ((scalar >> 6) & 0x3F));
    put(0x80 | (scalar & 0x3F));
  } else {
    put(0xF0 | (scalar >> 18));
    put(0x80 | ((scalar >> 12) & 0x3F));
    put(0x80 | ((scalar >> 6) & 0x3F));
    put(0x80 | (scalar & 0x3F));
  }
}

std::size_t count_scalars(std::string_view utf8) {
  std::size_t count = 0;
  while (!utf8.empty()) {
    utf8.remove_prefix(decode_utf8_step(utf8).length);
    ++count;
  }
  return count;
}

// The result is a view into the caller's bytes, valid only as long as they are. An ill-formed
// subpart uses up one scalar of the limit, as in count_scalars.
std::string_view cut_scalars(std::string_view utf8, std::size_t max_scalars) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < max_scalars && end < utf8.size(); ++n) {
    end += decode_utf8_step(utf8.substr(end)).length;
  }
  return utf8.substr(0, end);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, the zero width space, lies just past this range and does not count as white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space_start(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const Utf8Step step = decode_utf8_step(utf8.substr(begin));
    // An ill-formed byte counts as content and ends the trimming.
    if (!step.valid || !is_white_space(step.scalar)) break;
    begin += step.length;
  }
  return utf8.substr(begin);
}

std::string_view trim_white_space_end(std::string_view utf8) {
  // Walk forward so that ill-formed bytes never get split from behind.
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Utf8Step step = decode_utf8_step(utf8.substr(at));
    at += step.length;
    // Moves end only past content, so blanks inside the text survive: "a b  " leaves end at 3.
    // Text of blanks alone leaves it at 0.
    if (!step.valid || !is_white_space(step.scalar)) end = at;
  }
  return utf8.substr(0, end);
}

std::string_view trim_white_space(std::string_view utf8) {
  return trim_white_space_end(trim_white_space_start(utf8));
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences are never in A..Z, so UTF-8 text stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_lowercase(std::string_view utf8) {
  // Declared at function level because utf8 may come to view it and is used until the return.
  std::string lossy;
  if (!is_valid_utf8(utf8)) {
    lossy = utf8_lossy(utf8);
    utf8 = lossy;
  }
  const std::string_view whole = utf8;
  std::string out;
  out.reserve(utf8.size());
  // ICU takes 32-bit lengths; longer texts go in pieces cut at scalar bounds.
  constexpr std::size_t piece = std::size_t{1} << 30;
  while (!utf8.empty()) {
    // A scalar takes at most four bytes, so a quarter of the limit in scalars cannot exceed the
    // limit in bytes.
    const std::string_view part = utf8.size() <= piece ? utf8 : cut_scalars(utf8, piece / 4);
    // The sink appends to out, which joins the pieces in order.
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(part.data(), static_cast<std::int32_t>(part.size())),
                              sink, nullptr, status);
    // Starts over from the whole text, since out may already hold earlier pieces.
    if (U_FAILURE(status)) return ascii_lowercase(whole);  // only on allocation failure
    utf8.remove_prefix(part.size());
  }
  return out;
}

std::string unicode_nfd(std::string_view utf8) {
  std::string lossy;
  if (!is_valid_utf8(utf8)) {
    lossy = utf8_lossy(utf8);
    utf8 = lossy;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  constexpr std::size_t piece = std::size_t{1} << 30;
  // Without a normalizer, or past 2^30 bytes, the repaired text is returned without being
  // decomposed.
  if (U_FAILURE(status) || utf8.size() > piece) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  icu::StringByteSink<std::string> sink(&out);
  nfd->normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())), sink,
                     nullptr, status);
  if (U_FAILURE(status)) return std::string(utf8);  // only on allocation failure
  return out;
}

}  // namespace tarvelin::platform::text
