/*
 * Maps a theme to its palette and turns palette colours into what ImGui draws with. Settings and
 * stored numbers are first reduced to one of the three themes, apply_theme stores the result in
 * the shared atomic and rebuilds the whole ImGui style from it, and current_palette reads it back
 * for views that paint by hand. A view that draws before the first apply_theme gets the dark
 * palette, since the atomic starts at 0.
 */
#include "app/widgets/theme.hpp"

#include <atomic>
#include <cmath>

namespace tarvelin::app {

namespace {

// Takes 0xRRGGBB and gives an opaque colour; the casts keep the low eight bits, so 0x427FF7
// becomes 66, 127, 247.
constexpr Rgba hex(std::uint32_t v) {
  return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
              static_cast<std::uint8_t>(v), 255};
}

// Rows follow the numbers of Theme and columns the field order of Palette, so a new theme or slot
// has to be inserted at the matching place.
constexpr std::array<Palette, 3> palettes{{
    {hex(0x121216), hex(0x18181E), hex(0x202028), hex(0x30303A), hex(0xE6E6EC), hex(0x8C8C98),
     hex(0xE85858), hex(0xE6AA3C), hex(0x58BE82), hex(0x427FF7)},
    {hex(0xFAFAFA), hex(0xF4F4F5), hex(0xEBEBEC), hex(0xDADADE), hex(0x09090B), hex(0x55555F),
     hex(0xBE2229), hex(0xAE6800), hex(0x007F34), hex(0x1F5ED9)},
    {hex(0x000000), hex(0x0D0D0D), hex(0x242424), hex(0x737373), hex(0xFFFFFF), hex(0xC4C4C4),
     hex(0xFF3D44), hex(0xFFC800), hex(0x19DC43), hex(0x4393FF)},
}};

// Written and read on the UI thread; atomic only so a stray reader elsewhere
// is not a data race.
std::atomic<std::uint8_t> current{0};

}  // namespace

const Palette& palette(Theme theme) {
  // Passing through theme_from_index keeps a Theme cast from a stray number from indexing past the
  // three rows.
  return palettes[static_cast<std::size_t>(theme_from_index(static_cast<std::uint8_t>(theme)))];
}

Theme theme_from_setting(std::string_view name) {
  if (name == "light") return Theme::Light;
  if (name == "contrast") return Theme::Contrast;
  return Theme::Dark;
}

Theme theme_from_index(std::uint8_t index) {
  return index == 1 ? Theme::Light : index == 2 ? Theme::Contrast : Theme::Dark;
}

Theme current_theme() { return theme_from_index(current.load(std::memory_order_relaxed)); }

const Palette& current_palette() { return palette(current_theme()); }

Rgba tone_colour(const Palette& p, Tone tone) {
  switch (tone) {
    case Tone::Weak:
      return p.text_weak;
    case Tone::Good:
      return p.ok;
    case Tone::Warning:
      return p.warning;
    case Tone::Bad:
      return p.error;
    case Tone::Accent:
      return p.accent;
    case Tone::Text:
      break;
  }
  return p.text;
}

// Rank 2 shares the default branch, so "other" and unknown ranks look the same.
Tone rank_tone(std::uint8_t rank) {
  switch (rank) {
    case 0:
      return Tone::Bad;
    case 1:
      return Tone::Warning;
    case 3:
      return Tone::Good;
    default:
      return Tone::Weak;
  }
}

Rgba selection_fill(const Palette& p) {
  // For the dark accent 66, 127, 247, 255 this gives 30, 57, 111, 115; alpha shrinks with the
  // colour, which makes the result premultiplied.
  auto scale = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::lround(c * 0.45)); };
  return Rgba{scale(p.accent.r), scale(p.accent.g), scale(p.accent.b), scale(p.accent.a)};
}

ImU32 to_u32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

ImVec4 to_vec4(Rgba c) {
  return ImVec4(static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f,
                static_cast<float>(c.b) / 255.0f, static_cast<float>(c.a) / 255.0f);
}

ImVec4 premultiplied_to_vec4(Rgba c) {
  // A fully transparent colour has no straight form, and the division below would be by zero.
  if (c.a == 0) return ImVec4(0, 0, 0, 0);
  const float a = static_cast<float>(c.a) / 255.0f;
  auto channel = [&](std::uint8_t v) {
    // Divides alpha back out: 30 with alpha 115 gives about 0.26, close to the accent's own
    // 66/255. The clamp catches a channel larger than its alpha.
    return std::fmin(static_cast<float>(v) / 255.0f / a, 1.0f);
  };
  return ImVec4(channel(c.r), channel(c.g), channel(c.b), a);
}

