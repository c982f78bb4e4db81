#pragma once

// The metrics-server, namespace and tool jobs of the settings window and the
// metrics-server panel. Each owns its inputs and yields one value; start it
// with spawn_job. Failures travel inside the value.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/widgets/i18n.hpp"
#include "core/cluster/resources_namespaces.hpp"
#include "core/workloads/metrics_server.hpp"
#include "platform/async/clock.hpp"

namespace tarvelin::app {

// One check of metrics-server in a context, already bounded in time; it
// never fails (failures are Unknown states).
using MetricsServerCheck =
    std::function<boost::asio::awaitable<core::MetricsServerState>(std::string)>;

// The check the jobs use: the cluster probe under its deadline.
MetricsServerCheck metrics_server_check();

struct MetricsServerWaitLimits {
  std::chrono::seconds overall{180};
  std::chrono::seconds pause{5};
};

boost::asio::awaitable<core::MetricsServerState> metrics_server_check_job(MetricsServerCheck check,
                                                                          std::string context);

// Checks until metrics-server is ready, refuses the kubelets' certificates,
// or the next pause would end past the overall limit; gives the last state.
boost::asio::awaitable<core::MetricsServerState> metrics_server_wait_job(MetricsServerCheck check,
                                                                         std::string context);
boost::asio::awaitable<core::MetricsServerState> metrics_server_wait_job(
    MetricsServerCheck check, std::string context, MetricsServerWaitLimits limits,
    const platform::async::Clock& clock);

// The install's outcome as it is.
boost::asio::awaitable<core::InstallOutcome> metrics_server_install_job(
    std::string context, core::MetricsServerInstallMethod method);

struct InstallTools {
  bool kubectl = false;
  bool helm = false;
  friend bool operator==(const InstallTools&, const InstallTools&) = default;
};

// kubectl first, then helm, one after the other.
boost::asio::awaitable<InstallTools> install_tools_job();

// The namespaces of every context that answered, in context order; a context
// that fails is logged and left out, so this never fails.
boost::asio::awaitable<std::vector<core::NamespaceEntry>> namespaces_job(
    std::vector<std::string> contexts);

}  // namespace tarvelin::app
