/*
 * Decodes JSON texts into small record types and checks the values read, the exact error texts
 * with their line and column, and the nesting limit. The probe types declare their JSON form
 * through json_record and json_variants overloads, which tell decode_strict which keys exist and
 * which are required, optional or defaulted. Values under unknown keys take a separate path that
 * only checks syntax and skips them. One test compares that path with python3 on thousands of
 * mutated bodies, and is skipped when the python3 command fails.
 */
#include "platform/json/strict_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace json = tarvelin::platform::json;

namespace probe {

enum class Kind { pod, node };
// The names stand in the order of the enumerators, "pod" for 0 and "node" for 1, and nothing but
// the position links a name to its value. The argument carries only a type; its template argument
// lets an unqualified call find this overload in the namespace of Kind.
constexpr std::array<std::string_view, 2> json_variants(std::type_identity<Kind>) {
  return {"pod", "node"};
}

struct Child {
  std::uint64_t id = 0;
  std::optional<std::string> note;
};
// The order of the fields also serves the array form: [7, null] reads as id 7 without a note.
constexpr auto json_record(std::type_identity<Child>) {
  return json::record<Child>("Child", json::required_field<&Child::id>("id"),
                             json::optional_field<&Child::note>("note"));
}

// One field of every kind the reader knows.
struct Probe {
  std::string name;
  std::int64_t count = 0;
  std::int32_t small = 0;
  std::uint16_t port = 0;
  std::optional<double> ratio;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<Child> child;
  std::vector<Child> kids;
  Kind kind = Kind::pod;
  std::string context;
};
// Fields are listed in the order of the array form, so ["x",3,0,0,null] fills name, count, small,
// port and ratio. The same order decides which missing field is named first: an empty object
// reports `name`, not `count`. Adding or moving a field changes the array cases below and the "11
// elements" in one expected text.
constexpr auto json_record(std::type_identity<Probe>) {
  return json::record<Probe>(
      "Probe", json::required_field<&Probe::name>("name"),
      json::required_field<&Probe::count>("count"), json::defaulted_field<&Probe::small>("small"),
      json::defaulted_field<&Probe::port>("port"), json::optional_field<&Probe::ratio>("ratio"),
      json::defaulted_field<&Probe::flag>("flag"), json::defaulted_field<&Probe::tags>("tags"),
      json::optional_field<&Probe::child>("child"), json::defaulted_field<&Probe::kids>("kids"),
      json::defaulted_field<&Probe::kind>("kind"),
      json::defaulted_field<&Probe::context>("context"));
}

// Nests without bound along the decoded path.
struct Tree {
  // A vector may be declared with the still incomplete Tree as its element type, which is what
  // lets the record contain itself.
  std::vector<Tree> kids;
};
constexpr auto json_record(std::type_identity<Tree>) {
  return json::record<Tree>("Tree", json::defaulted_field<&Tree::kids>("kids"));
}

// Every key is unknown, so the whole body goes through the skipper.
struct Nothing {};
constexpr auto json_record(std::type_identity<Nothing>) { return json::record<Nothing>("Nothing"); }

}  // namespace probe

