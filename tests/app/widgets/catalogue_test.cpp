// The catalogue files as shipped: python3's json module judges them, and our
// loader must read exactly what python reads. Every key that app/ and core/
// sources look up with a literal key must exist.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/widgets/i18n.hpp"
#include "tests/core/python_peer.hpp"

namespace tarvelin::app {
namespace {

// The path is fixed at compile time, so the tests find the catalogues and the sources from
// whatever directory they are run in.
const std::filesystem::path source_dir = TARVELIN_SOURCE_DIR;

// Prints one line per problem; nothing at all when the files are sound.
constexpr const char* judge = R"PY(
import json, re, sys
folder = sys.argv[1]
codes = ["en", "fr", "de", "es", "it", "pt", "ja", "zh", "ko"]
problems = []
def pairs(items):
    seen = {}
    for k, v in items:
        if k in seen: problems.append("duplicate key " + k)
        seen[k] = v
    return seen
def texts(name, obj):
    if not isinstance(obj, dict):
        problems.append(name + ": not an object"); return {}
    for k, v in obj.items():
        if not isinstance(v, str): problems.append(name + ": " + k + " is not a text")
        if not re.fullmatch(r"[a-z][A-Za-z0-9]*(_one|_other)?", k):
            problems.append(name + ": key " + k + " is not lowerCamelCase")
    return obj
primary = {}
for code in codes:
    raw = open(folder + "/" + code + ".json", encoding="utf-8").read()
    obj = json.loads(raw, object_pairs_hook=pairs)
    primary[code] = texts(code, obj)
    if raw != json.dumps(obj, indent=2, ensure_ascii=False) + "\n":
        problems.append(code + ".json is not two-space indented JSON with a final line feed")
raw = open(folder + "/extra.json", encoding="utf-8").read()
obj = json.loads(raw, object_pairs_hook=pairs)
if raw != json.dumps(obj, separators=(",", ":"), ensure_ascii=False):
    problems.append("extra.json is not compact")
if list(obj) != sorted(codes):
    problems.append("extra.json members are " + ",".join(obj))
extra = {code: texts("extra " + code, obj.get(code, {})) for code in codes}
holes = lambda t: sorted(re.findall(r"\{[^{}]*\}", t))
for name, cat in (("primary", primary), ("extra", extra)):
    keys = set(cat["en"])
    for code in codes:
        if set(cat[code]) != keys:
            problems.append(name + " " + code + " keys differ: " +
                            ",".join(sorted(set(cat[code]) ^ keys)))
        for k in keys & set(cat[code]):
            if holes(cat[code][k]) != holes(cat["en"][k]):
                problems.append(name + " " + code + " " + k + " placeholders differ")
    for k in keys:
        base = re.sub(r"_(one|other)$", "", k)
        if base != k and not (base + "_one" in keys and base + "_other" in keys):
            problems.append(name + " " + k + " lacks its other plural form")
shared = set(primary["en"]) & set(extra["en"])
if shared: problems.append("keys in both catalogues: " + ",".join(sorted(shared)))
for p in problems: print(p)
)PY";

// Joins the language files and extra.json into one JSON object, so a text sits at
// expected["primary"]["fr"][key]. The code list repeats the one in the judge script; a new
// language has to go into both.
constexpr const char* dump = R"PY(
import json, sys
folder = sys.argv[1]
codes = ["en", "fr", "de", "es", "it", "pt", "ja", "zh", "ko"]
primary = {c: json.load(open(folder + "/" + c + ".json", encoding="utf-8")) for c in codes}
extra = json.load(open(folder + "/extra.json", encoding="utf-8"))
print(json.dumps({"primary": primary, "extra": extra}, ensure_ascii=False))
)PY";

// Built from source_dir during static initialisation, which runs in order of definition within a
// file, so it must stay below it.
const std::string folder = (source_dir / "assets/i18n").string();

TEST(CatalogueFiles, PythonFindsThemSoundAndConsistent) {
  const auto run = test::run_python(judge, {folder});
  // Problems found by the script are printed and leave the exit status at 0. Another status means
  // python itself stopped, for example on a missing file or on text that is not JSON, and then the
  // empty output would prove nothing.
  ASSERT_EQ(run.status, 0) << "python3 could not read the catalogues";
  // Comparing with the empty string, rather than testing for emptiness, puts the printed problems
  // into the failure message.
  EXPECT_EQ(run.out, "");
}

