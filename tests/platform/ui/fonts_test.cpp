#include "platform/ui/fonts.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "headless.hpp"

namespace tarvelin::platform::ui {
namespace {

std::vector<unsigned char> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr const char* serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

TEST(UiFonts, EveryStyleIsBakedAtEveryProductSize) {
  ImGui::CreateContext();
  Fonts fonts;
  auto loaded = fonts.load(*ImGui::GetIO().Fonts, {}, 2.0f);
  ASSERT_TRUE(loaded) << loaded.error();
  for (auto style : {FontStyle::Regular, FontStyle::Bold, FontStyle::Mono}) {
    for (float size : font_sizes) {
      SCOPED_TRACE(size);
      ImFont* font = fonts.get(style, size);
      ASSERT_NE(font, nullptr);
      EXPECT_FLOAT_EQ(font->FontSize, size * 2.0f) << "baked for the pixel density";
      EXPECT_FLOAT_EQ(font->Scale, 0.5f) << "laid out in points";
      // Latin, Greek, Cyrillic and the em dash the formatters print.
      for (ImWchar c : {ImWchar('A'), ImWchar(0x00E9), ImWchar(0x03A9), ImWchar(0x0416), ImWchar(0x2014)}) {
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
      }
    }
  }
  EXPECT_EQ(fonts.get(FontStyle::Regular, 14), fonts.get(FontStyle::Regular, 13));
  EXPECT_EQ(fonts.get(FontStyle::Bold, 100), fonts.get(FontStyle::Bold, 18));
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.get(FontStyle::Regular, 13));
  // Mono advances are all equal.
  ImFont* mono = fonts.get(FontStyle::Mono, 12);
  EXPECT_FLOAT_EQ(mono->FindGlyph('i')->AdvanceX, mono->FindGlyph('W')->AdvanceX);
  ImGui::DestroyContext();
}

TEST(UiFonts, MissingFontFilesAreReportedAndTheBuiltInFontStandsIn) {
  ImGui::CreateContext();
  Fonts fonts;
  FontFiles files;
  files.bold = "/nonexistent/Bold.ttf";
  auto loaded = fonts.load(*ImGui::GetIO().Fonts, files);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "cannot read the font file /nonexistent/Bold.ttf");
  fonts.load_builtin(*ImGui::GetIO().Fonts);
  EXPECT_NE(fonts.get(FontStyle::Bold, 15), nullptr);
  ImGui::DestroyContext();
}

// The fallback hook with fonts installed here: the baked fonts hold only
// ASCII, DejaVu Serif stands in for a CJK font and supplies Greek.
TEST(UiFonts, FallbackMergesOnlyTheRequiredCharactersIntoEveryFont) {
  ImGui::CreateContext();
  static const ImWchar ascii[] = {0x20, 0x7E, 0};
  Fonts fonts;
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ASSERT_TRUE(fonts.load(atlas, {}, 1.0f, ascii));
  ImFont* regular = fonts.get(FontStyle::Regular, 13);
  const int base_glyphs = regular->Glyphs.Size;
  const ImWchar omega = 0x03A9, mu = 0x03BC, kanji = 0x65E5;

  fonts.require_text("\xCE\xA9");  // before any fallback: remembered, nothing to build
  EXPECT_FALSE(fonts.rebuild_if_needed());

  fonts.add_fallback("cjk-fallback", file_bytes(serif));
  fonts.add_fallback("cjk-fallback", file_bytes(serif));  // a second registration is ignored
  EXPECT_TRUE(fonts.has_fallback("cjk-fallback"));
  fonts.require_text("ascii \xCE\xBC \xE6\x97\xA5 \xCE\xA9");  // "ascii μ 日 Ω"
  ASSERT_TRUE(fonts.rebuild_if_needed());

  EXPECT_EQ(fonts.get(FontStyle::Regular, 13), regular) << "pointers survive the rebuild";
  for (auto style : {FontStyle::Regular, FontStyle::Bold, FontStyle::Mono}) {
    for (float size : font_sizes) {
      EXPECT_TRUE(fonts.has_glyph(style, size, omega));
      EXPECT_TRUE(fonts.has_glyph(style, size, mu));
      EXPECT_FALSE(fonts.has_glyph(style, size, kanji)) << "the stand-in has no kanji";
      EXPECT_FALSE(fonts.has_glyph(style, size, 0x03B1)) << "alpha was never asked for";
    }
  }
  EXPECT_EQ(regular->Glyphs.Size, base_glyphs + 2);
  EXPECT_FLOAT_EQ(regular->FontSize, 13);

  fonts.require_text("\xCE\xA9\xCE\xBC");  // known already
  EXPECT_FALSE(fonts.rebuild_if_needed());
  fonts.require_text("\xCE\xB1");  // alpha
  ASSERT_TRUE(fonts.rebuild_if_needed());
  EXPECT_TRUE(fonts.has_glyph(FontStyle::Bold, 18, 0x03B1));
  EXPECT_EQ(regular->Glyphs.Size, base_glyphs + 3);
  ImGui::DestroyContext();
}

TEST(UiFonts, MalformedUtf8NeverAddsCharacters) {
  ImGui::CreateContext();
  static const ImWchar ascii[] = {0x20, 0x7E, 0};
  Fonts fonts;
  ASSERT_TRUE(fonts.load(*ImGui::GetIO().Fonts, {}, 1.0f, ascii));
  fonts.add_fallback("cjk-fallback", file_bytes(serif));
  fonts.require_text("\xCE");          // truncated
  fonts.require_text("\xFF\xFE\x80");  // not UTF-8
  fonts.require_text("\xF0\x9F\x98\x80");  // outside ImGui's 16-bit tables
  EXPECT_FALSE(fonts.rebuild_if_needed());
  ImGui::DestroyContext();
}

}  // namespace
}  // namespace tarvelin::platform::ui
