#pragma once

// Lenient readers shared by the diagnosis sources (not a public header: it
// pulls in nlohmann/json). A member that is missing or of another JSON type
// reads as absent, never as an error.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/lenient.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core::diag_read {

namespace pj = platform::json;
using nlohmann::json;

template <class... Keys>
const json* member(const json& root, const Keys&... keys) {
  return pj::present_at(root, keys...);
}

template <class... Keys>
std::optional<std::string> opt_text(const json& root, const Keys&... keys) {
  if (auto text = pj::opt_str_at(root, keys...)) return std::string(*text);
  return std::nullopt;
}

template <class... Keys>
std::string text_or(const json& root, std::string_view fallback, const Keys&... keys) {
  return std::string(pj::opt_str_at(root, keys...).value_or(fallback));
}

// A text that is present and not empty.
template <class... Keys>
std::optional<std::string> non_empty_text(const json& root, const Keys&... keys) {
  auto text = pj::opt_str_at(root, keys...);
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

inline std::int32_t clamp_i32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

template <class... Keys>
std::optional<std::int32_t> opt_i32(const json& root, const Keys&... keys) {
  if (auto value = pj::opt_int_at(root, keys...)) return clamp_i32(*value);
  return std::nullopt;
}

// A time member that does not read as RFC 3339 counts as absent, as a typed
// decode would drop it.
template <class... Keys>
std::optional<platform::text::Instant> opt_instant(const json& root, const Keys&... keys) {
  const auto text = pj::opt_str_at(root, keys...);
  if (!text) return std::nullopt;
  auto instant = platform::text::parse_rfc3339(*text);
  if (!instant) return std::nullopt;
  return *instant;
}

template <class... Keys>
std::optional<std::string> opt_time_text(const json& root, const Keys&... keys) {
  if (auto instant = opt_instant(root, keys...)) return platform::text::rfc3339_z(*instant);
  return std::nullopt;
}

// "kind/name" of a reference, "Unknown" for a missing kind.
inline std::string kind_slash_name(const json& reference) {
  return text_or(reference, "Unknown", "kind") + "/" + text_or(reference, "", "name");
}

// The name of the first owner reference whose kind is exactly `kind`.
inline std::optional<std::string> owner_named(const json& object, std::string_view kind) {
  for (const json& owner : pj::arr_at(object, "metadata", "ownerReferences")) {
    if (pj::opt_str_at(owner, "kind") == kind) return text_or(owner, "", "name");
  }
  return std::nullopt;
}

}  // namespace tarvelin::core::diag_read
