/*
 * Turns CPU and memory quantity texts into doubles: the end of the text selects a scale, and what
 * stands before the suffix goes to one shared number reader. A refusal by that reader is passed
 * straight up, so a text is read whole or not at all. The CPU path scales towards millicores, the
 * memory path towards bytes, and nothing is kept between calls.
 */
#include "core/workloads/quantity_simple.hpp"

#include <array>
#include <charconv>
#include <cstddef>

namespace tarvelin::core {

namespace {

// Only ASCII letters of the text are folded, so lower_word must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

double scaled(double value, double factor, int steps) {
  // One multiplication per step, not one by the combined power: the last
  // bits of large quantities depend on it.
  for (int i = 0; i < steps; ++i) value *= factor;
  return value;
}

}  // namespace

// The sign is taken off by hand because from_chars refuses a leading '+'. A second sign is then
// rejected here, otherwise "+-5" would read as -5.
std::optional<double> parse_quantity_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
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
  // A value out of range still reads (as inf or 0), as a standard parser does.
  if (ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return std::nullopt;
  return negative ? -value : value;
}

// "250m" gives 250 / 1 = 250, "1500u" gives 1500 / 1000 = 1.5, and "0.25" has no suffix and gives
// 0.25 * 1000 = 250.
std::optional<double> parse_cpu_quantity(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char last = text.back();
  double divisor = 0;
  switch (last) {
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
      auto cores = parse_quantity_number(text);
      if (!cores) return std::nullopt;
      return *cores * 1000;
    }
  }
  // A lone "m" leaves an empty text here, which the number reader refuses.
  auto value = parse_quantity_number(text.substr(0, text.size() - 1));
  if (!value) return std::nullopt;
  return *value / divisor;
}

std::optional<double> parse_memory_quantity(std::string_view text) {
  struct Suffix {
    std::string_view text;
    int steps;
  };
  // "512Mi" takes two steps: 512 * 1024 * 1024 = 536870912. No text can match both tables, since
  // these suffixes end in 'i'.
  static constexpr std::array<Suffix, 4> binary{{{"Ki", 1}, {"Mi", 2}, {"Gi", 3}, {"Ti", 4}}};
  static constexpr std::array<Suffix, 4> decimal{{{"K", 1}, {"M", 2}, {"G", 3}, {"T", 4}}};

  if (text.size() >= 2) {
    for (const auto& suffix : binary) {
      if (text.ends_with(suffix.text)) {
        auto value = parse_quantity_number(text.substr(0, text.size() - 2));
        if (!value) return std::nullopt;
        return scaled(*value, 1024, suffix.steps);
      }
    }
  }
  if (!text.empty()) {
    for (const auto& suffix : decimal) {
      if (text.back() == suffix.text.front()) {
        auto value = parse_quantity_number(text.substr(0, text.size() - 1));
        if (!value) return std::nullopt;
        return scaled(*value, 1000, suffix.steps);
      }
    }
  }
  // Other suffixes end up here and are refused: 'P' in "1Pi" is no number byte, and "1E" stops
  // from_chars before its end.
  return parse_quantity_number(text);
}

}  // namespace tarvelin::core
