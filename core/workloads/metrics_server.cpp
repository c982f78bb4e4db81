#include "core/workloads/metrics_server.hpp"

#include <utility>

#include "core/config/config.hpp"
#include "platform/async/task.hpp"
#include "platform/kube/process.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace {

constexpr std::string_view log_target = "tarvelin_core::metrics_server";

std::string_view method_name(MetricsServerInstallMethod method) {
  return method == MetricsServerInstallMethod::Helm ? "Helm" : "Manifest";
}

// The install and the probes: no time limit of their own beyond what a
// process may sensibly take; a day stands for "none".
constexpr std::chrono::hours no_limit{24};

}  // namespace

bool metrics_server_ready(const MetricsServerState& state) {
  return std::holds_alternative<MetricsServerFound>(state.value);
}

bool metrics_server_kubelet_refused(const MetricsServerState& state) {
  const auto* not_ready = std::get_if<MetricsServerNotReady>(&state.value);
  return not_ready && not_ready->reason == MetricsServerNotReady::Reason::KubeletCertificate;
}

InstallCommand metrics_server_install_command(MetricsServerInstallMethod method,
                                              std::string_view context,
                                              std::string_view manifest_url) {
  if (method == MetricsServerInstallMethod::Helm) {
    return InstallCommand{"helm",
                          {"upgrade", "--install", "metrics-server", "metrics-server", "--repo",
                           std::string(metrics_server_chart_repository), "--version",
                           std::string(metrics_server_chart_version), "--namespace", "kube-system",
                           "--kube-context=" + std::string(context)}};
  }
  return InstallCommand{
      "kubectl", {"--context=" + std::string(context), "apply", "-f", std::string(manifest_url)}};
}

boost::asio::awaitable<InstallOutcome> run_install_command(InstallCommand command) {
  auto run = platform::async::spawn_blocking([command]() -> InstallOutcome {
    platform::kube::ProcessSpec spec;
    spec.argv.push_back(command.program);
    spec.argv.insert(spec.argv.end(), command.arguments.begin(), command.arguments.end());
    spec.env = platform::kube::environment_with({});
    spec.capture_stderr = true;
    spec.timeout = no_limit;
    auto outcome = platform::kube::run_process(spec);
    if (!outcome) {
      if (outcome.error().not_found)
        return std::unexpected(InstallError{InstallError::Kind::ToolMissing, command.program, {}});
      return std::unexpected(InstallError{InstallError::Kind::NotStarted, command.program,
                                          command.program + ": " + outcome.error().text});
    }
    if (outcome->exit_code != 0 || outcome->signal != 0 || outcome->timed_out) {
      const std::string error = platform::text::utf8_lossy(outcome->stderr_text);
      return std::unexpected(InstallError{InstallError::Kind::Failed, command.program,
                                          std::string(platform::text::trim_white_space(error))});
    }
    return platform::text::utf8_lossy(outcome->stdout_text);
  });
  auto done = co_await std::move(run);
  if (!done)
    co_return std::unexpected(
        InstallError{InstallError::Kind::NotStarted, command.program, done.error()});
  co_return std::move(*done);
}

boost::asio::awaitable<InstallOutcome> install_metrics_server(std::string context,
                                                              MetricsServerInstallMethod method) {
  platform::log::log_info(log_target, "Installing metrics-server in context '{}' with {}", context,
                          method_name(method));
  InstallCommand command = metrics_server_install_command(
      method, context, app_config().kubernetes.metrics_server_manifest_url);
  auto run = run_install_command(std::move(command));
  InstallOutcome outcome = co_await std::move(run);
  if (outcome) {
    platform::log::log_info(log_target, "Metrics-server installation successful: {}", *outcome);
  } else if (outcome.error().kind == InstallError::Kind::Failed) {
    platform::log::log_error(log_target, "Metrics-server installation failed: {}",
                             outcome.error().text);
  }
  co_return outcome;
}

boost::asio::awaitable<bool> probe_tool_version(std::string program) {
  auto run = platform::async::spawn_blocking([program]() -> bool {
    platform::kube::ProcessSpec spec;
    spec.argv = {program, "version"};
    if (program == "kubectl") spec.argv.push_back("--client");
    spec.env = platform::kube::environment_with({});
    spec.capture_stderr = true;
    spec.timeout = no_limit;
    auto outcome = platform::kube::run_process(spec);
    return outcome && outcome->exit_code == 0 && outcome->signal == 0 && !outcome->timed_out;
  });
  auto done = co_await std::move(run);
  co_return done&&* done;
}

}  // namespace tarvelin::core
