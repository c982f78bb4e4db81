/*
 * Installs metrics-server while the program starts, but only in clusters whose API server address
 * points at this computer. The kubeconfig is read first, the target contexts are chosen from it,
 * and then each target is checked and, if needed, installed before the next one begins. The
 * cluster work arrives as a set of replaceable steps, so the decisions here don't depend on how
 * those steps are carried out. Results go to the log alone; nothing is returned to the caller.
 */
#include "app/settings/startup_metrics.hpp"

#include <algorithm>
#include <utility>

#include "core/workloads/metrics_server_probe.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {

namespace {

// The install is part of the start: its lines go with the start-up ones.
constexpr std::string_view startup_target = "tarvelin_app::startup";

std::string_view host_of(std::string_view server) {
  if (const auto scheme = server.find("://"); scheme != std::string_view::npos)
    server.remove_prefix(scheme + 3);
  // The path goes before the '@' search, so an '@' inside the path can't be mistaken for the end
  // of the user part. With no slash, find gives npos and min keeps the whole text.
  server = server.substr(0, std::min(server.find('/'), server.size()));
  if (const auto at = server.rfind('@'); at != std::string_view::npos) server.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, so it must be handled before the port cut below:
  // "[::1]:6443" gives "::1".
  if (server.starts_with('[')) return server.substr(1, server.find(']') - 1);
  return server.substr(0, std::min(server.rfind(':'), server.size()));
}

boost::asio::awaitable<Result<std::vector<core::ContextInfo>>> read_contexts() {
  auto read = core::fetch_contexts();
  auto contexts = co_await std::move(read);
  co_return contexts;
}

boost::asio::awaitable<core::InstallOutcome> install_manifest(std::string context) {
  auto run = core::install_metrics_server(std::move(context), core::InstallMethod::Manifest);
  auto outcome = co_await std::move(run);
  co_return outcome;
}

}  // namespace

// Default contexts win, in their own order, and names absent from the kubeconfig are dropped. The
// current context is used when no default survives, not just when none is set: defaults {"gone"}
// with "dev" current gives {"dev"} marked Current.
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

// Compares the host text without resolving names, so a name that merely resolves to this computer
// is not recognised. An empty address is not local.
bool is_local_server(std::string_view server) {
  const std::string host = platform::text::ascii_lowercase(host_of(server));
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1" || host == "0.0.0.0" ||
      host == "::" || host == "kubernetes.docker.internal" || host == "host.docker.internal")
    return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  // Digits and exactly three dots are required, so a DNS name such as "127.example.com" is
  // rejected although it passes the prefix test.
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

StartupInstallSteps real_startup_install_steps() {
  return {read_contexts,
          [](std::string context) { return core::check_metrics_server(std::move(context)); },
          install_manifest};
}

// Both parameters are taken by value, which keeps them in the coroutine frame across every
// suspension. An unreadable kubeconfig ends the run, while a failure in one context is logged and
// the loop moves on.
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
  for (const auto& context : targets.contexts) {
    auto check = steps.check(context);
    core::MetricsServerState state = co_await std::move(check);
    // Only a definite Missing can lead to an install; an Unknown state is logged and left alone.
    if (std::holds_alternative<core::MetricsServerState::Missing>(state.value)) {
      const auto info = std::find_if(contexts->begin(), contexts->end(),
                                     [&](const core::ContextInfo& c) { return c.name == context; });
      // A context without a server address yields an empty string, which fails the local test and
      // so is never installed into.
      const std::string server = info != contexts->end() ? info->server.value_or("") : "";
      if (!is_local_server(server)) {
        // Installing grants cluster-wide read rights; a shared cluster's
        // owner is asked first, in the settings window.
        platform::log::log_warn(startup_target,
                                "Metrics-server missing in '{}', not installing without asking: "
                                "its server {} is not on this computer; install it from the "
                                "settings' metrics-server section",
                                context, server.empty() ? "(unknown)" : server);
        continue;
      }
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
