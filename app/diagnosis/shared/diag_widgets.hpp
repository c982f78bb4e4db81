#pragma once

// Small drawing pieces the diagnosis views share: the hint style, the
// loading line, the 12-point spinner, buttons with 11-point text, and the
// hoverable block whose background is painted under its content once its
// size is known. Cluster texts are always drawn as text, never as a format.

#include <imgui.h>

#include <optional>
#include <string_view>

#include "app/widgets/theme.hpp"
#include "app/widgets/widgets.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

// 13-point label in the weak text colour: the hints and notices.
Response styled_text(platform::ui::Frame& frame, std::string_view text);

// A 12-point spinner, then the text at 13 points in the weak colour, in one row.
void loading_line(platform::ui::Frame& frame, std::string_view text);

void diag_spinner(platform::ui::Frame& frame);

// A button whose caption is drawn at 11 points; `id` keeps it apart from
// buttons with the same caption. Never clicked while disabled.
bool small_button(platform::ui::Frame& frame, std::string_view caption, std::string_view id,
                  bool enabled = true);

// Whether the last item asks for its context menu: the right button is let
// go over it. A press while another menu is open only closes that menu, so
// the menu opens on the release, as the toolkit's own context items do.
bool context_menu_requested();

// A block across the available width that reacts to hover and clicks. The
// content is drawn between the constructor and end(); end() paints the
// hover fill (raised) underneath and, when asked, a bar along the left edge.
class HoverBlock {
 public:
  explicit HoverBlock(std::string_view id);
  ~HoverBlock();
  HoverBlock(const HoverBlock&) = delete;
  HoverBlock& operator=(const HoverBlock&) = delete;

  struct Outcome {
    bool hovered = false;
    bool clicked = false;    // primary
    bool secondary = false;  // secondary click: the row menu opens
    ImVec2 min{}, max{};
  };
  Outcome end(std::optional<Rgba> left_bar = std::nullopt);

 private:
  ImDrawListSplitter splitter_;
  ImVec2 start_{};
  bool ended_ = false;
};

}  // namespace tarvelin::app
