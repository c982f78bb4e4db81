/*
 * Gathers the figures for a telemetry event and posts it, as coroutines that move each blocking
 * call to the blocking pool. Both events look up the country and then go through deliver; the
 * start event first collects the machine snapshot and the cluster counts, one step after another.
 */
#include "app/shell/telemetry_start.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "core/cluster/resources.hpp"
#include "core/telemetry/cluster_counts.hpp"
#include "platform/async/task.hpp"

namespace tarvelin::app {

namespace {

// The blocking calls as named functions: g++ 12 destroys a lambda built
// inside a co_await expression twice.
std::optional<SystemSnapshot> snapshot_job() { return collect_system_snapshot(); }

// The job holds its own copy of config, as it runs on another thread. The result has two optional
// layers, the job's outcome and the country itself; an empty one at either level gives no country.
boost::asio::awaitable<std::optional<std::string>> country_of(const core::TelemetryConfig& config) {
  std::function<std::optional<std::string>()> job = [config] {
    return core::lookup_country(config);
  };
  auto country = co_await platform::async::spawn_blocking(std::move(job));
  co_return country ? std::move(*country) : std::nullopt;
}

boost::asio::awaitable<void> deliver(const core::TelemetryConfig& config, std::string body) {
  std::function<std::string()> job = [config, body = std::move(body)] {
    return core::send_telemetry(config, body);
  };
  (void)co_await platform::async::spawn_blocking(std::move(job));
}

}  // namespace

void set_platform_fields(core::TelemetryEvent& event, const SystemSnapshot& s) {
  event.os_name = s.os_name;
  event.os_version = s.os_version;
  event.cpu_brand = s.cpu_brand;
  event.cpu_cores = s.cpu_cores;
  event.memory_total_gb = s.memory_total_gb;
  event.disk_total_gb = s.disk_total_gb;
}

// config is taken by value so that it lives in the coroutine frame across every suspension. If the
// contexts cannot be fetched, counting goes ahead with an empty name list and the event is still
// sent.
boost::asio::awaitable<void> start_event(core::TelemetryConfig config) {
  std::function<std::optional<SystemSnapshot>()> job = snapshot_job;
  auto snapshot = co_await platform::async::spawn_blocking(std::move(job));
  std::vector<std::string> names;
  if (auto contexts = co_await core::fetch_contexts()) {
    for (const auto& c : *contexts) names.push_back(c.name);
  }
  const auto counts = co_await core::count_contexts(std::move(names), std::chrono::seconds(5));
  std::optional<std::string> country = co_await country_of(config);
  core::TelemetryEvent event = core::new_usage_event("app_start", config, std::move(country));
  // Without a snapshot the machine fields keep what new_usage_event put there.
  if (snapshot && *snapshot) set_platform_fields(event, **snapshot);
  core::set_cluster_counts(event, counts);
  co_await deliver(config, core::telemetry_json(event));
}

boost::asio::awaitable<void> send_error_report(core::TelemetryConfig config, std::string message,
                                               std::string location) {
  core::ErrorEvent event = core::panic_error_event(config, message, std::move(location));
  event.country = co_await country_of(config);
  co_await deliver(config, core::telemetry_json(event));
}

}  // namespace tarvelin::app
