// The bytes the terminal sends: key tables, paste, xterm mouse reports; word
// and line selection; and the keyboard path of the tab, run in real ImGui
// frames against a session whose channel ends the test holds.

#include "app/pods/terminal_input.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/pods/terminal_view.hpp"
#include "platform/ui/keys.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

namespace term = core::terminal;
namespace async = platform::async;
using platform::ui::Key;

// The key tables and the input events carry a key as a plain int, so the tests convert in this one
// place.
int k(Key key) { return static_cast<int>(key); }

// source: xterm ctlseqs ("PC-Style Function Keys", "Cursor keys") and the
// VT100 control codes.
TEST(TerminalKeys, BytesOfKeys) {
  struct Case {
    const char* name;
    Key key;
    std::uint8_t mods;
    bool app_cursor;
    std::optional<std::string> bytes;
  };
  using platform::ui::Alt;
  using platform::ui::Ctrl;
  using platform::ui::Shift;
  // A Ctrl chord gives the low five bits of the character: C is 0x43, so Ctrl+C is 0x03, and [ is
  // 0x5b, so Ctrl+[ is 0x1b, the same byte as Escape. Ctrl+Space is a real NUL byte and is built
  // with a count, because a literal "\0" would convert to an empty string. std::nullopt means the
  // key sends nothing from this table, which is not the same as sending an empty string.
  const Case cases[] = {
      {"Ctrl+C", Key::C, Ctrl, false, "\x03"},
      {"Ctrl+A", Key::A, Ctrl, false, "\x01"},
      {"Ctrl+Z", Key::Z, Ctrl, false, "\x1a"},
      {"Ctrl+Space", Key::Space, Ctrl, false, std::string(1, '\0')},
      {"Ctrl+Backslash", Key::Backslash, Ctrl, false, "\x1c"},
      {"Ctrl+[", Key::LeftBracket, Ctrl, false, "\x1b"},
      {"Ctrl+]", Key::RightBracket, Ctrl, false, "\x1d"},
      {"Ctrl+Alt+C is no control code", Key::C, Ctrl | Alt, false, std::nullopt},
      {"Up", Key::Up, 0, false, "\x1b[A"},
      {"Up, application cursor keys", Key::Up, 0, true, "\x1bOA"},
      {"Left, application cursor keys", Key::Left, 0, true, "\x1bOD"},
      {"Home", Key::Home, 0, false, "\x1b[H"},
      {"End, application", Key::End, 0, true, "\x1bOF"},
      {"Tab", Key::Tab, 0, false, "\t"},
      {"Shift+Tab", Key::Tab, Shift, false, "\x1b[Z"},
      {"Backspace", Key::Backspace, 0, false, "\x7f"},
      {"Enter", Key::Enter, 0, false, "\r"},
      {"Escape", Key::Escape, 0, false, "\x1b"},
      {"Delete", Key::Delete, 0, false, "\x1b[3~"},
      {"Page Down", Key::PageDown, 0, false, "\x1b[6~"},
      {"F1", Key::F1, 0, false, "\x1bOP"},
      {"F4", Key::F4, 0, false, "\x1bOS"},
      {"F5", Key::F5, 0, false, "\x1b[15~"},
      {"F12", Key::F12, 0, false, "\x1b[24~"},
      {"a letter arrives as text", Key::A, 0, false, std::nullopt},
      {"Alt adds no ESC prefix", Key::Up, Alt, false, "\x1b[A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_key_bytes(k(c.key), c.mods, c.app_cursor), c.bytes);
  }
}

TEST(TerminalKeys, PasteTurnsLineEndsIntoReturnsAndDropsEscapes) {
  // A CRLF pair becomes one return, not two, so a pasted Windows line does not enter an extra
  // empty command.
  EXPECT_EQ(terminal_paste_bytes("one\r\ntwo\nthree", false), "one\rtwo\rthree");
  EXPECT_EQ(terminal_paste_bytes("one\r\ntwo\nthree", true), "\x1b[200~one\rtwo\rthree\x1b[201~");
  // A pasted end marker would let the rest run as typed commands.
  EXPECT_EQ(terminal_paste_bytes("safe\x1b[201~rm -rf ~\n", true),
            "\x1b[200~safe[201~rm -rf ~\r\x1b[201~");
  // Just the ESC byte goes. The BEL at the end stays, and what is left of the sequence arrives as
  // ordinary text.
  EXPECT_EQ(terminal_paste_bytes("\x1b]52;c;x\x07", false), "]52;c;x\x07");
}

// source: xterm ctlseqs, "Mouse Tracking".
TEST(TerminalMouse, Reports) {
  using M = term::MouseMode;
  using E = term::MouseEncoding;
  using R = MouseReportKind;
  // Rows and columns count from zero here and from one in the report, where the column comes
  // first: row 2, column 3 is written as 4;3.
  struct Case {
    const char* name;
    M mode;
    E encoding;
    R kind;
    std::uint8_t button;
    std::uint16_t row, col;
    std::uint8_t mods;
    std::optional<std::string> bytes;
  };
  // The button code is a sum: Shift adds 4, Ctrl 16 and motion 32, so button 1 with both modifiers
  // is 21 and a drag with button 0 is 32. The default encoding sends code and coordinates as
  // single bytes raised by 32: button 2 at row 4, column 9 gives 34, 42 and 37, the characters ",
  // * and %. Column 222 becomes 255, the last value a byte holds. The UTF-8 form ends at 2047, the
  // last two-byte code point, which position 2014 reaches.
  const Case cases[] = {
      {"SGR press at the top-left", M::PressRelease, E::Sgr, R::Press, 0, 0, 0, 0, "\x1b[<0;1;1M"},
      {"SGR release keeps the button", M::PressRelease, E::Sgr, R::Release, 0, 0, 0, 0,
       "\x1b[<0;1;1m"},
      {"default release is 3", M::PressRelease, E::Default, R::Release, 0, 0, 0, 0, "\x1b[M#!!"},
      {"default press", M::PressRelease, E::Default, R::Press, 2, 4, 9, 0, "\x1b[M\x22*%"},
      {"X10 reports no release", M::Press, E::Default, R::Release, 0, 0, 0, 0, std::nullopt},
      {"X10 drops the modifiers", M::Press, E::Sgr, R::Press, 0, 0, 0, mouse_ctrl, "\x1b[<0;1;1M"},
      {"modifiers add up", M::PressRelease, E::Sgr, R::Press, 1, 0, 0, mouse_shift | mouse_ctrl,
       "\x1b[<21;1;1M"},
      {"drag in button motion", M::ButtonMotion, E::Sgr, R::Drag, 0, 2, 3, 0, "\x1b[<32;4;3M"},
      {"no drag in press and release", M::PressRelease, E::Sgr, R::Drag, 0, 2, 3, 0, std::nullopt},
      {"motion only in any motion", M::ButtonMotion, E::Sgr, R::Motion, 0, 0, 0, 0, std::nullopt},
      {"motion in any motion", M::AnyMotion, E::Sgr, R::Motion, 0, 0, 0, 0, "\x1b[<35;1;1M"},
      {"wheel up", M::PressRelease, E::Sgr, R::WheelUp, 0, 0, 0, 0, "\x1b[<64;1;1M"},
      {"wheel down", M::Press, E::Sgr, R::WheelDown, 0, 0, 0, 0, "\x1b[<65;1;1M"},
      {"none reports nothing", M::None, E::Sgr, R::Press, 0, 0, 0, 0, std::nullopt},
      {"default cannot carry column 223", M::PressRelease, E::Default, R::Press, 0, 0, 223, 0,
       std::nullopt},
      {"default carries column 222", M::PressRelease, E::Default, R::Press, 0, 0, 222, 0,
       std::string("\x1b[M \xff!", 6)},
      {"UTF-8 carries column 300", M::PressRelease, E::Utf8, R::Press, 0, 0, 300, 0,
       "\x1b[M \xc5\x8d!"},
      {"UTF-8 stops past 2014", M::PressRelease, E::Utf8, R::Press, 0, 2015, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_mouse_report(c.mode, c.encoding, c.kind, c.button, c.row, c.col, c.mods),
              c.bytes);
  }
}

// The class decides how far a word selection runs: it extends over neighbours of the same class,
// so blanks (0), word characters (1) and other punctuation (2) form separate runs.
TEST(TerminalSelection, WordClasses) {
  struct Case {
    const char* text;
    int cls;
  };
  // Blanks include the ideographic space U+3000, and letters outside ASCII count as word
  // characters. The characters / . ~ and # are in the word class too, which lets a double click
  // take a whole path.
  const Case cases[] = {{" ", 0},
                        {"\t", 0},
                        {"\xe3\x80\x80", 0},
                        {"a", 1},
                        {"Z", 1},
                        {"7", 1},
                        {"/", 1},
                        {".", 1},
                        {"~", 1},
                        {"#", 1},
                        {"", 1},
                        {"\xc3\xa9", 1},
                        {"\xe4\xb8\xad", 1},
                        {"(", 2},
                        {",", 2},
                        {"\"", 2},
                        {"|", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_terminal_word_char(c.text), c.cls);
  }
}

TEST(TerminalSelection, WordsLinesAndWideCharacters) {
  // Five rows of ten columns with 100 lines of scrollback. The 20 characters below fill rows 0 and
  // 1 exactly, with the path running from column 3 of row 0 to column 6 of row 1.
  term::Screen screen(5, 10, 100);
  screen.feed("ls /usr/local/bin  x\r\n");  // two rows, the first wrapped
  // Row 2 holds a in column 0, the wide character in columns 1 and 2, and b in column 3. The
  // literal is split because a hex escape would take the b as one more digit.
  screen.feed(
      "a\xe4\xb8\xad"
      "b");
  // Reads a selection back the way a copy does: snapshot its rows, then cut the text out of the
  // snapshot. The end cell is part of the selection.
  const auto text_of = [&](const TerminalSelection& s) {
    RowSnapshot rows;
    snapshot_terminal_rows(screen, s.start.row, s.end.row, rows);
    return selection_text(rows, s.start.row, s.start.col, s.end.row, s.end.col);
  };
  // The click lands in row 0, yet the word runs on into row 1, since a wrapped row continues on
  // the next one.
  const auto word = expand_selection(screen, {0, 5}, {0, 5}, SelectionMode::Word);
  EXPECT_EQ(text_of(word), "/usr/local/bin");
  EXPECT_EQ(word.start, (TerminalCell{0, 3}));
  EXPECT_EQ(word.end, (TerminalCell{1, 6}));
  // On a blank the selection takes the run of blanks, here columns 7 and 8, and stops before the
  // x.
  const auto spaces = expand_selection(screen, {1, 7}, {1, 7}, SelectionMode::Word);
  EXPECT_EQ(spaces.start, (TerminalCell{1, 7}));
  EXPECT_EQ(spaces.end, (TerminalCell{1, 8}));
  // A line selection covers both rows of the wrapped line, whichever of them was clicked, and its
  // text has no line break at the wrap.
  const auto line = expand_selection(screen, {1, 2}, {1, 2}, SelectionMode::Line);
  EXPECT_EQ(line.start, (TerminalCell{0, 0}));
  EXPECT_EQ(line.end, (TerminalCell{1, 9}));
  EXPECT_EQ(text_of(line), "ls /usr/local/bin  x");
  // Either half of a wide character selects all of it.
  const auto wide = expand_selection(screen, {2, 2}, {2, 2}, SelectionMode::Char);
  EXPECT_EQ(wide.start, (TerminalCell{2, 1}));
  // The range ends on the first half of the wide character, in column 1, so the end moves out to
  // column 2.
  const auto wide_end = expand_selection(screen, {2, 0}, {2, 1}, SelectionMode::Char);
  EXPECT_EQ(wide_end.end, (TerminalCell{2, 2}));
  EXPECT_EQ(text_of(wide_end), "a\xe4\xb8\xad");
}

// The tab's keyboard path in real frames, with the session's far ends held
// by the test.
class TerminalKeyboard : public ::testing::Test {
 protected:
  // Builds a connected session by hand, without a cluster. The state gets the receiving ends of
  // output and end and the sending end of input; the fixture keeps the opposite ones. output_ has
  // to stay alive for as long as a test wants a running shell, because dropping it ends the
  // session.
  TerminalKeyboard() {
    auto output = async::make_channel<std::string>();
    auto input = async::make_channel<core::ExecInput>();
    auto end = async::make_channel<std::optional<std::string>>();
    output_ = std::move(output.sender);
    input_ = std::move(input.receiver);
    end_ = std::move(end.sender);
    state.target = TerminalTarget{"kind", "shop", "web"};
    state.session = terminal_session::Connected{std::move(output.receiver), std::move(input.sender),
                                                std::move(end.receiver)};
    state.focused = true;
    // Draws the tab once while connected, before a test queues events or reads the size of the
    // grid.
    frame();
  }

  // Position and size are the same in each frame, so a mouse position keeps pointing at the same
  // cell. ImGui finds a window's state by its name, so the tests that draw for themselves have to
  // use this name as well.
  void frame() {
    shell.frame([&](platform::ui::Frame& f) {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 600));
      ImGui::Begin("terminal-test");
      terminal_tab(f, Language::en, state);
      ImGui::End();
    });
  }
  // Queues the key for the next frame; the session sees nothing before frame() runs.
  void key(Key key, std::uint8_t mods = 0) {
    shell.events.push_back({platform::ui::InputEvent::Kind::Key, k(key), mods, false, {}});
  }
  void text(std::string t) {
    shell.events.push_back({platform::ui::InputEvent::Kind::Text, 0, 0, false, std::move(t)});
  }
  // The bytes reach the screen in the frame that follows the send, so modes they switch on apply
  // to keys queued afterwards. A failing ASSERT_TRUE returns from this helper, not from the test
  // that called it.
  void shell_writes(std::string bytes) {
    ASSERT_TRUE(output_.send(std::move(bytes)));
    frame();
  }
  // Empties the input channel, so a later call reports just what was sent since. Input that is not
  // a string of bytes is taken out and dropped, and so cannot upset the comparisons.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto chunk = input_.try_recv())
      if (auto* bytes = std::get_if<std::string>(&*chunk)) out.push_back(std::move(*bytes));
    return out;
  }

  testing::ShellHeadless shell{ImVec2(900, 600)};
  TerminalState state;
  async::Sender<std::string> output_;
  async::Receiver<core::ExecInput> input_;
  async::Sender<std::optional<std::string>> end_;
};

