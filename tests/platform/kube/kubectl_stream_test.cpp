// kubectl itself against the fake API server's streams: follow logs with
// timestamps and tail, exec over WebSocket with an exit code, and a watch of
// events. These check that the fake speaks the real protocols.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "tests/platform/kube/fake_client.hpp"
#include "tests/platform/kube/kube_test_util.hpp"
#include "tests/support/fake_kube_logs.hpp"
#include "tests/support/fake_kube_streams.hpp"

namespace tarvelin::platform::kube {
namespace {

using testing::run_kubectl;
using testing::TempDir;

// Polls until the condition holds, for at least 500 x 10 ms = 5 s, then tries once more so that a
// change during the last sleep still counts. The tests use it to wait for kubectl to connect
// before they act on its stream.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Each test gets its own fake with one pod, \"web\" in \"default\", and a kubeconfig that leads to
// it. Tests add further pods or logs directly to the fake while kubectl runs as a separate
// process.
class KubectlStream : public ::testing::Test {
 protected:
  KubectlStream() {
    fake.add_object(testing::pod("default", "web"));
    fake.write_kubeconfig(kubeconfig, "fake");
  }
  ProcessOutcome kubectl(const std::vector<std::string>& args) {
    return run_kubectl(args, kubeconfig, dir.path());
  }

