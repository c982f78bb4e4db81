// The terminal tab's session against the fake cluster's exec (a real shell
// on a pty behind a real WebSocket on loopback), and the selection kept on
// its text while output arrives.

#include "app/pods/terminal_session.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <thread>

#include "app/pods/terminal_input.hpp"
#include "tests/app/start_presets_of.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;
namespace async = platform::async;
namespace ts = terminal_session;
using core::terminal::Screen;

// Gives the terminal's share of the start presets that these variables would produce.
TerminalStartPresets env_of(const std::map<std::string, std::string>& values) {
  return testing::start_presets_of(values).terminal;
}

std::string text_of(Screen& screen, const TerminalSelection& s) {
  RowSnapshot rows;
  snapshot_terminal_rows(screen, s.start.row, s.end.row, rows);
  return selection_text(rows, s.start.row, s.start.col, s.end.row, s.end.col);
}

TerminalSelection chars(Screen& screen, TerminalCell from, TerminalCell to) {
  return expand_selection(screen, from, to, SelectionMode::Char);
}

// [SECTION] Selections through output

TEST(TerminalSelectionThroughOutput, KeepsTheSameTextOrDropsIt) {
  // Both bounds are included. Each line ends in a line break, so after feeding the cursor waits on
  // an empty row below the last line.
  const auto lines = [](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\r\n";
    return out;
  };
  {
    SCOPED_TRACE("in the scrollback: moves up with the lines that entered it");
    Screen screen(3, 10, 100);
    screen.feed(lines(1, 6));
    auto selection = chars(screen, {-2, 0}, {-2, 5});
    EXPECT_EQ(text_of(screen, selection), "line 3");
    const std::string more = lines(7, 9);
    auto kept = feed_terminal_output(screen, selection, std::vector<std::string>{more});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->start, (TerminalCell{-5, 0}));
    EXPECT_EQ(kept->anchor, (TerminalCell{-5, 0}));
    EXPECT_EQ(text_of(screen, *kept), "line 3");
  }
  {
    SCOPED_TRACE("survives one batch, then goes when a later one fills the scrollback");
    Screen screen(3, 10, 100);
    screen.feed(lines(1, 6));
    auto selection = chars(screen, {-4, 0}, {-4, 5});
    // 97 more lines fill the scrollback only in a later batch.
    auto kept = feed_terminal_output(screen, selection, std::vector<std::string>{lines(7, 50)});
    ASSERT_TRUE(kept);
    EXPECT_FALSE(feed_terminal_output(screen, kept, std::vector<std::string>{lines(51, 103)}));
  }
  {
    SCOPED_TRACE("the batch that fills the scrollback");
    Screen screen(3, 10, 10);
    screen.feed(lines(1, 6));
    EXPECT_FALSE(feed_terminal_output(screen, chars(screen, {-1, 0}, {-1, 3}),
                                      std::vector<std::string>{lines(7, 20)}));
  }
  {
    SCOPED_TRACE("the scrollback cleared");
    Screen screen(3, 10, 100);
    screen.feed(lines(1, 6));
    // This sequence erases the scrollback, and the selected row -1 with it.
    EXPECT_FALSE(feed_terminal_output(screen, chars(screen, {-1, 0}, {-1, 3}),
                                      std::vector<std::string>{"\x1b[3J"}));
  }
  {
    SCOPED_TRACE("the alternate screen entered");
    Screen screen(3, 10, 100);
    screen.feed("abc");
    // The alternate screen shows other content at the same coordinates, so a selection made on the
    // main screen cannot stay.
    EXPECT_FALSE(feed_terminal_output(screen, chars(screen, {0, 0}, {0, 2}),
                                      std::vector<std::string>{"\x1b[?1049h"}));
  }
  {
    SCOPED_TRACE("on the screen: unchanged text keeps it, a redraw drops it");
    Screen screen(3, 10, 100);
    screen.feed("abc\r\n");
    // The new text lands on row 1, where the cursor is, and leaves the selected row 0 as it was.
    auto kept = feed_terminal_output(screen, chars(screen, {0, 0}, {0, 2}),
                                     std::vector<std::string>{"more"});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->start, (TerminalCell{0, 0}));
    // Moves the cursor home and overwrites abc with xyz. The coordinates would still be valid, but
    // the text under them is different.
    EXPECT_FALSE(feed_terminal_output(screen, kept, std::vector<std::string>{"\x1b[Hxyz"}));
  }
}

