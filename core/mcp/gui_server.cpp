/*
 * Keeps the window's MCP server in line with the settings. start_mcp_http_server first copies the
 * tool settings into a snapshot that calls read under a lock, then restarts the listener if its
 * switch or port changed. The token lives both in the UI state and in the running server, so
 * replacing it updates the two together.
 */
#include "core/mcp/gui_server.hpp"

#include "core/mcp/token.hpp"

namespace tarvelin::core::mcp {

// The copy is made while the shared lock is held, so a caller never sees half of an update.
McpSettingsSnapshot gui_mcp_settings_snapshot(const SharedSnapshot& shared) {
  std::shared_lock lock(shared.mutex);
  return shared.value;
}

McpUiState::~McpUiState() {
  if (server) server->stop();
  server.reset();
}

platform::async::Runtime& mcp_http_runtime(McpUiState& state) {
  if (!state.runtime) state.runtime = std::make_unique<platform::async::Runtime>("mcp-http", 2);
  return *state.runtime;
}

void start_mcp_http_server(McpUiState& state, const AppSettings& settings) {
  {
    std::unique_lock lock(state.snapshot->mutex);
    McpSettingsSnapshot& stored = state.snapshot->value;
    if (stored.contexts != settings.mcp.contexts ||
        stored.expose_secret_values != settings.mcp.expose_secret_values ||
        stored.allow_actions != settings.mcp.allow_actions) {
      stored.contexts = settings.mcp.contexts;
      stored.expose_secret_values = settings.mcp.expose_secret_values;
      stored.allow_actions = settings.mcp.allow_actions;
    }
  }
  // applied_enabled is empty before the first call, so that call gets past this test.
  if (state.applied_enabled && *state.applied_enabled == settings.mcp.http_enabled &&
      state.applied_port == settings.mcp.http_port) {
    return;
  }
  // Recorded before the attempt, so a failed start is not repeated every frame; it is tried again
  // once the switch or port changes.
  state.applied_enabled = settings.mcp.http_enabled;
  state.applied_port = settings.mcp.http_port;
  if (state.server) {
    state.server->stop();
    state.server.reset();
  }
  state.http_status = HttpStopped{};
  if (!settings.mcp.http_enabled) return;

  std::optional<std::string> token = load_mcp_token();
  if (!token) {
    auto created = create_mcp_token();
    if (!created) {
      state.token_error = created.error();
      state.http_status = HttpFailed{created.error()};
      state.attempted_port = settings.mcp.http_port;
      return;
    }
    token = std::move(*created);
  }
  state.token = *token;
  state.masked_token = masked_token_text(*token);
  state.token_error.reset();

  auto context = std::make_shared<McpServerContext>();
  // The lambda shares ownership of the snapshot, so calls read the current settings without a
  // restart.
  context->snapshot = [shared = state.snapshot] { return gui_mcp_settings_snapshot(*shared); };
  auto server_state = std::make_shared<HttpServerState>();
  server_state->context = context;
  server_state->port = settings.mcp.http_port;
  // Must precede start: check_bearer_token refuses every request while the token is empty.
  server_state->set_token(*token);
  auto started = McpHttpServer::start(mcp_http_runtime(state).executor(), server_state);
  if (!started) {
    state.attempted_port = settings.mcp.http_port;
    if (started.error().kind == McpHttpServer::BindFailure::PortInUse) {
      state.http_status = HttpPortInUse{settings.mcp.http_port};
    } else {
      state.http_status = HttpFailed{started.error().text};
    }
    return;
  }
  state.status = context->status;
  state.server = std::move(*started);
  state.http_status = HttpListening{settings.mcp.http_port};
}

McpHttpStatus current_http_status(const McpUiState& state) {
  // The stored status is left as it is; the failure is worked out at each call.
  if (std::holds_alternative<HttpListening>(state.http_status) &&
      (!state.server || !state.server->accepting())) {
    return HttpFailed{"the listener stopped accepting connections"};
  }
  return state.http_status;
}

void regenerate_mcp_token(McpUiState& state) {
  auto created = create_mcp_token();
  // On failure the old token stays in force, here and in the server.
  if (!created) {
    state.token_error = created.error();
    return;
  }
  state.token = *created;
  state.masked_token = masked_token_text(*created);
  state.token_error.reset();
  if (state.server) state.server->state()->set_token(*created);
}

}  // namespace tarvelin::core::mcp
