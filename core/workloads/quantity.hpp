#pragma once

// Readers of Kubernetes resource quantities ("250m", "1.5", "512Mi", "1G").
// Both ignore surrounding white space and give nothing for an empty text, a
// suffix without a number, any character outside digits, "+", "-", ".",
// "e" and "E" in the number, or a number that does not read or is not
// finite. They are pure and never fail.

#include <optional>
#include <string_view>

namespace tarvelin::core {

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
