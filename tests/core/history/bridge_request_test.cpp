// Bridge requests end to end: the fake API server opens a real port-forward
// to the fake bridge, which answers over HTTP/1.1.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

#include "core/cluster/k8s_client.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/history_query.hpp"
#include "platform/async/waker.hpp"
#include "tests/core/history/bridge_fixture.hpp"

namespace tarvelin::core {
namespace {

using test::failure_of;

// Shared by the installed fake pod and by get, so that the forward asks for a pod the fake API
// server knows.
constexpr std::string_view pod_name = "tarvelin-collector-7d9f8-abcde";

// Builds a complete HTTP/1.1 answer with a Content-Length that matches the body: raw("299
// Whatever", "ok") announces 2 bytes. Cases about other ways of ending a body, such as chunks or
// the end of the connection, write their bytes by hand instead.
std::string raw(std::string_view status_line, std::string_view body) {
  return "HTTP/1.1 " + std::string(status_line) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

class BridgeRequest : public test::BridgeTest {
 protected:
  // The base constructor has already written the kubeconfig and emptied the tables, and its
  // members fake_ and bridge_ exist by now, so the collector can be installed on them here.
  BridgeRequest() { test::install_fake_collector(fake_, bridge_, std::string(pod_name)); }

  // bridge_get of the logs path, whose answer the case sets raw.
  std::variant<std::string, BridgeError> get(std::string token = "s3cret-token",
                                             std::string path = "/v1/logs?namespace=a&pod=b") {
    // Pod and token are passed in directly, so no Secret is read and no pod is looked up. A case
    // can thus send a token or a path that a normal query would not produce.
    auto got = run(bridge_get("ctx", std::string(pod_name), std::move(token), std::move(path)));
    EXPECT_TRUE(got) << got.error();
    // A run that did not finish becomes a BridgeError with its own text, which keeps message_of
    // usable and cannot match an expected answer.
    return got ? std::move(*got) : std::variant<std::string, BridgeError>{BridgeError{"no run"}};
  }
};

// The prefix keeps a body from being mistaken for an error with the same words. Only 80 bytes are
// kept, because one case returns a body as long as bridge_body_limit and a failed comparison would
// print all of it.
std::string message_of(const std::variant<std::string, BridgeError>& got) {
  if (auto* error = std::get_if<BridgeError>(&got)) return error->message;
  return "(body) " + std::get<std::string>(got).substr(0, 80);
}

TEST_F(BridgeRequest, EveryReadDecodesTheBridgesAnswerWithTheContextWritten) {
  // The three answers name their contexts "elsewhere", nothing and "x", and each must come out as
  // "ctx": the context asked for replaces what the bridge wrote. The answer also carries an
  // unknown key, which must be ignored, and a null rate, which must become an absent value and not
  // zero.
  bridge_.set_answer(
      "/v1/metrics",
      R"({"series":[{"context":"elsewhere","namespace":"shop","kind":"Pod","name":"web-0",
    "points":[{"at":"2026-01-01T10:00:00Z","cpuMillicores":250,"memoryBytes":1048576,"netRxBytesPerSecond":null}]}],
    "generatedAt":"2026-01-01T10:00:05Z","errors":["sampler lagging"],"newerKey":{"x":[1,2]}})");
  bridge_.set_answer("/v1/timeline",
                     R"({"entries":[{"context":"","namespace":"shop","at":"2026-01-01T10:00:00Z",
    "lane":"restart","severity":"warning","object":"Pod/web-0","title":"Restarted","detail":"OOMKilled","count":2}],
    "generatedAt":"g","errors":[]})");
  bridge_.set_answer("/v1/scans",
                     R"({"context":"x","rules":[],"buckets":[],"bucketSeconds":3600,"cycles":4,
    "truncated":false,"generatedAt":"g","errors":[]})");

  auto metrics = run(query_metrics("ctx", metrics_query(HistoryKind::Pod, "shop", "web-0", 3600)));
  ASSERT_TRUE(metrics) << metrics.error();
  EXPECT_EQ(metrics->context, "ctx");
  auto* history = std::get_if<MetricHistory>(&metrics->outcome);
  ASSERT_NE(history, nullptr) << failure_of(metrics->outcome);
  // Asserted and not merely expected, since the lines below index into the series.
  ASSERT_EQ(history->series.size(), 1u);
  EXPECT_EQ(history->series[0].context, "ctx");
  EXPECT_EQ(history->series[0].points[0].cpu_millicores, 250.0);
  EXPECT_FALSE(history->series[0].points[0].net_rx_bytes_per_second.has_value());
  EXPECT_EQ(history->errors, std::vector<std::string>{"sampler lagging"});

  const auto seen = bridge_.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The whole head is compared byte for byte, which fixes the order of the query parameters and
  // the headers, as well as the fixed host name sent in place of the pod's.
  EXPECT_EQ(seen[0].head,
            "GET /v1/metrics?kind=Pod&namespace=shop&name=web-0&since_seconds=3600 HTTP/1.1\r\n"
            "host: tarvelin-collector\r\n"
            "authorization: Bearer s3cret-token\r\n"
            "connection: close\r\n\r\n");

  // The namespaces are joined with a comma and then escaped as one value: "shop,a b" becomes
  // shop%2Ca%20b, with %20 for the space and not a plus sign.
  auto timeline = run(query_timeline("ctx", states_query({"shop", "a b"}, 600)));
  ASSERT_TRUE(timeline);
  auto* entries = std::get_if<HistoryTimeline>(&timeline->outcome);
  ASSERT_NE(entries, nullptr) << failure_of(timeline->outcome);
  ASSERT_EQ(entries->entries.size(), 1u);
  EXPECT_EQ(entries->entries[0].context, "ctx");
  EXPECT_EQ(bridge_.requests().back().target,
            "/v1/timeline?since_seconds=600&namespaces=shop%2Ca%20b");

  auto scans = run(query_scans("ctx", 86400));
  ASSERT_TRUE(scans);
  auto* scan = std::get_if<ScanHistory>(&scans->outcome);
  ASSERT_NE(scan, nullptr) << failure_of(scans->outcome);
  EXPECT_EQ(scan->context, "ctx");
  EXPECT_EQ(scan->cycles, 4);

  // The empty answers of the other paths decode too, each over its own forward.
  auto states = run(query_pod_states("ctx", states_query({}, 0)));
  // Each run ends before the next begins, so the bridge logs the requests in source order.
  auto sizing = run(query_sizing("ctx", SizingQuery{"shop", 604800}));
  auto trends = run(query_trends("ctx", TrendsQuery{"", 604800, HistoryKind::Node}));
  auto logs = run(query_logs("ctx", LogsQuery{"shop", "web-0", "", 7200, 5000}));
  ASSERT_TRUE(states && sizing && trends && logs);
  EXPECT_TRUE(std::holds_alternative<PodStateBands>(states->outcome))
      << failure_of(states->outcome);
  EXPECT_TRUE(std::holds_alternative<SizingHistory>(sizing->outcome))
      << failure_of(sizing->outcome);
  EXPECT_TRUE(std::holds_alternative<TrendsHistory>(trends->outcome))
      << failure_of(trends->outcome);
  EXPECT_TRUE(std::holds_alternative<LogHistory>(logs->outcome)) << failure_of(logs->outcome);
  // With the three reads above, the order is metrics, timeline, scans, pod states, sizing, trends
  // and logs. Index 5 is therefore the trends request and index 6 the logs request.
  const auto all = bridge_.requests();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[6].target, "/v1/logs?namespace=shop&pod=web-0&since_seconds=7200&limit=5000");
  EXPECT_EQ(all[5].target, "/v1/trends?kind=Node&since_seconds=604800");
  // One Secret read and one pod list served all seven: the endpoint was cached.
  EXPECT_EQ(api_calls("/secrets/tarvelin-bridge"), 1);
  EXPECT_EQ(api_calls("/portforward"), 7);
}

