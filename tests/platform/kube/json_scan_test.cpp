#include "platform/kube/json_scan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform::kube::detail {
namespace {

using nlohmann::json;

TEST(JsonScan, AcceptsExactlyValidJson) {
  // source: the grammar of RFC 8259, checked by hand; whatever is accepted
  // must also parse with nlohmann::json (after lone surrogates are
  // replaced), which later reads the items.
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"object", R"({"a": [1, -2.5e+3, true, false, null, "x"]})", true},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u00e9")", true},
      {"surrogate pair", R"("\ud83d\ude00")", true},
      {"UTF-8 of every length", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", true},
      {"surrounding space", " \n[ ]\t", true},
      {"trailing comma", "[1,]", false},
      {"leading zero", "01", false},
      {"bare dot", "1.", false},
      {"single quotes", "'a'", false},
      {"control character", "\"a\tb\"", false},
      {"lone high surrogate", R"("\ud800")", true},
      {"lone low surrogate", R"("\udc00")", true},
      {"high surrogate before a plain escape", R"("\ud800\u0041")", true},
      {"overlong UTF-8", "\"\xC0\xAF\"", false},
      {"UTF-8 surrogate", "\"\xED\xA0\x80\"", false},
      {"truncated UTF-8", "\"\xE2\x82\"", false},
      {"two values", "1 2", false},
      {"unterminated", R"({"a": "b)", false},
      {"NaN", "NaN", false},
      // source: DBL_MAX is 1.7976931348623157e308; nlohmann refuses what lies beyond.
      {"largest double", "1.7976931348623157e308", true},
      {"tiny number reads as zero", "[1e-400, -0.0000e-99999]", true},
      {"number beyond a double", R"({"a": 1e400})", false},
      {"negative number beyond a double", "-17.5e308", false},
      {"400-digit integer", "1" + std::string(400, '0'), false},
      {"exponent past 64 bits", "1e99999999999999999999", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto problem = json_problem(c.text);
    EXPECT_EQ(!problem.has_value(), c.valid) << problem.value_or("");
    if (c.valid) {
      EXPECT_FALSE(json::parse(replace_lone_surrogates(c.text), nullptr, false).is_discarded());
    }
  }
}

// Long strings are stepped over a block at a time: whatever stands in a
// string is judged the same at every offset, and nlohmann agrees.
TEST(JsonScan, StringsAreJudgedAlikeAtEveryOffset) {
  struct Case {
    const char* name;
    std::string inner;
    bool valid;
  };
  const Case cases[] = {
      {"escaped quote", "\\\"", true},
      {"escaped backslash", "\\\\", true},
      {"two-byte UTF-8", "\xC3\xA9", true},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80", true},
      {"DEL", "\x7F", true},
      {"tab", "\t", false},
      {"NUL", std::string(1, '\0'), false},
      {"unit separator", "\x1F", false},
      {"stray continuation byte", "\x80", false},
      {"bad escape", "\\q", false},
      {"quote", "\"", false},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before < 40; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
        const std::string text =
            "[\"" + std::string(before, 'a') + c.inner + std::string(after, 'b') + "\"]";
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + " bytes, " +
                     std::to_string(after) + " after it");
        EXPECT_EQ(!json_problem(text).has_value(), c.valid);
        EXPECT_EQ(!json::parse(text, nullptr, false).is_discarded(), c.valid);
      }
    }
  }
}

TEST(JsonScan, RefusesAListWhoseItemHoldsANumberBeyondADouble) {
  // nlohmann would discard that item, and a discarded item summarises as a
  // row with no name: the answer is refused as a whole instead.
  const std::string text =
      R"({"kind":"PodList","items":[{"metadata":{"name":"a"}},{"metadata":{"name":"b"},"x":1e400}]})";
  std::string problem;
  EXPECT_FALSE(scan_list(text, problem));
  EXPECT_EQ(problem, "number out of range at byte 82");
}

