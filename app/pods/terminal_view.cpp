// Index of this file
// [SECTION] Colours and grid
// [SECTION] Header
// [SECTION] Keyboard, clipboard and mouse
// [SECTION] Painting
// [SECTION] The tab

#include "app/pods/terminal_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/pods/terminal_input.hpp"
#include "app/widgets/fonts.hpp"
#include "app/widgets/widgets.hpp"
#include "platform/text/utf8.hpp"
#include "platform/ui/fonts.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/keys.hpp"
#include "platform/ui/layout.hpp"

namespace tarvelin::app {

namespace ui = platform::ui;
namespace term = core::terminal;
namespace ts = terminal_session;

namespace {

// Blank border on every side of the grid. terminal_grid, cell_of, paint and the button size in
// terminal_tab all count it, so a mouse position lands on the cell drawn under it only while they
// agree.
constexpr float grid_margin = 4;
constexpr float font_size = 13;

constexpr Rgba base16[16] = {{0, 0, 0},       {205, 49, 49},   {13, 188, 121}, {229, 229, 16},
                             {36, 114, 200},  {188, 63, 188},  {17, 168, 205}, {229, 229, 229},
                             {102, 102, 102}, {241, 76, 76},   {35, 209, 139}, {245, 245, 67},
                             {59, 142, 234},  {214, 112, 214}, {41, 184, 219}, {229, 229, 229}};

// Multiplies alpha along with the colour channels, so a dimmed colour also lets more of what lies
// below show through. The factor has to stay within 0 to 1 for the result to fit a byte: 229 by
// 0.55 gives 126.
Rgba scaled(Rgba c, float by) {
  const auto s = [by](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * by)); };
  return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// An empty result means the cell asks for the default colour. The caller picks the substitute,
// because text falls back to the palette while a background is simply left unpainted.
std::optional<Rgba> resolve(const term::Colour& colour) {
  switch (colour.kind) {
    case term::ColourKind::Default:
      return std::nullopt;
    case term::ColourKind::Indexed:
      return terminal_indexed_colour(colour.index);
    case term::ColourKind::Rgb:
      return Rgba{colour.r, colour.g, colour.b, 255};
  }
  return std::nullopt;
}

}  // namespace

// [SECTION] Colours and grid

Rgba terminal_indexed_colour(std::uint8_t index) {
  if (index < 16) return base16[index];
  // Indexes 16 to 231 form a 6 by 6 by 6 cube with red changing slowest. Index 110 gives i = 94
  // and steps 2, 3 and 4, so the colour is 135, 175, 215. Step 0 is 0 and step 1 jumps to 95;
  // after that each step adds 40, up to 255.
  if (index < 232) {
    const int i = index - 16;
    const auto level = [](int k) { return static_cast<std::uint8_t>(k == 0 ? 0 : 55 + 40 * k); };
    return {level(i / 36), level((i / 6) % 6), level(i % 6), 255};
  }
  // The last 24 indexes are a grey ramp from 8 at index 232 to 238 at index 255, so the sum stays
  // within a byte.
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
  return {grey, grey, grey, 255};
}

// Each step may replace the text colour set by the one before, so their order matters. Dimming
// comes last and therefore applies to whichever text colour was chosen.
CellColours terminal_cell_colours(const term::Cell& cell, const Palette& palette, bool connected) {
  const Rgba fg = resolve(cell.fg).value_or(palette.text);
  std::optional<Rgba> bg = resolve(cell.bg);
  CellColours out{fg, bg};
  // Inverse needs two real colours. A cell without a background takes the palette's surface as its
  // text colour, while the foreground always has a value to paint behind it.
  if (cell.attrs & term::AttrInverse) {
    out.text = bg.value_or(palette.surface);
    out.background = fg;
  }
  // Bold lifts the first eight indexed colours to their bright partners eight places further on,
  // so index 1 becomes index 9. Default, RGB and higher indexed colours keep their value.
  if ((cell.attrs & term::AttrBold) && cell.fg.kind == term::ColourKind::Indexed &&
      cell.fg.index < 8) {
    out.text = base16[cell.fg.index + 8];
  }
  // A session that is not connected is drawn faint as a whole. A cell that is already faint is not
  // dimmed twice.
  if ((cell.attrs & term::AttrFaint) || !connected) out.text = scaled(out.text, 0.55f);
  return out;
}

