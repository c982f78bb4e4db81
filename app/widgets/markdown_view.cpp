/*
 * Draws parsed markdown blocks with Dear ImGui, laying the text out anew on each call. Spans are
 * painted word by word straight into the window's draw list, and the space they took is reserved
 * afterwards, so the layout cursor has to be put back by hand. Links are invisible buttons laid
 * under their words, and an openable one passes its target to the opener that the caller supplied.
 * Code goes into a child window that scrolls sideways, below a copy button whose state lives in
 * the caller's CopyFeedback.
 */
#include "app/widgets/markdown_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <variant>

#include "app/services/links.hpp"
#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace {

namespace ui = platform::ui;

// `font` may be null, so it goes through or_current() before use. `code` asks for a filled box
// behind each word, `link` for a clickable area.
struct SpanLook {
  ImFont* font = nullptr;
  Rgba colour;
  bool code = false;
  bool link = false;
};

// `strong` is set for headings and makes their plain, italic and link spans bold. Code ignores
// both `strong` and `size`.
SpanLook look_of(ui::Frame& frame, const MarkdownSpan& span, float size, bool strong) {
  const Palette& p = current_palette();
  auto style = strong ? ui::FontStyle::Bold : ui::FontStyle::Regular;
  switch (span.kind) {
    case MarkdownSpanKind::Bold:
      return {frame.fonts.get(ui::FontStyle::Bold, size), p.text};
    // No italic face is baked; the weak colour sets the emphasis apart.
    case MarkdownSpanKind::Italic:
      return {frame.fonts.get(style, size), p.text_weak};
    case MarkdownSpanKind::Code:
      return {frame.fonts.get(ui::FontStyle::Mono, 12), p.text, true};
    case MarkdownSpanKind::Link:
      return {frame.fonts.get(style, size), p.accent, false, true};
    case MarkdownSpanKind::Text:
      break;
  }
  return {frame.fonts.get(style, size), p.text};
}

ImFont* or_current(ImFont* font) { return font ? font : ImGui::GetFont(); }

// The right edge text may reach: the wrap position when the caller set one,
// else the region's edge.
float right_edge() {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // ImGui keeps the wrap position relative to the window's content, so it is turned into a screen
  // position: a window at x = 100, scrolled by 20, with a wrap position of 300 gives 380.
  const float wrap = window->DC.TextWrapPos;
  if (wrap > 0.0f) return window->Pos.x - window->Scroll.x + wrap;
  return ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
}

// The floor keeps the width positive when the cursor stands at or beyond the edge; with 10 pixels
// left the result is 40, and text may then run over the edge.
float available_width() { return std::max(right_edge() - ImGui::GetCursorScreenPos().x, 40.0f); }

ImVec2 text_size(ImFont* font, std::string_view text) {
  return font->CalcTextSizeA(font->FontSize * font->Scale, FLT_MAX, 0.0f, text.data(),
                             text.data() + text.size());
}

