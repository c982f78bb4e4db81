#pragma once

// The HTTP server's access token: "tarvelin_" and 64 hex digits, kept
// sealed in "mcp-token.enc" in the application directory.

#include <optional>
#include <string>

#include "platform/result.hpp"

namespace tarvelin::core::mcp {

// A new token, sealed and written atomically with mode 0600.
Result<std::string> create_mcp_token();
// The stored token; none for a missing, unreadable or foreign file.
std::optional<std::string> load_mcp_token();
// "tarvelin_", eight bullets and the last four characters.
std::string masked_token_text(std::string_view token);

}  // namespace tarvelin::core::mcp