// The margin is taken off both sides and only whole cells count: 808 wide with cells of 8 gives
// (808 - 8) / 8 = 100 columns. A cell size of zero, or a space smaller than the margins, ends at
// the lower limit, so the grid can be larger than the space it was given.
TerminalGrid terminal_grid(float width, float height, float cell_width, float cell_height) {
  const auto fit = [](float space, float cell, int low, int high) {
    const float n = cell > 0 ? std::floor((space - 2 * grid_margin) / cell) : 0;
    return static_cast<std::uint16_t>(std::clamp(static_cast<int>(std::max(n, 0.0f)), low, high));
  };
  return {fit(width, cell_width, 20, 1000), fit(height, cell_height, 4, 500)};
}

// [SECTION] Header

namespace {

// Leaves the layout on the same line for the next item, so the caller has to end the row itself.
void label(ui::Frame& frame, std::string_view text, float size, std::optional<Rgba> colour,
           bool strong = false) {
  styled_label(frame, text, {.size = size, .colour = colour, .strong = strong, .wrap = false});
  ImGui::SameLine();
}

}  // namespace

// Only reports what the user asked for. terminal_tab changes the state and connects afterwards, so
// the session is not replaced while this row is still reading it.
TerminalHeaderOutcome terminal_header(ui::Frame& frame, std::string_view title,
                                      const TerminalTarget& target,
                                      std::span<const std::string> containers,
                                      const std::optional<std::string>& container,
                                      const TerminalSession& session, Language language) {
  const Palette& p = current_palette();
  TerminalHeaderOutcome out;
  label(frame, title, 15, std::nullopt, true);
  label(frame, target.pod, 13, std::nullopt);
  label(frame, target.namespace_name, 11, p.text_weak);
  label(frame, target.context, 11, p.text_weak);
  // With fewer than two containers there is nothing to choose, so the current name, if there is
  // one, is plain text.
  if (containers.size() < 2) {
    if (container) label(frame, *container, 11, p.text_weak);
  } else {
    ImGui::SetNextItemWidth(160);
    const std::string preview = container.value_or("");
    if (ImGui::BeginCombo("###terminal-container", preview.c_str())) {
      for (const auto& name : containers) {
        const bool chosen = container && *container == name;
        // Picking the container already in use reports nothing, which keeps the running shell from
        // being replaced.
        if (ImGui::Selectable(name.c_str(), chosen) && !chosen) out.container = name;
      }
      ImGui::EndCombo();
    }
    ImGui::SameLine();
  }
  // An idle session matches none of these branches and shows no status.
  if (std::holds_alternative<ts::Connecting>(session)) {
    ui::spinner(frame.ui, 14, to_u32(p.text));
    ImGui::SameLine();
    label(frame, tr(language, "podToolsConnecting"), 11, p.text_weak);
  } else if (std::holds_alternative<ts::Connected>(session)) {
    label(frame, tr(language, "podToolsConnected"), 11, p.ok);
  } else if (std::holds_alternative<ts::Ended>(session) ||
             std::holds_alternative<ts::Failed>(session)) {
    // The text after ### alone forms the ImGui id, so the button keeps its identity when the
    // language changes the caption.
    const std::string caption =
        std::string(tr(language, "podToolsReconnect")) + "###terminal-reconnect";
    {
      const FontScope small(frame, 11);
      if (ImGui::SmallButton(caption.c_str())) out.reconnect = true;
    }
    ImGui::SameLine();
  }
  // Closes the row that each item above left open with SameLine.
  ImGui::NewLine();
  return out;
}

// [SECTION] Keyboard, clipboard and mouse

namespace {

struct ScreenArea {
  ImVec2 min;
  ImVec2 max;
  float cell_w = 8;
  float cell_h = 16;
  bool hovered = false;

