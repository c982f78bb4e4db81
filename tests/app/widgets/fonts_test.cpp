// CJK and Hangul fallbacks: candidate lists, fc-list's output, and a real
// load through fontconfig and FreeType when such a font is installed.
#include "app/widgets/fonts.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/log/log.hpp"
#include "platform/ui/fonts.hpp"
#include "tests/platform/ui/headless.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;

// The input puts b.ttc before a.otf, so the expected order proves the sort. A line keeps nothing
// but its path: blanks at both ends, a carriage return and repeated colons all go, and a line
// holding only a colon yields no entry. The byte FF is not valid UTF-8 and comes back as the
// replacement character, EF BF BD.
TEST(Fonts, FcListLinesLoseBlanksAndTrailingColonsAndAreSorted) {
  const std::string output =
      "/usr/share/fonts/b.ttc:\n"
      "  /usr/share/fonts/a.otf:  \n"
      "\n"
      "/usr/share/fonts/c.ttf::\r\n"
      "   :\n"
      "/usr/share/fonts/odd\xFF.ttf\n";
  EXPECT_EQ(
      parse_fc_list_output(output),
      (std::vector<fs::path>{"/usr/share/fonts/a.otf", "/usr/share/fonts/b.ttc",
                             "/usr/share/fonts/c.ttf", "/usr/share/fonts/odd\xEF\xBF\xBD.ttf"}));
  EXPECT_TRUE(parse_fc_list_output("").empty());
}

TEST(Fonts, FixedCandidatesPutEachLanguagesWindowsFontsFirst) {
  const auto ja = fixed_font_candidates(Language::ja, "D:\\Win");
  const auto zh = fixed_font_candidates(Language::zh, "D:\\Win");
  const auto ko = fixed_font_candidates(Language::ko, "D:\\Win");
  // Stops the test when the size is wrong, because indexing past the end of the vector below would
  // be undefined behaviour.
  ASSERT_EQ(ja.size(), 11u);
  EXPECT_EQ(ja[0], "D:\\Win\\Fonts\\YuGothM.ttc");
  EXPECT_EQ(ja[1], "D:\\Win\\Fonts\\msyh.ttc");
  EXPECT_EQ(ja[2], "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  EXPECT_EQ(zh[0], "D:\\Win\\Fonts\\msyh.ttc");
  EXPECT_EQ(zh[1], "D:\\Win\\Fonts\\YuGothM.ttc");
  ASSERT_EQ(ko.size(), 9u);
  EXPECT_EQ(ko[0], "D:\\Win\\Fonts\\malgun.ttf");
  EXPECT_EQ(ko[4], "/usr/share/fonts/truetype/nanum/NanumGothic.ttf");
  EXPECT_TRUE(fixed_font_candidates(Language::fr, "C:\\Windows").empty());
  // One shared key means one loaded font serves both languages; FallbackLoad relies on this when
  // it switches from Japanese to Chinese.
  EXPECT_EQ(font_group(Language::ja)->key, font_group(Language::zh)->key);
  EXPECT_EQ(font_group(Language::ko)->key, "hangul-fallback");
  EXPECT_FALSE(font_group(Language::de).has_value());
  EXPECT_EQ(fontconfig_pattern(Language::zh), ":lang=zh-cn");
}

// Passes with no iterations when fontconfig offers nothing, so the loop needs no installed font.
TEST(Fonts, FontconfigAnswersWithReadableFilePaths) {
  for (const auto& path : fontconfig_candidates(":lang=en")) {
    SCOPED_TRACE(path.string());
    EXPECT_FALSE(path.string().ends_with(":"));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_TRUE(fontconfig_candidates(":lang=xx-no-such-language").empty());
}

// The members' order matters: imgui_ is built before fonts_ and destroyed after it.
class FallbackLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    bool any_cjk_font = false;
    for (const auto& p : font_candidates(Language::ja))
      any_cjk_font = any_cjk_font || fs::is_regular_file(p);
    // Skipping inside SetUp also keeps the test body from running.
    if (!any_cjk_font || !fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
      GTEST_SKIP() << "no CJK font or DejaVu on this system";
    }
    ASSERT_TRUE(fonts_.load(*ImGui::GetIO().Fonts).has_value());
  }
  platform::ui::testing::Headless imgui_;
  platform::ui::Fonts fonts_;
};

TEST_F(FallbackLoad, JapaneseLoadsOnceSharedWithChineseAndBakesTheCatalogueText) {
  // Capturing must start before the first load, or the line counted below would be missed.
  platform::log::LogCapture log;
  load_fonts(fonts_, Language::ja);
  ASSERT_TRUE(fonts_.has_fallback("cjk-fallback"));
  ASSERT_TRUE(fonts_.rebuild_if_needed());
  // 「設」 from "設定" (Settings) in the Japanese catalogue.
  EXPECT_TRUE(fonts_.has_glyph(platform::ui::FontStyle::Regular, 13, 0x8A2D));
  // Same group key as Japanese, so this call must not load or log again; the count below stays at
  // 1.
  load_fonts(fonts_, Language::zh);
  int fallback_lines = 0;
  for (const auto& line : log.lines()) {
    fallback_lines += line.find("Japanese and Chinese fallback font: ") != std::string::npos;
  }
  EXPECT_EQ(fallback_lines, 1);
  EXPECT_FALSE(fonts_.has_fallback("hangul-fallback"));
  load_fonts(fonts_, Language::ko);
  EXPECT_TRUE(fonts_.has_fallback("hangul-fallback"));
}

}  // namespace
}  // namespace tarvelin::app
