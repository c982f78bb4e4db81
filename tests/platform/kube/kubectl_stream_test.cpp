// kubectl itself against the fake API server's streams: follow logs with
// timestamps and tail, exec over WebSocket with an exit code, and a watch of
// events. These check that the fake speaks the real protocols.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::platform::kube {
namespace {

using testing::run_kubectl;
using testing::TempDir;

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class KubectlStream : public ::testing::Test {
 protected:
  KubectlStream() {
    fake.add_object(testing::pod("default", "web"));
    fake.write_kubeconfig(kubeconfig, "fake");
  }
  ProcessOutcome kubectl(const std::vector<std::string>& args) { return run_kubectl(args, kubeconfig, dir.path()); }

  test::FakeKube fake;
  TempDir dir;
  std::string kubeconfig = dir.path("kubeconfig");
};

TEST_F(KubectlStream, LogsFollowWithTimestampsAndTail) {
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  test::append_pod_log(fake, "default", "web", "main", "one\ntwo\n", t0);
  auto run = std::async(std::launch::async, [&] { return kubectl({"logs", "-f", "--timestamps", "--tail=1", "web"}); });
  ASSERT_TRUE(eventually([&] { return test::pod_log_followers(fake, "default", "web", "main") == 1; }));
  test::append_pod_log(fake, "default", "web", "main", "three\n", t0 + std::chrono::seconds(1));
  test::end_pod_log_follows(fake, "default", "web", "main");
  auto out = run.get();
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(out.stdout_text,
            "2023-11-14T22:13:20.000000000Z two\n2023-11-14T22:13:21.000000000Z three\n");
}

TEST_F(KubectlStream, ExecOverWebSocketReportsTheExitCode) {
  auto out = kubectl({"exec", "web", "--", "/bin/sh", "-c", "echo hi; exit 3"});
  EXPECT_EQ(out.exit_code, 3) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("hi"), std::string::npos) << out.stdout_text;
}

TEST_F(KubectlStream, GetEventsWatchPrintsNewEvents) {
  auto run = std::async(std::launch::async,
                        [&] { return kubectl({"get", "events", "--watch", "-o", "name", "--request-timeout=20s"}); });
  ASSERT_TRUE(eventually([&] { return test::open_watches(fake) == 1; }));
  test::publish_watch_event(fake, "ADDED",
                            {{"apiVersion", "v1"},
                             {"kind", "Event"},
                             {"metadata", {{"name", "web.17"}, {"namespace", "default"}}},
                             {"reason", "Started"},
                             {"involvedObject", {{"kind", "Pod"}, {"name", "web"}}}});
  test::end_watches(fake);
  // kubectl watches again after a clean end; a second end lets it go.
  eventually([&] { return test::open_watches(fake) == 1; });
  test::expire_watches(fake, 1u << 30);
  auto out = run.get();
  EXPECT_NE(out.stdout_text.find("event/web.17"), std::string::npos) << out.stdout_text << out.stderr_text;
}

}  // namespace
}  // namespace tarvelin::platform::kube