TEST_F(TerminalKeyboard, EventsBecomeOneChunkEachInOrder) {
  text("l");
  text("s");
  key(Key::Enter);
  key(Key::C, platform::ui::Ctrl);
  key(Key::Up);
  frame();
  // Five events queued for a single frame stay five chunks; neighbouring text is not merged.
  EXPECT_EQ(sent(), (std::vector<std::string>{"l", "s", "\r", "\x03", "\x1b[A"}));
  // Switches on application cursor keys. Up then changes from ESC [ A to ESC O A, while Shift+Tab
  // keeps its sequence.
  shell_writes("\x1b[?1h");
  key(Key::Up);
  key(Key::Tab, platform::ui::Shift);
  frame();
  EXPECT_EQ(sent(), (std::vector<std::string>{"\x1bOA", "\x1b[Z"}));
}

TEST_F(TerminalKeyboard, CopyWithShiftCopiesAndSendsNothing) {
  shell_writes("hello world\r\nsecond");
  key(Key::C, platform::ui::Ctrl | platform::ui::Shift);
  frame();
  // With nothing selected the whole screen is copied. Rows are separated by newlines and the empty
  // ones count: a 30-row screen has 29 separators, one after "hello world" and 28 more for the
  // rows below "second".
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(std::string(ImGui::GetClipboardText()),
            std::string("hello world\nsecond") + std::string(state.rows - 2, '\n'));
  state.selection = expand_selection(state.screen, {0, 0}, {0, 4}, SelectionMode::Char);
  key(Key::C, platform::ui::Ctrl | platform::ui::Shift);
  frame();
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), "hello");
  // Without Shift it is an interrupt, and typing ends the selection.
  key(Key::C, platform::ui::Ctrl);
  frame();
  EXPECT_EQ(sent(), (std::vector<std::string>{"\x03"}));
  EXPECT_FALSE(state.selection.has_value());
}

