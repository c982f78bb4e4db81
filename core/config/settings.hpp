#pragma once

// The user settings record kept as "settings.json" in the application
// directory, and the per-user directories every file of the system lives in.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// [SECTION] Directories

// The configuration directory joined with "com.tarvelin.tarvelin-app",
// created (0700) with its parents on every call.
Result<std::filesystem::path> app_dir();
// "settings.json" in the settings directory, which is created only when it
// cannot be examined.
Result<std::filesystem::path> settings_path();
// The data directory, the application identifier and "logs"; creates nothing.
std::optional<std::filesystem::path> log_dir();

// [SECTION] Record

enum class AiProvider { none, anthropic, openai_compatible, ollama, claude_code };

// Each provider's text in settings.json, in enumerator order. The rest of
// what is known of a provider is the assistant's table (core/ai/provider.hpp),
// which sits a layer above this file.
inline constexpr std::array<std::string_view, 5> ai_provider_names = {
    "none", "anthropic", "openai_compatible", "ollama", "claude_code"};
static_assert(ai_provider_names.size() == static_cast<std::size_t>(AiProvider::claude_code) + 1);

struct AiConfig {
  AiProvider provider = AiProvider::none;
  std::string model;
  std::optional<std::string> base_url;
  std::uint32_t max_context_lines = 100;
  bool operator==(const AiConfig&) const = default;
};

struct McpSettings {
  bool http_enabled = false;
  std::uint16_t http_port = 47821;
  bool expose_secret_values = false;
  bool allow_actions = false;
  std::vector<std::string> contexts;  // empty exposes every context
  bool operator==(const McpSettings&) const = default;
};

struct StartupCanvas {
  std::string title;
  std::vector<std::string> selected_object_types;
  bool operator==(const StartupCanvas&) const = default;
};

// Members in file order. The initialisers are the built-in values, except
// web_api_key, which only default_settings() fills (from the environment or
// the build): use default_settings() for a fresh record.
struct AppSettings {
  std::uint64_t refresh_interval_ms = RefreshSection{}.interval_ms;
  bool auto_refresh_enabled = DefaultsSection{}.auto_refresh_enabled;
  bool pod_logs_streaming_default = DefaultsSection{}.pod_logs_streaming_default;
  bool show_request_info = DefaultsSection{}.show_request_info;
  std::uint64_t events_refresh_interval_ms = RefreshSection{}.events_interval_ms;
  std::string default_layout = DefaultsSection{}.layout;
  std::vector<StartupCanvas> startup_canvases;
  std::vector<std::string> default_contexts;
  std::vector<std::string> default_namespaces;
  std::uint32_t window_width_percent = WindowSection{}.width_percent;
  std::uint32_t window_height_percent = WindowSection{}.height_percent;
  bool log_rotation_enabled = LogsSection{}.rotation_enabled;
  bool log_rotation_on_startup = LogsSection{}.rotation_on_startup;
  std::uint64_t log_rotation_max_size_mb = LogsSection{}.rotation_max_size_mb;
  std::uint32_t log_rotation_max_age_days = LogsSection{}.rotation_max_age_days;
  bool auto_install_metrics_server = MetricsSection{}.auto_install_metrics_server;
  bool collector_keep_logs = false;
  std::string collector_version;
  std::string collector_pull_secret;
  std::string metrics_retention_period = MetricsSection{}.retention_period;
  std::uint64_t metrics_polling_interval_ms = RefreshSection{}.metrics_polling_interval_ms;
  std::uint64_t graph_refresh_interval_ms = RefreshSection{}.graph_refresh_interval_ms;
  bool graph_show_labels = GraphSection{}.show_labels;
  bool graph_click_focus = true;
  std::string language = DefaultsSection{}.language;
  std::string theme = "dark";
  bool allow_multiple_instances = false;
  bool check_updates_on_startup = true;
  std::string web_api_url = ApiSection{}.web_api_url;
  std::string web_api_key;
  bool telemetry_enabled = DefaultsSection{}.telemetry_enabled;
  bool close_to_tray = TraySection{}.close_to_tray;
  bool close_to_tray_hint_shown = false;
  std::uint32_t history_retention_days = HistorySection{}.retention_days;
  std::uint64_t history_sample_interval_ms = HistorySection{}.sample_interval_ms;
  bool history_collection_enabled = HistorySection{}.collection_enabled;
  AiConfig ai;
  McpSettings mcp;
  bool operator==(const AppSettings&) const = default;
};

// [SECTION] File

// Never fails: any problem gives default_settings(), logged.
AppSettings load_settings();
// The same read that says when a file exists but could not be read or
// parsed (logged too); no file gives default_settings().
Result<AppSettings> read_settings();
Result<void> save_settings(const AppSettings& settings);
AppSettings default_settings();

// A settings.json that exists but did not load: the window says so, since
// the defaults then in force would otherwise look like lost settings.
struct SettingsFileProblem {
  std::filesystem::path path;
  std::string reason;          // the reader's or the parser's message
  std::filesystem::path kept;  // where the next save moves the file
  bool operator==(const SettingsFileProblem&) const = default;
};
struct LoadedSettings {
  AppSettings settings;
  std::optional<SettingsFileProblem> problem;
};
// load_settings with the problem of a file that exists and was rejected.
LoadedSettings load_settings_reporting();
// Where the next save moves a rejected file: the same path with ".bad", or
// with ".bad.1", ".bad.2", ... when that name is taken, so that no earlier
// copy is lost.
std::filesystem::path rejected_settings_copy(const std::filesystem::path& path);

// The exact text save_settings writes, and the strict read of such a text;
// the error is the reader's message.
std::string settings_to_json_text(const AppSettings& settings);
Result<AppSettings> parse_settings_text(std::string_view text);

// The record as the file holds it, members in file order; the settings
// window compares two of these to tell unsaved changes.
nlohmann::ordered_json app_settings_to_json_value(const AppSettings& settings);

// The start-up load runs before the log writer exists, so its complaint
// about a rejected file would reach no log: start-up calls this once the
// writer is installed to log the last rejection again.
void log_deferred_settings_problem();

// [SECTION] Helpers for other subsystems

// The collector image for a user-chosen version, or nothing when the trimmed
// collector_version is empty.
std::optional<std::string> collector_image_override(const AppSettings& settings);

struct CollectorInstallOptions {
  std::optional<std::string> pull_secret;
  bool keep_logs = false;
};
CollectorInstallOptions collector_install_options(const AppSettings& settings);

}  // namespace tarvelin::core
