#pragma once

// The small quantity readers that the graph, the pod metrics tab and the MCP
// tools share, so every view shows the same figure for the same text. They
// know only a fixed set of suffixes; anything else reads as nothing. Pure,
// allocation-free and never rounding.

#include <optional>
#include <string_view>

namespace tarvelin::core {

// Millicores: "n" / 1e6, "u" / 1e3, "m" as is, a bare number is cores.
std::optional<double> parse_cpu_quantity(std::string_view text);

// Bytes: "Ki".."Ti" powers of 1024, "K".."T" powers of 1000, else bytes.
// "k", "P", "E", "Pi", "Ei" and "m" are not suffixes here.
std::optional<double> parse_memory_quantity(std::string_view text);

// The number part of a quantity: an optional sign, digits with an optional
// point and exponent, or inf/infinity/nan in any case; nothing around it.
std::optional<double> parse_quantity_number(std::string_view text);

}  // namespace tarvelin::core
