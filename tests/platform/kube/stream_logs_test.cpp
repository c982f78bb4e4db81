// Streaming GETs and the line reader against the fake API server's follow logs.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/kube/pod_logs.hpp"
#include "platform/kube/stream.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube_logs.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
using testing::fake_client;
using testing::run_await;

// Polls a condition the server side changes on its own thread.
bool eventually(const std::function<bool()>& condition) {
  // Waits about 3 s at most, in steps of 10 ms, and then checks one last time so that a change
  // during the final sleep still counts.
  for (int i = 0; i < 300; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Each test gets its own server with two pods: "web", whose log the tests write, and "starting",
// whose container is still waiting and has no log to give.
class StreamLogs : public ::testing::Test {
 protected:
  StreamLogs() {
    fake.add_object(testing::pod("default", "web"));
    nlohmann::json waiting = testing::pod("default", "starting");
    waiting["status"] = {
        {"containerStatuses",
         {{{"name", "main"}, {"state", {{"waiting", {{"reason", "ContainerCreating"}}}}}}}}};
    fake.add_object(waiting);
  }
  // The server is declared before the client because the client is built from it. Members are
  // destroyed in reverse order, so the client also goes first.
  test::FakeKube fake;
  Client client = fake_client(fake);
};

// Collects lines until the reader returns an empty string, which can only mean the end of the
// stream: a blank log line still carries its "\n". An error discards the lines read so far. The
// reader is taken by reference and must outlive the awaited call.
asio::awaitable<KubeResult<std::vector<std::string>>> read_all(LineReader& reader) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = co_await reader.read_line();
    if (!line) co_return kube_fail(std::move(line.error()));
    if (line->empty()) co_return lines;
    lines.push_back(std::move(*line));
  }
}

TEST_F(StreamLogs, FollowDeliversLinesAsWrittenUntilTheServerEndsIt) {
  test::append_pod_log(fake, "default", "web", "main", "before\n");
  auto result = run_await([&]() -> asio::awaitable<KubeResult<std::vector<std::string>>> {
    PodLogParams params;
    params.follow = true;
    auto stream = co_await open_pod_log(client, "default", "web", params);
    if (!stream) co_return kube_fail(std::move(stream.error()));
    LineReader reader(std::move(*stream));
    std::vector<std::string> lines;
    // Waiting for the line written beforehand proves that the stream is open and delivering before
    // the next lines are appended.
    auto first = co_await reader.read_line();
    // A failed read becomes the text "error", which shows up as a mismatch in the comparison at
    // the end.
    lines.push_back(first.value_or("error"));
    // Written only after the stream is open: they must come through it.
    test::append_pod_log(fake, "default", "web", "main", "crlf\r\n");
    // These bytes are not valid UTF-8 and must arrive unchanged, neither replaced nor refused.
    test::append_pod_log(fake, "default", "web", "main", std::string("bad \xFF\xFE utf8\n"));
    // The long line must come out as one string, however many reads it takes to arrive. The text
    // after it has no newline and must still be delivered when the stream ends.
    test::append_pod_log(fake, "default", "web", "main", std::string(100000, 'x') + "\nno feed");
    // Without this the follow would stay open and read_all would wait for more lines.
    test::end_pod_log_follows(fake, "default", "web", "main");
    auto rest = co_await read_all(reader);
    if (!rest) co_return kube_fail(std::move(rest.error()));
    lines.insert(lines.end(), rest->begin(), rest->end());
    co_return lines;
  }());
  ASSERT_TRUE(result) << result.error().text;
  std::vector<std::string> expected = {"before\n", "crlf\r\n", std::string("bad \xFF\xFE utf8\n"),
                                       std::string(100000, 'x') + "\n", "no feed"};
  EXPECT_EQ(*result, expected);
}

