#pragma once

// The section bodies of the settings window and the default-namespaces
// picker; settings_window.cpp calls them, the tests draw them.

#include <imgui.h>

#include "app/settings/settings_window.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"

namespace tarvelin::app {

// The hint of an empty model field for a provider ("opus" in Claude Code's
// Other field); empty for none.
std::string_view ai_model_hint(core::AiProvider provider);

// Which of Claude Code's model buttons show as selected, and whether the free
// model field shows: the model is compared trimmed and lower-cased.
struct ClaudeModelButtons {
  bool opus = false;
  bool sonnet = false;
  bool haiku = false;
  bool other = false;
  bool free_field = false;
  friend bool operator==(const ClaudeModelButtons&, const ClaudeModelButtons&) = default;
};
ClaudeModelButtons claude_model_buttons(std::string_view model, bool other_mode);

// Draws the current section; any other index draws the first.
void settings_section_body(SettingsWindowState& state, platform::ui::Frame& frame,
                           Language language, const SettingsScope& scope, McpShell& mcp);

void collector_section(SettingsWindowState& state, platform::ui::Frame& frame, Language language,
                       const SettingsScope& scope);

void namespaces_picker(SettingsWindowState& state, platform::ui::Frame& frame, Language language);

// The index of the canvas a refused save names while the status stands.
std::optional<std::size_t> missing_title_canvas(const SettingsWindowState& state);

}  // namespace tarvelin::app
