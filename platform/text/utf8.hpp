#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::platform::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

// One step of decoding. An ill-formed sequence yields U+FFFD with `valid`
// false and `length` covering its maximal subpart (at least one byte), so
// that lossy decoding replaces each maximal subpart by exactly one U+FFFD.
struct Utf8Step {
  char32_t scalar = replacement_character;
  std::size_t length = 0;
  bool valid = false;
};

// Decodes the scalar at the start of `bytes`; length 0 only for empty input.
Utf8Step decode_utf8_step(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Strict decoding; the error names the byte offset of the first bad sequence.
Result<std::u32string> decode_utf8(std::string_view bytes);

// Replaces every maximal subpart of an ill-formed sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `scalar`; surrogates and values past U+10FFFF
// are written as U+FFFD.
void append_utf8(std::string& out, char32_t scalar);

// Scalar values, counting each ill-formed subpart as one (as U+FFFD would).
std::size_t count_scalars(std::string_view utf8);

// The longest prefix holding at most `max_scalars` scalar values; never
// splits a sequence.
std::string_view cut_scalars(std::string_view utf8, std::size_t max_scalars);

// Unicode White_Space property (25 code points).
bool is_white_space(char32_t scalar);

// Removes leading and trailing White_Space scalars.
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_white_space_start(std::string_view utf8);
std::string_view trim_white_space_end(std::string_view utf8);

// Maps A-Z only; every other byte is kept.
std::string ascii_lowercase(std::string_view text);

// Full Unicode lower-casing, independent of locale (final sigma included).
// Ill-formed input is made lossy first.
std::string unicode_lowercase(std::string_view utf8);

// Unicode canonical decomposition (NFD). Ill-formed input is made lossy first.
std::string unicode_nfd(std::string_view utf8);

}  // namespace tarvelin::platform::text
