// The three palettes and what apply_theme does to ImGui's style. Expected
// colours are the palette table's values, hand-copied.
#include "app/widgets/theme.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/ui/headless.hpp"

namespace tarvelin::app {
namespace {

// Brings hex literals and ImGui's float colours to Rgba, so that palettes, tones and applied
// styles can be compared exactly. The tests first check the lookups that take a theme, tone or
// rank as an argument, which need no ImGui context. The last test creates a context, because
// apply_theme writes into ImGui's style and also sets what current_theme and current_palette
// return.
Rgba rgb(std::uint32_t v) {
  // The casts keep the low eight bits of each shift: 0x1F5ED9 gives 0x1F, then 0x1F5E cut to 0x5E,
  // then 0xD9.
  return Rgba{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
              static_cast<std::uint8_t>(v), 255};
}

Rgba from_vec4(const ImVec4& c) {
  // Adding 0.5 rounds to the nearest step. Plain truncation could turn a channel that comes back
  // as 249.99 into 249 and fail an exact comparison.
  auto ch = [](float f) { return static_cast<std::uint8_t>(f * 255.0f + 0.5f); };
  return Rgba{ch(c.x), ch(c.y), ch(c.z), ch(c.w)};
}

TEST(Theme, SettingNamesChooseTheThemeExactly) {
  // Matching is by the whole string and case-sensitive; whatever does not match gives Dark.
  const struct {
    const char* name;
    std::string setting;
    Theme expected;
  } cases[] = {
      {"light", "light", Theme::Light},
      {"contrast", "contrast", Theme::Contrast},
      {"dark", "dark", Theme::Dark},
      {"capital letter", "Light", Theme::Dark},
      {"unknown", "solarized", Theme::Dark},
      {"empty", "", Theme::Dark},
      {"trailing blank", "light ", Theme::Dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(theme_from_setting(c.setting), c.expected);
  }
  EXPECT_EQ(theme_from_index(7), Theme::Dark);
}

TEST(Theme, PalettesHoldTheTableColoursInSlotOrder) {
  const struct {
    Theme theme;
    std::uint32_t slots[10];
  } cases[] = {
      {Theme::Dark,
       {0x121216, 0x18181E, 0x202028, 0x30303A, 0xE6E6EC, 0x8C8C98, 0xE85858, 0xE6AA3C, 0x58BE82,
        0x427FF7}},
      {Theme::Light,
       {0xFAFAFA, 0xF4F4F5, 0xEBEBEC, 0xDADADE, 0x09090B, 0x55555F, 0xBE2229, 0xAE6800, 0x007F34,
        0x1F5ED9}},
      {Theme::Contrast,
       {0x000000, 0x0D0D0D, 0x242424, 0x737373, 0xFFFFFF, 0xC4C4C4, 0xFF3D44, 0xFFC800, 0x19DC43,
        0x4393FF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.theme));
    const Palette& p = palette(c.theme);
    // This order must match the columns of `slots` above, since the two are compared by index.
    const Rgba got[10] = {p.background, p.surface, p.raised,  p.border, p.text,
                          p.text_weak,  p.error,   p.warning, p.ok,     p.accent};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], rgb(c.slots[i])) << "slot " << i;
  }
}

// The dark accent 0x427FF7 is (66, 127, 247). Times 0.45 that is 29.7, 57.15 and 111.15, and alpha
// 255 becomes 114.75, which round to 30, 57, 111 and 115.
TEST(Theme, DarkSelectionIsTheAccentScaledByFortyFivePercent) {
  // Premultiplied (30, 57, 111, 115); ImGui blends straight alpha, and the
  // straight form blends to the same colour.
  EXPECT_EQ(selection_fill(palette(Theme::Dark)), (Rgba{30, 57, 111, 115}));
  const ImVec4 straight = premultiplied_to_vec4(Rgba{30, 57, 111, 115});
  // Straight red is 30/115, about 0.261. Multiplied by alpha 115/255 and by 255 it comes back to
  // 30.
  EXPECT_NEAR(straight.x * straight.w * 255, 30, 0.5);
  EXPECT_NEAR(straight.z * straight.w * 255, 111, 0.5);
  EXPECT_NEAR(straight.w * 255, 115, 0.01);
}

TEST(Theme, EachToneTakesItsOwnPaletteSlot) {
  const struct {
    Tone tone;
    // A pointer to member names the field without a palette, so one table serves all three themes.
    Rgba Palette::*slot;
  } cases[] = {
      {Tone::Text, &Palette::text}, {Tone::Weak, &Palette::text_weak},
      {Tone::Good, &Palette::ok},   {Tone::Warning, &Palette::warning},
      {Tone::Bad, &Palette::error}, {Tone::Accent, &Palette::accent},
  };
  for (const Theme theme : {Theme::Dark, Theme::Light, Theme::Contrast}) {
    const Palette& p = palette(theme);
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.tone));
      EXPECT_EQ(tone_colour(p, c.tone), p.*c.slot);
    }
  }
}

TEST(Theme, StatusRanksReadAsTones) {
  // Rank 2 and the ranks tried above 3 share the weak tone; 255 is the largest value the byte can
  // hold.
  const struct {
    std::uint8_t rank;
    Tone tone;
  } cases[] = {
      {0, Tone::Bad},  {1, Tone::Warning}, {2, Tone::Weak},
      {3, Tone::Good}, {4, Tone::Weak},    {255, Tone::Weak},
  };
  // The rank is widened to int because a std::uint8_t would be streamed as a character.
  for (const auto& c : cases) EXPECT_EQ(rank_tone(c.rank), c.tone) << int{c.rank};
}

TEST(Theme, ApplyingAThemeStylesImGuiFromItsPalette) {
  // The context has to exist before apply_theme, since ImGui::GetStyle needs a current one.
  platform::ui::testing::Headless imgui;
  apply_theme(Theme::Contrast);
  EXPECT_EQ(current_theme(), Theme::Contrast);
  EXPECT_EQ(from_vec4(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), rgb(0x000000));

  // Switching from contrast to light: panels #FAFAFA, text #09090B.
  apply_theme(Theme::Light);
  const ImGuiStyle& s = ImGui::GetStyle();
  EXPECT_EQ(current_theme(), Theme::Light);
  EXPECT_EQ(from_vec4(s.Colors[ImGuiCol_WindowBg]), rgb(0xFAFAFA));
  EXPECT_EQ(from_vec4(s.Colors[ImGuiCol_Text]), rgb(0x09090B));
  EXPECT_EQ(from_vec4(s.Colors[ImGuiCol_PopupBg]), rgb(0xF4F4F5));
  // Buttons rest on the palette's raised colour and take its border colour when hovered.
  EXPECT_EQ(from_vec4(s.Colors[ImGuiCol_Button]), rgb(0xEBEBEC));
  EXPECT_EQ(from_vec4(s.Colors[ImGuiCol_ButtonHovered]), rgb(0xDADADE));
  EXPECT_EQ(from_vec4(s.Colors[ImGuiCol_Border]), rgb(0xDADADE));
  EXPECT_FLOAT_EQ(s.WindowRounding, 6);
  EXPECT_FLOAT_EQ(s.FrameRounding, 4);
  EXPECT_FLOAT_EQ(s.FramePadding.x, 8);
  EXPECT_FLOAT_EQ(s.FramePadding.y, 3);
  EXPECT_FLOAT_EQ(s.WindowPadding.x, 16);
  EXPECT_EQ(current_palette().text_weak, rgb(0x55555F));
}

}  // namespace
}  // namespace tarvelin::app
