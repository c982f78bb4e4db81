/*
 * Builds the text a user pastes into an MCP client, for a server started over stdio or reached
 * over loopback HTTP. The shell command is returned early with its variable parts quoted; the
 * other kinds each fill one server object, which is wrapped and printed at the end. Depending on
 * the client, the token stands in the result itself or is replaced by the name of a variable.
 */
#include "core/mcp/snippets.hpp"

#include <algorithm>

namespace tarvelin::core::mcp {

using nlohmann::json;

// Empty text does not count as plain, so it comes out as '' and stays one argument of the command.
std::string shell_quote(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:=@").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string pretty_json(const json& value) {
  // Bytes that are not UTF-8 come out as U+FFFD; the default handler would throw.
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string client_setup_snippets(McpClientKind kind, bool http, const SnippetInput& input) {
  const std::string url = "http://127.0.0.1:" + std::to_string(input.port) + "/mcp";
  const std::string bearer = "Bearer " + input.token;
  if (kind == McpClientKind::ClaudeCodeCommand) {
    if (http) {
      return "claude mcp add --transport http tarvelin " + url + " --header " +
             shell_quote("Authorization: " + bearer);
    }
    std::string env;
    if (input.kubeconfig) env = " --env " + shell_quote("KUBECONFIG=" + *input.kubeconfig);
    return "claude mcp add tarvelin" + env + " -- " + shell_quote(input.exe_path) + " mcp";
  }
  json server;
  if (!http) {
    server = {{"command", input.exe_path}, {"args", json::array({"mcp"})}};
    if (input.kubeconfig) server["env"] = {{"KUBECONFIG", *input.kubeconfig}};
  } else if (kind == McpClientKind::ClaudeCodeJson) {
    // A project file is often committed: it names the variable, not the token.
    server = {{"type", "http"},
              {"url", url},
              {"headers", {{"Authorization", "Bearer ${" + std::string(token_variable) + "}"}}}};
  } else if (kind == McpClientKind::Cursor) {
    server = {{"url", url}, {"headers", {{"Authorization", bearer}}}};
  } else {
    // mcp-remote reads the header from its environment, so the token is not
    // among the arguments every process on the machine can list.
    server = {{"command", "npx"},
              {"args", json::array({"-y", "mcp-remote", url, "--header",
                                    "Authorization:${" + std::string(auth_header_variable) + "}"})},
              {"env", {{auth_header_variable, bearer}}}};
  }
  return pretty_json({{"mcpServers", {{"tarvelin", std::move(server)}}}});
}

}  // namespace tarvelin::core::mcp