TEST(JsonScan, EveryCutOfAListAndHostileListsAreRefused) {
  const std::string whole =
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"7"},)"
      R"("items":[{"metadata":{"name":"a","labels":{"k":"\u00e9"}},"n":-1.5e3},null]})";
  std::string problem;
  ASSERT_TRUE(scan_list(whole, problem)) << problem;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    problem.clear();
    EXPECT_FALSE(scan_list(whole.substr(0, size), problem));
    EXPECT_FALSE(problem.empty());
  }
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"items nested a million deep", R"({"items":[)" + std::string(1000000, '[')},
      {"NUL inside a name", std::string(R"({"items":[{"metadata":{"name":"a)") + '\0' + "\"}}]}"},
      {"items of the wrong type", R"({"items":{"a":1}})"},
      {"a list that is an array", R"([{"items":[]}])"},
      {"a key that is not a string", R"({"items":[], 1: 2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    problem.clear();
    EXPECT_FALSE(scan_list(c.text, problem));
    EXPECT_FALSE(problem.empty());
  }
}

TEST(JsonScan, BoundsNesting) {
  std::string deep(max_json_depth, '[');
  deep += std::string(max_json_depth, ']');
  EXPECT_FALSE(json_problem(deep));
  std::string deeper = "[" + deep + "]";
  EXPECT_EQ(json_problem(deeper), "it nests more than 512 levels deep");
  EXPECT_TRUE(check_json(deeper).too_deep);
  EXPECT_FALSE(check_json(deeper).problem);
}

