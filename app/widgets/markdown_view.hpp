#pragma once

// Draws parsed markdown: headings, wrapped paragraphs and list items with
// their inline spans, rules, and code blocks as cards with a copy button and
// a body that scrolls sideways. Links open in the browser on click, and only
// when they are http or https.

#include <span>
#include <string_view>

#include "app/widgets/i18n.hpp"
#include "app/widgets/markdown.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// Hands a link to the browser; tests put a recorder here.
using MarkdownLinkOpener = bool (*)(std::string_view url);
bool open_markdown_link(std::string_view url);

// One block's inline spans as a wrapped row with no space between items, at
// `size` points; `strong` makes plain and italic spans bold too. Code spans
// sit on the raised colour in monospace; a link shows its target as a
// tooltip and opens through `opener` only when it is http or https.
void answer_span_row(platform::ui::Frame& frame, const MarkdownSpans& spans, float size,
                     bool strong, MarkdownLinkOpener opener = open_markdown_link);

// One code block: the language at 11 points, the copy button at the right,
// then the code in 13-point monospace. `block` must be stable across frames
// and distinct per block.
void code_block_card(platform::ui::Frame& frame, std::string_view language, std::string_view code,
                     CopyFeedback& feedback, Language ui_language, CodeBlockId block);

// "Copy", or "Copied" for 1.5 s after this block was copied.
void copy_code_button(CopyFeedback& feedback, platform::ui::Frame& frame, Language ui_language,
                      CodeBlockId block, std::string_view code);

// Every block in order; code blocks get identifiers `first_block + index`.
void render_markdown(platform::ui::Frame& frame, std::span<const MarkdownBlock> blocks,
                     CopyFeedback& feedback, Language ui_language, CodeBlockId first_block,
                     MarkdownLinkOpener opener = open_markdown_link);

}  // namespace tarvelin::app
