#include "app/pods/terminal_session.hpp"

#include <algorithm>
#include <utility>

#include "app/pods/podtools.hpp"
#include "platform/async/join.hpp"
#include "platform/async/task.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {

namespace async = platform::async;
namespace ts = terminal_session;
using core::terminal::Screen;

TerminalState new_terminal_state(std::shared_ptr<async::Waker> ui, bool capture_mode,
                                 const TerminalStartPresets& presets) {
  TerminalState state;
  state.ui = std::move(ui);
  if (presets.input) {
    if (capture_mode) {
      state.pending_input = *presets.input;
    } else {
      platform::log::log_warn(terminal_log_target,
                              "TARVELIN_TERM_INPUT is ignored outside capture mode");
    }
  }
  state.pending_pod = presets.pod;
  if (state.pending_pod) (void)podtools_current_context();  // starts the kubeconfig read early
  return state;
}

void open_terminal(TerminalState& state, std::string context, std::string namespace_name,
                   std::string pod, std::optional<std::string> container) {
  state.pending_pod.reset();
  state.target = TerminalTarget{std::move(context), std::move(namespace_name), std::move(pod)};
  state.container = std::move(container);
  connect_terminal(state);
}

void connect_terminal(TerminalState& state) {
  if (!state.target) return;
  state.screen = Screen(std::max<std::uint16_t>(state.rows, 1),
                        std::max<std::uint16_t>(state.columns, 1), terminal_scrollback);
  state.selection.reset();
  state.focus_request = true;
  auto reply = async::make_channel<core::ExecReply>();
  const auto& t = *state.target;
  auto op = core::open_exec_session(t.context, t.namespace_name, t.pod, state.container,
                                    core::TermSize{state.columns, state.rows}, state.ui,
                                    std::move(reply.sender), exec_connect_limit);
  async::spawn(podtools_runtime(), std::move(op)).detach();
  // Replacing the old session drops its channel ends, which ends its shell.
  state.session = ts::Connecting{std::move(reply.receiver), TerminalClock::now()};
}

bool terminal_connected(const TerminalState& state) {
  return std::holds_alternative<ts::Connected>(state.session);
}

bool terminal_has_keyboard(const TerminalState& state, std::uint64_t frame_number) {
  return state.focused && terminal_connected(state) && state.drawn_frame &&
         *state.drawn_frame + 1 >= frame_number;
}

void send_terminal_input(TerminalSession& session, std::string bytes) {
  if (auto* connected = std::get_if<ts::Connected>(&session)) {
    (void)connected->input.send(std::move(bytes));  // a closed channel drops them
  }
}

void resize_terminal(TerminalState& state, std::uint16_t columns, std::uint16_t rows) {
  state.columns = columns;
  state.rows = rows;
  state.screen.resize(std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(columns, 1));
  state.selection.reset();
  if (auto* connected = std::get_if<ts::Connected>(&state.session)) {
    (void)connected->input.send(core::TermSize{columns, rows});
  }
}

namespace {

void poll_connecting(TerminalState& state, ts::Connecting& connecting,
                     TerminalClock::time_point now) {
  auto got = connecting.result.try_recv();
  if (!got) {
    if (got.error() == async::RecvError::Closed) {
      state.session = ts::Failed{std::string(terminal_connect_closed_text)};
    } else if (now - connecting.started > terminal_connect_limit) {
      state.session =
          ts::Failed{async::deadline_text(terminal_connect_late_text, terminal_connect_limit)};
    } else if (state.ui) {
      state.ui->request_repaint_after(std::chrono::seconds(1), "terminal connect");
    }
    return;
  }
  if (!*got) {
    state.session = ts::Failed{std::move(got->error())};
    return;
  }
  core::ExecSession session = std::move(**got);
  state.containers = std::move(session.containers);
  state.container = std::move(session.container);
  (void)session.input.send(core::TermSize{state.columns, state.rows});
  if (state.pending_input) {
    std::string bytes = std::exchange(state.pending_input, std::nullopt).value();
    platform::log::log_info(terminal_log_target,
                            "Typing TARVELIN_TERM_INPUT ({} bytes) into the shell of pod {}",
                            bytes.size(), state.target ? state.target->pod : std::string());
    bytes += '\r';
    (void)session.input.send(std::move(bytes));
  }
  platform::log::log_info(terminal_log_target, "Terminal connected to pod {}, container {}",
                          state.target ? state.target->pod : std::string(),
                          state.container.value_or(""));
  state.session =
      ts::Connected{std::move(session.output), std::move(session.input), std::move(session.end)};
}

void poll_connected(TerminalState& state, ts::Connected& connected, TerminalClock::time_point now) {
  std::vector<std::string> chunks;
  bool closed = false;
  for (;;) {
    auto chunk = connected.output.try_recv();
    if (!chunk) {
      closed = chunk.error() == async::RecvError::Closed;
      break;
    }
    chunks.push_back(std::move(*chunk));
  }
  if (!chunks.empty())
    state.selection = feed_terminal_output(state.screen, std::move(state.selection), chunks);
  if (closed) {
    auto end = std::move(connected.end);
    state.session = ts::Ended{std::move(end), std::nullopt, now};
  }
}

void log_end(const TerminalState& state, const std::optional<std::string>& reason) {
  const std::string pod = state.target ? state.target->pod : std::string();
  if (reason) {
    platform::log::log_info(terminal_log_target, "The shell of pod {} has ended: {}", pod, *reason);
  } else {
    platform::log::log_info(terminal_log_target, "The shell of pod {} has ended", pod);
  }
}

void poll_ended(TerminalState& state, ts::Ended& ended, TerminalClock::time_point now) {
  if (!ended.end) return;
  auto got = ended.end->try_recv();
  if (got) {
    ended.reason = std::move(*got);
    ended.end.reset();
    log_end(state, ended.reason);
  } else if (got.error() == async::RecvError::Closed) {
    log_end(state, std::nullopt);
    ended.end.reset();
  } else if (now - ended.ended_at <= end_status_wait) {
    if (state.ui)
      state.ui->request_repaint_after(std::chrono::milliseconds(100), "terminal end status");
  } else {
    ended.end.reset();
    log_end(state, std::nullopt);
  }
}

}  // namespace

