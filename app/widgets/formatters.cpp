/*
 * Turns raw amounts into short display text. Durations, periods and windows take their wording
 * from the language's catalogue, while CPU and byte amounts use fixed unit symbols. The optional
 * amounts first pass a filter that turns missing and non-finite values into a dash. Units are
 * chosen from the unrounded value, so a figure just under a limit can round up to it and keep the
 * smaller unit.
 */
#include "app/widgets/formatters.hpp"

#include <fmt/format.h>
#include <array>
#include <charconv>
#include <cmath>

namespace tarvelin::app {
namespace {

// Shown for an unknown amount, to keep it distinct from a real zero.
constexpr std::string_view em_dash = "\xE2\x80\x94";

// NaN and the infinities would print as "nan" or "inf"; they carry no amount.
std::optional<double> finite(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Halves away from zero, and never "-0".
double round_half_away(double value) {
  // std::round(-0.4) is -0.0, which compares equal to 0.0 and is replaced by it.
  const double rounded = std::round(value);
  return rounded == 0.0 ? 0.0 : rounded;
}

// Expects a value already rounded: the format alone would print 2.5 as "2", whereas
// round_half_away makes it 3.
std::string whole(double value) { return fmt::format("{:.0f}", value); }

// 1250 gives "1.2 vCPU", 9960 gives "10.0 vCPU" and 10400 gives "10 vCPU".
std::string vcpu(double millicores) {
  // fmt rounds the exact binary value, ties to the even digit.
  const double cores = millicores / 1000.0;
  if (cores >= 10.0) return fmt::format("{:.0f} vCPU", cores);
  return fmt::format("{:.1f} vCPU", cores);
}

}  // namespace

// Shows at most two units and cuts off the rest without rounding: 61,999 ms is one minute and one
// second, and 3,725,000 ms is one hour and two minutes.
std::string format_duration_ms(Language language, std::uint64_t ms) {
  if (ms < 1000) {
    const std::string value = std::to_string(ms);
    return tr_format(tr(language, "durationMs"), {{"value", value}});
  }
  const std::uint64_t s = ms / 1000;
  const std::uint64_t m = ms / 60'000;
  std::string text;
  if (ms >= 3'600'000) {
    text = tr_count(language, "diagAgeHours", ms / 3'600'000);
    if (m % 60 != 0) text += " " + tr_count(language, "diagAgeMinutes", m % 60);
  } else if (ms >= 60'000) {
    text = tr_count(language, "diagAgeMinutes", m);
    if (s != m * 60) text += " " + tr_count(language, "diagAgeSeconds", s % 60);
  } else {
    text = tr_count(language, "diagAgeSeconds", s);
  }
  return text;
}

std::string localize_period(Language language, std::string_view code) {
  std::size_t digits = 0;
  while (digits < code.size() && code[digits] >= '0' && code[digits] <= '9') ++digits;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(code.data(), code.data() + digits, n);
  // Rejects codes without leading digits and numbers too large for 64 bits; they are returned
  // unchanged, as are unknown suffixes such as in "5min".
  if (digits == 0 || error != std::errc{} || end != code.data() + digits) {
    return std::string(code);
  }
  const std::string_view suffix = code.substr(digits);
  if (suffix == "d") return tr_count(language, "diagAgeDays", n);
  if (suffix == "h") return tr_count(language, "diagAgeHours", n);
  if (suffix == "m") return tr_count(language, "diagAgeMinutes", n);
  return std::string(code);
}

std::string format_cpu_cores(std::optional<double> millicores) {
  const auto value = finite(millicores);
  if (!value) return std::string(em_dash);
  if (*value == 0.0) return "0";
  // 999.6 prints as "1000m" and 0.3 as "0m"; only an exact zero loses its unit.
  if (*value < 1000.0) return whole(round_half_away(*value)) + "m";
  return vcpu(*value);
}

std::string format_cpu_millicores(std::optional<double> millicores) {
  const auto value = finite(millicores);
  if (!value) return std::string(em_dash);
  const double v = *value;
  if (v == 0.0) return "0m";
  // Small values keep a decimal only if it matters: 2.3 gives "2.3m", but 2.04 is within 0.05 of a
  // whole number and gives "2m".
  if (v < 10.0 && std::abs(v - std::round(v)) > 0.05) return fmt::format("{:.1f}m", v);
  if (v < 1000.0) return whole(round_half_away(v)) + "m";
  return vcpu(v);
}

std::string format_window(Language language, std::int64_t seconds) {
  const double value = static_cast<double>(seconds);
  // Hours are used below two days: 171,000 s is 47.5 hours and shows as 48, while 172,800 s shows
  // as 2 days.
  if (seconds < 172'800) {
    const std::string count = fmt::format("{}", std::llround(value / 3600.0));
    return tr_format(tr(language, "diagTimelineWindowHours"), {{"count", count}});
  }
  const std::string count = fmt::format("{}", std::llround(value / 86'400.0));
  return tr_format(tr(language, "diagAgeDays"), {{"count", count}});
}

std::string format_byte_size(std::optional<double> bytes) {
  constexpr std::array<std::string_view, 6> units = {"B", "Ki", "Mi", "Gi", "Ti", "Pi"};
  const auto value = finite(bytes);
  if (!value) return std::string(em_dash);
  double x = *value;
  if (x == 0.0) return "0";
  std::size_t unit = 0;
  // Stops at the last unit, so 1024 Pi stays in Pi. 1536 becomes 1.5 Ki, and from 100 upwards the
  // decimal is dropped.
  while (x >= 1024.0 && unit + 1 < units.size()) {
    x /= 1024.0;
    ++unit;
  }
  if (unit == 0 || x >= 100.0) return fmt::format("{:.0f} {}", x, units[unit]);
  return fmt::format("{:.1f} {}", x, units[unit]);
}

}  // namespace tarvelin::app
