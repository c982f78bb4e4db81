/*
 * Checks how Markdown text becomes blocks and inline spans, and what caption a copy button shows
 * after a click. Short builder functions make the expected values, which the table tests compare
 * with the complete parse result. The helpers that recognise single lines are also tested
 * directly, for limits the block tables do not reach.
 */
#include "app/widgets/markdown.hpp"

#include <gtest/gtest.h>

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;

// Only links carry a target and can be openable; the other kinds leave the target empty and the
// flag false.
MarkdownSpan T(std::string text) { return {MarkdownSpanKind::Text, std::move(text), {}, false}; }
MarkdownSpan B(std::string text) { return {MarkdownSpanKind::Bold, std::move(text), {}, false}; }
MarkdownSpan I(std::string text) { return {MarkdownSpanKind::Italic, std::move(text), {}, false}; }
MarkdownSpan C(std::string text) { return {MarkdownSpanKind::Code, std::move(text), {}, false}; }
MarkdownSpan L(std::string text, std::string target, bool openable = true) {
  return {MarkdownSpanKind::Link, std::move(text), std::move(target), openable};
}
// A bare address is shown as its own text, so text and target are equal.
MarkdownSpan L(std::string address) { return L(address, address); }

MarkdownBlock heading(std::uint8_t level, MarkdownSpans spans) {
  return MarkdownHeading{level, std::move(spans)};
}
// Puts the whole text into one plain span, line breaks included, so it suits only paragraphs
// without inline markup.
MarkdownBlock paragraph(std::string text) { return MarkdownParagraph{{T(std::move(text))}}; }
MarkdownBlock code(std::string language, std::string text) {
  return MarkdownCode{std::move(language), std::move(text)};
}
// No start value means a bullet list; a number means a numbered list that begins there.
MarkdownBlock list(std::optional<std::uint64_t> start, std::vector<MarkdownListItem> items) {
  return MarkdownList{start, std::move(items)};
}
MarkdownListItem item(std::string text, unsigned indent = 0) {
  return {indent, {T(std::move(text))}};
}

