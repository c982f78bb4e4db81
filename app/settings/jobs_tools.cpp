/*
 * Wraps the core calls for metrics-server, command-line tools and namespaces as coroutines that
 * own their inputs and yield one value. The metrics-server check is passed in as a function, and
 * the waiting job repeats it, with pauses on a given clock, until the state is final or time runs
 * out.
 */
#include "app/settings/jobs_tools.hpp"

#include <utility>

#include "core/workloads/metrics_server_probe.hpp"

namespace tarvelin::app {

namespace {

// A kubelet refusal ends the wait just as readiness does, so callers must look at the returned
// state to tell them apart.
bool wait_is_over(const core::MetricsServerState& state) {
  return core::metrics_server_ready(state) || core::metrics_server_kubelet_refused(state);
}

}  // namespace

MetricsServerCheck metrics_server_check() {
  return [](std::string context) { return core::check_metrics_server(std::move(context)); };
}

boost::asio::awaitable<core::MetricsServerState> metrics_server_check_job(MetricsServerCheck check,
                                                                          std::string context) {
  auto run = check(std::move(context));
  core::MetricsServerState state = co_await std::move(run);
  co_return state;
}

boost::asio::awaitable<core::MetricsServerState> metrics_server_wait_job(MetricsServerCheck check,
                                                                         std::string context) {
  return metrics_server_wait_job(std::move(check), std::move(context), MetricsServerWaitLimits{},
                                 platform::async::real_clock());
}

// The clock is held by reference and must outlive the coroutine. At least one check runs, even
// with a zero limit.
boost::asio::awaitable<core::MetricsServerState> metrics_server_wait_job(
    MetricsServerCheck check, std::string context, MetricsServerWaitLimits limits,
    const platform::async::Clock& clock) {
  const auto started = clock.now();
  while (true) {
    auto run = check(context);
    core::MetricsServerState state = co_await std::move(run);
    if (wait_is_over(state)) co_return state;
    // The limit is tested before each pause, so no check starts past it.
    const bool past_limit = clock.now() - started + limits.pause > limits.overall;
    // With a pause of 5 and an overall limit of 60, a check ending at 55 still pauses, since 60 is
    // not above 60; one ending at 56 returns its unfinished state.
    if (past_limit) co_return state;
    auto pause = clock.sleep_for(limits.pause);
    co_await std::move(pause);
  }
}

boost::asio::awaitable<core::InstallOutcome> metrics_server_install_job(
    std::string context, core::MetricsServerInstallMethod method) {
  auto run = core::install_metrics_server(std::move(context), method);
  core::InstallOutcome outcome = co_await std::move(run);
  co_return outcome;
}

// The probes run in turn: helm is asked once kubectl has answered.
boost::asio::awaitable<InstallTools> install_tools_job() {
  InstallTools tools;
  auto kubectl = core::probe_tool_version("kubectl");
  tools.kubectl = co_await std::move(kubectl);
  auto helm = core::probe_tool_version("helm");
  tools.helm = co_await std::move(helm);
  co_return tools;
}

boost::asio::awaitable<std::vector<core::NamespaceEntry>> namespaces_job(
    std::vector<std::string> contexts) {
  auto read = core::fetch_namespaces_for_contexts(std::move(contexts));
  std::vector<core::NamespaceEntry> namespaces = co_await std::move(read);
  co_return namespaces;
}

}  // namespace tarvelin::app
