#pragma once

// Paste-ready MCP client configurations for stdio and for the loopback
// HTTP server.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelin::core::mcp {

enum class McpClientKind { ClaudeCodeCommand, ClaudeCodeJson, ClaudeDesktop, Cursor };

// The environment variables the HTTP snippets read the token from, so it
// stays out of process arguments and out of project files.
inline constexpr std::string_view token_variable = "TARVELIN_MCP_TOKEN";
inline constexpr std::string_view auth_header_variable = "TARVELIN_MCP_AUTH";

struct SnippetInput {
  std::string exe_path;
  std::string token;
  std::optional<std::string> kubeconfig;
  std::uint16_t port = 47821;
};

std::string client_setup_snippets(McpClientKind kind, bool http, const SnippetInput& input);
std::string shell_quote(std::string_view text);
std::string pretty_json(const nlohmann::json& value);

}  // namespace tarvelin::core::mcp
