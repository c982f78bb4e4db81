#pragma once

// What the terminal screen does with keys, text, the clipboard and the
// mouse: the bytes an xterm-compatible terminal sends, xterm mouse reports,
// and local selections by drag, double and triple click.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/pods/terminal_session.hpp"
#include "core/terminal/screen.hpp"

namespace tarvelin::app {

enum class MouseReportKind : std::uint8_t { Press, Release, Drag, Motion, WheelUp, WheelDown };

// Modifier bits of a report.
inline constexpr std::uint8_t mouse_shift = 4;
inline constexpr std::uint8_t mouse_alt = 8;
inline constexpr std::uint8_t mouse_ctrl = 16;

// None when the mode does not report this kind or the position does not fit
// the encoding.
std::optional<std::string> encode_mouse_report(core::terminal::MouseMode mode,
                                               core::terminal::MouseEncoding encoding,
                                               MouseReportKind kind, std::uint8_t button,
                                               std::uint16_t row, std::uint16_t column,
                                               std::uint8_t modifiers);

// The bytes of a key press (mods are keys.hpp's bits); none for keys that
// send nothing, printable ones included, which arrive as text.
std::optional<std::string> terminal_key_bytes(int key, std::uint8_t mods, bool application_cursor);

// Pasted text as the shell gets it: CR LF and LF become CR, every ESC byte
// goes (so the text cannot end a bracketed paste early or send escape
// sequences of its own), and the result is bracketed when the mode is on.
std::string terminal_paste_bytes(std::string_view text, bool bracketed);

// 0 space, 1 word, 2 other, from the first character of a cell's text.
int is_terminal_word_char(std::string_view cell_text);

TerminalSelection expand_selection(core::terminal::Screen& screen, TerminalCell anchor,
                                   TerminalCell head, SelectionMode mode);

// The selection's text, else the visible screen's.
std::string terminal_copy_text(TerminalState& state);

}  // namespace tarvelin::app
