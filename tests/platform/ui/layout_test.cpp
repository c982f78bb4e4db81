/*
 * Tests the layout helpers first as plain arithmetic and then in headless ImGui frames. The
 * placers and break_lines are fed sizes and widths directly and compared with results worked out
 * by hand. The row test then draws real buttons and holds their positions to a WrapPlacer given
 * the same sizes, so it relies on the arithmetic tests above it. The remaining tests cover the
 * geometry and draw order of nested frames, and the redraw that a spinner asks for.
 */
#include "platform/ui/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "headless.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::platform::ui {
namespace {

using testing::Headless;

struct Pos {
  float x, y;
};

void expect_positions(const std::vector<ImVec2>& got, const std::vector<Pos>& want) {
  // A failed ASSERT leaves only this helper, which keeps the loop from reading past the shorter
  // list; the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(got[i].x, want[i].x);
    EXPECT_FLOAT_EQ(got[i].y, want[i].y);
  }
}

TEST(WrapPlacer, WrapsAtTheWidthWithLinesAsTallAsTheirTallestItem) {
  struct Case {
    const char* name;
    float width;
    std::vector<ImVec2> sizes;
    std::vector<Pos> expected;  // worked out by hand: origin (10, 20), spacing (4, 2)
    ImVec2 extent;
  };
  // In "second line starts below the tallest" the row ends at x = 10 + 70 = 80. Two items use 30 +
  // 4 + 30 = 64 and a third would need 118, so it wraps to y = 20 + 16 + 2 = 38. The fourth starts
  // at 10 + 50 + 4 = 64 and ends at 74, which fits. The extent is 64 wide and 16 + 2 + 8 = 26
  // high; spacing counts between items and lines, never after the last.
  const Case cases[] = {
      {"all on one line",
       100,
       {{30, 10}, {30, 12}, {20, 10}},
       {{10, 20}, {44, 20}, {78, 20}},
       {88, 12}},
      {"exact fit stays on the line", 64, {{30, 10}, {30, 10}}, {{10, 20}, {44, 20}}, {64, 10}},
      {"one pixel over wraps", 63, {{30, 10}, {30, 10}}, {{10, 20}, {10, 32}}, {30, 22}},
      {"second line starts below the tallest",
       70,
       {{30, 10}, {30, 16}, {50, 8}, {10, 8}},
       {{10, 20}, {44, 20}, {10, 38}, {64, 38}},
       {64, 26}},
      {"an item wider than the row gets its own line",
       40,
       {{10, 10}, {80, 10}, {10, 10}},
       {{10, 20}, {10, 32}, {10, 44}},
       {80, 34}},
      {"nothing placed", 40, {}, {}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WrapPlacer placer(ImVec2(10, 20), c.width, ImVec2(4, 2));
    std::vector<ImVec2> got;
    for (auto size : c.sizes) got.push_back(placer.place(size));
    expect_positions(got, c.expected);
    EXPECT_FLOAT_EQ(placer.extent().x, c.extent.x);
    EXPECT_FLOAT_EQ(placer.extent().y, c.extent.y);
  }
}

TEST(BreakLines, BreaksAtSpacesAndInsideLongWordsOnlyAfterASlash) {
  // One unit per byte, so widths count characters.
  const auto measure = [](std::string_view text) { return static_cast<float>(text.size()); };
  struct Case {
    const char* name;
    std::string_view text;
    float width;
    std::string_view expected;
  };
  // A piece that is too long overflows instead of being cut: "com.tarvelin.tarvelin-app/" has 26
  // characters and keeps its line at width 24. An exact fit stays, as "/home/ana/.config/app/"
  // does with 22 at width 22. A break at a space replaces the space, while a break after a slash
  // keeps the slash.
  const Case cases[] = {
      {"fits whole", "a settings file", 40, "a settings file"},
      {"at spaces, the space dropped", "one two three", 8, "one two\nthree"},
      {"a path splits after its slashes",
       "/home/ana/.config/com.tarvelin.tarvelin-app/settings.json", 24,
       "/home/ana/.config/\ncom.tarvelin.tarvelin-app/\nsettings.json"},
      {"words before and after a path", "/home/ana/.config/app/settings.json was not loaded", 22,
       "/home/ana/.config/app/\nsettings.json was not\nloaded"},
      {"a name longer than a line stays whole", "at /a/averyveryverylongname/b", 10,
       "at /a/\naveryveryverylongname/\nb"},
      {"line ends of the text are kept", "first\nsecond line", 40, "first\nsecond line"},
      {"empty", "", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(break_lines(c.text, c.width, measure), c.expected);
  }
}

TEST(RightToLeftPlacer, FirstItemEndsAtTheRightEdge) {
  // The right edge, the top and the spacing between items.
  RightToLeftPlacer placer(200, 5, 8);
  std::vector<ImVec2> got;
  for (ImVec2 size : {ImVec2(20, 10), ImVec2(30, 14), ImVec2(10, 10)})
    got.push_back(placer.place(size));
  // 200-20=180; 180-8-30=142; 142-8-10=124.
  expect_positions(got, {{180, 5}, {142, 5}, {124, 5}});
  // The left edge of the last item placed, with no spacing taken off beyond it.
  EXPECT_FLOAT_EQ(placer.left(), 124);
  EXPECT_FLOAT_EQ(placer.height(), 14);
}

TEST(UiRows, ButtonsInARealWindowLandWhereThePlacersSay) {
  Headless imgui;
  std::vector<ImVec2> wrapped, rtl, placed_wrapped;
  ImVec2 after_row;
  float rtl_left = 0, right_edge = 0, line_y = 0;
  const char* labels[] = {"default", "kube-system", "monitoring", "ingress-nginx", "payments"};
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 400));
    ImGui::Begin("rows", nullptr, ImGuiWindowFlags_NoDecoration);
    // The lambda runs for two frames; clearing here leaves only the second frame's positions for
    // the checks below.
    wrapped.clear();
    rtl.clear();
    placed_wrapped.clear();
    // Read before the row starts, since both the row and the expected placer have to begin at the
    // same point.
    ImVec2 origin = ImGui::GetCursorScreenPos();
    WrapPlacer expected(origin, ImGui::GetContentRegionAvail().x, ImGui::GetStyle().ItemSpacing);
    WrappedRow row;
    for (const char* label : labels) {
      ImVec2 size = button_size(label);
      placed_wrapped.push_back(expected.place(size));
      // The row has to choose the position before the button is submitted, so the size comes from
      // button_size and not from the drawn item.
      row.next(size);
      ImGui::Button(label);
      wrapped.push_back(ImGui::GetItemRectMin());
      // If button_size disagreed with what ImGui draws, every later position on the line would be
      // off.
      EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, size.x);
    }
    row.end();
    after_row = ImGui::GetCursorScreenPos();
    // The extent ends at the bottom of the last line, so the one spacing below the row is added
    // here.
    EXPECT_FLOAT_EQ(after_row.y, origin.y + expected.extent().y + ImGui::GetStyle().ItemSpacing.y);

    // Taken before the toolbar moves the cursor, while the available width still spans the whole
    // line.
    right_edge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    line_y = ImGui::GetCursorScreenPos().y;
    RightToLeftRow toolbar;
    for (const char* label : {"Refresh", "Settings"}) {
      toolbar.next(button_size(label));
      ImGui::Button(label);
      rtl.push_back(ImGui::GetItemRectMin());
    }
    rtl_left = toolbar.left();
    toolbar.end();
    ImGui::TextUnformatted("left of the toolbar");
    // After end() the cursor is back on the toolbar's own line, so text can fill the space to its
    // left.
    EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().y, line_y);
    ImGui::End();
  };
  imgui.frame(draw);
  imgui.frame(draw);

  ASSERT_EQ(wrapped.size(), placed_wrapped.size());
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_FLOAT_EQ(wrapped[i].x, placed_wrapped[i].x);
    EXPECT_FLOAT_EQ(wrapped[i].y, placed_wrapped[i].y);
  }
  EXPECT_GT(wrapped.back().y, wrapped.front().y) << "five labels do not fit 300 points";
  ASSERT_EQ(rtl.size(), 2u);
  // The first item submitted is the rightmost, so "Refresh" touches the edge and "Settings" stands
  // to its left.
  EXPECT_FLOAT_EQ(rtl[0].x + button_size("Refresh").x, right_edge);
  EXPECT_LT(rtl[1].x, rtl[0].x);
  EXPECT_FLOAT_EQ(rtl_left, rtl[1].x);
  EXPECT_FLOAT_EQ(rtl[0].y, line_y);
}

