#pragma once

// What get_object leaves out of an object: managedFields, the
// last-applied annotation and, unless the user allows them, secret values.

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvelin::core::mcp {

// The key of a ConfigMap value that likely holds a credential.
bool is_sensitive_key(std::string_view key);

// Secret data and stringData, and ConfigMap data and binaryData whose key is
// sensitive, become "<redacted N bytes>" (N: the bytes of the value's text).
void redact_secret_values(nlohmann::json& object, std::string_view kind);

void strip_object_noise(nlohmann::json& object, std::string_view kind, bool expose_secret_values);

}  // namespace tarvelin::core::mcp
