/*
 * Translates between presets, setting texts and label keys through one table that the three public
 * lookups scan, so a preset's texts are changed in one row.
 */
#include "app/services/layout_preset.hpp"

namespace tarvelin::app {

namespace {

struct PresetRow {
  LayoutPreset preset;
  std::string_view name;
  std::string_view label_key;
};

// None has no row, which is why both text lookups return an empty view for it.
constexpr std::array<PresetRow, 8> preset_rows = {{
    {LayoutPreset::Tabs, "tabs", "layoutTabs"},
    {LayoutPreset::Horizontal, "horizontal", "layoutHorizontal"},
    {LayoutPreset::Vertical, "vertical", "layoutVertical"},
    {LayoutPreset::TwoCols, "2-cols", "layout2Cols"},
    {LayoutPreset::ThreeCols, "3-cols", "layout3Cols"},
    {LayoutPreset::TwoRows, "2-rows", "layout2Rows"},
    {LayoutPreset::Grid2x2, "grid-2x2", "layoutGrid2x2"},
    {LayoutPreset::MainSide, "main-side", "layoutMainSide"},
}};

// The pointer refers to the static table, so it stays valid after the call; callers must handle
// null.
const PresetRow* row_of(LayoutPreset preset) {
  for (const auto& row : preset_rows) {
    if (row.preset == preset) return &row;
  }
  return nullptr;
}

}  // namespace

LayoutPreset parse_layout_preset(std::string_view text) {
  for (const auto& row : preset_rows) {
    // The match is exact and case-sensitive: "2-cols" gives TwoCols, "2-Cols" falls through to
    // None.
    if (row.name == text) return row.preset;
  }
  return LayoutPreset::None;
}

std::string_view layout_preset_name(LayoutPreset preset) {
  const PresetRow* row = row_of(preset);
  return row ? row->name : std::string_view{};
}

std::string_view layout_preset_label_key(LayoutPreset preset) {
  const PresetRow* row = row_of(preset);
  return row ? row->label_key : std::string_view{};
}

}  // namespace tarvelin::app
