#pragma once

// Short display texts of durations, period codes, CPU amounts and byte sizes.
// Pure functions of their arguments and the language. An absent value, NaN or
// an infinity shows as the em dash "—".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/widgets/i18n.hpp"

namespace tarvelin::app {

// 850 -> "850 ms", 61'000 -> "1min 1s", 3'660'000 -> "1h 1min" (in English).
std::string format_duration_ms(Language language, std::uint64_t ms);

// "30m" -> "30min", "7d" -> "7d"; a code that is not digits and one of d, h, m
// comes back unchanged.
std::string localize_period(Language language, std::string_view code);

// Millicores as "250m", "1.5 vCPU", "12 vCPU"; exactly zero is "0".
std::string format_cpu_cores(std::optional<double> millicores);

// Millicores as "0.3m", "250m", "1.0 vCPU", "12 vCPU"; zero is "0m".
std::string format_cpu_millicores(std::optional<double> millicores);

// A history window's length: "{count} h" below 48 hours, else "{count}d",
// the count rounded.
std::string format_window(Language language, std::int64_t seconds);

// Bytes in binary units without a trailing "B": "1023 B", "1.5 Ki", "100 Ki",
// "1024 Pi"; zero is "0".
std::string format_byte_size(std::optional<double> bytes);

}  // namespace tarvelin::app
