#pragma once

// The default configuration held in the program as the TOML text
// "config.toml", parsed once into one process-wide record.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::core {

// Member defaults are the built-in values, equal to those of the embedded text.

struct AppSection {
  std::string identifier = "com.tarvelin.tarvelin-app";
  std::string log_file_name = "tarvelin";
  bool operator==(const AppSection&) const = default;
};

struct WindowSection {
  std::uint32_t width_percent = 80;
  std::uint32_t height_percent = 80;
  bool operator==(const WindowSection&) const = default;
};

struct RefreshSection {
  std::uint64_t interval_ms = 2000;
  std::uint64_t events_interval_ms = 10000;
  std::uint64_t metrics_polling_interval_ms = 15000;
  std::uint64_t graph_refresh_interval_ms = 60000;
  bool operator==(const RefreshSection&) const = default;
};

struct LogsSection {
  bool rotation_enabled = true;
  bool rotation_on_startup = false;
  std::uint64_t rotation_max_size_mb = 50;
  std::uint32_t rotation_max_age_days = 30;
  std::int64_t pod_logs_tail_lines = 100;
  std::uint64_t pod_logs_polling_interval_secs = 5;
  bool operator==(const LogsSection&) const = default;
};

struct MetricsSection {
  bool auto_install_metrics_server = false;
  std::string retention_period = "1h";
  bool operator==(const MetricsSection&) const = default;
};

struct HistorySection {
  std::uint32_t retention_days = 7;
  std::uint64_t sample_interval_ms = 30000;
  bool collection_enabled = true;
  bool operator==(const HistorySection&) const = default;
};

struct GraphSection {
  bool show_labels = false;
  std::uint64_t max_recent_events = 3;
  bool operator==(const GraphSection&) const = default;
};

struct ApiSection {
  std::string web_api_url = "https://api.tarvelin.dev";
  std::string telemetry_endpoint = "/api/v1/telemetry";
  bool operator==(const ApiSection&) const = default;
};

struct KubernetesSection {
  std::string metrics_server_manifest_url =
      "https://github.com/kubernetes-sigs/metrics-server/releases/download/v0.9.1/"
      "components.yaml";
  bool operator==(const KubernetesSection&) const = default;
};

struct DefaultsSection {
  std::string layout = "horizontal";
  std::string language = "en";
  bool auto_refresh_enabled = true;
  bool pod_logs_streaming_default = true;
  bool show_request_info = false;
  bool telemetry_enabled = false;
  bool operator==(const DefaultsSection&) const = default;
};

struct TraySection {
  bool close_to_tray = true;
  bool operator==(const TraySection&) const = default;
};

struct CollectorSection {
  std::string image_repository = "registry.tarvelin.dev/tarvelin-collector";
  std::string pull_secret;
  bool operator==(const CollectorSection&) const = default;
};

struct UpdateSection {
  std::string manifest_url = "https://storage.googleapis.com/tarvelin-app-releases/latest.json";
  bool operator==(const UpdateSection&) const = default;
};

// The application's release, shown at start-up and tagged on the collector image.
inline constexpr std::string_view application_version = "0.5.1";

struct AppConfig {
  AppSection app;
  WindowSection window;
  RefreshSection refresh;
  LogsSection logs;
  MetricsSection metrics;
  HistorySection history;
  GraphSection graph;
  ApiSection api;
  KubernetesSection kubernetes;
  DefaultsSection defaults;
  TraySection tray;
  CollectorSection collector;
  UpdateSection update;
  bool operator==(const AppConfig&) const = default;
};

// The process-wide record; the first call loads it, later calls from any
// thread return the same record without a lock.
const AppConfig& app_config();

// Parses the embedded text and logs the outcome; the built-in values on any
// problem. Only the first app_config() call runs it.
AppConfig load_app_config();
// The same for another text: the fall-back path, reachable from tests.
AppConfig load_app_config(std::string_view text);

AppConfig builtin_app_config();
std::string default_manifest_url();

// The embedded "config.toml" text.
std::string_view embedded_config_text();

// Strict read of a configuration text: the first problem, with its line and
// column where the TOML reader has them, or the record.
Result<AppConfig> parse_app_config(std::string_view text);

}  // namespace tarvelin::core