TEST_F(StreamLogs, DroppingAStreamClosesItOnTheServer) {
  auto result = run_await([&]() -> asio::awaitable<KubeResult<std::string>> {
    PodLogParams params;
    params.follow = true;
    auto stream = co_await open_pod_log(client, "default", "web", params);
    if (!stream) co_return kube_fail(std::move(stream.error()));
    LineReader reader(std::move(*stream));
    test::append_pod_log(fake, "default", "web", "main", "one\n");
    // The server has not ended the log here. When the coroutine finishes, its reader is destroyed
    // together with the stream it took over, and that alone must make the follower disappear from
    // the server.
    co_return co_await reader.read_line();
  }());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, "one\n");
  EXPECT_TRUE(
      eventually([&] { return test::pod_log_followers(fake, "default", "web", "main") == 0; }));
}

// A kubeconfig change drops the cached clients while their streams are open:
// a stream outlives the last other copy of its client.
TEST_F(StreamLogs, AStreamOutlivesTheLastCopyOfItsClient) {
  auto result = run_await([&]() -> asio::awaitable<KubeResult<std::string>> {
    std::optional<Client> own = fake_client(fake);
    PodLogParams params;
    params.follow = true;
    auto stream = co_await open_pod_log(*own, "default", "web", params);
    if (!stream) co_return kube_fail(std::move(stream.error()));
    // Dropped before anything is read, so the line appended below has to come through a stream
    // whose opener no longer holds the client.
    own.reset();
    LineReader reader(std::move(*stream));
    test::append_pod_log(fake, "default", "web", "main", "after the drop\n");
    co_return co_await reader.read_line();
  }());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, "after the drop\n");
  EXPECT_TRUE(
      eventually([&] { return test::pod_log_followers(fake, "default", "web", "main") == 0; }));
}

TEST_F(StreamLogs, CancelWakesAPendingReadAndAResetIsAnError) {
  // A quiet follow stream: the read waits until cancel() from a timer.
  auto cancelled = run_await([&]() -> asio::awaitable<KubeResult<std::string>> {
    PodLogParams params;
    params.follow = true;
    auto stream = co_await open_pod_log(client, "default", "web", params);
    if (!stream) co_return kube_fail(std::move(stream.error()));
    // The timer uses the coroutine's own executor, so its handler can run while the read below is
    // suspended. The delay gives that read time to begin waiting.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    timer.async_wait([&](auto) { stream->cancel(); });
    co_return co_await stream->read_some();
  }());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, KubeErrorKind::Cancelled);

  auto reset = run_await([&]() -> asio::awaitable<KubeResult<std::vector<std::string>>> {
    PodLogParams params;
    params.follow = true;
    auto stream = co_await open_pod_log(client, "default", "web", params);
    if (!stream) co_return kube_fail(std::move(stream.error()));
    LineReader reader(std::move(*stream));
    test::append_pod_log(fake, "default", "web", "main", "partial");
    // A reset breaks the connection instead of finishing the body, so the result must be an error.
    // If it looked like a normal end, read_all would return "partial" as a complete log.
    test::end_pod_log_follows(fake, "default", "web", "main", /*reset=*/true);
    co_return co_await read_all(reader);
  }());
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind, KubeErrorKind::Connect);
  EXPECT_NE(reset.error().text.find("broke"), std::string::npos) << reset.error().text;
}

