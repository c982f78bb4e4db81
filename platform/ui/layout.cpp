/*
 * Computes where items go in wrapping and right-aligned rows, breaks text into lines, and draws
 * frames and a spinner. The placers do plain arithmetic on sizes; the row classes give them the
 * ImGui cursor as origin and move the cursor to each answer. A caller therefore announces an
 * item's size with next() before drawing it, and calls end() to reserve the space. Frames use a
 * stack shared by begin_framed and end_framed, which must be paired.
 */
#include "platform/ui/layout.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <deque>
#include <numbers>
#include <vector>

namespace tarvelin::platform::ui {

// [SECTION] Placement rules

WrapPlacer::WrapPlacer(ImVec2 origin, float width, ImVec2 spacing)
    : origin_(origin), width_(width), spacing_(spacing), cursor_(origin) {}

// With origin (0, 0), width 100 and spacing (10, 5), items 60, 30 and 40 wide and 20 tall land at
// (0, 0), (70, 0) and (0, 25). The second ends exactly at 100 and still fits; the third would end
// at 150.
ImVec2 WrapPlacer::place(ImVec2 size) {
  if (!first_on_line_) {
    float x = cursor_.x + spacing_.x;
    if (x + size.x > origin_.x + width_) {
      cursor_ = ImVec2(origin_.x, cursor_.y + line_height_ + spacing_.y);
      line_height_ = 0;
    } else {
      cursor_.x = x;
    }
  }
  ImVec2 at = cursor_;
  cursor_.x += size.x;
  line_height_ = std::max(line_height_, size.y);
  // The cursor returns to the left on each new line, so the widest line has to be remembered
  // separately.
  max_right_ = std::max(max_right_, cursor_.x);
  first_on_line_ = false;
  // An item wider than the row still starts a line; the next one wraps.
  empty_ = false;
  return at;
}

ImVec2 WrapPlacer::extent() const {
  // max_right_ starts at 0 and not at the origin, so the subtraction below means nothing until an
  // item is placed.
  if (empty_) return ImVec2(0, 0);
  return ImVec2(max_right_ - origin_.x, cursor_.y + line_height_ - origin_.y);
}

RightToLeftPlacer::RightToLeftPlacer(float right, float top, float spacing)
    : right_(right), top_(top), spacing_(spacing), left_(right) {}

// With right 200 and spacing 8, widths 50 and 30 get left edges 150 and 112. Nothing wraps, so
// left_ keeps moving left however little room remains.
ImVec2 RightToLeftPlacer::place(ImVec2 size) {
  float item_right = first_ ? right_ : left_ - spacing_;
  left_ = item_right - size.x;
  height_ = std::max(height_, size.y);
  first_ = false;
  return ImVec2(left_, top_);
}

// Fills lines greedily. With one unit per character and width 3, "a/b c" splits into "a/", "b" and
// "c"; "a/b" fits, "a/b c" does not, and the result is "a/b", a line break, "c".
std::string break_lines(std::string_view text, float width,
                        const std::function<float(std::string_view)>& measure) {
  // Pieces end before a run of spaces, after a "/" or before a line end.
  struct Piece {
    std::size_t begin, end;
    bool forced;  // a line end of the text follows
  };
  std::vector<Piece> pieces;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\n') {
      pieces.push_back({begin, i, text[i] == '\n'});
      while (i + 1 < text.size() && text[i + 1] == ' ' && text[i] != '\n') ++i;
      begin = i + 1;
    } else if (text[i] == '/') {
      pieces.push_back({begin, i + 1, false});
      begin = i + 1;
    }
  }
  // Added even for an empty text, so pieces[0] below exists.
  pieces.push_back({begin, text.size(), false});
  std::string out;
  std::size_t line = pieces[0].begin, end = pieces[0].end;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const bool forced = pieces[i - 1].forced;
    // Measures the candidate line as one slice of the text, so the spaces between its pieces count
    // towards the width.
    if (!forced && measure(text.substr(line, pieces[i].end - line)) <= width) {
      end = pieces[i].end;
      continue;
    }
    // Stops at the last accepted piece, which leaves out the spaces before the next one.
    out.append(text.substr(line, end - line));
    out.push_back('\n');
    line = pieces[i].begin;
    end = pieces[i].end;
  }
  out.append(text.substr(line, end - line));
  return out;
}

// [SECTION] Rows in the current window

WrappedRow::WrappedRow() : WrappedRow(ImGui::GetContentRegionAvail().x) {}

WrappedRow::WrappedRow(float width)
    : width_(width),
      placer_(ImGui::GetCursorScreenPos(), width, ImGui::GetStyle().ItemSpacing),
      origin_(ImGui::GetCursorScreenPos()) {}

void WrappedRow::next(ImVec2 size) { ImGui::SetCursorScreenPos(placer_.place(size)); }

ImVec2 WrappedRow::text_size(std::string_view text) const {
  const ImVec2 line = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  if (line.x <= width_) return line;
  // A whole line of its own, so that it wraps where it was measured.
  return {width_, ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, width_).y};
}

void WrappedRow::end() {
  if (ended_) return;
  ended_ = true;
  ImVec2 extent = placer_.extent();
  ImGui::SetCursorScreenPos(origin_);
  // Drawn at the origin with the full extent, this moves the cursor below all lines. An empty row
  // skips it, because even an item of zero size would add item spacing.
  if (extent.x > 0 || extent.y > 0) ImGui::Dummy(extent);
}