TEST(TerminalSelectionText, WrappedRowsJoinAndOthersEndLines) {
  RowSnapshot rows;
  // Makes one single-byte cell of each character, which is enough for ASCII rows.
  const auto row = [](std::string text, bool wrapped) {
    SnapshotRow r;
    for (char c : text) r.cells.emplace_back(1, c);
    r.wrapped = wrapped;
    return r;
  };
  rows[-1] = row("ab  ", true);
  rows[0] = row("cd  ", false);
  rows[1] = row("ef  ", false);
  // Row -1 is wrapped, so its trailing blanks belong to the line and are kept before cd. Rows 0
  // and 1 end their lines, so theirs are trimmed, and a newline separates the two.
  EXPECT_EQ(selection_text(rows, -1, 0, 1, 3), "ab  cd\nef");
  EXPECT_EQ(selection_text(rows, -1, 1, 0, 1), "b  cd");
  EXPECT_EQ(selection_text(rows, 0, 0, 0, 3), "cd");
  // A start after the end yields an empty string.
  EXPECT_EQ(selection_text(rows, 1, 0, 0, 3), "");
}

// [SECTION] Sessions against the fake cluster

nlohmann::json pod(const std::string& name) {
  // The order of the containers matters: app is first and is what a session gets when no container
  // is named.
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", name}, {"namespace", "shop"}}},
          {"spec", {{"containers", {{{"name", "app"}}, {{"name", "sidecar"}}}}}}};
}

class TerminalSessions : public test::AccessTest {
 protected:
  // The pod has to be in the fake cluster and the context "kind" in the kubeconfig before a test
  // opens a terminal, because both are looked up while connecting.
  TerminalSessions() {
    fake.add_object(pod("web"));
    write_kubeconfig({test::context_on("kind", fake)}, "kind");
  }

  // Polls the way the frame does until `done` holds; false after 20 s.
  template <class F>
  bool poll_until(TerminalState& state, F done, std::optional<std::string> context = std::nullopt) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      // Polling comes before the check, so the condition sees what this round brought in. The
      // pause below gives the session's threads and the shell time to work.
      poll_terminal_session(state, context);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  // The screen also shows the echo of what was typed, so the text searched for should appear in
  // the output and not in the command.
  bool screen_shows(TerminalState& state, std::string_view text) {
    return poll_until(state,
                      [&] { return state.screen.contents().find(text) != std::string::npos; });
  }
  template <class S>
  bool becomes(TerminalState& state) {
    return poll_until(state, [&] { return std::holds_alternative<S>(state.session); });
  }

  test::FakeKube fake;
  std::shared_ptr<async::CountingWaker> waker = std::make_shared<async::CountingWaker>();
};

TEST_F(TerminalSessions, ConnectsTypesThePresetOnceAndEnds) {
  // Capturing has to start before the preset is typed, or its log line would be missed.
  platform::log::LogCapture capture;
  TerminalState state =
      new_terminal_state(waker, true,
                         env_of({{"TARVELIN_POD", "shop/web/sidecar"},
                                 {"TARVELIN_TERM_INPUT", "echo typed-$((6*7))"}}));
  resize_terminal(state, 90, 20);  // while idle: only the screen
  poll_terminal_session(state, std::nullopt);
  // The preset names a pod but no context, so it stays pending until a poll supplies one.
  EXPECT_FALSE(state.target);  // no default context yet
  poll_terminal_session(state, std::string("kind"));
  ASSERT_TRUE(state.target);
  EXPECT_EQ(state.target->pod, "web");
  ASSERT_TRUE(becomes<ts::Connected>(state));
  EXPECT_EQ(state.containers, (std::vector<std::string>{"app", "sidecar"}));
  // Comes from the third part of TARVELIN_POD; without it the first container would be taken.
  EXPECT_EQ(state.container, "sidecar");
  // The command holds $((6*7)), so 42 appears on the screen after a shell has evaluated it and not
  // through the echo.
  EXPECT_TRUE(screen_shows(state, "typed-42"));
  send_terminal_input(state.session, "stty size\r");
  // stty prints rows before columns, the reverse of the arguments of resize_terminal. The size set
  // while idle was thus used for the connection.
  EXPECT_TRUE(screen_shows(state, "20 90"));
  // The log gives the length of the preset, 19 bytes, and not its text.
  const auto typed = test::logged(capture, terminal_log_target, "INFO");
  EXPECT_NE(std::find(typed.begin(), typed.end(),
                      "Typing TARVELIN_TERM_INPUT (19 bytes) into the shell of pod web"),
            typed.end());

  // A reconnect does not type the preset again; resizes now reach the shell.
  connect_terminal(state);
  ASSERT_TRUE(becomes<ts::Connected>(state));
  resize_terminal(state, 100, 30);
  // Both commands go in one line, so the size printed last must still reach the screen although
  // the shell exits right after it.
  send_terminal_input(state.session, "stty size; exit 3\r");
  EXPECT_TRUE(screen_shows(state, "30 100"));
  // Reaching Ended is not enough: the reason is checked below, so this also waits until the
  // pending end is cleared.
  ASSERT_TRUE(poll_until(state, [&] {
    const auto* ended = std::get_if<ts::Ended>(&state.session);
    return ended && !ended->end;
  }));
  const auto& ended = std::get<ts::Ended>(state.session);
  ASSERT_TRUE(ended.reason);
  EXPECT_NE(ended.reason->find("exit code 3"), std::string::npos);
  EXPECT_EQ(state.screen.contents().find("typed-42"),
            std::string::npos);                     // a new screen per connect
  send_terminal_input(state.session, "ignored\r");  // dropped without a word
}

