// Slow, silent, dripping and throttling API servers: every request ends on
// its own limits, with a text that says what happened.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/kube/answer_deadline.hpp"
#include "platform/kube/pod_logs.hpp"
#include "platform/kube/requests.hpp"
#include "platform/kube/watch.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/peak_memory.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::run_await;
using Clock = std::chrono::steady_clock;

// One list's result with the time from the start of its own coroutine to its end, so a call that
// had to queue behind others shows it in took.
struct Timed {
  KubeResult<ObjectList> answer;
  Clock::duration took;
};

// Starts `count` lists at once on one client and times each from its start.
std::vector<Timed> parallel_lists(const Client& client, int count) {
  // A single thread runs all the lists by interleaving them in this context. A call that blocked
  // the thread would therefore delay the others and show up in their times.
  asio::io_context io;
  std::vector<std::future<Timed>> futures;
  for (int i = 0; i < count; ++i) {
    // Arguments, not captures: the coroutine outlives this loop's lambda.
    auto one = [](Client c, int n) -> asio::awaitable<Timed> {
      const auto started = Clock::now();
      auto request = list_objects(c, kinds::pod(), "ns-" + std::to_string(n));
      auto answer = co_await std::move(request);
      co_return Timed{std::move(answer), Clock::now() - started};
    };
    // Spawning only queues the coroutine. None of them runs before io.run() below, so the lists
    // start together.
    futures.push_back(asio::co_spawn(io, one(client, i), asio::use_future));
  }
  // Returns when no work is left, which means every future is ready and get() does not wait.
  // Calling get() before this would block for ever, as nothing else runs the context.
  io.run();
  std::vector<Timed> out;
  for (auto& future : futures) out.push_back(future.get());
  return out;
}

