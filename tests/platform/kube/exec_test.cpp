// Exec over WebSocket against the fake API server's real shell on a pty.

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/awaitable.hpp>

#include "platform/kube/exec.hpp"
#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::platform::kube {
namespace {

namespace asio = boost::asio;
using testing::run_await;

// What one finished session left behind. `status` is optional because a session may end without
// reporting one, so the tests assert it before reading through it.
struct Run {
  std::string output;
  std::size_t chunks = 0;
  std::optional<ExecStatus> status;
  std::string protocol;
};

// Opens, sends `input` (after an optional resize), reads to the end.
KubeResult<Run> run_exec(
    Client client, ExecOptions options, std::string input,
    std::optional<std::pair<std::uint16_t, std::uint16_t>> size = std::nullopt) {
  // The coroutine borrows the arguments of run_exec by reference, which holds because run_await
  // hands back the result before run_exec returns.
  return run_await([&]() -> asio::awaitable<KubeResult<Run>> {
    auto session = co_await open_exec(client, "default", "web", options);
    if (!session) co_return kube_fail(std::move(session.error()));
    Run run;
    run.protocol = session->protocol();
    // The resize goes ahead of the input, so that a command such as `stty size` at the start of
    // the input finds the new size.
    if (size) session->resize(size->first, size->second);
    if (!input.empty()) session->write_stdin(input);
    for (;;) {
      // Two layers are told apart here: an empty outer result is a failure with an error, while an
      // empty inner value is the ordinary end of output.
      auto out = co_await session->read();
      if (!out) co_return kube_fail(std::move(out.error()));
      if (!*out) break;
      run.output += (*out)->bytes;
      ++run.chunks;
    }
    run.status = session->status();
    co_return run;
  }());
}

class Exec : public ::testing::Test {
 protected:
  Exec() { fake.add_object(testing::pod("default", "web")); }
  test::FakeKube fake;
  // Declared after `fake` because its initialiser reads from it; members are destroyed in reverse,
  // so the client also goes first.
  Client client = testing::fake_client(fake);
};

TEST_F(Exec, AShellOnATerminalEchoesResizesAndReportsItsExitCode) {
  ExecOptions options;
  options.command = {"/bin/sh"};
  options.stdin = true;
  options.tty = true;
  // The terminal echoes the typed line, which holds `hi-$((1+2))`. Only a shell that ran it can
  // print `hi-3`, so the arithmetic keeps the echo from satisfying the check.
  auto run = run_exec(client, options, "stty size; echo hi-$((1+2)); exit 3\n",
                      std::pair<std::uint16_t, std::uint16_t>{100, 40});
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->protocol, "v5.channel.k8s.io");
  // The pair is columns then rows, but stty prints rows first: {100, 40} reads back as "40 100".
  EXPECT_NE(run->output.find("40 100"), std::string::npos) << run->output;
  EXPECT_NE(run->output.find("hi-3"), std::string::npos) << run->output;
  ASSERT_TRUE(run->status);
  EXPECT_FALSE(run->status->success);
  EXPECT_EQ(run->status->status.reason, "NonZeroExitCode");
  EXPECT_EQ(run->status->exit_code, 3);
  // The fake ends its session just after sending the status, so give it a moment.
  for (int i = 0; i < 500 && test::open_exec_sessions(fake) != 0; ++i) ::poll(nullptr, 0, 10);
  EXPECT_EQ(test::open_exec_sessions(fake), 0);
}

TEST_F(Exec, LargeOutputArrivesWholeAndSuccessIsExitZero) {
  ExecOptions options;
  options.command = {"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' x"};
  auto run = run_exec(client, options, "");
  ASSERT_TRUE(run) << run.error().text;
  // Comparing the whole string catches lost, repeated or reordered bytes, which a length check
  // alone could miss.
  EXPECT_EQ(run->output, std::string(3000000, 'x'));
  ASSERT_TRUE(run->status);
  EXPECT_TRUE(run->status->success);
  EXPECT_EQ(run->status->exit_code, 0);
}

TEST_F(Exec, ClosingStdinEndsACommandThatReadsIt) {
  auto result = run_await([&]() -> asio::awaitable<KubeResult<std::string>> {
    ExecOptions options;
    options.command = {"/bin/cat"};
    options.stdin = true;
    auto session = co_await open_exec(client, "default", "web", options);
    if (!session) co_return kube_fail(std::move(session.error()));
    session->write_stdin("abc");
    // cat runs until its input ends, so without this close the read loop below would never see the
    // end. No terminal is asked for, so "abc" comes back once, without an echo.
    session->close_stdin();
    std::string out;
    for (;;) {
      auto chunk = co_await session->read();
      if (!chunk) co_return kube_fail(std::move(chunk.error()));
      if (!*chunk) break;
      out += (*chunk)->bytes;
    }
    co_return out;
  }());
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, "abc");
}

TEST_F(Exec, RefusalsCarryTheStatusAndItsHttpCode) {
  fake.add_object(testing::pod("default", "locked"));
  // The pod exists, so the 403 comes from this rule and not from a failed lookup.
  fake.fail("GET", "/pods/locked/exec$", 403, "Forbidden",
            "pods \"locked\" is forbidden: no exec for you");
  struct Case {
    const char* name;
    std::string pod;
    std::string container;
    int http_status;
    std::string text_part;
  };
  // source: the API server's own refusal messages
  const Case cases[] = {
      {"missing pod", "gone", "", 404, "pods \"gone\" not found"},
      {"unknown container", "web", "nope", 400, "container nope is not valid for pod web"},
      {"forbidden", "locked", "", 403, "no exec for you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = run_await([&]() -> asio::awaitable<KubeResult<std::string>> {
      ExecOptions options;
      options.command = {"/bin/true"};
      options.container = c.container;
      auto session = co_await open_exec(client, "default", c.pod, options);
      if (!session) co_return kube_fail(std::move(session.error()));
      // Reached only when the session opens, which makes ASSERT_FALSE below fail.
      co_return std::string("opened");
    }());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, KubeErrorKind::Api);
    EXPECT_EQ(result.error().http_status, c.http_status);
    EXPECT_NE(result.error().text.find(c.text_part), std::string::npos) << result.error().text;
  }
}

}  // namespace
}  // namespace tarvelin::platform::kube
