#include "app/pods/terminal_input.hpp"

#include <unicode/uchar.h>

#include "platform/text/utf8.hpp"
#include "platform/ui/keys.hpp"

namespace tarvelin::app {

namespace term = core::terminal;
using platform::ui::Key;

// [SECTION] Mouse reports

std::optional<std::string> encode_mouse_report(term::MouseMode mode, term::MouseEncoding encoding,
                                               MouseReportKind kind, std::uint8_t button,
                                               std::uint16_t row, std::uint16_t column,
                                               std::uint8_t modifiers) {
  using M = term::MouseMode;
  if (mode == M::None) return std::nullopt;
  const bool sgr = encoding == term::MouseEncoding::Sgr;
  int b = 0;
  switch (kind) {
    case MouseReportKind::Press:
      b = button;
      break;
    case MouseReportKind::Release:
      if (mode == M::Press) return std::nullopt;
      b = sgr ? button : 3;
      break;
    case MouseReportKind::Drag:
      if (mode != M::ButtonMotion && mode != M::AnyMotion) return std::nullopt;
      b = 32 + button;
      break;
    case MouseReportKind::Motion:
      if (mode != M::AnyMotion) return std::nullopt;
      b = 35;
      break;
    case MouseReportKind::WheelUp:
      b = 64;
      break;
    case MouseReportKind::WheelDown:
      b = 65;
      break;
  }
  if (mode != M::Press) b += modifiers;
  const int x = column + 1;
  const int y = row + 1;
  std::string out = "\x1b[";
  switch (encoding) {
    case term::MouseEncoding::Default:
      if (b > 223 || column > 222 || row > 222) return std::nullopt;
      out += 'M';
      out += static_cast<char>(32 + b);
      out += static_cast<char>(32 + x);
      out += static_cast<char>(32 + y);
      return out;
    case term::MouseEncoding::Utf8:
      if (column > 2014 || row > 2014) return std::nullopt;
      out += 'M';
      for (int v : {32 + b, 32 + x, 32 + y})
        platform::text::append_utf8(out, static_cast<char32_t>(v));
      return out;
    case term::MouseEncoding::Sgr:
      out += '<' + std::to_string(b) + ';' + std::to_string(x) + ';' + std::to_string(y);
      out += kind == MouseReportKind::Release ? 'm' : 'M';
      return out;
  }
  return std::nullopt;
}

// [SECTION] Keys and paste

std::optional<std::string> terminal_key_bytes(int key, std::uint8_t mods, bool application_cursor) {
  const bool ctrl = (mods & platform::ui::Ctrl) != 0;
  const bool alt = (mods & platform::ui::Alt) != 0;
  const bool shift = (mods & platform::ui::Shift) != 0;
  const auto k = static_cast<Key>(key);
  if (ctrl && !alt) {
    if (key >= static_cast<int>(Key::A) && key <= static_cast<int>(Key::Z)) {
      return std::string(1, static_cast<char>(('a' + key - static_cast<int>(Key::A)) & 0x1F));
    }
    switch (k) {
      case Key::Space:
        return std::string(1, '\0');
      case Key::Backslash:
        return std::string(1, '\x1c');
      case Key::LeftBracket:
        return std::string(1, '\x1b');
      case Key::RightBracket:
        return std::string(1, '\x1d');
      default:
        break;
    }
  }
  const auto cursor = [&](char letter) {
    return std::string(application_cursor ? "\x1bO" : "\x1b[") + letter;
  };
  switch (k) {
    case Key::Up:
      return cursor('A');
    case Key::Down:
      return cursor('B');
    case Key::Right:
      return cursor('C');
    case Key::Left:
      return cursor('D');
    case Key::Home:
      return cursor('H');
    case Key::End:
      return cursor('F');
    case Key::Escape:
      return std::string(1, '\x1b');
    case Key::Tab:
      return shift ? std::string("\x1b[Z") : std::string(1, '\t');
    case Key::Backspace:
      return std::string(1, '\x7f');
    case Key::Enter:
    case Key::KeypadEnter:
      return std::string(1, '\r');
    case Key::Insert:
      return std::string("\x1b[2~");
    case Key::Delete:
      return std::string("\x1b[3~");
    case Key::PageUp:
      return std::string("\x1b[5~");
    case Key::PageDown:
      return std::string("\x1b[6~");
    case Key::F1:
      return std::string("\x1bOP");
    case Key::F2:
      return std::string("\x1bOQ");
    case Key::F3:
      return std::string("\x1bOR");
    case Key::F4:
      return std::string("\x1bOS");
    case Key::F5:
      return std::string("\x1b[15~");
    case Key::F6:
      return std::string("\x1b[17~");
    case Key::F7:
      return std::string("\x1b[18~");
    case Key::F8:
      return std::string("\x1b[19~");
    case Key::F9:
      return std::string("\x1b[20~");
    case Key::F10:
      return std::string("\x1b[21~");
    case Key::F11:
      return std::string("\x1b[23~");
    case Key::F12:
      return std::string("\x1b[24~");
    default:
      return std::nullopt;
  }
}

std::string terminal_paste_bytes(std::string_view text, bool bracketed) {
  std::string out;
  out.reserve(text.size() + 12);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1b') continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';
      ++i;
    } else if (c == '\n') {
      out += '\r';
    } else {
      out += c;
    }
  }
  if (bracketed) out = "\x1b[200~" + out + "\x1b[201~";
  return out;
}

