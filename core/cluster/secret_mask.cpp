/*
 * Overwrites a Secret's values in place, keeping the keys. mask_secret_values checks the object's
 * kind, sends data and stringData through one map routine that differs only in how sizes are
 * counted, then handles the annotation itself. No state is kept between calls, but a second pass
 * would measure the placeholders, not the values.
 */
#include "core/cluster/secret_mask.hpp"

#include <nlohmann/json.hpp>

namespace tarvelin::core {
namespace {

std::string placeholder_for(std::string_view placeholder, std::size_t size) {
  std::string out(placeholder);
  const std::string_view key = "{size}";
  // Only the first "{size}" is filled in; a placeholder without one comes back unchanged.
  if (const auto at = out.find(key); at != std::string::npos)
    out.replace(at, key.size(), std::to_string(size));
  return out;
}

// Every value of the map, whatever its JSON type: a damaged Secret must not
// show a value because it is not a text.
bool mask_map(nlohmann::json& map, std::string_view placeholder, bool base64) {
  if (!map.is_object()) return false;
  bool masked = false;
  for (auto& [key, value] : map.items()) {
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // A value that is not a string is measured by its JSON dump: 12345 in stringData counts as 5.
    value = placeholder_for(placeholder, base64 ? base64_decoded_size(text) : text.size());
    masked = true;
  }
  return masked;
}

}  // namespace

bool is_secret_object(const nlohmann::json& object) {
  if (!object.is_object()) return false;
  const auto kind = object.find("kind");
  const auto version = object.find("apiVersion");
  // A kind or apiVersion that is not a string compares unequal rather than throwing.
  return kind != object.end() && *kind == "Secret" && version != object.end() && *version == "v1";
}

std::size_t base64_decoded_size(std::string_view text) {
  std::size_t symbols = 0;
  for (char c : text) {
    if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    ++symbols;
  }
  // Multiplying before dividing keeps short tails: "YQ==" has 2 symbols, and 2 * 3 / 4 gives 1
  // byte.
  return symbols * 3 / 4;
}

bool mask_secret_values(nlohmann::json& object, std::string_view placeholder) {
  if (!is_secret_object(object)) return false;
  bool masked = false;
  if (auto data = object.find("data"); data != object.end())
    masked |= mask_map(*data, placeholder, true);
  if (auto data = object.find("stringData"); data != object.end())
    masked |= mask_map(*data, placeholder, false);
  auto metadata = object.find("metadata");
  if (metadata != object.end() && metadata->is_object()) {
    auto annotations = metadata->find("annotations");
    if (annotations != metadata->end() && annotations->is_object()) {
      auto applied = annotations->find(std::string(last_applied_annotation));
      if (applied != annotations->end()) {
        // Measured before the assignment below replaces the text.
        const std::size_t size = applied->is_string()
                                     ? applied->get_ref<const std::string&>().size()
                                     : applied->dump().size();
        *applied = placeholder_for(placeholder, size);
        masked = true;
      }
    }
  }
  return masked;
}

}  // namespace tarvelin::core
