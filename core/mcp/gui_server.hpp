#pragma once

// The HTTP server of the running window: started, restarted and stopped by
// the frame update as the settings change, with the settings its tool calls
// see kept in step every frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

#include "core/config/settings.hpp"
#include "core/mcp/http.hpp"
#include "core/mcp/protocol.hpp"
#include "platform/async/runtime.hpp"

namespace tarvelin::core::mcp {

struct HttpStopped {};
struct HttpListening {
  std::uint16_t port = 0;
};
struct HttpPortInUse {
  std::uint16_t port = 0;
};
struct HttpFailed {
  std::string text;
};
using McpHttpStatus = std::variant<HttpStopped, HttpListening, HttpPortInUse, HttpFailed>;

struct SharedSnapshot {
  mutable std::shared_mutex mutex;
  McpSettingsSnapshot value;
};

McpSettingsSnapshot gui_mcp_settings_snapshot(const SharedSnapshot& shared);

struct McpUiState {
  std::unique_ptr<platform::async::Runtime> runtime;
  std::optional<std::string> token;
  std::optional<std::string> token_error;
  McpHttpStatus http_status = HttpStopped{};
  std::uint16_t attempted_port = 0;
  std::shared_ptr<SharedSnapshot> snapshot = std::make_shared<SharedSnapshot>();
  std::shared_ptr<McpHttpServer> server;
  std::shared_ptr<McpServerStatus> status;
  std::optional<bool> applied_enabled;
  std::uint16_t applied_port = 0;
  // The settings page's cached masked token and its context list.
  std::optional<std::string> masked_token;

  McpUiState() = default;
  McpUiState(const McpUiState&) = delete;
  McpUiState& operator=(const McpUiState&) = delete;
  ~McpUiState();
};

platform::async::Runtime& mcp_http_runtime(McpUiState& state);

// Once per frame on the GUI thread; never blocks on the server.
void start_mcp_http_server(McpUiState& state, const AppSettings& settings);

// The listener's state as the page shows it: a server whose accept loop has
// ended is not listening, whatever the last start said.
McpHttpStatus current_http_status(const McpUiState& state);

// A new token for the running server too, with no restart.
void regenerate_mcp_token(McpUiState& state);

}  // namespace tarvelin::core::mcp
