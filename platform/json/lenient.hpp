#pragma once

// Lenient reads of Kubernetes object JSON. A member that is missing, or whose
// JSON type is not the one asked for, reads as absent; nothing throws and
// nothing is copied (texts are views into the tree, so the tree must outlive
// them).
//
//   str_at(pod, "metadata", "name")            -> "" when absent
//   opt_int_at(pod, "spec", "replicas")        -> std::nullopt when absent
//   for (const auto& c : arr_at(pod, "spec", "containers")) ...

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tarvelin::platform::json {

using KeyPath = std::initializer_list<std::string_view>;

// The value at the end of the path of object keys, or nullptr when a step is
// missing or is not an object. An empty path gives the root.
const nlohmann::json* find_path(const nlohmann::json& root, KeyPath path) noexcept;

std::optional<std::string_view> opt_str_path(const nlohmann::json& root, KeyPath path) noexcept;
// Integers only (a JSON number with a fraction or exponent is not one);
// unsigned values above the int64 range read as absent.
std::optional<std::int64_t> opt_int_path(const nlohmann::json& root, KeyPath path) noexcept;
// Any JSON number.
std::optional<double> opt_double_path(const nlohmann::json& root, KeyPath path) noexcept;
std::optional<bool> opt_bool_path(const nlohmann::json& root, KeyPath path) noexcept;
// The object or array at the path, else a shared empty one.
const nlohmann::json& obj_path(const nlohmann::json& root, KeyPath path) noexcept;
const nlohmann::json& arr_path(const nlohmann::json& root, KeyPath path) noexcept;

template <class... Keys>
const nlohmann::json* member_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return find_path(root, {std::string_view(keys)...});
}

// The member at the path, a JSON null counting as absent (the API writes
// null for unset optional fields).
// The node, or none for a JSON null.
const nlohmann::json* unless_null(const nlohmann::json* node) noexcept;

template <class... Keys>
const nlohmann::json* present_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return unless_null(member_at(root, keys...));
}

template <class... Keys>
std::optional<std::string_view> opt_str_at(const nlohmann::json& root,
                                           const Keys&... keys) noexcept {
  return opt_str_path(root, {std::string_view(keys)...});
}

template <class... Keys>
std::string_view str_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return opt_str_path(root, {std::string_view(keys)...}).value_or(std::string_view());
}

template <class... Keys>
std::optional<std::int64_t> opt_int_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return opt_int_path(root, {std::string_view(keys)...});
}

template <class... Keys>
std::int64_t int_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return opt_int_path(root, {std::string_view(keys)...}).value_or(0);
}

template <class... Keys>
std::optional<double> opt_double_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return opt_double_path(root, {std::string_view(keys)...});
}

template <class... Keys>
double double_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return opt_double_path(root, {std::string_view(keys)...}).value_or(0.0);
}

template <class... Keys>
std::optional<bool> opt_bool_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return opt_bool_path(root, {std::string_view(keys)...});
}

template <class... Keys>
bool bool_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return opt_bool_path(root, {std::string_view(keys)...}).value_or(false);
}

template <class... Keys>
const nlohmann::json& obj_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return obj_path(root, {std::string_view(keys)...});
}

template <class... Keys>
const nlohmann::json& arr_at(const nlohmann::json& root, const Keys&... keys) noexcept {
  return arr_path(root, {std::string_view(keys)...});
}

}  // namespace tarvelin::platform::json
