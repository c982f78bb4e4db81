// Index of this file
// [SECTION] Cells and widths
// [SECTION] Parser
// [SECTION] Controls and escapes
// [SECTION] Control sequences
// [SECTION] Printing
// [SECTION] Grid operations
// [SECTION] Size, view and reading

#include "core/terminal/screen.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "platform/text/utf8.hpp"

namespace tarvelin::core::terminal {

// [SECTION] Cells and widths

namespace {

constexpr std::size_t max_params = 32;
constexpr int max_param_value = 65535;
constexpr char32_t replacement = U'\uFFFD';

// DEC special graphics for 0x60 to 0x7E, as xterm draws them.
constexpr char32_t dec_graphics[31] = {
    U'\u25C6', U'\u2592', U'\u2409', U'\u240C', U'\u240D', U'\u240A', U'\u00B0', U'\u00B1',
    U'\u2424', U'\u240B', U'\u2518', U'\u2510', U'\u250C', U'\u2514', U'\u253C', U'\u23BA',
    U'\u23BB', U'\u2500', U'\u23BC', U'\u23BD', U'\u251C', U'\u2524', U'\u2534', U'\u252C',
    U'\u2502', U'\u2264', U'\u2265', U'\u03C0', U'\u2260', U'\u00A3', U'\u00B7'};

}  // namespace

std::string Cell::text() const {
  std::string out;
  if (ch == 0 || width == 0) return out;
  platform::text::append_utf8(out, ch);
  if (combining) platform::text::append_utf8(out, combining);
  return out;
}

int char_width(char32_t c) {
  if (c < 0x20) return 0;
  if (c < 0x7F) return 1;
  if (c < 0xA0) return 0;
  if (c < 0x300) return 1;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || (c >= 0x1160 && c <= 0x11FF)) {
    return 0;
  }
  const auto category = u_charType(static_cast<UChar32>(c));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
    return 0;
  const auto east_asian = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) return 2;
  return 1;
}

Screen::Screen(std::uint16_t rows, std::uint16_t cols, std::size_t scrollback)
    : rows_(std::max<std::uint16_t>(rows, 1)),
      cols_(std::max<std::uint16_t>(cols, 1)),
      scrollback_capacity_(scrollback) {
  reset();
}

void Screen::reset() {
  cursor_ = Cursor{};
  saved_primary_ = Cursor{};
  saved_alt_ = Cursor{};
  alternate_ = false;
  primary_.assign(rows_, blank_row());
  alt_.assign(rows_, blank_row());
  tab_stops_.assign(cols_, false);
  for (std::size_t c = 8; c < cols_; c += 8) tab_stops_[c] = true;
  top_ = 0;
  bottom_ = static_cast<std::uint16_t>(rows_ - 1);
  autowrap_ = true;
  insert_mode_ = false;
  app_cursor_ = false;
  cursor_hidden_ = false;
  bracketed_paste_ = false;
  mouse_mode_ = MouseMode::None;
  mouse_encoding_ = MouseEncoding::Default;
  last_printed_ = 0;
}

// [SECTION] Parser