  // The right and bottom edges are outside, so a point on the border belongs to only one of two
  // adjoining areas.
  bool contains(ImVec2 p) const {
    return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y;
  }
};

// Positions outside the grid go to the nearest edge cell, which lets a drag continue beyond the
// screen. With cells 8 wide, a point 24 right of the area's left edge gives (24 - 4) / 8 = 2.5, so
// column 2; a point inside the left margin floors to -1 and becomes column 0.
MouseCell cell_of(const ScreenArea& area, const TerminalState& state, ImVec2 pos) {
  const auto clamp = [](float v, int high) {
    return static_cast<std::uint16_t>(std::clamp(static_cast<int>(std::floor(v)), 0, high));
  };
  return {clamp((pos.y - area.min.y - grid_margin) / area.cell_h, state.screen.rows() - 1),
          clamp((pos.x - area.min.x - grid_margin) / area.cell_w, state.screen.cols() - 1)};
}

// Turns a row of the view into a row counted from the live screen, so a selection stays on its
// text while the view scrolls. Scrolled back by 5, view row 2 becomes -3, the third newest
// scrollback line.
TerminalCell selection_cell(const TerminalState& state, MouseCell cell) {
  return {
      static_cast<std::int64_t>(cell.row) - static_cast<std::int64_t>(state.screen.view_offset()),
      cell.col};
}

void copy_to_clipboard(TerminalState& state) {
  const std::string text = terminal_copy_text(state);
  ImGui::SetClipboardText(text.c_str());
}

// Keys and text of the frame, in order, as bytes for the shell.
void keyboard_step(ui::Frame& frame, TerminalState& state) {
  // Set only when bytes are sent. Copying leaves it false, so Ctrl+Shift+C keeps both the
  // selection and the scroll position.
  bool produced = false;
  const auto send = [&](std::string bytes) {
    produced = true;
    send_terminal_input(state.session, std::move(bytes));
  };
  for (const auto& event : frame.input_events) {
    if (event.kind == ui::InputEvent::Kind::Text) {
      // Text starting with a control character is skipped, as such keys are handled by the key
      // branch below. The unsigned cast matters for UTF-8: as a signed char, a lead byte such as
      // 0xC3 would be negative and fail the test.
      if (!event.text.empty() && static_cast<unsigned char>(event.text[0]) >= 0x20)
        send(event.text);
      continue;
    }
    // Ctrl together with Alt does not count as Ctrl here, since AltGr arrives that way on some
    // keyboards. Those combinations go on to terminal_key_bytes.
    const bool ctrl = (event.mods & ui::Ctrl) != 0 && (event.mods & ui::Alt) == 0;
    const bool shift = (event.mods & ui::Shift) != 0;
    const auto key = static_cast<ui::Key>(event.key);
    if (ctrl && key == ui::Key::C) {
      if (shift) {
        copy_to_clipboard(state);
      } else {
        // Plain Ctrl+C always goes to the shell as the interrupt character, even when text is
        // selected; copying needs Shift.
        send(std::string(1, '\x03'));
      }
    } else if (ctrl && key == ui::Key::X) {
      send(std::string(1, '\x18'));
    } else if (ctrl && key == ui::Key::V) {
      const char* text = ImGui::GetClipboardText();
      // The screen's bracketed paste mode is read at the moment of pasting, because the program in
      // the shell can switch it at any time.
      if (text) send(terminal_paste_bytes(text, state.screen.bracketed_paste()));
    } else if (auto bytes =
                   terminal_key_bytes(event.key, event.mods, state.screen.application_cursor())) {
      send(std::move(*bytes));
    }
  }
  // Sending anything brings the view back to the live screen and drops the selection. Keys that
  // yield no bytes change neither.
  if (produced) {
    state.screen.set_view_offset(0);
    state.selection.reset();
  }
}

std::uint8_t report_modifiers(const ImGuiIO& io) {
  std::uint8_t m = 0;
  if (io.KeyShift) m |= mouse_shift;
  if (io.KeyAlt) m |= mouse_alt;
  if (io.KeyCtrl) m |= mouse_ctrl;
  return m;
}

// Tells the program in the shell about the mouse. Within a frame, motion is handled first, then
// buttons, then the wheel, and the reports are sent in that order.
void mouse_report_step(TerminalState& state, const ScreenArea& area) {
  const ImGuiIO& io = ImGui::GetIO();
  const auto mode = state.screen.mouse_mode();
  const auto encoding = state.screen.mouse_encoding();
  const std::uint8_t mods = report_modifiers(io);
  std::vector<std::string> reports;
  const auto report = [&](MouseReportKind kind, std::uint8_t button, MouseCell cell) {
    // The cell is remembered even when the current mode yields no report for the event, so later
    // motion is compared with where the pointer really was.
    state.last_mouse_cell = cell;
    if (auto bytes = encode_mouse_report(mode, encoding, kind, button, cell.row, cell.col, mods))
      reports.push_back(std::move(*bytes));
  };
  if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) {
    const bool pressed = state.pressed_button.has_value();
    // A button pressed on the screen keeps being tracked after the pointer leaves it, with
    // positions held to the edge cells. Without a button, only motion over the screen counts.
    if (pressed || area.contains(io.MousePos)) {
      const MouseCell cell = cell_of(area, state, io.MousePos);
      // The pointer moves by pixels but the protocol speaks in cells, so movement inside one cell
      // is not repeated.
      if (state.last_mouse_cell != cell) {
        report(pressed ? MouseReportKind::Drag : MouseReportKind::Motion,
               state.pressed_button.value_or(0), cell);
      }
    }
  }
  // ImGui's button numbers to xterm's: primary 0, middle 1, secondary 2.
  constexpr std::pair<int, std::uint8_t> buttons[] = {{0, 0}, {2, 1}, {1, 2}};
  for (const auto& [imgui, code] : buttons) {
    // A press has to start on the screen. The release below is matched to the recorded button
    // instead of the position, so letting go outside is still reported.
    if (ImGui::IsMouseClicked(imgui) && area.contains(io.MouseClickedPos[imgui])) {
      state.pressed_button = code;
      report(MouseReportKind::Press, code, cell_of(area, state, io.MouseClickedPos[imgui]));
    }
    if (ImGui::IsMouseReleased(imgui) && state.pressed_button == code) {
      state.pressed_button.reset();
      report(MouseReportKind::Release, code, cell_of(area, state, io.MousePos));
    }
  }
  if (area.hovered && io.MouseWheel != 0) {
    // ImGui can have a wheel event without a valid pointer position; the middle of the screen then
    // stands in for it.
    const ImVec2 at = ImGui::IsMousePosValid()
                          ? io.MousePos
                          : ImVec2((area.min.x + area.max.x) / 2, (area.min.y + area.max.y) / 2);
    report(io.MouseWheel > 0 ? MouseReportKind::WheelUp : MouseReportKind::WheelDown, 0,
           cell_of(area, state, at));
  }
  for (auto& bytes : reports) send_terminal_input(state.session, std::move(bytes));
}

