/*
 * Looks up members of a parsed tree by a path of keys and turns each mismatch into absence instead
 * of an exception. The typed readers first walk the path with find_path and then check the stored
 * type before reading it. Results that are pointers, views or references lead into the caller's
 * tree, except that obj_path and arr_path may hand out a static empty value.
 */
#include "platform/json/lenient.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace tarvelin::platform::json {

const nlohmann::json* unless_null(const nlohmann::json* node) noexcept {
  return node == nullptr || node->is_null() ? nullptr : node;
}

const nlohmann::json* find_path(const nlohmann::json& root, KeyPath path) noexcept {
  const nlohmann::json* node = &root;
  for (const std::string_view key : path) {
    // get_ptr gives null when the node is not an object, so a path that meets an array, a scalar
    // or a JSON null partway ends here.
    const auto* object = node->get_ptr<const nlohmann::json::object_t*>();
    if (object == nullptr) return nullptr;
    const auto it = object->find(key);  // transparent comparator: no string is built
    if (it == object->end()) return nullptr;
    node = &it->second;
  }
  return node;
}

std::optional<std::string_view> opt_str_path(const nlohmann::json& root, KeyPath path) noexcept {
  const auto* node = find_path(root, path);
  if (node == nullptr) return std::nullopt;
  const auto* text = node->get_ptr<const nlohmann::json::string_t*>();
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::int64_t> opt_int_path(const nlohmann::json& root, KeyPath path) noexcept {
  const auto* node = find_path(root, path);
  if (node == nullptr) return std::nullopt;
  // get_ptr<number_integer_t*> also answers for unsigned values, reading the
  // union's other member, so branch on the exact type.
  switch (node->type()) {
    case nlohmann::json::value_t::number_integer:
      return node->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto v = node->get<std::uint64_t>();
      // 9223372036854775808 is one above the int64 maximum; a plain cast would turn it into a
      // negative number.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> opt_double_path(const nlohmann::json& root, KeyPath path) noexcept {
  const auto* node = find_path(root, path);
  if (node == nullptr) return std::nullopt;
  switch (node->type()) {
    case nlohmann::json::value_t::number_float:
      return node->get<double>();
    case nlohmann::json::value_t::number_integer:
      // Integers beyond 2^53 may be rounded here: 9007199254740993 has no exact double.
      return static_cast<double>(node->get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return static_cast<double>(node->get<std::uint64_t>());
    default:
      return std::nullopt;
  }
}

std::optional<bool> opt_bool_path(const nlohmann::json& root, KeyPath path) noexcept {
  const auto* node = find_path(root, path);
  if (node == nullptr) return std::nullopt;
  // Testing the pointer, not the value, keeps a stored false distinct from an absent member.
  if (const auto* v = node->get_ptr<const nlohmann::json::boolean_t*>()) return *v;
  return std::nullopt;
}

const nlohmann::json& obj_path(const nlohmann::json& root, KeyPath path) noexcept {
  // Being static, the empty value outlives the call, so the returned reference stays valid for the
  // caller.
  static const nlohmann::json empty = nlohmann::json::object();
  const auto* node = find_path(root, path);
  return node != nullptr && node->is_object() ? *node : empty;
}

const nlohmann::json& arr_path(const nlohmann::json& root, KeyPath path) noexcept {
  static const nlohmann::json empty = nlohmann::json::array();
  const auto* node = find_path(root, path);
  // A missing member, a null or another type all give the empty array, so a caller's loop simply
  // runs zero times.
  return node != nullptr && node->is_array() ? *node : empty;
}

}  // namespace tarvelin::platform::json