TEST_F(BridgeRequest, StatusesBodiesAndLimits) {
  // The largest body that is still accepted. The cases add a single byte to it to cross the limit.
  const std::string exact(bridge_body_limit, 'x');
  // The expected texts hold several rules at once. The reason phrase is looked up from the code
  // and not taken from the bridge, so "500 Oops" is shown as 500 Internal Server Error. White
  // space around an error body is trimmed, a no-break space included, and each invalid byte
  // becomes one U+FFFD, written as EF BF BD. The length limit comes before the status: a 500 with
  // too long a body reports the limit.
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;  // message, or "(body) " and the body's start
  } cases[] = {
      {"204 is success", raw("204 No Content", ""), "(body) "},
      {"299 is success", raw("299 Whatever", "ok"), "(body) ok"},
      {"300 with nothing to say", raw("300 Multiple Choices", ""),
       "The history bridge answered 300 Multiple Choices"},
      {"404 with a line", raw("404 Not Found", "not found\n"),
       "The history bridge answered 404 Not Found: not found"},
      {"500 with white space only", raw("500 Oops", " \r\n\t\u00a0"),
       "The history bridge answered 500 Internal Server Error"},
      {"unknown code", raw("599 Custom", ""),
       "The history bridge answered 599 <unknown status code>"},
      {"invalid UTF-8 in an error body", raw("502 Bad Gateway", "bad \xff\xfe end"),
       "The history bridge answered 502 Bad Gateway: bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "(body) abcde"},
      {"body to the end of the connection", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil-eof",
       "(body) until-eof"},
      {"exactly the limit", raw("200 OK", exact), "(body) " + exact.substr(0, 80)},
      {"one byte over the limit", raw("200 OK", exact + "x"),
       "The history bridge's answer could not be read: length limit exceeded"},
      {"over the limit on an error status", raw("500 Internal Server Error", exact + "x"),
       "The history bridge's answer could not be read: length limit exceeded"},
      {"closed without an answer", "", "The history bridge did not answer: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer of the case before; the path in get's default argument starts with the
    // same /v1/logs.
    bridge_.set_raw_answer("/v1/logs", c.answer);
    const std::string got = message_of(get());
    // Only the case of a connection closed without an answer gets here. Its message ends in the
    // transport's own words, which are not fixed, so just the start is compared. The 204 case also
    // has no body text to show, but "(body) " does not end in a colon and a space, so it is
    // compared in full.
    if (c.expected.ends_with(": ") && c.answer.empty()) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// The request is built before the forward is opened. A line feed in the token would end the header
// line early, and a space in the path would split the request line; both are refused while nothing
// has yet left the client.
TEST_F(BridgeRequest, RequestsThatCannotBeBuiltAreNeverSent) {
  EXPECT_EQ(message_of(get("line\nfeed")),
            "Could not build the request: the token holds a byte not allowed in a header value");
  EXPECT_EQ(message_of(get("s3cret-token", "/v1/logs?a b")),
            "Could not build the request: the path is not a valid request target");
  EXPECT_TRUE(bridge_.requests().empty());
  // The API server saw no port-forward either, so the refusal came before any connection and not
  // from the bridge.
  EXPECT_EQ(api_calls("/portforward"), 0);
  // An empty token is sent as "Bearer " and the bridge refuses it.
  EXPECT_EQ(message_of(get("")),
            "The history bridge answered 401 Unauthorized: missing or wrong bearer token");
  // Index 0 is the first request the bridge has seen in this test, because the two refused ones
  // never arrived.
  EXPECT_NE(bridge_.requests().at(0).head.find("authorization: Bearer \r\n"), std::string::npos);
}

// The token is a header field value: a tab may go out, DEL may not.
TEST_F(BridgeRequest, ATabInTheTokenIsSentAndDelIsNot) {
  // The 401 is the proof of sending: only a bridge that received the altered token can call it
  // wrong.
  EXPECT_EQ(message_of(get("s3cret\ttoken")),
            "The history bridge answered 401 Unauthorized: missing or wrong bearer token");
  ASSERT_EQ(bridge_.requests().size(), 1u);
  EXPECT_NE(bridge_.requests()[0].head.find("authorization: Bearer s3cret\ttoken\r\n"),
            std::string::npos);
  // The escape \x7F ends before the t, which is not a hexadecimal digit. A letter from a to f in
  // that place would be read as part of the escape.
  EXPECT_EQ(message_of(get("s3cret\x7Ftoken")),
            "Could not build the request: the token holds a byte not allowed in a header value");
  // Still the one request from the tab, so the token with DEL stopped before sending.
  EXPECT_EQ(bridge_.requests().size(), 1u);
}

// Two sources can answer 403 and they are treated differently. A refusal by the bridge fails the
// read and drops the cached endpoint; a refusal by the API server to open the forward also marks
// the context as forbidden.
TEST_F(BridgeRequest, ForbiddenByTheBridgeOrByTheApiServer) {
  bridge_.set_mode(test::FakeBridgeMode::Forbidden);
  auto by_bridge = run(query_sizing("ctx", SizingQuery{"", 3600}));
  ASSERT_TRUE(by_bridge);
  EXPECT_EQ(failure_of(by_bridge->outcome),
            "The history bridge answered 403 Forbidden: this token may not read history");
  // The mark stands for the API server's refusal, so the bridge's own 403 must not set it.
  EXPECT_FALSE(bridge_forbidden_recently("ctx"));
  // Without the cached endpoint the next read starts from the Secret again, and so picks up a
  // token that was changed in the meantime.
  EXPECT_FALSE(cached_bridge_endpoint("ctx").has_value());

  bridge_.set_mode(test::FakeBridgeMode::Normal);
  // The pattern ends in $, so it hits the forward's path and leaves the Secret and the pod list
  // alone. The failure then falls on the last step before the bridge.
  fake_.fail("GET", "/portforward$", 403, "Forbidden", "cannot create pods/portforward", 1);
  auto by_server = run(query_metrics("ctx", metrics_query(HistoryKind::Node, "", "node-1", 60)));
  ASSERT_TRUE(by_server);
  const std::string text = failure_of(by_server->outcome);
  EXPECT_TRUE(text.starts_with("Could not open a port-forward to the history bridge: ")) << text;
  // The API server's own sentence has to survive inside the message, as it names the right that is
  // missing.
  EXPECT_NE(text.find("cannot create pods/portforward"), std::string::npos) << text;
  EXPECT_TRUE(bridge_forbidden_recently("ctx"));

  // The next completed call decides the mark again.
  auto after = run(query_metrics("ctx", metrics_query(HistoryKind::Node, "", "node-1", 60)));
  ASSERT_TRUE(after);
  EXPECT_TRUE(std::holds_alternative<MetricHistory>(after->outcome)) << failure_of(after->outcome);
  EXPECT_FALSE(bridge_forbidden_recently("ctx"));
}

TEST_F(BridgeRequest, MalformedAnswersGiveTheJsonText) {
  bridge_.set_mode(test::FakeBridgeMode::Malformed);
  auto got = run(query_trends("ctx", TrendsQuery{"shop", 604800, HistoryKind::Pod}));
  ASSERT_TRUE(got);
  const std::string text = failure_of(got->outcome);
  EXPECT_TRUE(text.starts_with("The history bridge's answer is not the expected JSON: ")) << text;
  // The position belongs to the message, but the column depends on the fake's malformed text, so
  // it is left open here.
  EXPECT_NE(text.find(" at line 1 column "), std::string::npos) << text;
  // An answer that cannot be decoded drops the endpoint, just like a refusal by the bridge does.
  EXPECT_FALSE(cached_bridge_endpoint("ctx").has_value());

  bridge_.set_mode(test::FakeBridgeMode::Normal);
  bridge_.set_raw_answer("/v1/scans", raw("200 OK", ""));
  auto empty = run(query_scans("ctx", 3600));
  ASSERT_TRUE(empty);
  EXPECT_EQ(
      failure_of(empty->outcome),
      "The history bridge's answer is not the expected JSON: EOF while parsing a value at line 1 "
      "column 0");

  // A bucket length no collector uses fails the read, before any view steps through it.
  bridge_.set_answer("/v1/scans", R"({"rules":[],"buckets":[],"bucketSeconds":9223372036854775807,)"
                                  R"("cycles":4,"truncated":false,"generatedAt":"g","errors":[]})");
  // The number is the largest signed 64-bit value, so it parses and only the range check can
  // refuse it. The column is that of its last digit: 41 characters stand before it, and its 19
  // digits end at column 60.
  auto huge = run(query_scans("ctx", 3600));
  ASSERT_TRUE(huge);
  EXPECT_EQ(failure_of(huge->outcome),
            "The history bridge's answer is not the expected JSON: invalid value: integer "
            "`9223372036854775807`, expected i64 up to 63072000 at line 1 column 60");

  // A figure no resource can have fails the read too, naming the figure and the bound
  // (the column is the end of the number, by python3's str.index).
  bridge_.set_answer(
      "/v1/metrics",
      R"({"series":[{"context":"c","namespace":"shop","kind":"Pod","name":"web-0","points":[)"
      R"({"at":"2026-01-01T10:00:00Z","cpuMillicores":1.7e308,"memoryBytes":1048576}]}],)"
      R"("generatedAt":"g","errors":[]})");
  auto figure = run(query_metrics("ctx", metrics_query(HistoryKind::Pod, "shop", "web-0", 3600)));
  ASSERT_TRUE(figure);
  EXPECT_EQ(failure_of(figure->outcome),
            "The history bridge's answer is not the expected JSON: invalid value: floating point "
            "`1.7e+308`, expected f64 from 0 to 1000000000 at line 1 column 135");
}

// The time is the manual clock's, so both deadlines pass without real waiting. Each case is
// stepped to one second before its limit and then onto it, which fixes the limit from both sides.
TEST_F(BridgeRequest, ABridgeThatNeverAnswersMeetsTheDeadline) {
  bridge_.set_mode(test::FakeBridgeMode::Slow);
  // The operation is kept as a function, so that its coroutine is created only when its case is
  // reached.
  struct Case {
    const char* name;
    std::chrono::seconds deadline;
    std::function<boost::asio::awaitable<std::string>()> start;
  } cases[] = {
      {"metrics, 8 s", std::chrono::seconds(8),
       []() -> boost::asio::awaitable<std::string> {
         auto op = query_metrics("ctx", metrics_query(HistoryKind::Pod, "shop", "web-0", 60));
         auto got = co_await std::move(op);
         co_return failure_of(got.outcome);
       }},
      {"sizing, 30 s", std::chrono::seconds(30),
       []() -> boost::asio::awaitable<std::string> {
         auto op = query_sizing("ctx", SizingQuery{"", 3600});
         auto got = co_await std::move(op);
         co_return failure_of(got.outcome);
       }},
  };
  // The bridge goes on holding the request of a case that timed out, since nothing is released
  // until the end. The second case must therefore wait for a count of 2.
  int waiting = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Spawned and not run, because this thread has to move the clock while the read is still
    // waiting.
    auto task = platform::async::spawn(runtime(), c.start());
    // The request reaches the bridge and waits there; then time runs out.
    ++waiting;
    while (bridge_.slow_waiting() < waiting) std::this_thread::yield();
    // The deadline's sleeper must be registered before the clock moves. An advance made too early
    // would not count towards it, and the join below would then wait for a deadline that never
    // comes.
    ASSERT_TRUE(test::bridge_test_clock().wait_for_sleepers(1, std::chrono::seconds(10)));
    advance(c.deadline - std::chrono::seconds(1));
    // After 7 of 8 s, or 29 of 30 s, the sleeper is still there, so the deadline has not fired
    // early.
    EXPECT_EQ(test::bridge_test_clock().sleepers(), 1u);
    advance(std::chrono::seconds(1));
    auto text = run(task.join());
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "The history bridge did not answer within " +
                         std::to_string(c.deadline.count()) + " s");
    // A timeout drops the endpoint, so the next read looks for the pod afresh, but it says nothing
    // about rights and leaves no mark.
    EXPECT_FALSE(cached_bridge_endpoint("ctx").has_value());
    EXPECT_FALSE(bridge_forbidden_recently("ctx"));
  }
  // Lets go the requests of both cases, which the bridge still holds.
  bridge_.release_slow();
}

TEST_F(BridgeRequest, LogHistoryTaskSendsOneAnswerEvenToAViewerThatClosed) {
  bridge_.set_answer("/v1/logs", R"({"lines":[{"at":"2026-01-01T10:00:00Z","container":"app",
    "level":"error","message":"stored"}],"truncated":true,"generatedAt":"g","errors":[]})");
  auto waker = std::make_shared<platform::async::CountingWaker>();
  // 2^63 + 5 is above the largest signed 64-bit value and cannot be held exactly by a double, so
  // an identifier that passed through either type would come back changed.
  constexpr std::uint64_t big = (std::uint64_t{1} << 63) + 5;
  // The last two values end up in the message's request and hours. They differ by one, so the
  // checks below would notice if they were swapped.
  const LogHistoryRequest request{"ctx", "shop", "web-0", "app", 21600, 5000, big, big + 1};

  auto channel = platform::async::make_channel<LogHistoryMessage>();
  ASSERT_TRUE(run(log_history_task(channel.sender, waker, request)));
  auto got = channel.receiver.try_recv();
  ASSERT_TRUE(got);
  // Both numbers are handed back untouched, which lets a viewer tell which of its requests an
  // answer belongs to.
  EXPECT_EQ(got->request, big);
  EXPECT_EQ(got->hours, big + 1);
  auto* history = std::get_if<LogHistory>(&got->outcome);
  ASSERT_NE(history, nullptr) << failure_of(got->outcome);
  ASSERT_EQ(history->lines.size(), 1u);
  EXPECT_EQ(history->lines[0].message, "stored");
  EXPECT_TRUE(history->truncated);
  EXPECT_FALSE(channel.receiver.try_recv()) << "exactly one message";
  // One message, one repaint: the viewer is woken once for the answer.
  EXPECT_EQ(waker->immediate_count(), 1u);
  EXPECT_EQ(bridge_.requests().back().target,
            "/v1/logs?namespace=shop&pod=web-0&container=app&since_seconds=21600&limit=5000");

  // The viewer goes away while the bridge is still thinking: the answer is
  // dropped and the task still ends normally, with its repaint asked.
  bridge_.set_mode(test::FakeBridgeMode::Slow);
  // The receiver sits in an optional so that it can be destroyed at a chosen moment while the task
  // still holds the sender.
  std::optional<platform::async::Receiver<LogHistoryMessage>> viewer;
  auto closing = platform::async::make_channel<LogHistoryMessage>();
  viewer.emplace(std::move(closing.receiver));
  auto task = platform::async::spawn(runtime(),
                                     log_history_task(std::move(closing.sender), waker, request));
  while (bridge_.slow_waiting() < 1) std::this_thread::yield();
  // The order matters. The request is already held at the bridge and the answer not yet released,
  // so the task is sure to find the receiver gone when it sends.
  viewer.reset();
  bridge_.release_slow();
  auto joined = run(task.join());
  EXPECT_TRUE(joined) << joined.error();
  EXPECT_EQ(waker->immediate_count(), 2u);

  // A bridge that never answers: the deadline's text is the answer.
  auto waiting = platform::async::make_channel<LogHistoryMessage>();
  // A null waker is allowed: the task then sends its message and wakes nobody.
  auto late = platform::async::spawn(runtime(), log_history_task(waiting.sender, nullptr, request));
  while (bridge_.slow_waiting() < 1) std::this_thread::yield();
  ASSERT_TRUE(test::bridge_test_clock().wait_for_sleepers(1, std::chrono::seconds(10)));
  // The log read has the same 8 s limit as the metrics read.
  advance(std::chrono::seconds(8));
  auto timed_out = run(late.join());
  EXPECT_TRUE(timed_out) << timed_out.error();
  auto deadline = waiting.receiver.try_recv();
  ASSERT_TRUE(deadline);
  // A failed read carries its request number as well, so a viewer can end the right wait.
  EXPECT_EQ(deadline->request, big);
  EXPECT_EQ(failure_of(deadline->outcome), "The history bridge did not answer within 8 s");
  // Frees the request that outlived its reader, before the bridge changes its mode.
  bridge_.release_slow();

  // Every outcome travels: a failure with its text, no bridge as itself.
  bridge_.set_mode(test::FakeBridgeMode::Forbidden);
  auto failing = platform::async::make_channel<LogHistoryMessage>();
  ASSERT_TRUE(run(log_history_task(failing.sender, nullptr, request)));
  auto refused = failing.receiver.try_recv();
  ASSERT_TRUE(refused);
  EXPECT_EQ(failure_of(refused->outcome),
            "The history bridge answered 403 Forbidden: this token may not read history");
  // Placed in the cache by hand, so the task finds that there is no bridge without asking the
  // cluster, although a collector is installed there.
  cache_bridge_endpoint("ctx", NoBridge{});
  ASSERT_TRUE(run(log_history_task(failing.sender, nullptr, request)));
  auto none = failing.receiver.try_recv();
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<NoBridge>(none->outcome));
}