TEST(UiFramed, FrameIsDrawnUnderItsContentAndWrapsItWithPadding) {
  Headless imgui;
  const ImU32 fill = IM_COL32(10, 20, 30, 255);
  const ImU32 stroke = IM_COL32(200, 100, 50, 255);
  ScreenRect outer{}, inner_text{}, nested{};
  imgui.frame([&] {
    ImGui::Begin("framed");
    ImVec2 start = ImGui::GetCursorScreenPos();
    begin_framed({.fill = fill, .stroke = stroke, .padding = ImVec2(8, 6)});
    ImGui::TextUnformatted("Namespaces");
    inner_text = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    begin_framed({.fill = IM_COL32(1, 2, 3, 255), .padding = ImVec2(2, 2)});
    ImGui::TextUnformatted("nested");
    // Frames close in reverse order: this ends the inner one, and the next call ends the outer.
    nested = end_framed();
    outer = end_framed();
    EXPECT_FLOAT_EQ(outer.min.x, start.x);
    EXPECT_FLOAT_EQ(outer.min.y, start.y);
    // The frame is one item: the cursor continues below it.
    EXPECT_FLOAT_EQ(ImGui::GetCursorScreenPos().y, outer.max.y + ImGui::GetStyle().ItemSpacing.y);

    // In draw order (the index buffer) the fill comes before the text on it.
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Walks the indices and not the vertices, because the order in the vertex buffer does not tell
    // what is painted first.
    int first_fill = -1, first_text = -1;
    for (int i = 0; i < list->IdxBuffer.Size; ++i) {
      const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[i]];
      if (v.col == fill && first_fill < 0) first_fill = i;
      // The height test skips the window's title, which uses the same text colour and lies above
      // the frame.
      if (v.col == ImGui::GetColorU32(ImGuiCol_Text) && first_text < 0 && v.pos.y >= outer.min.y) {
        first_text = i;
      }
    }
    EXPECT_GE(first_fill, 0);
    EXPECT_GE(first_text, 0);
    EXPECT_LT(first_fill, first_text);
    ImGui::End();
  });
  EXPECT_FLOAT_EQ(inner_text.min.x, outer.min.x + 8);
  EXPECT_FLOAT_EQ(inner_text.min.y, outer.min.y + 6);
  // Only a lower bound, since "Namespaces" may be wider than the nested frame. The bottom edge is
  // exact because the nested frame is the last content.
  EXPECT_GE(outer.max.x, nested.max.x + 8);
  EXPECT_FLOAT_EQ(outer.max.y, nested.max.y + 6);
}

TEST(UiSpinner, AsksForTheNextAnimationStep) {
  Headless imgui;
  UiHandle ui;
  imgui.frame([&] {
    ImGui::Begin("spin");
    spinner(ui, 14, IM_COL32_WHITE);
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 14);
    ImGui::End();
  });
  auto next = ui.next_deadline();
  ASSERT_TRUE(next.has_value());
  // The clock is read after the frame, so a deadline set up to 16 ms ahead while drawing passes
  // however slow the test runs.
  EXPECT_LE(*next, Clock::now() + std::chrono::milliseconds(16));
}

}  // namespace
}  // namespace tarvelin::platform::ui