TEST(JsonScan, ADeepItemIsRefusedAloneAndItsSiblingsStay) {
  // An item nested past the bound, even a million deep, still ends where
  // its brackets close: the list around it is read.
  auto nested = [](const char* name, std::size_t levels) {
    return std::string(R"({"metadata":{"namespace":"shop","name":")") + name + R"("},"spec":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  const std::string text = R"({"kind":"WidgetList","items":[)" + nested("a", 3) + "," +
                           nested("deep", 600) + "," + nested("huge", 1000000) + "," +
                           nested("b", 510) + "]}";
  std::string problem;
  auto layout = scan_list(text, problem);
  ASSERT_TRUE(layout) << problem;
  ASSERT_EQ(layout->items.size(), 2u);
  EXPECT_EQ(object_name(layout->items[0]).name, "a");
  EXPECT_EQ(object_name(layout->items[1]).name, "b");
  ASSERT_EQ(layout->refused.size(), 2u);
  for (const auto& refused : layout->refused)
    EXPECT_EQ(refused.why, "it nests more than 512 levels deep");
  const ObjectName deep = object_name(layout->refused[0].text);
  EXPECT_EQ(deep.namespace_name, "shop");
  EXPECT_EQ(deep.name, "deep");
  EXPECT_EQ(object_name(layout->refused[1].text).name, "huge");
}

TEST(JsonScan, LoneSurrogatesReadAsTheReplacementCharacter) {
  // source: Go's encoding/json decodes an unpaired surrogate escape as
  // U+FFFD (unquote in decode.go) and keeps pairs.
  struct Case {
    const char* name;
    std::string text;
    std::string replaced;
    std::string decoded;  // the string's UTF-8
  };
  const Case cases[] = {
      {"lone high", R"("a\ud800b")", R"("a\ufffdb")", std::string("a") + "\xEF\xBF\xBD" + "b"},
      {"lone low", R"("\uDC00")", R"("\ufffd")", "\xEF\xBF\xBD"},
      {"high then high then low", R"("\ud800\ud83d\ude00")", R"("\ufffd\ud83d\ude00")",
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"high before a plain escape", R"("\ud800\u0041\\u")", R"("\ufffd\u0041\\u")",
       std::string("\xEF\xBF\xBD") + "A\\u"},
      {"a pair stays", R"("\ud83d\ude00")", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ValueCheck check = check_json(c.text);
    EXPECT_FALSE(check.problem) << *check.problem;
    EXPECT_EQ(check.lone_surrogates, c.replaced != c.text);
    EXPECT_EQ(replace_lone_surrogates(c.text), c.replaced);
    EXPECT_EQ(json::parse(replace_lone_surrogates(c.text)).get<std::string>(), c.decoded);
  }
  const std::string list =
      R"({"items":[{"metadata":{"name":"x"}},{"metadata":{"name":"\ud800"}}]})";
  std::string problem;
  auto layout = scan_list(list, problem);
  ASSERT_TRUE(layout) << problem;
  EXPECT_EQ(layout->items.size(), 2u);
  EXPECT_EQ(layout->repaired, std::vector<std::size_t>{1});
  EXPECT_EQ(object_name(layout->items[1]).name, "\xEF\xBF\xBD");
}

TEST(JsonScan, LaysOutListItems) {
  const std::string text = R"( {"kind":"PodList","apiVersion":"v1",
    "metadata":{"resourceVersion":"42","continue":"abc"},
    "items":[ {"metadata":{"name":"a]\"}"}} , {"metadata":{"name":"b"},"x":[1,{"y":"]"}]}]})";
  std::string problem;
  auto layout = scan_list(text, problem);
  ASSERT_TRUE(layout) << problem;
  EXPECT_EQ(layout->kind, "\"PodList\"");
  EXPECT_EQ(layout->api_version, "\"v1\"");
  EXPECT_EQ(json::parse(layout->metadata).at("continue"), "abc");
  ASSERT_EQ(layout->items.size(), 2u);
  EXPECT_EQ(json::parse(layout->items[0]).at("metadata").at("name"), "a]\"}");
  EXPECT_EQ(layout->items[1], R"({"metadata":{"name":"b"},"x":[1,{"y":"]"}]})");

  struct Bad {
    const char* name;
    std::string text;
    bool items_seen;  // valid JSON object, only `items` is missing
  };
  const Bad others[] = {
      {"items null", R"({"items":null})", true},
      {"no items", R"({"kind":"Pod"})", false},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    auto other = scan_list(c.text, problem);
    ASSERT_TRUE(other) << problem;
    EXPECT_EQ(other->items_seen, c.items_seen);
    EXPECT_TRUE(other->items.empty());
  }
  const char* invalid[] = {R"({"items":{}})", R"([1])", R"({"items":[1,]})", R"({"items":[]} x)"};
  for (const char* text_case : invalid) {
    SCOPED_TRACE(text_case);
    EXPECT_FALSE(scan_list(text_case, problem));
    EXPECT_FALSE(problem.empty());
  }
}

// What stands before the items is read, never the items themselves: a list
// whose metadata comes after them gives nothing, however broken the items.
// An item read before (same uid and resourceVersion) is only stepped over:
// the layout is the same as a whole reading gives, an unknown item is still
// checked, and an item whose brackets do not close is read whole, so the
// list fails as it would.
TEST(JsonScan, KnownItemsAreSteppedOver) {
  const auto item = [](const std::string& uid, const std::string& rest) {
    return R"({"metadata":{"uid":")" + uid + R"(","resourceVersion":"7"},"spec":)" + rest + "}";
  };
  const auto list = [](const std::vector<std::string>& items) {
    std::string text = R"({"kind":"PodList","metadata":{},"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? " , " : "") + items[i];
    return text + "]}";
  };
  std::vector<std::string> asked;
  const KnownItem known = [&asked](std::string_view uid, std::string_view version) {
    asked.push_back(std::string(uid) + "@" + std::string(version));
    return uid.find("known") != std::string_view::npos;
  };
  const std::string long_text(40, 'x');
  const std::string text =
      list({item("known-1", R"({"a":[1,{"b":"]}\"\\"}],"c":")" + long_text + R"("})"),
            item("new-2", R"({"a":"\ud800"})"), item("known-3", R"([[],{}])")});
  std::string problem;
  auto whole = scan_list(text, problem);
  ASSERT_TRUE(whole) << problem;
  auto stepped = scan_list(text, problem, known);
  ASSERT_TRUE(stepped) << problem;
  EXPECT_EQ(stepped->items, whole->items);
  EXPECT_EQ(stepped->repaired, std::vector<std::size_t>{1});
  EXPECT_EQ(asked, (std::vector<std::string>{"\"known-1\"@\"7\"", "\"new-2\"@\"7\"",
                                             "\"known-3\"@\"7\""}));

  const std::string bad_utf8 = "\"\xC0\xAF\"";
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"an unknown item is checked", list({item("known-1", "1"), item("new-2", bad_utf8)})},
      {"brackets out of order", list({item("known-1", "[}")})},
      {"unclosed string", list({R"({"metadata":{"uid":"known","resourceVersion":"7"},"a":"x)"})},
      {"cut short", list({item("known-1", "[1")}).substr(0, 60)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    std::string whole_problem;
    EXPECT_FALSE(scan_list(c.text, whole_problem));
    EXPECT_FALSE(scan_list(c.text, problem, known));
    EXPECT_EQ(problem, whole_problem);
  }
}

// The step over a known item reads its bytes in blocks: an escape, a quote
// or a bracket in a string must count the same wherever it falls in a
// block, and a string whose last quote is escaped runs on to the end. The
// known item holds a bare word that a whole reading refuses, so only a
// step over that ends where the item ends reads the list.
TEST(JsonScan, KnownItemsEndAlikeAtEveryOffset) {
  const KnownItem known = [](std::string_view uid, std::string_view) { return uid == "\"k\""; };
  const std::string tricky =
      R"({"a":"\\","b":"\"]}","c":["\\\"[",{"d":"}\\\\"}],"e":"\u005c\"","f":[[{}],[]]})";
  for (std::size_t pad = 0; pad < 140; ++pad) {
    SCOPED_TRACE(pad);
    const std::string label(pad, 'x');
    const auto item = [&](const char* uid, const std::string& spec) {
      return R"({"metadata":{"labels":{"l":")" + label + R"("},"uid":")" + uid +
             R"(","resourceVersion":"1"},"spec":)" + spec + "}";
    };
    // The padding moves the tricky part against the blocks inside "spec" too.
    const std::string stepped_over = item("k", "[\"" + label + "\"," + tricky + ",bare]");
    const std::string read = item("n", tricky);
    const std::string text = R"({"items":[)" + stepped_over + "," + read + "]}";
    std::string problem;
    auto stepped = scan_list(text, problem, known);
    ASSERT_TRUE(stepped) << problem;
    EXPECT_EQ(stepped->items, (std::vector<std::string_view>{stepped_over, read}));
    EXPECT_FALSE(scan_list(text, problem));
    const ObjectVersion version = object_version(read);
    EXPECT_EQ(version.uid, "\"n\"");
    EXPECT_EQ(version.resource_version, "\"1\"");

    const std::string runs_on = R"({"items":[)" + item("k", R"("x\")") + "]}";
    EXPECT_FALSE(scan_list(runs_on, problem, known));
  }
}