TEST(CatalogueFiles, LoaderReadsExactlyWhatPythonReads) {
  const auto run = test::run_python(dump, {folder});
  ASSERT_EQ(run.status, 0);
  const auto expected = nlohmann::json::parse(run.out);
  const struct {
    // Also the member name in the JSON from the dump script, so the two spellings must agree.
    const char* name;
    const Catalogue& loaded;
  } catalogues[] = {{"primary", primary_catalogue()}, {"extra", extra_catalogue()}};
  for (const auto& c : catalogues) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < language_count; ++i) {
      // The index serves twice: as the Language value that gives the code, and as the position in
      // the loaded languages array. The at() below throws, failing the test, when a code is not in
      // the script's list.
      const auto code = std::string(language_code(static_cast<Language>(i)));
      SCOPED_TRACE(code);
      const auto& want = expected.at(c.name).at(code);
      const TextMap& got = c.loaded.languages[i];
      ASSERT_FALSE(got.empty());
      // The loop below only shows that python's keys were loaded; equal sizes rule out keys that
      // the loader has in addition.
      EXPECT_EQ(got.size(), want.size());
      for (const auto& [key, text] : want.items()) {
        const auto it = got.find(key);
        // Has to be fatal, because the next line dereferences the iterator.
        ASSERT_NE(it, got.end()) << key;
        EXPECT_EQ(it->second, text.get<std::string>()) << key;
      }
    }
  }
}

bool has_key(std::string_view key) {
  // One language is enough: PythonFindsThemSoundAndConsistent demands the same keys in every
  // language of a catalogue.
  return primary_catalogue().languages[0].contains(key) ||
         extra_catalogue().languages[0].contains(key);
}

// Literal keys at call sites: tr(lang, "k"), tr_owned, tr_count and
// tr_plural (which needs both counted forms); tr_format(tr(...)) is a tr call.
TEST(CatalogueFiles, EveryLiteralKeyTheCodeLooksUpExists) {
  // Capture 1 is the key: tr_count(lang, "pods" gives pods. The first argument may span lines but
  // may not hold a comma, semicolon or parenthesis, so a call like tr(lang(), "k") is passed over.
  // The word boundary keeps out names that merely end in tr, and tr_plural( does not match here
  // because only _owned or _count may follow.
  const std::regex plain(R"re(\btr(?:_owned|_count)?\(\s*[^,;()]+,\s*"([^"]*)")re");
  // Captures the key without its plural ending, which the loop below adds.
  const std::regex plural(R"re(\btr_plural\(\s*[^,;()]+,\s*"([^"]*)")re");
  // A set, so a key missing at several calls in one file is reported once, in sorted order.
  std::set<std::string> missing;
  std::size_t seen = 0;
  for (const char* dir : {"app", "core"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source_dir / dir)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      std::ifstream in(entry.path());
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::string source = buffer.str();
      const std::string where = entry.path().filename().string() + ": ";
      // The iterators point into source, which is why the text is kept in a named string for the
      // whole loop. A default-constructed sregex_iterator marks the end.
      for (std::sregex_iterator it(source.begin(), source.end(), plain), end; it != end; ++it) {
        // Counted before the lookup, so missing keys count as well; the total measures whether the
        // patterns still match anything.
        ++seen;
        if (!has_key((*it)[1].str())) missing.insert(where + (*it)[1].str());
      }
      for (std::sregex_iterator it(source.begin(), source.end(), plural), end; it != end; ++it) {
        ++seen;
        // A call with "pods" needs both pods_one and pods_other, and adds up to two entries to
        // missing while counting once in seen.
        for (const char* form : {"_one", "_other"}) {
          const std::string key = (*it)[1].str() + form;
          if (!has_key(key)) missing.insert(where + key);
        }
      }
    }
  }
  // The formatters look keys up themselves, so a scan that finds nothing is broken.
  EXPECT_GE(seen, 5u);
  // Comparing with an empty set makes a failure list the file and key of every missing entry.
  EXPECT_EQ(missing, std::set<std::string>{});
}

}  // namespace
}  // namespace tarvelin::app