  test::FakeKube fake;
  // Members are initialised in declaration order, and kubeconfig is derived from dir, so dir has
  // to stay above it.
  TempDir dir;
  std::string kubeconfig = dir.path("kubeconfig");
};

// Covers the switch from stored lines to live ones: --tail trims what was there before the
// request, and the follow delivers what is appended later.
TEST_F(KubectlStream, LogsFollowWithTimestampsAndTail) {
  // 1700000000 s after the epoch is 2023-11-14T22:13:20Z, the stamp expected on the stored line;
  // \"three\" is appended with one second more and prints :21.
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  test::append_pod_log(fake, "default", "web", "main", "one\ntwo\n", t0);
  // A follow does not return until its stream ends, so kubectl runs on another thread while this
  // one feeds the log.
  auto run = std::async(std::launch::async, [&] {
    return kubectl({"logs", "-f", "--timestamps", "--tail=1", "web"});
  });
  // Appending before kubectl follows would make \"three\" part of the stored log, and --tail=1
  // would then print it alone without \"two\".
  ASSERT_TRUE(
      eventually([&] { return test::pod_log_followers(fake, "default", "web", "main") == 1; }));
  test::append_pod_log(fake, "default", "web", "main", "three\n", t0 + std::chrono::seconds(1));
  // Ending the stream lets kubectl exit; run.get() would otherwise keep waiting.
  test::end_pod_log_follows(fake, "default", "web", "main");
  auto out = run.get();
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(out.stdout_text,
            "2023-11-14T22:13:20.000000000Z two\n2023-11-14T22:13:21.000000000Z three\n");
}

// kubectl exits with the remote command's own code, so 3 shows that the status arrived over the
// stream along with the output.
TEST_F(KubectlStream, ExecOverWebSocketReportsTheExitCode) {
  auto out = kubectl({"exec", "web", "--", "/bin/sh", "-c", "echo hi; exit 3"});
  EXPECT_EQ(out.exit_code, 3) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("hi"), std::string::npos) << out.stdout_text;
}

TEST_F(KubectlStream, ExecFindsTheCommandOnTheContainersPath) {
  // A command without a slash is looked up as a container runtime does:
  // along the container's PATH, else the runtime's default one.
  const std::string bin = dir.path("bin");
  std::filesystem::create_directories(bin);
  {
    // The inner scope flushes and closes the script before anything tries to run it.
    std::ofstream script(bin + "/greet");
    script << "#!/bin/sh\necho \"greetings from $PATH\"\n";
  }
  std::filesystem::permissions(bin + "/greet", std::filesystem::perms::owner_all);
  nlohmann::json own_path = testing::pod("default", "tools");
  // The script is reachable only through this PATH and also prints it, so one output line shows
  // both that the lookup used it and that the command's environment received it.
  own_path["spec"]["containers"][0]["env"] = {{{"name", "PATH"}, {"value", bin + ":/bin"}}};
  fake.add_object(own_path);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {"the default path", {"exec", "web", "--", "echo", "hi"}, "hi\n"},
      {"the container's own PATH",
       {"exec", "tools", "--", "greet"},
       "greetings from " + bin + ":/bin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = kubectl(c.args);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_EQ(out.stdout_text, c.output);
  }
}

// Builds a pod whose container \"main\" has the given status. The phase is Running whatever the
// status says, so the tests depend on the container's state and not on the pod's phase.
nlohmann::json pod_in_state(const std::string& name, nlohmann::json container_status) {
  nlohmann::json pod = testing::pod("default", name);
  container_status["name"] = "main";
  pod["status"] = {{"phase", "Running"}, {"containerStatuses", {std::move(container_status)}}};
  return pod;
}

// Waiting now, but with an earlier run that ended and has a container ID. That makes it useful
// twice: exec has no running container to enter, while logs still have a finished run to read.
const nlohmann::json crash_looping = {
    {"state", {{"waiting", {{"reason", "CrashLoopBackOff"}}}}},
    {"lastState", {{"terminated", {{"exitCode", 1}, {"containerID", "containerd://c1"}}}}}};

// The refusal must come from the server side: the command would print \"hi\" if it were run, so
// stdout has to stay empty.
TEST_F(KubectlStream, ExecIntoAContainerThatIsNotRunningIsRefusedAsTheKubeletDoes) {
  fake.add_object(pod_in_state("crashing", crash_looping));
  auto out = kubectl({"exec", "crashing", "--", "echo", "hi"});
  EXPECT_NE(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_NE(out.stderr_text.find("container not found (\"main\")"), std::string::npos)
      << out.stderr_text;
}

TEST_F(KubectlStream, LogsReadTheRunTheKubeletChooses) {
  // source: validateContainerLogStatus in pkg/kubelet/kubelet_pods.go
  // (previous, running, terminated, last terminated, then waiting).
  const nlohmann::json running = {
      {"state", {{"running", {{"startedAt", "2024-01-01T00:00:00Z"}}}}}};
  const nlohmann::json pulling = {{"state", {{"waiting", {{"reason", "ErrImagePull"}}}}}};
  const nlohmann::json backing_off = {{"state", {{"waiting", {{"reason", "ImagePullBackOff"}}}}}};
  const nlohmann::json creating = {{"state", {{"waiting", {{"reason", "ContainerCreating"}}}}}};
  const nlohmann::json finished = {
      {"state", {{"terminated", {{"exitCode", 0}, {"containerID", "containerd://c2"}}}}}};
  // Unlike `finished`, this status has no containerID: the container ended without having been
  // created, so there is no log and the request is refused.
  const nlohmann::json never_started = {{"state", {{"terminated", {{"exitCode", 128}}}}}};
  struct Case {
    const char* name;
    nlohmann::json status;
    bool previous;
    std::string output;  // stdout, or what stderr holds on failure
    bool ok;
  };
  const Case cases[] = {
      {"crash loop: the last terminated run", crash_looping, false, "last run\n", true},
      {"crash loop, previous", crash_looping, true, "last run\n", true},
      {"running", running, false, "this run\n", true},
      {"running, previous without a terminated run", running, true,
       "previous terminated container \"main\" in pod \"p3\" not found", false},
      {"terminated", finished, false, "this run\n", true},
      {"terminated before it started", never_started, false,
       "container \"main\" in pod \"p5\" is terminated", false},
      {"image pull", pulling, false,
       "container \"main\" in pod \"p6\" is waiting to start: image can't be pulled", false},
      {"image pull back-off", backing_off, false,
       "container \"main\" in pod \"p7\" is waiting to start: trying and failing to pull image",
       false},
      {"creating", creating, false,
       "container \"main\" in pod \"p8\" is waiting to start: ContainerCreating", false},
  };
  // Pods are named p0, p1 and so on in case order, and the expected errors contain those names. A
  // case inserted before \"p3\" or \"p5\" to \"p8\" shifts them, so the texts must be renumbered
  // with it.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "p" + std::to_string(index++);
    fake.add_object(pod_in_state(name, c.status));
    // Both texts are stored for each pod, whatever its state. Which one comes back, or that
    // neither does, therefore shows the choice made from the status and not a lack of log data.
    test::set_pod_log(fake, "default", name, "main", false, "this run\n");
    test::set_pod_log(fake, "default", name, "main", true, "last run\n");
    std::vector<std::string> args{"logs", name};
    if (c.previous) args.push_back("--previous");
    auto out = kubectl(args);
    EXPECT_EQ(out.exit_code == 0, c.ok) << out.stderr_text;
    if (c.ok) {
      EXPECT_EQ(out.stdout_text, c.output);
    } else {
      EXPECT_NE(out.stderr_text.find(c.output), std::string::npos) << out.stderr_text;
    }
  }
}

// source: LogLocation in pkg/registry/core/pod/strategy.go: any container of
// the pod, init containers included, may be named; the texts are its own.
TEST_F(KubectlStream, LogsOfAnInitContainerAreServedAndUnknownNamesRefused) {
  // Two regular containers and one init container: enough that a request without a container name
  // is ambiguous, and that the error has both lists to print.
  nlohmann::json pod = testing::pod("default", "seeding");
  pod["spec"]["containers"] = {{{"name", "main"}, {"image", "app"}},
                               {{"name", "side"}, {"image", "envoy"}}};
  pod["spec"]["initContainers"] = {{{"name", "migrate"}, {"image", "app"}}};
  nlohmann::json init = crash_looping;
  init["name"] = "migrate";
  init["restartCount"] = 4;
  const nlohmann::json initializing = {{"waiting", {{"reason", "PodInitializing"}}}};
  pod["status"] = {
      {"phase", "Pending"},
      {"initContainerStatuses", {init}},
      {"containerStatuses",
       {{{"name", "main"}, {"state", initializing}}, {{"name", "side"}, {"state", initializing}}}}};
  fake.add_object(pod);
  // Only the previous run gets a text, so the case without --previous can pass only if the server
  // falls back to the last terminated run.
  test::set_pod_log(fake, "default", "seeding", "migrate", true,
                    "FATAL:  password authentication failed for user \"seed\"\n");
  const std::string raw = "/api/v1/namespaces/default/pods/seeding/log";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;  // stdout, or what stderr holds on failure
    bool ok;
  };
  // The last two cases go through `get --raw` because `kubectl logs` settles the container name
  // itself before it asks for the log. The raw path leaves the decision, and the error text, to
  // the server.
  const Case cases[] = {
      {"previous instance",
       {"logs", "seeding", "-c", "migrate", "--previous"},
       "FATAL:  password authentication failed for user \"seed\"\n",
       true},
      {"waiting in back-off: its last run",
       {"logs", "seeding", "-c", "migrate"},
       "FATAL:  password authentication failed for user \"seed\"\n",
       true},
      {"a name in neither list",
       {"get", "--raw", raw + "?container=nope"},
       "container nope is not valid for pod seeding",
       false},
      {"no name among several",
       {"get", "--raw", raw},
       "a container name must be specified for pod seeding, choose one of: [main side] or one "
       "of the init containers: [migrate]",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = kubectl(c.args);
    EXPECT_EQ(out.exit_code == 0, c.ok) << out.stderr_text;
    if (c.ok) {
      EXPECT_EQ(out.stdout_text, c.output);
    } else {
      EXPECT_NE(out.stderr_text.find(c.output), std::string::npos) << out.stderr_text;
    }
  }
}

TEST_F(KubectlStream, GetEventsWatchPrintsNewEvents) {
  auto run = std::async(std::launch::async, [&] {
    // The timeout bounds the watch should its end never reach kubectl, so run.get() can't wait
    // forever.
    return kubectl({"get", "events", "--watch", "-o", "name", "--request-timeout=20s"});
  });
  // The event is published once the watch is open, so kubectl receives it from the stream.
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
  EXPECT_NE(out.stdout_text.find("event/web.17"), std::string::npos)
      << out.stdout_text << out.stderr_text;
}

}  // namespace
}  // namespace tarvelin::platform::kube
