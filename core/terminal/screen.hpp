#pragma once

// A VT100/xterm screen model: the bytes a shell writes in, a grid of cells,
// a scrollback ring and the modes a terminal view needs out. No UI here.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::core::terminal {

enum class ColourKind : std::uint8_t { Default, Indexed, Rgb };

struct Colour {
  ColourKind kind = ColourKind::Default;
  std::uint8_t index = 0;  // Indexed: 0 to 255
  std::uint8_t r = 0, g = 0, b = 0;

  friend bool operator==(const Colour&, const Colour&) = default;
};

// Attribute bits of a cell.
enum Attr : std::uint8_t {
  AttrBold = 1,
  AttrFaint = 2,
  AttrItalic = 4,
  AttrUnderline = 8,
  AttrInverse = 16,
};

struct Cell {
  char32_t ch = 0;         // 0: empty
  char32_t combining = 0;  // one combining mark after ch, 0 when none
  Colour fg;
  Colour bg;
  std::uint8_t attrs = 0;
  std::uint8_t width = 1;  // 2: a wide character; 0: the second column of one

  bool wide() const { return width == 2; }
  bool wide_tail() const { return width == 0; }
  // The UTF-8 contents; empty for an empty cell and for a wide tail.
  std::string text() const;
};

enum class MouseMode : std::uint8_t { None, Press, PressRelease, ButtonMotion, AnyMotion };
enum class MouseEncoding : std::uint8_t { Default, Utf8, Sgr };

struct CursorPos {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
};

class Screen {
 public:
  Screen(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback);

  // Multi-byte characters may be split across calls.
  void feed(std::string_view bytes);
  void resize(std::uint16_t rows, std::uint16_t cols);

  std::uint16_t rows() const { return rows_; }
  std::uint16_t cols() const { return cols_; }

  // Lines the view is scrolled back; set beyond the scrollback it stops at
  // the oldest line.
  std::size_t view_offset() const { return view_offset_; }
  void set_view_offset(std::size_t offset);
  std::size_t scrollback_lines() const { return scrollback_.size(); }
  std::size_t scrollback_capacity() const { return scrollback_capacity_; }

  // Visible cells, after the view offset; null where the row is shorter.
  const Cell* cell(std::uint16_t row, std::uint16_t col) const;
  bool row_wrapped(std::uint16_t row) const;
  // Visible row `row`'s cells (empty outside the screen).
  std::size_t row_width(std::uint16_t row) const;

  CursorPos cursor() const { return cursor_.pos; }
  bool application_cursor() const { return app_cursor_; }
  bool cursor_hidden() const { return cursor_hidden_; }
  bool alternate_screen() const { return alternate_; }
  bool bracketed_paste() const { return bracketed_paste_; }
  MouseMode mouse_mode() const { return mouse_mode_; }
  MouseEncoding mouse_encoding() const { return mouse_encoding_; }

  // The visible rows, each without its trailing blanks, joined by line feeds.
  std::string contents() const;

 private:
  struct Row {
    std::vector<Cell> cells;
    bool wrapped = false;
  };
  struct Pen {
    Colour fg;
    Colour bg;
    std::uint8_t attrs = 0;
  };
  struct Cursor {
    CursorPos pos;
    Pen pen;
    bool pending_wrap = false;
    bool origin = false;
    std::uint8_t charsets[2] = {0, 0};  // 0 ASCII, 1 DEC special graphics
    std::uint8_t shift = 0;             // which of the two is in GL
  };
  enum class State : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };

  // [parsing]
  void execute(unsigned char c);
  void escape_dispatch(unsigned char final);
  void csi_dispatch(unsigned char final);
  void print(char32_t c);
  void print_ascii_run(const unsigned char* begin, const unsigned char* end);
  int param(std::size_t i, int fallback) const;
  void sgr();
  void set_mode(bool on);

  // [grid]
  std::vector<Row>& grid() { return alternate_ ? alt_ : primary_; }
  const std::vector<Row>& grid() const { return alternate_ ? alt_ : primary_; }
  Cell blank() const;
  Row blank_row() const;
  void clear_cells(Row& row, std::size_t from, std::size_t to);
  void fix_wide_edges(Row& row, std::size_t col);
  void line_feed();
  void reverse_index();
  void scroll_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t n);
  void scroll_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t n);
  void push_scrollback(Row&& row, Row& replacement);
  void move_to(int row, int col);
  void erase_display(int mode);
  void erase_line(int mode);
  void insert_chars(int n);
  void delete_chars(int n);
  void switch_screen(bool alternate, bool save_cursor, bool clear);
  void reset();
  void resize_rows(std::vector<Row>& g, std::uint16_t rows, bool primary);
  const Row* visible_row(std::uint16_t row) const;

  std::uint16_t rows_;
  std::uint16_t cols_;
  std::size_t scrollback_capacity_;
  std::vector<Row> primary_;
  std::vector<Row> alt_;
  std::deque<Row> scrollback_;
  std::size_t view_offset_ = 0;
  std::vector<bool> tab_stops_;
  Cursor cursor_;
  Cursor saved_primary_;
  Cursor saved_alt_;
  std::uint16_t top_ = 0;
  std::uint16_t bottom_ = 0;  // inclusive
  bool alternate_ = false;
  bool autowrap_ = true;
  bool insert_mode_ = false;
  bool app_cursor_ = false;
  bool cursor_hidden_ = false;
  bool bracketed_paste_ = false;
  MouseMode mouse_mode_ = MouseMode::None;
  MouseEncoding mouse_encoding_ = MouseEncoding::Default;
  char32_t last_printed_ = 0;

  // Parser state
  State state_ = State::Ground;
  std::vector<int> params_;
  std::vector<bool> sub_params_;  // params_[i] followed a ':'
  bool param_started_ = false;
  unsigned char private_ = 0;       // '?', '>', '=' or '<' after CSI
  unsigned char intermediate_ = 0;  // the last intermediate byte
  char32_t utf8_scalar_ = 0;
  int utf8_needed_ = 0;
  int utf8_seen_ = 0;
  char32_t utf8_min_ = 0;
};

// Display columns of a scalar in a terminal: 0 for combining marks and
// controls, 2 for East Asian wide and fullwidth characters, else 1.
int char_width(char32_t c);

}  // namespace tarvelin::core::terminal
