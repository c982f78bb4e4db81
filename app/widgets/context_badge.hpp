#pragma once

// The square badge of a kubeconfig context: an environment class read from
// the name picks a hue range, a hash of the name the hue and a mirrored 4x4
// pattern; production contexts get a ring. Everything derives from the name,
// so a context looks the same everywhere, every run, on every machine.

#include <array>
#include <cstdint>
#include <string_view>

#include "app/widgets/theme.hpp"

namespace tarvelin::app {

enum class EnvironmentClass : std::uint8_t {
  Production,
  Staging,
  Development,
  LocalCluster,
  Other
};

struct ContextColours {
  Rgba tile;       // dark
  Rgba cell;       // light
  Rgba highlight;  // a neighbouring hue, lighter still
  bool operator==(const ContextColours&) const = default;
};

// 32-bit FNV-1a over the name's UTF-16 code units.
std::uint32_t context_name_hash(std::string_view name);

EnvironmentClass context_environment(std::string_view name);
ContextColours context_colours(std::string_view name);

// Which of the 16 pattern cells are filled, row by row from the top.
using BadgeCells = std::array<std::array<bool, 4>, 4>;
BadgeCells context_badge_cells(std::string_view name);

// RGB of an HSL colour (hue in degrees, saturation and lightness 0..1),
// channels rounded half away from zero; alpha 255.
Rgba hsl_to_rgb(float hue, float saturation, float lightness);

// Draws the badge into a square of `size` points at the cursor; true while
// hovered. The badge is not clickable.
bool context_badge(std::string_view name, float size);

}  // namespace tarvelin::app