void Screen::feed(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char b = data[i];
    switch (state_) {
      case State::Ground: {
        if (utf8_needed_ > 0) {
          if ((b & 0xC0) == 0x80) {
            utf8_scalar_ = (utf8_scalar_ << 6) | (b & 0x3F);
            if (++utf8_seen_ == utf8_needed_) {
              const char32_t c = utf8_scalar_;
              utf8_needed_ = 0;
              const bool bad = c < utf8_min_ || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
              print(bad ? replacement : c);
            }
            continue;
          }
          utf8_needed_ = 0;
          print(replacement);
        }
        if (b < 0x20) {
          execute(b);
        } else if (b < 0x7F) {
          std::size_t end = i + 1;
          while (end < size && data[end] >= 0x20 && data[end] < 0x7F) ++end;
          print_ascii_run(data + i, data + end);
          i = end - 1;
        } else if (b == 0x7F) {
          // DEL is ignored.
        } else if (b >= 0xC2 && b <= 0xDF) {
          utf8_scalar_ = b & 0x1F, utf8_needed_ = 1, utf8_seen_ = 0, utf8_min_ = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
          utf8_scalar_ = b & 0x0F, utf8_needed_ = 2, utf8_seen_ = 0, utf8_min_ = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
          utf8_scalar_ = b & 0x07, utf8_needed_ = 3, utf8_seen_ = 0, utf8_min_ = 0x10000;
        } else {
          print(replacement);
        }
        break;
      }
      case State::Escape:
        if (b < 0x20) {
          execute(b);
        } else if (b == '[') {
          state_ = State::Csi;
          params_.clear();
          sub_params_.clear();
          param_started_ = false;
          private_ = 0;
          intermediate_ = 0;
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          state_ = State::String;
        } else if (b >= 0x20 && b <= 0x2F) {
          intermediate_ = b;
          state_ = State::EscapeIntermediate;
        } else {
          state_ = State::Ground;
          if (b >= 0x30 && b <= 0x7E) escape_dispatch(b);
        }
        break;
      case State::EscapeIntermediate:
        if (b < 0x20) {
          execute(b);
        } else if (b <= 0x2F) {
          intermediate_ = b;
        } else {
          state_ = State::Ground;
          if (b <= 0x7E) escape_dispatch(b);
        }
        break;
      case State::Csi:
        if (b >= '0' && b <= '9') {
          if (!param_started_) {
            if (params_.size() < max_params) params_.push_back(0), sub_params_.push_back(false);
            param_started_ = true;
          }
          int& v = params_.back();
          v = std::min(v * 10 + (b - '0'), max_param_value);
        } else if (b == ';' || b == ':') {
          if (!param_started_ && params_.size() < max_params)
            params_.push_back(0), sub_params_.push_back(false);
          if (params_.size() < max_params) params_.push_back(0), sub_params_.push_back(b == ':');
          param_started_ = true;
        } else if (b >= 0x3C && b <= 0x3F) {
          if (params_.empty()) private_ = b;
        } else if (b >= 0x20 && b <= 0x2F) {
          intermediate_ = b;
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::Ground;
          csi_dispatch(b);
        } else if (b < 0x20) {
          execute(b);
        } else {
          state_ = State::Ground;
        }
        break;
      case State::String:
        // Titles and device control strings are read and dropped.
        if (b == 0x07 || b == 0x18 || b == 0x1A) {
          state_ = State::Ground;
        } else if (b == 0x1B) {
          state_ = State::StringEscape;
        }
        break;
      case State::StringEscape:
        if (b == '\\') {
          state_ = State::Ground;
        } else {
          state_ = State::Escape;
          --i;  // the ESC began a new sequence
        }
        break;
    }
  }
}

// [SECTION] Controls and escapes

void Screen::execute(unsigned char c) {
  switch (c) {
    case 0x08:
      if (cursor_.pos.col > 0) --cursor_.pos.col;
      cursor_.pending_wrap = false;
      break;
    case 0x09: {
      std::uint16_t col = cursor_.pos.col;
      while (col + 1 < cols_ && !tab_stops_[++col]) {
      }
      cursor_.pos.col = col;
      cursor_.pending_wrap = false;
      break;
    }
    case 0x0A:
    case 0x0B:
    case 0x0C:
      line_feed();
      break;
    case 0x0D:
      cursor_.pos.col = 0;
      cursor_.pending_wrap = false;
      break;
    case 0x0E:
      cursor_.shift = 1;
      break;
    case 0x0F:
      cursor_.shift = 0;
      break;
    case 0x18:
    case 0x1A:
      state_ = State::Ground;
      break;
    case 0x1B:
      state_ = State::Escape;
      intermediate_ = 0;
      break;
    default:
      break;  // BEL and the rest do nothing on screen
  }
}

