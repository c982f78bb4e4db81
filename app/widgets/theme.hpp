#pragma once

// The three themes and their ten-colour palettes. The current theme is one
// process-wide value that every view reads while drawing; apply_theme sets it
// and styles ImGui from the same palette.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvelin::app {

enum class Theme : std::uint8_t { Dark = 0, Light = 1, Contrast = 2 };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Slots in palette order; the numbers are the ones other views name.
struct Palette {
  Rgba background;  // 0: panels, the deepest level
  Rgba surface;     // 1: windows, cards, input fields
  Rgba raised;      // 2: idle buttons, open menus
  Rgba border;      // 3: frames, separators, hovered and pressed buttons
  Rgba text;        // 4
  Rgba text_weak;   // 5: secondary and hint text
  Rgba error;       // 6
  Rgba warning;     // 7
  Rgba ok;          // 8
  Rgba accent;      // 9: selection, links, focus
};

const Palette& palette(Theme theme);

// "light" and "contrast" exactly; anything else is dark.
Theme theme_from_setting(std::string_view name);
// Any stored index other than 1 or 2 reads as dark.
Theme theme_from_index(std::uint8_t index);

// UI thread only: sets the current theme and styles the current ImGui context.
void apply_theme(Theme theme);
Theme current_theme();
const Palette& current_palette();

// What a text or a mark says, as one palette colour each: text, text_weak,
// ok, warning, error, accent. Views map their own states onto these.
enum class Tone : std::uint8_t { Text, Weak, Good, Warning, Bad, Accent };
Rgba tone_colour(const Palette& p, Tone tone);

// The status ranks the views share: 0 failed, 1 warning, 2 other, 3 ready;
// any other value reads as other.
Tone rank_tone(std::uint8_t rank);

// The selection fill: the accent with each premultiplied channel scaled by
// 0.45 and rounded. ImGui blends straight alpha, so the style gets the
// un-premultiplied form of this.
Rgba selection_fill(const Palette& p);

ImU32 to_u32(Rgba colour);
ImVec4 to_vec4(Rgba colour);
// Premultiplied channels back to straight alpha, as ImGui blends.
ImVec4 premultiplied_to_vec4(Rgba colour);

}  // namespace tarvelin::app
