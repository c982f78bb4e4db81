#pragma once

// The assistant tab: the target, the provider's readiness, the conversation
// with the streaming answer drawn as markdown, and the question row.

#include <span>
#include <string_view>

#include "app/assistant/ai_state.hpp"
#include "app/widgets/i18n.hpp"
#include "app/widgets/markdown.hpp"
#include "app/widgets/markdown_view.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

void ai_tab(platform::ui::Frame& frame, Language language, AiPanelState& state);

// The parsed blocks of one answer, one after another, each with its gap;
// code blocks get ids made from `answer_id` and their index.
void ai_answer_blocks_view(platform::ui::Frame& frame, std::span<const MarkdownBlock> blocks,
                           CopyFeedback& copy, Language language, std::string_view answer_id,
                           MarkdownLinkOpener opener = open_markdown_link);

}  // namespace tarvelin::app
