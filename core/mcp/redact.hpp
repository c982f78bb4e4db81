#pragma once

// What get_object leaves out of an object: managedFields, the
// last-applied annotation and, unless the user allows them, secret values.

#include <nlohmann/json.hpp>

#include <string_view>

namespace tarvelin::core::mcp {

// Secret values are redacted by the rule the assistant uses too (core/ai).

void strip_object_noise(nlohmann::json& object, std::string_view kind, bool expose_secret_values);

}  // namespace tarvelin::core::mcp
