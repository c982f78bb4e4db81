#pragma once

#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/waker.hpp"

namespace tarvelin::platform::ui {

// [SECTION] Placement rules (pure, no ImGui context needed)

// Places items left to right from `origin`, starting a new line when the
// next item would cross origin.x + width. An item wider than the whole width
// gets a line of its own. Lines are as tall as their tallest item.
class WrapPlacer {
 public:
  WrapPlacer(ImVec2 origin, float width, ImVec2 spacing);
  ImVec2 place(ImVec2 size);  // top-left corner of the item
  ImVec2 extent() const;      // size of everything placed so far

 private:
  ImVec2 origin_;
  float width_;
  ImVec2 spacing_;
  ImVec2 cursor_;
  float line_height_ = 0;
  float max_right_ = 0;
  bool first_on_line_ = true;
  bool empty_ = true;
};

// Places items from the right edge leftwards on one line: the first item
// ends at `right`, each next one left of the previous.
class RightToLeftPlacer {
 public:
  RightToLeftPlacer(float right, float top, float spacing);
  ImVec2 place(ImVec2 size);
  float left() const { return left_; }  // left edge of the last item placed
  float height() const { return height_; }

 private:
  float right_;
  float top_;
  float spacing_;
  float left_;
  float height_ = 0;
  bool first_ = true;
};

// The text with a line break where a line no wider than `width` must end:
// at a space, which the break replaces, or, inside a word longer than that,
// after a "/", so that a path splits between its names and never inside one.
// A piece with neither still wider than `width` stays whole on its line.
std::string break_lines(std::string_view text, float width,
                        const std::function<float(std::string_view)>& measure);

// [SECTION] Rows in the current window

// Usage: WrappedRow row; for each item { row.next(size); ImGui::Button(...); } row.end();
// `size` is the size the next item will take (ImGui::CalcItemSize, text
// size plus frame padding, ...).
class WrappedRow {
 public:
  WrappedRow();  // spans the content region left of the cursor
  explicit WrappedRow(float width);
  void next(ImVec2 size);
  // Size of a text item drawn with wrapping on: one line when it fits the
  // row, else the row's whole width, as tall as the text wraps to there.
  ImVec2 text_size(std::string_view text) const;
  void end();  // moves the cursor below the row

 private:
  float width_;
  WrapPlacer placer_;
  ImVec2 origin_;
  bool ended_ = false;
};

class RightToLeftRow {
 public:
  RightToLeftRow();  // right edge of the content region, current line
  explicit RightToLeftRow(float right_edge_x);
  void next(ImVec2 size);
  float left() const { return placer_.left(); }  // free space ends here
  // Puts the cursor back at the row's start on the same line, so content
  // drawn next fills the space left of the row.
  void end();

 private:
  RightToLeftPlacer placer_;
  ImVec2 origin_;
  bool ended_ = false;
};

// After SameLine: moves the cursor so that items `width` wide end at the
// content region's right edge. A line with less room than that is ended
// first, and the items end at the right edge of the next one.
void align_right(float width);

// Size of a button with this label in the current style (for next()).
ImVec2 button_size(const char* label);

// [SECTION] Frames drawn behind their content

struct FrameStyle {
  ImU32 fill = 0;
  ImU32 stroke = 0;
  float stroke_width = 1.0f;
  float rounding = 4.0f;
  ImVec2 padding{8, 6};
};

struct ScreenRect {
  ImVec2 min;
  ImVec2 max;
};

// Content between begin_framed and end_framed is drawn first; the frame is
// then put underneath it through a draw-list channel split. Frames nest.
void begin_framed(const FrameStyle& style);
ScreenRect end_framed();  // the frame's outer rectangle

// [SECTION] Spinner

// A turning arc of the given diameter in the current line. It asks `repaint`
// for the next animation step.
void spinner(async::Waker& repaint, float diameter, ImU32 colour, float thickness = 2.0f);

}  // namespace tarvelin::platform::ui
