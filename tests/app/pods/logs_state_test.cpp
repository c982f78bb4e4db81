// The logs tab's state: what its drain keeps of the events, its presets,
// and the live stream task against the fake API server's follow logs.

#include "app/pods/logs_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "platform/async/waker.hpp"
#include "platform/kube/error.hpp"
#include "tests/app/start_presets_of.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/core/history/bridge_fixture.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Tag = LogsStatus::Tag;

// Takes the logs part out of the start presets built from these names and values.
LogsStartPresets env_of(const std::map<std::string, std::string>& values) {
  return testing::start_presets_of(values).logs;
}

// A new LogsState has generation 0, so events built with 0 count as current until a request raises
// it.
LogEvent line(std::uint64_t generation, std::string text) {
  return {generation, LogEvent::Line{std::move(text)}};
}

// Holds the text after the timestamp was split off, so expected values are written without it.
std::vector<std::string> texts(const LogsState& state) {
  std::vector<std::string> out;
  for (const auto& l : state.lines) out.push_back(l.text);
  return out;
}

TEST(LogsDrain, SameTimestampsAreKeptUnlessAResumedStreamReplaysThem) {
  LogsState state;
  // A fresh stream: two lines written in the same instant are both new.
  apply_log_event(state, line(0, "2024-05-01T12:00:00Z first\n"));
  apply_log_event(state, line(0, "2024-05-01T12:00:00Z second\n"));
  apply_log_event(state, line(0, "untimed\n"));
  EXPECT_EQ(texts(state), (std::vector<std::string>{"first", "second", "untimed"}));
  // The untimed line came last but does not clear the cursor, which stays at the newest timestamp
  // seen.
  EXPECT_EQ(state.last_timestamp, "2024-05-01T12:00:00Z");
  EXPECT_EQ(state.status.tag, Tag::Streaming);

  // Resumed at that cursor: the replay up to it goes, what follows stays,
  // also when it shares a timestamp with the line before it.
  state.resume_cursor = state.last_timestamp;
  apply_log_event(state, line(0, "2024-05-01T11:59:59Z older replay\n"));
  // 12:00:00.000Z is the same instant as the cursor 12:00:00Z in another spelling, so it still
  // counts as replayed.
  apply_log_event(state, line(0, "2024-05-01T12:00:00.000Z replay\n"));
  apply_log_event(state, line(0, "2024-05-01T12:00:01Z third\n"));
  // The fourth line repeats the third's 12:00:01 and is kept, because both are past the resume
  // cursor. Comparing with last_timestamp instead would lose it.
  apply_log_event(state, line(0, "2024-05-01T12:00:01Z fourth\n"));
  EXPECT_EQ(texts(state),
            (std::vector<std::string>{"first", "second", "untimed", "third", "fourth"}));

  // Answers of an older request are dropped.
  apply_log_event(state, line(7, "2024-05-01T12:00:02Z stale\n"));
  // Generation 7 differs from the state's 0, and that mismatch alone drops the line, so the count
  // stays at five.
  EXPECT_EQ(state.lines.size(), 5u);
}