void local_selection_step(ui::Frame& frame, TerminalState& state, const ScreenArea& area,
                          bool active) {
  const ImGuiIO& io = ImGui::GetIO();
  // A press recorded while the program received mouse reports is forgotten here, so its release is
  // not reported if reporting resumes later.
  state.pressed_button.reset();
  if (active && ImGui::IsMouseDragging(0) && !state.dragging) {
    state.dragging = true;
    // Starts from where the button went down. ImGui calls it a drag only after the pointer has
    // moved some distance, so the current position could already be a few cells further on.
    const TerminalCell at = selection_cell(state, cell_of(area, state, io.MouseClickedPos[0]));
    state.selection = expand_selection(state.screen, at, at, SelectionMode::Char);
  } else if (state.dragging && ImGui::IsMouseDown(0) && state.selection) {
    auto& screen = state.screen;
    // Holding the pointer above or below the screen scrolls one line per frame. The repaint
    // request keeps frames coming while the mouse is still.
    if (io.MousePos.y < area.min.y) {
      screen.set_view_offset(screen.view_offset() + 1);
      frame.ui.request_repaint("terminal selection scroll");
    } else if (io.MousePos.y >= area.max.y && screen.view_offset() > 0) {
      screen.set_view_offset(screen.view_offset() - 1);
      frame.ui.request_repaint("terminal selection scroll");
    }
    // Worked out after the scrolling above, so the moving end matches the new offset. The anchor
    // stays put, and the selection can grow in either direction from it.
    const TerminalCell head = selection_cell(state, cell_of(area, state, io.MousePos));
    const auto& s = *state.selection;
    state.selection = expand_selection(screen, s.anchor, head, s.mode);
  }
  // If the selection is cleared during a drag, for instance by typing, it stays cleared: the flag
  // is still set until the button is up, and only a new drag starts another selection.
  if (!ImGui::IsMouseDown(0)) state.dragging = false;
  if (ImGui::IsMouseClicked(0) && area.contains(io.MouseClickedPos[0])) {
    const int clicks = ImGui::GetMouseClickedCount(0);
    const TerminalCell at = selection_cell(state, cell_of(area, state, io.MouseClickedPos[0]));
    if (clicks >= 3) {
      state.selection = expand_selection(state.screen, at, at, SelectionMode::Line);
    } else if (clicks == 2) {
      state.selection = expand_selection(state.screen, at, at, SelectionMode::Word);
    } else {
      state.selection.reset();
    }
  }
  if (area.hovered && io.MouseWheel != 0) {
    // ImGui counts wheel notches; a notch scrolls three lines.
    const double delta = io.MouseWheel * 3.0 * area.cell_h;
    // One notch up moves the view 3 lines back; half a notch gives 1.5, which rounds to 2.
    const auto lines = static_cast<std::int64_t>(std::lround(delta / area.cell_h));
    const auto offset = static_cast<std::int64_t>(state.screen.view_offset()) + lines;
    // The limit is applied while the number is still signed. At offset 2, three lines down gives
    // -1, which would turn into a huge offset if cast directly.
    state.screen.set_view_offset(static_cast<std::size_t>(std::max<std::int64_t>(0, offset)));
  }
}

