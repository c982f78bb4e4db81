#pragma once

// The CJK and Hangul fallback fonts: for ja, zh and ko the shell looks for a
// font on the system (fontconfig first, then fixed paths) and adds it to the
// baked fonts at the lowest priority. Each group loads at most once per
// process; a failed search is tried again on the next call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/widgets/i18n.hpp"

namespace tarvelin::platform::ui {
class Fonts;
}

namespace tarvelin::app {

struct FontGroup {
  std::string_view key;    // "cjk-fallback", "hangul-fallback"
  std::string_view label;  // for log lines only
};

// The group of ja/zh (shared) or ko; none for the other languages.
std::optional<FontGroup> font_group(Language language);

// The fontconfig pattern of the language: ":lang=ja", ":lang=zh-cn", ":lang=ko".
std::optional<std::string_view> fontconfig_pattern(Language language);

// The fixed candidates of the language after fontconfig's answer; `windir`
// is WINDIR's value or "C:\Windows".
std::vector<std::filesystem::path> fixed_font_candidates(Language language,
                                                         std::string_view windir);

// fc-list's output as paths: lines trimmed, trailing ":" removed, empty lines
// dropped, sorted by bytes.
std::vector<std::filesystem::path> parse_fc_list_output(std::string_view output);

// Runs "fc-list <pattern> file" by argv; empty when it cannot run.
std::vector<std::filesystem::path> fontconfig_candidates(std::string_view pattern);

// Every candidate in order: fontconfig's, then the fixed list.
std::vector<std::filesystem::path> font_candidates(Language language);

// Adds the language's fallback font to `fonts` unless its group has one
// already. The characters of the language's catalogue texts are asked for,
// so they are baked on the next frame.
void load_fonts(platform::ui::Fonts& fonts, Language language);

// For text from outside the catalogues (a terminal): registers the CJK or
// Hangul fallback a character needs, once; its glyphs come with require_text.
void load_fallback_for(platform::ui::Fonts& fonts, char32_t c);

// The same for a whole text whatever the UI language, such as the language
// picker's names of the languages in their own script.
void require_text_with_fallbacks(platform::ui::Fonts& fonts, std::string_view utf8);

}  // namespace tarvelin::app
