#pragma once

// The dock layout presets the menu bar offers and the settings name.

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvelin::app {

// One byte; 0 means no preset.
enum class LayoutPreset : std::uint8_t {
  None = 0,
  Tabs = 1,
  Horizontal = 2,
  Vertical = 3,
  TwoCols = 4,
  ThreeCols = 5,
  TwoRows = 6,
  Grid2x2 = 7,
  MainSide = 8,
};

// In the order the layout list shows them.
inline constexpr std::array<LayoutPreset, 8> offered_layout_presets = {
    LayoutPreset::Tabs,    LayoutPreset::Horizontal, LayoutPreset::Vertical,
    LayoutPreset::TwoCols, LayoutPreset::ThreeCols,  LayoutPreset::TwoRows,
    LayoutPreset::Grid2x2, LayoutPreset::MainSide,
};

// "tabs", "horizontal", "vertical", "2-cols", "3-cols", "2-rows", "grid-2x2",
// "main-side" exactly; any other text is None.
LayoutPreset parse_layout_preset(std::string_view text);
// The setting's text of a preset; empty for None and unknown bytes.
std::string_view layout_preset_name(LayoutPreset preset);
// "layoutTabs" ...; empty for None and unknown bytes.
std::string_view layout_preset_label_key(LayoutPreset preset);

}  // namespace tarvelin::app
