// Shells over the fake cluster's exec, which runs a real /bin/sh (bash when
// present) on a pty behind a real WebSocket on loopback.

#include "core/terminal/exec_session.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "core/cluster/k8s_client.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::core {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace async = platform::async;

// Without a default container the annotation is left out altogether. The list starts as an
// explicit array so that a pod without containers gets [] and not null.
json pod(const std::string& name, std::vector<std::string> containers,
         std::string default_container = "") {
  json list = json::array();
  for (const auto& c : containers) list.push_back({{"name", c}, {"image", "busybox"}});
  json object = {{"apiVersion", "v1"},
                 {"kind", "Pod"},
                 {"metadata", {{"name", name}, {"namespace", "shop"}}},
                 {"spec", {{"containers", list}}}};
  if (!default_container.empty())
    object["metadata"]["annotations"] = {
        {"kubectl.kubernetes.io/default-container", default_container}};
  return object;
}

// Waits for a condition that another thread makes true; fails after 20 s.
template <class F>
bool eventually(F done) {
  // The steady clock keeps the limit right when the system time is changed. The condition is
  // tested before the clock, so it runs at least once.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Sets up one context, "kind", with three pods: "web" has two containers and names the second as
// its default, "solo" has one and names none, and "empty" has no container at all.
class ExecSessions : public test::AccessTest {
 protected:
  ExecSessions() {
    fake.add_object(pod("web", {"app", "sidecar"}, "sidecar"));
    fake.add_object(pod("solo", {"app"}));
    fake.add_object(pod("empty", {}));
    write_kubeconfig({test::context_on("kind", fake)}, "kind");
  }
  // Sessions a test dropped end their shells and tasks before the fake and
  // the runtime go, so no task is abandoned half way.
  ~ExecSessions() override {
    EXPECT_TRUE(eventually([&] { return test::open_exec_sessions(fake) == 0; }));
    runtime().wait_until_idle();
  }

  // Starts the opening as a detached task and polls for its reply from the test's thread. If the
  // sender goes away without answering, the wait stops early and the result is the error "no
  // reply", not a full 20 s timeout.
  ExecReply open(std::string pod_name, std::optional<std::string> container = std::nullopt,
                 TermSize size = {80, 24}, std::chrono::seconds limit = 30s) {
    auto reply = async::make_channel<ExecReply>();
    auto op = open_exec_session("kind", "shop", std::move(pod_name), std::move(container), size,
                                waker, std::move(reply.sender), limit);
    async::spawn(runtime(), std::move(op)).detach();
    std::optional<ExecReply> got;
    EXPECT_TRUE(eventually([&] {
      auto r = reply.receiver.try_recv();
      if (r) got.emplace(std::move(*r));
      // error() may be asked only when r holds no value; if it held one, got is set and the right
      // side is not evaluated.
      return got.has_value() || r.error() == async::RecvError::Closed;
    }));
    if (!got) return fail("no reply");
    return std::move(*got);
  }

  // Output read until it holds `needle` (or the stream ends); the chunks kept.
  std::string read_until(ExecSession& session, std::string_view needle,
                         std::vector<std::size_t>* sizes = nullptr) {
    // The needle is looked for in all the text so far, so it is found even when split over two
    // chunks. The result of the wait is not checked here: on a timeout or a closed stream the
    // caller gets what has arrived and must look for the needle itself.
    std::string out;
    eventually([&] {
      for (;;) {
        auto chunk = session.output.try_recv();
        // Closed ends the wait; an empty but open channel returns false, and the next poll tries
        // again.
        if (!chunk) return chunk.error() == async::RecvError::Closed;
        if (sizes) sizes->push_back(chunk->size());
        out += *chunk;
        if (out.find(needle) != std::string::npos) return true;
      }
    });
    return out;
  }

  // Throws away what is left, one chunk per poll, until the channel reports that it is closed.
  // With 5 ms between polls it suits commands with little output.
  bool output_ends(ExecSession& session) {
    return eventually([&] {
      auto chunk = session.output.try_recv();
      return !chunk && chunk.error() == async::RecvError::Closed;
    });
  }

  // A channel that closes without a text gives nullopt, which is how a command that succeeded
  // ends; a text tells why it failed.
  std::optional<std::string> end_text(ExecSession& session) {
    std::optional<std::string> text;
    EXPECT_TRUE(eventually([&] {
      auto got = session.end.try_recv();
      if (got) text = std::move(*got);
      return got.has_value() || got.error() == async::RecvError::Closed;
    }));
    return text;
  }

  test::FakeKube fake;
  std::shared_ptr<async::CountingWaker> waker = std::make_shared<async::CountingWaker>();
};

TEST_F(ExecSessions, OpensTheDefaultContainerWithATerminal) {
  auto session = open("web");
  ASSERT_TRUE(session.has_value()) << session.error();
  // All containers are listed in the pod's order, yet the annotation makes "sidecar" the one
  // opened and not the first.
  EXPECT_EQ(session->containers, (std::vector<std::string>{"app", "sidecar"}));
  EXPECT_EQ(session->container, "sidecar");
  std::optional<test::RecordedRequest> exec;
  for (const auto& r : fake.requests())
    if (r.path.ends_with("/exec")) exec = r;
  ASSERT_TRUE(exec);
  EXPECT_EQ(exec->path, "/api/v1/namespaces/shop/pods/web/exec");
  // Compared as an ordered list, because "command" appears once per argument and the order of the
  // arguments matters. There is no stderr entry, since a terminal merges it into stdout.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"command", "/bin/sh"},  {"command", "-c"},  {"command", std::string(exec_shell_script)},
      {"stdin", "true"},       {"stdout", "true"}, {"tty", "true"},
      {"container", "sidecar"}};
  EXPECT_EQ(exec->query, expected);
  // Pins the length of the script, so that an edit to it is noticed here.
  EXPECT_EQ(exec_shell_script.size(), 102u);
  EXPECT_EQ(exec->header("sec-websocket-protocol"), "v5.channel.k8s.io, v4.channel.k8s.io");
  // The shell's first output wakes the UI; it may come after the open returns.
  EXPECT_TRUE(eventually([&] { return waker->count() > 0; }));
}

TEST_F(ExecSessions, OpeningFailuresAreOneText) {
  struct Case {
    const char* name;
    std::string pod;
    std::optional<std::string> container;
    std::string error;
  };
  // Each error is searched for a part of its text, so it may carry more around it.
  const Case cases[] = {
      {"container the pod does not have", "solo", "nope",
       "container nope is not valid for pod solo"},
      {"pod without containers", "empty", std::nullopt, "pod has no container"},
      {"pod that does not exist", "gone", std::nullopt, "Pods \"gone\" not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = open(c.pod, c.container);
    ASSERT_FALSE(session.has_value());
    EXPECT_NE(session.error().find(c.error), std::string::npos) << session.error();
  }
}

TEST_F(ExecSessions, AnUnansweredUpgradeFailsAtTheConnectDeadline) {
  // Only the exec request is held back; the pod can still be read, so the opening gets as far as
  // the upgrade.
  fake.hang("/exec$");
  // One second replaces the helper's 30 s and comes back in the message.
  auto session = open("solo", std::nullopt, {80, 24}, 1s);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error(), "The terminal did not connect within 1 s");
  // The held request is let go before the fixture waits for sessions and tasks to finish.
  fake.release_hangs();
}

TEST_F(ExecSessions, SizesReachTheShellInOrder) {
  // TermSize takes columns first while stty prints rows first, so {100, 30} reads back as "30
  // 100".
  auto session = open("solo", std::nullopt, {100, 30});
  ASSERT_TRUE(session.has_value()) << session.error();
  ASSERT_TRUE(session->input.send("stty size\r"));
  EXPECT_NE(read_until(*session, "30 100").find("30 100"), std::string::npos);
  ASSERT_TRUE(session->input.send(TermSize{120, 40}));
  ASSERT_TRUE(session->input.send("stty size\r"));
  EXPECT_NE(read_until(*session, "40 120").find("40 120"), std::string::npos);

  // Sizes and keys in quick turns leave in the order they were sent.
  std::vector<std::string> sent;
  // Every width from 121 to 160 is used once, so a size that was dropped, merged with its
  // neighbour or overtaken by a key would show.
  for (std::uint16_t i = 0; i < 40; ++i) {
    ASSERT_TRUE(session->input.send(TermSize{static_cast<std::uint16_t>(121 + i), 40}));
    ASSERT_TRUE(session->input.send("#" + std::to_string(i)));
    // Frames are recorded as channel number, colon and payload: channel 4 carries sizes and
    // channel 0 the keys. For i = 0 these are 4:{"Height":40,"Width":121} and 0:#0.
    sent.push_back(R"(4:{"Height":40,"Width":)" + std::to_string(121 + i) + "}");
    sent.push_back("0:#" + std::to_string(i));
  }
  std::vector<std::string> received;
  EXPECT_TRUE(eventually([&] {
    received = test::exec_frames(fake);
    return received.size() >= sent.size() && received.back() == sent.back();
  }));
  // Guards the iterator arithmetic below, which would start before the beginning if fewer frames
  // had come.
  ASSERT_GE(received.size(), sent.size());
  // Only the last 80 frames are compared; those before them come from the opening and the stty
  // commands above.
  EXPECT_EQ(std::vector<std::string>(received.end() - static_cast<std::ptrdiff_t>(sent.size()),
                                     received.end()),
            sent);
}

TEST_F(ExecSessions, LargeOutputArrivesInOrderInBoundedChunks) {
  auto session = open("solo");
  ASSERT_TRUE(session.has_value()) << session.error();
  // The quotes in DO""NE vanish when the shell runs the line, so the terminal's echo of the
  // command does not contain DONE and only the real output matches. tr turns the numbers into one
  // long line.
  ASSERT_TRUE(session->input.send("stty -echo; seq 1 4000 | tr '\\n' ' '; echo; echo DO\"\"NE\r"));
  std::vector<std::size_t> sizes;
  const std::string out = read_until(*session, "DONE\r\n", &sizes);
  std::string expected;
  for (int i = 1; i <= 4000; ++i) expected += std::to_string(i) + " ";
  // The expected text has 18,893 bytes: 18 for one-digit numbers, 270 for two, 3,600 for three and
  // 15,005 for four, each with its blank.
  EXPECT_GT(expected.size(), 18000u);
  EXPECT_NE(out.find(expected), std::string::npos);
  for (auto size : sizes) {
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, exec_chunk_limit);
  }
}

TEST_F(ExecSessions, ExitEndsTheOutputThenTheEndChannel) {
  // Must exist before the sessions open, so that it sees the log lines counted at the end.
  platform::log::LogCapture capture;
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::string> end;
  };
  const Case cases[] = {
      {"exit 0", "exit\r", std::nullopt},
      {"exit 3", "exit 3\r",
       "command terminated with non-zero exit code: error executing command [/bin/sh -c " +
           std::string(exec_shell_script) + "], exit code 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = open("solo");
    ASSERT_TRUE(session.has_value()) << session.error();
    ASSERT_TRUE(session->input.send(c.command));
    // The output must be seen to close first, then the end channel is read for the reason.
    EXPECT_TRUE(output_ends(*session));
    EXPECT_EQ(end_text(*session), c.end);
  }
  // Each comparison adds 0 or 1. Both cases use the pod "solo", and the line is logged for the
  // failed exit as well as the clean one, hence 2.
  std::size_t ended = 0;
  for (const auto& m : test::logged(capture, terminal_log_target, "INFO"))
    ended += m == "Terminal stream ended for pod: solo";
  EXPECT_EQ(ended, 2u);
}

TEST_F(ExecSessions, DroppingTheSessionClosesTheShell) {
  {
    auto session = open("solo");
    ASSERT_TRUE(session.has_value()) << session.error();
    // Waits until the shell is really open; otherwise the count of 0 checked below could be the
    // one from before it started.
    EXPECT_TRUE(eventually([&] { return test::open_exec_sessions(fake) == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return test::open_exec_sessions(fake) == 0; }));
}

TEST(ExecEndText, FailureStatusGivesMessageThenReason) {
  struct Case {
    const char* name;
    std::string status, message, reason;
    std::optional<std::string> text;
  };
  // A failure without message or reason gives an empty text and not nullopt, so it can still be
  // told from success.
  const Case cases[] = {
      {"success", "Success", "", "", std::nullopt},
      {"failure with a message", "Failure", "exit code 2", "NonZeroExitCode", "exit code 2"},
      {"failure with only a reason", "Failure", "", "InternalError", "InternalError"},
      {"failure with neither", "Failure", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exec_end_text(c.status, c.message, c.reason), c.text);
  }
}

}  // namespace
}  // namespace tarvelin::core