void context_menu(Language language, TerminalState& state, bool connected) {
  // EndPopup may be called only when BeginPopup returned true, hence the early return.
  if (!ImGui::BeginPopup("###terminal-context-menu")) return;
  const std::string copy =
      std::string(tr(language, state.selection ? "terminalCopySelection" : "terminalCopyScreen")) +
      "###terminal-copy";
  if (ImGui::MenuItem(copy.c_str(), "Ctrl+Shift+C")) copy_to_clipboard(state);
  const std::string paste = std::string(tr(language, "terminalPaste")) + "###terminal-paste";
  if (ImGui::MenuItem(paste.c_str(), "Ctrl+V", false, connected)) {
    state.focused = true;
    if (const char* text = ImGui::GetClipboardText()) {
      send_terminal_input(state.session,
                          terminal_paste_bytes(text, state.screen.bracketed_paste()));
    }
  }
  ImGui::EndPopup();
}

// Focus is settled before the keys are read, so typing in the same frame as the click already
// reaches the shell.
void input_step(ui::Frame& frame, Language language, TerminalState& state, const ScreenArea& area,
                bool clicked, bool active) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool connected = terminal_connected(state);
  // A focus request stays pending until the session is connected, so it is not lost while the
  // connection is being made.
  if (clicked || (state.focus_request && connected)) {
    state.focused = true;
    state.focus_request = false;
  } else if ((ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1)) &&
             !area.contains(io.MouseClickedPos[0]) &&
             !ImGui::IsPopupOpen("###terminal-context-menu")) {
    // An open context menu prevents this, so clicking one of its items does not take the keyboard
    // from the terminal.
    state.focused = false;
  }
  if (state.focused && connected) keyboard_step(frame, state);
  // Holding Shift hands the mouse back to local selection and the context menu, even while the
  // program asks for mouse reports.
  const bool reporting =
      state.screen.mouse_mode() != term::MouseMode::None && connected && !io.KeyShift;
  if (reporting) {
    mouse_report_step(state, area);
  } else {
    local_selection_step(frame, state, area, active);
    if (ImGui::IsMouseClicked(1) && area.contains(io.MouseClickedPos[1]))
      ImGui::OpenPopup("###terminal-context-menu");
  }
  // Runs in both modes, because an ImGui popup has to be submitted in each frame to stay open.
  context_menu(language, state, connected);
}

