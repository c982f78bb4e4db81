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

// Prints each argument followed by a NUL, then how many bytes its standard
// input held (PATH holds only these stand-ins, so builtins count them);
// FAKE_TOOL_FAIL makes it fail.
constexpr std::string_view tool_script =
    "#!/bin/sh\n"
    "if [ -n \"$FAKE_TOOL_FAIL\" ]; then printf '  refused: %s\\n\\n' \"$FAKE_TOOL_FAIL\" >&2; "
    "exit 3; fi\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n"
    "n=0; while IFS= read -r line; do n=$((n + ${#line} + 1)); done\n"
    "printf 'stdin %s\\0' \"$n\"\n";

// Each NUL closes one argument, so empty arguments are kept: a, NUL, NUL, b, NUL gives a, an empty
// string and b. Text after the last NUL is dropped.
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

// Gives each test a temporary home with its own bin directory, and runs the install coroutines to
// their end on a runtime with one thread.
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
    // Two results are nested here: the outer one says whether the coroutine completed, the inner
    // one whether the installation worked. Only the inner one goes back to the test.
    auto outcome = async::block_on(runtime_, install_metrics_server(std::move(context), method));
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : InstallOutcome{};
  }

  async::Runtime runtime_;
  std::optional<test::ScopedEnv> path_;
  std::optional<test::ScopedEnv> fail_{std::in_place, "FAKE_TOOL_FAIL", std::nullopt};
};

TEST_F(MetricsServerInstall, TheContextReachesTheProgramAsOneArgumentWhateverItHolds) {
  // This file would appear only if a shell interpreted the context, as the first two rows contain
  // a touch command for it.
  const std::string marker = (root() / "pwned").string();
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
    // The context is joined to its option with an equals sign, so even -n kube-system stays a
    // value and is not read as an option. The byte count matches the manifest's size only if its
    // last line ends in a newline, since the script adds one for each complete line.
    const InstallOutcome manifest = install(c.context, MetricsServerInstallMethod::Manifest);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().text;
    // The built-in release manifest arrives on standard input, nothing is fetched.
    EXPECT_EQ(split_nul(*manifest),
              (Args{"--context=" + c.context, "apply", "-f", "-",
                    "stdin " + std::to_string(metrics_server_manifest().size())}));

    // Helm gets the chart by name and repository, so nothing is piped to it and the script counts
    // 0 bytes.
    const InstallOutcome helm = install(c.context, MetricsServerInstallMethod::Helm);
    ASSERT_TRUE(helm.has_value()) << helm.error().text;
    EXPECT_EQ(split_nul(*helm),
              (Args{"upgrade", "--install", "metrics-server", "metrics-server", "--repo",
                    std::string(metrics_server_chart_repository), "--version", "3.14.0",
                    "--namespace", "kube-system", "--kube-context=" + c.context, "stdin 0"}));
    // Looked up after both methods have run, so it covers the kubectl and the helm call of this
    // row.
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST_F(MetricsServerInstall, FailuresKeepTheirThreeKinds) {
  // The script now writes two blanks, the message and two newlines to standard error and exits
  // with 3. The expected text has neither, so the output is trimmed before it goes into the error.
  fail_.emplace("FAKE_TOOL_FAIL", "no cluster");
  InstallOutcome failed = install("dev", MetricsServerInstallMethod::Manifest);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            (InstallError{InstallError::Kind::Failed, "kubectl", "refused: no cluster"}));

  std::filesystem::remove(root() / "bin" / "helm");
  // With PATH limited to the test's bin directory, removing the file is enough to make helm
  // unknown. The error then names the tool and its text is empty.
  failed = install("dev", MetricsServerInstallMethod::Helm);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (InstallError{InstallError::Kind::ToolMissing, "helm", ""}));

  // A program that exists but cannot be run.
  test::write_file(root() / "bin" / "helm", "not a program");
  ::chmod((root() / "bin" / "helm").c_str(), 0644);
  // The file is there but lacks the execute bit. Only the kind Failed is ruled out; the test
  // leaves open which of the others is reported.
  failed = install("dev", MetricsServerInstallMethod::Helm);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().kind, InstallError::Kind::Failed);
}

TEST_F(MetricsServerInstall, ToolProbeTellsWhichProgramsRun) {
  auto probe = [&](std::string program) {
    auto outcome = async::block_on(runtime_, probe_tool_version(std::move(program)));
    // A coroutine that did not complete and a program that did not run properly both count as
    // false.
    return outcome && *outcome;
  };
  EXPECT_TRUE(probe("kubectl"));
  EXPECT_TRUE(probe("helm"));
  EXPECT_FALSE(probe("minikube"));
  fail_.emplace("FAKE_TOOL_FAIL", "broken");
  // The program is still present but exits with 3, so being found on PATH is not enough for the
  // probe.
  EXPECT_FALSE(probe("kubectl"));
}

TEST_F(MetricsServerInstall, AProgramThatHangsIsStoppedAtTheTimeLimit) {
  // The loop uses only shell builtins, because PATH offers no sleep, and it does not end by
  // itself.
  test::write_file(root() / "bin" / "kubectl", "#!/bin/sh\nwhile :; do :; done\n");
  // Calls the lower-level function directly in order to pass a limit of one second, which is real
  // time here.
  auto outcome = async::block_on(
      runtime_, run_install_command(metrics_server_install_command(InstallMethod::Manifest, "dev"),
                                    std::chrono::seconds(1)));
  // Both levels are checked: the coroutine must complete, and its inner result must be an error,
  // before that error is read.
  ASSERT_TRUE(outcome && !outcome->has_value());
  EXPECT_EQ(outcome->error().text, "kubectl did not finish within 1 s and was stopped");
  EXPECT_EQ(install_error_text(outcome->error()),
            "Installation failed: kubectl did not finish within 1 s and was stopped");
}

