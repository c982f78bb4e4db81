#include "app/shell/telemetry_start.hpp"

#include <chrono>
#include <vector>

#include "core/cluster/resources.hpp"
#include "core/telemetry/cluster_counts.hpp"
#include "platform/async/task.hpp"

namespace tarvelin::app {

void set_platform_fields(core::TelemetryEvent& event, const SystemSnapshot& s) {
  event.os_name = s.os_name;
  event.os_version = s.os_version;
  event.cpu_brand = s.cpu_brand;
  event.cpu_cores = s.cpu_cores;
  event.memory_total_gb = s.memory_total_gb;
  event.disk_total_gb = s.disk_total_gb;
}

boost::asio::awaitable<void> start_event(core::TelemetryConfig config) {
  auto snapshot = co_await platform::async::spawn_blocking([] { return collect_system_snapshot(); });
  std::vector<std::string> names;
  if (auto contexts = co_await core::fetch_contexts()) {
    for (const auto& c : *contexts) names.push_back(c.name);
  }
  const auto counts = co_await core::count_contexts(std::move(names), std::chrono::seconds(5));
  auto country = co_await platform::async::spawn_blocking([config] { return core::lookup_country(config); });
  core::TelemetryEvent event =
      core::new_usage_event("app_start", config, country ? std::move(*country) : std::nullopt);
  if (snapshot) set_platform_fields(event, *snapshot);
  core::set_cluster_counts(event, counts);
  const std::string body = core::telemetry_json(event);
  (void)co_await platform::async::spawn_blocking([config, body] { return core::send_telemetry(config, body); });
}

boost::asio::awaitable<void> send_error_report(core::TelemetryConfig config, std::string message,
                                               std::string location) {
  core::ErrorEvent event = core::panic_error_event(config, message, std::move(location));
  auto country = co_await platform::async::spawn_blocking([config] { return core::lookup_country(config); });
  if (country) event.country = std::move(*country);
  const std::string body = core::telemetry_json(event);
  (void)co_await platform::async::spawn_blocking([config, body] { return core::send_telemetry(config, body); });
}

}  // namespace tarvelin::app
