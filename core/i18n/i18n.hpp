#pragma once

// Translation lookup over the two catalogues held in the program, "{name}"
// placeholders and counted texts, plus the fixed labels of the tray menu.
// Every operation may be called from any thread and never fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/result.hpp"

namespace tarvelin::core::i18n {

// The index is the order of every language table.
enum class Language : std::uint8_t { en, fr, de, es, it, pt, ja, zh, ko };

inline constexpr std::size_t language_count = 9;

// "en", "fr", ... in index order; also the member names of the extra catalogue.
std::string_view language_code(Language language);

// Only an exact two-byte lower-case code gives a language; callers take
// English when this gives none.
std::optional<Language> language_index(std::string_view code);

// [SECTION] Catalogues

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Key to text; looked up by string_view without building a string.
using TextMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// One map per language, by index.
struct Catalogue {
  std::array<TextMap, language_count> languages;
};

// A flat JSON object of key to text; the error is the parser's message.
Result<TextMap> parse_text_map(std::string_view json);
// An object whose members are language codes, each a flat object of key to
// text; members that are not one of the nine codes are ignored.
Result<Catalogue> parse_extra_catalogue(std::string_view json);

// Built once on first use, read-only afterwards. Broken program data stops
// the process ("locale {} is not valid JSON: {}", "extra locales are valid JSON").
const Catalogue& primary_catalogue();
const Catalogue& extra_catalogue();

// The lookup order of `tr` over any two catalogues: the language in the
// primary, then in the extra, then English in both, else the key itself.
std::string_view lookup(const Catalogue& primary, const Catalogue& extra, Language language,
                        std::string_view key);

// [SECTION] Lookup and placeholders

// Borrowed from the catalogues (process lifetime) or, on fallback, from `key`.
std::string_view tr(Language language, std::string_view key);
std::string tr_owned(Language language, std::string_view key);

struct TrArg {
  std::string_view name;
  std::string_view value;
};

// Fills every "{name}" of the template in one left-to-right pass: a value is
// copied as it is and never searched for placeholders itself, so texts from
// a cluster cannot inject one. Of two arguments with the same name the first
// wins; a placeholder without an argument stays as written.
std::string tr_format(std::string_view templ, std::span<const TrArg> args);
inline std::string tr_format(std::string_view templ, std::initializer_list<TrArg> args) {
  return tr_format(templ, std::span<const TrArg>(args.begin(), args.size()));
}

// The text of key + "_one" for a count of 1, else key + "_other", filled with
// the caller's arguments followed by ("count", decimal count).
std::string tr_plural(Language language, std::string_view key, std::int64_t count,
                      std::span<const TrArg> args = {});
inline std::string tr_plural(Language language, std::string_view key, std::int64_t count,
                             std::initializer_list<TrArg> args) {
  return tr_plural(language, key, count, std::span<const TrArg>(args.begin(), args.size()));
}

// `tr` of the key with "{count}" filled by the decimal count.
std::string tr_count(Language language, std::string_view key, std::uint64_t count);

// [SECTION] Tray and application menu labels

// Fixed texts that do not come from the catalogues.
struct TrayLabels {
  std::string_view about;
  std::string_view settings;
  std::string_view exit;
  std::string_view graph;
  std::string_view map;
  std::string_view diagnostics;
  std::string_view overview;
  std::string_view saturation;
  std::string_view timeline;
  std::string_view state_over_time;
  std::string_view sizing;
  std::string_view events;
  std::string_view show;
  std::string_view hide;
  std::string_view pause_history;
  std::string_view resume_history;
  std::string_view collecting;
  std::string_view paused;
  std::string_view unavailable;
  std::string_view last_sample;  // "{time}" is the recorder's last sample time
  std::string_view no_sample;
};

// Any text other than exactly fr, de, es, it, pt, ja, zh or ko gives English.
const TrayLabels& tray_labels(std::string_view code);

// The menu bar reads the same fixed texts as the tray.
using MenuTexts = TrayLabels;
inline const MenuTexts& menu_texts(std::string_view code) { return tray_labels(code); }

}  // namespace tarvelin::core::i18n
