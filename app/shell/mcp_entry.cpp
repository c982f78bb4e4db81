#include "app/shell/mcp_entry.hpp"

#include <cstdio>

namespace tarvelin::app {

bool is_mcp_command(std::span<const char* const> argv) {
  return argv.size() >= 2 && argv[1] != nullptr && std::string_view(argv[1]) == "mcp";
}

int serve_mcp_stdio() {
  // Replaced by the MCP server's stdio transport when it lands.
  std::fputs("Error: the MCP server is not part of this build yet\n", stderr);
  return 1;
}

std::optional<int> run_mcp_subcommand(std::span<const char* const> argv) {
  if (!is_mcp_command(argv)) return std::nullopt;
  return serve_mcp_stdio();
}

}  // namespace tarvelin::app