namespace {

// The count must not be negative, since the cast would turn it into a huge reservation. Reserving
// first avoids repeated reallocation for the texts with 100000 pieces.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(StrictReader, RefusedBodies) {
  // source: the texts and positions follow the reader's documented rules;
  // `python_rejects` is python3 json.loads' verdict on the same body (run
  // once). Where python accepts a body that we refuse as syntax, JSON
  // itself (RFC 8259) has no such value: NaN, a number beyond the double
  // range, a lone surrogate (which UTF-8 cannot hold).
  struct Case {
    const char* name;
    // Integers are reported by the widest type that holds them. 9223372036854775808 is 2^63, which
    // fits 64 unsigned bits and so is called an integer out of range for i64. One below the i64
    // minimum, or a number of 21 digits, fits no 64-bit type and is therefore reported as a
    // floating point number.
    std::string body;
    bool python_rejects;
    // Columns start at 1, and column 0 means that nothing on the line was read. Type errors give
    // the last byte read: in {"name":[] the bracket is byte 9 but is refused unread, so the column
    // is 8, while the wrong string in {"name":"a","count":"1"} is read to its closing quote at 23.
    // For an unexpected character the column is that of the character itself, such as 24 for the
    // stray x after the closing brace at 22 and a space.
    std::string expected;
  } cases[] = {
      {"empty text", R"~()~", true, R"~(EOF while parsing a value at line 1 column 0)~"},
      {"only white space", " \n\t", true, R"~(EOF while parsing a value at line 2 column 1)~"},
      {"empty object lacks first required field", R"~({})~", false,
       R"~(missing field `name` at line 1 column 2)~"},
      {"second required field named when first present", R"~({"name":"a"})~", false,
       R"~(missing field `count` at line 1 column 12)~"},
      {"trailing characters", R"~({"name":"a","count":1} x)~", true,
       R"~(trailing characters at line 1 column 24)~"},
      {"second value", R"~({"name":"a","count":1}{})~", true,
       R"~(trailing characters at line 1 column 23)~"},
      {"duplicate known key", R"~({"name":"a","name":"a","count":1})~", false,
       R"~(duplicate field `name` at line 1 column 18)~"},
      {"duplicate key position after white space", "{\"name\":\"a\",\"count\":1,\n \"count\" :2}",
       false, R"~(duplicate field `count` at line 2 column 9)~"},
      {"string for integer", R"~({"name":"a","count":"1"})~", false,
       R"~(invalid type: string "1", expected i64 at line 1 column 23)~"},
      {"fraction for integer", R"~({"name":"a","count":2.5})~", false,
       R"~(invalid type: floating point `2.5`, expected i64 at line 1 column 23)~"},
      {"whole fraction for integer", R"~({"name":"a","count":1.0})~", false,
       R"~(invalid type: floating point `1.0`, expected i64 at line 1 column 23)~"},
      {"exponent for integer", R"~({"name":"a","count":1e3})~", false,
       R"~(invalid type: floating point `1000.0`, expected i64 at line 1 column 23)~"},
      {"above i64", R"~({"name":"a","count":9223372036854775808})~", false,
       R"~(invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39)~"},
      {"too long for 64 bits", R"~({"name":"a","count":123456789012345678901})~", false,
       R"~(invalid type: floating point `1.2345678901234568e+20`, expected i64 at line 1 column 41)~"},
      {"below i64", R"~({"name":"a","count":-9223372036854775809})~", false,
       R"~(invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 40)~"},
      {"above i32", R"~({"name":"a","count":1,"small":2147483648})~", false,
       R"~(invalid value: integer `2147483648`, expected i32 at line 1 column 40)~"},
      {"below i32", R"~({"name":"a","count":1,"small":-2147483649})~", false,
       R"~(invalid value: integer `-2147483649`, expected i32 at line 1 column 41)~"},
      {"above u16", R"~({"name":"a","count":1,"port":70000})~", false,
       R"~(invalid value: integer `70000`, expected u16 at line 1 column 34)~"},
      {"negative u16", R"~({"name":"a","count":1,"port":-1})~", false,
       R"~(invalid value: integer `-1`, expected u16 at line 1 column 31)~"},
      {"null for defaulted text", R"~({"name":"a","count":1,"context":null})~", false,
       R"~(invalid type: null, expected a string at line 1 column 36)~"},
      {"null for list", R"~({"name":"a","count":1,"tags":null})~", false,
       R"~(invalid type: null, expected a sequence at line 1 column 33)~"},
      {"map for list", R"~({"name":"a","count":1,"tags":{}})~", false,
       R"~(invalid type: map, expected a sequence at line 1 column 29)~"},
      {"number in text list", R"~({"name":"a","count":1,"tags":["a",1]})~", false,
       R"~(invalid type: integer `1`, expected a string at line 1 column 35)~"},
      {"sequence for text", R"~({"name":[],"count":1})~", false,
       R"~(invalid type: sequence, expected a string at line 1 column 8)~"},
      {"integer for boolean", R"~({"name":"a","count":1,"flag":1})~", false,
       R"~(invalid type: integer `1`, expected a boolean at line 1 column 30)~"},
      {"true for text", R"~({"name":true,"count":1})~", false,
       R"~(invalid type: boolean `true`, expected a string at line 1 column 12)~"},
      {"string for record", R"~({"name":"a","count":1,"child":"x"})~", false,
       R"~(invalid type: string "x", expected struct Child at line 1 column 33)~"},
      {"missing field in nested record", R"~({"name":"a","count":1,"child":{}})~", false,
       R"~(missing field `id` at line 1 column 32)~"},
      {"missing field in list element",
       R"~({"name":"a","count":1,"kids":[{"id":1},{"note":null}]})~", false,
       R"~(missing field `id` at line 1 column 52)~"},
      {"unknown variant", R"~({"name":"a","count":1,"kind":"gemini"})~", false,
       R"~(unknown variant `gemini`, expected `pod` or `node` at line 1 column 37)~"},
      {"array form too short", R"~(["a"])~", false,
       R"~(invalid length 1, expected struct Probe with 11 elements at line 1 column 5)~"},
      {"array form extra element", R"~(["a",1,0,0,null,false,[],null,[],"pod","",5])~", false,
       R"~(trailing characters at line 1 column 43)~"},
      {"array form trailing comma", R"~(["a",1,0,0,null,false,[],null,[],"pod","",])~", true,
       R"~(trailing comma at line 1 column 43)~"},
      {"cut inside object", R"~({"name":"a","count":1)~", true,
       R"~(EOF while parsing an object at line 1 column 21)~"},
      {"cut after comma", R"~({"name":"a","count":1,)~", true,
       R"~(EOF while parsing a value at line 1 column 22)~"},
      {"cut inside string", R"~({"name":"ab)~", true,
       R"~(EOF while parsing a string at line 1 column 11)~"},
      {"cut inside list", R"~({"name":"a","count":1,"tags":["a")~", true,
       R"~(EOF while parsing a list at line 1 column 33)~"},
      {"trailing comma in object", R"~({"name":"a","count":1,})~", true,
       R"~(trailing comma at line 1 column 23)~"},
      {"trailing comma in list", R"~({"name":"a","count":1,"tags":["a",]})~", true,
       R"~(trailing comma at line 1 column 35)~"},
      {"missing colon", R"~({"name" "a"})~", true, R"~(expected `:` at line 1 column 9)~"},
      {"missing comma", R"~({"name":"a" "count":1})~", true,
       R"~(expected `,` or `}` at line 1 column 13)~"},
      {"key not a string", R"~({name:"a"})~", true, R"~(key must be a string at line 1 column 2)~"},
      {"bad literal", R"~({"name":"a","count":1,"flag":tru})~", true,
       R"~(expected ident at line 1 column 33)~"},
      {"leading zero", R"~({"name":"a","count":01})~", true,
       R"~(invalid number at line 1 column 22)~"},
      {"bare minus", R"~({"name":"a","count":-})~", true,
       R"~(invalid number at line 1 column 22)~"},
      {"fraction without digits", R"~({"name":"a","ratio":1.,"count":1})~", true,
       R"~(invalid number at line 1 column 23)~"},
      {"exponent without digits", R"~({"name":"a","ratio":1e,"count":1})~", true,
       R"~(invalid number at line 1 column 23)~"},
      {"number out of range", R"~({"name":"a","ratio":1e400,"count":1})~", false,
       R"~(number out of range at line 1 column 25)~"},
      {"control character in string", "{\"name\":\"a\tb\",\"count\":1}", true,
       R"~(control character (\u0000-\u001F) found while parsing a string at line 1 column 11)~"},
      {"invalid escape", R"~({"name":"a\qb","count":1})~", true,
       R"~(invalid escape at line 1 column 12)~"},
      {"bad hex escape", R"~({"name":"\u12x4","count":1})~", true,
       R"~(invalid escape at line 1 column 15)~"},
      {"lone low surrogate", R"~({"name":"\udc00","count":1})~", false,
       R"~(lone trailing surrogate in hex escape at line 1 column 15)~"},
      {"high surrogate without low", R"~({"name":"\ud800x","count":1})~", false,
       R"~(unexpected end of hex escape at line 1 column 16)~"},
      {"NaN", R"~({"name":"a","ratio":NaN,"count":1})~", false,
       R"~(expected value at line 1 column 21)~"},
      {"unknown key with broken value", R"~({"name":"a","extra":[1,},"count":1})~", true,
       R"~(expected value at line 1 column 24)~"},
      {"unknown key with trailing comma", R"~({"name":"a","extra":[1,],"count":1})~", true,
       R"~(expected value at line 1 column 24)~"},
      {"unknown key cut short", R"~({"name":"a","extra":{"x":[)~", true,
       R"~(EOF while parsing a list at line 1 column 26)~"},
      {"error on a later line", "{\n  \"name\": \"a\",\n  \"count\": x\n}", true,
       R"~(expected value at line 3 column 12)~"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "{\"name\":\"a\",\"count\":1}",
       true, R"~(expected value at line 1 column 1)~"},
  };
  // The whole text is compared, so a change of wording or position breaks a case. Decoded and
  // skipped values differ on purpose in one wording: [ "a", ] in a known list is a "trailing
  // comma", while the same slip under an unknown key is "expected value". A failed ASSERT leaves
  // the test, so later cases do not run until the failing one passes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = json::decode_strict<probe::Probe>(c.body);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
}

