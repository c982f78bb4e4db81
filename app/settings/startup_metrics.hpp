#pragma once

// The start-up metrics-server auto-install: once per start, when the setting
// is on, each context the application opens with is checked and, where
// metrics-server is missing, installed with the built-in manifest. It only
// logs. Clusters that are not on this computer are never changed without a
// question: they are logged and left for the settings window's install.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster/resources.hpp"
#include "core/workloads/metrics_server.hpp"

namespace tarvelin::app {

struct AutoInstallTargets {
  enum class From : std::uint8_t { Defaults, Current, None };
  From from = From::None;
  std::vector<std::string> contexts;
};

// The default contexts that exist in the kubeconfig, in the setting's
// order; else every context marked current, in kubeconfig order.
AutoInstallTargets auto_install_targets(std::span<const std::string> default_contexts,
                                        std::span<const core::ContextInfo> contexts);

// A server on this computer: localhost, a loopback or unspecified address,
// or Docker Desktop's host names (kind, k3d, minikube with a port mapping,
// Docker Desktop). Anything else may be shared with others.
bool is_local_server(std::string_view server);

struct StartupInstallSteps {
  std::function<boost::asio::awaitable<Result<std::vector<core::ContextInfo>>>()> contexts;
  std::function<boost::asio::awaitable<core::MetricsServerState>(std::string)> check;
  std::function<boost::asio::awaitable<core::InstallOutcome>(std::string)> install;
};

// The real kubeconfig read, check and manifest install.
StartupInstallSteps real_startup_install_steps();

boost::asio::awaitable<void> startup_metrics_server_install(
    std::vector<std::string> default_contexts, StartupInstallSteps steps);

}  // namespace tarvelin::app
