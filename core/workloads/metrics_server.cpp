/*
 * Installs metrics-server into one Kubernetes context through Helm or kubectl, and renders its
 * checked state as log text. install_metrics_server builds an InstallCommand and hands it to
 * run_install_command, which runs the program on the blocking pool and turns its ending into an
 * InstallOutcome. metrics_server_command_text uses the same builder, so the command shown is the
 * command run. enable_kubelet_insecure_tls works differently: it talks to the cluster through the
 * Kubernetes client, reading the Deployment first and patching it afterwards.
 */
#include "core/workloads/metrics_server.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "assets/metrics_server_manifest.hpp"
#include "core/cluster/k8s_client.hpp"
#include "core/config/config.hpp"
#include "core/workloads/metrics_server_probe.hpp"
#include "platform/async/task.hpp"
#include "platform/json/lenient.hpp"
#include "platform/kube/process.hpp"
#include "platform/kube/requests.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace {

namespace kube = platform::kube;
using nlohmann::json;

constexpr std::string_view log_target = "tarvelin_core::metrics_server";

std::string_view method_name(MetricsServerInstallMethod method) {
  return method == MetricsServerInstallMethod::Helm ? "Helm" : "Manifest";
}

// The JSON string form supplies both the quotes and the escapes, so a line break inside a cluster
// message is written as \n and the state stays on one log line.
std::string debug_quoted(std::string_view text) { return json(std::string(text)).dump(); }

std::string found_debug(const MetricsServerFound& found) {
  return fmt::format(
      "Found {{ namespace: {}, name: {}, version: {}, insecure_tls: {}, helm: {} }}",
      debug_quoted(found.namespace_name), debug_quoted(found.name),
      found.version ? "Some(" + debug_quoted(*found.version) + ")" : std::string("None"),
      found.insecure_tls, found.helm);
}

std::string optional_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : std::string("None");
}

