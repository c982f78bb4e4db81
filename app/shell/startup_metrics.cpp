/*
 * Decides at start-up which kubeconfig contexts should have metrics-server and installs it where
 * the check says it is missing. startup_metrics_server_install drives the flow: read the contexts,
 * let auto_install_targets choose, then check and if needed install in each chosen context in
 * turn. It reaches the cluster through the three callables in StartupInstallSteps, so the same
 * flow runs with whatever steps are passed in.
 */
#include "app/shell/startup_metrics.hpp"

#include <algorithm>
#include <utility>

#include "app/shell/startup.hpp"
#include "core/workloads/metrics_server_probe.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::app {

namespace {

boost::asio::awaitable<Result<std::vector<core::ContextInfo>>> read_contexts() {
  auto read = core::fetch_contexts();
  // An asio awaitable is move-only and can be awaited once, hence the move here and in the other
  // coroutines.
  auto contexts = co_await std::move(read);
  co_return contexts;
}

// Fixes the install method to Manifest, so the step needs nothing but a context. The name is taken
// by value and lives in the coroutine's frame across the suspension.
boost::asio::awaitable<core::InstallOutcome> install_manifest(std::string context) {
  auto run = core::install_metrics_server(std::move(context), core::InstallMethod::Manifest);
  auto outcome = co_await std::move(run);
  co_return outcome;
}

}  // namespace

// Default contexts win when at least one of them exists; otherwise the current context is used.
// With contexts a and b, b being current, the defaults {a, gone} give {a} and the defaults {gone}
// give {b}. The order of the defaults is kept, and a name listed twice stays twice.
AutoInstallTargets auto_install_targets(std::span<const std::string> default_contexts,
                                        std::span<const core::ContextInfo> contexts) {
  AutoInstallTargets out;
  for (const auto& name : default_contexts) {
    const bool known = std::any_of(contexts.begin(), contexts.end(),
                                   [&](const core::ContextInfo& c) { return c.name == name; });
    if (known) out.contexts.push_back(name);
  }
  if (!out.contexts.empty()) {
    out.from = AutoInstallTargets::From::Defaults;
    return out;
  }
  for (const auto& context : contexts) {
    if (context.is_current) out.contexts.push_back(context.name);
  }
  out.from =
      out.contexts.empty() ? AutoInstallTargets::From::None : AutoInstallTargets::From::Current;
  return out;
}

StartupInstallSteps real_startup_install_steps() {
  return {read_contexts,
          [](std::string context) { return core::check_metrics_server(std::move(context)); },
          install_manifest};
}

// Both parameters are taken by value because the coroutine is started detached and goes on after
// its caller has returned.
boost::asio::awaitable<void> startup_metrics_server_install(
    std::vector<std::string> default_contexts, StartupInstallSteps steps) {
  auto read = steps.contexts();
  auto contexts = co_await std::move(read);
  if (!contexts) {
    platform::log::log_error(startup_target,
                             "Auto-install metrics-server: cannot read the kubeconfig: {}",
                             contexts.error());
    co_return;
  }
  const AutoInstallTargets targets = auto_install_targets(default_contexts, *contexts);
  if (targets.contexts.empty()) {
    platform::log::log_info(
        startup_target,
        "Auto-install metrics-server: no default context and no current context, nothing to do");
    co_return;
  }
  // Contexts are handled one after the other, and a failed install is logged without stopping the
  // rest.
  for (const auto& context : targets.contexts) {
    auto check = steps.check(context);
    core::MetricsServerState state = co_await std::move(check);
    // An install needs a definite Missing. An Unknown state is logged and left alone, since the
    // server may well be there.
    if (std::holds_alternative<core::MetricsServerState::Missing>(state.value)) {
      auto install = steps.install(context);
      core::InstallOutcome outcome = co_await std::move(install);
      if (outcome) {
        platform::log::log_info(startup_target, "Metrics-server installed in '{}': {}", context,
                                *outcome);
      } else {
        platform::log::log_error(startup_target, "Failed to install metrics-server in '{}': {}",
                                 context, core::install_error_text(outcome.error()));
      }
    } else if (const auto* unknown = std::get_if<core::MetricsServerState::Unknown>(&state.value)) {
      platform::log::log_warn(startup_target,
                              "Metrics-server state unknown in '{}', not installing: {}", context,
                              unknown->text);
    } else {
      platform::log::log_info(startup_target, "Metrics-server present in '{}': {}", context,
                              core::metrics_server_state_debug(state));
    }
  }
}

}  // namespace tarvelin::app
