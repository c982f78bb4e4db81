#include "platform/json/number_range.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace tarvelin::platform::json {

bool number_overflows_double(std::string_view token) {
  const std::size_t e = token.find_first_of("eE");
  // DBL_MAX has 309 digits; a shorter token with no exponent always fits.
  if (e == std::string_view::npos && token.size() < 309) return false;
  double value = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), value);
  if (r.ec != std::errc::result_out_of_range) return false;
  // from_chars refuses both ends of the range; tell them apart by the
  // decimal exponent of the first significant digit.
  std::string_view mantissa = token.substr(0, e);
  if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = token.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
      digits.remove_prefix(1);
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  long long scale = 0;
  if (whole != "0") {
    scale = static_cast<long long>(whole.size()) - 1;
  } else if (dot != std::string_view::npos) {
    const std::size_t first = mantissa.substr(dot + 1).find_first_not_of('0');
    if (first == std::string_view::npos) return false;
    scale = -static_cast<long long>(first) - 1;
  }
  return scale + exponent > 0;
}

}  // namespace tarvelin::platform::json