// Lays spans out word by word from the cursor, wrapping at the region's right
// edge; line feeds break lines. Links become clickable pieces.
void draw_spans(ui::Frame& frame, const MarkdownSpans& spans, float size, bool strong,
                MarkdownLinkOpener opener) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + available_width();
  // Taken from the regular font for the whole call, so lines with bold or code words keep the same
  // distance as the others.
  const float line_height =
      std::max(or_current(frame.fonts.get(ui::FontStyle::Regular, size))->FontSize *
                   or_current(frame.fonts.get(ui::FontStyle::Regular, size))->Scale,
               12.0f) +
      3.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const Palette& p = current_palette();
  float x = start.x;
  float y = start.y;
  float widest = 0;
  // Numbers the link pieces, since one link may consist of several words and each needs its own
  // ImGui id. The count restarts with each call, so render_markdown() pushes an id per block and
  // per list item to keep the pieces apart.
  int piece_id = 0;

  for (const MarkdownSpan& span : spans) {
    const SpanLook look = look_of(frame, span, size, strong);
    ImFont* font = or_current(look.font);
    const float font_px = font->FontSize * font->Scale;
    std::string_view rest = span.text;
    while (!rest.empty()) {
      if (rest.front() == '\n') {
        x = start.x;
        y += line_height;
        rest.remove_prefix(1);
        continue;
      }
      // A piece is a word with the blanks after it.
      std::size_t end = rest.find_first_of(" \n");
      if (end == std::string_view::npos) end = rest.size();
      while (end < rest.size() && rest[end] == ' ') ++end;
      std::string_view piece = rest.substr(0, end);
      ImVec2 piece_size = text_size(font, piece);
      // At the start of a line there is no wrap, as it would only leave an empty line behind.
      if (x > start.x && x + piece_size.x > right) {
        x = start.x;
        y += line_height;
      }
      if (piece_size.x > right - start.x) {
        // Wider than a whole line (text without blanks, as Chinese and
        // Japanese are written): break it where the line ends.
        const char* cut = font->CalcWordWrapPositionA(font_px / font->FontSize, piece.data(),
                                                      piece.data() + piece.size(), right - x);
        const auto fits = static_cast<std::size_t>(cut - piece.data());
        // Only a cut that makes progress and leaves something over is used. In a line of 100
        // pixels, ten characters of 13 pixels each are cut after the seventh (91 pixels), and the
        // other three return as the next piece. If nothing fits, the piece is drawn whole, which
        // avoids an endless loop.
        if (fits > 0 && fits < piece.size()) {
          end = fits;
          piece = piece.substr(0, fits);
          piece_size = text_size(font, piece);
        }
      }
      rest.remove_prefix(end);
      // Centres smaller fonts in the line: with a line height of 16 and a 12 pixel font the text
      // starts (16 - 3 - 12) / 2 + 1 = 1.5 pixels down.
      const ImVec2 at(x, y + (line_height - 3.0f - font_px) / 2 + 1.0f);
      if (look.code) {
        // The box leaves out the blanks after the word. For a piece of blanks alone npos + 1 wraps
        // to 0, which gives an empty word.
        const std::string_view word = piece.substr(0, piece.find_last_not_of(' ') + 1);
        const float w = text_size(font, word).x;
        draw->AddRectFilled(ImVec2(at.x - 2, y), ImVec2(at.x + w + 2, y + line_height - 1),
                            to_u32(p.raised), 3.0f);
      }
      bool hovered = false;
      if (look.link) {
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        ImGui::PushID(piece_id++);
        // The button is submitted for links that are not openable too; they still show their
        // target on hover, but a click does nothing. The minimum width is there because ImGui does
        // not accept an invisible button of size zero.
        if (ImGui::InvisibleButton("##link", ImVec2(std::max(piece_size.x, 1.0f), line_height)) &&
            span.openable) {
          opener(span.target);
        }
        hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        if (hovered) {
          ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
          // The target is passed as an argument, not as the format, because addresses often
          // contain percent signs.
          ImGui::SetTooltip("%s", span.target.c_str());
        }
      }
      draw->AddText(font, font_px, at, to_u32(look.colour), piece.data(),
                    piece.data() + piece.size());
      if (hovered) {
        const float underline = at.y + font_px;
        draw->AddLine(ImVec2(at.x, underline), ImVec2(at.x + piece_size.x, underline),
                      to_u32(look.colour));
      }
      x += piece_size.x;
      widest = std::max(widest, x - start.x);
    }
  }
  // Painting into the draw list does not move the cursor, and the link buttons moved it to their
  // own places. It goes back to the start, and one item then covers the whole text: two lines of
  // 16 pixels reserve 32. Empty spans still take one line.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(std::max(widest, 1.0f), y - start.y + line_height));
}

// Levels 3 and 4 have the size of body text and stand out only by their bold face.
float heading_size(std::uint8_t level) { return level == 1 ? 18.0f : level == 2 ? 15.0f : 13.0f; }

}  // namespace

bool open_markdown_link(std::string_view url) { return open_url(url).has_value(); }

void answer_span_row(ui::Frame& frame, const MarkdownSpans& spans, float size, bool strong,
                     MarkdownLinkOpener opener) {
  draw_spans(frame, spans, size, strong, opener);
}

void copy_code_button(CopyFeedback& feedback, ui::Frame& frame, Language ui_language,
                      CodeBlockId block, std::string_view code) {
  const std::string caption(copy_button_caption(feedback, block, frame.now, ui_language));
  // ImGui builds the id from the part starting at "###", so the button stays the same one when its
  // caption changes. Several cards in one window therefore need ids pushed around them.
  const std::string label = caption + "###copy-code";
  const FontScope small(frame, 11);
  if (ImGui::SmallButton(label.c_str())) {
    // ImGui expects a terminated string, which a view does not promise, hence the copy.
    ImGui::SetClipboardText(std::string(code).c_str());
    // Requests a frame for the moment the caption expires, so that it turns back even without any
    // input.
    frame.ui.request_repaint_after(record_copy(feedback, block, frame.now), "copy feedback");
  }
}