TEST(LogsDrain, CapEndedAndHistory) {
  LogsState state;
  // Runs max_log_lines + 1 times, so exactly one line is too many: "0" falls off the front and "1"
  // becomes the oldest.
  for (std::size_t i = 0; i <= max_log_lines; ++i)
    apply_log_event(state, line(0, std::to_string(i)));
  EXPECT_EQ(state.lines.size(), max_log_lines);
  EXPECT_EQ(state.lines.front().text, "1");

  // The end of a stream must not overwrite Paused, or a stream the user stopped would look like
  // one that finished by itself. From Streaming the same event does give Ended.
  state.status = LogsStatus::of(Tag::Paused);
  apply_log_event(state, {0, LogEvent::Ended{}});
  EXPECT_EQ(state.status.tag, Tag::Paused);
  state.status = LogsStatus::of(Tag::Streaming);
  apply_log_event(state, {0, LogEvent::Ended{}});
  EXPECT_EQ(state.status.tag, Tag::Ended);

  core::LogHistory stored;
  stored.lines = {{"2024-05-01T10:00:00Z", "app", "info", "stored one"},
                  {"2024-05-01T10:00:05Z", "app", "info", "stored two"}};
  stored.truncated = true;
  // The braces hold generation, result and hours. Stored lines replace the full buffer left by the
  // loop above instead of being appended, and the cursor moves to the last stored line.
  apply_log_history(state, {0, stored, 6});
  EXPECT_EQ(texts(state), (std::vector<std::string>{"stored one", "stored two"}));
  EXPECT_EQ(state.last_timestamp, "2024-05-01T10:00:05Z");
  EXPECT_EQ(state.status, LogsStatus::history_shown(6, true));
  ASSERT_TRUE(state.scroll_request);
  EXPECT_EQ(state.scroll_request->tag, ScrollRequest::Tag::ToEnd);

  // Only the answer to the newest request counts.
  apply_log_history(state, {3, core::NoBridge{}, 1});
  // Generation 3 does not match 0, so even the "no bridge" result leaves the shown history alone.
  EXPECT_EQ(state.status, LogsStatus::history_shown(6, true));
  apply_log_history(state, {0, core::NoBridge{}, 1});
  EXPECT_EQ(state.status.tag, Tag::HistoryNoCollector);
  apply_log_history(state, {0, core::BridgeFailed{"bridge down"}, 1});
  EXPECT_EQ(state.status, LogsStatus::failed("bridge down"));
  // A negative preset comes back as it went.
  apply_log_history(state, {0, core::LogHistory{}, static_cast<std::uint64_t>(std::int64_t{-1})});
  // The cast sends -1 as 2^64 - 1; turning it back into a signed number gives -1 again, not a huge
  // window.
  EXPECT_EQ(state.status, LogsStatus::history_shown(-1, false));
}

TEST(LogsPresets, EnvironmentChoosesThePodPatternsAndHistoryWindow) {
  auto state = new_logs_state(nullptr, true,
                              env_of({{"TARVELIN_LOGS_POD", "no-slash"},
                                      {"TARVELIN_POD", "shop/web/app"},
                                      {"TARVELIN_LOGS_SEARCH", "err"},
                                      {"TARVELIN_LOGS_HISTORY", "6"}}));
  // "no-slash" cannot be split into namespace and pod, so TARVELIN_POD is used instead; its third
  // part names the container.
  EXPECT_EQ(state.preset_pod, (PodRef{"shop", "web", std::string("app")}));
  EXPECT_EQ(state.search_text, "err");
  EXPECT_EQ(state.history_hours_preset, 6);

  // With no usable number there is no history window, and with streaming off, opening the pod
  // starts nothing and shows Paused.
  for (const auto& [value, streaming, expected] :
       {std::tuple{"abc", false, Tag::Paused}, std::tuple{"", false, Tag::Paused}}) {
    auto other = new_logs_state(nullptr, streaming, env_of({{"TARVELIN_LOGS_HISTORY", value}}));
    EXPECT_FALSE(other.history_hours_preset) << value;
    open_pod_logs(other, "prod", "shop", "web", std::nullopt);
    EXPECT_EQ(other.status.tag, expected) << value;
  }
  // A plus sign and negative numbers are accepted; a number beyond 64 bits or with a trailing
  // letter is refused whole, not clamped or cut.
  EXPECT_EQ(parse_history_hours("+48"), 48);
  EXPECT_EQ(parse_history_hours("-1"), -1);
  EXPECT_EQ(parse_history_hours("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parse_history_hours("6h"), std::nullopt);
}

TEST(LogsPresets, RequestsWithoutAPodDoNothing) {
  LogsState state;
  start_log_stream(state);
  fetch_log_history(state, 6);
  EXPECT_EQ(state.status.tag, Tag::Idle);
  // Both calls return before they raise the generation, so a request without a pod cannot make a
  // running one stale.
  EXPECT_EQ(state.generation, 0u);
}

// Drains until the condition holds or 10 s pass.
bool drain_logs_until(LogsState& state, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Background tasks hand over events that reach the state through this drain, so the condition
    // is tested after it and not before.
    drain_log_lines(state);
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // A timeout gives false, so the caller's assertion fails instead of the test hanging.
  return false;
}

class LiveLogs : public test::AccessTest {
 protected:
  LiveLogs() {
    // Opening a pod by context "prod" needs this entry, which leads to the fake server.
    write_kubeconfig({test::context_on("prod", fake)}, "prod");
    // The annotation names the second container, so a test can tell the default container from the
    // first in the list.
    json pod = {{"apiVersion", "v1"},
                {"kind", "Pod"},
                {"metadata",
                 {{"name", "web"},
                  {"namespace", "shop"},
                  {"annotations", {{"kubectl.kubernetes.io/default-container", "sidecar"}}}}},
                {"spec", {{"containers", {{{"name", "app"}}, {{"name", "sidecar"}}}}}}};
    fake.add_object(pod);
    // Replacing the metadata also drops the annotation, which leaves "bare" with neither a default
    // container nor a list to choose from.
    json bare = pod;
    bare["metadata"] = {{"name", "bare"}, {"namespace", "shop"}};
    bare["spec"]["containers"] = json::array();
    fake.add_object(bare);
    // Streaming is on and no history window is set, so open_pod_logs starts a live stream at once.
    state = new_logs_state(nullptr, true, env_of({}));
  }

  bool drain_until(const std::function<bool()>& condition) {
    return drain_logs_until(state, condition);
  }

  // Keeps the log reads apart from the other requests, such as the pod lookup that finds the
  // container.
  std::vector<test::RecordedRequest> log_reads() const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : fake.requests())
      if (r.path.ends_with("/log")) out.push_back(r);
    return out;
  }

  // Declared before state and therefore destroyed after it, so the server outlives the state whose
  // stream may still be reading from it.
  test::FakeKube fake;
  LogsState state;
};