void Screen::escape_dispatch(unsigned char final) {
  if (intermediate_ == '(' || intermediate_ == ')') {
    cursor_.charsets[intermediate_ == '(' ? 0 : 1] = final == '0' ? 1 : 0;
    return;
  }
  if (intermediate_ != 0) return;
  switch (final) {
    case '7':
      (alternate_ ? saved_alt_ : saved_primary_) = cursor_;
      break;
    case '8': {
      cursor_ = alternate_ ? saved_alt_ : saved_primary_;
      cursor_.pos.row = std::min<std::uint16_t>(cursor_.pos.row, rows_ - 1);
      cursor_.pos.col = std::min<std::uint16_t>(cursor_.pos.col, cols_ - 1);
      break;
    }
    case 'D':
      line_feed();
      break;
    case 'E':
      cursor_.pos.col = 0;
      line_feed();
      break;
    case 'M':
      reverse_index();
      break;
    case 'H':
      tab_stops_[cursor_.pos.col] = true;
      break;
    case 'c':
      scrollback_.clear();
      view_offset_ = 0;
      reset();
      break;
    default:
      break;  // keypad modes and the rest change nothing we show
  }
}

// [SECTION] Control sequences

int Screen::param(std::size_t i, int fallback) const {
  if (i >= params_.size() || params_[i] == 0) return fallback;
  return params_[i];
}

void Screen::csi_dispatch(unsigned char final) {
  if (private_ == '?') {
    if (final == 'h' || final == 'l') set_mode(final == 'h');
    return;
  }
  if (private_ != 0 || intermediate_ != 0) return;  // queries and cursor styles
  auto& pos = cursor_.pos;
  const int n = param(0, 1);
  switch (final) {
    case '@':
      insert_chars(n);
      break;
    case 'A': {
      const int floor = pos.row >= top_ ? top_ : 0;
      move_to(std::max(pos.row - n, floor), pos.col);
      break;
    }
    case 'B':
    case 'e': {
      const int ceiling = pos.row <= bottom_ ? bottom_ : rows_ - 1;
      move_to(std::min(pos.row + n, ceiling), pos.col);
      break;
    }
    case 'C':
    case 'a':
      move_to(pos.row, pos.col + n);
      break;
    case 'D':
      move_to(pos.row, pos.col - n);
      break;
    case 'E':
      move_to(std::min(pos.row + n, pos.row <= bottom_ ? int{bottom_} : rows_ - 1), 0);
      break;
    case 'F':
      move_to(std::max(pos.row - n, pos.row >= top_ ? int{top_} : 0), 0);
      break;
    case 'G':
    case '`':
      move_to(pos.row, n - 1);
      break;
    case 'H':
    case 'f': {
      int row = param(0, 1) - 1;
      if (cursor_.origin) row = std::min(row + top_, int{bottom_});
      move_to(row, param(1, 1) - 1);
      break;
    }
    case 'd': {
      int row = n - 1;
      if (cursor_.origin) row = std::min(row + top_, int{bottom_});
      move_to(row, pos.col);
      break;
    }
    case 'I':
      for (int i = 0; i < n; ++i) execute(0x09);
      break;
    case 'Z':
      for (int i = 0; i < n && pos.col > 0; ++i) {
        while (pos.col > 0 && !tab_stops_[--pos.col]) {
        }
      }
      cursor_.pending_wrap = false;
      break;
    case 'J':
      erase_display(param(0, 0));
      break;
    case 'K':
      erase_line(param(0, 0));
      break;
    case 'L':
      if (pos.row >= top_ && pos.row <= bottom_) {
        scroll_down(pos.row, bottom_, static_cast<std::uint16_t>(std::min(n, rows_ + 0)));
        pos.col = 0;
        cursor_.pending_wrap = false;
      }
      break;
    case 'M':
      if (pos.row >= top_ && pos.row <= bottom_) {
        // Deleted lines never enter the scrollback, even at the top.
        auto& g = grid();
        const int count = std::min<int>(n, bottom_ - pos.row + 1);
        for (int k = 0; k < count; ++k) g[pos.row + k] = blank_row();
        std::rotate(g.begin() + pos.row, g.begin() + pos.row + count, g.begin() + bottom_ + 1);
        pos.col = 0;
        cursor_.pending_wrap = false;
      }
      break;
    case 'P':
      delete_chars(n);
      break;
    case 'S':
      scroll_up(top_, bottom_, static_cast<std::uint16_t>(std::min(n, rows_ + 0)));
      break;
    case 'T':
      scroll_down(top_, bottom_, static_cast<std::uint16_t>(std::min(n, rows_ + 0)));
      break;
    case 'X': {
      auto& row = grid()[pos.row];
      clear_cells(row, pos.col,
                  std::min<std::size_t>(pos.col + static_cast<std::size_t>(n), cols_));
      cursor_.pending_wrap = false;
      break;
    }
    case 'b':
      if (last_printed_ != 0) {
        for (int i = 0; i < n; ++i) print(last_printed_);
      }
      break;
    case 'g':
      if (param(0, 0) == 0) {
        tab_stops_[pos.col] = false;
      } else if (param(0, 0) == 3) {
        std::fill(tab_stops_.begin(), tab_stops_.end(), false);
      }
      break;
    case 'h':
    case 'l':
      for (std::size_t i = 0; i < params_.size(); ++i) {
        if (params_[i] == 4) insert_mode_ = final == 'h';
      }
      break;
    case 'm':
      sgr();
      break;
    case 'r': {
      const int top = param(0, 1) - 1;
      const int bottom = std::min(param(1, rows_), int{rows_}) - 1;
      if (top < bottom) {
        top_ = static_cast<std::uint16_t>(top);
        bottom_ = static_cast<std::uint16_t>(bottom);
        move_to(cursor_.origin ? top_ : 0, 0);
      }
      break;
    }
    case 's':
      (alternate_ ? saved_alt_ : saved_primary_) = cursor_;
      break;
    case 'u':
      escape_dispatch('8');
      break;
    default:
      break;
  }
}

