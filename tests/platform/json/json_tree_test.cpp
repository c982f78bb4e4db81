/*
 * Checks the text that json_tree_text makes of an nlohmann tree. Both layouts are compared on one
 * shared sample, and further tests cover number forms and a tree too deep for a recursive writer.
 */
#include "platform/json/json_tree.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace json = tarvelin::platform::json;

namespace {

constexpr const char* sample = R"({"name":"web","labels":{"b":"1","B":"2","a":"3","\u00e9":"4"},)"
                               R"("cpu":250.0,"ratio":0.5,"big":18446744073709551615,"neg":-3,)"
                               R"("none":null,"list":[1,"x\ty",[],{}],"flag":false,"empty":{}})";

// Byte order puts "B" (0x42) before "a" (0x61) and "b" (0x62), and the two-byte é, starting with
// 0xC3, last.
TEST(JsonTree, CompactTextListsKeysInByteOrder) {
  // source: python3 json.dumps(json.loads(sample), sort_keys=True,
  // separators=(",", ":"), ensure_ascii=False)
  EXPECT_EQ(
      json::json_tree_text(nlohmann::json::parse(sample)),
      "{\"big\":18446744073709551615,\"cpu\":250.0,\"empty\":{},\"flag\":false,"
      "\"labels\":{\"B\":\"2\",\"a\":\"3\",\"b\":\"1\",\"\xC3\xA9\":\"4\"},"
      "\"list\":[1,\"x\\ty\",[],{}],\"name\":\"web\",\"neg\":-3,\"none\":null,\"ratio\":0.5}");
}

// Filled containers put each entry on its own line, while empty ones stay closed up as [] and {}.
TEST(JsonTree, IndentedText) {
  // source: python3 json.dumps(json.loads(sample), sort_keys=True, indent=2,
  // ensure_ascii=False)
  EXPECT_EQ(json::json_tree_text(nlohmann::json::parse(sample), json::Layout::indented),
            "{\n"
            "  \"big\": 18446744073709551615,\n"
            "  \"cpu\": 250.0,\n"
            "  \"empty\": {},\n"
            "  \"flag\": false,\n"
            "  \"labels\": {\n"
            "    \"B\": \"2\",\n"
            "    \"a\": \"3\",\n"
            "    \"b\": \"1\",\n"
            "    \"\xC3\xA9\": \"4\"\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\\ty\",\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"name\": \"web\",\n"
            "  \"neg\": -3,\n"
            "  \"none\": null,\n"
            "  \"ratio\": 0.5\n"
            "}");
}

TEST(JsonTree, NumbersFollowTheWriterLayout) {
  nlohmann::json tree = nlohmann::json::array();
  tree.push_back(1e16);
  tree.push_back(1.5e-7);
  // JSON has no form for NaN or the infinities, so they are written as null.
  tree.push_back(std::numeric_limits<double>::quiet_NaN());
  tree.push_back(-std::numeric_limits<double>::infinity());
  // The smallest int64 has no positive counterpart, so code that negated it before printing the
  // digits would overflow.
  tree.push_back(std::numeric_limits<std::int64_t>::min());
  tree.push_back(std::string("a\"b"));
  EXPECT_EQ(json::json_tree_text(tree), R"([1e+16,1.5e-7,null,null,-9223372036854775808,"a\"b"])");
}

TEST(JsonTree, DeepTreeIsWrittenWithoutRecursion) {
  constexpr int depth = 100000;
  nlohmann::json root = nlohmann::json::array();
  nlohmann::json* node = &root;
  // Starts at 1 because root is already the first of the 100000 arrays.
  for (int i = 1; i < depth; ++i) {
    node->push_back(nlohmann::json::array());
    // The pointer stays valid because each array gets just one child, so no later push_back moves
    // the element it points to.
    node = &node->back();
  }
  const std::string text = json::json_tree_text(root);
  ASSERT_EQ(text.size(), 2u * depth);
  // The innermost array opens at index depth - 1, so the four characters from depth - 2 are that
  // array inside its parent's brackets.
  EXPECT_EQ(text.substr(depth - 2, 4), "[[]]");
}

}  // namespace