void poll_terminal_session(TerminalState& state, const std::optional<std::string>& default_context,
                           TerminalClock::time_point now) {
  if (state.pending_pod && default_context && !state.target) {
    PodRef pod = std::move(*state.pending_pod);
    open_terminal(state, *default_context, std::move(pod.namespace_name), std::move(pod.pod),
                  std::move(pod.container));
  }
  if (auto* connecting = std::get_if<ts::Connecting>(&state.session))
    poll_connecting(state, *connecting, now);
  if (auto* connected = std::get_if<ts::Connected>(&state.session))
    poll_connected(state, *connected, now);
  if (auto* ended = std::get_if<ts::Ended>(&state.session)) poll_ended(state, *ended, now);
}

// [SECTION] Rows and selections

void snapshot_terminal_rows(Screen& screen, std::int64_t first, std::int64_t last,
                            RowSnapshot& out) {
  const auto scrollback = static_cast<std::int64_t>(screen.scrollback_lines());
  first = std::max(first, -scrollback);
  last = std::min<std::int64_t>(last, screen.rows() - 1);
  const std::size_t saved = screen.view_offset();
  for (std::int64_t row = first; row <= last; ++row) {
    if (out.contains(row)) continue;
    const std::int64_t offset = std::max<std::int64_t>(0, -row);
    if (screen.view_offset() != static_cast<std::size_t>(offset))
      screen.set_view_offset(static_cast<std::size_t>(offset));
    const auto visible = static_cast<std::uint16_t>(row + offset);
    SnapshotRow snap;
    snap.wrapped = screen.row_wrapped(visible);
    snap.cells.reserve(screen.cols());
    for (std::uint16_t c = 0; c < screen.cols(); ++c) {
      const auto* cell = screen.cell(visible, c);
      if (!cell || (cell->ch == 0 && !cell->wide_tail())) {
        snap.cells.emplace_back(" ");
      } else {
        snap.cells.push_back(cell->text());
      }
    }
    out.emplace(row, std::move(snap));
  }
  screen.set_view_offset(saved);
}

std::string selection_text(const RowSnapshot& snapshot, std::int64_t start_row,
                           std::uint16_t start_col, std::int64_t end_row, std::uint16_t end_col) {
  if (TerminalCell{end_row, end_col} < TerminalCell{start_row, start_col}) return {};
  std::string out;
  for (std::int64_t row = start_row; row <= end_row; ++row) {
    const auto it = snapshot.find(row);
    std::string line;
    bool wrapped = false;
    if (it != snapshot.end()) {
      const auto& cells = it->second.cells;
      wrapped = it->second.wrapped;
      const std::size_t from = row == start_row ? start_col : 0;
      const std::size_t to =
          row == end_row ? std::min<std::size_t>(end_col + 1u, cells.size()) : cells.size();
      for (std::size_t c = from; c < to; ++c) line += cells[c];
    }
    const bool last = row == end_row;
    if (!wrapped || last) line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    if (!last && !wrapped) out += '\n';
  }
  return out;
}

namespace {

std::string text_between(Screen& screen, TerminalCell from, TerminalCell to) {
  RowSnapshot snapshot;
  snapshot_terminal_rows(screen, from.row, to.row, snapshot);
  return selection_text(snapshot, from.row, from.col, to.row, to.col);
}

TerminalCell shifted(TerminalCell cell, std::int64_t by) { return {cell.row - by, cell.col}; }

}  // namespace

std::optional<TerminalSelection> feed_terminal_output(Screen& screen,
                                                      std::optional<TerminalSelection> selection,
                                                      std::span<const std::string> chunks) {
  if (!selection) {
    for (const auto& chunk : chunks) screen.feed(chunk);
    return std::nullopt;
  }
  const auto before = static_cast<std::int64_t>(screen.scrollback_lines());
  const auto capacity = static_cast<std::int64_t>(screen.scrollback_capacity());
  const bool alternate = screen.alternate_screen();
  std::optional<std::pair<TerminalCell, std::string>> compared;
  if (before < capacity) {
    if (selection->end.row >= 0) {
      const TerminalCell from = std::max(selection->start, TerminalCell{0, 0});
      compared.emplace(from, text_between(screen, from, selection->end));
    }
  } else {
    compared.emplace(selection->start, text_between(screen, selection->start, selection->end));
  }
  for (const auto& chunk : chunks) screen.feed(chunk);
  const auto after = static_cast<std::int64_t>(screen.scrollback_lines());
  if (after < before || screen.alternate_screen() != alternate ||
      (before < capacity && after == capacity)) {
    return std::nullopt;
  }
  const std::int64_t shift = after - before;
  if (compared) {
    const std::string again =
        text_between(screen, shifted(compared->first, shift), shifted(selection->end, shift));
    if (again != compared->second) return std::nullopt;
  }
  if (selection->start.row - shift < -after) return std::nullopt;
  selection->start = shifted(selection->start, shift);
  selection->end = shifted(selection->end, shift);
  selection->anchor = shifted(selection->anchor, shift);
  selection->head = shifted(selection->head, shift);
  return selection;
}

}  // namespace tarvelin::app