TEST(MetricsServerCommand, TextsAndVersions) {
  EXPECT_EQ(metrics_server_command_text(InstallMethod::Manifest, "kind-dev"),
            "kubectl --context=kind-dev apply -f -");
  // The arguments are joined with single blanks and without quotes, so the blank in the context
  // name shows up as it is.
  const std::string helm = metrics_server_command_text(InstallMethod::Helm, "my cluster");
  EXPECT_EQ(helm, "helm upgrade --install metrics-server metrics-server --repo " +
                      std::string(metrics_server_chart_repository) +
                      " --version 3.14.0 --namespace kube-system --kube-context=my cluster");
  // The two methods install different releases: the pinned chart 3.14.0 stands for v0.9.0, the
  // built-in manifest for v0.9.1.
  EXPECT_EQ(metrics_server_manifest_version(InstallMethod::Helm), "v0.9.0");
  EXPECT_EQ(metrics_server_manifest_version(InstallMethod::Manifest), "v0.9.1");
  // The version is the path segment after the first /download/, so v1 wins over v2 in the second
  // row. It must be a v followed by numbers separated by single dots: v1..2 and v1. have an empty
  // part, vX has no number. A URL that ends right after the version is accepted.
  const struct {
    const char* location;
    std::optional<std::string> version;
  } cases[] = {
      {"https://github.com/x/releases/download/v0.9.1/components.yaml", "v0.9.1"},
      {"https://x/download/v1/download/v2/c.yaml", "v1"},
      {"https://x/releases/latest/components.yaml", std::nullopt},
      {"https://x/download/latest/components.yaml", std::nullopt},
      {"https://x/download/v1..2/c.yaml", std::nullopt},
      {"https://x/download/v/c.yaml", std::nullopt},
      {"https://x/download/v1./c.yaml", std::nullopt},
      {"https://x/download/vX/c.yaml", std::nullopt},
      {"https://x/download/v0.9.1", "v0.9.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(manifest_version_from_url(c.location), c.version);
  }
  // Here the version comes from the tag of a metrics-server image, in YAML or in JSON form. A tag
  // such as latest does not end the search: in the third row the next image line supplies v1.2.
  // Digests and other images give nothing.
  const struct {
    const char* manifest;
    std::optional<std::string> version;
  } texts[] = {
      {"        image: registry.k8s.io/metrics-server/metrics-server:v0.9.1\n", "v0.9.1"},
      {"\"image\": \"registry.k8s.io/metrics-server/metrics-server:v0.10.0\"", "v0.10.0"},
      {"image: reg/metrics-server:latest\nimage: reg/metrics-server:v1.2", "v1.2"},
      {"image: reg/metrics-server:latest\n", std::nullopt},
      {"image: reg/metrics-server@sha256:ab\n", std::nullopt},
      {"image: reg/other:v0.9.1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(manifest_version_from_text(c.manifest), c.version);
  }
  // The release named is the one of the manifest that is applied.
  EXPECT_EQ(manifest_version_from_text(metrics_server_manifest()), "v0.9.1");
  EXPECT_NE(metrics_server_manifest().find("metrics-server:v0.9.1"), std::string_view::npos);
  // The manifest leaves kubelet certificate checking on; the flag is added to an existing
  // Deployment by a separate repair step.
  EXPECT_EQ(metrics_server_manifest().find("--kubelet-insecure-tls"), std::string_view::npos);
}

TEST(MetricsServerStates, ReadyAndKubeletRefusal) {
  const MetricsServerFound found{"kube-system", "metrics-server", "v0.9.1", false, false};
  const MetricsServerState ready{MetricsServerState::Ready{found}};
  const MetricsServerState refused{MetricsServerState::NotReady{
      found, {MetricsServerNotReady::Reason::KubeletCertificate, {}, "x509"}}};
  // The empty braces give a reason with default values. It must not be mistaken for a certificate
  // refusal, which the checks below confirm.
  const MetricsServerState starting{MetricsServerState::NotReady{found, {}}};
  const MetricsServerState missing{MetricsServerState::Missing{}};
  EXPECT_TRUE(metrics_server_ready(ready));
  EXPECT_FALSE(metrics_server_ready(refused));
  EXPECT_TRUE(metrics_server_kubelet_refused(refused));
  EXPECT_FALSE(metrics_server_kubelet_refused(starting));
  // Missing carries no reason at all, so the function must look at the kind of state before it
  // asks for one.
  EXPECT_FALSE(metrics_server_kubelet_refused(missing));
  EXPECT_EQ(metrics_server_state_debug(ready),
            "Ready(Found { namespace: \"kube-system\", name: \"metrics-server\", version: "
            "Some(\"v0.9.1\"), insecure_tls: false, helm: false })");
  // For a certificate refusal the debug text shows the log line in parentheses after the reason's
  // name.
  EXPECT_EQ(metrics_server_state_debug(refused),
            "NotReady(Found { namespace: \"kube-system\", name: \"metrics-server\", version: "
            "Some(\"v0.9.1\"), insecure_tls: false, helm: false }, KubeletCertificate(\"x509\"))");
  EXPECT_EQ(metrics_server_state_debug(missing), "Missing");
}

}  // namespace
}  // namespace tarvelin::core