TEST_F(LiveLogs, FollowsTheDefaultContainerThenResumesAfterItsCursor) {
  // Starting ten seconds back keeps t0 and t0 + 1s in the past when the stream is resumed.
  const auto t0 = std::chrono::system_clock::now() - 10s;
  test::append_pod_log(fake, "shop", "web", "sidecar", "boot\n", t0);
  open_pod_logs(state, "prod", "shop", "web", std::nullopt);
  ASSERT_TRUE(drain_until([&] { return state.lines.size() == 1; }));
  // No container was given: the lookup took it from the annotation and also filled the list with
  // both names.
  EXPECT_EQ(state.container, "sidecar");
  EXPECT_EQ(state.containers.size(), 2u);
  EXPECT_EQ(state.status.tag, Tag::Streaming);
  // Both lines carry one timestamp. On this fresh stream they are new, and after the resume they
  // sit exactly at the cursor.
  test::append_pod_log(fake, "shop", "web", "sidecar", "same instant a\nsame instant b\n", t0 + 1s);
  ASSERT_TRUE(drain_until([&] { return state.lines.size() == 3; }));
  test::end_pod_log_follows(fake, "shop", "web", "sidecar");
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Ended; }));

  auto reads = log_reads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].query_value("container"), "sidecar");
  EXPECT_EQ(reads[0].query_value("follow"), "true");
  EXPECT_EQ(reads[0].query_value("timestamps"), "true");
  EXPECT_EQ(reads[0].query_value("tailLines"), "100");
  // There is no cursor yet, so the first read limits itself by tailLines and not by time.
  EXPECT_FALSE(reads[0].has_query("sinceTime"));

  // Live again: from the cursor, without a tail; the replayed lines at the
  // cursor are not shown twice.
  const std::string cursor = *state.last_timestamp;
  // The cursor was copied beforehand because the next line moves last_timestamp on, and the query
  // below must be compared with the value used here.
  start_log_stream(state);
  test::append_pod_log(fake, "shop", "web", "sidecar", "after resume\n");
  // Four and not six: the read starts at the cursor itself, so the two lines of that instant may
  // come again and must be dropped.
  ASSERT_TRUE(drain_until([&] { return state.lines.size() == 4; }));
  EXPECT_EQ(texts(state),
            (std::vector<std::string>{"boot", "same instant a", "same instant b", "after resume"}));
  reads = log_reads();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].query_value("sinceTime"), cursor);
  EXPECT_FALSE(reads[1].has_query("tailLines"));

  // Pausing stops the stream on the server side too.
  cancel_log_request(state);
  // The server notices the closed connection a little later, so the follower count is polled
  // rather than read once.
  EXPECT_TRUE(
      drain_until([&] { return test::pod_log_followers(fake, "shop", "web", "sidecar") == 0; }));
}

TEST_F(LiveLogs, AnOpenStreamOfASilentContainerIsLiveBeforeItsFirstLine) {
  open_pod_logs(state, "prod", "shop", "web", std::string("app"));
  // Nothing has been written to this container, so Streaming can come only from the opened stream
  // and not from a first line.
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Streaming; }));
  EXPECT_TRUE(state.lines.empty());
  EXPECT_EQ(test::pod_log_followers(fake, "shop", "web", "app"), 1);
  test::append_pod_log(fake, "shop", "web", "app", "late first line\n");
  ASSERT_TRUE(drain_until([&] { return state.lines.size() == 1; }));
  EXPECT_EQ(state.status.tag, Tag::Streaming);
}