// A text that its reason should carry prints as "" when it is absent, while a text that may be
// missing prints as None, so the log keeps the two cases apart.
std::string why_debug(const MetricsServerNotReady& why) {
  using R = MetricsServerNotReady::Reason;
  switch (why.reason) {
    case R::KubeletCertificate:
      return "KubeletCertificate(" + debug_quoted(why.message.value_or("")) + ")";
    case R::Waiting:
      return "Waiting { reason: " + debug_quoted(why.detail.value_or("")) +
             ", message: " + optional_debug(why.message) + " }";
    case R::Unschedulable:
      return "Unschedulable(" + debug_quoted(why.message.value_or("")) + ")";
    case R::NoPod:
      return "NoPod";
    case R::ApiService:
      return "ApiService { reason: " + optional_debug(why.detail) +
             ", message: " + optional_debug(why.message) + " }";
    case R::ApiServiceMissing:
      return "ApiServiceMissing";
    case R::Starting:
      return "Starting";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so the compiler
  // can warn when a new Reason is added without a case.
  return "Starting";
}

// Accepts "v" followed by groups of digits joined by single dots. digit_before says whether the
// character just read was a digit; that rejects "v.1" at its first dot, "v1..2" at its second and
// "v1." at the end. A suffix fails as well: "v0.9.1-rc" stops at the hyphen.
bool is_version_segment(std::string_view segment) {
  if (segment.size() < 2 || segment.front() != 'v') return false;
  bool digit_before = false;
  for (char c : segment.substr(1)) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

}  // namespace

bool metrics_server_ready(const MetricsServerState& state) {
  return std::holds_alternative<MetricsServerState::Ready>(state.value);
}

bool metrics_server_kubelet_refused(const MetricsServerState& state) {
  const auto* not_ready = std::get_if<MetricsServerState::NotReady>(&state.value);
  return not_ready && not_ready->why.reason == MetricsServerNotReady::Reason::KubeletCertificate;
}

std::string metrics_server_state_debug(const MetricsServerState& state) {
  if (const auto* ready = std::get_if<MetricsServerState::Ready>(&state.value))
    return "Ready(" + found_debug(ready->found) + ")";
  if (const auto* not_ready = std::get_if<MetricsServerState::NotReady>(&state.value))
    return "NotReady(" + found_debug(not_ready->found) + ", " + why_debug(not_ready->why) + ")";
  if (std::holds_alternative<MetricsServerState::Missing>(state.value)) return "Missing";
  // Ready, NotReady and Missing are ruled out above, so Unknown is the alternative that std::get
  // finds.
  return "Unknown(" + debug_quoted(std::get<MetricsServerState::Unknown>(state.value).text) + ")";
}

std::string_view metrics_server_manifest() { return asset_metrics_server_manifest(); }

InstallCommand metrics_server_install_command(MetricsServerInstallMethod method,
                                              std::string_view context) {
  if (method == MetricsServerInstallMethod::Helm) {
    // "upgrade --install" creates the release when it is absent and upgrades it otherwise, so a
    // repeated run does not fail on an existing release. The chart version is pinned;
    // metrics_server_chart_app_version describes that chart and has to change together with it.
    return InstallCommand{"helm",
                          {"upgrade", "--install", "metrics-server", "metrics-server", "--repo",
                           std::string(metrics_server_chart_repository), "--version",
                           std::string(metrics_server_chart_version), "--namespace", "kube-system",
                           "--kube-context=" + std::string(context)},
                          std::nullopt};
  }
  // "-f -" makes kubectl read the manifest from standard input, so this command has to carry the
  // text in its input field, which the Helm command leaves empty.
  return InstallCommand{"kubectl",
                        {"--context=" + std::string(context), "apply", "-f", "-"},
                        std::string(metrics_server_manifest())};
}

// The text fed to standard input is not part of the line, so the Manifest form ends in "apply -f
// -". A blank in the context name looks like a separator here, so the line cannot be split back
// into the arguments.
std::string metrics_server_command_text(MetricsServerInstallMethod method,
                                        std::string_view context) {
  const InstallCommand command = metrics_server_install_command(method, context);
  std::string text = command.program;
  for (const auto& argument : command.arguments) text += " " + argument;
  return text;
}

// Takes the path segment after the first "/download/" and keeps it only when it is a version.
// ".../download/v0.9.1/components.yaml" leaves "v0.9.1"; ".../latest/download/components.yaml"
// leaves "components.yaml", which is_version_segment turns down, so an unpinned location yields
// nothing.
std::optional<std::string> manifest_version_from_url(std::string_view location) {
  constexpr std::string_view marker = "/download/";
  const auto at = location.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = location.substr(at + marker.size());
  rest = rest.substr(0, std::min(rest.find(marker), rest.size()));
  rest = rest.substr(0, std::min(rest.find('/'), rest.size()));
  if (!is_version_segment(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> manifest_version_from_text(std::string_view manifest) {
  constexpr std::string_view marker = "/metrics-server:";
  // Goes on to the next occurrence when a tag is not a version, so a "/metrics-server:latest" that
  // comes first does not hide a pinned image further down. A tag ends at a blank, a line end or a
  // quote; if none follows, substr gets npos and keeps the whole rest.
  for (auto at = manifest.find(marker); at != std::string_view::npos;
       at = manifest.find(marker, at + 1)) {
    std::string_view tag = manifest.substr(at + marker.size());
    tag = tag.substr(0, tag.find_first_of(" \t\r\n\"'"));
    if (is_version_segment(tag)) return std::string(tag);
  }
  return std::nullopt;
}

std::optional<std::string> metrics_server_manifest_version(MetricsServerInstallMethod method) {
  if (method == MetricsServerInstallMethod::Helm)
    return std::string(metrics_server_chart_app_version);
  // The confirmation names what is applied: the manifest built in, not the
  // configured location.
  static const std::optional<std::string> version =
      manifest_version_from_text(metrics_server_manifest());
  // The language initializes the static once, even when several threads make the first Manifest
  // call together; each caller gets its own copy.
  return version;
}

// ToolMissing carries no text, so its sentence is made from the program name. The other two kinds
// share the second form and rely on text.
std::string install_error_text(const InstallError& error) {
  if (error.kind == InstallError::Kind::ToolMissing)
    return error.program + " is not installed on this computer";
  return "Installation failed: " + error.text;
}

boost::asio::awaitable<InstallOutcome> run_install_command(InstallCommand command,
                                                           std::chrono::seconds limit) {
  // The lambda holds its own copy of the command, because command.program is needed again after
  // the wait if the blocking job itself fails.
  auto run = platform::async::spawn_blocking([command, limit]() -> InstallOutcome {
    kube::ProcessSpec spec;
    spec.argv.push_back(command.program);
    spec.argv.insert(spec.argv.end(), command.arguments.begin(), command.arguments.end());
    spec.env = kube::environment_with({});
    spec.capture_stderr = true;
    spec.stdin_text = command.input;
    spec.timeout = limit;
    auto outcome = kube::run_process(spec);
    if (!outcome) {
      // A program that does not exist is kept apart from other start failures, so that the user
      // can be told to install it.
      if (outcome.error().not_found)
        return std::unexpected(InstallError{InstallError::Kind::ToolMissing, command.program, {}});
      return std::unexpected(InstallError{InstallError::Kind::NotStarted, command.program,
                                          command.program + ": " + outcome.error().text});
    }
    // Tested before the exit status, so that a program stopped at the limit is reported by the
    // limit and not by whatever it wrote before. With install_time_limit the text is "helm did not
    // finish within 300 s and was stopped".
    if (outcome->timed_out) {
      return std::unexpected(
          InstallError{InstallError::Kind::Failed, command.program,
                       fmt::format("{} did not finish within {} s and was stopped", command.program,
                                   limit.count())});
    }
    // An end by a signal counts as a failure whatever exit_code holds. The program's output need
    // not be valid UTF-8, so it is converted before it becomes an error text.
    if (outcome->exit_code != 0 || outcome->signal != 0) {
      const std::string error = platform::text::utf8_lossy(outcome->stderr_text);
      return std::unexpected(InstallError{InstallError::Kind::Failed, command.program,
                                          std::string(platform::text::trim_white_space(error))});
    }
    return platform::text::utf8_lossy(outcome->stdout_text);
  });
  // Two results are nested here: the outer one says whether the blocking job ran, the inner one is
  // the InstallOutcome built in the lambda. An outer failure is reported as NotStarted.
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
  InstallCommand command = metrics_server_install_command(method, context);
  auto run = run_install_command(std::move(command), install_time_limit);
  InstallOutcome outcome = co_await std::move(run);
  // Of the errors only Failed is logged; ToolMissing and NotStarted are known to the caller alone,
  // through the returned outcome.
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
    kube::ProcessSpec spec;
    spec.argv = {program, "version"};
    // Without --client kubectl also asks the cluster for its version, and the answer would then
    // depend on a reachable cluster and not just on the program.
    if (program == "kubectl") spec.argv.push_back("--client");
    spec.env = kube::environment_with({});
    spec.capture_stderr = true;
    spec.timeout = tool_probe_time_limit;
    auto outcome = kube::run_process(spec);
    return outcome && outcome->exit_code == 0 && outcome->signal == 0 && !outcome->timed_out;
  });
  auto done = co_await std::move(run);
  // A blocking job that failed counts as an unusable tool; done has to be tested before its bool
  // is read.
  co_return done&&* done;
}

// Works out the complete new argument list from the current Deployment before patching. A change
// to the pod template makes Kubernetes replace the pods, so success means that the patch was
// accepted, not that the new pods are already serving.
boost::asio::awaitable<Result<void>> enable_kubelet_insecure_tls(std::string context,
                                                                 std::string namespace_name,
                                                                 std::string name) {
  platform::log::log_info(log_target, "Adding {} to {}/{} in context '{}'",
                          kubelet_insecure_tls_flag, namespace_name, name, context);
  auto lookup = client_for_context(context);
  auto client = co_await std::move(lookup);
  if (!client) co_return fail(std::move(client.error()));
  const kube::ResourceType deployments{"apps", "v1", "deployments", "Deployment", true};
  auto read = kube::get_object(*client, deployments, namespace_name, name);
  auto deployment = co_await with_kube_deadline(std::move(read));
  if (!deployment) co_return fail(read_error_text("the deployment", deployment.error()));

  const json& containers =
      platform::json::arr_at(*deployment, "spec", "template", "spec", "containers");
  if (containers.empty()) co_return fail(std::string("the deployment has no container"));
  // The first container is only the fallback: one named metrics-server wins, so a sidecar listed
  // ahead of it is not changed. chosen points into *deployment, which has to stay alive until the
  // patch is built.
  const json* chosen = &containers.front();
  for (const auto& container : containers) {
    if (platform::json::str_at(container, "name") == "metrics-server") {
      chosen = &container;
      break;
    }
  }
  // A strategic merge patch replaces args as a whole, so the present arguments are collected and
  // sent along with the new one. ["--secure-port=10250"] becomes ["--secure-port=10250",
  // "--kubelet-insecure-tls"]; the flag sent alone would drop the port.
  std::vector<std::string> args;
  for (const auto& arg : platform::json::arr_at(*chosen, "args")) {
    if (arg.is_string()) args.push_back(arg.get<std::string>());
  }
  if (std::find(args.begin(), args.end(), kubelet_insecure_tls_flag) != args.end())
    co_return Result<void>{};
  args.emplace_back(kubelet_insecure_tls_flag);
  // Strategic merge matches the entries of containers by name, so the name selects the container
  // to change, while its other fields and the other containers keep their values.
  json patch = {
      {"spec",
       {{"template",
         {{"spec",
           {{"containers", json::array({{{"name", platform::json::str_at(*chosen, "name")},
                                         {"args", args}}})}}}}}}}};
  // The client can be moved from here because this is its last use; the read above still had to
  // leave it usable.
  auto request =
      kube::patch_object(std::move(*client), deployments, namespace_name, name,
                         kube::PatchKind::StrategicMerge, std::move(patch), kube::PatchOptions{});
  auto patched = co_await with_kube_deadline(std::move(request));
  if (!patched) co_return fail(read_error_text("the deployment (patch)", patched.error()));
  co_return Result<void>{};
}

}  // namespace tarvelin::core