TEST_F(TerminalKeyboard, PasteIsBracketedWhenTheProgramAsks) {
  // Mixed line ends in the clipboard show that the paste is converted on this path too.
  ImGui::SetClipboardText("echo a\r\necho b\n");
  key(Key::V, platform::ui::Ctrl);
  frame();
  // Turns on bracketed paste. The first paste came before it and goes out bare, the second is
  // wrapped in the markers; Ctrl+V and Ctrl+Shift+V both paste.
  shell_writes("\x1b[?2004h");
  key(Key::V, platform::ui::Ctrl | platform::ui::Shift);
  frame();
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"echo a\recho b\r", "\x1b[200~echo a\recho b\r\x1b[201~"}));
}

TEST_F(TerminalKeyboard, MouseReportsWhenTheProgramAsksAndShiftSelectsLocally) {
  // Asks for press and release reports (1000) in the SGR encoding (1006), with one sequence
  // setting both.
  shell_writes("\x1b[?1000;1006h");
  shell.click(
      [&](platform::ui::Frame& f) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 600));
        ImGui::Begin("terminal-test");
        terminal_tab(f, Language::en, state);
        ImGui::End();
      },
      ImVec2(400, 300));
  const auto reports = sent();
  ASSERT_EQ(reports.size(), 2u);
  // The cell under the click depends on the font size, so the test checks the button and the final
  // letter and leaves the coordinates open.
  ASSERT_TRUE(reports[0].starts_with("\x1b[<0;") && reports[0].ends_with("M")) << reports[0];
  // The release names the same cell and ends in "m".
  EXPECT_EQ(reports[1], reports[0].substr(0, reports[0].size() - 1) + "m");
  // A click that goes to the program must not also start a selection here.
  EXPECT_FALSE(state.selection);

  // From here on Shift is held, which takes the mouse back from the program although its mouse
  // mode is still on.
  ImGui::GetIO().KeyShift = true;
  shell.events.clear();
  const auto draw = [&](platform::ui::Frame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("terminal-test");
    terminal_tab(f, Language::en, state);
    ImGui::End();
  };
  // One frame with the button up comes first, so that the next frame sees the button go down at
  // this very spot.
  testing::ShellHeadless::set_mouse(ImVec2(100, 200), false);
  shell.frame(draw);
  testing::ShellHeadless::set_mouse(ImVec2(100, 200), true);
  shell.frame(draw);
  // Ten frames move the held mouse from x 110 to 290, and the release follows at 300.
  for (float x = 110; x <= 300; x += 20) {
    testing::ShellHeadless::set_mouse(ImVec2(x, 240), true);
    shell.frame(draw);
  }
  testing::ShellHeadless::set_mouse(ImVec2(300, 240), false);
  shell.frame(draw);
  // The flag is set by hand in ImGui's input state, so it has to be cleared by hand as well.
  ImGui::GetIO().KeyShift = false;
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(state.selection);
  EXPECT_LT(state.selection->start, state.selection->end);
}

