#pragma once

// The terminal tab's state and everything that happens to it outside of
// drawing: opening a pod, connecting, feeding the shell's output into the
// screen model while keeping the selection on its text, sending bytes, and
// waiting for the end status.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/services/object_refs.hpp"
#include "app/services/start_presets.hpp"
#include "core/terminal/exec_session.hpp"
#include "core/terminal/screen.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/waker.hpp"
#include "platform/ui/capture.hpp"

namespace tarvelin::app {

using TerminalClock = std::chrono::steady_clock;

inline constexpr std::size_t terminal_scrollback = 5000;
inline constexpr std::string_view terminal_log_target = "tarvelin_app::terminal";
// The exec opening's own limit, and the tab's, a little later, in case the
// opening never runs at all.
inline constexpr std::chrono::seconds exec_connect_limit{30};
inline constexpr std::chrono::seconds terminal_connect_limit{45};
inline constexpr std::chrono::seconds end_status_wait{3};
inline constexpr std::string_view terminal_connect_closed_text =
    "The terminal session ended before it connected";
inline constexpr std::string_view terminal_connect_late_text =
    "The terminal did not connect within {} s";

// Rows count from the top row of the live screen: -1 is the newest line of
// the scrollback, so a selected text keeps its rows while the view scrolls.
struct TerminalCell {
  std::int64_t row = 0;
  std::uint16_t col = 0;

  friend auto operator<=>(const TerminalCell&, const TerminalCell&) = default;
};

enum class SelectionMode : std::uint8_t { Char = 0, Word = 1, Line = 2 };

struct TerminalSelection {
  TerminalCell start;  // never after end
  TerminalCell end;    // included
  TerminalCell anchor;
  TerminalCell head;
  SelectionMode mode = SelectionMode::Char;

  friend bool operator==(const TerminalSelection&, const TerminalSelection&) = default;
};

// Per row: each column's text (" " for an empty cell or a column the row
// lacks, "" for the second column of a wide character) and its wrap flag.
struct SnapshotRow {
  std::vector<std::string> cells;
  bool wrapped = false;
};
using RowSnapshot = std::map<std::int64_t, SnapshotRow>;

struct TerminalTarget {
  std::string context;
  std::string namespace_name;
  std::string pod;

  friend bool operator==(const TerminalTarget&, const TerminalTarget&) = default;
};

namespace terminal_session {
struct Idle {};
struct Connecting {
  platform::async::Receiver<core::ExecReply> result;
  TerminalClock::time_point started{};
};
struct Connected {
  platform::async::Receiver<std::string> output;
  platform::async::Sender<core::ExecInput> input;  // keys and sizes
  platform::async::Receiver<std::optional<std::string>> end;
};
struct Ended {
  std::optional<platform::async::Receiver<std::optional<std::string>>> end;  // while still waiting
  std::optional<std::string> reason;
  TerminalClock::time_point ended_at{};
};
struct Failed {
  std::string error;
};
}  // namespace terminal_session

using TerminalSession =
    std::variant<terminal_session::Idle, terminal_session::Connecting, terminal_session::Connected,
                 terminal_session::Ended, terminal_session::Failed>;

struct MouseCell {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  friend bool operator==(const MouseCell&, const MouseCell&) = default;
};

struct TerminalState {
  TerminalSession session;
  std::vector<std::string> containers;  // as the last successful connect reported them
  core::terminal::Screen screen{24, 80, terminal_scrollback};
  std::optional<TerminalTarget> target;
  std::optional<std::string> container;
  std::optional<std::string> pending_input;  // typed once into the first session
  std::optional<PodRef> pending_pod;
  std::optional<TerminalSelection> selection;
  std::uint16_t columns = 80;
  std::uint16_t rows = 24;
  std::optional<MouseCell> last_mouse_cell;
  bool focus_request = false;
  std::optional<std::uint8_t> pressed_button;

  bool focused = false;                      // the screen has keyboard focus
  std::optional<std::uint64_t> drawn_frame;  // the last frame that drew the screen
  bool dragging = false;                     // a local selection by drag is under way
  std::shared_ptr<platform::async::Waker> ui;
};

// TARVELIN_TERM_INPUT types into a live shell, so it is kept only in
// capture mode, where it drives screenshots.
TerminalState new_terminal_state(std::shared_ptr<platform::async::Waker> ui, bool capture_mode,
                                 const TerminalStartPresets& presets = {});

void open_terminal(TerminalState& state, std::string context, std::string namespace_name,
                   std::string pod, std::optional<std::string> container);
void connect_terminal(TerminalState& state);
void poll_terminal_session(TerminalState& state, const std::optional<std::string>& default_context,
                           TerminalClock::time_point now = TerminalClock::now());
// Dropped silently unless connected.
void send_terminal_input(TerminalSession& session, std::string bytes);
void resize_terminal(TerminalState& state, std::uint16_t columns, std::uint16_t rows);

bool terminal_connected(const TerminalState& state);
// Focused, connected and drawn in the previous frame (or this one).
bool terminal_has_keyboard(const TerminalState& state, std::uint64_t frame_number);

std::optional<TerminalSelection> feed_terminal_output(core::terminal::Screen& screen,
                                                      std::optional<TerminalSelection> selection,
                                                      std::span<const std::string> chunks);
// Adds rows first..last, clamped to the rows that exist; scrolls the view to
// read the scrollback and puts the user's offset back.
void snapshot_terminal_rows(core::terminal::Screen& screen, std::int64_t first, std::int64_t last,
                            RowSnapshot& out);
std::string selection_text(const RowSnapshot& snapshot, std::int64_t start_row,
                           std::uint16_t start_col, std::int64_t end_row, std::uint16_t end_col);

}  // namespace tarvelin::app