TEST_F(LiveLogs, FailuresBeforeTheStreamOpensAreReported) {
  open_pod_logs(state, "prod", "shop", "bare", std::nullopt);
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Error; }));
  EXPECT_EQ(state.status.error, "pod has no container");

  open_pod_logs(state, "prod", "shop", "web", std::string("app"));
  // Replaces the cursor after opening, because the next start reads it; the stream just opened
  // becomes stale when that start raises the generation.
  state.last_timestamp = "yesterday";
  start_log_stream(state);
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Error; }));
  // rfind from position 0 that returns 0 is a prefix test; the parser's reason after the colon is
  // left open.
  EXPECT_EQ(state.status.error.rfind("Invalid log cursor yesterday: ", 0), 0u)
      << state.status.error;

  open_pod_logs(state, "nowhere", "shop", "web", std::string("app"));
  // Opening must clear the former Error first; otherwise this wait would end at once on the cursor
  // message and the next check would fail.
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Error; }));
  EXPECT_NE(state.status.error.find("nowhere"), std::string::npos) << state.status.error;

  // A read the API server refuses shows the server's message as a sentence.
  open_pod_logs(state, "prod", "shop", "web", std::string("nope"));
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Error; }));
  EXPECT_EQ(state.status.error, "Container nope is not valid for pod web.");
  open_pod_logs(state, "prod", "shop", "web", std::string("app"));
  // previous is set after opening and takes effect with the restart below, which asks for the log
  // of a terminated container that the fake does not have.
  state.previous = true;
  start_log_stream(state);
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Error; }));
  EXPECT_EQ(state.status.error, "Previous terminated container \"app\" in pod \"web\" not found.");

  // A pod that is gone is refused at the container lookup: the same sentence form.
  open_pod_logs(state, "prod", "shop", "gone", std::nullopt);
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Error; }));
  EXPECT_EQ(state.status.error, "Pods \"gone\" not found.");
}

TEST_F(LiveLogs, AnotherPodsLateLinesNeverAppear) {
  open_pod_logs(state, "prod", "shop", "web", std::string("app"));
  // Waits until the first stream really follows on the server. Without this the old line might
  // never be sent, and the test would pass without proving anything.
  ASSERT_TRUE(
      drain_until([&] { return test::pod_log_followers(fake, "shop", "web", "app") == 1; }));
  open_pod_logs(state, "prod", "shop", "web", std::string("sidecar"));
  test::append_pod_log(fake, "shop", "web", "app", "old pod line\n");
  test::append_pod_log(fake, "shop", "web", "sidecar", "new pod line\n");
  // Ends at the first line from either container, so a leaked "old pod line" that arrived first
  // would show up in the comparison.
  ASSERT_TRUE(drain_until([&] { return !state.lines.empty(); }));
  EXPECT_EQ(texts(state), (std::vector<std::string>{"new pod line"}));
}

class StoredLogs : public test::BridgeTest {
 protected:
  // Makes the history bridge findable through the fake cluster, which the state's requests depend
  // on.
  StoredLogs() { test::install_fake_collector(fake_, bridge_); }

  bool drain_until(const std::function<bool()>& condition) {
    return drain_logs_until(state, condition);
  }
  // Checks the hours as well as the tag, so a window still shown from an earlier request does not
  // satisfy the wait.
  bool shown(std::int64_t hours) {
    return drain_until(
        [&] { return state.status.tag == Tag::HistoryShown && state.status.hours == hours; });
  }

  // Counts the repaints that background tasks ask for; tests use it to learn that a task has
  // finished without looking at the state.
  std::shared_ptr<platform::async::CountingWaker> waker =
      std::make_shared<platform::async::CountingWaker>();
  LogsState state;
};

