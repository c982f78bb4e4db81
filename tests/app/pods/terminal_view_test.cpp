/*
 * Turns cell colours and attributes into the colours to draw, and a pixel area into a grid of rows
 * and columns, checked here without a window or a session. The attribute cases rest on the indexed
 * palette, whose fixed values the first test pins down, and on the dark theme for cells with
 * default colours. Tables of cases call the functions directly, so a failure points at one
 * conversion.
 */
#include "app/pods/terminal_view.hpp"

#include <gtest/gtest.h>

namespace tarvelin::app {
namespace {

namespace term = core::terminal;

// source: the xterm 256-colour cube and grey ramp (levels 0, 95, 135, 175,
// 215, 255; greys 8 to 238).
TEST(TerminalColours, IndexedPalette) {
  struct Case {
    std::uint8_t index;
    Rgba rgb;
  };
  // Cube entries are 16 + 36r + 6g + b, with each part from 0 to 5: 110 is 16 + 72 + 18 + 4, so
  // the levels are 135, 175 and 215. From 232 on the greys rise in steps of 10, so 244 is 8 + 120
  // = 128.
  const Case cases[] = {{1, {205, 49, 49}},     {9, {241, 76, 76}}, {16, {0, 0, 0}},
                        {196, {255, 0, 0}},     {21, {0, 0, 255}},  {110, {135, 175, 215}},
                        {231, {255, 255, 255}}, {232, {8, 8, 8}},   {244, {128, 128, 128}},
                        {255, {238, 238, 238}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.index));
    EXPECT_EQ(terminal_indexed_colour(c.index), c.rgb);
  }
}

TEST(TerminalColours, AttributesChangeTextAndBackground) {
  const Palette& p = palette(Theme::Dark);
  const auto indexed = [](std::uint8_t i) { return term::Colour{term::ColourKind::Indexed, i}; };
  struct Case {
    const char* name;
    term::Cell cell;
    bool connected;
    CellColours colours;
  };
  // A background of std::nullopt means the cell has no colour of its own to fill. Bold moves index
  // 1 to the bright entry 9 but leaves index 100 alone. Faint text and text of an ended session
  // get the same fade, to alpha 140, while the background stays opaque.
  const Case cases[] = {
      {"defaults", term::Cell{}, true, {p.text, std::nullopt}},
      {"direct colour",
       term::Cell{U'x', 0, term::Colour{term::ColourKind::Rgb, 0, 1, 2, 3}, {}, 0, 1},
       true,
       {{1, 2, 3, 255}, std::nullopt}},
      {"bold brightens the low eight",
       term::Cell{U'x', 0, indexed(1), {}, term::AttrBold, 1},
       true,
       {{241, 76, 76, 255}, std::nullopt}},
      {"bold leaves 256 colours",
       term::Cell{U'x', 0, indexed(100), {}, term::AttrBold, 1},
       true,
       {terminal_indexed_colour(100), std::nullopt}},
      {"inverse on defaults",
       term::Cell{U'x', 0, {}, {}, term::AttrInverse, 1},
       true,
       {p.surface, p.text}},
      {"inverse and bold",
       term::Cell{U'x', 0, indexed(2), indexed(4), term::AttrInverse | term::AttrBold, 1},
       true,
       {{35, 209, 139, 255}, Rgba{13, 188, 121, 255}}},
      {"faint",
       term::Cell{U'x', 0, indexed(7), {}, term::AttrFaint, 1},
       true,
       {{126, 126, 126, 140}, std::nullopt}},
      {"ended sessions fade",
       term::Cell{U'x', 0, indexed(7), indexed(1), 0, 1},
       false,
       {{126, 126, 126, 140}, Rgba{205, 49, 49, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CellColours got = terminal_cell_colours(c.cell, p, c.connected);
    EXPECT_EQ(got.text, c.colours.text);
    EXPECT_EQ(got.background, c.colours.background);
  }
}

TEST(TerminalGridSize, FitsTheAreaWithinLimits) {
  // Part of the area is not available to cells: 808 / 8 would be 101 columns, but the grid has
  // 100, and 100 / 16 leaves room for six rows where five are given.
  EXPECT_EQ(terminal_grid(808, 100, 8, 16), (TerminalGrid{100, 5}));
  EXPECT_EQ(terminal_grid(808, 60, 8, 16), (TerminalGrid{100, 4}));
  // Too small an area gives the minimum of 20 columns and 4 rows, even though they do not fit. The
  // next case shows the upper limit of 1000 by 500.
  EXPECT_EQ(terminal_grid(50, 50, 8, 16), (TerminalGrid{20, 4}));
  EXPECT_EQ(terminal_grid(100000, 100000, 8, 16), (TerminalGrid{1000, 500}));
}

}  // namespace
}  // namespace tarvelin::app
