/*
 * Bundles the HTTP server's state with the settings page's state, so the frame step and the drawn
 * section share one server, while users of the header see only an incomplete type.
 */
#include "app/settings/mcp_shell.hpp"

#include "app/settings/mcp_page.hpp"
#include "core/mcp/gui_server.hpp"

namespace tarvelin::app {

struct McpShell {
  core::mcp::McpUiState server;
  McpPageState page;
};

std::shared_ptr<McpShell> make_mcp_shell() { return std::make_shared<McpShell>(); }

void mcp_frame_step(McpShell& shell, const core::AppSettings& settings) {
  core::mcp::start_mcp_http_server(shell.server, settings);
}

void draw_mcp_settings_section(McpShell& shell, platform::ui::Frame& frame, Language language,
                               core::AppSettings& working) {
  mcp_settings_page(frame, language, working, shell.server, shell.page);
}

}  // namespace tarvelin::app
