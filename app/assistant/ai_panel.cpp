/*
 * Draws the assistant tab anew each frame from `AiPanelState`, top to bottom: target, readiness,
 * buttons, conversation, question row. Clicks call the state's operations directly, and their
 * effects are read back from the same state, so nothing about the conversation is kept here.
 * Answers, finished or still streaming, go through the markdown parser and one block view. That
 * view pushes an ImGui id per block and derives code block ids from the answer's id, so both
 * depend on a block's position.
 */
#include "app/assistant/ai_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <variant>

#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "core/ai/provider.hpp"
#include "platform/text/siphash.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;

namespace {

// Includes the terminating zero, so the question field holds at most 4095 bytes of text.
constexpr std::size_t max_question_bytes = 4096;

// Hashes the answer's id and the block's position, for example "ai-turn2/1" for the second block
// of the third turn. The position counts blocks of every kind, not just code, and the same pair
// gives the same id in each frame.
CodeBlockId block_id(std::string_view answer_id, std::size_t index) {
  return platform::text::siphash24(std::string(answer_id) + "/" + std::to_string(index));
}

// Builds a line such as "Pod default/web", leaving out the namespace part when it is missing or
// empty. The smaller line below starts with the context and adds provider and model only once a
// configuration is loaded and a provider chosen.
void target_header(ui::Frame& frame, Language language, const AiPanelState& state) {
  if (!state.target) {
    muted_text(frame, tr(language, "aiNoTarget"));
    return;
  }
  const auto& t = *state.target;
  std::string name = t.kind + " ";
  if (t.namespace_name && !t.namespace_name->empty()) name += *t.namespace_name + "/";
  name += t.name;
  styled_label(frame, name, {.size = 15, .colour = std::nullopt, .strong = true});
  std::string where = t.context;
  if (state.config && state.config->provider != core::AiProvider::none) {
    const std::string model = core::ai::ai_model(*state.config);
    where +=
        "  \xC2\xB7  " + std::string(core::ai::provider_facts(state.config->provider).display_name);
    if (!model.empty()) where += " (" + model + ")";
  }
  small_text_owned(frame, std::move(where));
}

// Unknown is passed over like Ready, because no check has run yet and there is no detail to show.
void readiness_row(ui::Frame& frame, Language language, AiPanelState& state) {
  if (state.readiness == AiReadiness::Ready || state.readiness == AiReadiness::Unknown) return;
  styled_label(frame, state.readiness_detail, {.size = 13, .colour = current_palette().warning});
  // ImGui takes the id from the part after "###", so the button stays the same widget when the
  // language changes its label.
  if (ImGui::Button((tr_owned(language, "aiOpenSettings") + "###ai-settings").c_str())) {
    state.focus_request = OpenPanel::Settings;
  }
}

void action_row(ui::Frame& frame, Language language, AiPanelState& state) {
  // Read once before the buttons: a click on the first one changes the status, but the stop button
  // then appears only in the next frame.
  const bool streaming = state.status == AiStatus::Streaming;
  const bool can_start = state.target && state.readiness == AiReadiness::Ready && !streaming;
  if (primary_button(frame, can_start, tr(language, "aiDiagnose")).clicked) {
    start_ai_diagnosis(state);
  }
  if (streaming) {
    ImGui::SameLine();
    if (ImGui::Button((tr_owned(language, "aiStop") + "###ai-stop").c_str()))
      stop_ai_request(state);
  }
}

// Shown only after a first turn exists, since a follow-up needs a diagnosis to refer to.
void question_row(Language language, AiPanelState& state) {
  if (state.turns.empty() || !state.target) return;
  char buffer[max_question_bytes];
  // ImGui edits a fixed buffer, so the question is copied in, cut to leave room for the
  // terminator, and copied back after the widget has run.
  const std::size_t n = std::min(state.question.size(), sizeof buffer - 1);
  std::copy_n(state.question.data(), n, buffer);
  buffer[n] = '\0';
  const float ask_width = 80;
  // Leaves 80 for the button beside it but never goes below 120: with 400 available the field gets
  // 320, with 150 it gets 120.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - ask_width, 120.0f));
  const bool entered =
      ImGui::InputTextWithHint("###ai-question", tr_owned(language, "aiQuestionHint").c_str(),
                               buffer, sizeof buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  // Must come before the ask below, which reads `state.question` and clears it once the request is
  // sent.
  state.question = buffer;
  ImGui::SameLine();
  const bool asked = ImGui::Button((tr_owned(language, "aiAsk") + "###ai-ask").c_str());
  // While an answer streams, Enter and the button do nothing and the typed text stays.
  if ((entered || asked) && state.status != AiStatus::Streaming) ask_ai_question(state);
}

void user_turn(ui::Frame& frame, Language language, const std::string& text) {
  small_text(frame, tr(language, "aiYou"));
  styled_label(frame, text, {.size = 13, .colour = current_palette().text_weak});
  add_space(6);
}

void answer(ui::Frame& frame, Language language, AiPanelState& state, const std::string& text,
            const std::string& id) {
  // Parsed again on every draw, so a streaming answer is laid out from the text received so far.
  const std::vector<MarkdownBlock> blocks = parse_markdown(text);
  ImGui::PushID(id.c_str());
  ai_answer_blocks_view(frame, blocks, state.copy, language, id);
  ImGui::PopID();
}

}  // namespace

void ai_answer_blocks_view(ui::Frame& frame, std::span<const MarkdownBlock> blocks,
                           CopyFeedback& copy, Language language, std::string_view answer_id,
                           MarkdownLinkOpener opener) {
  const Palette& p = current_palette();
  std::size_t index = 0;
  for (const MarkdownBlock& block : blocks) {
    // Keeps widgets of equal label in different blocks apart; the matching pop follows the visit,
    // whichever branch ran.
    ImGui::PushID(static_cast<int>(index));
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, MarkdownHeading>) {
            add_space(8);
            answer_span_row(frame, b.spans, 15, true, opener);
            add_space(2);
          } else if constexpr (std::is_same_v<T, MarkdownParagraph>) {
            answer_span_row(frame, b.spans, 13, false, opener);
            add_space(6);
          } else if constexpr (std::is_same_v<T, MarkdownList>) {
            // An ordered list counts on from its start: 3 gives "3.", "4.", "5.". Items of every
            // indent share this one counter, and a list without a start shows bullets.
            std::uint64_t number = b.start.value_or(1);
            int item = 0;
            for (const MarkdownListItem& entry : b.items) {
              ImGui::PushID(item++);
              const float indent = 14.0f * static_cast<float>(entry.indent);
              if (indent > 0) ImGui::Indent(indent);
              const std::string marker =
                  b.start ? std::to_string(number++) + "." : std::string("\xE2\x80\xA2");
              styled_label(frame, marker, {.size = 13, .colour = p.text_weak, .wrap = false});
              ImGui::SameLine(0, 6);
              // The group makes the lines of a long item start beside the marker instead of under
              // it.
              ImGui::BeginGroup();
              answer_span_row(frame, entry.spans, 13, false, opener);
              ImGui::EndGroup();
              if (indent > 0) ImGui::Unindent(indent);
              ImGui::PopID();
            }
            add_space(6);
          } else if constexpr (std::is_same_v<T, MarkdownRule>) {
            add_space(4);
            ImGui::Separator();
            add_space(4);
          } else if constexpr (std::is_same_v<T, MarkdownCode>) {
            // The card fills what is left inside the frame's margins.
            const float wrap = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
            // A wrap position of zero or less is no explicit limit in ImGui, so it only counts
            // when positive. The 16 taken off equals the card's padding of 8 on both sides: with
            // the frame's edge at 500 and a limit of 486, the code wraps at 470.
            const float limit = ImGui::GetCurrentWindow()->DC.TextWrapPos;
            ImGui::PushTextWrapPos((limit > 0 ? std::min(limit, wrap) : wrap) - 16);
            ui::begin_framed({.fill = to_u32(p.surface),
                              .stroke = to_u32(p.border),
                              .stroke_width = 1,
                              .rounding = 4,
                              .padding = ImVec2(8, 8)});
            code_block_card(frame, b.language, b.code, copy, language, block_id(answer_id, index));
            ui::end_framed();
            ImGui::PopTextWrapPos();
            add_space(6);
          }
        },
        block);
    ImGui::PopID();
    ++index;
  }
}

