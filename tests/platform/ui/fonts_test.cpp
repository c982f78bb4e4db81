#include "platform/ui/fonts.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
      for (ImWchar c :
           {ImWchar('A'), ImWchar(0x00E9), ImWchar(0x03A9), ImWchar(0x0416), ImWchar(0x2014)}) {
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

// What a built atlas holds: the texture and every font's metrics and glyphs.
struct AtlasPicture {
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  std::vector<float> metrics;
  std::vector<ImWchar> special;

  friend bool operator==(const AtlasPicture&, const AtlasPicture&) = default;
};

AtlasPicture picture(ImFontAtlas& atlas) {
  AtlasPicture out;
  unsigned char* pixels = nullptr;
  atlas.GetTexDataAsAlpha8(&pixels, &out.width, &out.height);
  out.pixels.assign(pixels, pixels + static_cast<std::size_t>(out.width) * out.height);
  for (const ImFont* font : atlas.Fonts) {
    out.metrics.insert(out.metrics.end(),
                       {font->FontSize, font->Ascent, font->Descent, font->Scale,
                        font->FallbackAdvanceX, static_cast<float>(font->Glyphs.Size)});
    for (const ImFontGlyph& g : font->Glyphs) {
      out.metrics.insert(out.metrics.end(), {static_cast<float>(g.Codepoint), g.AdvanceX, g.X0,
                                             g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1});
    }
    out.special.insert(
        out.special.end(),
        {font->FallbackChar, font->EllipsisChar, font->DotChar,
         font->FallbackGlyph ? static_cast<ImWchar>(font->FallbackGlyph->Codepoint) : ImWchar(0)});
  }
  for (int i = 0; i <= IM_DRAWLIST_TEX_LINES_WIDTH_MAX; ++i) {
    const ImVec4& uv = atlas.TexUvLines[i];
    out.metrics.insert(out.metrics.end(), {uv.x, uv.y, uv.z, uv.w});
  }
  out.metrics.insert(out.metrics.end(), {atlas.TexUvWhitePixel.x, atlas.TexUvWhitePixel.y});
  return out;
}

// A built atlas is kept in the cache file and the next load reads it back
// as it was built, and it still rebuilds (a fallback font merged later). A
// file made from other inputs, or damaged, or cut short, is built anew and
// written again.
TEST(UiFonts, TheBuiltAtlasIsKeptInTheCacheAndReadBackAsBuilt) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tarvelin-atlas-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  FontFiles files;
  files.cache = dir / "cache" / "atlas.bin";
  // Latin-1 and the ellipsis: a small atlas, quick to build.
  static constexpr ImWchar ranges[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0};
  const auto load = [&](float scale, bool& from_cache) {
    ImGui::CreateContext();
    Fonts fonts;
    auto loaded = fonts.load(*ImGui::GetIO().Fonts, files, scale, ranges);
    EXPECT_TRUE(loaded) << loaded.error();
    from_cache = fonts.from_cache();
    AtlasPicture out = picture(*ImGui::GetIO().Fonts);
    if (from_cache) {
      // Rebuilt as a merged fallback font makes it: same fonts, same glyphs.
      EXPECT_TRUE(ImGui::GetIO().Fonts->Build());
      EXPECT_EQ(picture(*ImGui::GetIO().Fonts), out);
    }
    ImGui::DestroyContext();
    return out;
  };
  bool cached = true;
  const AtlasPicture built = load(1.0f, cached);
  EXPECT_FALSE(cached);
  ASSERT_TRUE(std::filesystem::exists(files.cache));
  EXPECT_EQ(load(1.0f, cached), built);
  EXPECT_TRUE(cached);

  const auto bytes = file_bytes(files.cache.c_str());
  const auto write = [&](std::vector<unsigned char> content) {
    std::ofstream out(files.cache, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  };
  struct Spoilt {
    const char* what;
    std::vector<unsigned char> content;
  };
  std::vector<Spoilt> spoilt{{"a byte of the pixels changed", bytes},
                             {"cut short", {bytes.begin(), bytes.begin() + bytes.size() / 2}},
                             {"empty", {}},
                             {"another program's file", {'G', 'I', 'F', '8', '9', 'a', 0, 1}}};
  spoilt[0].content[bytes.size() - 100] ^= 0x5A;
  for (const Spoilt& s : spoilt) {
    SCOPED_TRACE(s.what);
    write(s.content);
    EXPECT_EQ(load(1.0f, cached), built);
    EXPECT_FALSE(cached);
    EXPECT_EQ(file_bytes(files.cache.c_str()), bytes) << "written anew";
  }
  // A FIFO in the cache's place must not hold the load: no cache, and a
  // file is written in its place.
  std::filesystem::remove(files.cache);
  ASSERT_EQ(::mkfifo(files.cache.c_str(), 0600), 0);
  EXPECT_EQ(load(1.0f, cached), built);
  EXPECT_FALSE(cached);
  EXPECT_EQ(file_bytes(files.cache.c_str()), bytes);

  // Another pixel density is another atlas: built, and kept in its place.
  const AtlasPicture doubled = load(2.0f, cached);
  EXPECT_FALSE(cached);
  EXPECT_NE(doubled, built);
  EXPECT_EQ(load(2.0f, cached), doubled);
  EXPECT_TRUE(cached);
  std::filesystem::remove_all(dir);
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

// Once uploaded, the pixels and the font files' bytes go; a later merge reads
// the files again and builds the atlas a kept copy would have built.
TEST(UiFonts, DroppedBuildInputsAreReadAgainForARebuild) {
  static const ImWchar ascii[] = {0x20, 0x7E, 0};
  const auto merged = [&](bool drop) {
    ImGui::CreateContext();
    Fonts fonts;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    EXPECT_TRUE(fonts.load(atlas, {}, 1.0f, ascii));
    if (drop) {
      fonts.drop_build_inputs();
      EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
      EXPECT_TRUE(atlas.IsBuilt()) << "frames still start";
      for (const ImFontConfig& config : atlas.ConfigData) EXPECT_EQ(config.FontData, nullptr);
    }
    fonts.add_fallback("cjk-fallback", file_bytes(serif));
    fonts.require_text("\xCE\xA9");
    EXPECT_TRUE(fonts.rebuild_if_needed());
    EXPECT_TRUE(fonts.has_glyph(FontStyle::Mono, 12, 0x03A9));
    AtlasPicture out = picture(atlas);
    if (drop) {
      fonts.drop_build_inputs();
      fonts.require_text("\xCE\xBC");
      EXPECT_TRUE(fonts.rebuild_if_needed()) << "read again a second time";
      EXPECT_TRUE(fonts.has_glyph(FontStyle::Bold, 15, 0x03BC));
    }
    ImGui::DestroyContext();
    return out;
  };
  const AtlasPicture kept = merged(false);
  EXPECT_EQ(merged(true), kept);
}

TEST(UiFonts, MalformedUtf8NeverAddsCharacters) {
  ImGui::CreateContext();
  static const ImWchar ascii[] = {0x20, 0x7E, 0};
  Fonts fonts;
  ASSERT_TRUE(fonts.load(*ImGui::GetIO().Fonts, {}, 1.0f, ascii));
  fonts.add_fallback("cjk-fallback", file_bytes(serif));
  fonts.require_text("\xCE");              // truncated
  fonts.require_text("\xFF\xFE\x80");      // not UTF-8
  fonts.require_text("\xF0\x9F\x98\x80");  // outside ImGui's 16-bit tables
  EXPECT_FALSE(fonts.rebuild_if_needed());
  ImGui::DestroyContext();
}

}  // namespace
}  // namespace tarvelin::platform::ui
