/*
 * Turns assistant text into blocks in two passes. The block pass repairs broken UTF-8, splits the
 * text into lines and lets the first matching line test decide what each block is; the inline pass
 * then cuts the text of headings, list items and paragraphs into flat spans. Every marker without
 * a valid partner stays in the text as written, so half-received input still yields something to
 * show. The blocks own their strings and do not refer to the input. The last two functions decide
 * how long a copied code block shows its changed caption.
 */
#include "app/widgets/markdown.hpp"

#include <unicode/uchar.h>

#include <charconv>

#include "app/services/links.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {
namespace {

namespace text = platform::text;

bool is_white(char32_t c) { return text::is_white_space(c); }

// Alphabetic or any numeric category, as a Unicode-aware "is alphanumeric".
bool is_alphanumeric(char32_t c) {
  const auto scalar = static_cast<UChar32>(c);
  if (u_isUAlphabetic(scalar)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(scalar));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// False for an empty view, so a marker with nothing after it, such as a lone "-" or "1.", is not a
// list item.
bool starts_with_white(std::string_view s) {
  if (s.empty()) return false;
  const auto step = text::decode_utf8_step(s);
  return step.valid && is_white(step.scalar);
}

bool is_blank(std::string_view line) { return text::trim_white_space(line).empty(); }

// An empty view means a fence without a language, while nullopt means no fence. "```c++" gives
// "c++"; "```a b" gives nullopt because of the blank, so ordinary text that merely begins with
// three backticks does not swallow the lines after it.
std::optional<std::string_view> fence_language(std::string_view line) {
  const std::string_view t = text::trim_white_space(line);
  if (!t.starts_with("```")) return std::nullopt;
  const std::string_view rest = text::trim_white_space(t.substr(3));
  for (const char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return rest;
}

// The characters must all be the same and unbroken: "---" is a rule, but "- - -" has blanks and is
// read as a bullet item.
bool is_rule(std::string_view line) {
  const std::string_view t = text::trim_white_space(line);
  if (t.size() < 3) return false;
  return t.find_first_not_of('-') == std::string_view::npos ||
         t.find_first_not_of('*') == std::string_view::npos;
}

// Tested only on the second and later lines of a paragraph. Any line that begins with three
// backticks counts here, even one that fence_language() rejects.
bool ends_paragraph(std::string_view line) {
  return is_blank(line) || text::trim_white_space_start(line).starts_with("```") ||
         parse_heading(line) || parse_bullet_item(line) || parse_numbered_item(line);
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from,
                       std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined.push_back('\n');
    joined.append(lines[i]);
  }
  return joined;
}

// The text as scalars with the byte offset of each (and one past the end),
// so that spans are cut from the original bytes.
struct Scalars {
  std::vector<char32_t> at;
  std::vector<std::size_t> offset;
};

// `at` and `offset` run in parallel, with one extra offset so that a slice may end at the end of
// the text. For "é*" there are two scalars and the offsets 0, 2 and 3. The byte count is an upper
// bound for the scalars, so neither vector reallocates.
Scalars decode(std::string_view s) {
  Scalars out;
  out.at.reserve(s.size());
  out.offset.reserve(s.size() + 1);
  for (std::size_t pos = 0; pos < s.size();) {
    const auto step = text::decode_utf8_step(s.substr(pos));
    out.at.push_back(step.scalar);
    out.offset.push_back(pos);
    pos += step.length;
  }
  out.offset.push_back(s.size());
  return out;
}

bool ascii_at(const Scalars& s, std::size_t i, std::string_view word) {
  if (i + word.size() > s.at.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (s.at[i + k] != static_cast<char32_t>(word[k])) return false;
  }
  return true;
}

// One pass from left to right. Each handler gets the index of its marker and returns the index to
// go on from, which is greater than the one it got, so the loop in run() ends. Spans do not nest:
// what stands between two markers is copied literally. `input_` is only a view and must outlive
// the parser.
class InlineParser {
 public:
  explicit InlineParser(std::string_view input) : input_(input), s_(decode(input)) {}

  // Call once per object, as the spans are moved out at the end. The double star has to be tested
  // before the single one, or "**a**" would reach italic_star() first.
  MarkdownSpans run() {
    const std::size_t n = s_.at.size();
    std::size_t i = 0;
    while (i < n) {
      const char32_t c = s_.at[i];
      if (c == U'*' && i + 1 < n && s_.at[i + 1] == U'*') {
        i = bold(i);
      } else if (c == U'*') {
        i = italic_star(i);
      } else if (c == U'_') {
        i = italic_underscore(i);
      } else if (c == U'`') {
        i = code(i);
      } else if (c == U'[') {
        i = link(i);
      } else if (c == U'h') {
        i = bare_address(i);
      } else {
        plain(i, i + 1);
        ++i;
      }
    }
    flush();
    return std::move(spans_);
  }

 private:
  std::size_t size() const { return s_.at.size(); }
  char32_t at(std::size_t i) const { return s_.at[i]; }

  std::string slice(std::size_t from, std::size_t to) const {
    return std::string(input_.substr(s_.offset[from], s_.offset[to] - s_.offset[from]));
  }
  // Collects literal text, so neighbouring characters and failed markers end up in one Text span:
  // "a_b" gives a single span, not three.
  void plain(std::size_t from, std::size_t to) {
    buffer_.append(input_.substr(s_.offset[from], s_.offset[to] - s_.offset[from]));
  }
  void flush() {
    if (buffer_.empty()) return;
    spans_.push_back({MarkdownSpanKind::Text, std::move(buffer_), {}, false});
    // A moved-from string has no guaranteed content, so it is cleared before it is filled again.
    buffer_.clear();
  }
  // The collected text goes out first, which keeps the spans in reading order. `openable` is
  // worked out before `target` is moved away.
  void emit(MarkdownSpanKind kind, std::string shown, std::string target = {}) {
    flush();
    const bool openable = kind == MarkdownSpanKind::Link && is_openable_url(target);
    spans_.push_back({kind, std::move(shown), std::move(target), openable});
  }

  // The first `wanted` at `from` + `min_gap` or later, before any line feed.
  std::optional<std::size_t> find_on_line(std::size_t from, std::size_t min_gap,
                                          char32_t wanted) const {
    for (std::size_t k = from; k < size(); ++k) {
      if (at(k) == U'\n') return std::nullopt;
      if (k >= from + min_gap && at(k) == wanted) return k;
    }
    return std::nullopt;
  }

  // The closing pair may start at i + 3 at the earliest, so "****" is not an empty bold span. For
  // "**a**" the close is found at 3, the span is "a" and parsing goes on at 5.
  std::size_t bold(std::size_t i) {
    std::optional<std::size_t> close;
    for (std::size_t k = i + 2; k < size(); ++k) {
      if (at(k) == U'\n') break;
      if (k >= i + 3 && at(k) == U'*' && k + 1 < size() && at(k + 1) == U'*') {
        close = k;
        break;
      }
    }
    if (close) {
      bool has_star = false;
      for (std::size_t k = i + 2; k < *close; ++k) has_star = has_star || at(k) == U'*';
      // A star inside cancels the bold and only the opening pair becomes text; the rest is scanned
      // again. "**a*b**" thus gives the text "**a", an italic "b" and the text "*".
      if (!has_star) {
        emit(MarkdownSpanKind::Bold, slice(i + 2, *close));
        return *close + 2;
      }
    }
    plain(i, i + 2);
    return i + 2;
  }

  std::size_t italic_star(std::size_t i) {
    if (const auto close = find_on_line(i + 1, 1, U'*')) {
      emit(MarkdownSpanKind::Italic, slice(i + 1, *close));
      return *close + 1;
    }
    plain(i, i + 1);
    return i + 1;
  }

  // Underscores inside words never start or end emphasis.
  std::size_t italic_underscore(std::size_t i) {
    // In "snake_case" the underscore follows a letter and stays text. A closing underscore must
    // not touch a following word either, so "_a_b" is plain text as well.
    const bool after_word = i > 0 && is_alphanumeric(at(i - 1));
    if (!after_word && i + 1 < size()) {
      const auto close = find_on_line(i + 1, 1, U'_');
      if (close && (*close + 1 == size() || !is_alphanumeric(at(*close + 1)))) {
        emit(MarkdownSpanKind::Italic, slice(i + 1, *close));
        return *close + 1;
      }
    }
    plain(i, i + 1);
    return i + 1;
  }

  std::size_t run_length(std::size_t i, char32_t c) const {
    std::size_t end = i;
    while (end < size() && at(end) == c) ++end;
    return end - i;
  }

  // A run of n backticks is closed only by another run of exactly n, which lets code contain
  // shorter runs: "``a`b``" gives the code "a`b".
  std::size_t code(std::size_t i) {
    const std::size_t n = run_length(i, U'`');
    for (std::size_t j = i + n; j < size();) {
      if (at(j) == U'\n') break;
      if (at(j) != U'`') {
        ++j;
        continue;
      }
      const std::size_t m = run_length(j, U'`');
      if (m == n) {
        emit(MarkdownSpanKind::Code, slice(i + n, j));
        return j + n;
      }
      j += m;
    }
    // The whole unclosed run becomes text at once; going on one character later would try its tail
    // as a shorter opening run.
    plain(i, i + n);
    return i + n;
  }

  // [text](target): both parts at least one character, neither across a line.
  std::size_t link(std::size_t i) {
    if (i + 1 < size() && at(i + 1) != U'\n') {
      const auto close = find_on_line(i + 1, 1, U']');
      if (close && *close + 1 < size() && at(*close + 1) == U'(') {
        const std::size_t open = *close + 1;
        if (open + 1 < size() && at(open + 1) != U'\n') {
          const auto end = find_on_line(open + 1, 1, U')');
          if (end) {
            std::string target = slice(open + 1, *end);
            // If the target is refused, only the "[" becomes text and scanning goes on behind it,
            // so "[a](b)" appears as written and an address further inside can still become a link
            // by itself.
            if (is_link_url(target)) {
              emit(MarkdownSpanKind::Link, slice(i + 1, *close), std::move(target));
              return *end + 1;
            }
          }
        }
      }
    }
    plain(i, i + 1);
    return i + 1;
  }

  // Reached for every "h", so most calls fall through to the last two lines and add one letter of
  // plain text. A letter or digit directly before the scheme also prevents a link.
  std::size_t bare_address(std::size_t i) {
    const bool starts = ascii_at(s_, i, "https://") || ascii_at(s_, i, "http://");
    if (starts && (i == 0 || !is_alphanumeric(at(i - 1)))) {
      std::size_t end = i;
      while (end < size() && !is_white(at(end)) && at(end) != U'<' && at(end) != U'>' &&
             at(end) != U'`') {
        ++end;
      }
      // Punctuation that closes a sentence or a bracket is taken off the end: an address followed
      // by ")." loses both characters, and they go on as plain text. The check below comes after
      // this trimming because little more than the scheme may be left.
      constexpr std::u32string_view trailing = U"!\"'),.:;?";
      while (end > i && trailing.find(at(end - 1)) != std::u32string_view::npos) --end;
      std::string address = slice(i, end);
      if (is_link_url(address)) {
        emit(MarkdownSpanKind::Link, address, address);
        return end;
      }
    }
    plain(i, i + 1);
    return i + 1;
  }

  std::string_view input_;
  Scalars s_;
  std::string buffer_;
  MarkdownSpans spans_;
};

// Model text may be cut mid-character while it streams in.
std::string_view valid_text(std::string_view input, std::string& storage) {
  // Valid input is passed through without a copy. Otherwise the result points into `storage`,
  // which the caller must keep alive as long as the view.
  if (text::is_valid_utf8(input)) return input;
  storage = text::utf8_lossy(input);
  return storage;
}

}  // namespace

// [SECTION] Line tests

unsigned indent_level(std::string_view line) {
  // The division drops the remainder: three blanks give level 1, a single tab gives level 2.
  unsigned count = 0;
  while (!line.empty()) {
    const auto step = text::decode_utf8_step(line);
    if (!step.valid || !is_white(step.scalar)) break;
    count += step.scalar == U'\t' ? 4 : 1;
    line.remove_prefix(step.length);
  }
  return count / 2;
}

// The line is not trimmed first, so a "#" after leading blanks starts no heading. Five or more are
// refused too, and a line of nothing but "#" ends in the npos case.
std::optional<HeadingLine> parse_heading(std::string_view line) {
  const std::size_t hashes = line.find_first_not_of('#');
  if (hashes == 0 || hashes == std::string_view::npos || hashes > 4) return std::nullopt;
  if (!starts_with_white(line.substr(hashes))) return std::nullopt;
  return HeadingLine{static_cast<std::uint8_t>(hashes),
                     text::trim_white_space(line.substr(hashes))};
}

// The white space required after the marker keeps a line such as "**Note**" out of the lists and
// leaves it to the paragraph and its bold span.
std::optional<BulletLine> parse_bullet_item(std::string_view line) {
  const std::string_view t = text::trim_white_space_start(line);
  if (t.empty() || (t[0] != '*' && t[0] != '+' && t[0] != '-')) return std::nullopt;
  if (!starts_with_white(t.substr(1))) return std::nullopt;
  return BulletLine{indent_level(line), text::trim_white_space_start(t.substr(1))};
}

std::optional<NumberedLine> parse_numbered_item(std::string_view line) {
  const std::string_view t = text::trim_white_space_start(line);
  std::size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 0 || digits >= t.size() || (t[digits] != '.' && t[digits] != ')')) {
    return std::nullopt;
  }
  // "3.5 kg" fails here, because a digit follows the dot.
  if (!starts_with_white(t.substr(digits + 1))) return std::nullopt;
  std::uint64_t number = 1;
  const auto [end, error] = std::from_chars(t.data(), t.data() + digits, number);
  // A number too large for 64 bits still makes an item; only its value is replaced.
  if (error != std::errc{} || end != t.data() + digits) number = 1;
  return NumberedLine{indent_level(line), number,
                      text::trim_white_space_start(t.substr(digits + 1))};
}