void Screen::sgr() {
  if (params_.empty()) {
    cursor_.pen = Pen{};
    return;
  }
  auto& pen = cursor_.pen;
  const std::size_t count = params_.size();
  const auto extended = [&](std::size_t& i, Colour& out) {
    if (i + 1 >= count) return;
    if (sub_params_[i + 1]) {
      std::size_t end = i + 1;
      while (end < count && sub_params_[end]) ++end;
      const std::size_t len = end - (i + 1);
      const int* g = &params_[i + 1];
      if (g[0] == 5 && len >= 2) {
        out = Colour{ColourKind::Indexed, static_cast<std::uint8_t>(std::min(g[1], 255))};
      } else if (g[0] == 2 && len >= 4) {
        const int* rgb = len >= 5 ? g + 2 : g + 1;
        out = Colour{ColourKind::Rgb, 0, static_cast<std::uint8_t>(std::min(rgb[0], 255)),
                     static_cast<std::uint8_t>(std::min(rgb[1], 255)),
                     static_cast<std::uint8_t>(std::min(rgb[2], 255))};
      }
      i = end - 1;
      return;
    }
    const int mode = params_[i + 1];
    if (mode == 5 && i + 2 < count) {
      out = Colour{ColourKind::Indexed, static_cast<std::uint8_t>(std::min(params_[i + 2], 255))};
      i += 2;
    } else if (mode == 2 && i + 4 < count) {
      out = Colour{ColourKind::Rgb, 0, static_cast<std::uint8_t>(std::min(params_[i + 2], 255)),
                   static_cast<std::uint8_t>(std::min(params_[i + 3], 255)),
                   static_cast<std::uint8_t>(std::min(params_[i + 4], 255))};
      i += 4;
    } else {
      i = count;  // a malformed colour ends the sequence, as xterm does
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const int p = params_[i];
    if (sub_params_[i]) continue;
    const bool has_sub = i + 1 < count && sub_params_[i + 1];
    switch (p) {
      case 0:
        pen = Pen{};
        break;
      case 1:
        pen.attrs |= AttrBold;
        break;
      case 2:
        pen.attrs |= AttrFaint;
        break;
      case 3:
        pen.attrs |= AttrItalic;
        break;
      case 4:
        if (has_sub && params_[i + 1] == 0) {
          pen.attrs &= static_cast<std::uint8_t>(~AttrUnderline);
        } else {
          pen.attrs |= AttrUnderline;
        }
        break;
      case 7:
        pen.attrs |= AttrInverse;
        break;
      case 21:
        pen.attrs |= AttrUnderline;
        break;
      case 22:
        pen.attrs &= static_cast<std::uint8_t>(~(AttrBold | AttrFaint));
        break;
      case 23:
        pen.attrs &= static_cast<std::uint8_t>(~AttrItalic);
        break;
      case 24:
        pen.attrs &= static_cast<std::uint8_t>(~AttrUnderline);
        break;
      case 27:
        pen.attrs &= static_cast<std::uint8_t>(~AttrInverse);
        break;
      case 38:
        extended(i, pen.fg);
        break;
      case 39:
        pen.fg = Colour{};
        break;
      case 48:
        extended(i, pen.bg);
        break;
      case 49:
        pen.bg = Colour{};
        break;
      default:
        if (p >= 30 && p <= 37) {
          pen.fg = Colour{ColourKind::Indexed, static_cast<std::uint8_t>(p - 30)};
        } else if (p >= 40 && p <= 47) {
          pen.bg = Colour{ColourKind::Indexed, static_cast<std::uint8_t>(p - 40)};
        } else if (p >= 90 && p <= 97) {
          pen.fg = Colour{ColourKind::Indexed, static_cast<std::uint8_t>(p - 90 + 8)};
        } else if (p >= 100 && p <= 107) {
          pen.bg = Colour{ColourKind::Indexed, static_cast<std::uint8_t>(p - 100 + 8)};
        }
        break;
    }
  }
}

void Screen::set_mode(bool on) {
  for (const int mode : params_) {
    switch (mode) {
      case 1:
        app_cursor_ = on;
        break;
      case 6:
        cursor_.origin = on;
        move_to(on ? top_ : 0, 0);
        break;
      case 7:
        autowrap_ = on;
        break;
      case 25:
        cursor_hidden_ = !on;
        break;
      case 47:
        switch_screen(on, false, false);
        break;
      case 1047:
        switch_screen(on, false, on);
        break;
      case 1048:
        escape_dispatch(on ? '7' : '8');
        break;
      case 1049:
        switch_screen(on, true, on);
        break;
      case 9:
        mouse_mode_ = on ? MouseMode::Press : MouseMode::None;
        break;
      case 1000:
        mouse_mode_ = on ? MouseMode::PressRelease : MouseMode::None;
        break;
      case 1002:
        mouse_mode_ = on ? MouseMode::ButtonMotion : MouseMode::None;
        break;
      case 1003:
        mouse_mode_ = on ? MouseMode::AnyMotion : MouseMode::None;
        break;
      case 1005:
        if (on || mouse_encoding_ == MouseEncoding::Utf8)
          mouse_encoding_ = on ? MouseEncoding::Utf8 : MouseEncoding::Default;
        break;
      case 1006:
        if (on || mouse_encoding_ == MouseEncoding::Sgr)
          mouse_encoding_ = on ? MouseEncoding::Sgr : MouseEncoding::Default;
        break;
      case 2004:
        bracketed_paste_ = on;
        break;
      default:
        break;
    }
  }
}

// [SECTION] Printing

void Screen::print(char32_t c) {
  if (c >= 0x60 && c <= 0x7E && cursor_.charsets[cursor_.shift] == 1) c = dec_graphics[c - 0x60];
  const int w = char_width(c);
  auto& g = grid();
  auto& pos = cursor_.pos;
  if (w == 0) {
    // A combining mark joins the character before the cursor.
    int col = cursor_.pending_wrap ? pos.col : pos.col - 1;
    if (col < 0) return;
    auto& row = g[pos.row];
    if (row.cells[col].width == 0 && col > 0) --col;
    if (row.cells[col].ch != 0 && row.cells[col].combining == 0) row.cells[col].combining = c;
    return;
  }
  if (w == 2 && cols_ < 2) return;
  if (cursor_.pending_wrap && autowrap_) {
    g[pos.row].wrapped = true;
    pos.col = 0;
    line_feed();
  }
  cursor_.pending_wrap = false;
  if (w == 2 && pos.col == cols_ - 1) {
    if (!autowrap_) return;
    clear_cells(g[pos.row], pos.col, cols_);
    g[pos.row].wrapped = true;
    pos.col = 0;
    line_feed();
  }
  if (insert_mode_) insert_chars(w);
  auto& row = g[pos.row];
  fix_wide_edges(row, pos.col);
  if (w == 2) fix_wide_edges(row, pos.col + 1);
  const Pen& pen = cursor_.pen;
  row.cells[pos.col] = Cell{c, 0, pen.fg, pen.bg, pen.attrs, static_cast<std::uint8_t>(w)};
  if (w == 2) row.cells[pos.col + 1] = Cell{0, 0, pen.fg, pen.bg, pen.attrs, 0};
  last_printed_ = c;
  if (pos.col + w >= cols_) {
    pos.col = static_cast<std::uint16_t>(cols_ - 1);
    cursor_.pending_wrap = autowrap_;
  } else {
    pos.col = static_cast<std::uint16_t>(pos.col + w);
  }
}

void Screen::print_ascii_run(const unsigned char* begin, const unsigned char* end) {
  if (insert_mode_ || cursor_.charsets[cursor_.shift] == 1) {
    for (const unsigned char* p = begin; p != end; ++p) print(*p);
    return;
  }
  auto& g = grid();
  auto& pos = cursor_.pos;
  const Pen pen = cursor_.pen;
  for (const unsigned char* p = begin; p != end; ++p) {
    if (cursor_.pending_wrap) {
      if (autowrap_) {
        g[pos.row].wrapped = true;
        pos.col = 0;
        line_feed();
      }
      cursor_.pending_wrap = false;
    }
    auto& row = g[pos.row];
    Cell& cell = row.cells[pos.col];
    if (cell.width != 1) fix_wide_edges(row, pos.col);
    cell = Cell{*p, 0, pen.fg, pen.bg, pen.attrs, 1};
    if (pos.col + 1 >= cols_) {
      cursor_.pending_wrap = autowrap_;
    } else {
      ++pos.col;
    }
  }
  if (begin != end) last_printed_ = end[-1];
}

// [SECTION] Grid operations

Cell Screen::blank() const {
  Cell cell;
  cell.bg = cursor_.pen.bg;
  return cell;
}

Screen::Row Screen::blank_row() const {
  Row row;
  row.cells.assign(cols_, blank());
  return row;
}

void Screen::fix_wide_edges(Row& row, std::size_t col) {
  if (col >= row.cells.size()) return;
  Cell& cell = row.cells[col];
  if (cell.width == 0 && col > 0) {
    row.cells[col - 1] = blank();
  } else if (cell.width == 2 && col + 1 < row.cells.size()) {
    row.cells[col + 1] = blank();
  }
  cell = blank();
}

void Screen::clear_cells(Row& row, std::size_t from, std::size_t to) {
  to = std::min(to, row.cells.size());
  if (from >= to) return;
  if (row.cells[from].width == 0 && from > 0) row.cells[from - 1] = blank();
  if (to < row.cells.size() && row.cells[to].width == 0) row.cells[to] = blank();
  std::fill(row.cells.begin() + static_cast<std::ptrdiff_t>(from),
            row.cells.begin() + static_cast<std::ptrdiff_t>(to), blank());
}

void Screen::line_feed() {
  auto& pos = cursor_.pos;
  cursor_.pending_wrap = false;
  if (pos.row == bottom_) {
    scroll_up(top_, bottom_, 1);
  } else if (pos.row + 1 < rows_) {
    ++pos.row;
  }
}

void Screen::reverse_index() {
  auto& pos = cursor_.pos;
  cursor_.pending_wrap = false;
  if (pos.row == top_) {
    scroll_down(top_, bottom_, 1);
  } else if (pos.row > 0) {
    --pos.row;
  }
}

void Screen::push_scrollback(Row&& row, Row& replacement) {
  if (scrollback_.size() >= scrollback_capacity_) {
    replacement = std::move(scrollback_.front());
    scrollback_.pop_front();
  }
  scrollback_.push_back(std::move(row));
}

// Lines leaving the top of a region that starts at the first row go into the
// scrollback, on the primary screen only.
void Screen::scroll_up(std::uint16_t top, std::uint16_t bottom, std::uint16_t n) {
  auto& g = grid();
  n = std::min<std::uint16_t>(n, static_cast<std::uint16_t>(bottom - top + 1));
  const bool keep = top == 0 && !alternate_ && scrollback_capacity_ > 0;
  const Cell fill = blank();
  for (std::uint16_t k = 0; k < n; ++k) {
    Row& row = g[top + k];
    if (keep) {
      Row fresh;
      push_scrollback(std::move(row), fresh);
      row = std::move(fresh);
    }
    row.cells.assign(cols_, fill);
    row.wrapped = false;
  }
  std::rotate(g.begin() + top, g.begin() + top + n, g.begin() + bottom + 1);
}

void Screen::scroll_down(std::uint16_t top, std::uint16_t bottom, std::uint16_t n) {
  auto& g = grid();
  n = std::min<std::uint16_t>(n, static_cast<std::uint16_t>(bottom - top + 1));
  const Cell fill = blank();
  for (std::uint16_t k = 0; k < n; ++k) {
    Row& row = g[bottom - k];
    row.cells.assign(cols_, fill);
    row.wrapped = false;
  }
  std::rotate(g.begin() + top, g.begin() + bottom + 1 - n, g.begin() + bottom + 1);
}

void Screen::move_to(int row, int col) {
  cursor_.pos.row = static_cast<std::uint16_t>(std::clamp(row, 0, rows_ - 1));
  cursor_.pos.col = static_cast<std::uint16_t>(std::clamp(col, 0, cols_ - 1));
  cursor_.pending_wrap = false;
}

void Screen::erase_display(int mode) {
  auto& g = grid();
  const auto& pos = cursor_.pos;
  switch (mode) {
    case 0:
      clear_cells(g[pos.row], pos.col, cols_);
      g[pos.row].wrapped = false;
      for (std::size_t r = pos.row + 1u; r < rows_; ++r) g[r] = blank_row();
      break;
    case 1:
      for (std::size_t r = 0; r < pos.row; ++r) g[r] = blank_row();
      clear_cells(g[pos.row], 0, pos.col + 1u);
      break;
    case 2:
      for (auto& row : g) row = blank_row();
      break;
    case 3:
      scrollback_.clear();
      view_offset_ = 0;
      break;
    default:
      break;
  }
  cursor_.pending_wrap = false;
}

void Screen::erase_line(int mode) {
  auto& row = grid()[cursor_.pos.row];
  const auto col = cursor_.pos.col;
  if (mode == 0) {
    clear_cells(row, col, cols_);
    row.wrapped = false;
  } else if (mode == 1) {
    clear_cells(row, 0, col + 1u);
  } else if (mode == 2) {
    clear_cells(row, 0, cols_);
    row.wrapped = false;
  }
  cursor_.pending_wrap = false;
}

void Screen::insert_chars(int n) {
  auto& row = grid()[cursor_.pos.row];
  const std::size_t col = cursor_.pos.col;
  n = std::min<int>(n, cols_ - static_cast<int>(col));
  if (row.cells[col].width == 0) fix_wide_edges(row, col);
  auto& cells = row.cells;
  std::move_backward(cells.begin() + static_cast<std::ptrdiff_t>(col), cells.end() - n,
                     cells.end());
  std::fill(cells.begin() + static_cast<std::ptrdiff_t>(col),
            cells.begin() + static_cast<std::ptrdiff_t>(col) + n, blank());
  if (cells.back().width == 2) cells.back() = blank();
  cursor_.pending_wrap = false;
}

void Screen::delete_chars(int n) {
  auto& row = grid()[cursor_.pos.row];
  const std::size_t col = cursor_.pos.col;
  n = std::min<int>(n, cols_ - static_cast<int>(col));
  auto& cells = row.cells;
  if (cells[col].width == 0) fix_wide_edges(row, col);
  if (col + n < cells.size() && cells[col + n].width == 0) cells[col + n] = blank();
  std::move(cells.begin() + static_cast<std::ptrdiff_t>(col) + n, cells.end(),
            cells.begin() + static_cast<std::ptrdiff_t>(col));
  std::fill(cells.end() - n, cells.end(), blank());
  cursor_.pending_wrap = false;
}

void Screen::switch_screen(bool alternate, bool save_cursor, bool clear) {
  if (alternate == alternate_) return;
  if (alternate) {
    if (save_cursor) saved_primary_ = cursor_;
    alternate_ = true;
    if (clear) {
      for (auto& row : alt_) row = blank_row();
    }
    view_offset_ = 0;
  } else {
    alternate_ = false;
    if (save_cursor) {
      cursor_ = saved_primary_;
      cursor_.pos.row = std::min<std::uint16_t>(cursor_.pos.row, rows_ - 1);
      cursor_.pos.col = std::min<std::uint16_t>(cursor_.pos.col, cols_ - 1);
    }
  }
  cursor_.pending_wrap = false;
}

// [SECTION] Size, view and reading

void Screen::resize_rows(std::vector<Row>& g, std::uint16_t rows, bool primary) {
  Cursor unused;
  Cursor& cur = primary ? (alternate_ ? saved_primary_ : cursor_) : (alternate_ ? cursor_ : unused);
  const std::size_t old = g.size();
  if (rows < old) {
    std::size_t needed = old - rows;
    // Rows below the cursor go first, then rows from the top (into the
    // scrollback on the primary screen).
    const std::size_t below = old - 1 - std::min<std::size_t>(cur.pos.row, old - 1);
    const std::size_t cut = std::min(below, needed);
    g.resize(old - cut);
    needed -= cut;
    for (std::size_t k = 0; k < needed; ++k) {
      if (primary && scrollback_capacity_ > 0) {
        Row spare;
        push_scrollback(std::move(g[k]), spare);
      }
    }
    g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(needed));
    cur.pos.row = static_cast<std::uint16_t>(cur.pos.row - needed);
  } else {
    Row row;
    row.cells.assign(cols_, Cell{});
    g.resize(rows, row);
  }
  cur.pos.row = std::min<std::uint16_t>(cur.pos.row, rows - 1);
}

