// The metrics-server, namespace and tool jobs: the wait rule over a clock
// that jumps to each deadline, the tools probe through the shell runtime
// against stand-in programs, and the namespace job's log lines.
#include "app/settings/jobs_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/services/background_jobs.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

using namespace std::chrono_literals;
using State = core::MetricsServerState;
namespace async = platform::async;

// Sleeping jumps straight to the deadline, so a three-minute wait runs at once.
class JumpClock final : public async::Clock {
 public:
  time_point now() const override { return now_; }
  wall_time_point wall_now() const override { return {}; }
  // Finishes without suspending, so a job that awaits it runs on at once with the clock already at
  // the deadline. A deadline in the past leaves the time alone, so time cannot run backwards.
  boost::asio::awaitable<void> sleep_until(time_point deadline) const override {
    if (deadline > now_) now_ = deadline;
    co_return;
  }
  // Stands for time spent inside a check, as opposed to a pause between checks. It is const
  // because the scripted checks hold the clock by const reference.
  void advance(duration step) const { now_ += step; }

 private:
  // Mutable because sleep_until is const in the Clock interface. It starts at the epoch, so now()
  // minus a default time_point is the time since the job began.
  mutable time_point now_{};
};

const core::MetricsServerFound found{"kube-system", "metrics-server", {}, false, false};
const State ready{State::Ready{found}};
const State refused{State::NotReady{
    found, {core::MetricsServerNotReady::Reason::KubeletCertificate, {}, "x509: cannot validate"}}};
const State starting{State::NotReady{found, {}}};
const State missing{State::Missing{}};

struct CheckLog {
  std::vector<async::Clock::duration> started;  // since the job began
};

// Answers from `script` in turn (the last one repeats); each check takes `takes`.
MetricsServerCheck scripted(std::vector<State> script, async::Clock::duration takes,
                            const JumpClock& clock, CheckLog& log) {
  // The counter is shared, so copies of the returned check go on from the same place in the
  // script.
  auto index = std::make_shared<std::size_t>(0);
  // The clock and the log are captured by reference and must outlive the job. The script must not
  // be empty, or size() - 1 below would wrap around.
  return [=, &clock, &log](std::string) -> boost::asio::awaitable<State> {
    // Logged before the clock moves on, so the log holds start times, not end times.
    log.started.push_back(clock.now() - async::Clock::time_point{});
    clock.advance(takes);
    const State state = script[std::min(*index, script.size() - 1)];
    ++*index;
    co_return state;
  };
}

TEST(MetricsServerWait, StopsAtReadinessAKubeletRefusalOrTheLimit) {
  // The pause counts from the end of a check. With 2 s checks the refusal comes from the second
  // one, started at 2 + 5 = 7 s, and the ready after it in the script is never asked for. With 15
  // s checks the starts fall at 0, 20, ... 180 s, which makes 10.
  const struct {
    const char* name;
    std::vector<State> script;
    async::Clock::duration takes;
    State last;
    std::size_t checks;
    async::Clock::duration last_start;
  } cases[] = {
      {"ready at once", {ready}, 1s, ready, 1, 0s},
      {"ready after two pauses", {missing, starting, ready}, 0s, ready, 3, 10s},
      {"kubelets refused", {starting, refused, ready}, 2s, refused, 2, 7s},
      // Quick checks: one every 5 s, the last at the 180 s mark.
      {"never ready", {missing}, 0s, missing, 37, 180s},
      // Checks that use their whole 15 s: every 20 s, the last starting at 180 s.
      {"cluster silent",
       {State{State::Unknown{"no answer from the cluster within 15 s"}}},
       15s,
       State{State::Unknown{"no answer from the cluster within 15 s"}},
       10,
       180s},
  };
  async::Runtime runtime("wait-test", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JumpClock clock;
    CheckLog log;
    // The limits are the defaults, so the expected counts and times change with them.
    auto state =
        async::block_on(runtime, metrics_server_wait_job(scripted(c.script, c.takes, clock, log),
                                                         "dev", MetricsServerWaitLimits{}, clock));
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, c.last);
    ASSERT_EQ(log.started.size(), c.checks);
    EXPECT_EQ(log.started.back(), c.last_start);
  }
}

class ToolJobs : public test::AccessTest {};

// The kubeconfig knows only "gone" while the check asks for "dev". The failure arrives as an
// Unknown state, not as a missing answer.
TEST_F(ToolJobs, ACheckOfAContextTheKubeconfigLacksIsUnknownWithTheClientsText) {
  write_kubeconfig({test::unreachable_context("gone")}, "gone");
  auto state = async::block_on(runtime(), metrics_server_check_job(metrics_server_check(), "dev"));
  ASSERT_TRUE(state);
  const auto* unknown = std::get_if<State::Unknown>(&state->value);
  ASSERT_NE(unknown, nullptr);
  EXPECT_TRUE(unknown->text.starts_with("Failed to load config for context 'dev'"))
      << unknown->text;
}

TEST_F(ToolJobs, ToolsJobThroughTheShellRuntime) {
  std::filesystem::create_directories(root() / "bin");
  // The script's exit status is that of its one test; a third argument makes $# 3 and fails it.
  // The chmod is needed because a file without the execute bit cannot be started.
  const auto kubectl = root() / "bin" / "kubectl";
  // Succeeds only when asked exactly "version --client".
  test::write_file(kubectl, "#!/bin/sh\n[ \"$1 $2 $#\" = \"version --client 2\" ]\n");
  ::chmod(kubectl.c_str(), 0755);
  test::ScopedEnv path("PATH", (root() / "bin").string());

  auto receiver = spawn_job(std::make_shared<platform::ui::UiHandle>(), install_tools_job());
  std::optional<InstallTools> tools;
  for (int i = 0; i < 1000 && !tools; ++i) {
    auto got = receiver.try_recv();
    if (got)
      tools = *got;
    else
      std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(tools.has_value());
  EXPECT_EQ(*tools, (InstallTools{true, false}));
}

TEST_F(ToolJobs, NamespacesJobWithoutContextsLogsAndSendsNothing) {
  platform::log::LogCapture capture;
  auto namespaces = run(namespaces_job({}));
  ASSERT_TRUE(namespaces);
  EXPECT_TRUE(namespaces->empty());
  EXPECT_EQ(test::logged(capture, "tarvelin_core::resources"),
            (std::vector<std::string>{"Fetching namespaces for 0 contexts",
                                      "Total namespaces found: 0"}));
}

TEST_F(ToolJobs, NamespacesJobKeepsTheContextsThatAnswer) {
  test::FakeKube fake;
  fake.add_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "web"}}}});
  write_kubeconfig({test::context_on("up", fake), test::unreachable_context("down")});
  platform::log::LogCapture capture;
  // "up" is asked for twice and gives two entries, as repeats are not merged; "down" gives none
  // and one ERROR line.
  auto namespaces = run(namespaces_job({"down", "up", "up"}));
  ASSERT_TRUE(namespaces);
  ASSERT_EQ(namespaces->size(), 2u);  // once per context that answered
  EXPECT_EQ((*namespaces)[0].context, "up");
  EXPECT_EQ(test::logged(capture, "tarvelin_core::resources", "ERROR").size(), 1u);
}

}  // namespace
}  // namespace tarvelin::app