// [SECTION] Painting

void paint(ui::Frame& frame, TerminalState& state, const ScreenArea& area) {
  const Palette& p = current_palette();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* mono = frame.fonts.get(ui::FontStyle::Mono, font_size);
  // Without the mono font, ImGui's current size is used, and AddText accepts a null font and draws
  // with the current one.
  const float size = mono ? mono->FontSize : ImGui::GetFontSize();
  draw->PushClipRect(area.min, area.max, true);
  draw->AddRectFilled(area.min, area.max, to_u32(p.surface), 4);
  const auto& screen = state.screen;
  const bool connected = terminal_connected(state);
  // Signed, so that rows in the scrollback come out negative, in the same numbering as the
  // selection.
  const auto offset = static_cast<std::int64_t>(screen.view_offset());
  const ImU32 selection_colour = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
  std::string text;
  for (std::uint16_t r = 0; r < screen.rows(); ++r) {
    const float top = area.min.y + grid_margin + r * area.cell_h;
    for (std::uint16_t c = 0; c < screen.cols();) {
      const term::Cell* cell = screen.cell(r, c);
      if (!cell) break;
      const int span = cell->wide() ? 2 : 1;
      const float left = area.min.x + grid_margin + c * area.cell_w;
      const ImVec2 a(left, top), b(left + span * area.cell_w, top + area.cell_h);
      // Each cell is layered as background, selection, then glyph and underline, so selected text
      // stays on top of its highlight.
      const CellColours colours = terminal_cell_colours(*cell, p, connected);
      if (colours.background) draw->AddRectFilled(a, b, to_u32(*colours.background));
      if (state.selection) {
        // Cells compare by row first and then by column. With a selection from (-1, 5) to (0, 3),
        // the cell (-1, 70) is inside and (0, 4) is not.
        const TerminalCell at{r - offset, c};
        if (state.selection->start <= at && at <= state.selection->end)
          draw->AddRectFilled(a, b, selection_colour);
      }
      if (cell->ch != 0 && cell->ch != U' ' && !cell->wide_tail()) {
        text = cell->text();
        // From U+2E80 on, where the CJK blocks begin, a glyph may need a fallback font. Ordinary
        // text skips the request.
        if (cell->ch >= 0x2E80) require_text_with_fallbacks(frame.fonts, text);
        draw->AddText(mono, size, a, to_u32(colours.text), text.data(), text.data() + text.size());
      }
      if (cell->attrs & term::AttrUnderline) {
        draw->AddLine(ImVec2(left, top + area.cell_h - 1), ImVec2(b.x, top + area.cell_h - 1),
                      to_u32(colours.text));
      }
      // A wide character moves on by two columns, so its second cell is not painted over it.
      c = static_cast<std::uint16_t>(c + span);
    }
  }
  // The cursor's position refers to the live screen. With the view scrolled back, that row shows
  // other text, so no cursor is drawn.
  if (connected && !screen.cursor_hidden() && screen.view_offset() == 0) {
    const auto cursor = screen.cursor();
    const term::Cell* cell = screen.cell(cursor.row, cursor.col);
    const int span = cell && cell->wide() ? 2 : 1;
    const ImVec2 a(area.min.x + grid_margin + cursor.col * area.cell_w,
                   area.min.y + grid_margin + cursor.row * area.cell_h);
    const ImVec2 b(a.x + span * area.cell_w, a.y + area.cell_h);
    if (state.focused) {
      draw->AddRectFilled(a, b, to_u32(scaled(p.text, 0.7f)));
      // The filled block covers the character already painted there, so it is drawn again in the
      // surface colour.
      if (cell && cell->ch != 0) {
        text = cell->text();
        draw->AddText(mono, size, a, to_u32(p.surface), text.data(), text.data() + text.size());
      }
    } else {
      draw->AddRect(a, b, to_u32(p.text_weak));
    }
  }
  if (state.focused) draw->AddRect(area.min, area.max, to_u32(p.border), 4);
  draw->PopClipRect();
}

}  // namespace

