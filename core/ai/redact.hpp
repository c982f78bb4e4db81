#pragma once

// The one rule by which secret values leave an object before anything shows
// it to an AI: the MCP tools and the assistant's bundle both use it.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::core::ai {

// The key of a ConfigMap value, or the name of an env entry, that likely
// holds a credential.
bool is_sensitive_key(std::string_view key);

// The values of a container's command or args whose flag name is sensitive:
// "--name=value" (or "-name=value") keeps "--name=", and "--name value"
// turns the next element when it is no flag itself. Words of a script inside
// one element ("sh -c '…'") are read the same way. A value that only refers
// to a variable ("$(DB_PASSWORD)") stays.
void redact_command_line(std::vector<std::string>& words);

// Secret data and stringData, ConfigMap data and binaryData whose key is
// sensitive, and a Pod's literal env values (containers and init containers)
// whose name is and its command and args as above, become "<redacted N
// bytes>" (N: the bytes of the value's text).
void redact_secret_values(nlohmann::json& object, std::string_view kind);

// The values above, and the same values inside the last-applied annotation
// of a Secret, ConfigMap or Pod (which repeats them); managedFields is dropped.
void redacted_object_yaml(std::string_view kind, nlohmann::json& object);

}  // namespace tarvelin::core::ai