void Screen::resize(std::uint16_t rows, std::uint16_t cols) {
  rows = std::max<std::uint16_t>(rows, 1);
  cols = std::max<std::uint16_t>(cols, 1);
  if (rows == rows_ && cols == cols_) return;
  for (auto* g : {&primary_, &alt_}) {
    for (auto& row : *g) {
      row.cells.resize(cols, Cell{});
      if (row.cells.back().width == 2) row.cells.back() = Cell{};
    }
  }
  cols_ = cols;
  resize_rows(primary_, rows, true);
  resize_rows(alt_, rows, false);
  rows_ = rows;
  tab_stops_.resize(cols, false);
  for (std::size_t c = 8; c < cols; c += 8) tab_stops_[c] = true;
  top_ = 0;
  bottom_ = static_cast<std::uint16_t>(rows - 1);
  for (auto* cur : {&cursor_, &saved_primary_, &saved_alt_}) {
    cur->pos.row = std::min<std::uint16_t>(cur->pos.row, rows - 1);
    cur->pos.col = std::min<std::uint16_t>(cur->pos.col, cols - 1);
    cur->pending_wrap = false;
  }
  set_view_offset(view_offset_);
}

void Screen::set_view_offset(std::size_t offset) {
  view_offset_ = alternate_ ? 0 : std::min(offset, scrollback_.size());
}