// An opening fence allows at most one word after the backticks. "```rust extra" is therefore
// paragraph text, and the closing fence below it opens a new block that runs to the end of the
// input and stays empty, hence code("", ""). Inside a fence nothing else is recognised, neither
// headings nor blank lines. A rule is tried before a bullet but needs its characters together, so
// "- - -" is a bullet holding "- -". A rule does not end a paragraph, whereas lists, headings and
// fences do.
TEST(ParseMarkdown, SplitsLinesIntoBlocks) {
  // source: hand-checked
  const struct {
    const char* name;
    std::string_view text;
    // Blocks in document order. A list keeps just its first number, and a number too large to
    // store counts as 1. Changing between bullets and numbers, or a blank line, starts a new list.
    std::vector<MarkdownBlock> expected;
  } cases[] = {
      {"empty", "", {}},
      {"only blank lines", "\n  \n\t\r\n\xC2\xA0\n", {}},
      {"fenced code with language",
       "```rust\nfn main() {}\n    let x = 1;\nlast\n```",
       {code("rust", "fn main() {}\n    let x = 1;\nlast")}},
      {"space before the language", "``` rust \na\n```", {code("rust", "a")}},
      {"language with symbols", "```c++\nint x;\n```\n", {code("c++", "int x;")}},
      {"indented closing fence closes",
       "```\na\n   ```\nafter",
       {code("", "a"), paragraph("after")}},
      {"unclosed fence takes the rest",
       "```sh\nls\n\n# not a heading",
       {code("sh", "ls\n\n# not a heading")}},
      {"two words are no fence",
       "```rust extra\ncode\n```",
       {paragraph("```rust extra\ncode"), code("", "")}},
      {"carriage returns dropped",
       "# Title\r\r\nbody\r",
       {heading(1, {T("Title")}), paragraph("body")}},
      {"level four", "#### Four", {heading(4, {T("Four")})}},
      {"heading text trimmed", "##   Two  ", {heading(2, {T("Two")})}},
      {"heading spans", "## **Bold** title", {heading(2, {B("Bold"), T(" title")})}},
      {"five hashes", "##### Five", {paragraph("##### Five")}},
      {"hash against text", "#tag", {paragraph("#tag")}},
      {"indented hash", "  # indented", {paragraph("  # indented")}},
      {"star rule", "***", {MarkdownRule{}}},
      {"dash rule", "  -----  ", {MarkdownRule{}}},
      {"two dashes", "--", {paragraph("--")}},
      {"spaced dashes are a bullet", "- - -", {list(std::nullopt, {item("- -")})}},
      {"rule under text stays in the paragraph", "text\n---", {paragraph("text\n---")}},
      {"paragraph lines joined untrimmed",
       "one  \n  two\n\nthree",
       {paragraph("one  \n  two"), paragraph("three")}},
      {"bullet list", "- a\n* b\n+ c", {list(std::nullopt, {item("a"), item("b"), item("c")})}},
      {"bullet indents",
       "- a\n  - b\n\t- c",
       {list(std::nullopt, {item("a"), item("b", 1), item("c", 2)})}},
      {"numbers after the first are not kept",
       "1. a\n2. b\n7. c",
       {list(1, {item("a"), item("b"), item("c")})}},
      {"parenthesis and start", "3) x", {list(3, {item("x")})}},
      {"number too large", "1234567890123456789012345. x", {list(1, {item("x")})}},
      {"mixed runs are separate lists",
       "- a\n1. b\n- c",
       {list(std::nullopt, {item("a")}), list(1, {item("b")}), list(std::nullopt, {item("c")})}},
      {"blank line ends a list",
       "- a\n\n- b",
       {list(std::nullopt, {item("a")}), list(std::nullopt, {item("b")})}},
      {"paragraph ended by a list",
       "intro\n- a",
       {paragraph("intro"), list(std::nullopt, {item("a")})}},
      {"paragraph ended by a heading", "intro\n# H", {paragraph("intro"), heading(1, {T("H")})}},
      {"paragraph ended by a fence", "intro\n```\nx\n```", {paragraph("intro"), code("", "x")}},
      {"marker without blank", "-a\n1.b", {paragraph("-a\n1.b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_markdown(c.text), c.expected);
  }
}

// A "**" that opens no bold text stays as a pair and the scan goes on after it. In "**a*b**" the
// bold text may not hold a star, so "**a" is plain, "*b*" is italic and the last star is left
// over; in "****x**" the first pair is plain and the second opens bold. No markup may cross a line
// break, but a bare address inside a failed link is still found. Closing punctuation after an
// address is not part of it, and one with a control character is still a link but not openable.
TEST(ParseInline, FlatSpansThatNeverCrossALine) {
  // source: hand-checked
  const struct {
    const char* name;
    std::string_view text;
    MarkdownSpans expected;
  } cases[] = {
      {"empty", "", {}},
      {"plain", "just text", {T("just text")}},
      {"bold between words", "a **b** c", {T("a "), B("b"), T(" c")}},
      {"bold holding a star", "**a*b**", {T("**a"), I("b"), T("*")}},
      {"empty bold", "****", {T("****")}},
      {"bold after stars", "****x**", {T("**"), B("x")}},
      {"italic star", "*it* here", {I("it"), T(" here")}},
      {"lone star", "a * b", {T("a * b")}},
      {"star across a line", "*a\nb*", {T("*a\nb*")}},
      {"underscores inside a name", "snake_case_name", {T("snake_case_name")}},
      {"italic underscore", "_em_ x", {I("em"), T(" x")}},
      {"underscore closed before a letter", "_x_y", {T("_x_y")}},
      {"trailing underscore", "a _", {T("a _")}},
      {"inline code", "run `ls -l` now", {T("run "), C("ls -l"), T(" now")}},
      {"double backticks holding one", "``a`b``", {C("a`b")}},
      {"code is literal", "`**x**`", {C("**x**")}},
      {"unclosed code", "`open", {T("`open")}},
      {"empty code", "``", {T("``")}},
      {"code across a line", "`a\nb`", {T("`a\nb`")}},
      {"link",
       "see [docs](https://example.com/x) now",
       {T("see "), L("docs", "https://example.com/x"), T(" now")}},
      {"link target not http", "[docs](ftp://example.com)", {T("[docs](ftp://example.com)")}},
      {"link scheme in capitals", "[x](HTTPS://example.com)", {T("[x](HTTPS://example.com)")}},
      {"link text across a line",
       "[a\nb](https://example.com)",
       {T("[a\nb]("), L("https://example.com"), T(")")}},
      {"bare address in parentheses",
       "(https://example.com).",
       {T("("), L("https://example.com"), T(").")}},
      {"bare address in angle brackets",
       "<https://example.com>",
       {T("<"), L("https://example.com"), T(">")}},
      {"bare address keeps underscores",
       "at https://example.com/a_b_c now",
       {T("at "), L("https://example.com/a_b_c"), T(" now")}},
      {"bare address after a letter", "xhttps://example.com", {T("xhttps://example.com")}},
      {"eight bytes are too short", "http://a", {T("http://a")}},
      {"nine bytes are a link", "http://ab", {L("http://ab")}},
      {"only punctuation after the scheme", "https://...", {T("https://...")}},
      {"control character is not openable",
       "https://example.com/\x01x",
       {L("https://example.com/\x01x", "https://example.com/\x01x", false)}},
      {"multi-byte text", "é **ü** 日本", {T("é "), B("ü"), T(" 日本")}},
      {"invalid bytes replaced", "a\xFF", {T("a\xEF\xBF\xBD")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_inline(c.text), c.expected);
  }
}

// The level is half the indent columns, rounded down, where a tab counts as four: " \t x" has 1 +
// 4 + 1 = 6 columns and gives 3. Other blanks count by character, not by byte, so two em spaces of
// three bytes each give 1.
TEST(LineTests, RecogniseMarkersAsWritten) {
  EXPECT_EQ(indent_level(""), 0u);
  EXPECT_EQ(indent_level(" x"), 0u);
  EXPECT_EQ(indent_level("  x"), 1u);
  EXPECT_EQ(indent_level("\tx"), 2u);
  EXPECT_EQ(indent_level(" \t x"), 3u);
  EXPECT_EQ(indent_level("\xE2\x80\x83\xE2\x80\x83x"), 1u);  // two em spaces

  const auto h = parse_heading("### Title ");
  // Stops here when nothing was parsed, because reading an empty optional is undefined.
  ASSERT_TRUE(h);
  EXPECT_EQ(h->level, 3);
  EXPECT_EQ(h->text, "Title");
  EXPECT_TRUE(parse_heading("#\tTab"));
  // The blank after the hashes is what makes a heading, even with no text behind it; the single
  // "#" below has none.
  EXPECT_TRUE(parse_heading("# "));
  EXPECT_FALSE(parse_heading("#"));
  EXPECT_FALSE(parse_heading("#####  x"));
  EXPECT_FALSE(parse_heading(""));

  const auto b = parse_bullet_item("    *   spaced");
  ASSERT_TRUE(b);
  // Four spaces make level 2. The blanks after the marker are not part of the text.
  EXPECT_EQ(b->indent, 2u);
  EXPECT_EQ(b->text, "spaced");
  EXPECT_FALSE(parse_bullet_item("-"));
  EXPECT_FALSE(parse_bullet_item("x - y"));

  const auto n = parse_numbered_item("  12) twelve");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->indent, 1u);
  EXPECT_EQ(n->number, 12u);
  EXPECT_EQ(n->text, "twelve");
  EXPECT_EQ(parse_numbered_item("18446744073709551615. max")->number, UINT64_MAX);
  // One above the 64-bit maximum is still a list item, but its number falls back to 1.
  EXPECT_EQ(parse_numbered_item("18446744073709551616. over")->number, 1u);
  EXPECT_FALSE(parse_numbered_item("1."));
  EXPECT_FALSE(parse_numbered_item(". x"));
  EXPECT_FALSE(parse_numbered_item("1: x"));

  EXPECT_TRUE(is_link_url("https://x"));
  EXPECT_FALSE(is_link_url("https://"));
  EXPECT_FALSE(is_link_url("https://a b"));
  // The literal is split because a hex escape takes every hex digit that follows: written
  // together, "b" would be read as part of \xA0.
  EXPECT_FALSE(
      is_link_url("https://a\xC2\xA0"
                  "b"));  // no-break space
  EXPECT_FALSE(is_link_url("mailto:someone@example.com"));
}

TEST(CopyFeedback, CaptionFollowsTheLastCopiedBlockForOneAndAHalfSeconds) {
  // Time is passed in rather than read from the clock, so the limits can be tested exactly and
  // without waiting.
  const auto t0 = FeedbackClock::time_point{} + 100s;
  CopyFeedback feedback;
  EXPECT_EQ(copy_button_caption(feedback, 1, t0, Language::en), "Copy");

  // The return value is how long the caption lasts. The end is exclusive: 1499 ms later it still
  // shows, at 1500 ms it is gone.
  EXPECT_EQ(record_copy(feedback, 1, t0), 1500ms);
  EXPECT_EQ(copy_button_caption(feedback, 1, t0, Language::en), "Copied");
  EXPECT_EQ(copy_button_caption(feedback, 1, t0 + 1499ms, Language::fr), "Copié");
  EXPECT_EQ(copy_button_caption(feedback, 1, t0 + 1500ms, Language::en), "Copy");
  EXPECT_EQ(copy_button_caption(feedback, 2, t0, Language::en), "Copy");

  // Only the latest copy is remembered. At t0 + 600ms block 1 would still be within its own 1500
  // ms, yet it loses the caption as soon as block 2 is copied.
  record_copy(feedback, 2, t0 + 500ms);
  EXPECT_EQ(copy_button_caption(feedback, 1, t0 + 600ms, Language::en), "Copy");
  EXPECT_EQ(copy_button_caption(feedback, 2, t0 + 600ms, Language::en), "Copied");
}

}  // namespace
}  // namespace tarvelin::app