RightToLeftRow::RightToLeftRow()
    : RightToLeftRow(ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x) {}

RightToLeftRow::RightToLeftRow(float right_edge_x)
    : placer_(right_edge_x, ImGui::GetCursorScreenPos().y, ImGui::GetStyle().ItemSpacing.x),
      origin_(ImGui::GetCursorScreenPos()) {}

void RightToLeftRow::next(ImVec2 size) { ImGui::SetCursorScreenPos(placer_.place(size)); }

void RightToLeftRow::end() {
  if (ended_) return;
  ended_ = true;
  ImGui::SetCursorScreenPos(origin_);
  // A zero-width item gives the line the row's height; SameLine without spacing then returns to
  // the starting x.
  ImGui::Dummy(ImVec2(0, placer_.height()));
  ImGui::SameLine(0, 0);
}

void align_right(float width) {
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
  // Read again because NewLine may have changed the room. If it is still too small, the cursor
  // stays put and is not pushed left.
  const float room = ImGui::GetContentRegionAvail().x;
  if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
}

ImVec2 button_size(const char* label) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // `true` leaves out anything after "##", as the button does when it draws: "Save##1" is measured
  // as "Save".
  ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
  return ImVec2(text.x + style.FramePadding.x * 2, text.y + style.FramePadding.y * 2);
}

// [SECTION] Frames drawn behind their content

namespace {

struct OpenFrame {
  ImDrawListSplitter splitter;
  ImDrawList* list = nullptr;
  FrameStyle style;
  ImVec2 start;
};

// UI thread only; balanced within a frame like ImGui's own stacks. A deque,
// because ImDrawListSplitter must never be copied or moved (its channels'
// buffers would be freed twice).
std::deque<OpenFrame>& open_frames() {
  static std::deque<OpenFrame> frames;
  return frames;
}

}  // namespace

void begin_framed(const FrameStyle& style) {
  auto& frames = open_frames();
  OpenFrame& frame = frames.emplace_back();
  frame.list = ImGui::GetWindowDrawList();
  frame.style = style;
  frame.start = ImGui::GetCursorScreenPos();
  // Content is recorded in channel 1, and channel 0 stays free for the background, whose final
  // size is known only at the end.
  frame.splitter.Split(frame.list, 2);
  frame.splitter.SetCurrentChannel(frame.list, 1);
  ImGui::SetCursorScreenPos(
      ImVec2(frame.start.x + style.padding.x, frame.start.y + style.padding.y));
  ImGui::BeginGroup();
}

ScreenRect end_framed() {
  auto& frames = open_frames();
  assert(!frames.empty() && "end_framed without begin_framed");
  // Ending the group makes it the last item, whose rectangle is read below.
  ImGui::EndGroup();
  OpenFrame& frame = frames.back();
  ImVec2 inner_max = ImGui::GetItemRectMax();
  // With start (10, 10), padding (8, 6) and content of 100x40, the content ends at (118, 56) and
  // the frame at (126, 62).
  ScreenRect rect{frame.start,
                  ImVec2(inner_max.x + frame.style.padding.x, inner_max.y + frame.style.padding.y)};
  frame.splitter.SetCurrentChannel(frame.list, 0);
  if (frame.style.fill != 0) {
    frame.list->AddRectFilled(rect.min, rect.max, frame.style.fill, frame.style.rounding);
  }
  if (frame.style.stroke != 0 && frame.style.stroke_width > 0) {
    frame.list->AddRect(rect.min, rect.max, frame.style.stroke, frame.style.rounding, 0,
                        frame.style.stroke_width);
  }
  // Joins the channels in order, background first, and must run before pop_back destroys the
  // splitter. `frame` dangles after that; `rect` is a separate copy.
  frame.splitter.Merge(frame.list);
  frames.pop_back();
  // The whole frame counts as one item, so SameLine works after it.
  ImGui::SetCursorScreenPos(rect.min);
  ImGui::Dummy(ImVec2(rect.max.x - rect.min.x, rect.max.y - rect.min.y));
  return rect;
}

// [SECTION] Spinner

void spinner(async::Waker& repaint, float diameter, ImU32 colour, float thickness) {
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(diameter, diameter));
  // Returning before the repaint request means a spinner out of view does not keep the animation
  // going.
  if (!ImGui::IsItemVisible()) return;
  // A stroke is centred on its path, so half the thickness comes off: diameter 16 and thickness 2
  // give radius 7 and an outer edge at 8.
  float radius = diameter * 0.5f - thickness * 0.5f;
  ImVec2 centre(pos.x + diameter * 0.5f, pos.y + diameter * 0.5f);
  constexpr float pi = std::numbers::pi_v<float>;
  float start = static_cast<float>(ImGui::GetTime()) * 2.0f * pi;  // one turn a second
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathClear();
  list->PathArcTo(centre, radius, start, start + 1.5f * pi, 24);
  list->PathStroke(colour, 0, thickness);
  // Asks for one step only; each visible drawing requests the next, about 60 a second.
  repaint.request_repaint_after(std::chrono::milliseconds(16), "spinner");
}

}  // namespace tarvelin::platform::ui
