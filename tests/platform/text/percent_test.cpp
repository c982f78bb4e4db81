#include "platform/text/percent.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;
using tarvelin::platform::text::percent_encode;

TEST(PercentEncode, KeepsUnreservedAndEncodesTheRest) {
  struct Case {
    const char* name;
    std::string_view input;
    const char* expected;
  };
  // source: python3 urllib.parse.quote(s, safe="").
  const Case cases[] = {
      {"plain", "abc"sv, "abc"},
      {"unreserved_marks", "-._~"sv, "-._~"},
      {"blank", "a b"sv, "a%20b"},
      {"slash", "a/b"sv, "a%2Fb"},
      {"query_delimiters", "a?b&c=d#e"sv, "a%3Fb%26c%3Dd%23e"},
      {"percent", "100%"sv, "100%25"},
      {"colon", "ns:pod"sv, "ns%3Apod"},
      {"utf8", "\xC3\xA9"sv, "%C3%A9"},
      {"label_selector", "app.kubernetes.io/name=web,tier!=db"sv,
       "app.kubernetes.io%2Fname%3Dweb%2Ctier%21%3Ddb"},
      {"sub_delims", "+*'()!"sv, "%2B%2A%27%28%29%21"},
      {"dot_segment", ".."sv, ".."},
      {"nul_and_del", "\x00\x7f"sv, "%00%7F"},
      {"empty", ""sv, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percent_encode(c.input), c.expected);
  }
}

}  // namespace
