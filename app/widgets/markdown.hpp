#pragma once

// A small markdown subset for assistant answers: headings, paragraphs, bullet
// and numbered lists, rules and fenced code blocks, with flat inline spans
// (plain, bold, italic, code, links). Parsing is pure and draws nothing; a
// renderer walks the blocks. The copy feedback of code blocks is kept here
// too, so that the card only has to draw it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/widgets/i18n.hpp"

namespace tarvelin::app {

// [SECTION] Model

enum class MarkdownSpanKind : std::uint8_t { Text, Bold, Italic, Code, Link };

struct MarkdownSpan {
  MarkdownSpanKind kind = MarkdownSpanKind::Text;
  std::string text;       // shown text, taken literally
  std::string target;     // Link only
  bool openable = false;  // Link only: the target may be handed to the browser

  bool operator==(const MarkdownSpan&) const = default;
};

using MarkdownSpans = std::vector<MarkdownSpan>;

struct MarkdownHeading {
  std::uint8_t level = 1;  // 1 to 4
  MarkdownSpans spans;
  bool operator==(const MarkdownHeading&) const = default;
};

struct MarkdownParagraph {
  MarkdownSpans spans;
  bool operator==(const MarkdownParagraph&) const = default;
};

struct MarkdownListItem {
  unsigned indent = 0;
  MarkdownSpans spans;
  bool operator==(const MarkdownListItem&) const = default;
};

// Numbered lists keep only the first item's number; later ones count on.
struct MarkdownList {
  std::optional<std::uint64_t> start;  // none for a bullet list
  std::vector<MarkdownListItem> items;
  bool operator==(const MarkdownList&) const = default;
};

struct MarkdownRule {
  bool operator==(const MarkdownRule&) const = default;
};

struct MarkdownCode {
  std::string language;  // may be empty
  std::string code;      // lines joined by line feeds, as written
  bool operator==(const MarkdownCode&) const = default;
};

using MarkdownBlock =
    std::variant<MarkdownHeading, MarkdownParagraph, MarkdownList, MarkdownRule, MarkdownCode>;

// [SECTION] Parsing

// Never fails; an empty or blank text gives no blocks.
std::vector<MarkdownBlock> parse_markdown(std::string_view text);
// No span crosses a line feed.
MarkdownSpans parse_inline(std::string_view text);

struct HeadingLine {
  std::uint8_t level = 1;
  std::string_view text;  // trimmed
};
struct BulletLine {
  unsigned indent = 0;
  std::string_view text;
};
struct NumberedLine {
  unsigned indent = 0;
  std::uint64_t number = 1;  // 1 when the digits do not fit
  std::string_view text;
};

// Line tests on one line as written; the texts point into the line.
std::optional<HeadingLine> parse_heading(std::string_view line);
std::optional<BulletLine> parse_bullet_item(std::string_view line);
std::optional<NumberedLine> parse_numbered_item(std::string_view line);
// Leading white space, a tab counting 4 and anything else 1, halved.
unsigned indent_level(std::string_view line);

// "https://" or "http://", longer than 8 bytes, no white space.
bool is_link_url(std::string_view text);

// [SECTION] Code block copy feedback

using CodeBlockId = std::uint64_t;
using FeedbackClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds copy_feedback_duration{1500};

// Which code block was copied last, and when; one per assistant panel.
struct CopyFeedback {
  std::optional<CodeBlockId> block;
  FeedbackClock::time_point copied_at{};
};

// "aiCopied" for the block copied less than 1.5 s ago, "copy" otherwise.
std::string_view copy_button_caption(const CopyFeedback& feedback, CodeBlockId block,
                                     FeedbackClock::time_point now, Language language);

// Moves the feedback to `block`; returns the delay after which the caption
// turns back, for the caller's repaint request.
std::chrono::milliseconds record_copy(CopyFeedback& feedback, CodeBlockId block,
                                      FeedbackClock::time_point now);

}  // namespace tarvelin::app