TEST(JsonScan, ListMetadataAheadOfTheItems) {
  struct Case {
    const char* name;
    std::string text;
    std::string fields;  // key=raw value, in order
  };
  const Case cases[] = {
      {"metadata first",
       R"({"kind":"PodList","apiVersion":"v1","metadata":{"continue":"c1",)"
       R"("remainingItemCount":3},"items":[{"metadata":{"continue":"no"}}]})",
       R"(continue="c1";remainingItemCount=3;)"},
      {"metadata after the items",
       R"({"items":[{"metadata":{"continue":"no"}},],"metadata":{"continue":"c1"}})", ""},
      {"broken items after the metadata", R"({"metadata":{"continue":"c1"},"items":[{"a":})",
       R"(continue="c1";)"},
      {"not an object", R"(["metadata",{"continue":"c1"}])", ""},
      {"broken before the metadata", R"({"kind":PodList,"metadata":{"continue":"c1"}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fields;
    read_list_metadata_ahead(c.text, [&](std::string_view key, std::string_view member) {
      fields += std::string(key) + "=" + std::string(member) + ";";
      return true;
    });
    EXPECT_EQ(fields, c.fields);
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube::detail

namespace tarvelin::platform::kube::detail {
namespace {

// What a reading of a list gave: the items (with "!" ahead of those to be
// repaired), the refused ones with why, and the verdict.
struct Reading {
  std::vector<std::string> items;
  std::vector<std::string> refused;
  std::string problem;
  bool items_seen = false;
  friend bool operator==(const Reading&, const Reading&) = default;
};

Reading whole_reading(const std::string& text) {
  Reading out;
  auto layout = scan_list(text, out.problem);
  if (!layout) return out;
  for (std::size_t i = 0; i < layout->items.size(); ++i) {
    const bool repaired =
        std::find(layout->repaired.begin(), layout->repaired.end(), i) != layout->repaired.end();
    out.items.push_back((repaired ? "!" : "") + std::string(layout->items[i]));
  }
  for (const auto& refused : layout->refused)
    out.refused.push_back(std::string(refused.text) + " / " + refused.why);
  out.items_seen = layout->items_seen;
  return out;
}

// The same text cut into pieces of `piece` bytes. Items handed over by a
// reading that is refused in the end are dropped, as its caller drops them.
Reading cut_reading(const std::string& text, std::size_t piece, std::size_t* most_held = nullptr,
                    const KnownItem& known = {}) {
  Reading out;
  ListCutter cutter(known);
  const ItemTaker take{[&](std::string_view item, bool lone) {
                         out.items.push_back((lone ? "!" : "") + std::string(item));
                       },
                       [&](const RefusedItem& refused) {
                         out.refused.push_back(std::string(refused.text) + " / " + refused.why);
                       },
                       {}};
  bool ok = true;
  for (std::size_t at = 0; ok && at < text.size(); at += piece) {
    ok = cutter.feed(std::string_view(text).substr(at, piece), take);
    if (most_held != nullptr) *most_held = std::max(*most_held, cutter.held());
  }
  if (ok) ok = cutter.finish(take);
  if (!ok) return Reading{{}, {}, cutter.problem(), false};
  out.items_seen = cutter.items_seen();
  return out;
}

TEST(ListCutter, CutsAsTheWholeReadingLaysOutAtEveryPieceSize) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Items longer than the 64-byte blocks the cutter walks, with strings of
  // brackets and quotes shifted across every place in a block.
  std::string long_items = R"({"items":[)";
  for (int shift = 0; shift < 130; ++shift) {
    if (shift > 0) long_items += ',';
    long_items += R"({"pad":")" + std::string(static_cast<std::size_t>(shift), 'x') +
                  R"(","s":"]}[{ ]]}}","n":[[1,{"a":[]}],")" + std::string(70, '}') +
                  (shift % 9 == 0 ? R"("]")" : R"(")") + "]}";
  }
  long_items += "]}";
  std::string long_bad = R"({"items":[{"a":")" + std::string(100, '[') + R"("},{"b":[)" +
                         std::string(90, ' ') + "}]}]}";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"brackets and escaped quotes in strings",
       R"({"kind":"PodList","items":[{"a":"]\"}[{","b":"\\"},{"c":"\\\"]"}]})"},
      {"nested arrays", R"({"items":[[[1,[2]],[]],{"x":[[{"y":[]}]]},[]]})"},
      {"items null", R"({"kind":"PodList","items":null})"},
      {"empty items", R"( { "items" : [ ] } )"},
      {"no items", R"({"kind":"Pod","metadata":{}})"},
      {"metadata after the items", R"({"items":[{"a":1}],"metadata":{"resourceVersion":"9"}})"},
      {"lone surrogates", R"({"items":[{"n":"\ud800"},{"n":"\ud83d\ude00"},{"n":"\udc00x"}]})"},
      {"a too deep item among others", R"({"items":[{"a":1},)" + deep + R"(,{"b":2}]})"},
      {"scalar items", R"({"items":[1, -2.5e3 ,true,null,"s"]})"},
      {"items twice", R"({"items":[1],"items":[2]})"},
      {"spaces everywhere", " \n{\t\"items\" :\n[ {\"a\" : [ 1 , 2 ] }\r\n, 3 ] \n} \n"},
      {"trailing bytes", R"({"items":[]} x)"},
      {"cut short in an item", R"({"items":[{"a":"b"},{"c":)"},
      {"cut short in a string", R"({"items":[{"a":"b)"},
      {"not an object", R"([{"items":[]}])"},
      {"empty", ""},
      {"items of the wrong type", R"({"items":{"a":1}})"},
      {"items a bad literal", R"({"items":nul})"},
      {"a trailing comma", R"({"items":[1,]})"},
      {"brackets out of order", R"({"items":[{"a":[1}]]})"},
      {"a number beyond a double", R"({"items":[{"a":1},{"x":1e400}]})"},
      {"a long number cut", R"({"items":[1)" + std::string(400, '0') + "e-400]}"},
      {"bad UTF-8 in an item", "{\"items\":[{\"a\":1},{\"b\":\"\xC0\xAF\"}]}"},
      {"a key that is not a string", R"({"items":[], 1: 2})"},
      {"a literal cut short", R"({"items":[tru]})"},
      {"a \\u escape closed by a quote in a string item", R"({"items":["\u12"]})"},
      {"a \\u escape closed by a quote in a key", R"({"\u1":1,"items":[]})"},
      {"a \\u escape with a bad digit", R"({"items":[{"a":"\u12x4"}]})"},
      {"long items with brackets and quotes in their strings", long_items},
      {"a long item whose brackets close out of order", long_bad},
      {"a \\u escape closed by a quote in a long item",
       R"({"items":[{"a":")" + std::string(80, 'y') + R"(\u1"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reading whole = whole_reading(c.text);
    for (std::size_t piece : {1, 2, 3, 5, 16, 64, 100, 1 << 20}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(cut_reading(c.text, piece), whole);
    }
  }
}