namespace {

void code_card_body(ui::Frame& frame, std::string_view language, std::string_view code,
                    CopyFeedback& feedback, Language ui_language, CodeBlockId block, float width) {
  const Palette& p = current_palette();
  // ImGui takes int ids, so the 64-bit block id is pushed in two parts. Blocks 0 and 2147483648
  // share the low part 0 but differ in the high part, 0 and 1.
  ImGui::PushID(static_cast<int>(block & 0x7FFFFFFF));
  ImGui::PushID(static_cast<int>(block >> 31));
  width = std::max(width, 40.0f);
  const float left = ImGui::GetCursorPosX();
  ImGui::Dummy(ImVec2(width, 0));
  if (!language.empty()) {
    styled_label(frame, language, {.size = 11, .colour = p.text_weak, .wrap = false});
    ImGui::SameLine();
  }
  {
    // Right-aligned: the caption's width decides where the button starts.
    const std::string caption(copy_button_caption(feedback, block, frame.now, ui_language));
    // Measured in the font size that copy_code_button() uses, with the padding a small button adds
    // on both sides. For a width of 400 and a button of 50 it starts 350 pixels from the left.
    const float button = [&] {
      const FontScope small(frame, 11);
      return ImGui::CalcTextSize(caption.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
    }();
    ImGui::SetCursorPosX(left + width - button);
    copy_code_button(feedback, frame, ui_language, block, code);
  }
  const FontScope mono(frame, 13, false, true);
  const ImVec2 size = ImGui::CalcTextSize(code.data(), code.data() + code.size());
  // Code wider than the card gets a horizontal scrollbar, and its height is added so that it does
  // not cover the last line. The child is as tall as the code, so it needs no vertical scrolling,
  // and the mouse wheel is left to the window around it.
  const bool overflow = size.x > width;
  const float height = size.y + (overflow ? ImGui::GetStyle().ScrollbarSize : 0.0f) + 2.0f;
  ImGui::BeginChild("scroll", ImVec2(width, height), false,
                    ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(p.text));
  ImGui::TextUnformatted(code.data(), code.data() + code.size());
  ImGui::PopStyleColor();
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace

// Draws the card without the frame that render_markdown() puts around it, over the full width
// available.
void code_block_card(ui::Frame& frame, std::string_view language, std::string_view code,
                     CopyFeedback& feedback, Language ui_language, CodeBlockId block) {
  code_card_body(frame, language, code, feedback, ui_language, block, available_width());
}

void render_markdown(ui::Frame& frame, std::span<const MarkdownBlock> blocks,
                     CopyFeedback& feedback, Language ui_language, CodeBlockId first_block,
                     MarkdownLinkOpener opener) {
  const Palette& p = current_palette();
  // Counts blocks of every type, not just code, so a block keeps its id while text is added behind
  // it. The ids used run from `first_block` up to `first_block` + blocks.size() - 1; ranges that
  // overlap between calls would share the copy feedback.
  CodeBlockId index = 0;
  for (const MarkdownBlock& block : blocks) {
    ImGui::PushID(static_cast<int>(index));
    std::visit(
        [&](const auto& b) {
          using T = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<T, MarkdownHeading>) {
            add_space(4);
            draw_spans(frame, b.spans, heading_size(b.level), true, opener);
          } else if constexpr (std::is_same_v<T, MarkdownParagraph>) {
            draw_spans(frame, b.spans, 13, false, opener);
          } else if constexpr (std::is_same_v<T, MarkdownList>) {
            std::uint64_t number = b.start.value_or(1);
            int item_id = 0;
            for (const MarkdownListItem& item : b.items) {
              ImGui::PushID(item_id++);
              // An item at level 1 gets an indent of 28: its marker stands at 16 and its text at
              // 34. The marker is painted only and takes no layout space, so the text begins on
              // the same line.
              const float indent = 14.0f * static_cast<float>(item.indent + 1);
              const std::string marker = b.start ? std::to_string(number++) + "." : "\xE2\x80\xA2";
              const ImVec2 at = ImGui::GetCursorScreenPos();
              ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + indent - 12.0f, at.y + 1),
                                                  to_u32(p.text_weak), marker.c_str());
              ImGui::Indent(indent + 6.0f);
              draw_spans(frame, item.spans, 13, false, opener);
              ImGui::Unindent(indent + 6.0f);
              ImGui::PopID();
            }
          } else if constexpr (std::is_same_v<T, MarkdownRule>) {
            ImGui::Separator();
          } else if constexpr (std::is_same_v<T, MarkdownCode>) {
            // Measured before the frame opens, since its padding moves the cursor. The 20 taken
            // off below are the 10 pixels of padding on each side, so 400 leaves 380 for the code.
            const float outer = available_width();
            ui::begin_framed({.fill = to_u32(p.background),
                              .stroke = to_u32(p.border),
                              .stroke_width = 1,
                              .rounding = 4,
                              .padding = ImVec2(10, 8)});
            const float inner = outer - 20;
            code_card_body(frame, b.language, b.code, feedback, ui_language, first_block + index,
                           inner);
            ui::end_framed();
          }
        },
        block);
    ImGui::PopID();
    ++index;
  }
}

}  // namespace tarvelin::app
