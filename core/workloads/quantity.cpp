/*
 * Converts quantity texts to numbers, CPU to millicores and memory to bytes. The two public
 * functions trim the text and pick a factor from its suffix; scaled then has read_number parse
 * what is left and applies the factor. Text that does not fit, or a result that is not finite,
 * gives no value.
 */
#include "core/workloads/quantity.hpp"

#include <locale.h>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/text/utf8.hpp"

namespace tarvelin::core {
namespace {

// Filtering characters first keeps out words that from_chars would accept, such as "inf" and
// "nan".
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Out-of-range answers of from_chars do not say whether the value overflowed
// or underflowed; strtod in the C locale does (an underflow reads as a tiny
// or zero value, which is finite and therefore kept).
std::optional<double> read_out_of_range(std::string_view number) {
  // Created once and kept for the life of the process. A fixed locale matters because plain strtod
  // follows the process locale, where the decimal mark may be a comma.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (c_locale == locale_t{}) return std::nullopt;
  const std::string copy(number);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, c_locale);
  // 1e400 reads as infinity and is refused, while 1e-400 reads as zero and is kept.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The whole text must read as one decimal number; one leading "+" is allowed.
std::optional<double> read_number(std::string_view number) {
  if (number.empty()) return std::nullopt;
  for (const char c : number) {
    if (!is_number_char(c)) return std::nullopt;
  }
  std::string_view digits = number;
  // from_chars does not take a leading "+", so it is removed here. The second check stops "+-5"
  // from passing as -5.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::general);
  // Catches partial reads: "1e" stops after the 1 and "1.2.3" before the second point.
  if (end != digits.data() + digits.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) return read_out_of_range(digits);
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> scaled(std::string_view number, double factor, bool divide) {
  const auto value = read_number(number);
  if (!value) return std::nullopt;
  // Small units divide by a whole factor because 1e-3 and 1e-6 have no exact double.
  const double result = divide ? *value / factor : *value * factor;
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

}  // namespace

std::optional<double> cpu_quantity_millicores(std::string_view text) {
  const std::string_view trimmed = platform::text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  const std::string_view head = trimmed.substr(0, trimmed.size() - 1);
  // "250m" gives 250, "1500000n" gives 1.5 and a bare "2" gives 2000. A lone "m" leaves an empty
  // head, which read_number refuses.
  switch (trimmed.back()) {
    case 'm':
      return scaled(head, 1.0, false);
    case 'n':
      return scaled(head, 1'000'000.0, true);
    case 'u':
      return scaled(head, 1'000.0, true);
    default:
      return scaled(trimmed, 1'000.0, false);
  }
}

std::optional<double> memory_quantity_bytes(std::string_view text) {
  const std::string_view trimmed = platform::text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;

  struct Suffix {
    std::string_view text;
    double factor;
  };
  static constexpr std::array<Suffix, 6> binary = {{
      {"Ki", 1024.0},
      {"Mi", 1048576.0},
      {"Gi", 1073741824.0},
      {"Ti", 1099511627776.0},
      {"Pi", 1125899906842624.0},
      {"Ei", 1152921504606846976.0},
  }};
  static constexpr std::array<Suffix, 7> decimal = {{
      {"k", 1e3},
      {"K", 1e3},
      {"M", 1e6},
      {"G", 1e9},
      {"T", 1e12},
      {"P", 1e15},
      {"E", 1e18},
  }};

  if (trimmed.size() >= 2) {
    for (const auto& suffix : binary) {
      if (trimmed.ends_with(suffix.text)) {
        // "512Mi" becomes 512 * 1048576 = 536870912.
        return scaled(trimmed.substr(0, trimmed.size() - 2), suffix.factor, false);
      }
    }
  }
  const std::string_view head = trimmed.substr(0, trimmed.size() - 1);
  for (const auto& suffix : decimal) {
    // A final "E" is a suffix, not an exponent: "1E" is 1e18, whereas "1E3" ends in a digit and
    // falls through to be read as 1000.
    if (trimmed.ends_with(suffix.text)) return scaled(head, suffix.factor, false);
  }
  // Here "m" means thousandths of a byte, so "1500m" is 1.5.
  if (trimmed.back() == 'm') return scaled(head, 1'000.0, true);
  return scaled(trimmed, 1.0, false);
}

}  // namespace tarvelin::core