void ai_tab(ui::Frame& frame, Language language, AiPanelState& state) {
  target_header(frame, language, state);
  add_space(4);
  readiness_row(frame, language, state);
  action_row(frame, language, state);
  add_space(6);
  ImGui::Separator();
  // Taken after the action row, because starting a diagnosis empties the turns. The question row
  // then sees the same turns, so space is reserved exactly when there are turns. The conversation
  // gets the rest, at least 60: with 400 left and 30 reserved it is 370 high.
  const float question_height = state.turns.empty() ? 0.0f : ImGui::GetFrameHeightWithSpacing() + 6;
  ImGui::BeginChild("###ai-conversation",
                    ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - question_height, 60.0f)));
  // A right margin like the left one; the answer wraps and frames inside it.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 14);
  // Counts user turns too, so an answer's id follows its place in the conversation and stays put
  // while turns are only appended.
  std::size_t index = 0;
  for (const AiTurn& turn : state.turns) {
    if (turn.from_user) {
      user_turn(frame, language, turn.text);
    } else {
      answer(frame, language, state, turn.text, "ai-turn" + std::to_string(index));
    }
    ++index;
  }
  // The live text is not among the turns yet. Once finished it moves there and is drawn by the
  // loop above under a turn id instead of "ai-live".
  if (state.status == AiStatus::Streaming) {
    if (!state.answer.empty()) answer(frame, language, state, state.answer, "ai-live");
    ui::spinner(frame.ui, 13, to_u32(current_palette().text));
    ImGui::SameLine();
    muted_text(frame, tr(language, state.answer.empty() ? "aiReading" : "aiStreaming"));
    // Follow the answer while it grows, unless the user scrolled up.
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 20) ImGui::SetScrollHereY(1.0f);
  }
  if (state.error && state.status == AiStatus::Failed) {
    styled_label(frame, *state.error, {.size = 13, .colour = current_palette().error});
  }
  // The wrap stack belongs to the child window, so it has to be popped before the child ends.
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  question_row(language, state);
}

}  // namespace tarvelin::app
