/*
 * Works out where the application keeps its files, and builds the default settings and the
 * collector options derived from them. Each path starts from an XDG base directory, or its usual
 * place under the home directory, with an application identifier appended; when no base can be
 * found the caller gets an error or an empty optional. Defaults are copied from app_config(),
 * except the web API key, which comes from the environment or the build. The collector functions
 * read the settings they are given and combine them with app_config().
 */
#include "core/settings.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/atomic_file.hpp"
#include "core/log_sink.hpp"
#include "platform/text/utf8.hpp"

// Supplied by the build (cache variable TARVELIN_WEB_API_KEY), never written
// in the source.
#ifndef TARVELIN_WEB_API_KEY_DEFAULT
#define TARVELIN_WEB_API_KEY_DEFAULT ""
#endif

namespace tarvelin::core {
namespace {

constexpr std::string_view k_target = "tarvelin_core::settings";
// Names the directory of app_dir() only. settings_path() and log_dir() take the identifier from
// app_config(), so settings.json lies inside app_dir() only while the two are equal.
constexpr std::string_view k_app_identifier = "com.tarvelin.tarvelin-app";

// [SECTION] Directories

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset; the password database is asked instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // A return of 0 does not mean an entry was found: for an unknown user the call succeeds and
  // leaves `found` null. A buffer that is too small gives a non-zero code, which ends in nullopt
  // here.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // pw_dir points into the local buffer, so it is copied into a path before returning.
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// An XDG base directory: the variable when it holds an absolute path, else
// `fallback` inside the home directory.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // The XDG specification has relative paths ignored: "conf" or an empty value fails the '/' test
  // and the fallback is used.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  // `fallback` must be relative, since joining an absolute path with `/` would drop the home
  // directory.
  return *home / fallback;
}

std::optional<std::filesystem::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

// The application directory holds the secret box's key and sealed files, so
// whatever this creates is private to the user.
constexpr unsigned k_private_dir_mode = 0700;

}  // namespace

// Creates the directory if needed. With XDG_CONFIG_HOME set to /cfg the result is
// /cfg/com.tarvelin.tarvelin-app.
Result<std::filesystem::path> app_dir() {
  auto base = config_dir();
  if (!base) return fail("Cannot find config directory");
  std::filesystem::path dir = *base / k_app_identifier;
  if (auto made = create_directories(dir, k_private_dir_mode); !made) {
    return fail("Failed to create app directory: " + made.error());
  }
  return dir;
}

// Makes sure of the directory only; settings.json itself may not exist yet, so callers must cope
// with that.
Result<std::filesystem::path> settings_path() {
  auto base = config_dir();
  if (!base) return fail("Could not find config directory");
  std::filesystem::path dir = *base / app_config().app.identifier;
  struct stat st {};
  // stat follows symbolic links, so a linked directory counts as present and nothing is created.
  if (::stat(dir.c_str(), &st) != 0) {
    if (auto made = create_directories(dir, k_private_dir_mode); !made) return fail(made.error());
  }
  return dir / "settings.json";
}

// Only names the path, under the data directory and not the config one. Nothing is created here,
// so whoever writes logs must make the directory.
std::optional<std::filesystem::path> log_dir() {
  auto base = data_dir();
  if (!base) return std::nullopt;
  return *base / app_config().app.identifier / "logs";
}

// [SECTION] Defaults and helpers

namespace {

std::string default_web_api_key() {
  // Any value of the variable counts, the empty one included, unless it is
  // not valid Unicode.
  if (const char* value = std::getenv("TARVELIN_WEB_API_KEY");
      value != nullptr && platform::text::is_valid_utf8(value)) {
    return value;
  }
  // Fixed at build time, whereas the variable above is read again on each call.
  return TARVELIN_WEB_API_KEY_DEFAULT;
}

std::string trimmed(std::string_view text) {
  return std::string(platform::text::trim_white_space(text));
}

}  // namespace

// Fields not assigned here, the collector ones among them, keep what AppSettings itself
// initialises them to.
AppSettings default_settings() {
  const AppConfig& c = app_config();
  AppSettings s;
  s.refresh_interval_ms = c.refresh.interval_ms;
  s.auto_refresh_enabled = c.defaults.auto_refresh_enabled;
  s.pod_logs_streaming_default = c.defaults.pod_logs_streaming_default;
  s.show_request_info = c.defaults.show_request_info;
  s.events_refresh_interval_ms = c.refresh.events_interval_ms;
  s.default_layout = c.defaults.layout;
  s.window_width_percent = c.window.width_percent;
  s.window_height_percent = c.window.height_percent;
  s.log_rotation_enabled = c.logs.rotation_enabled;
  s.log_rotation_on_startup = c.logs.rotation_on_startup;
  s.log_rotation_max_size_mb = c.logs.rotation_max_size_mb;
  s.log_rotation_max_age_days = c.logs.rotation_max_age_days;
  s.auto_install_metrics_server = c.metrics.auto_install_metrics_server;
  s.metrics_retention_period = c.metrics.retention_period;
  s.metrics_polling_interval_ms = c.refresh.metrics_polling_interval_ms;
  s.graph_refresh_interval_ms = c.refresh.graph_refresh_interval_ms;
  s.graph_show_labels = c.graph.show_labels;
  s.language = c.defaults.language;
  s.web_api_url = c.api.web_api_url;
  s.web_api_key = default_web_api_key();
  s.telemetry_enabled = c.defaults.telemetry_enabled;
  s.close_to_tray = c.tray.close_to_tray;
  s.history_retention_days = c.history.retention_days;
  s.history_sample_interval_ms = c.history.sample_interval_ms;
  s.history_collection_enabled = c.history.collection_enabled;
  return s;
}

// A blank version means no override. Repository "repo/collector" and version " 1.4 " give
// "repo/collector:1.4".
std::optional<std::string> collector_image_override(const AppSettings& settings) {
  const std::string version = trimmed(settings.collector_version);
  if (version.empty()) return std::nullopt;
  return trimmed(app_config().collector.image_repository) + ":" + version;
}

CollectorInstallOptions collector_install_options(const AppSettings& settings) {
  CollectorInstallOptions options;
  options.keep_logs = settings.collector_keep_logs;
  // The user's own secret wins over the configured one. When both are blank after trimming,
  // pull_secret keeps its initial value.
  if (std::string own = trimmed(settings.collector_pull_secret); !own.empty()) {
    options.pull_secret = std::move(own);
  } else if (std::string builtin = trimmed(app_config().collector.pull_secret); !builtin.empty()) {
    options.pull_secret = std::move(builtin);
  }
  return options;
}

}  // namespace tarvelin::core
