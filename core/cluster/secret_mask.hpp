#pragma once

// Secret values hidden before an object is shown or copied. A Secret's data
// and stringData values, and the last-applied annotation that repeats them,
// become a placeholder that gives only their size.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin::core {

// The annotation kubectl writes with a copy of the whole applied object.
inline constexpr std::string_view last_applied_annotation =
    "kubectl.kubernetes.io/last-applied-configuration";

// True for a core-group Secret ("v1", kind "Secret").
bool is_secret_object(const nlohmann::json& object);

// "{size}" in `placeholder` becomes the value's size in bytes: decoded bytes
// for a base64 data value, text bytes for stringData and the annotation.
// Returns whether anything was hidden; objects that are not Secrets are left
// alone.
bool mask_secret_values(nlohmann::json& object, std::string_view placeholder);

// Bytes that a base64 text decodes to (padding and white space not counted).
std::size_t base64_decoded_size(std::string_view text);

}  // namespace tarvelin::core
