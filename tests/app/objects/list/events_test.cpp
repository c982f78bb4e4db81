/*
 * Drives the helpers behind the events panel and then the panel itself, with no cluster and no
 * real time. The plain tests call the text, colour, filter, order and row height helpers directly
 * and compare their results with values worked out by hand. The fixture tests stand in for the
 * fetch worker: they hold the far ends of the request and result channels, so a test draws a
 * frame, reads which requests the panel sent, answers by request id and draws again. Timing comes
 * from a manual clock that moves when a test advances it.
 */
#include "app/objects/list/events.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "app/objects/list/results.hpp"
#include "platform/async/clock.hpp"
#include "tests/app/shell_headless.hpp"

namespace tarvelin::app {
namespace {

using K = MessageTokenKind;

// The defaults leave a test to spell out just type, reason and message. The strings are taken by
// value and moved in, so the record owns its texts and may outlive the arguments.
core::EventRecord event(std::string type, std::string reason, std::string message,
                        std::int32_t count = 1, std::string last = "2024-05-01T10:20:30Z") {
  core::EventRecord e;
  e.type = std::move(type);
  e.reason = std::move(reason);
  e.message = std::move(message);
  e.count = count;
  e.last_seen = std::move(last);
  return e;
}

// source: hand-worked from the highlighting rules.
TEST(EventMessage, TokensAndTheirKinds) {
  // The expected segments, joined in order, give back the whole message. Neighbouring plain text
  // is one segment, so a test that split "FailedScheduling " from "Back-off " would fail.
  struct Case {
    const char* name;
    std::string_view message;
    std::vector<MessageSegment> expected;
  };
  const Case cases[] = {
      {"both failed words, the rest plain",
       "Liveness probe failed: connection refused, probe failed",
       {{"Liveness probe ", K::plain},
        {"failed", K::failure},
        {": connection refused, probe ", K::plain},
        {"failed", K::failure}}},
      {"a lone quote is plain and words after it still count",
       "it's Error",
       {{"it's ", K::plain}, {"Error", K::failure}}},
      {"quoted text is literal whatever it holds",
       "pulling \"web:1 failed\" now",
       {{"pulling ", K::plain}, {"\"web:1 failed\"", K::literal}, {" now", K::plain}}},
      {"slash words: literal only with every part present",
       "apps/v1 /var/log apps/v1/ kube-system/web-1",
       {{"apps/v1", K::literal},
        {" /var/log apps/v1/ ", K::plain},
        {"kube-system/web-1", K::literal}}},
      {"whole words only",
       "FailedScheduling Back-off Error: OOMKilled warn Completed",
       {{"FailedScheduling Back-off ", K::plain},
        {"Error", K::failure},
        {": ", K::plain},
        {"OOMKilled", K::failure},
        {" ", K::plain},
        {"warn", K::warning_word},
        {" ", K::plain},
        {"Completed", K::success_word}}},
      {"letters beyond ASCII belong to words", "échec Fehler", {{"échec Fehler", K::plain}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(highlight_segments(c.message), c.expected);
  }
}

// The colour has to be looked up after each theme switch, because the palette changes under it; a
// colour cached from the first theme would fail on the second. Dark is put back at the end so that
// later tests in the same process don't start with the contrast theme.
TEST(EventMessage, LiteralWordsFollowTheThemeAndAreVisibleOnLight) {
  testing::ShellHeadless shell;
  shell.frame([](platform::ui::Frame&) {
    for (Theme theme : {Theme::Dark, Theme::Light, Theme::Contrast}) {
      apply_theme(theme);
      EXPECT_EQ(message_token_colour(K::literal), current_palette().accent);
      EXPECT_NE(message_token_colour(K::literal), current_palette().background);
    }
    apply_theme(Theme::Dark);
  });
}

// A stamp of at least 19 bytes is cut to its date and time, with the T turned into a space. An
// offset such as +02:00 is dropped and not converted, so both 10:20:30 stamps read the same.
// Anything shorter or not a stamp is shown as it came.
TEST(EventCells, TimestampsTypesAndCounts) {
  const std::pair<std::string_view, std::string_view> stamps[] = {
      {"2024-05-01T10:20:30Z", "2024-05-01 10:20:30"},
      {"2024-05-01T10:20:30+02:00", "2024-05-01 10:20:30"},
      {"2024-05-01T10:20:3", "2024-05-01T10:20:3"},  // 18 bytes
      {"Unknown", "Unknown"},
      {"", ""},
  };
  for (const auto& [in, out] : stamps) EXPECT_EQ(timestamp_text(in), out) << in;
  testing::ShellHeadless shell;
  const Palette& p = current_palette();
  EXPECT_EQ(event_type_colour("WARNING"), p.warning);
  EXPECT_EQ(event_type_colour("Error"), p.error);
  EXPECT_EQ(event_type_colour("Normal"), p.ok);
  // A type that is neither a warning nor an error takes the same colour as Normal.
  EXPECT_EQ(event_type_colour("Custom"), p.ok);
  EXPECT_EQ(count_text(1), "\u00d71");
  // A negative count is printed as it is, not clamped to one or hidden.
  EXPECT_EQ(count_text(-3), "\u00d7-3");
}

// The filter is matched as an expression: "^Back" finds the reason BackOff, and "warn" finds the
// type Warning. While an expression is still unfinished, as "(" is, the whole list stays visible
// instead of going blank between two keystrokes.
TEST(EventFilter, TrimmedCaseInsensitiveOverReasonMessageAndType) {
  const std::vector<core::EventRecord> events = {
      event("Warning", "BackOff", "Back-off restarting failed container"),
      event("Normal", "Pulled", "Container image pulled"),
      event("Normal", "Started", "Started container web"),
  };
  struct Case {
    const char* name;
    std::string_view filter;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      {"spaces only", "   ", {0, 1, 2}},
      {"type in any case", "warn", {0}},
      {"an unfinished expression filters nothing", "(", {0, 1, 2}},
      {"anchored", "^Back", {0}},
      {"message", "image", {1}},
      {"nothing matches", "zzz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> kept;
    // The result holds pointers into the events vector, so the distance from its start is the
    // index of the kept event. The vector must therefore outlive the filtered list and not be
    // resized meanwhile.
    for (const auto* e : filter_events(events, c.filter))
      kept.push_back(static_cast<std::size_t>(e - events.data()));
    EXPECT_EQ(kept, c.kept);
  }
}

// Error counts as a warning here and NORMAL as normal, whatever the case. Read order A B C D
// becomes B D for the warnings, then A C for the rest, each group in the order it was read.
TEST(RecentEvents, WarningsFirstKeepingTheReadOrder) {
  const std::vector<core::EventRecord> events = {event("Normal", "A", ""),
                                                 event("Warning", "B", ""),
                                                 event("NORMAL", "C", ""), event("Error", "D", "")};
  std::string order;
  for (const auto* e : warnings_first(events)) order += e->reason;
  EXPECT_EQ(order, "BDAC");
}

TEST(EventRows, OneLineRowsAre26PointsAndLongMessagesWrapTaller) {
  testing::ShellHeadless shell;
  const std::string long_message(400, 'x');
  const std::string words =
      "Back-off restarting failed container web in pod web-1 of shop, "
      "again and again and again and again and again and again";
  shell.frame([&](platform::ui::Frame& frame) {
    // An empty message still takes the height of one full line, so rows without text don't
    // collapse.
    EXPECT_EQ(event_row_height(frame, "", 200), 26);
    EXPECT_EQ(event_row_height(frame, "short", 200), 26);
    EXPECT_GT(event_row_height(frame, words, 200), 26);
    // A single word wider than the width stays on one line of its own.
    EXPECT_EQ(event_row_height(frame, long_message, 200), 26);
    EventsLoad loaded{EventsLoad::Phase::Loaded,
                      {event("Normal", "Pulled", words), event("Warning", "BackOff", "failed", 7)},
                      {}};
    // Nothing is compared here: the call has to get through a frame with a wrapped message, a
    // count above one and two event types.
    details_events_section(frame, "Events (2)", loaded, Language::en);
  });
}

// Holds the state the panel draws from and plays the fetch worker at the other end of its
// channels. No thread runs, so requests and answers move exactly when a test calls draw, drain or
// answer.
class EventsPanel : public ::testing::Test {
 protected:
  EventsPanel() {
    auto requests = platform::async::make_channel<FetchRequest>();
    auto results = platform::async::make_channel<FetchResult>();
    // The state keeps a pointer to the fixture's clock, so the clock must live as long as the
    // state is drawn.
    state.clock = &clock;
    state.link.requests = std::move(requests.sender);
    state.link.results = std::move(results.receiver);
    // The two channels are connected crosswise: the state sends requests and receives results, the
    // fixture keeps the opposite ends.
    sent = std::move(requests.receiver);
    answers = std::move(results.sender);
  }

  // Polling comes before drawing, as an answer sent before this call then shows in the same frame,
  // and the panel decides about a new request knowing it has arrived.
  void draw() {
    poll_object_results(state, Language::en);
    shell.frame(
        [&](platform::ui::Frame& frame) { events_panel(frame, state, Language::en, settings); });
  }

  // Empties the channel without waiting and returns the ids of the event requests in the order
  // sent. Requests of other kinds are taken out and dropped, and a second call returns just what
  // was sent since.
  std::vector<std::uint64_t> drain() {
    std::vector<std::uint64_t> ids;
    for (auto r = sent.try_recv(); r; r = sent.try_recv())
      if (const auto* e = std::get_if<FetchRequest::Events>(&r->value))
        ids.push_back(e->request_id);
    return ids;
  }

  // Needs a target, since it reads events_target without a check; call point_events_panel first.
  void answer(std::uint64_t id, std::vector<core::EventRecord> events) {
    answer_for(*state.events_target, id, std::move(events));
  }
  void answer_for(const core::ObjectRef& target, std::uint64_t id,
                  std::vector<core::EventRecord> events) {
    ASSERT_TRUE(answers.send(FetchResult{FetchResult::Events{std::move(events), target, id}}));
  }

  void age_last_request(std::chrono::seconds by) { clock.advance(by); }

  core::ObjectRef pod{"dev", "Pod", "web", "", "v1", "pods", "shop"};
  core::AppSettings settings;
  platform::async::ManualClock clock;
  ObjectListState state;
  platform::async::Receiver<FetchRequest> sent;
  platform::async::Sender<FetchResult> answers;
  testing::ShellHeadless shell;
};

// The first draw has no target and must stay silent. Of the two draws after it the first sends
// request 1, and the second sees the load in progress and sends nothing.
TEST_F(EventsPanel, NoTargetNoRequestAndOneFirstReadPerTarget) {
  draw();
  EXPECT_TRUE(drain().empty());
  point_events_panel(state, pod);
  draw();
  draw();
  EXPECT_EQ(drain(), std::vector<std::uint64_t>{1});
  EXPECT_EQ(state.events_load.phase, EventsLoad::Phase::Loading);
}

TEST_F(EventsPanel, ASlowReadIsNotOvertakenByTheTimedRefresh) {
  settings.auto_refresh_enabled = true;
  settings.events_refresh_interval_ms = 500;  // read as one second
  point_events_panel(state, pod);
  draw();
  answer(1, {event("Normal", "Pulled", "pulled")});
  draw();
  ASSERT_EQ(state.events_load.phase, EventsLoad::Phase::Loaded);
  EXPECT_EQ(drain(), std::vector<std::uint64_t>{1});

  // Two seconds exceed the one second interval, so the next draw finds the refresh due.
  age_last_request(std::chrono::seconds(2));
  draw();
  EXPECT_EQ(drain(), std::vector<std::uint64_t>{2});  // the refresh, old list still shown
  EXPECT_EQ(state.events_load.phase, EventsLoad::Phase::Loaded);
  // The read takes longer than several intervals: nothing more is sent.
  for (int i = 0; i < 3; ++i) {
    age_last_request(std::chrono::seconds(2));
    draw();
  }
  // Six more seconds have passed with request 2 unanswered. Sending on each interval would pile up
  // requests, and each new id would make the answer on its way stale.
  EXPECT_TRUE(drain().empty());
  answer(2, {event("Warning", "BackOff", "failed"), event("Normal", "Pulled", "pulled")});
  draw();
  EXPECT_EQ(state.events_load.events.size(), 2u);
  // Once answer 2 is in, the timed refresh takes up again, and the next id follows without a gap.
  age_last_request(std::chrono::seconds(2));
  draw();
  EXPECT_EQ(drain(), std::vector<std::uint64_t>{3});
}

// With auto refresh off, a minute passes without a second request. The late answer then has a
// request id that was really sent, but it names the first pod while the panel already points at
// another, so it must not be shown there.
TEST_F(EventsPanel, WithoutAutoRefreshOnlyTheFirstReadAndAnswersForOtherTargetsAreDropped) {
  settings.auto_refresh_enabled = false;
  point_events_panel(state, pod);
  draw();
  age_last_request(std::chrono::seconds(60));
  draw();
  EXPECT_EQ(drain(), std::vector<std::uint64_t>{1});
  core::ObjectRef other = pod;
  other.name = "api";
  point_events_panel(state, other);
  answer_for(pod, 1, {event("Normal", "Old", "for the first target")});
  draw();
  EXPECT_NE(state.events_load.phase, EventsLoad::Phase::Loaded);
}

// The box is found by its id and by hovering, not by fixed coordinates, so the test holds if the
// layout of the panel's top row moves a little.
TEST_F(EventsPanel, TheFilterKeepsEverythingTyped) {
  point_events_panel(state, pod);
  const auto body = [&](platform::ui::Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 400));
    ImGui::Begin("events-test", nullptr, ImGuiWindowFlags_NoDecoration);
    events_panel(frame, state, Language::en, settings);
    ImGui::End();
  };
  shell.frame(body);
  ImGuiID box = 0;
  // Opens the same window by name just to hash the label in it: an id depends on the window it is
  // asked in, so asking elsewhere would give another number.
  shell.frame([&](platform::ui::Frame&) {
    ImGui::Begin("events-test");
    box = ImGui::GetID("###events-filter");
    ImGui::End();
  });
  std::optional<ImVec2> at;
  // Steps the mouse over the right half of the window's top strip and draws a frame at each point,
  // because hovering is known only after the box has been drawn. The first hit is on the left
  // edge, so the click goes 10 further in.
  for (float y = 4; y < 40 && !at; y += 4) {
    for (float x = 500; x < 1000 && !at; x += 8) {
      testing::ShellHeadless::set_mouse(ImVec2(x, y), false);
      shell.frame(body);
      if (GImGui->HoveredId == box) at = ImVec2(x + 10, y);
    }
  }
  ASSERT_TRUE(at);
  shell.click(body, *at);
  // Typed characters go to the box only while it has the keyboard, so a click that missed would
  // otherwise show up as a confusing text mismatch below.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // Well past any fixed buffer, ending in a two-byte letter.
  const std::string typed = std::string(700, 'a') + "\u00e9";
  ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
  shell.frame(body);
  shell.frame(body);
  EXPECT_EQ(state.events_filter, typed);
}

}  // namespace
}  // namespace tarvelin::app
