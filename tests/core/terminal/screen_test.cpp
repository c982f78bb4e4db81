/*
 * Feeds escape sequences to the terminal model and checks the grid, cursor, modes and scrollback
 * that result. A screen is made from its rows, columns and scrollback limit, takes bytes through
 * feed(), and is read back through contents(), cell() and its state queries. Tables cover text,
 * colours and modes, with a new screen for each entry, so no state passes from one to the next.
 * Separate tests follow longer sequences such as scrolling and resizing, and the last one checks
 * only bounds under pseudo-random input.
 */
#include "core/terminal/screen.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarvelin::core::terminal {
namespace {

// source: hand-checked against xterm's ctlseqs documentation; the rows
// are the visible text with trailing blanks dropped.
struct TextCase {
  const char* name;
  std::uint16_t rows;
  std::uint16_t cols;
  // Fed one after another to the same screen, so a case can cut a character or an escape sequence
  // in two and check that the parser remembers the first half.
  std::vector<std::string> chunks;
  // Rows are joined by line breaks with none after the last, so three rows hold two breaks even
  // when blank.
  std::string contents;
  // Counted from 0, while positions in escape sequences count from 1: after ESC[2;3H and one
  // letter the cursor is at {1, 3}.
  CursorPos cursor;
};

TEST(Screen, TextAndCursorFollowTheControls) {
  // Wrapping waits for the next character: after "abcd" on four columns a CR returns to the same
  // row, so X replaces the a. For the same reason a letter in the last column leaves the cursor
  // there, as in the clamping case, which ends at {0, 4} on five columns. Some literals are cut in
  // two because \x takes in every hex digit that follows; "\x1b" and "7cd" written as one would
  // not start with ESC.
  const std::vector<TextCase> cases = {
      {"plain text and CR LF", 3, 10, {"ab\r\ncd"}, "ab\ncd\n", {1, 2}},
      {"LF alone keeps the column", 3, 10, {"ab\ncd"}, "ab\n  cd\n", {1, 4}},
      {"autowrap at the last column", 3, 4, {"abcdef"}, "abcd\nef\n", {1, 2}},
      {"pending wrap: CR stays on the row", 3, 4, {"abcd\rX"}, "Xbcd\n\n", {0, 1}},
      {"backspace and overwrite", 2, 10, {"abc\b\bX"}, "aXc\n", {0, 2}},
      {"tab stops every eight", 2, 20, {"a\tb"}, "a       b\n", {0, 9}},
      {"cursor position is 1-based", 3, 10, {"\x1b[2;3Hx"}, "\n  x\n", {1, 3}},
      {"cursor moves clamp", 3, 5, {"\x1b[10;10Hx\x1b[99Ay"}, "    y\n\n    x", {0, 4}},
      {"erase to end of line", 2, 10, {"abcdef\x1b[1;3H\x1b[K"}, "ab\n", {0, 2}},
      {"erase to start of line", 2, 10, {"abcdef\x1b[1;3H\x1b[1K"}, "   def\n", {0, 2}},
      {"erase display below", 3, 5, {"aaaaabbbbbcc\x1b[2;2H\x1b[J"}, "aaaaa\nb\n", {1, 1}},
      {"erase display above", 3, 5, {"aaaaabbbbbcc\x1b[2;2H\x1b[1J"}, "\n  bbb\ncc", {1, 1}},
      {"insert characters", 2, 6, {"abcdef\x1b[1;2H\x1b[2@"}, "a  bcd\n", {0, 1}},
      {"delete characters", 2, 6, {"abcdef\x1b[1;2H\x1b[2P"}, "adef\n", {0, 1}},
      {"erase characters", 2, 6, {"abcdef\x1b[1;2H\x1b[3X"}, "a   ef\n", {0, 1}},
      {"repeat the last character", 2, 10, {"x\x1b[3b"}, "xxxx\n", {0, 4}},
      {"scroll region keeps the rest",
       4,
       5,
       {"1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3;1H\n"},
       "1\n3\n\n4",
       {2, 0}},
      {"reverse index at the top scrolls down", 3, 5, {"a\r\nb\x1b[H\x1bM"}, "\na\nb", {0, 0}},
      {"insert and delete lines",
       4,
       5,
       {"1\r\n2\r\n3\r\n4\x1b[2;1H\x1b[L\x1b[4;1H\x1b[M"},
       "1\n\n2\n",
       {3, 0}},
      {"origin mode homes into the region", 4, 5, {"\x1b[2;3r\x1b[?6h\x1b[Hx"}, "\nx\n\n", {1, 1}},
      {"save and restore the cursor",
       2,
       10,
       {"ab\x1b"
        "7cd\x1b"
        "8X"},
       "abXd\n",
       {0, 3}},
      {"wide characters take two columns",
       2,
       10,
       {"\xe4\xb8\xad\xe6\x96\x87x"},
       "\xe4\xb8\xad\xe6\x96\x87x\n",
       {0, 5}},
      {"a wide character at the edge wraps",
       2,
       5,
       {"abcd\xe4\xb8\xad"},
       "abcd\n\xe4\xb8\xad",
       {1, 2}},
      {"overwriting half a wide character blanks it",
       2,
       10,
       {"\xe4\xb8\xad\x1b[1;2Hx"},
       " x\n",
       {0, 2}},
      {"combining mark joins its base", 2, 10, {"e\xcc\x81x"}, "e\xcc\x81x\n", {0, 2}},
      {"UTF-8 split across chunks", 2, 10, {"\xe4", "\xb8", "\xad!"}, "\xe4\xb8\xad!\n", {0, 3}},
      {"invalid UTF-8 becomes U+FFFD",
       2,
       10,
       {"a\xff"
        "b"},
       "a\xef\xbf\xbd"
       "b\n",
       {0, 3}},
      {"escape split across chunks", 2, 10, {"ab\x1b", "[1", ";5Hx"}, "ab  x\n", {0, 5}},
      {"OSC title is dropped",
       2,
       10,
       {"\x1b]0;title\x07"
        "a\x1b]2;t\x1b\\b"},
       "ab\n",
       {0, 2}},
      {"DEC line drawing",
       2,
       10,
       {"\x1b(0lqk\x1b(Bq"},
       "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90q\n",
       {0, 4}},
      {"full reset",
       2,
       10,
       {"abc\x1b"
        "c"},
       "\n",
       {0, 0}},
      {"autowrap off overwrites the last column", 2, 4, {"\x1b[?7labcdef"}, "abcf\n", {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(c.rows, c.cols, 100);
    for (const auto& chunk : c.chunks) screen.feed(chunk);
    EXPECT_EQ(screen.contents(), c.contents);
    EXPECT_EQ(screen.cursor().row, c.cursor.row);
    EXPECT_EQ(screen.cursor().col, c.cursor.col);
  }
}

// source: xterm ctlseqs, "Character Attributes (SGR)".
struct SgrCase {
  const char* name;
  std::string input;
  Colour fg;
  Colour bg;
  std::uint8_t attrs;
};

TEST(Screen, SgrSetsColoursAndAttributes) {
  // A default Colour stands for no colour chosen, which is what a reset or an untouched side must
  // give.
  const Colour none;
  const auto idx = [](std::uint8_t i) { return Colour{ColourKind::Indexed, i}; };
  const auto rgb = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Colour{ColourKind::Rgb, 0, r, g, b};
  };
  // Codes 31 and 42 give palette entries 1 and 2, counting from 30 and 40. The bright ranges start
  // at 90 and 100 but at entry 8, so 91 gives 9 and 104 gives 12. In the colon form 48:2::10:20:30
  // the empty field is the colour space, which must be skipped or red would be read from the wrong
  // place.
  const std::vector<SgrCase> cases = {
      {"sixteen colours", "\x1b[31;42mx", idx(1), idx(2), 0},
      {"bright colours", "\x1b[91;104mx", idx(9), idx(12), 0},
      {"256 colours", "\x1b[38;5;196;48;5;244mx", idx(196), idx(244), 0},
      {"direct colour with semicolons", "\x1b[38;2;1;2;3mx", rgb(1, 2, 3), none, 0},
      {"direct colour with colons", "\x1b[48:2::10:20:30mx", none, rgb(10, 20, 30), 0},
      {"indexed with colons", "\x1b[38:5:100mx", idx(100), none, 0},
      {"attributes", "\x1b[1;2;3;4;7mx", none, none,
       AttrBold | AttrFaint | AttrItalic | AttrUnderline | AttrInverse},
      {"22 ends bold and faint", "\x1b[1;2;4m\x1b[22mx", none, none, AttrUnderline},
      {"reset by empty SGR", "\x1b[1;31m\x1b[mx", none, none, 0},
      {"defaults 39 and 49", "\x1b[31;41m\x1b[39;49mx", none, none, 0},
      {"underline off by 4:0", "\x1b[4m\x1b[4:0mx", none, none, 0},
      {"24 and 27 end underline and inverse", "\x1b[4;7m\x1b[24;27mx", none, none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(2, 10, 0);
    screen.feed(c.input);
    // Attributes apply to what is written after them, so each input ends with an x, and its cell
    // is the one read.
    const Cell* cell = screen.cell(0, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->fg, c.fg);
    EXPECT_EQ(cell->bg, c.bg);
    EXPECT_EQ(cell->attrs, c.attrs);
  }
}

TEST(Screen, ErasedCellsTakeTheCurrentBackground) {
  Screen screen(2, 4, 0);
  // The background is chosen before the screen is cleared, so even the far corner, where nothing
  // was written, must carry palette entry 4.
  screen.feed("\x1b[44m\x1b[2J");
  EXPECT_EQ(screen.cell(1, 3)->bg, (Colour{ColourKind::Indexed, 4}));
  // An erased cell holds no character, which is 0 and not a space.
  EXPECT_EQ(screen.cell(1, 3)->ch, 0u);
}

struct ModeCase {
  const char* name;
  std::string input;
  // Receives the screen after the input was fed and returns whether the expected mode is on.
  std::function<bool(const Screen&)> holds;
};

TEST(Screen, ModesFollowSetAndReset) {
  // Mouse reporting and its encoding are separate settings, so one sequence can set both.
  // Resetting an encoding that is not the current one changes nothing: after 1006 is set, a reset
  // of 1005 leaves SGR in place.
  const std::vector<ModeCase> cases = {
      {"application cursor keys", "\x1b[?1h",
       [](const Screen& s) { return s.application_cursor(); }},
      {"cursor keys back to normal", "\x1b[?1h\x1b[?1l",
       [](const Screen& s) { return !s.application_cursor(); }},
      {"hidden cursor", "\x1b[?25l", [](const Screen& s) { return s.cursor_hidden(); }},
      {"bracketed paste", "\x1b[?2004h", [](const Screen& s) { return s.bracketed_paste(); }},
      {"X10 mouse", "\x1b[?9h", [](const Screen& s) { return s.mouse_mode() == MouseMode::Press; }},
      {"press and release", "\x1b[?1000h",
       [](const Screen& s) { return s.mouse_mode() == MouseMode::PressRelease; }},
      {"button motion", "\x1b[?1002h",
       [](const Screen& s) { return s.mouse_mode() == MouseMode::ButtonMotion; }},
      {"any motion", "\x1b[?1003h",
       [](const Screen& s) { return s.mouse_mode() == MouseMode::AnyMotion; }},
      {"mouse off", "\x1b[?1003h\x1b[?1003l",
       [](const Screen& s) { return s.mouse_mode() == MouseMode::None; }},
      {"several modes in one sequence", "\x1b[?1000;1006h",
       [](const Screen& s) {
         return s.mouse_mode() == MouseMode::PressRelease &&
                s.mouse_encoding() == MouseEncoding::Sgr;
       }},
      {"UTF-8 encoding", "\x1b[?1005h",
       [](const Screen& s) { return s.mouse_encoding() == MouseEncoding::Utf8; }},
      {"resetting another encoding keeps SGR", "\x1b[?1006h\x1b[?1005l",
       [](const Screen& s) { return s.mouse_encoding() == MouseEncoding::Sgr; }},
      {"alternate screen", "\x1b[?1049h", [](const Screen& s) { return s.alternate_screen(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(4, 10, 10);
    screen.feed(c.input);
    EXPECT_TRUE(c.holds(screen));
  }
}

TEST(Screen, AlternateScreenKeepsThePrimaryAndItsCursor) {
  Screen screen(3, 10, 10);
  screen.feed("shell$ ");
  // "full screen" has 11 characters and wraps on ten columns, so six rows pass through a screen of
  // three. The first three scroll away and are kept nowhere, which leaves 2, 3 and 4.
  screen.feed("\x1b[?1049h\x1b[Hfull screen\r\n1\r\n2\r\n3\r\n4");
  EXPECT_EQ(screen.scrollback_lines(), 0u);  // the alternate screen has none
  EXPECT_EQ(screen.contents(), "2\n3\n4");
  screen.feed("\x1b[?1049l");
  EXPECT_FALSE(screen.alternate_screen());
  // The primary text returns with its cursor, which stands at column 7, after the blank that
  // contents() drops.
  EXPECT_EQ(screen.contents(), "shell$\n\n");
  EXPECT_EQ(screen.cursor().col, 7);
}

TEST(Screen, ScrollbackRingKeepsTheNewestLines) {
  Screen screen(2, 10, 5);
  for (int i = 0; i < 20; ++i) screen.feed("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(screen.scrollback_lines(), 5u);
  EXPECT_EQ(screen.scrollback_capacity(), 5u);
  screen.set_view_offset(100);  // clamped to what exists
  EXPECT_EQ(screen.view_offset(), 5u);
  EXPECT_EQ(screen.contents(), "line 14\nline 15");
  screen.set_view_offset(1);
  // An offset of 1 moves the view up one row: the newest kept line comes first, then the top row
  // of the grid.
  EXPECT_EQ(screen.contents(), "line 18\nline 19");
  // Clearing the scrollback must also bring the view back to 0, since there is nothing left to
  // look back at.
  screen.feed("\x1b[3J");
  EXPECT_EQ(screen.scrollback_lines(), 0u);
  EXPECT_EQ(screen.view_offset(), 0u);
}

TEST(Screen, ScrollRegionBelowTheTopKeepsNoScrollback) {
  Screen screen(4, 10, 10);
  // The region covers rows 2 to 4, so the three line feeds push lines out at row 2. Row 1 stays on
  // the screen, and lines leaving from below it do not go into the scrollback.
  screen.feed("\x1b[2;4r\x1b[4;1H\n\n\n");
  EXPECT_EQ(screen.scrollback_lines(), 0u);
  // Without parameters the region is the whole screen again, and one line feed at the bottom moves
  // the top row into the scrollback.
  screen.feed("\x1b[r\x1b[4;1H\n");
  EXPECT_EQ(screen.scrollback_lines(), 1u);
}

TEST(Screen, WrapFlagsMarkContinuedRows) {
  Screen screen(4, 4, 10);
  // Ten letters on four columns give abcd, efgh and ij. The first two rows run on into the next;
  // ij ends with a real line break and xy is the last row.
  screen.feed("abcdefghij\r\nxy");
  EXPECT_TRUE(screen.row_wrapped(0));
  EXPECT_TRUE(screen.row_wrapped(1));
  EXPECT_FALSE(screen.row_wrapped(2));
  EXPECT_FALSE(screen.row_wrapped(3));
  screen.feed("\x1b[1;1H\x1b[K");  // erasing to the end ends the continuation
  EXPECT_FALSE(screen.row_wrapped(0));
}

TEST(Screen, WideCellsReportHeadAndTail) {
  Screen screen(2, 6, 0);
  screen.feed("a\xe4\xb8\xad");
  // The head cell holds the whole character and the tail gives an empty text, so joining the cells
  // of a row yields the character once.
  EXPECT_EQ(screen.cell(0, 1)->width, 2);
  EXPECT_TRUE(screen.cell(0, 2)->wide_tail());
  EXPECT_EQ(screen.cell(0, 1)->text(), "\xe4\xb8\xad");
  EXPECT_EQ(screen.cell(0, 2)->text(), "");
  EXPECT_EQ(char_width(U'\u4e2d'), 2);
  EXPECT_EQ(char_width(U'\uff21'), 2);  // fullwidth A
  EXPECT_EQ(char_width(U'\u0301'), 0);
  EXPECT_EQ(char_width(U'a'), 1);
}

TEST(Screen, ResizeKeepsTheCursorRowVisible) {
  Screen screen(5, 10, 10);
  screen.feed("1\r\n2\r\n3\r\n4\r\n5");
  // The cursor is on the fifth row. Three rows can hold it only if the top two, 1 and 2, move into
  // the scrollback, and the cursor becomes row 2.
  screen.resize(3, 6);
  EXPECT_EQ(screen.rows(), 3);
  EXPECT_EQ(screen.cols(), 6);
  EXPECT_EQ(screen.contents(), "3\n4\n5");
  EXPECT_EQ(screen.scrollback_lines(), 2u);
  EXPECT_EQ(screen.cursor().row, 2);
  // Growing adds a blank row at the bottom and does not fetch lines back from the scrollback.
  screen.resize(4, 3);
  EXPECT_EQ(screen.contents(), "3\n4\n5\n");
  screen.feed("abcd");
  EXPECT_EQ(screen.contents(), "3\n4\n5ab\ncd");  // the cursor was after the 5
}

TEST(Screen, OutOfRangeReadsAreSafe) {
  Screen screen(2, 3, 0);
  EXPECT_EQ(screen.cell(5, 0), nullptr);
  EXPECT_EQ(screen.cell(0, 9), nullptr);
  EXPECT_FALSE(screen.row_wrapped(7));
  // Asks for a region, position and counts far beyond a grid of two by three; each must be cut to
  // what exists.
  screen.feed("\x1b[99;99r\x1b[0;0H\x1b[99L\x1b[99M\x1b[99P\x1b[99@\x1b[99X\x1b[99S\x1b[99T");
  // A number of 200 digits would overflow any integer type, and 100 empty parameters test the
  // limit on how many are stored.
  screen.feed(std::string("\x1b[") + std::string(200, '9') + "m" + std::string(100, ';') + "H");
  EXPECT_EQ(screen.rows(), 2);
}

// Output comes from a remote program: no byte stream may take the model
// outside its grid, whatever sizes it passes through.
TEST(Screen, ArbitraryBytesAndResizesKeepTheModelInBounds) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    // Unsigned arithmetic wraps at 32 bits by definition, which serves as the generator's modulus.
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped.
    return seed >> 8;
  };
  // Escape starters, digits and final letters are mixed with single bytes of UTF-8 characters, so
  // both complete and broken sequences come up. Semicolons and m occur more than once and are
  // therefore drawn more often.
  const std::string alphabet =
      "\x1b[];:?0123456789;;;mHJKLMPX@rhlABCDSTbdg\x07\x08\t\n\r\xe4\xb8\xad\xcc\x81\xff a";
  Screen screen(24, 80, 50);
  for (int round = 0; round < 400; ++round) {
    std::string chunk;
    for (int i = 0; i < 500; ++i) chunk += alphabet[next() % alphabet.size()];
    screen.feed(chunk);
    // Round 0 resizes too. Sizes run from 1 to 40 rows and 1 to 120 columns, so the smallest grid
    // of a single cell is possible.
    if (round % 37 == 0) {
      screen.resize(static_cast<std::uint16_t>(1 + next() % 40),
                    static_cast<std::uint16_t>(1 + next() % 120));
    }
    // Offsets go up to 59 while at most 50 lines are kept, so some must be clamped.
    if (round % 11 == 0) screen.set_view_offset(next() % 60);
    ASSERT_LT(screen.cursor().row, screen.rows());
    ASSERT_LT(screen.cursor().col, screen.cols());
    ASSERT_LE(screen.scrollback_lines(), 50u);
    for (std::uint16_t r = 0; r < screen.rows(); ++r) {
      // Every cell that row_width() promises must be readable, also while the view is scrolled
      // back.
      for (std::uint16_t c = 0; c < screen.row_width(r); ++c) ASSERT_NE(screen.cell(r, c), nullptr);
    }
    (void)screen.contents();
  }
}

}  // namespace
}  // namespace tarvelin::core::terminal
