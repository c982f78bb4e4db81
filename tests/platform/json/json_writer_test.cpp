/*
 * Checks how JSON text is built, from single numbers and strings up to whole records. The append
 * functions and JsonWriter add to a string that the caller owns. Tables pin the exact text of
 * chosen numbers and strings, a random run checks the number layout as a rule, and the writer
 * tests pin the compact and the indented layout.
 */
#include "platform/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace json = tarvelin::platform::json;

namespace {

std::string number_text(double v) {
  std::string out;
  json::append_json_number(out, v);
  return out;
}

std::string string_text(std::string_view s) {
  std::string out;
  json::append_json_string(out, s);
  return out;
}

// The UTF-8 bytes of U+FFFD, the replacement character. As a macro it joins the string literals
// next to it, and the literal boundary keeps a following letter such as "b" from being read as
// part of the hex escape.
#define FFFD "\xEF\xBF\xBD"

TEST(JsonNumber, LayoutTable) {
  // source: python3 repr() for the shortest round-trip digits, laid out by
  // the plain/exponent rule in an independent script (float(text) checked).
  struct Case {
    const char* name;
    double value;
    // Numbers from 1e-5 up to but not including 1e16 are written plainly: 1e-05 gives 0.00001, but
    // 9.999e-06 keeps its exponent. Plain whole numbers end in .0 so that they still read as
    // floating point, and positive exponents carry a plus sign.
    const char* expected;
  } cases[] = {
      {"zero", 0.0, "0.0"},
      {"negative zero", -0.0, "-0.0"},
      {"whole", 250.0, "250.0"},
      {"one", 1.0, "1.0"},
      {"fraction", 250.5, "250.5"},
      {"tenth", 0.1, "0.1"},
      {"third", 0.3333333333333333, "0.3333333333333333"},
      {"lower plain bound", 1e-05, "0.00001"},
      {"just below lower bound", 9.999e-06, "9.999e-6"},
      {"small exponent", 1.5e-07, "1.5e-7"},
      {"largest plain", 9999999999999998.0, "9999999999999998.0"},
      {"upper bound", 1e+16, "1e+16"},
      {"2^53", 9007199254740992.0, "9007199254740992.0"},
      {"1e15", 1000000000000000.0, "1000000000000000.0"},
      {"negative", -123.456, "-123.456"},
      {"largest double", 1.7976931348623157e+308, "1.7976931348623157e+308"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"1e21", 1e+21, "1e+21"},
      {"negative small", -2.5e-06, "-2.5e-6"},
      {"1e100", 1e+100, "1e+100"},
      {"0.1+0.2", 0.30000000000000004, "0.30000000000000004"},
      {"millicores", 1234.5678, "1234.5678"},
      {"infinity", std::numeric_limits<double>::infinity(), "null"},
      {"minus infinity", -std::numeric_limits<double>::infinity(), "null"},
      {"nan", std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(number_text(c.value), c.expected);
  }
}

TEST(JsonNumber, RandomDoublesReadBackAndFollowTheLayoutRule) {
  // The fixed seed gives the same numbers on every run, so a failure can be repeated.
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach all sizes of double, subnormals included, where a uniform range would give
    // mostly large values. NaN and the infinities turn up too and are skipped, since they are
    // written as null and cannot be read back.
    const double v = std::bit_cast<double>(random());
    if (!std::isfinite(v)) continue;
    const std::string text = number_text(v);
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
    // Comparing bits rather than values also catches a lost sign on zero, because -0.0 == 0.0 is
    // true.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text;
    const double magnitude = std::fabs(v);
    // Zero lies below 1e-5 yet is written plainly, so it needs its own condition.
    const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
    ASSERT_EQ(text.find('e') == std::string::npos, plain) << text;
    if (plain) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

TEST(JsonNumber, Integers) {
  std::string out;
  json::append_json_integer(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  json::append_json_integer(out, 0);
  out += ' ';
  json::append_json_unsigned(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "-9223372036854775808 0 18446744073709551615");
}

TEST(JsonString, EscapingTable) {
  // source: python3 json.dumps(s, ensure_ascii=False) for the valid texts;
  // bytes.decode("utf-8", "replace") for the invalid ones.
  struct Case {
    const char* name;
    // A std::string can hold the NUL byte that one case starts with. That case passes the length
    // 5, as a bare literal would end at its first byte and give an empty text.
    std::string input;
    // A sequence that starts well but is cut off becomes one replacement character, so E2 82 gives
    // one. A byte that cannot continue what came before counts by itself: A0 may not follow ED, so
    // ED A0 80 gives three.
    std::string expected;
  } cases[] = {
      {"plain", "pod-1", R"("pod-1")"},
      {"quote backslash tab unit separator", "a\"b\\c\td\x1f", R"("a\"b\\c\td\u001f")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x00\x01\x0b\x0e\x1b", 5),
       R"("\u0000\u0001\u000b\u000e\u001b")"},
      {"delete and slash kept", "\x7f/x", "\"\x7f/x\""},
      {"non-ascii kept", "na\xc3\xafve \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\"na\xc3\xafve \xe6\x97\xa5 \xf0\x9f\x98\x80\""},
      {"empty", "", R"("")"},
      {"overlong nul", "\xc0\x80", "\"" FFFD FFFD "\""},
      {"lone continuation",
       "a\x80"
       "b",
       "\"a" FFFD "b\""},
      {"cut three-byte", "\xe2\x82", "\"" FFFD "\""},
      {"cut three-byte then ascii", "\xe2\x82x", "\"" FFFD "x\""},
      {"encoded surrogate", "\xed\xa0\x80", "\"" FFFD FFFD FFFD "\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"" FFFD FFFD FFFD FFFD "\""},
      {"cut four-byte at end", "\xf0\x9f\x98", "\"" FFFD "\""},
      {"never-valid bytes", "\xff\xfe", "\"" FFFD FFFD "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(string_text(c.input), c.expected);
  }
}

TEST(JsonWriter, CompactRecordKeepsDeclaredOrder) {
  // Text already in the string must survive: the writer appends and does not clear.
  std::string out = "prefix:";
  json::JsonWriter w(out);
  w.begin_object();
  w.member("name", "web");
  // An empty optional keeps its key and writes null, so the record has the same members whether or
  // not there is a value.
  w.member("namespace", std::optional<std::string>());
  w.member("restarts", std::int64_t{-3});
  w.member("ready", true);
  w.member("cpu", 250.0);
  // member() writes a key and a simple value in one call. For a nested container the key is
  // written first and the begin call that follows supplies its value.
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("items");
  w.begin_array();
  // Array entries take no key, and the caller writes no commas: the writer puts them between 1, {}
  // and 0.5 itself.
  w.value(1);
  w.begin_object();
  w.end_object();
  w.value(std::optional<double>(0.5));
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, R"(prefix:{"name":"web","namespace":null,"restarts":-3,"ready":true,"cpu":250.0,)"
                 R"("empty":[],"items":[1,{},0.5]})");
  // Every begin call has met its end call, so the depth is back at zero and the record is
  // complete.
  EXPECT_EQ(w.depth(), 0);
}

TEST(JsonWriter, IndentedLayout) {
  // source: python3 json.dumps(value, indent=2) of the same value.
  std::string out;
  // The layout is fixed when the writer is made; the calls that follow are of the same kind as in
  // the compact test.
  json::JsonWriter w(out, json::Layout::indented);
  w.begin_object();
  w.member("refresh_interval_ms", 2000u);
  w.key("startup_canvases");
  w.begin_array();
  w.begin_object();
  w.member("title", "Main");
  w.key("selected_object_types");
  w.begin_array();
  w.value("Pod");
  w.value("Service");
  w.end_array();
  w.end_object();
  w.end_array();
  w.key("default_contexts");
  // Opened and closed with nothing between, this array must come out as [] on the key's own line,
  // even in the indented layout.
  w.begin_array();
  w.end_array();
  w.key("ai");
  w.begin_object();
  w.member("base_url", std::optional<std::string>());
  w.member("ratio", 0.5);
  w.end_object();
  w.end_object();
  EXPECT_EQ(out, R"({
  "refresh_interval_ms": 2000,
  "startup_canvases": [
    {
      "title": "Main",
      "selected_object_types": [
        "Pod",
        "Service"
      ]
    }
  ],
  "default_contexts": [],
  "ai": {
    "base_url": null,
    "ratio": 0.5
  }
})");
}

}  // namespace