// [SECTION] The tab

void terminal_tab(ui::Frame& frame, Language language, TerminalState& state) {
  // Comes first so that the header, the input and the painting below all see the same up-to-date
  // session.
  poll_terminal_session(state, std::nullopt);
  const Palette& p = current_palette();
  if (!state.target) {
    add_space(24);
    styled_label(frame, tr(language, "terminal"), {.size = 15, .colour = {}, .strong = true});
    muted_text(frame, tr(language, "podToolsPickPod"));
    return;
  }
  const TerminalHeaderOutcome header =
      terminal_header(frame, tr(language, "terminal"), *state.target, state.containers,
                      state.container, state.session, language);
  // A new container takes priority over reconnecting, so at most one connection is started here
  // per frame. The session is read again below and already shows the new state.
  if (header.container) {
    state.container = header.container;
    connect_terminal(state);
  } else if (header.reconnect) {
    connect_terminal(state);
  }
  if (const auto* ended = std::get_if<ts::Ended>(&state.session)) {
    // While the end status is still awaited, or when it brought no reason, the plain message is
    // shown.
    if (ended->end || !ended->reason) {
      muted_text(frame, tr(language, "podToolsShellEnded"));
    } else {
      styled_label(frame,
                   tr_format(tr(language, "podToolsShellEndedWith"), {{"reason", *ended->reason}}),
                   {.size = 13, .colour = p.error});
    }
  } else if (const auto* failed = std::get_if<ts::Failed>(&state.session)) {
    add_space(8);
    styled_label(frame, tr(language, "terminalUnavailable"),
                 {.size = 13, .colour = p.error, .strong = true});
    small_text(frame, failed->error);
    // No screen is drawn after a failure, so drawn_frame stays behind and the terminal loses its
    // claim to the keyboard. An ended session goes on instead and keeps its last output readable.
    return;
  }

  ImFont* mono = frame.fonts.get(ui::FontStyle::Mono, font_size);
  // Filled in two stages: the cell size now, because the grid depends on it, and the edges once
  // the button below has been placed.
  ScreenArea area;
  if (mono) {
    area.cell_w = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, "M").x;
    area.cell_h = mono->FontSize;
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const TerminalGrid grid = terminal_grid(avail.x, avail.y, area.cell_w, area.cell_h);
  // Done before input and painting, so both use the new grid. An unchanged size does not trigger a
  // resize.
  if (grid.columns != state.columns || grid.rows != state.rows)
    resize_terminal(state, grid.columns, grid.rows);
  // The lower limits of the grid can exceed the tab. In a space 100 wide with cells of 8, the
  // minimum of 20 columns still needs 20 * 8 + 8 = 168.
  const ImVec2 size(std::max(avail.x, grid.columns * area.cell_w + 2 * grid_margin),
                    std::max(avail.y, grid.rows * area.cell_h + 2 * grid_margin));
  // The invisible button claims the mouse over the screen, so dragging across it selects text and
  // does not move the window. It stays active while held, even when the pointer leaves.
  ImGui::InvisibleButton("###terminal-screen", size,
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool clicked =
      ImGui::IsItemClicked(0) || ImGui::IsItemClicked(1) || ImGui::IsItemClicked(2);
  const bool active = ImGui::IsItemActive();
  area.hovered = ImGui::IsItemHovered();
  area.min = ImGui::GetItemRectMin();
  area.max = ImGui::GetItemRectMax();
  state.drawn_frame = frame.number;
  // Input runs before painting, so scrolling and selection changes show in the same frame.
  input_step(frame, language, state, area, clicked, active);
  paint(frame, state, area);
}

}  // namespace tarvelin::app
