#pragma once

// `tarvelin mcp`: MCP over standard input and output, one JSON-RPC message
// per line each way; human-readable lines go to standard error only.

#include <cstddef>

#include "core/mcp/protocol.hpp"

namespace tarvelin::core::mcp {

inline constexpr std::size_t stdio_message_limit = 4194304;

// The settings file read afresh. A missing file gives the built-in values; a
// file that cannot be read or parsed gives the last good snapshot of this
// process, or one that exposes no context, never the defaults (which would
// expose every context).
McpSettingsSnapshot load_mcp_settings_snapshot();

// Serves until end of input (status 0); 1 when the runtime cannot start.
// `input` and `output` are file descriptors (0 and 1 for the command).
int serve_mcp_stdio(int input, int output);
int serve_mcp_stdio();

}  // namespace tarvelin::core::mcp