TEST_F(BridgeRequest, MetricFanOutKeepsEveryContextsErrors) {
  // Three contexts on one fake: a answers, b's bridge refuses, c has none.
  write_kubeconfig(
      {test::context_on("a", fake_), test::context_on("b", fake_), test::context_on("c", fake_)},
      "a");
  // As the kubeconfig has changed, this must come before the two cache entries below, or they
  // would be emptied together with the old ones.
  drop_clients_if_kubeconfig_changed();
  bridge_.set_answer("/v1/metrics",
                     R"({"series":[{"context":"","namespace":"","kind":"Node","name":"n1",
    "points":[{"at":"2026-01-01T10:00:00Z","cpuMillicores":1,"memoryBytes":2}]}],"generatedAt":"g","errors":["late"]})");
  // "b" reaches the same pod as "a" but with a wrong token, so its bridge refuses it. "a" has no
  // entry and finds its endpoint through the Secret.
  cache_bridge_endpoint("b", BridgeEndpoint{std::string(pod_name), "wrong-token"});
  cache_bridge_endpoint("c", NoBridge{});
  auto got = run(bridge_metric_history({"a", "b", "c"}, {}, "Node", "n1", 3600));
  ASSERT_TRUE(got);
  // The failure of "b" does not cost "a" its series. Each error gets its context's name in front,
  // and "c" adds nothing to either list, since having no bridge is not an error.
  ASSERT_EQ(got->series.size(), 1u);
  EXPECT_EQ(got->series[0].context, "a");
  EXPECT_EQ(got->errors,
            (std::vector<std::string>{
                "a: late",
                "b: The history bridge answered 401 Unauthorized: missing or wrong bearer token"}));
  // A Pod needs exactly one namespace, and only Pod and Node are asked.
  const std::size_t asked = bridge_.requests().size();
  // No namespace and two namespaces are both refused for a Pod, and a Deployment is refused even
  // with exactly one. The answer is then empty and carries no error.
  for (const auto& [kind, namespaces] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Pod", {}}, {"Pod", {"x", "y"}}, {"Deployment", {"x"}}}) {
    auto none = run(bridge_metric_history({"a"}, namespaces, kind, "n1", 3600));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->series.empty() && none->errors.empty());
  }
  // The count has not moved, so these calls were turned away before any request and not answered
  // with empty lists by the bridge.
  EXPECT_EQ(bridge_.requests().size(), asked);
}

}  // namespace
}  // namespace tarvelin::core
