#pragma once

// The window's MCP state behind a light header: the HTTP server the frame
// update keeps in step with the settings, and the settings page's state.

#include <memory>

#include "app/widgets/i18n.hpp"
#include "core/config/settings.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct McpShell;

std::shared_ptr<McpShell> make_mcp_shell();

// Once per frame: starts, stops or restarts the HTTP server as the live
// settings say and hands their MCP choices to its tool calls.
void mcp_frame_step(McpShell& shell, const core::AppSettings& settings);

// The MCP section of the settings window, drawn on the window's working copy.
void draw_mcp_settings_section(McpShell& shell, platform::ui::Frame& frame, Language language,
                               core::AppSettings& working);

}  // namespace tarvelin::app