TEST_F(StreamLogs, RefusedStreamsAreErrorsWithTheServersText) {
  struct Case {
    const char* name;
    std::string pod;
    PodLogParams params;
    KubeErrorKind kind;
    int http_status;
    std::string text_part;
  };
  // Each of these sets differs from the defaults in one field, so a refusal can be traced to that
  // field or to the pod's name.
  PodLogParams follow;
  follow.follow = true;
  PodLogParams previous;
  previous.previous = true;
  PodLogParams other;
  other.container = "nope";
  // source: the API server's own messages for these refusals
  const Case cases[] = {
      {"waiting container", "starting", follow, KubeErrorKind::Api, 400,
       "container \"main\" in pod \"starting\" is waiting to start: ContainerCreating"},
      {"missing pod", "gone", follow, KubeErrorKind::Api, 404, "pods \"gone\" not found"},
      {"no previous instance", "web", previous, KubeErrorKind::Api, 400,
       "previous terminated container \"main\" in pod \"web\" not found"},
      {"unknown container", "web", other, KubeErrorKind::Api, 400,
       "container nope is not valid for pod web"},
      {"dot-dot name", "..", follow, KubeErrorKind::Invalid, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_await([&]() -> asio::awaitable<KubeResult<std::string>> {
      auto stream = co_await open_pod_log(client, "default", c.pod, c.params);
      // A refusal may surface while opening or on the first read, and both ways lead to the same
      // result for the checks below.
      if (!stream) co_return kube_fail(std::move(stream.error()));
      co_return co_await stream->read_some();
    }());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    // The dot-dot row expects status 0 with kind Invalid, since no HTTP answer stands behind that
    // refusal. The other rows carry the status the server sent.
    EXPECT_EQ(result.error().http_status, c.http_status);
    EXPECT_NE(result.error().text.find(c.text_part), std::string::npos) << result.error().text;
  }
}

TEST_F(StreamLogs, LogParametersReachTheServerAndShapeTheAnswer) {
  using namespace std::chrono;
  // The two batches are stamped 22:13:20 and 22:13:30, so a since_time of 22:13:25 falls between
  // them and leaves only "c" and "d".
  const auto t0 = system_clock::time_point(seconds(1700000000));
  test::append_pod_log(fake, "default", "web", "main", "a\nb\n", t0);
  test::append_pod_log(fake, "default", "web", "main", "c\nd\n", t0 + seconds(10));
  struct Case {
    const char* name;
    PodLogParams params;
    std::string query;
    std::string body;
  };
  PodLogParams tail, since, stamped, limited;
  tail.tail_lines = 1;
  since.since_time = "2023-11-14T22:13:25Z";  // t0 + 5 s
  stamped.timestamps = true;
  stamped.tail_lines = 1;
  // Three bytes of "a\nb\nc\nd\n" are "a\nb": the limit cuts inside the second line, and the piece
  // without its newline must still be delivered.
  limited.limit_bytes = 3;
  limited.container = "main";
  // source: hand-checked against the kubelet's documented behaviour
  const Case cases[] = {
      {"tail", tail, "tailLines=1", "d\n"},
      {"since", since, "sinceTime=2023-11-14T22%3A13%3A25Z", "c\nd\n"},
      {"timestamps", stamped, "timestamps=true&tailLines=1", "2023-11-14T22:13:30.000000000Z d\n"},
      {"limit", limited, "container=main&limitBytes=3", "a\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the query as text before any request is made, so a wrong parameter can be told apart
    // from a wrong answer by the server.
    EXPECT_EQ(query_string(pod_log_query(c.params)), "?" + c.query);
    auto result = run_await([&]() -> asio::awaitable<KubeResult<std::string>> {
      auto stream = co_await open_pod_log(client, "default", "web", c.params);
      if (!stream) co_return kube_fail(std::move(stream.error()));
      LineReader reader(std::move(*stream));
      auto lines = co_await read_all(reader);
      if (!lines) co_return kube_fail(std::move(lines.error()));
      std::string all;
      // The lines keep their endings, so joining them gives back the body byte for byte.
      for (auto& l : *lines) all += l;
      co_return all;
    }());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, c.body);
  }
}

TEST_F(StreamLogs, ALineLongerThanTheLimitComesInPieces) {
  test::append_pod_log(fake, "default", "web", "main", "0123456789abc\nz\n");
  auto result = run_await([&]() -> asio::awaitable<KubeResult<std::vector<std::string>>> {
    // Without follow the server ends the answer after what has been written, so read_all finishes
    // with no call to end the log.
    PodLogParams plain;
    auto stream = co_await open_pod_log(client, "default", "web", plain);
    if (!stream) co_return kube_fail(std::move(stream.error()));
    // With a limit of 5 the first line's 14 bytes come as 5 + 5 + 4. Only the last piece ends in a
    // newline, which is how a caller can tell where the line stops, and the short line after it
    // starts a new piece.
    LineReader reader(std::move(*stream), 5);
    co_return co_await read_all(reader);
  }());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, (std::vector<std::string>{"01234", "56789", "abc\n", "z\n"}));
}

}  // namespace
}  // namespace tarvelin::platform::kube