bool is_link_url(std::string_view s) {
  if (!s.starts_with("https://") && !s.starts_with("http://")) return false;
  if (s.size() <= 8) return false;
  // Goes scalar by scalar so that white space outside ASCII is found as well.
  for (std::size_t pos = 0; pos < s.size();) {
    const auto step = text::decode_utf8_step(s.substr(pos));
    if (is_white(step.scalar)) return false;
    pos += step.length;
  }
  return true;
}

// [SECTION] Parsing

MarkdownSpans parse_inline(std::string_view input) {
  // `storage` is declared before the parser, whose view may point into it. The spans returned hold
  // their own copies.
  std::string storage;
  return InlineParser(valid_text(input, storage)).run();
}

std::vector<MarkdownBlock> parse_markdown(std::string_view input) {
  std::string storage;
  const std::string_view source = valid_text(input, storage);

  std::vector<std::string_view> lines;
  // The piece after the last line feed is pushed as well, even when empty: "a\n" gives "a" and "",
  // and an empty text gives one blank line, which the block loop skips.
  for (std::size_t pos = 0;;) {
    const std::size_t end = source.find('\n', pos);
    std::string_view line = source.substr(pos, end == std::string_view::npos ? end : end - pos);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }

  std::vector<MarkdownBlock> blocks;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    // The fence comes first so that its lines are taken verbatim and are not tested for headings
    // or lists. Without a closing line `close` stops at lines.size() and the block takes the rest
    // of the text, as happens while an answer is still arriving; `i` then lies one past the end,
    // which the loop condition allows.
    if (const auto language = fence_language(line)) {
      std::size_t close = i + 1;
      while (close < lines.size() && text::trim_white_space(lines[close]) != "```") ++close;
      blocks.emplace_back(MarkdownCode{std::string(*language), join_lines(lines, i + 1, close)});
      i = close + 1;
    } else if (const auto heading = parse_heading(line)) {
      blocks.emplace_back(MarkdownHeading{heading->level, parse_inline(heading->text)});
      ++i;
    } else if (is_rule(line)) {
      blocks.emplace_back(MarkdownRule{});
      ++i;
    } else if (parse_bullet_item(line)) {
      MarkdownList list;
      // An item is a single line, and a blank line or an item of the other type ends the list.
      // Items after a blank line therefore form a new list, which for numbered ones starts at its
      // own first number.
      for (; i < lines.size(); ++i) {
        const auto item = parse_bullet_item(lines[i]);
        if (!item) break;
        list.items.push_back({item->indent, parse_inline(item->text)});
      }
      blocks.emplace_back(std::move(list));
    } else if (const auto first = parse_numbered_item(line)) {
      MarkdownList list;
      list.start = first->number;
      for (; i < lines.size(); ++i) {
        const auto item = parse_numbered_item(lines[i]);
        if (!item) break;
        list.items.push_back({item->indent, parse_inline(item->text)});
      }
      blocks.emplace_back(std::move(list));
    } else if (is_blank(line)) {
      ++i;
    } else {
      // Line `i` is taken without a test, which guarantees progress even if it is one that
      // ends_paragraph() would stop at, such as "```a b".
      std::size_t end = i + 1;
      while (end < lines.size() && !ends_paragraph(lines[end])) ++end;
      blocks.emplace_back(MarkdownParagraph{parse_inline(join_lines(lines, i, end))});
      i = end;
    }
  }
  return blocks;
}

// [SECTION] Code block copy feedback

std::string_view copy_button_caption(const CopyFeedback& feedback, CodeBlockId block,
                                     FeedbackClock::time_point now, Language language) {
  // An empty `block` equals no id. The order check matters because a `now` before `copied_at`
  // gives a negative difference, which would also count as less than the duration. At 1499 ms the
  // caption is still changed, at 1500 ms it is back.
  const bool recent = feedback.block == block && now >= feedback.copied_at &&
                      now - feedback.copied_at < copy_feedback_duration;
  return recent ? tr(language, "aiCopied") : tr(language, "copy");
}

std::chrono::milliseconds record_copy(CopyFeedback& feedback, CodeBlockId block,
                                      FeedbackClock::time_point now) {
  // There is one slot, so copying a second block turns the caption of the first one back at once.
  feedback.block = block;
  feedback.copied_at = now;
  return copy_feedback_duration;
}

}  // namespace tarvelin::app