// Wherever the answer ends, the verdict and its text are those of the
// whole reading of the same bytes.
TEST(ListCutter, EveryCutOfAListIsJudgedAsTheWholeReadingJudgesIt) {
  const std::string text =
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"7"},)"
      R"("items":[{"metadata":{"name":"a","labels":{"k":"\u00e9\ud800"}},"n":-1.5e3},null,)"
      R"(["x\"]",{}],true],"extra":{"a":[1,2]}} )";
  for (std::size_t size = 0; size <= text.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string part = text.substr(0, size);
    EXPECT_EQ(cut_reading(part, 7), whole_reading(part));
  }
}

// An item known with the size and last bytes it had is stepped over from its
// metadata on, unwalked: brackets out of order after its metadata pass. One
// that does not end so (it was shorter or longer then, had other last bytes,
// or ended where an inner bracket now stands) is walked, so its end is where
// it really ends; however the answer is cut, the items are those of a whole
// reading.
TEST(ListCutter, AKnownItemThatEndsAsItDidIsNotWalked) {
  const auto item = [](const char* uid, const std::string& rest) {
    return R"({"metadata":{"uid":")" + std::string(uid) + R"(","resourceVersion":"5"},)" + rest +
           "}";
  };
  const auto valid_with = [&](std::size_t run) {
    return item("v", R"("spec":{"a":{}},"status":{"long":")" + std::string(run, 'z') + "\"}");
  };
  const auto as_it_was = [](const std::string& text) {
    KnownAnswer answer(true);
    answer.size = text.size();
    answer.tail = std::string_view(text).substr(text.size() - 16);
    return answer;
  };
  const std::string unwalkable = item("k", R"("spec":[},"long":")" + std::string(30, 'y') + "\"");
  const std::string valid = valid_with(30);
  const std::string last = item("n", R"("spec":{})");
  const std::string shorter = valid_with(29);
  const std::string longer = valid_with(31);
  KnownAnswer inner = as_it_was(valid);
  inner.size = valid.find("}},") + 2;  // where "spec" closes
  KnownAnswer other_tail = as_it_was(valid);
  other_tail.tail = "0000000000000000";
  const struct {
    const char* name;
    KnownAnswer answer;  // for "v"
  } cases[] = {
      {"as it was", as_it_was(valid)},    {"shorter then", as_it_was(shorter)},
      {"longer then", as_it_was(longer)}, {"other last bytes", other_tail},
      {"an inner bracket", inner},        {"no size kept", KnownAnswer(true)},
  };
  const std::string text = R"({"items":[)" + unwalkable + "," + valid + " , " + last + "]}";
  const std::vector<std::string> items{unwalkable, valid, last};
  std::string problem;
  EXPECT_FALSE(scan_list(text, problem)) << "a whole reading refuses the first item";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownItem known = [&](std::string_view uid, std::string_view) -> KnownAnswer {
      if (uid == R"("k")") return as_it_was(unwalkable);
      if (uid == R"("v")") return c.answer;
      return false;
    };
    auto layout = scan_list(text, problem, known);
    ASSERT_TRUE(layout) << problem;
    EXPECT_EQ(std::vector<std::string>(layout->items.begin(), layout->items.end()), items);
    for (std::size_t piece = 1; piece <= unwalkable.size() + 1; piece += 3) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(cut_reading(text, piece, nullptr, known).items, items);
    }
  }
}