// One body that uses the freedoms the reader allows: an unknown key given twice, a known key
// spelled with an escape, an integer for a double, a record in array form, a variant written as an
// object with a null value, and white space after the end. The last literal is not raw, so its
// escapes are real control characters.
TEST(StrictReader, ReadsEveryFieldKind) {
  const auto result = json::decode_strict<probe::Probe>(R"({
    "extra": {"deep": [1, 2.5e3, "x\"}", null, true, {"k": []}]},
    "n\u0061me": "caf\u00e9 \ud83d\ude00 \"q\" \\ \/",
    "count": -9223372036854775808,
    "small": -0,
    "port": 65535,
    "ratio": 1,
    "flag": true,
    "tags": ["a", "", "b"],
    "child": {"id": 18446744073709551615, "note": null},
    "kids": [{"id": 0, "note": "n"}, [7, null]],
    "kind": {"node": null},
    "extra": 5
  })"
                                                        "\r\n\t ");
  // The streamed part of an assertion is evaluated only on failure, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(result.has_value()) << result.error();
  const probe::Probe& p = *result;
  EXPECT_EQ(p.name, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ /");
  // The digits alone are 2^63, one more than an int64 can hold, so a reader that parsed them as
  // positive and then negated would fail on this valid value.
  EXPECT_EQ(p.count, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(p.small, 0);
  EXPECT_EQ(p.port, 65535);
  EXPECT_EQ(p.ratio, 1.0);
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.tags, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_TRUE(p.child.has_value());
  // This is 2^64 - 1; a detour through double would round it to 2^64 and lose the value.
  EXPECT_EQ(p.child->id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(p.child->note.has_value());
  ASSERT_EQ(p.kids.size(), 2u);
  EXPECT_EQ(p.kids[0].note, "n");
  // The second element came as [7, null], so a list may mix the object form and the array form.
  EXPECT_EQ(p.kids[1].id, 7u);
  EXPECT_EQ(p.kind, probe::Kind::node);
  // The key is absent from the body, so the field keeps its default.
  EXPECT_EQ(p.context, "");
}

// Three spellings of the same record must give equal results. The array has 8 of 11 elements; the
// three left out, kids, kind and context, are all defaulted. The refused body ["a"] stops before
// the required count, which is why it fails and this one does not.
TEST(StrictReader, AbsentOptionalAndDefaultedFields) {
  struct Case {
    const char* name;
    const char* body;
  } cases[] = {
      {"object with required fields only", R"({"count":3,"name":"x"})"},
      {"optional given as null", R"({"name":"x","count":3,"ratio":null,"child":null})"},
      {"array form without defaulted tail", R"(["x",3,0,0,null,false,[],null])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = json::decode_strict<probe::Probe>(c.body);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->name, "x");
    EXPECT_EQ(result->count, 3);
    EXPECT_FALSE(result->ratio.has_value());
    EXPECT_FALSE(result->child.has_value());
    EXPECT_TRUE(result->tags.empty());
    EXPECT_EQ(result->kind, probe::Kind::pod);
  }
}

TEST(StrictReader, DuplicateRulesAndEscapedKeys) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"same unknown key twice", R"({"name":"a","count":1,"x":1,"x":{}})", nullptr},
      {"known key twice with equal values", R"({"name":"a","count":1,"count":1})",
       "duplicate field `count` at line 1 column 29"},
      {"optional key twice after null", R"({"name":"a","count":1,"ratio":null,"ratio":2})",
       "duplicate field `ratio` at line 1 column 42"},
      {"escaped spelling of a known key", R"({"name":"a","count":1,"co\u0075nt":2})",
       "duplicate field `count` at line 1 column 34"},
      {"keys are case-sensitive", R"({"name":"a","count":1,"Count":"x"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = json::decode_strict<probe::Probe>(c.body);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(StrictReader, RecursionLimitCountsOnlyTheDecodedPath) {
  // Each Tree level is an object plus its list: 127 brackets read, the
  // 128th (a '[' at byte 576) fails.
  const std::string at_limit = repeat(R"({"kids":[)", 63) + "{}" + repeat("]}", 63);
  // 63 pieces with two opening brackets each, plus the inner {}, make 63 * 2 + 1 = 127 levels, the
  // deepest nesting that still reads.
  EXPECT_TRUE(json::decode_strict<probe::Tree>(at_limit).has_value());
  // A piece is 9 bytes long and ends with its second bracket, so the 128th bracket is byte 64 * 9
  // = 576, the column in the error.
  const std::string over = repeat(R"({"kids":[)", 64) + repeat("]}", 64);
  const auto refused = json::decode_strict<probe::Tree>(over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 576");
}

// Skipped values are not bound by the limit of the decoded path, so the skipper has to cope with
// any depth it meets here. One native call per bracket could exhaust the stack at this depth.
TEST(StrictReader, HundredThousandLevels) {
  constexpr int depth = 100000;
  // Closes the body with both required fields after the deep value, so success also shows that the
  // skipper stopped at exactly the right byte.
  const std::string tail = R"(,"name":"a","count":1})";
  {
    SCOPED_TRACE("arrays under an unknown key are skipped");
    const auto r = json::decode_strict<probe::Probe>(R"({"x":)" + repeat("[", depth) +
                                                     repeat("]", depth) + tail);
    EXPECT_TRUE(r.has_value()) << r.error();
  }
  {
    SCOPED_TRACE("objects under an unknown key are skipped");
    const auto r = json::decode_strict<probe::Probe>(R"({"x":)" + repeat(R"({"a":)", depth) + "0" +
                                                     repeat("}", depth) + tail);
    EXPECT_TRUE(r.has_value()) << r.error();
  }
  {
    SCOPED_TRACE("unclosed nesting under an unknown key");
    const auto r = json::decode_strict<probe::Probe>(R"({"x":)" + repeat("[", depth));
    ASSERT_FALSE(r.has_value());
    // {"x": takes 5 bytes and the brackets 100000, so the text ends at column 100005.
    EXPECT_EQ(r.error(), "EOF while parsing a list at line 1 column 100005");
  }
  {
    SCOPED_TRACE("nesting along the decoded path");
    // Half the depth in pieces, as each opens two brackets. The column is the same 576 as for a
    // text of 64 pieces: reading stops at the limit, however much follows.
    const auto r = json::decode_strict<probe::Tree>(repeat(R"({"kids":[)", depth / 2) +
                                                    repeat("]}", depth / 2));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 576");
  }
  {
    SCOPED_TRACE("nesting in a list field of another type");
    // The elements of tags are strings, so the second bracket, byte 10, is already a type error
    // and the position stays at byte 9. Neither the limit nor the missing closing brackets come
    // into play.
    const auto r = json::decode_strict<probe::Probe>(R"({"tags":)" + repeat("[", depth));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid type: sequence, expected a string at line 1 column 9");
  }
}

// Comparisons are exact, so the reader must round to the nearest double as python does. The two
// ends of the range differ: 1e-400 quietly becomes 0, while 1e400 is refused as out of range in
// the table of refused bodies.
TEST(StrictReader, NumbersIntoDoubleAndIntegerFields) {
  struct Case {
    const char* name;
    const char* ratio;  // text of the value
    double expected;
  } cases[] = {
      // source: python3 float() of the same texts.
      {"integer", "1", 1.0},
      {"fraction", "250.5", 250.5},
      {"exponent", "1E3", 1000.0},
      {"negative exponent", "-2.5e-3", -0.0025},
      {"integer beyond 64 bits", "123456789012345678901234", 1.2345678901234568e+23},
      {"underflow reads as zero", "1e-400", 0.0},
      {"shortest subnormal", "5e-324", 5e-324},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = json::decode_strict<probe::Probe>(
        std::string(R"({"name":"a","count":1,"ratio":)") + c.ratio + "}");
    ASSERT_TRUE(r.has_value()) << r.error();
    // The field is an optional, and an empty one is unequal to any number, so this also checks
    // that the value was stored.
    EXPECT_EQ(r->ratio, c.expected);
  }
}

TEST(StrictReader, SkippedValuesAreWellFormedExactlyWhenPythonSaysSo) {
  // source: python3 json.loads, run here on every body. The bodies are
  // single-byte mutations of a document; none can spell NaN or Infinity,
  // which python accepts and JSON does not.
  const std::string seed =
      R"({"a":[1,-2.5e+3,0.0,true,false,null,"s\"\\\/\b\u00e9"],"b":{"c":{},"d":[]},"e":-0})";
  const std::string alphabet = R"( {}[]:,"\0123456789.eE+-tfnul)";
  // The fixed seed and the plain remainders give the same bodies on every platform, because the
  // standard defines the output of mt19937 but not that of its distributions.
  std::mt19937 random(7);
  std::vector<std::string> bodies;
  for (int i = 0; i < 3000; ++i) {
    std::string value = seed;
    const auto at = static_cast<std::size_t>(random() % value.size());
    // Deletes, inserts or replaces one character. A replacement may pick the character already
    // there, which leaves the body valid.
    switch (random() % 3) {
      case 0:
        value.erase(at, 1);
        break;
      case 1:
        value.insert(value.begin() + static_cast<std::ptrdiff_t>(at),
                     alphabet[random() % alphabet.size()]);
        break;
      default:
        value[at] = alphabet[random() % alphabet.size()];
        break;
    }
    // The mutated text sits under a key that Nothing does not know, so the skipper judges it.
    bodies.push_back(R"({"x":)" + value + "}");
  }
  const auto dir = std::filesystem::path(TARVELIN_BINARY_DIR) / "json_skip_bodies";
  std::filesystem::create_directories(dir);
  const auto input = dir / "bodies.hex";
  {
    // The inner block ends the life of the stream, which flushes and closes the file before python
    // opens it.
    std::ofstream out(input);
    for (const auto& body : bodies) {
      static constexpr char hex[] = "0123456789abcdef";
      // Hex keeps quotes and backslashes intact on their way to python, one body per line: '{' is
      // 0x7b and becomes "7b". The unsigned type keeps both indexes between 0 and 15.
      for (const unsigned char c : body) out << hex[c >> 4] << hex[c & 15];
      out << '\n';
    }
  }
  const std::string command =
      "python3 -c 'import json,sys\n"
      "for line in open(sys.argv[1]):\n"
      "  try: json.loads(bytes.fromhex(line.strip())); print(1)\n"
      "  except ValueError: print(0)' " +
      input.string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string verdicts;
  // Python prints one line per body, and fgets returns one line at a time, so the first character
  // of each read is the verdict.
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) verdicts += buffer[0];
  // Checked before the number of verdicts, since without python3 there are none and the test would
  // fail instead of being skipped.
  if (pclose(pipe) != 0) GTEST_SKIP() << "python3 is not available";
  // Verdicts and bodies are paired by index below, so a missing line would shift all that follow.
  ASSERT_EQ(verdicts.size(), bodies.size());
  int accepted = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const auto result = json::decode_strict<probe::Nothing>(bodies[i]);
    ASSERT_EQ(result.has_value(), verdicts[i] == '1')
        << bodies[i] << " -> " << (result ? "read" : result.error());
    accepted += result.has_value() ? 1 : 0;
  }
  EXPECT_GT(accepted, 100);  // the mutations must not all break the body
}

// A list, a string or a boolean can be the whole document, not just a record. The position counts
// from the start of the text also inside list elements: the -2 occupies bytes 17 and 18.
TEST(StrictReader, TopLevelListsAndScalars) {
  const auto list = json::decode_strict<std::vector<probe::Child>>(R"([{"id":1},{"id":2}])");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->size(), 2u);
  const auto broken = json::decode_strict<std::vector<probe::Child>>(R"([{"id":1},{"id":-2}])");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "invalid value: integer `-2`, expected u64 at line 1 column 18");
  EXPECT_EQ(json::decode_strict<std::string>(R"("x")").value(), "x");
  EXPECT_EQ(json::decode_strict<bool>("false").value(), false);
}

}  // namespace
