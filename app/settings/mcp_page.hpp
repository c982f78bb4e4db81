#pragma once

// The MCP section of the settings window: the HTTP server switch, port,
// status and access token; which contexts clients may read and the two
// safety switches; ready client configurations for stdio and HTTP.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/widgets/confirm_dialog.hpp"
#include "app/widgets/i18n.hpp"
#include "core/config/settings.hpp"
#include "core/mcp/gui_server.hpp"
#include "core/mcp/snippets.hpp"
#include "platform/async/channel.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

// What the page keeps between frames besides the server's own state.
struct McpPageState {
  enum class ContextLoad { NotRequested, Loading, Loaded, LoadFailed };
  ContextLoad context_list = ContextLoad::NotRequested;
  std::vector<std::string> context_names;
  std::string context_error;
  std::optional<platform::async::Receiver<Result<std::vector<std::string>>>> context_receiver;
  std::optional<std::string> port_text;
  std::optional<ConfirmRequest> pending_confirmation;
  std::optional<std::pair<platform::ui::Clock::time_point, core::mcp::McpClientKind>> snippet_copy;
  std::optional<platform::ui::Clock::time_point> token_copied_at;
  bool http_transport = false;  // stdio at every start
  // The sealed file is read once, not on every frame.
  bool token_load_tried = false;
};

void mcp_settings_page(platform::ui::Frame& frame, Language language, core::AppSettings& working,
                       core::mcp::McpUiState& state, McpPageState& page);

// A port text the field accepts: 1024 to 65535, blanks around, an optional '+'.
std::optional<std::uint16_t> mcp_port_from_text(std::string_view text);

// "59s", "1min", "1h", "1d" by the whole seconds elapsed.
std::string call_age_text(Language language, std::int64_t seconds);

}  // namespace tarvelin::app
