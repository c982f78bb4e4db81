// The start-up auto-install: which contexts it acts on, what it logs, and
// that it changes only clusters on this computer without asking.

#include "app/settings/startup_metrics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "tests/core/access_fixture.hpp"

namespace tarvelin::app {
namespace {

namespace async = platform::async;
using core::ContextInfo;
using State = core::MetricsServerState;

ContextInfo context(std::string name, std::string server, bool current = false) {
  ContextInfo info;
  info.name = std::move(name);
  info.server = std::move(server);
  info.is_current = current;
  return info;
}

TEST(AutoInstallTargets, DefaultsThatExistElseTheCurrentContext) {
  // The names carry the rules. "a" is not in the kubeconfig although "a2" is, so names have to
  // match whole; "b" and "a2" come out in the order of the setting, not of the kubeconfig; and
  // "dev", the current context, is used only when no default exists.
  const std::vector<ContextInfo> kubeconfig{context("a2", "", false), context("b", "", false),
                                            context("dev", "", true)};
  const struct {
    const char* name;
    std::vector<std::string> defaults;
    std::vector<ContextInfo> contexts;
    AutoInstallTargets expected;
  } cases[] = {
      {"only the defaults that exist, in the setting's order",
       {"a", "b", "a2"},
       kubeconfig,
       {AutoInstallTargets::From::Defaults, {"b", "a2"}}},
      {"no default exists: the current context",
       {"gone"},
       kubeconfig,
       {AutoInstallTargets::From::Current, {"dev"}}},
      {"nothing", {}, {context("x", "")}, {AutoInstallTargets::From::None, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = auto_install_targets(c.defaults, c.contexts);
    EXPECT_EQ(got.from, c.expected.from);
    EXPECT_EQ(got.contexts, c.expected.contexts);
  }
}

TEST(AutoInstallTargets, LocalServers) {
  for (const char* server :
       {"https://127.0.0.1:40123", "https://localhost:6443", "https://[::1]:6443",
        "https://0.0.0.0:6550", "https://kubernetes.docker.internal:6443", "http://127.9.8.7"}) {
    EXPECT_TRUE(is_local_server(server)) << server;
  }
  // The whole host has to match. A name that only begins with a local one is not local, nor is
  // [2001::1], which merely ends like ::1. Private network addresses and an empty server are not
  // local either.
  for (const char* server : {"https://10.1.2.3:6443", "https://192.168.49.2:8443",
                             "https://api.prod.example.com", "https://127.0.0.1.example.com",
                             "https://localhost.evil.com:443", "", "https://[2001::1]"}) {
    EXPECT_FALSE(is_local_server(server)) << server;
  }
}

struct AutoInstallRun {
  std::vector<std::string> checked;
  std::vector<std::string> installed;
  std::vector<std::string> log;
};

// Runs the start-up install with steps that answer from the arguments and note each call, so no
// cluster and no kubectl is needed.
AutoInstallRun run_with(std::vector<std::string> defaults,
                        Result<std::vector<ContextInfo>> contexts,
                        std::map<std::string, State> states,
                        core::InstallOutcome install = "done") {
  AutoInstallRun out;
  // In place before the install starts, so that none of its lines is missed.
  platform::log::LogCapture capture;
  StartupInstallSteps steps;
  steps.contexts = [contexts]() -> boost::asio::awaitable<Result<std::vector<ContextInfo>>> {
    co_return contexts;
  };
  // at() throws for a context without a state, so a check the test did not expect gets no made-up
  // answer. The captures live in the function object and not in the coroutine's frame, so the
  // object has to stay alive until the coroutine ends; block_on waits for that.
  steps.check = [&out, states](std::string name) -> boost::asio::awaitable<State> {
    out.checked.push_back(name);
    co_return states.at(name);
  };
  steps.install = [&out,
                   install](std::string name) -> boost::asio::awaitable<core::InstallOutcome> {
    out.installed.push_back(name);
    co_return install;
  };
  async::Runtime runtime("startup-metrics-test", 1);
  // This holds in each run here, also when the kubeconfig cannot be read or an install fails: such
  // a failure shows in the log only.
  EXPECT_TRUE(async::block_on(runtime, startup_metrics_server_install(std::move(defaults), steps)));
  out.log = test::logged(capture, "tarvelin_app::startup");
  return out;
}

TEST(StartupMetricsServerInstall, EachStateIsLoggedAndOnlyMissingLocalClustersAreInstalled) {
  const core::MetricsServerFound found{"kube-system", "metrics-server", "v0.9.1", false, false};
  // Five defaults, four contexts: "gone" is not in the kubeconfig and is dropped before the check.
  // "kind" and "remote" both lack the server and differ in their address, which decides that only
  // "kind" is installed. "up" is not ready but present, and "dark" gave no answer, so neither is
  // touched.
  const AutoInstallRun run = run_with(
      {"kind", "remote", "up", "dark", "gone"},
      std::vector<ContextInfo>{
          context("kind", "https://127.0.0.1:40001"), context("remote", "https://10.1.2.3:6443"),
          context("up", "https://127.0.0.1:40002"), context("dark", "https://127.0.0.1:40003")},
      {{"kind", State{State::Missing{}}},
       {"remote", State{State::Missing{}}},
       {"up", State{State::NotReady{
                  found, {core::MetricsServerNotReady::Reason::KubeletCertificate, {}, "x509"}}}},
       {"dark", State{State::Unknown{"no answer from the cluster within 15 s"}}}});
  EXPECT_EQ(run.checked, (std::vector<std::string>{"kind", "remote", "up", "dark"}));
  EXPECT_EQ(run.installed, (std::vector<std::string>{"kind"}));
  EXPECT_EQ(
      run.log,
      (std::vector<std::string>{
          "Metrics-server installed in 'kind': done",
          "Metrics-server missing in 'remote', not installing without asking: its server "
          "https://10.1.2.3:6443 is not on this computer; install it from the settings' "
          "metrics-server section",
          "Metrics-server present in 'up': NotReady(Found { namespace: \"kube-system\", name: "
          "\"metrics-server\", version: Some(\"v0.9.1\"), insecure_tls: false, helm: false }, "
          "KubeletCertificate(\"x509\"))",
          "Metrics-server state unknown in 'dark', not installing: no answer from the cluster "
          "within 15 s"}));
}

TEST(StartupMetricsServerInstall, NothingToDoAndFailures) {
  // "x" is on this computer, but it is not current and no default is set, so there is no target
  // and no cluster is asked.
  AutoInstallRun none =
      run_with({}, std::vector<ContextInfo>{context("x", "https://127.0.0.1")}, {});
  EXPECT_TRUE(none.checked.empty());
  EXPECT_EQ(none.log, (std::vector<std::string>{"Auto-install metrics-server: no default context "
                                                "and no current context, nothing to do"}));

  AutoInstallRun unreadable = run_with({"a"}, fail("Failed to read kubeconfig: bad"), {});
  EXPECT_EQ(unreadable.log,
            (std::vector<std::string>{
                "Auto-install metrics-server: cannot read the kubeconfig: Failed to read "
                "kubeconfig: bad"}));

  // No default is set, so the current context is the target. It is local and lacks the server, so
  // the install is tried, and its error becomes the log line.
  AutoInstallRun no_kubectl = run_with(
      {}, std::vector<ContextInfo>{context("dev", "https://localhost:6443", true)},
      {{"dev", State{State::Missing{}}}},
      std::unexpected(core::InstallError{core::InstallError::Kind::ToolMissing, "kubectl", {}}));
  EXPECT_EQ(no_kubectl.log,
            (std::vector<std::string>{"Failed to install metrics-server in 'dev': "
                                      "kubectl is not installed on this computer"}));
}

// The real steps: the fake cluster (on 127.0.0.1) has no metrics-server, and
// a stand-in kubectl records what the install ran.
class StartupInstallOnTheFake : public test::AccessTest {};

TEST_F(StartupInstallOnTheFake, TheCurrentContextGetsTheBuiltInManifest) {
  test::FakeKube fake;
  write_kubeconfig({test::context_on("kind-dev", fake)}, "kind-dev");
  std::filesystem::create_directories(root() / "bin");
  const auto kubectl = root() / "bin" / "kubectl";
  const auto record = root() / "argv";
  // Each argument goes on a line of its own, so the record shows where one ends and the next
  // begins.
  test::write_file(kubectl, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                record.string() + "'\necho applied\n");
  ::chmod(kubectl.c_str(), 0755);
  test::ScopedEnv path("PATH", (root() / "bin").string());
  EXPECT_TRUE(run(startup_metrics_server_install({}, real_startup_install_steps())));
  // The context is named explicitly, and "-f -" has kubectl read the manifest from its standard
  // input. The record holds the arguments, not the manifest.
  EXPECT_EQ(test::read_file(record), "--context=kind-dev\napply\n-f\n-\n");
}

}  // namespace
}  // namespace tarvelin::app
