#pragma once

// The command line's one word: a first argument of exactly "mcp" serves MCP
// on standard input and output instead of opening the window.

#include <optional>
#include <span>
#include <string_view>

namespace tarvelin::app {

// True when the first argument after the program name is exactly "mcp";
// later arguments are ignored.
bool is_mcp_command(std::span<const char* const> argv);

// Serves MCP on stdio until the client goes; the exit status.
int serve_mcp_stdio();

// The exit status of the MCP mode, or none when the window should start.
std::optional<int> run_mcp_subcommand(std::span<const char* const> argv);

}  // namespace tarvelin::app