// A known item is stepped over however the answer is cut, and asked about
// once; an item that is not whole when the answer ends is judged as the
// whole reading judges it.
TEST(ListCutter, StepsOverKnownItemsAsTheWholeReadingDoes) {
  std::size_t asks = 0;
  const KnownItem known = [&asks](std::string_view uid, std::string_view) {
    ++asks;
    return uid.size() > 1 && uid[1] == 'k';
  };
  const auto item = [](const char* uid, const std::string& spec) {
    return R"({"metadata":{"uid":")" + std::string(uid) + R"(","resourceVersion":"3"},"spec":)" +
           spec + "}";
  };
  // The known items hold a bare word and bad UTF-8, which only a step over
  // lets through.
  const std::string text = R"({"kind":"PodList","items":[)" + item("k1", R"(["]}\"",bare])") + "," +
                           item("n2", R"({"a":"\ud800"})") + "," + item("k3", "\"\xC0\xAF\"") +
                           "]}";
  std::string problem;
  auto whole = scan_list(text, problem, known);
  ASSERT_TRUE(whole) << problem;
  ASSERT_EQ(whole->items.size(), 3u);
  EXPECT_EQ(whole->repaired, std::vector<std::size_t>{1});
  // Pieces that end in an item after its metadata too.
  std::vector<std::size_t> pieces = {1, 2, 7, 64, 1 << 20};
  for (std::size_t piece = 60; piece < 160; ++piece) pieces.push_back(piece);
  for (std::size_t piece : pieces) {
    SCOPED_TRACE(piece);
    asks = 0;
    const Reading cut = cut_reading(text, piece, nullptr, known);
    EXPECT_EQ(asks, 3u);
    EXPECT_EQ(cut.items, (std::vector<std::string>{std::string(whole->items[0]),
                                                   "!" + std::string(whole->items[1]),
                                                   std::string(whole->items[2])}));
  }
  EXPECT_FALSE(scan_list(text, problem));
  EXPECT_EQ(cut_reading(text, 5).problem, problem);

  for (std::size_t size = 0; size < text.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string part = text.substr(0, size);
    std::string whole_problem;
    EXPECT_FALSE(scan_list(part, whole_problem, known));
    EXPECT_EQ(cut_reading(part, 3, nullptr, known).problem, whole_problem);
  }
}

TEST(ListCutter, HoldsOnlyTheItemBeingCut) {
  std::string text = R"({"items":[)";
  for (int i = 0; i < 2000; ++i)
    text += std::string(i > 0 ? "," : "") + R"({"name":"item-)" + std::to_string(i) +
            R"(","pad":")" + std::string(900, 'p') + "\"}";
  text += "]}";
  const Reading whole = whole_reading(text);
  // Pieces past 16 KiB finish what is held with their head and are cut
  // where they lie after it.
  for (std::size_t piece : {16384, 40000, 70001}) {
    SCOPED_TRACE(piece);
    std::size_t most_held = 0;
    const Reading cut = cut_reading(text, piece, &most_held);
    EXPECT_EQ(cut.items.size(), 2000u);
    EXPECT_EQ(cut, whole);
    EXPECT_LE(most_held, piece + 1000u);
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube::detail
