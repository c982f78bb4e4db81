/*
 * Checks that JSON text becomes an nlohmann tree only while its arrays and objects nest within a
 * limit, 128 unless the caller gives another. read_bounded_tree tells which fault stopped it,
 * while bounded_tree returns just the tree; a failed read shows as a discarded value in both.
 */
#include "platform/json/bounded_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvelin::platform::json {
namespace {

// nested(2) gives [[1]] and nested(2, '{') gives {"a":{"a":1}}; whatever `open` is, other than
// '[', makes objects.
std::string nested(std::size_t levels, char open = '[', std::string_view inner = "1") {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += open == '[' ? "[" : R"({"a":)";
  out += inner;
  for (std::size_t i = 0; i < levels; ++i) out += open == '[' ? "]" : "}";
  return out;
}

TEST(BoundedTree, RefusesNestingPastTheLimitAndReadsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    // Text that is both too deep and cut off counts as too_deep, because the 129th bracket comes
    // long before the missing end.
    TreeFault fault;
  } cases[] = {
      {"arrays at the limit", nested(128), TreeFault::none},
      {"objects at the limit", nested(128, '{'), TreeFault::none},
      {"arrays one past", nested(129), TreeFault::too_deep},
      {"objects one past", nested(129, '{'), TreeFault::too_deep},
      {"100,000 deep", nested(100000), TreeFault::too_deep},
      {"deep and cut off", std::string(100000, '['), TreeFault::too_deep},
      {"not JSON", "{\"a\":", TreeFault::malformed},
      {"white space around", " \n{\"a\":[1,2]}\t", TreeFault::none},
      {"two values", "1 2", TreeFault::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a real value, so the check below proves that a failed read replaces it.
    nlohmann::json out = 5;
    EXPECT_EQ(read_bounded_tree(c.text, out), c.fault);
    EXPECT_EQ(out.is_discarded(), c.fault != TreeFault::none);
    EXPECT_EQ(bounded_tree(c.text).is_discarded(), c.fault != TreeFault::none);
  }
  // What was read is the tree nlohmann's own reader makes.
  const std::string text = R"({"b":[1,2.5,"x",null,true,{"c":{}}],"a":-3})";
  EXPECT_EQ(bounded_tree(text), nlohmann::json::parse(text));
  // The limit is inclusive: three levels pass a limit of 3, four do not.
  EXPECT_EQ(bounded_tree(nested(3), 3), nlohmann::json::parse(nested(3)));
  EXPECT_TRUE(bounded_tree(nested(4), 3).is_discarded());
  EXPECT_EQ(too_deep_text(), "nests arrays and objects deeper than 128 levels");
}

}  // namespace
}  // namespace tarvelin::platform::json
