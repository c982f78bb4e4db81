#pragma once

// Readers of Kubernetes resource quantities ("250m", "1.5", "512Mi", "1G").
// One number reader and one suffix table serve two rule sets:
//
// - parse_cpu_quantity / parse_memory_quantity, which the graph, the pod
//   metrics tab and the MCP tools share so every view shows the same figure:
//   a fixed small set of suffixes (memory "Ki".."Ti" and "K".."T", CPU "n",
//   "u", "m"), nothing around the number, no rounding; anything else reads
//   as nothing.
// - cpu_quantity_millicores / memory_quantity_bytes (also named
//   quantity_to_millicores / quantity_to_bytes), the diagnosis and object
//   rows' readers: surrounding white space ignored, only digits, "+", "-",
//   "." and "e"/"E" in the number, a finite result, and the wider memory
//   suffixes ("k", "P", "E", "Pi", "Ei", and "m" for thousandths).
//
// All are pure, allocation-free on the usual path, and never fail.

#include <optional>
#include <string_view>

namespace tarvelin::core {

// The number part of a quantity as a standard decimal floating-point reader
// takes it: an optional sign, digits with an optional point and exponent, or
// inf/infinity/nan in any case; nothing around it. Out of range reads as
// infinity (or a tiny value), as strtod does.
std::optional<double> parse_quantity_number(std::string_view text);

// Millicores: "n" / 1e6, "u" / 1e3, "m" as is, a bare number is cores.
std::optional<double> parse_cpu_quantity(std::string_view text);

// Bytes: "Ki".."Ti" powers of 1024, "K".."T" powers of 1000, else bytes.
// "k", "P", "E", "Pi", "Ei" and "m" are not suffixes here.
std::optional<double> parse_memory_quantity(std::string_view text);

// Millicores: "m" as is, "n" / 1e6, "u" / 1e3, no suffix = cores x 1000.
std::optional<double> cpu_quantity_millicores(std::string_view text);

// Bytes: Ki..Ei powers of 1024; then k, K, M, G, T, P, E powers of 1000
// (so "1E" is 1e18 bytes, not an exponent); then "m" / 1000; else bytes.
std::optional<double> memory_quantity_bytes(std::string_view text);

// The names the diagnosis code uses for the same two readers.
inline std::optional<double> quantity_to_millicores(std::string_view text) {
  return cpu_quantity_millicores(text);
}
inline std::optional<double> quantity_to_bytes(std::string_view text) {
  return memory_quantity_bytes(text);
}

}  // namespace tarvelin::core