void apply_theme(Theme theme) {
  theme = theme_from_index(static_cast<std::uint8_t>(theme));
  // Relaxed order is enough because the palettes are constants; no other data is published along
  // with this value.
  current.store(static_cast<std::uint8_t>(theme), std::memory_order_relaxed);
  const Palette& p = palette(theme);

  // The style is built aside from ImGui's defaults and assigned as a whole at the end, so nothing
  // of the previous theme or of a direct edit to the live style survives a switch.
  ImGuiStyle style;
  if (theme == Theme::Light) {
    ImGui::StyleColorsLight(&style);
  } else {
    // Contrast also starts from the dark preset, which supplies the colours not set below.
    ImGui::StyleColorsDark(&style);
  }
  ImVec4* c = style.Colors;
  const ImVec4 transparent(0, 0, 0, 0);

  c[ImGuiCol_Text] = to_vec4(p.text);
  c[ImGuiCol_TextDisabled] = to_vec4(p.text_weak);
  // Panels are the deepest level; floating windows, cards and fields sit on surface.
  c[ImGuiCol_WindowBg] = to_vec4(p.background);
  c[ImGuiCol_ChildBg] = transparent;
  c[ImGuiCol_PopupBg] = to_vec4(p.surface);
  c[ImGuiCol_MenuBarBg] = to_vec4(p.surface);
  c[ImGuiCol_TableRowBgAlt] = to_vec4(p.surface);
  c[ImGuiCol_TableHeaderBg] = to_vec4(p.surface);
  c[ImGuiCol_TitleBg] = to_vec4(p.surface);
  c[ImGuiCol_TitleBgActive] = to_vec4(p.surface);
  c[ImGuiCol_TitleBgCollapsed] = to_vec4(p.surface);
  // Non-interactive frames and separators.
  c[ImGuiCol_Border] = to_vec4(p.border);
  c[ImGuiCol_BorderShadow] = transparent;
  c[ImGuiCol_Separator] = to_vec4(p.border);
  c[ImGuiCol_TableBorderStrong] = to_vec4(p.border);
  c[ImGuiCol_TableBorderLight] = to_vec4(p.border);
  // Text fields and plots are the extreme background.
  c[ImGuiCol_FrameBg] = to_vec4(p.surface);
  c[ImGuiCol_FrameBgHovered] = to_vec4(p.border);
  c[ImGuiCol_FrameBgActive] = to_vec4(p.border);
  // Idle, hovered and pressed buttons; open menus and combos use raised.
  c[ImGuiCol_Button] = to_vec4(p.raised);
  c[ImGuiCol_ButtonHovered] = to_vec4(p.border);
  c[ImGuiCol_ButtonActive] = to_vec4(p.border);
  c[ImGuiCol_Header] = to_vec4(p.raised);
  c[ImGuiCol_HeaderHovered] = to_vec4(p.border);
  c[ImGuiCol_HeaderActive] = to_vec4(p.border);
  c[ImGuiCol_Tab] = to_vec4(p.raised);
  c[ImGuiCol_TabHovered] = to_vec4(p.border);
  c[ImGuiCol_TabActive] = to_vec4(p.border);
  c[ImGuiCol_TabUnfocused] = to_vec4(p.raised);
  c[ImGuiCol_TabUnfocusedActive] = to_vec4(p.raised);
  c[ImGuiCol_ScrollbarBg] = transparent;
  c[ImGuiCol_ScrollbarGrab] = to_vec4(p.raised);
  c[ImGuiCol_ScrollbarGrabHovered] = to_vec4(p.border);
  c[ImGuiCol_ScrollbarGrabActive] = to_vec4(p.border);
  // Selected text is the one entry that starts premultiplied, so it needs the converter that
  // divides alpha out.
  c[ImGuiCol_TextSelectedBg] = premultiplied_to_vec4(selection_fill(p));
  c[ImGuiCol_NavHighlight] = to_vec4(p.accent);
  // ImGui's presets wash the backdrop of a modal in light grey, which reads
  // as a glare over dark panels; a shade of black dims every theme alike.
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, theme == Theme::Light ? 0.30f : 0.50f);

  style.WindowRounding = 6;
  style.PopupRounding = 6;
  style.ChildRounding = 4;
  style.FrameRounding = 4;
  style.GrabRounding = 4;
  style.TabRounding = 4;
  style.ScrollbarRounding = 4;
  style.FrameBorderSize = 0;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(8, 3);
  style.WindowPadding = ImVec2(16, 16);
  style.ItemSpacing = ImVec2(8, 6);
  style.ItemInnerSpacing = ImVec2(6, 4);
  style.AntiAliasedLines = true;
  style.AntiAliasedFill = true;
  ImGui::GetStyle() = style;
}

}  // namespace tarvelin::app