TEST_F(StoredLogs, ThePresetWindowIsReadThroughTheBridge) {
  bridge_.set_answer("/v1/logs", R"({"lines":[{"at":"2024-05-01T10:00:00Z","container":"app",
    "level":"info","message":"stored one"}],"truncated":true,"generatedAt":"g","errors":[]})");
  state = new_logs_state(waker, true, env_of({{"TARVELIN_LOGS_HISTORY", "6"}}));
  open_pod_logs(state, "ctx", "shop", "web-0", std::string("app"));
  // The preset window takes the place of the live stream although streaming is on, and the status
  // changes before any answer is there.
  EXPECT_EQ(state.status, LogsStatus::loading_history(6));
  ASSERT_TRUE(shown(6)) << state.status.error;
  EXPECT_TRUE(state.status.truncated);
  EXPECT_EQ(texts(state), (std::vector<std::string>{"stored one"}));
  EXPECT_EQ(state.last_timestamp, "2024-05-01T10:00:00Z");
  EXPECT_GE(waker->immediate_count(), 1u);
  // 6 hours become 6 * 3600 = 21600 seconds.
  EXPECT_EQ(bridge_.requests().back().target,
            "/v1/logs?namespace=shop&pod=web-0&container=app&since_seconds=21600&limit=5000");

  // An absurd window is clamped before it is turned into seconds.
  fetch_log_history(state, INT64_MAX);
  // The status keeps the hours as asked, while the request below carries max_history_hours * 3600.
  // Multiplying INT64_MAX by 3600 directly would overflow.
  ASSERT_TRUE(shown(INT64_MAX)) << state.status.error;
  EXPECT_EQ(bridge_.requests().back().target,
            "/v1/logs?namespace=shop&pod=web-0&container=app&since_seconds=" +
                std::to_string(max_history_hours * 3600) + "&limit=5000");

  bridge_.set_mode(test::FakeBridgeMode::Forbidden);
  fetch_log_history(state, 1);
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::Error; }));
  EXPECT_EQ(state.status.error,
            "The history bridge answered 403 Forbidden: this token may not read history");

  // A cluster without the collector's Secret has no bridge.
  test::FakeKube bare;
  // The same context name now leads to a cluster where no collector was installed.
  write_kubeconfig({test::context_on("ctx", bare)}, "ctx");
  // Without clearing, what was learnt about "ctx" from the first cluster could still be used and
  // hide the change.
  core::clear_bridge_tables();
  fetch_log_history(state, 1);
  ASSERT_TRUE(drain_until([&] { return state.status.tag == Tag::HistoryNoCollector; }));
}

TEST_F(StoredLogs, AnOlderRequestsLateAnswerIsNotShown) {
  state = new_logs_state(waker, true, env_of({}));
  // No container is given, so the expected query below has no container parameter.
  open_pod_logs(state, "ctx", "shop", "web-0", std::nullopt);
  bridge_.set_mode(test::FakeBridgeMode::Slow);
  fetch_log_history(state, 1);
  while (bridge_.slow_waiting() < 1) std::this_thread::yield();
  // The one-hour request already waits inside the bridge, so the change of mode affects the
  // six-hour request and leaves the first one held.
  bridge_.set_mode(test::FakeBridgeMode::Normal);
  fetch_log_history(state, 6);
  ASSERT_TRUE(shown(6)) << state.status.error;
  EXPECT_EQ(bridge_.requests().back().target,
            "/v1/logs?namespace=shop&pod=web-0&since_seconds=21600&limit=5000");
  // Read before the release, so the late task's repaint is sure to be counted above this number.
  const std::size_t repaints = waker->immediate_count();
  bridge_.release_slow();
  // The repaint shows that the old task has run to its end; the drain after it then finds a stale
  // generation, and the six-hour status must stand.
  ASSERT_TRUE(waker->wait_for(repaints + 1, 10s));
  drain_log_lines(state);
  EXPECT_EQ(state.status, LogsStatus::history_shown(6, false));
}

TEST_F(StoredLogs, AViewerClosedBeforeTheAnswerLosesNothingButTheAnswer) {
  bridge_.set_mode(test::FakeBridgeMode::Slow);
  {
    // The state lives in this inner block and is destroyed while its request is still held by the
    // bridge, so the answer later has no receiver.
    auto closing = new_logs_state(waker, true, env_of({}));
    open_pod_logs(closing, "ctx", "shop", "web-0", std::nullopt);
    fetch_log_history(closing, 1);
    while (bridge_.slow_waiting() < 1) std::this_thread::yield();
  }
  const std::size_t repaints = waker->immediate_count();
  bridge_.release_slow();
  // The task still ends normally: it asks its repaint after the failed send.
  EXPECT_TRUE(waker->wait_for(repaints + 1, 10s));
}

}  // namespace
}  // namespace tarvelin::app