const Screen::Row* Screen::visible_row(std::uint16_t row) const {
  if (row >= rows_) return nullptr;
  const std::size_t offset = alternate_ ? 0 : std::min(view_offset_, scrollback_.size());
  const std::size_t total = scrollback_.size();
  const std::size_t line = total - offset + row;
  if (line < total) return &scrollback_[line];
  return &grid()[line - total];
}

const Cell* Screen::cell(std::uint16_t row, std::uint16_t col) const {
  const Row* r = visible_row(row);
  if (!r || col >= r->cells.size()) return nullptr;
  return &r->cells[col];
}

bool Screen::row_wrapped(std::uint16_t row) const {
  const Row* r = visible_row(row);
  return r && r->wrapped;
}

std::size_t Screen::row_width(std::uint16_t row) const {
  const Row* r = visible_row(row);
  return r ? r->cells.size() : 0;
}

std::string Screen::contents() const {
  std::string out;
  for (std::uint16_t r = 0; r < rows_; ++r) {
    const Row* row = visible_row(r);
    std::string line;
    for (const Cell& cell : row->cells) {
      if (cell.width == 0) continue;
      if (cell.ch == 0) {
        line += ' ';
      } else {
        line += cell.text();
      }
    }
    line.erase(line.find_last_not_of(' ') + 1);
    if (r > 0) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace tarvelin::core::terminal
