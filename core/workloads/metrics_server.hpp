#pragma once

// metrics-server in one context: the states a check tells apart, and its
// install by an outside program (Helm or kubectl) run from argv, never
// through a shell, so a context name reaches the program as one argument.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvelin::core {

// [SECTION] States

struct MetricsServerFound {
  std::string name;
  std::string namespace_name;
  std::optional<std::string> version;
  std::optional<std::string> installer;
  bool insecure_kubelet_tls = false;
  friend bool operator==(const MetricsServerFound&, const MetricsServerFound&) = default;
};

struct MetricsServerNotReady {
  enum class Reason : std::uint8_t {
    Waiting,
    Unschedulable,
    NoPod,
    ApiService,
    ApiServiceMissing,
    Starting,
    KubeletCertificate,
  };
  Reason reason = Reason::Starting;
  std::string detail;   // the waiting or APIService reason word, when there is one
  std::string message;  // empty when the state carries none
  friend bool operator==(const MetricsServerNotReady&, const MetricsServerNotReady&) = default;
};

struct MetricsServerState {
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Unknown {
    std::string text;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<MetricsServerFound, MetricsServerNotReady, Missing, Unknown> value;
  friend bool operator==(const MetricsServerState&, const MetricsServerState&) = default;
};

bool metrics_server_ready(const MetricsServerState& state);
// Not ready because the kubelets' certificates are refused.
bool metrics_server_kubelet_refused(const MetricsServerState& state);

// [SECTION] Install

enum class MetricsServerInstallMethod : std::uint8_t { Helm, Manifest };

inline constexpr std::string_view metrics_server_chart_repository =
    "https://kubernetes-sigs.github.io/metrics-server/";
inline constexpr std::string_view metrics_server_chart_version = "3.14.0";

struct InstallCommand {
  std::string program;
  std::vector<std::string> arguments;
  friend bool operator==(const InstallCommand&, const InstallCommand&) = default;
};

// The context travels inside one argument ("--context=NAME",
// "--kube-context=NAME"): a name that begins with "-" cannot be read as an
// option of its own.
InstallCommand metrics_server_install_command(MetricsServerInstallMethod method,
                                              std::string_view context,
                                              std::string_view manifest_url);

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

using InstallOutcome = std::expected<std::string, InstallError>;

// Runs a built command on the blocking pool and waits for it, with no time
// limit: standard input closed, both outputs captured. Success gives the
// standard output; an unsuccessful end gives the trimmed standard error.
boost::asio::awaitable<InstallOutcome> run_install_command(InstallCommand command);

// The command of `method` with the built-in manifest address, run as above,
// with the attempt and the outcome logged.
boost::asio::awaitable<InstallOutcome> install_metrics_server(std::string context,
                                                              MetricsServerInstallMethod method);

// True when "{program} version" ("kubectl version --client") starts and
// exits successfully.
boost::asio::awaitable<bool> probe_tool_version(std::string program);

}  // namespace tarvelin::core
