#pragma once

// The assistant's API key, sealed in "ai_api_key.enc" in the application
// directory; the settings window stores and clears it.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::core {

inline constexpr std::string_view ai_key_file_name = "ai_api_key.enc";

// None when the file is absent, too short, or cannot be unsealed.
std::optional<std::string> load_ai_api_key();

// A non-empty key is sealed and written (0600); an empty one removes the
// file, and a file that is already absent counts as removed.
Result<void> store_ai_api_key(std::string_view key);

}  // namespace tarvelin::core
