/*
 * Turns the text of a resource quantity into a double by looking at its end first: the suffix
 * picks a scale, and what stands before it goes through read_number to parse_quantity_number. The
 * whole-quantity readers at the bottom differ only in the trimming, the suffix tables and the
 * Strict value they hand to read_cpu or read_memory. Standard passes infinite values on; Diagnosis
 * checks the bytes before parsing and finiteness after it. Apart from constant tables, calls share
 * only a C locale handle made on first need.
 */
#include "core/cluster/quantity.hpp"

#include <locale.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <system_error>

#include "platform/text/utf8.hpp"

namespace tarvelin::core {
namespace {

// lower_word must already be in lower case, since only text is folded. The folding covers ASCII
// letters alone and does not consult the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Judges single bytes, not their order, so "+-.e" passes as well as "1e+3"; from_chars decides
// later whether they form a number.
bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// from_chars leaves the value untouched when it is out of range and does not
// say which way; strtod in the C locale gives infinity or the tiny value.
double read_out_of_range(std::string_view number) {
  // Made on the first call and kept for the life of the process, so later calls create no further
  // handles.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(number);
  if (c_locale == locale_t{}) return std::strtod(copy.c_str(), nullptr);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// How strictly a rule set reads its number part.
enum class Strict : bool { Standard, Diagnosis };

// Diagnosis checks the bytes first, which keeps out the words inf and nan, and the value
// afterwards, because "1e999" has only permitted bytes yet reads as infinity.
std::optional<double> read_number(std::string_view text, Strict strict) {
  if (strict == Strict::Diagnosis) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      if (!is_number_byte(c)) return std::nullopt;
    }
  }
  auto value = parse_quantity_number(text);
  if (strict == Strict::Diagnosis && value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

struct Suffix {
  std::string_view text;
  double factor;  // per step
  int steps;      // how many times the factor is applied
};

// Stepwise multiplication, not one multiplication by the combined power:
// the last bits of large quantities depend on it.
double stepped(double value, const Suffix& suffix) {
  // For "2Mi" the factor is 1024 with 2 steps, so 2 becomes 2048 and then 2097152.
  for (int i = 0; i < suffix.steps; ++i) value *= suffix.factor;
  return value;
}

// The spans only refer to the constant tables below, so building a rule set for each call copies
// no suffixes.
struct MemoryRules {
  std::span<const Suffix> binary;   // two bytes, tested first
  std::span<const Suffix> decimal;  // the last byte
  bool milli = false;               // "m" means thousandths of a byte
  Strict strict = Strict::Standard;
};

// A finite number can still overflow when scaled: "1e300E" is 1e300 times 1e18, beyond a double's
// limit of about 1.8e308, so Diagnosis gives nothing.
std::optional<double> finite_if(Strict strict, double value) {
  if (strict == Strict::Diagnosis && !std::isfinite(value)) return std::nullopt;
  return value;
}

// The first suffix that matches settles the reading: when the number before it is bad, the result
// is nothing, with no second attempt. "Ki" alone leaves an empty number and so reads as nothing.
std::optional<double> read_memory(std::string_view text, const MemoryRules& rules) {
  if (text.size() >= 2) {
    for (const auto& suffix : rules.binary) {
      if (!text.ends_with(suffix.text)) continue;
      auto value = read_number(text.substr(0, text.size() - 2), rules.strict);
      if (!value) return std::nullopt;
      return finite_if(rules.strict, stepped(*value, suffix));
    }
  }
  if (text.empty()) return std::nullopt;
  const std::string_view head = text.substr(0, text.size() - 1);
  for (const auto& suffix : rules.decimal) {
    if (text.back() != suffix.text.front()) continue;
    auto value = read_number(head, rules.strict);
    if (!value) return std::nullopt;
    return finite_if(rules.strict, stepped(*value, suffix));
  }
  // Dividing cannot make a finite number infinite, so finite_if is not needed here. "500m" gives
  // 0.5 bytes.
  if (rules.milli && text.back() == 'm') {
    auto value = read_number(head, rules.strict);
    if (!value) return std::nullopt;
    return *value / 1000.0;
  }
  return read_number(text, rules.strict);
}

// The divisor turns the suffix's unit into millicores: "250000000n" over 1,000,000 is 250, and
// "1500u" over 1,000 is 1.5. Without a suffix the cores are multiplied, "1.5" giving 1500, and
// only that path can overflow, hence its finite_if.
std::optional<double> read_cpu(std::string_view text, Strict strict) {
  if (text.empty()) return std::nullopt;
  double divisor = 0;
  switch (text.back()) {
    case 'n':
      divisor = 1'000'000;
      break;
    case 'u':
      divisor = 1'000;
      break;
    case 'm':
      divisor = 1;
      break;
    default: {
      auto cores = read_number(text, strict);
      if (!cores) return std::nullopt;
      return finite_if(strict, *cores * 1000);
    }
  }
  auto value = read_number(text.substr(0, text.size() - 1), strict);
  if (!value) return std::nullopt;
  return *value / divisor;
}

// read_memory cuts off exactly two bytes for a binary suffix, so each text here must be two bytes
// long.
constexpr std::array<Suffix, 4> binary_small{
    {{"Ki", 1024, 1}, {"Mi", 1024, 2}, {"Gi", 1024, 3}, {"Ti", 1024, 4}}};
// Only the first byte of a decimal suffix is compared, so these texts must stay one byte long.
constexpr std::array<Suffix, 4> decimal_small{
    {{"K", 1000, 1}, {"M", 1000, 2}, {"G", 1000, 3}, {"T", 1000, 4}}};
// Powers of 1024 are exact either way; the decimal ones are single factors.
constexpr std::array<Suffix, 6> binary_wide{{{"Ki", 1024, 1},
                                             {"Mi", 1024, 2},
                                             {"Gi", 1024, 3},
                                             {"Ti", 1024, 4},
                                             {"Pi", 1024, 5},
                                             {"Ei", 1024, 6}}};
constexpr std::array<Suffix, 7> decimal_wide{{{"k", 1e3, 1},
                                              {"K", 1e3, 1},
                                              {"M", 1e6, 1},
                                              {"G", 1e9, 1},
                                              {"T", 1e12, 1},
                                              {"P", 1e15, 1},
                                              {"E", 1e18, 1}}};

}  // namespace

std::optional<double> parse_quantity_number(std::string_view text) {
  bool negative = false;
  // The sign is taken off here because from_chars refuses a leading plus.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a minus by itself, so "+-5" would pass without this test. A lone sign
  // leaves empty text and reads as nothing too.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") ||
      equals_ignoring_case(text, "nan")) {
    // from_chars reads these words, but also "nan(...)", which is no number here.
  } else {
    for (char c : text) {
      if (!is_number_byte(c)) return std::nullopt;
    }
  }
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // The whole text must be used up: "1e" stops before the "e" and is refused. An out-of-range
  // number is consumed in full, so it gets past this test to the branch below.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = read_out_of_range(text);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The parsed text no longer had its sign, so it is applied here, to infinity as well: "-1e999"
  // gives minus infinity.
  return negative ? -value : value;
}

std::optional<double> parse_cpu_quantity(std::string_view text) {
  return read_cpu(text, Strict::Standard);
}

std::optional<double> parse_memory_quantity(std::string_view text) {
  return read_memory(text, {binary_small, decimal_small, false, Strict::Standard});
}

std::optional<double> cpu_quantity_millicores(std::string_view text) {
  // Trimming has to come first because the last byte picks the suffix. White space inside, as in
  // "250 m", is still refused by the byte check.
  return read_cpu(platform::text::trim_white_space(text), Strict::Diagnosis);
}

std::optional<double> memory_quantity_bytes(std::string_view text) {
  return read_memory(platform::text::trim_white_space(text),
                     {binary_wide, decimal_wide, true, Strict::Diagnosis});
}

}  // namespace tarvelin::core
