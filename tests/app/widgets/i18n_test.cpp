/*
 * Checks the path from a language code to the text on screen: codes become languages, keys are
 * looked up with a fallback to English and then to the key itself, and placeholders and plural
 * forms are filled in. Small hand-made catalogues test the fallback order, while the other lookups
 * use the texts built into the program. The global operator new is replaced for the whole program
 * so that one test can compare the allocation count before and after a series of lookups. Tray
 * labels and the JSON parsers are tested on their own.
 */
#include "app/widgets/i18n.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Counts every allocation of this test program, to show that lookups make none.
namespace {
// Atomic because test threads allocate at the same time. Its constant initialisation also makes it
// ready for allocations that happen before main.
std::atomic<std::size_t> allocations{0};
}  // namespace

// malloc(0) may return null, which would look like exhausted memory here, so a request for zero
// bytes asks for one. The default operator new[] forwards to this function, so arrays are counted
// too. Relaxed order is enough because the counter guards no other data.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC sees malloc paired with the replaced operator new and warns; the pair is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call this form when it knows the size. It has to use free as well, since the
// memory came from malloc.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace tarvelin::app {
namespace {

// The match is exact: no case folding, no region suffix, no shortening. The last row gives the
// view an explicit length of 3, because a view made from the plain literal would end before the
// nul and simply be "en".
TEST(Language, CodesMapOnlyExactLowerCaseTwoByteCodes) {
  // source: the language table (index order en fr de es it pt ja zh ko)
  const struct {
    const char* name;
    std::string_view code;
    std::optional<Language> expected;
  } cases[] = {
      {"english", "en", Language::en},
      {"french", "fr", Language::fr},
      {"german", "de", Language::de},
      {"spanish", "es", Language::es},
      {"italian", "it", Language::it},
      {"portuguese", "pt", Language::pt},
      {"japanese", "ja", Language::ja},
      {"chinese", "zh", Language::zh},
      {"korean", "ko", Language::ko},
      {"upper case", "KO", std::nullopt},
      {"empty", "", std::nullopt},
      {"region suffix", "pt-BR", std::nullopt},
      {"region underscore", "zh_CN", std::nullopt},
      {"three letters", "eng", std::nullopt},
      {"one letter", "e", std::nullopt},
      {"unknown", "nl", std::nullopt},
      {"trailing nul", std::string_view("en\0", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(language_index(c.code), c.expected);
    // Known codes are also turned back into text, so the two directions cannot drift apart.
    if (c.expected) {
      EXPECT_EQ(language_code(*c.expected), c.code);
    }
  }
  // Enum values serve as array indexes in the catalogues and are produced by casts from loop
  // counters below, so their numbering is part of the contract.
  EXPECT_EQ(static_cast<int>(Language::ko), 8);
}

// Two small catalogues that hold each key in exactly the places the fallback
// order has to visit.
Catalogue catalogue_of(std::vector<std::pair<Language, TextMap>> entries) {
  // Languages that are not listed keep an empty map; the Japanese row of the lookup test depends
  // on that.
  Catalogue catalogue;
  for (auto& [language, map] : entries) {
    catalogue.languages[static_cast<std::size_t>(language)] = std::move(map);
  }
  return catalogue;
}

// Each key sits where only the right order finds the expected text. "shadowed" is in both French
// maps, so primary has to win; "extra_fr" is only in the second French map. "both" exists in
// French and in both English maps, which shows that Japanese, having no map, reaches the English
// of primary before that of extra.
TEST(Lookup, VisitsLanguageThenEnglishInPrimaryThenExtraOrder) {
  const Catalogue primary = catalogue_of({
      {Language::en, {{"both", "primary en"}, {"primary_en", "primary en only"}}},
      {Language::fr, {{"both", "primary fr"}, {"shadowed", "primary fr"}}},
  });
  const Catalogue extra = catalogue_of({
      {Language::en, {{"extra_en", "extra en only"}, {"both", "extra en"}}},
      {Language::fr, {{"shadowed", "extra fr"}, {"extra_fr", "extra fr"}}},
  });
  const struct {
    const char* name;
    Language language;
    std::string_view key;
    std::string_view expected;
  } cases[] = {
      {"requested language in primary", Language::fr, "both", "primary fr"},
      {"primary wins over extra", Language::fr, "shadowed", "primary fr"},
      {"extra in the requested language before any English", Language::fr, "extra_fr", "extra fr"},
      {"English of primary", Language::fr, "primary_en", "primary en only"},
      {"English of extra", Language::fr, "extra_en", "extra en only"},
      {"language without maps falls back to English", Language::ja, "both", "primary en"},
      {"missing everywhere gives the key", Language::fr, "nowhere", "nowhere"},
      {"English asks English", Language::en, "both", "primary en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookup(primary, extra, c.language, c.key), c.expected);
  }
  // The fallback is the caller's own text, not a copy.
  const std::string key = "nowhere";
  // Compares addresses, since equal text would also pass for a copy. The result borrows the key's
  // buffer, so a caller must keep the key alive while using it.
  EXPECT_EQ(lookup(primary, extra, Language::fr, key).data(), key.data());
}

TEST(Tr, ReadsTheCatalogueHeldInTheProgram) {
  EXPECT_EQ(tr(Language::fr, "save"), "Enregistrer");
  EXPECT_EQ(tr(Language::en, "save"), "Save");
  EXPECT_EQ(tr(Language::de, "close"), "Schließen");
  EXPECT_EQ(tr_owned(Language::ja, "panelYaml"), "YAML");
  // The unknown key runs through every fallback step in each language and must come back as it was
  // given.
  for (std::size_t i = 0; i < language_count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tr(static_cast<Language>(i), "noSuchKeyAnywhere"), "noSuchKeyAnywhere");
  }
  // A lookup points into the catalogue, so it stays valid for the process.
  EXPECT_EQ(tr(Language::it, "copy").data(), tr(Language::it, "copy").data());
}

// The first call has to come before the counter is read, as building the catalogues allocates. The
// last key is a miss, so the path that returns the key itself is held to the same rule. The
// counter covers the whole program, so no other thread may allocate during the loop.
TEST(Tr, LooksUpWithoutAllocating) {
  (void)tr(Language::en, "close");  // builds the catalogues
  const std::string_view keys[] = {"close", "save", "graphPodCount_other", "noSuchKeyAnywhere"};
  const std::size_t before = allocations.load();
  std::size_t total = 0;
  for (const auto key : keys) {
    for (std::size_t i = 0; i < language_count; ++i)
      total += tr(static_cast<Language>(i), key).size();
  }
  EXPECT_EQ(allocations.load(), before);
  // Uses the sum, so the lookups have a visible result and are shown to return text.
  EXPECT_GT(total, 0u);
}

// Each thread writes only its own element and the vector is never resized while they run, so the
// test itself adds no data race. The index is captured by value because the loop variable changes.
// All threads are joined before the results are read.
TEST(Tr, FirstLookupsFromManyThreadsAgree) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = tr_owned(Language::ko, "close"); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& text : seen) EXPECT_EQ(text, "닫기");
}

// Inserted values are not scanned again. With name = "{count}" and count = 7, replacing one
// argument after the other would give "Pod 7 has 7 restarts"; a single pass keeps the name as it
// is. Braces that form no known placeholder are copied: in "{{count}}" the first brace is plain
// text, "{count}" becomes 5 and the last brace is plain again, giving "{5}". When two arguments
// share a name, the first one counts.
TEST(TrFormat, FillsPlaceholdersInOnePass) {
  // source: hand-checked
  const struct {
    const char* name;
    std::string_view templ;
    std::vector<TrArg> args;
    std::string_view expected;
  } cases[] = {
      {"twice", "{count} of {count}", {{"count", "3"}}, "3 of 3"},
      {"no argument stays", "{count} {missing}", {{"count", "3"}}, "3 {missing}"},
      {"unused argument", "plain", {{"count", "3"}}, "plain"},
      {"first of two with one name", "{kind}", {{"kind", "Pod"}, {"kind", "Node"}}, "Pod"},
      {"case-sensitive names", "{Count} {count}", {{"count", "1"}}, "{Count} 1"},
      {"blanks inside braces", "{ count }", {{"count", "1"}}, "{ count }"},
      {"value holding an earlier placeholder", "{a} {b}", {{"a", "A"}, {"b", "{a}"}}, "A {a}"},
      {"value holding a later placeholder stays literal",
       "{a} {b}",
       {{"a", "{b}"}, {"b", "B"}},
       "{b} B"},
      {"cluster text holding a placeholder",
       "Pod {name} has {count} restarts",
       {{"name", "{count}"}, {"count", "7"}},
       "Pod {count} has 7 restarts"},
      {"double opening brace", "{{count}}", {{"count", "5"}}, "{5}"},
      {"unclosed brace", "{count} {", {{"count", "5"}}, "5 {"},
      {"lone closing brace", "} {count}", {{"count", "5"}}, "} 5"},
      {"empty template", "", {{"count", "5"}}, ""},
      {"multi-byte text around", "{count} 個の Pod", {{"count", "2"}}, "2 個の Pod"},
      {"empty value", "[{x}]", {{"x", ""}}, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tr_format(c.templ, c.args), c.expected);
  }
}

// The count selects the key's "_one" or "_other" form, as the two missing keys show by coming back
// with their suffix. Only 1 selects "_one"; 0 and -1 take "_other". A count given by the caller
// replaces the printed number but not the choice of form: 2 with "two" gives "two pods". INT64_MIN
// has no positive counterpart in 64 bits, so it must be printed without being negated.
TEST(TrPlural, ChoosesOneOnlyForExactlyOne) {
  // source: the English texts of the catalogue
  const struct {
    const char* name;
    Language language;
    std::string_view key;
    std::int64_t count;
    std::vector<TrArg> args;
    std::string_view expected;
  } cases[] = {
      {"one", Language::en, "graphPodCount", 1, {}, "1 pod"},
      {"zero", Language::en, "graphPodCount", 0, {}, "0 pods"},
      {"two", Language::en, "graphPodCount", 2, {}, "2 pods"},
      {"negative keeps its sign", Language::en, "graphPodCount", -1, {}, "-1 pods"},
      {"largest", Language::en, "graphPodCount", INT64_MAX, {}, "9223372036854775807 pods"},
      {"smallest", Language::en, "graphPodCount", INT64_MIN, {}, "-9223372036854775808 pods"},
      {"caller argument beside count",
       Language::en,
       "diagHealthyNodes",
       3,
       {{"total", "5"}},
       "3 healthy nodes of 5"},
      {"caller count wins", Language::en, "graphPodCount", 2, {{"count", "two"}}, "two pods"},
      {"translated", Language::de, "graphPodCount", 1, {}, "1 Pod"},
      {"no plural forms anywhere", Language::fr, "noSuchCount", 3, {}, "noSuchCount_other"},
      {"no plural forms, count one", Language::fr, "noSuchCount", 1, {}, "noSuchCount_one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tr_plural(c.language, c.key, c.count, c.args), c.expected);
  }
}

// No plural form is chosen here: the key is used without a suffix, as the missing key shows. The
// count covers the full unsigned range and is written without digit grouping.
TEST(TrCount, WritesTheCountInPlainDecimal) {
  EXPECT_EQ(tr_count(Language::en, "graphMapsAllOpen", 0),
            "0 Graph Maps are already open: close one to open another.");
  EXPECT_EQ(tr_count(Language::en, "diagAgeSeconds", 1234567), "1234567s");
  EXPECT_EQ(tr_count(Language::en, "diagAgeDays", UINT64_MAX), "18446744073709551615d");
  EXPECT_EQ(tr_count(Language::en, "noSuchKey", 3), "noSuchKey");
}

// Takes the raw code, and one that is not recognised gives English labels instead of an error.
// "{time}" stays in the label for the caller to fill.
TEST(TrayLabels, FallBackToEnglishForAnythingButTheEightCodes) {
  const struct {
    const char* name;
    std::string_view code;
    std::string_view about;
    std::string_view last_sample;
  } cases[] = {
      {"french", "fr", "À propos de Tarvelin", "Dernier relevé à {time}"},
      {"korean", "ko", "Tarvelin 정보", "마지막 샘플 {time}"},
      {"chinese", "zh", "关于 Tarvelin", "上次采集于 {time}"},
      {"english", "en", "About Tarvelin", "Last sample at {time}"},
      {"upper case", "FR", "About Tarvelin", "Last sample at {time}"},
      {"region suffix", "fr-FR", "About Tarvelin", "Last sample at {time}"},
      {"empty", "", "About Tarvelin", "Last sample at {time}"},
      {"unknown", "xx", "About Tarvelin", "Last sample at {time}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_labels(c.code).about, c.about);
    EXPECT_EQ(tray_labels(c.code).last_sample, c.last_sample);
  }
  // Samples further fields and languages, so that texts placed in the wrong field or language show
  // up.
  const TrayLabels& de = tray_labels("de");
  EXPECT_EQ(de.pause_history, "Verlaufserfassung pausieren");
  EXPECT_EQ(de.no_sample, "Noch keine Messung");
  EXPECT_EQ(tray_labels("pt").show, "Mostrar o Tarvelin");
  EXPECT_EQ(tray_labels("ja").unavailable, "履歴の収集は利用できません");
}

TEST(Catalogues, ParserRejectsWhatIsNotAFlatObjectOfTexts) {
  EXPECT_TRUE(parse_text_map(R"({"a":"b","c":"d"})").has_value());
  const struct {
    const char* name;
    std::string_view json;
  } broken[] = {
      {"truncated", R"({"a":"b")"},   {"array", R"(["a"])"},
      {"number value", R"({"a":1})"}, {"nested object", R"({"a":{"b":"c"}})"},
      {"not JSON", "locale"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_text_map(c.json);
    // Must stop the test here, because reading error() from a result that holds a value is not
    // allowed.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().empty());
  }
  // A language code that is not known is skipped without an error, but a known language whose
  // value is not an object fails the whole parse. Index 0 is English, which this JSON does not
  // mention, so its map stays empty.
  const auto extra = parse_extra_catalogue(R"({"ko":{"k":"v"},"xx":{"k":"w"}})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->languages[static_cast<std::size_t>(Language::ko)].at("k"), "v");
  EXPECT_TRUE(extra->languages[0].empty());
  EXPECT_FALSE(parse_extra_catalogue(R"({"fr":["x"]})").has_value());
}

}  // namespace
}  // namespace tarvelin::app
