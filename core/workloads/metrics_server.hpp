#pragma once

// metrics-server in one context: the states a check tells apart, and its
// install by an outside program (Helm or kubectl) run from argv, never
// through a shell, so a context name reaches the program as one argument.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::core {

// [SECTION] States

// Where metrics-server runs: its Deployment, or the Service the APIService
// points to when no Deployment was found (both empty when neither is known).
struct MetricsServerFound {
  std::string namespace_name;
  std::string name;
  std::optional<std::string> version;  // the image tag, such as v0.8.0
  bool insecure_tls = false;           // runs with --kubelet-insecure-tls
  bool helm = false;                   // app.kubernetes.io/managed-by: Helm
  friend bool operator==(const MetricsServerFound&, const MetricsServerFound&) = default;
};

// Why an installed metrics-server does not serve.
struct MetricsServerNotReady {
  enum class Reason : std::uint8_t {
    KubeletCertificate,  // message: the offending log or event line
    Waiting,             // detail: the waiting reason; message: its message
    Unschedulable,       // message: the scheduler's message
    NoPod,
    ApiService,  // detail and message of the APIService's Available condition
    ApiServiceMissing,
    Starting,
  };
  Reason reason = Reason::Starting;
  std::optional<std::string> detail;
  std::optional<std::string> message;
  friend bool operator==(const MetricsServerNotReady&, const MetricsServerNotReady&) = default;
};

struct MetricsServerState {
  struct Ready {
    MetricsServerFound found;
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  struct NotReady {
    MetricsServerFound found;
    MetricsServerNotReady why;
    friend bool operator==(const NotReady&, const NotReady&) = default;
  };
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Unknown {
    std::string text;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<Ready, NotReady, Missing, Unknown> value;
  friend bool operator==(const MetricsServerState&, const MetricsServerState&) = default;
};

bool metrics_server_ready(const MetricsServerState& state);
// Not ready because the kubelets' certificates are refused.
bool metrics_server_kubelet_refused(const MetricsServerState& state);

// The debug form the start-up log writes, such as
// Ready(Found { namespace: "kube-system", name: "metrics-server",
// version: Some("v0.9.1"), insecure_tls: false, helm: false }).
std::string metrics_server_state_debug(const MetricsServerState& state);

// [SECTION] Install

enum class MetricsServerInstallMethod : std::uint8_t { Manifest, Helm };
using InstallMethod = MetricsServerInstallMethod;

inline constexpr std::string_view metrics_server_chart_repository =
    "https://kubernetes-sigs.github.io/metrics-server/";
inline constexpr std::string_view metrics_server_chart_version = "3.14.0";
// The metrics-server release the chart above installs.
inline constexpr std::string_view metrics_server_chart_app_version = "v0.9.0";
inline constexpr std::string_view kubelet_insecure_tls_flag = "--kubelet-insecure-tls";

// Outside programs may take this long before they are stopped, so that an
// install that hangs (an unreachable cluster, a stuck chart download) ends
// with a failure instead of leaving the row installing for ever.
inline constexpr std::chrono::minutes install_time_limit{5};
inline constexpr std::chrono::seconds tool_probe_time_limit{20};

struct InstallCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::optional<std::string> input{};  // fed to the program's standard input
  friend bool operator==(const InstallCommand&, const InstallCommand&) = default;
};

// The manifest built into the program (release v0.9.1); the manifest method
// applies it from standard input ("-f -"), so what is applied is exactly
// what the confirmation describes and nothing is downloaded unchecked.
std::string_view metrics_server_manifest();

// The context travels inside one argument ("--context=NAME",
// "--kube-context=NAME"): a name that begins with "-" cannot be read as an
// option of its own.
InstallCommand metrics_server_install_command(MetricsServerInstallMethod method,
                                              std::string_view context);

// The command as one line for display: program and arguments joined by
// single blanks, unquoted.
std::string metrics_server_command_text(MetricsServerInstallMethod method,
                                        std::string_view context);

// "v0.9.1" for a location whose path holds ".../download/v0.9.1/...".
std::optional<std::string> manifest_version_from_url(std::string_view location);
// "v0.9.1" for a manifest whose metrics-server container runs the image
// ".../metrics-server:v0.9.1"; nothing without such an image.
std::optional<std::string> manifest_version_from_text(std::string_view manifest);
// The release the method installs: the chart's for Helm, for Manifest the
// one of the built-in manifest that is applied (read once).
std::optional<std::string> metrics_server_manifest_version(MetricsServerInstallMethod method);

struct InstallError {
  enum class Kind : std::uint8_t {
    ToolMissing,  // the program does not exist; `text` is empty
    NotStarted,   // `text`: the program name, ": " and the system's error
    Failed,       // it ended unsuccessfully; `text`: its trimmed standard error
  };
  Kind kind = Kind::Failed;
  std::string program;
  std::string text;
  friend bool operator==(const InstallError&, const InstallError&) = default;
};

// "{program} is not installed on this computer" or "Installation failed: {text}".
std::string install_error_text(const InstallError& error);

using InstallOutcome = std::expected<std::string, InstallError>;

// Runs a built command on the blocking pool and waits for it, at most
// `limit`: standard input closed (or fed the command's input), both outputs
// captured. Success gives the standard output; an unsuccessful end gives the
// trimmed standard error.
boost::asio::awaitable<InstallOutcome> run_install_command(InstallCommand command,
                                                           std::chrono::seconds limit);

// The command of `method`, run as above, with the attempt and the outcome
// logged.
boost::asio::awaitable<InstallOutcome> install_metrics_server(std::string context,
                                                              MetricsServerInstallMethod method);

// True when "{program} version" ("kubectl version --client") starts and
// exits successfully.
boost::asio::awaitable<bool> probe_tool_version(std::string program);

// Adds --kubelet-insecure-tls to the metrics-server container of the
// Deployment by a strategic merge patch; nothing is sent when it is there.
boost::asio::awaitable<Result<void>> enable_kubelet_insecure_tls(std::string context,
                                                                 std::string namespace_name,
                                                                 std::string name);

}  // namespace tarvelin::core
