#include "platform/text/header_value.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;
using tarvelin::platform::text::header_text_allowed;
using tarvelin::platform::text::HeaderRule;

// The three rules differ only in the bytes that are neither visible nor a
// line break: tab, the other controls and DEL.
TEST(HeaderText, EachRuleRefusesItsOwnBytes) {
  struct Case {
    const char* name;
    std::string_view text;
    bool no_line_breaks;
    bool no_controls;
    bool field_value;
  };
  const Case cases[] = {
      {"empty", ""sv, true, true, true},
      {"a bearer token", "Bearer eyJhbGciOiJSUzI1NiJ9.e30.sig-_="sv, true, true, true},
      {"space and punctuation", "Basic dXNlcjpwYXNz, x=\"1\"; y"sv, true, true, true},
      {"UTF-8 (obs-text)", "caf\xC3\xA9 \xFF"sv, true, true, true},
      {"CR LF injecting a header", "abc\r\nX-Injected: 1"sv, false, false, false},
      {"a lone LF", "abc\n"sv, false, false, false},
      {"a lone CR at the start", "\rabc"sv, false, false, false},
      {"a tab", "a\tb"sv, true, false, true},
      {"NUL", "a\0b"sv, true, false, false},
      {"a control byte", "a\x01"sv, true, false, false},
      {"unit separator", "a\x1F"sv, true, false, false},
      {"DEL", "a\x7F"sv, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(header_text_allowed(c.text, HeaderRule::NoLineBreaks), c.no_line_breaks);
    EXPECT_EQ(header_text_allowed(c.text, HeaderRule::NoControls), c.no_controls);
    EXPECT_EQ(header_text_allowed(c.text, HeaderRule::FieldValue), c.field_value);
  }
}

}  // namespace
