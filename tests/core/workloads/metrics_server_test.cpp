// The metrics-server install command and its run, against stand-in kubectl
// and helm programs on PATH that print the arguments they were given.
#include "core/workloads/metrics_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/config/config.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::core {
namespace {

namespace async = platform::async;
using Args = std::vector<std::string>;

// Prints each argument followed by a NUL; FAKE_TOOL_FAIL makes it fail.
constexpr std::string_view tool_script =
    "#!/bin/sh\n"
    "if [ -n \"$FAKE_TOOL_FAIL\" ]; then printf '  refused: %s\\n\\n' \"$FAKE_TOOL_FAIL\" >&2; "
    "exit 3; fi\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n";

Args split_nul(const std::string& text) {
  Args out;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

class MetricsServerInstall : public test::TempHome {
 protected:
  MetricsServerInstall() : runtime_("metrics-server-test", 1) {
    std::filesystem::create_directories(root() / "bin");
    for (const char* tool : {"kubectl", "helm"}) {
      const auto path = root() / "bin" / tool;
      test::write_file(path, tool_script);
      ::chmod(path.c_str(), 0755);
    }
    path_.emplace("PATH", (root() / "bin").string());
  }

  InstallOutcome install(std::string context, MetricsServerInstallMethod method) {
    auto outcome = async::block_on(runtime_, install_metrics_server(std::move(context), method));
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : InstallOutcome{};
  }

  async::Runtime runtime_;
  std::optional<test::ScopedEnv> path_;
  std::optional<test::ScopedEnv> fail_{std::in_place, "FAKE_TOOL_FAIL", std::nullopt};
};

TEST_F(MetricsServerInstall, TheContextReachesTheProgramAsOneArgumentWhateverItHolds) {
  const std::string marker = (root() / "pwned").string();
  const std::string url = app_config().kubernetes.metrics_server_manifest_url;
  const struct {
    const char* name;
    std::string context;
  } cases[] = {
      {"shell command", "ctx; touch " + marker},
      {"substitution", "$(touch " + marker + ")"},
      {"looks like an option", "-n kube-system"},
      {"blank inside", "my cluster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallOutcome manifest = install(c.context, MetricsServerInstallMethod::Manifest);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().text;
    EXPECT_EQ(split_nul(*manifest), (Args{"--context=" + c.context, "apply", "-f", url}));

    const InstallOutcome helm = install(c.context, MetricsServerInstallMethod::Helm);
    ASSERT_TRUE(helm.has_value()) << helm.error().text;
    EXPECT_EQ(split_nul(*helm),
              (Args{"upgrade", "--install", "metrics-server", "metrics-server", "--repo",
                    std::string(metrics_server_chart_repository), "--version", "3.14.0",
                    "--namespace", "kube-system", "--kube-context=" + c.context}));
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(MetricsServerInstall, FailuresKeepTheirThreeKinds) {
  fail_.emplace("FAKE_TOOL_FAIL", "no cluster");
  InstallOutcome failed = install("dev", MetricsServerInstallMethod::Manifest);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            (InstallError{InstallError::Kind::Failed, "kubectl", "refused: no cluster"}));

  std::filesystem::remove(root() / "bin" / "helm");
  failed = install("dev", MetricsServerInstallMethod::Helm);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (InstallError{InstallError::Kind::ToolMissing, "helm", ""}));

  // A program that exists but cannot be run.
  test::write_file(root() / "bin" / "helm", "not a program");
  ::chmod((root() / "bin" / "helm").c_str(), 0644);
  failed = install("dev", MetricsServerInstallMethod::Helm);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().kind, InstallError::Kind::Failed);
}

TEST_F(MetricsServerInstall, ToolProbeTellsWhichProgramsRun) {
  auto probe = [&](std::string program) {
    auto outcome = async::block_on(runtime_, probe_tool_version(std::move(program)));
    return outcome && *outcome;
  };
  EXPECT_TRUE(probe("kubectl"));
  EXPECT_TRUE(probe("helm"));
  EXPECT_FALSE(probe("minikube"));
  fail_.emplace("FAKE_TOOL_FAIL", "broken");
  EXPECT_FALSE(probe("kubectl"));
}

TEST(MetricsServerStates, ReadyAndKubeletRefusal) {
  const MetricsServerState ready{
      MetricsServerFound{"metrics-server", "kube-system", {}, {}, false}};
  const MetricsServerState refused{
      MetricsServerNotReady{MetricsServerNotReady::Reason::KubeletCertificate, "", "x509"}};
  const MetricsServerState starting{MetricsServerNotReady{}};
  const MetricsServerState missing{MetricsServerState::Missing{}};
  EXPECT_TRUE(metrics_server_ready(ready));
  EXPECT_FALSE(metrics_server_ready(refused));
  EXPECT_TRUE(metrics_server_kubelet_refused(refused));
  EXPECT_FALSE(metrics_server_kubelet_refused(starting));
  EXPECT_FALSE(metrics_server_kubelet_refused(missing));
}

}  // namespace
}  // namespace tarvelin::core