TEST_F(TerminalSessions, TermInputOutsideCaptureModeIsNotTyped) {
  TerminalState state =
      new_terminal_state(waker, false, env_of({{"TARVELIN_TERM_INPUT", "rm -rf ~"}}));
  // The preset is discarded when the state is created, so no later connect can type it.
  EXPECT_FALSE(state.pending_input);
}

TEST_F(TerminalSessions, FailuresEndConnecting) {
  {
    SCOPED_TRACE("the API server refuses the container");
    TerminalState state = new_terminal_state(waker, false, env_of({}));
    // The pod exists but has no container called nope, so the refusal comes from the server after
    // a real attempt to connect.
    open_terminal(state, "kind", "shop", "web", "nope");
    ASSERT_TRUE(becomes<ts::Failed>(state));
    EXPECT_NE(std::get<ts::Failed>(state.session).error.find("container nope is not valid"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("the opening went away without a reply");
    TerminalState state = new_terminal_state(waker, false, env_of({}));
    state.target = TerminalTarget{"kind", "shop", "web"};
    auto reply = async::make_channel<core::ExecReply>();
    state.session = ts::Connecting{std::move(reply.receiver), TerminalClock::now()};
    // Drops the sender without a reply, as if the task that was connecting had vanished. The
    // closed channel has to end the wait at once instead of leaving the tab to run into its time
    // limit.
    reply.sender = async::Sender<core::ExecReply>();
    poll_terminal_session(state, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ts::Failed>(state.session));
    EXPECT_EQ(std::get<ts::Failed>(state.session).error, terminal_connect_closed_text);
  }
  {
    SCOPED_TRACE("no answer within the tab's limit");
    TerminalState state = new_terminal_state(waker, false, env_of({}));
    auto reply = async::make_channel<core::ExecReply>();
    // The clock is passed in, so the limit is tested without waiting. The sender stays alive in
    // this block, which leaves the elapsed time as the reason to fail.
    const auto started = TerminalClock::now();
    state.session = ts::Connecting{std::move(reply.receiver), started};
    // Exactly at the limit the session is still connecting; it fails once the limit has passed.
    poll_terminal_session(state, std::nullopt, started + terminal_connect_limit);
    EXPECT_TRUE(std::holds_alternative<ts::Connecting>(state.session));
    poll_terminal_session(state, std::nullopt, started + terminal_connect_limit + 1s);
    ASSERT_TRUE(std::holds_alternative<ts::Failed>(state.session));
    EXPECT_EQ(std::get<ts::Failed>(state.session).error,
              "The terminal did not connect within 45 s");
  }
}

TEST_F(TerminalSessions, OpeningAnotherPodFirstLeavesThePresetUnused) {
  TerminalState state = new_terminal_state(waker, false, env_of({{"TARVELIN_POD", "shop/other"}}));
  open_terminal(state, "kind", "shop", "web", std::nullopt);
  // Opening a pod by hand clears the pending preset. Otherwise the poll below, which does supply a
  // context, would switch the tab to shop/other.
  EXPECT_FALSE(state.pending_pod);
  poll_terminal_session(state, std::string("kind"));
  EXPECT_EQ(state.target->pod, "web");
  ASSERT_TRUE(becomes<ts::Connected>(state));
  EXPECT_EQ(state.container, "app");
}

}  // namespace
}  // namespace tarvelin::app