// [SECTION] Selection

int is_terminal_word_char(std::string_view cell_text) {
  if (cell_text.empty()) return 1;  // the second column of a wide character
  const char32_t c = platform::text::decode_utf8_step(cell_text).scalar;
  if (platform::text::is_white_space(c)) return 0;
  if (c < 0x80) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || std::u32string_view(U"_-./~:@%+=?&#").find(c) != std::u32string_view::npos)
      return 1;
    return 2;
  }
  const auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return 1;
  const auto type = u_charType(uc);
  if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) return 1;
  return 2;
}

namespace {

const std::string& cell_at(const RowSnapshot& rows, TerminalCell cell) {
  static const std::string space = " ";
  const auto it = rows.find(cell.row);
  if (it == rows.end() || cell.col >= it->second.cells.size()) return space;
  return it->second.cells[cell.col];
}

bool wrapped(const RowSnapshot& rows, std::int64_t row) {
  const auto it = rows.find(row);
  return it != rows.end() && it->second.wrapped;
}

}  // namespace

TerminalSelection expand_selection(term::Screen& screen, TerminalCell anchor, TerminalCell head,
                                   SelectionMode mode) {
  RowSnapshot rows;
  const std::int64_t reach = mode == SelectionMode::Char ? 0 : 64;
  snapshot_terminal_rows(screen, anchor.row - reach, anchor.row + reach, rows);
  snapshot_terminal_rows(screen, head.row - reach, head.row + reach, rows);
  TerminalCell start = std::min(anchor, head);
  TerminalCell end = std::max(anchor, head);
  const std::uint16_t last_col = static_cast<std::uint16_t>(screen.cols() - 1);
  const auto exists = [&](std::int64_t row) { return rows.contains(row); };
  if (mode == SelectionMode::Word) {
    const int start_class = is_terminal_word_char(cell_at(rows, start));
    for (;;) {
      TerminalCell prev = start;
      if (start.col > 0) {
        prev.col = static_cast<std::uint16_t>(start.col - 1);
      } else if (exists(start.row - 1) && wrapped(rows, start.row - 1)) {
        prev = {start.row - 1, last_col};
      } else {
        break;
      }
      if (is_terminal_word_char(cell_at(rows, prev)) != start_class) break;
      start = prev;
    }
    const int end_class = is_terminal_word_char(cell_at(rows, end));
    for (;;) {
      TerminalCell next = end;
      if (end.col < last_col) {
        next.col = static_cast<std::uint16_t>(end.col + 1);
      } else if (wrapped(rows, end.row) && exists(end.row + 1)) {
        next = {end.row + 1, 0};
      } else {
        break;
      }
      if (is_terminal_word_char(cell_at(rows, next)) != end_class) break;
      end = next;
    }
  } else if (mode == SelectionMode::Line) {
    while (exists(start.row - 1) && wrapped(rows, start.row - 1)) --start.row;
    start.col = 0;
    while (wrapped(rows, end.row) && exists(end.row + 1)) ++end.row;
    end.col = last_col;
  }
  // Wide characters are selected whole.
  if (start.col > 0 && cell_at(rows, start).empty()) --start.col;
  if (end.col < last_col &&
      cell_at(rows, {end.row, static_cast<std::uint16_t>(end.col + 1)}).empty())
    ++end.col;
  return TerminalSelection{start, end, anchor, head, mode};
}

std::string terminal_copy_text(TerminalState& state) {
  if (!state.selection) return state.screen.contents();
  RowSnapshot rows;
  const auto& s = *state.selection;
  snapshot_terminal_rows(state.screen, s.start.row, s.end.row, rows);
  return selection_text(rows, s.start.row, s.start.col, s.end.row, s.end.col);
}

}  // namespace tarvelin::app