TEST(SlowServers, ParallelCallsToASilentServerEachEndOnTheirOwnLimit) {
  // Nothing in this test accepts from the listener, but the kernel still completes the TCP
  // connection. Plain HTTP can therefore send its request and runs into the head timeout, while
  // TLS waits for a handshake and runs into the connect timeout.
  testing::SilentListener silent;
  struct Case {
    const char* name;
    std::string scheme;
    std::string text_end;
  };
  const Case cases[] = {
      // TLS: the handshake is never answered, and the calls that wait to
      // share that connection must not wait for it one after another.
      {"https", "https", " did not accept a connection within 1 s"},
      {"http", "http", " took the request but did not answer within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionConfig config;
    config.server = c.scheme + "://127.0.0.1:" + std::to_string(silent.port);
    config.token = "t";
    ClientOptions options;
    options.connect_timeout = 1s;
    options.head_timeout = 1s;
    const auto results = parallel_lists(testing::client_for(config, options), 13);
    for (const auto& result : results) {
      ASSERT_FALSE(result.answer);
      EXPECT_EQ(result.answer.error().kind, KubeErrorKind::Timeout);
      EXPECT_EQ(result.answer.error().text, "The API server at " + config.server + c.text_end);
      // One after another the last would end after 13 s; the margin is for loaded machines.
      EXPECT_LT(result.took, 6s) << "each call ends near its own limit";
    }
  }
}

TEST(SlowServers, StreamsWithoutAnAnswerHeadEndAtTheHeadLimit) {
  test::FakeKube fake;
  // One pattern holds back both rows: the first branch matches the log path, the second the events
  // collection that the watch asks for.
  fake.hang("/log$|^/api/v1/namespaces/shop/events$");
  ClientOptions options;
  options.head_timeout = 1s;
  Client client = testing::fake_client(fake, options);
  struct Case {
    const char* name;
    // Both openings are reduced to a result without a value, so a log stream and a watch can share
    // one table. The lambdas capture by reference and their coroutines use the stored closure, so
    // the table and the client must live until run_await returns.
    std::function<asio::awaitable<KubeResult<void>>()> open;
  };
  const Case cases[] = {
      {"pod log",
       [&]() -> asio::awaitable<KubeResult<void>> {
         PodLogParams params;
         params.follow = true;
         auto opening = open_pod_log(client, "shop", "web", params);
         auto stream = co_await std::move(opening);
         if (!stream) co_return kube_fail(std::move(stream.error()));
         co_return KubeResult<void>();
       }},
      {"watch",
       [&]() -> asio::awaitable<KubeResult<void>> {
         auto opening = start_watch(client, kinds::event(), std::string("shop"), WatchParams{});
         auto watch = co_await std::move(opening);
         if (!watch) co_return kube_fail(std::move(watch.error()));
         co_return KubeResult<void>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = Clock::now();
    auto opened = run_await(c.open());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, KubeErrorKind::Timeout);
    EXPECT_EQ(opened.error().text, "The API server at " + fake.server() +
                                       " took the request but did not answer within 1 s");
    // The limit under test is 1 s, and the rest is margin for a slow machine.
    EXPECT_LT(Clock::now() - started, 4s);
  }
  // Comes after the loop because both rows need the same path to stay silent.
  fake.release_hangs();
}

TEST(SlowServers, ADrippingAnswerEndsAtTheLowSpeedLimit) {
  test::FakeKube fake;
  // Ten pods make the body long enough to outlast the 1 s window. At about 50 bytes a second, a
  // body of less than 50 bytes could arrive in full before the limit applied.
  for (int i = 0; i < 10; ++i) fake.add_object(testing::pod("shop", "pod-" + std::to_string(i)));
  fake.drip("^/api/v1/namespaces/shop/pods$", 20ms);  // about 50 bytes a second
  ClientOptions options;
  options.stall_timeout = 1s;
  // The drip runs at about a quarter of this rate. Bytes keep arriving, so the request ends for
  // being slow, not for being silent.
  options.min_bytes_per_second = 200;
  const auto started = Clock::now();
  auto answer = run_await(list_objects(testing::fake_client(fake, options), kinds::pod(), "shop"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, KubeErrorKind::Timeout);
  EXPECT_EQ(answer.error().text,
            "The API server at " + fake.server() + " sent less than 200 bytes a second for 1 s");
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(SlowServers, ThrottledGetsAreRetriedAsTheServerAsks) {
  struct Case {
    const char* name;
    int status;
    std::string retry_after;
    int times;  // 0: every answer is throttled
    bool post;
    int expected_status;  // 0: success
    std::size_t expected_requests;
  };
  // The expected requests include the first attempt: two throttled answers and then a good one
  // make 3, and endless throttling makes 1 + 3 retries = 4. Rows that must not retry expect
  // exactly 1, although their server would answer a second attempt properly.
  const Case cases[] = {
      {"429 twice, then answered", 429, "0", 2, false, 0, 3},
      {"503 with Retry-After, then answered", 503, "0", 1, false, 0, 2},
      {"429 for ever: three retries, then the 429", 429, "0", 0, false, 429, 4},
      {"429 without Retry-After is not retried", 429, "", 1, false, 429, 1},
      {"503 without Retry-After is not retried", 503, "", 1, false, 503, 1},
      {"a wait above the cap is not retried", 429, "120", 1, false, 429, 1},
      {"an HTTP date is not retried", 429, "Wed, 21 Oct 2026 07:28:00 GMT", 1, false, 429, 1},
      {"a POST is never retried", 429, "0", 1, true, 429, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row starts the request count and the number of throttled answers
    // afresh.
    test::FakeKube fake;
    fake.add_object(testing::pod("shop", "web"));
    // The list and the create use the same collection path, so this one rule throttles the GET
    // rows and the POST row alike.
    fake.throttle("^/api/v1/namespaces/shop/pods$", c.status, c.retry_after, c.times);
    Client client = testing::fake_client(fake);
    int status = 0;
    if (c.post) {
      auto created = run_await(
          create_object(client, kinds::pod(), std::string("shop"), testing::pod("shop", "new")));
      status = created ? 0 : created.error().http_status;
    } else {
      auto listed = run_await(list_objects(client, kinds::pod(), "shop"));
      if (listed) {
        // The retried answer must be the real list with the pod added above, not just any success.
        EXPECT_EQ(listed->items.size(), 1u);
      }
      status = listed ? 0 : listed.error().http_status;
    }
    EXPECT_EQ(status, c.expected_status);
    // The status alone cannot tell a request that was given up at once from one that was retried
    // in vain: both end with 429. The count can.
    EXPECT_EQ(fake.requests().size(), c.expected_requests);
  }
}

// The answer deadline drops what is unanswered and leaves what is arriving.
TEST(SlowServers, AnAnswerDeadlineBoundsTheWaitNotTheLength) {
  test::FakeKube fake;
  for (int i = 0; i < 8; ++i) fake.add_object(testing::pod("shop", "pod-" + std::to_string(i)));
  fake.hang("^/api/v1/namespaces/silent/pods$");
  // The whole list takes about twice the 1 s deadline, so this row passes only if the deadline
  // stops counting once the answer has begun to arrive.
  fake.drip("^/api/v1/namespaces/shop/pods$", 1ms);  // about 2 s for the whole list
  // Every answer is throttled and asks for a 5 s wait, so the 1 s deadline falls while the client
  // is waiting to retry. The caller must then get the 429 it already had, not the deadline's own
  // text.
  fake.throttle("^/api/v1/namespaces/busy/pods$", 429, "5", 0);
  ClientOptions options;
  // The drip sends about 1000 bytes a second, well above this floor, so the low-speed limit does
  // not end the request that has to run on.
  options.min_bytes_per_second = 100;
  Client client = testing::fake_client(fake, options);
  struct Case {
    const char* name;
    std::string ns;
    KubeErrorKind kind;  // Api with 429, Timeout, or Cancelled for success
    std::string text;
  };
  const Case cases[] = {
      {"an unanswered request is dropped", "silent", KubeErrorKind::Timeout,
       "no answer within 1 s"},
      {"an arriving answer runs on past the deadline", "shop", KubeErrorKind::Cancelled, ""},
      {"a throttled request ends with its throttled answer", "busy", KubeErrorKind::Api,
       "ApiError: Too many requests, please try again later.: TooManyRequests"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = run_await([&]() -> asio::awaitable<KubeResult<ObjectList>> {
      auto request = list_objects(client, kinds::pod(), c.ns);
      // The request is handed over before it has been awaited, so the deadline covers it from its
      // start. The text passed here is what an unanswered request reports.
      auto guarded =
          with_answer_deadline<ObjectList>(1s, std::move(request), "no answer within 1 s");
      co_return co_await std::move(guarded);
    }());
    // No row expects a real cancellation, which leaves this kind free to mark the row that must
    // succeed.
    if (c.kind == KubeErrorKind::Cancelled) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(answer->items.size(), 8u);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind);
    // Searching from position 0 and expecting 0 is a prefix check, so the error may carry more
    // text after the expected part.
    EXPECT_EQ(answer.error().text.rfind(c.text, 0), 0u) << answer.error().text;
  }
  fake.release_hangs();
}

// A stand-in for a proxy in front of the API server that holds a watch open
// after the server's timeout: it answers the head and then sends nothing, or
// a blank line now and then, for as long as the client stays.
class HeldWatchServer {
 public:
  explicit HeldWatchServer(std::chrono::milliseconds drip) {
    // The thread starts in the constructor's body, when all the members it uses have been
    // initialised. It serves a single connection and then ends.
    thread_ = std::thread([this, drip] {
      const int client = ::accept(listener_.fd, nullptr, nullptr);
      // Accept also fails when the destructor shuts the listener down before a client has come,
      // and the thread then has nothing to close.
      if (client < 0) return;
      // The request has to be read before the loop below: bytes left in the socket would make the
      // first poll report input, and the loop would take that for the client leaving.
      char buf[4096];
      (void)::recv(client, buf, sizeof buf, 0);
      // A chunked body ends only with a chunk of size zero. None is ever sent, so the client
      // cannot take this answer for finished.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
      (void)::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      for (;;) {
        pollfd fd{client, POLLIN, 0};
        // The poll serves as both the pause between drips and the watch for the client leaving.
        // Without a drip it wakes every 100 ms, so that done_ is noticed soon.
        const int timeout = drip.count() > 0 ? static_cast<int>(drip.count()) : 100;
        if (::poll(&fd, 1, timeout) > 0) break;  // the client closed or sent something
        if (done_) break;
        // These six bytes are one whole chunk: the size line "1\r\n", a newline as its single byte
        // of data, and the closing "\r\n". MSG_NOSIGNAL turns a write to a closed connection into
        // an error instead of SIGPIPE.
        if (drip.count() > 0 && ::send(client, "1\r\n\n\r\n", 6, MSG_NOSIGNAL) < 0) break;
      }
      ::close(client);
    });
  }
  ~HeldWatchServer() {
    // The flag is set before the join, as the loop would otherwise run for as long as the client
    // stays. The shutdown wakes a thread still blocked in accept, and the join comes before the
    // listener is destroyed because the thread uses its descriptor.
    done_ = true;
    ::shutdown(listener_.fd, SHUT_RDWR);
    thread_.join();
  }
  int port() const { return listener_.port; }

 private:
  testing::SilentListener listener_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(SlowServers, AWatchHeldPastItsTimeoutEndsAsStuck) {
  struct Case {
    const char* name;
    std::chrono::milliseconds drip;
  };
  const Case cases[] = {{"head, then nothing", 0ms},
                        {"head, then a blank line now and then", 200ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the client, so the client goes first at the end of the row and the server's
    // thread finds its connection closed.
    HeldWatchServer server(c.drip);
    ConnectionConfig config;
    config.server = "http://127.0.0.1:" + std::to_string(server.port());
    config.token = "t";
    Client client = testing::client_for(config, ClientOptions{});
    const auto started = Clock::now();
    auto ended = run_await([&]() -> asio::awaitable<KubeResult<int>> {
      WatchParams params;
      // The server ignores this timeout, so the client must end the watch itself at about 1 s + 1
      // s = 2 s.
      params.timeout_seconds = 1;
      params.end_margin = 1s;
      auto opening = start_watch(client, kinds::event(), std::nullopt, params);
      auto watch = co_await std::move(opening);
      if (!watch) co_return kube_fail(std::move(watch.error()));
      int events = 0;
      for (;;) {
        auto next = co_await watch->next();
        if (!next) co_return kube_fail(std::move(next.error()));
        // An empty event is the normal end of a watch. Returning the count here makes the result a
        // success, which the assertion below rejects, so a stuck watch cannot pass for one that
        // ended properly.
        if (!*next) co_return events;
        ++events;
      }
    }());
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().kind, KubeErrorKind::Timeout);
    EXPECT_EQ(ended.error().text,
              "The watch was still open 1 s past the 1 s it asked the server for: it was dropped");
    EXPECT_LT(Clock::now() - started, 6s);
  }
}

// Compressed answers that decompress to far more than the body cap, read
// side by side on one client, whole and as streams: each is refused, and
// together they hold no more than one answer may.
TEST(CompressedAnswers, BombsReadAtOnceHoldNoMoreThanOneAnswerMay) {
  test::FakeKube fake;
  // Each answer unpacks to 600 MiB, above the 512 MiB that one answer may take. Nine of them held
  // at once would need more than 5 GiB.
  constexpr std::size_t bomb = std::size_t{600} << 20;
  fake.gzip_bomb("^/api/v1/namespaces/", bomb);
  Client client = testing::fake_client(fake);
  // The peak covers the whole process, so without the reset an earlier test's memory would count
  // against this one.
  ASSERT_TRUE(test::reset_peak_resident());
  asio::io_context io;
  std::vector<std::future<std::optional<KubeError>>> futures;
  auto whole = [](Client c, int n) -> asio::awaitable<std::optional<KubeError>> {
    auto request = get_object(c, kinds::pod(), "ns-" + std::to_string(n), "p");
    auto answer = co_await std::move(request);
    if (answer) co_return std::nullopt;
    co_return answer.error();
  };
  auto streamed = [](Client c, int n) -> asio::awaitable<std::optional<KubeError>> {
    auto open = open_list_stream(c, kinds::pod(), "ns-" + std::to_string(n));
    auto opened = co_await std::move(open);
    if (!opened) co_return opened.error();
    // The callback keeps nothing, so what a streamed list holds in memory is the reader's own.
    auto read = read_list_stream(std::move(*opened), [](std::string_view) {});
    auto list = co_await std::move(read);
    if (list) co_return std::nullopt;
    co_return list.error();
  };
  // Six whole reads and three streams run on one client and one thread. The numbers 0 to 8 give
  // each its own namespace, and all of those paths match the bomb's pattern.
  for (int i = 0; i < 6; ++i)
    futures.push_back(asio::co_spawn(io, whole(client, i), asio::use_future));
  for (int i = 6; i < 9; ++i)
    futures.push_back(asio::co_spawn(io, streamed(client, i), asio::use_future));
  io.run();
  for (std::size_t i = 0; i < futures.size(); ++i) {
    SCOPED_TRACE(i);
    const std::optional<KubeError> error = futures[i].get();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->kind == KubeErrorKind::TooLarge || error->kind == KubeErrorKind::Decode)
        << error->text;
  }
  const std::size_t peak = test::peak_resident_bytes();
  // A peak of zero would mean that nothing was measured, and the upper limit below would then pass
  // without proving anything.
  EXPECT_GT(peak, 0u);
  RecordProperty("peak_resident_mib", static_cast<int>(peak >> 20));
  // One answer's cap, 512 MiB, and the test's own.
  if (test::peak_resident_counts) {
    // The limit leaves 188 MiB over one answer's cap. Two answers held in full would already take
    // 1024 MiB, so the test fails if the cap applies to each answer alone.
    EXPECT_LT(peak, std::size_t{700} << 20) << "peak resident " << (peak >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube
