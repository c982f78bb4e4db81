// The default container read of a pod and the line pump of a pod log
// stream, against the fake API server's pods and follow streams.

#include "core/workloads/pod_logs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "core/cluster/k8s_client.hpp"
#include "core/workloads/pod_containers.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/pod_logs.hpp"
#include "tests/core/access_fixture.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::core {
namespace {

namespace async = platform::async;
namespace kube = platform::kube;
using nlohmann::json;
using namespace std::chrono_literals;

// A null spec or status and an empty annotations object are left out of the pod, so a test can
// build a pod that lacks these keys altogether.
json pod_with(json spec, json status, json annotations = json::object()) {
  json pod = {{"apiVersion", "v1"},
              {"kind", "Pod"},
              {"metadata",
               {{"name", "web"},
                {"namespace", "shop"},
                {"creationTimestamp", "2024-05-01T12:00:00+02:00"}}}};
  if (!annotations.empty()) pod["metadata"]["annotations"] = annotations;
  if (!spec.is_null()) pod["spec"] = spec;
  if (!status.is_null()) pod["status"] = status;
  return pod;
}

// Returns a whole spec object, not just the array, so that the result can be passed straight to
// pod_with. The order of the names is kept.
json containers(std::initializer_list<const char*> names) {
  json list = json::array();
  for (const char* n : names) list.push_back({{"name", n}, {"image", "nginx"}});
  return {{"containers", list}};
}

// Serves one running pod, shop/web with the containers "app" and "sidecar", and offers helpers to
// start a pump on its log and to collect what the pump sends.
class PodLogs : public test::AccessTest {
 protected:
  PodLogs() {
    write_kubeconfig({test::context_on("prod", fake)}, "prod");
    // The annotation names the second container, so a result of "sidecar" cannot come from falling
    // back to the first.
    fake.add_object(pod_with(containers({"app", "sidecar"}), {{"phase", "Running"}},
                             {{"kubectl.kubernetes.io/default-container", "sidecar"}}));
  }

  // Opens a follow stream of shop/web and starts the pump on it.
  struct Pumping {
    // The consumer's two handles on a running pump. Letting this struct go out of scope drops
    // both, and the last test relies on that.
    async::Receiver<std::string> lines;
    async::StopSender stop;
  };
  Pumping start_pump() {
    // The closure lives until the end of this statement, and run returns once the coroutine has
    // delivered its result, so the captured pointer stays valid across the suspensions.
    auto stream = run([this]() -> boost::asio::awaitable<kube::KubeResult<kube::ByteStream>> {
      auto lookup = client_for_context("prod");
      auto client = co_await std::move(lookup);
      kube::PodLogParams params;
      // The tests append to the log of this same container; lines written to "sidecar" would
      // belong to another stream.
      params.container = "app";
      params.follow = true;
      auto open = kube::open_pod_log(*client, "shop", "web", params);
      co_return co_await std::move(open);
    }());
    EXPECT_TRUE(stream && *stream);
    auto channel = async::make_channel<std::string>();
    auto stop = async::make_stop_signal();
    // The pump takes the stop receiver and a copy of the stop sender, while the other sender goes
    // to the test. The task is detached, so its end is seen from outside through the closed
    // channel or the log message.
    async::spawn(runtime(),
                 pump_log_stream(kube::LineReader(std::move(**stream)), "web",
                                 std::move(stop.receiver), stop.sender, std::move(channel.sender)))
        .detach();
    return {std::move(channel.receiver), std::move(stop.sender)};
  }

  // Every line until the channel closes (or 10 s pass).
  static std::vector<std::string> drain_until_closed(async::Receiver<std::string>& lines) {
    std::vector<std::string> out;
    // Turns a pump that hangs into a test failure, so the run does not get stuck.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // An error other than Closed means that no line is there yet, so the loop waits 2 ms and
      // tries again. Closed ends the wait.
      auto got = lines.try_recv();
      if (got) {
        out.push_back(std::move(*got));
      } else if (got.error() == async::RecvError::Closed) {
        return out;
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    ADD_FAILURE() << "the line channel never closed";
    // The lines received so far are still returned, so the caller's comparison shows how far the
    // pump got.
    return out;
  }

  test::FakeKube fake;
};

TEST_F(PodLogs, ResolveReadsThePodAndPassesApiErrorsOn) {
  auto found = run(resolve_default_container("prod", "shop", "web"));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->default_container, "sidecar");
  auto missing = run(resolve_default_container("prod", "shop", "nope"));
  ASSERT_FALSE(missing);
  // The API server's own wording must survive in the error, including the name of the pod.
  EXPECT_NE(missing.error().find("\"nope\" not found"), std::string::npos) << missing.error();
}

TEST_F(PodLogs, PumpSendsEachLineAsReadUntilTheStreamEnds) {
  platform::log::LogCapture capture;
  auto pumping = start_pump();
  test::append_pod_log(fake, "shop", "web", "app", "crlf\r\n");
  // The literal is split because a hex escape takes in all hex digits that follow: without the
  // break, the "b" would become part of the escape.
  test::append_pod_log(fake, "shop", "web", "app",
                       std::string("a\xFF\xFE"
                                   "b\n"));
  // Without a line feed this text is an unfinished line, which has to be delivered when the stream
  // ends and not be lost.
  test::append_pod_log(fake, "shop", "web", "app", "no feed");
  test::end_pod_log_follows(fake, "shop", "web", "app");
  const auto lines = drain_until_closed(pumping.lines);
  // Line ends are kept as they were read, "\r\n" included. The bytes FF and FE are not valid
  // UTF-8, and each becomes a U+FFFD of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{"crlf\r\n", "a\uFFFD\uFFFDb\n", "no feed"}));
  EXPECT_EQ(test::logged(capture, "tarvelin_core::pod_logs"),
            (std::vector<std::string>{"Log stream of web ended"}));
}

TEST_F(PodLogs, StopEndsThePumpOnceAndAResetIsLoggedBeforeTheEnd) {
  {
    platform::log::LogCapture capture;
    auto pumping = start_pump();
    // Nothing was written and the stream is still open, so the stop signal is what ends this pump.
    pumping.stop.set(true);
    EXPECT_TRUE(drain_until_closed(pumping.lines).empty());
    EXPECT_EQ(test::logged(capture, "tarvelin_core::pod_logs"),
              (std::vector<std::string>{"Log stream of web ended"}));
  }
  {
    platform::log::LogCapture capture;
    auto pumping = start_pump();
    test::append_pod_log(fake, "shop", "web", "app", "one\n");
    // With the reset the connection breaks instead of closing cleanly, which adds an error message
    // in front of the usual end message.
    test::end_pod_log_follows(fake, "shop", "web", "app", /*reset=*/true);
    // The lines are ignored on purpose: waiting for the channel to close is what matters before
    // the log is read.
    drain_until_closed(pumping.lines);
    const auto messages = test::logged(capture, "tarvelin_core::pod_logs");
    ASSERT_EQ(messages.size(), 2u);
    // A result of 0 from rfind with start position 0 means that the message begins with this text.
    // The rest describes the network error and is left open.
    EXPECT_EQ(messages[0].rfind("Error reading log stream of web: ", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1], "Log stream of web ended");
  }
}

TEST_F(PodLogs, ADroppedReceiverEndsThePumpAtTheNextLine) {
  platform::log::LogCapture capture;
  {
    auto pumping = start_pump();
    // Both ends of the consumer go; the pump keeps its own stop sender.
  }
  // A pump waiting for input does not notice that its receiver is gone. It finds out when it has a
  // line to send, so one has to arrive.
  test::append_pod_log(fake, "shop", "web", "app", "late\n");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The channel went away with the consumer, so the end message in the log is the sign to wait
  // for.
  while (test::logged(capture, "tarvelin_core::pod_logs").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(test::logged(capture, "tarvelin_core::pod_logs"),
            (std::vector<std::string>{"Log stream of web ended"}));
}

}  // namespace
}  // namespace tarvelin::core