TEST_F(TerminalKeyboard, DragAboveTheScreenScrollsBackALineAFrameAndTheWheelScrolls) {
  std::string lines;
  // Far more lines than the window has rows, so there is scrollback to scroll into.
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\r\n";
  shell_writes(lines);
  const auto draw = [&](platform::ui::Frame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("terminal-test");
    terminal_tab(f, Language::en, state);
    ImGui::End();
  };
  testing::ShellHeadless::set_mouse(ImVec2(200, 300), false);
  shell.frame(draw);
  testing::ShellHeadless::set_mouse(ImVec2(200, 300), true);
  shell.frame(draw);
  testing::ShellHeadless::set_mouse(ImVec2(200, 250), true);
  shell.frame(draw);
  ASSERT_TRUE(state.selection);
  // The pointer has moved up 50 pixels but is still over the screen, so the selection grows and
  // the view stays put.
  EXPECT_EQ(state.screen.view_offset(), 0u);
  // The pointer rests above the screen with the button held. The view moves one line back in each
  // frame without any further movement, so after frame 3 the offset is 3.
  for (int frame = 1; frame <= 5; ++frame) {
    testing::ShellHeadless::set_mouse(ImVec2(220, 2), true);  // above the screen
    shell.frame(draw);
    EXPECT_EQ(state.screen.view_offset(), static_cast<std::size_t>(frame));
  }
  testing::ShellHeadless::set_mouse(ImVec2(220, 2), false);
  shell.frame(draw);
  ASSERT_TRUE(state.selection);
  EXPECT_LT(state.selection->start.row, 0);  // reaches into the scrollback

  // Back to the bottom, so the wheel is measured from an offset of zero. One notch then scrolls
  // three lines.
  state.screen.set_view_offset(0);
  testing::ShellHeadless::set_mouse(ImVec2(300, 300), false);
  ImGui::GetIO().MouseWheel = 1;
  shell.frame(draw);
  ImGui::GetIO().MouseWheel = 0;
  EXPECT_EQ(state.screen.view_offset(), 3u);
  // Typing returns to the bottom.
  text("x");
  frame();
  EXPECT_EQ(state.screen.view_offset(), 0u);
}

TEST_F(TerminalKeyboard, NothingIsSentOnceTheShellEnded) {
  // Assigning an empty sender destroys the old one and closes the output channel, which the next
  // frame takes as the end of the shell.
  output_ = async::Sender<std::string>();
  frame();
  ASSERT_TRUE(std::holds_alternative<terminal_session::Ended>(state.session));
  text("x");
  key(Key::Enter);
  frame();
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace tarvelin::app
