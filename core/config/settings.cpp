/*
 * Finds the per-user directories and turns settings.json into an AppSettings record and back. A
 * load resolves the path, stats the file, reads and parses it over a record of defaults, and falls
 * back to plain defaults when there is no file or the file is rejected. A rejection is remembered
 * with the file's stamp under a mutex, so repeated loads of an unchanged bad file neither read nor
 * log it again. A save first moves a file that does not load out of the way, then writes
 * atomically and forgets the rejection. The JSON member names appear twice, in the record
 * descriptions used for reading and in the writer, and the two lists must agree.
 */
#include "core/config/settings.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/config/atomic_file.hpp"
#include "platform/json/json_writer.hpp"
#include "platform/json/strict_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/regular_file.hpp"
#include "platform/text/utf8.hpp"

// Supplied by the build (cache variable TARVELIN_WEB_API_KEY), never written
// in the source.
#ifndef TARVELIN_WEB_API_KEY_DEFAULT
#define TARVELIN_WEB_API_KEY_DEFAULT ""
#endif

namespace tarvelin::core {
namespace {

constexpr std::string_view k_target = "tarvelin_core::settings";
// Names the directory app_dir() uses. settings_path() and log_dir() take the identifier from
// app_config() instead, so the key and settings.json share a directory only while the two
// identifiers are equal.
constexpr std::string_view k_app_identifier = "com.tarvelin.tarvelin-app";

// [SECTION] Directories

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset. A non-empty value is taken as it is, with no check that it is
  // absolute or exists.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  // Backs the strings that `entry` points to. An account entry that needs more than 4096 bytes
  // makes getpwuid_r fail, and the home directory is then reported as unknown.
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // The path must copy the text here, because pw_dir points into the local buffer, which ends
    // with this function.
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

// An XDG base directory: the variable when it holds an absolute path, else
// `fallback` inside the home directory.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
  // A relative or empty value is ignored: with XDG_CONFIG_HOME set to "conf" the result is still
  // ".config" in the home directory. The home directory is looked up only when the variable is not
  // usable, so an absolute value works even with no known home.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

std::optional<std::filesystem::path> config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

// The application directory holds the secret box's key and sealed files, so
// whatever this creates is private to the user.
constexpr unsigned k_private_dir_mode = 0700;

}  // namespace

Result<std::filesystem::path> app_dir() {
  auto base = config_dir();
  if (!base) return fail("Cannot find config directory");
  std::filesystem::path dir = *base / k_app_identifier;
  // Runs even when the directory exists, so the call has to succeed on a directory left by an
  // earlier run.
  if (auto made = create_directories(dir, k_private_dir_mode); !made) {
    return fail("Failed to create app directory: " + made.error());
  }
  return dir;
}

Result<std::filesystem::path> settings_path() {
  auto base = config_dir();
  if (!base) return fail("Could not find config directory");
  std::filesystem::path dir = *base / app_config().app.identifier;
  // stat follows links, so a settings directory that is a symbolic link to an existing one is
  // accepted. A directory that can be examined is left as it is, its mode included.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (auto made = create_directories(dir, k_private_dir_mode); !made) return fail(made.error());
  }
  return dir / "settings.json";
}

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
  return TARVELIN_WEB_API_KEY_DEFAULT;
}

}  // namespace

// Starts from the member initialisers and lays the app_config() values over them. Members with no
// assignment here, such as theme, graph_click_focus, ai and mcp, keep their initialisers. A new
// setting that also has an app_config() value needs a line here, or that value never reaches the
// record.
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

std::optional<std::string> collector_image_override(const AppSettings& settings) {
  // The view points into the caller's record, so nothing is copied until the result is built. With
  // the version " 1.4.0 " and the repository "registry/collector" the result is
  // "registry/collector:1.4.0".
  const std::string_view version = platform::text::trim_white_space(settings.collector_version);
  if (version.empty()) return std::nullopt;
  return std::string(platform::text::trim_white_space(app_config().collector.image_repository)) +
         ":" + std::string(version);
}

// The user's own pull secret wins over the configured one, and both are trimmed first, so a value
// of spaces alone counts as none. When neither is left, pull_secret stays unset rather than
// becoming an empty string, and callers can tell "no secret" by the optional.
CollectorInstallOptions collector_install_options(const AppSettings& settings) {
  CollectorInstallOptions options;
  options.keep_logs = settings.collector_keep_logs;
  const std::string_view own = platform::text::trim_white_space(settings.collector_pull_secret);
  const std::string_view builtin =
      platform::text::trim_white_space(app_config().collector.pull_secret);
  if (!own.empty()) {
    options.pull_secret = std::string(own);
  } else if (!builtin.empty()) {
    options.pull_secret = std::string(builtin);
  }
  return options;
}

// [SECTION] Reading and writing the file

constexpr auto json_variants(std::type_identity<AiProvider>) { return ai_provider_names; }

// This and the overloads below are picked by the std::type_identity argument, one for each record
// type. They sit in tarvelin::core and not in the unnamed namespace, because argument-dependent
// lookup from the JSON reader searches the record type's own namespace and does not look into an
// unnamed one inside it.
constexpr auto json_record(std::type_identity<AiConfig>) {
  namespace json = platform::json;
  return json::record<AiConfig>(
      "AiConfig", json::defaulted_field<&AiConfig::provider>("provider"),
      json::defaulted_field<&AiConfig::model>("model"),
      json::optional_field<&AiConfig::base_url>("base_url"),
      json::defaulted_field<&AiConfig::max_context_lines>("max_context_lines"));
}

constexpr auto json_record(std::type_identity<McpSettings>) {
  namespace json = platform::json;
  return json::record<McpSettings>(
      "McpSettings", json::defaulted_field<&McpSettings::http_enabled>("http_enabled"),
      json::defaulted_field<&McpSettings::http_port>("http_port"),
      json::defaulted_field<&McpSettings::expose_secret_values>("expose_secret_values"),
      json::defaulted_field<&McpSettings::allow_actions>("allow_actions"),
      json::defaulted_field<&McpSettings::contexts>("contexts"));
}

// Both members are declared required, unlike those of the other nested records, so a canvas
// without a title or a type list is an error in the file and not an empty canvas.
constexpr auto json_record(std::type_identity<StartupCanvas>) {
  namespace json = platform::json;
  return json::record<StartupCanvas>(
      "StartupCanvas", json::required_field<&StartupCanvas::title>("title"),
      json::required_field<&StartupCanvas::selected_object_types>("selected_object_types"));
}

// The first five members are required and the rest defaulted, so a file holding just "{}" is
// rejected while a missing file gives the defaults. Add a new member as defaulted: a required one
// would reject the settings files users already have. Each name must also be written by
// settings_to_json_text, or the value is lost at the next save.
constexpr auto json_record(std::type_identity<AppSettings>) {
  namespace json = platform::json;
  using S = AppSettings;
  return json::record<S>(
      "AppSettings", json::required_field<&S::refresh_interval_ms>("refresh_interval_ms"),
      json::required_field<&S::auto_refresh_enabled>("auto_refresh_enabled"),
      json::required_field<&S::pod_logs_streaming_default>("pod_logs_streaming_default"),
      json::required_field<&S::show_request_info>("show_request_info"),
      json::required_field<&S::events_refresh_interval_ms>("events_refresh_interval_ms"),
      json::defaulted_field<&S::default_layout>("default_layout"),
      json::defaulted_field<&S::startup_canvases>("startup_canvases"),
      json::defaulted_field<&S::default_contexts>("default_contexts"),
      json::defaulted_field<&S::default_namespaces>("default_namespaces"),
      json::defaulted_field<&S::window_width_percent>("window_width_percent"),
      json::defaulted_field<&S::window_height_percent>("window_height_percent"),
      json::defaulted_field<&S::log_rotation_enabled>("log_rotation_enabled"),
      json::defaulted_field<&S::log_rotation_on_startup>("log_rotation_on_startup"),
      json::defaulted_field<&S::log_rotation_max_size_mb>("log_rotation_max_size_mb"),
      json::defaulted_field<&S::log_rotation_max_age_days>("log_rotation_max_age_days"),
      json::defaulted_field<&S::auto_install_metrics_server>("auto_install_metrics_server"),
      json::defaulted_field<&S::collector_keep_logs>("collector_keep_logs"),
      json::defaulted_field<&S::collector_version>("collector_version"),
      json::defaulted_field<&S::collector_pull_secret>("collector_pull_secret"),
      json::defaulted_field<&S::metrics_retention_period>("metrics_retention_period"),
      json::defaulted_field<&S::metrics_polling_interval_ms>("metrics_polling_interval_ms"),
      json::defaulted_field<&S::graph_refresh_interval_ms>("graph_refresh_interval_ms"),
      json::defaulted_field<&S::graph_show_labels>("graph_show_labels"),
      json::defaulted_field<&S::graph_click_focus>("graph_click_focus"),
      json::defaulted_field<&S::language>("language"), json::defaulted_field<&S::theme>("theme"),
      json::defaulted_field<&S::allow_multiple_instances>("allow_multiple_instances"),
      json::defaulted_field<&S::check_updates_on_startup>("check_updates_on_startup"),
      json::defaulted_field<&S::web_api_url>("web_api_url"),
      json::defaulted_field<&S::web_api_key>("web_api_key"),
      json::defaulted_field<&S::telemetry_enabled>("telemetry_enabled"),
      json::defaulted_field<&S::close_to_tray>("close_to_tray"),
      json::defaulted_field<&S::close_to_tray_hint_shown>("close_to_tray_hint_shown"),
      json::defaulted_field<&S::history_retention_days>("history_retention_days"),
      json::defaulted_field<&S::history_sample_interval_ms>("history_sample_interval_ms"),
      json::defaulted_field<&S::history_collection_enabled>("history_collection_enabled"),
      json::defaulted_field<&S::ai>("ai"), json::defaulted_field<&S::mcp>("mcp"));
}

namespace {

// Settings are a few KiB; a bigger file is not one of ours.
constexpr std::size_t k_max_settings_bytes = 16 * 1024 * 1024;

// Uses the enumerator's value as the index: AiProvider::ollama is 3 and gives "ollama". The
// static_assert beside the table checks its length, not its order, so reordering the enumerators
// without the names would write the wrong provider. The value must be one of the named
// enumerators, as the index is not checked.
std::string_view provider_text(AiProvider provider) {
  return ai_provider_names[static_cast<std::size_t>(provider)];
}

void write_texts(platform::json::JsonWriter& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& t : texts) w.value(t);
  w.end_array();
}

// The last rejection, kept until the log writer exists (the start-up load
// runs before it).
std::mutex g_pending_mutex;
std::optional<std::string> g_pending_problem;

// Logs at once and, while no log path is installed, also keeps the text for
// log_deferred_settings_problem(). One slot is enough for the last problem; a later one overwrites
// it.
void report_problem(std::string text) {
  platform::log::log_error(k_target, "{}", text);
  if (platform::log::installed_log_path()) return;
  std::lock_guard lock(g_pending_mutex);
  g_pending_problem = std::move(text);
}

// A file as stat sees it: a rewrite, a rename over it or a chmod changes it.
struct FileStamp {
  dev_t device = 0;
  // Together with the device this tells one file from another, so a file renamed into place is
  // noticed even when its size and modification time match the old one.
  ino_t inode = 0;
  off_t size = 0;
  mode_t mode = 0;
  std::int64_t modified_ns = 0;
  // The kernel moves this time forward on a content, mode or owner change, and programs cannot set
  // it at will. It therefore catches an edit whose modification time was put back afterwards.
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The values are listed in the order of FileStamp's members, so a member added or moved there must
// be matched here. Seconds and nanoseconds are joined into one number: 2 s and 5 ns become
// 2'000'000'005, and 64 bits last for about 292 years either side of 1970.
FileStamp stamp_of(const struct stat& st) {
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return {st.st_dev, st.st_ino, st.st_size, st.st_mode, ns(st.st_mtim), ns(st.st_ctim)};
}

// The last rejected file: the recorder loads the settings every round, and a
// file that has not changed is neither read nor reported again.
struct Rejection {
  // Part of the match, since settings_path() is worked out again on each load and may name another
  // file once the environment changes.
  std::filesystem::path path;
  FileStamp stamp;
  std::string problem;  // the logged line
  std::string detail;   // the reason alone
};
std::mutex g_rejection_mutex;
std::optional<Rejection> g_rejection;

// Gives back a copy made under the lock. The caller may move the strings out of it without
// emptying the shared record that later loads compare against.
std::optional<Rejection> known_rejection(const std::filesystem::path& path,
                                         const FileStamp& stamp) {
  std::lock_guard lock(g_rejection_mutex);
  if (g_rejection && g_rejection->path == path && g_rejection->stamp == stamp) return g_rejection;
  return std::nullopt;
}

// Replaces the one remembered rejection; std::nullopt clears it.
void remember_rejection(std::optional<Rejection> rejection) {
  std::lock_guard lock(g_rejection_mutex);
  g_rejection = std::move(rejection);
}

// Reads the whole file: the text, or the error for "Failed to read settings
// file: ". A symbolic link is followed: settings kept in a dotfiles folder
// are the user's choice.
Result<std::string> read_settings_file(const std::filesystem::path& path) {
  auto text = platform::text::read_own_file(path, k_max_settings_bytes);
  if (!text) return fail(std::move(text.error().why));
  // Checked here, ahead of the parser, so bad bytes are reported as a read failure and not as a
  // JSON syntax error.
  if (!platform::text::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return std::move(*text);
}

// Before a save replaces a file that does not load, it is moved aside as
// "settings.json.bad" (or the next free number), so that a hand-edited file with one typo is not
// lost to the defaults the program fell back to. A move keeps what a copy could not: the bytes of a
// file we may not read, or a directory in the file's place.
Result<void> keep_rejected_file(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link with a missing target still counts as
  // something to keep. When nothing can be seen there, there is nothing to move and the save goes
  // on.
  if (::lstat(path.c_str(), &st) != 0) return {};
  auto text = read_settings_file(path);
  // The file is read and parsed afresh instead of asking the remembered rejection, as it may have
  // been edited since the last load. A file that loads is left in place for the save to replace.
  if (text && parse_settings_text(*text)) return {};
  const std::filesystem::path bad = rejected_settings_copy(path);
  // rename acts on the name, so for a symbolic link the link is moved and its target stays
  // untouched. A failure here is returned and stops save_settings before it writes, which leaves
  // the rejected file where it was.
  if (::rename(path.c_str(), bad.c_str()) != 0) {
    return fail("Failed to keep a copy of the rejected settings file: " + os_error_text(errno));
  }
  return {};
}

}  // namespace

// The order of the calls is the order of members in the file, and each name must match the one in
// the json_record for its type. Every begin_object or begin_array needs its end call, and a nested
// value needs key() just before it.
std::string settings_to_json_text(const AppSettings& s) {
  std::string out;
  // Only a first allocation to spare regrowth, not a limit: long lists let the string grow past
  // it.
  out.reserve(2048);
  platform::json::JsonWriter w(out, platform::json::Layout::indented);
  w.begin_object();
  w.member("refresh_interval_ms", s.refresh_interval_ms);
  w.member("auto_refresh_enabled", s.auto_refresh_enabled);
  w.member("pod_logs_streaming_default", s.pod_logs_streaming_default);
  w.member("show_request_info", s.show_request_info);
  w.member("events_refresh_interval_ms", s.events_refresh_interval_ms);
  w.member("default_layout", s.default_layout);
  w.key("startup_canvases");
  w.begin_array();
  for (const auto& canvas : s.startup_canvases) {
    w.begin_object();
    w.member("title", canvas.title);
    w.key("selected_object_types");
    write_texts(w, canvas.selected_object_types);
    w.end_object();
  }
  w.end_array();
  w.key("default_contexts");
  write_texts(w, s.default_contexts);
  w.key("default_namespaces");
  write_texts(w, s.default_namespaces);
  w.member("window_width_percent", s.window_width_percent);
  w.member("window_height_percent", s.window_height_percent);
  w.member("log_rotation_enabled", s.log_rotation_enabled);
  w.member("log_rotation_on_startup", s.log_rotation_on_startup);
  w.member("log_rotation_max_size_mb", s.log_rotation_max_size_mb);
  w.member("log_rotation_max_age_days", s.log_rotation_max_age_days);
  w.member("auto_install_metrics_server", s.auto_install_metrics_server);
  w.member("collector_keep_logs", s.collector_keep_logs);
  w.member("collector_version", s.collector_version);
  w.member("collector_pull_secret", s.collector_pull_secret);
  w.member("metrics_retention_period", s.metrics_retention_period);
  w.member("metrics_polling_interval_ms", s.metrics_polling_interval_ms);
  w.member("graph_refresh_interval_ms", s.graph_refresh_interval_ms);
  w.member("graph_show_labels", s.graph_show_labels);
  w.member("graph_click_focus", s.graph_click_focus);
  w.member("language", s.language);
  w.member("theme", s.theme);
  w.member("allow_multiple_instances", s.allow_multiple_instances);
  w.member("check_updates_on_startup", s.check_updates_on_startup);
  w.member("web_api_url", s.web_api_url);
  w.member("web_api_key", s.web_api_key);
  w.member("telemetry_enabled", s.telemetry_enabled);
  w.member("close_to_tray", s.close_to_tray);
  w.member("close_to_tray_hint_shown", s.close_to_tray_hint_shown);
  w.member("history_retention_days", s.history_retention_days);
  w.member("history_sample_interval_ms", s.history_sample_interval_ms);
  w.member("history_collection_enabled", s.history_collection_enabled);
  w.key("ai");
  w.begin_object();
  // Written as text rather than as the enumerator's number, using the same table json_variants
  // hands to the reader.
  w.member("provider", provider_text(s.ai.provider));
  w.member("model", s.ai.model);
  w.member("base_url", s.ai.base_url);
  w.member("max_context_lines", s.ai.max_context_lines);
  w.end_object();
  w.key("mcp");
  w.begin_object();
  w.member("http_enabled", s.mcp.http_enabled);
  w.member("http_port", s.mcp.http_port);
  w.member("expose_secret_values", s.mcp.expose_secret_values);
  w.member("allow_actions", s.mcp.allow_actions);
  w.key("contexts");
  write_texts(w, s.mcp.contexts);
  w.end_object();
  w.end_object();
  return out;
}

Result<AppSettings> parse_settings_text(std::string_view text) {
  // Absent members take the defaults record's values, web_api_key's
  // environment or build default included.
  platform::json::StrictReader in(text);
  // The defaults must be in place before the read, because the reader fills this same record and
  // leaves absent members alone. On an error the half-filled record is dropped and only the
  // message is returned.
  AppSettings settings = default_settings();
  if (!platform::json::detail::read_value(in, settings) || !in.finish()) {
    return fail(in.error_text());
  }
  return settings;
}

// Goes through the file's text, so the members are listed in one place only. ordered_json keeps
// them as they come, where the plain nlohmann::json type would sort them by name.
nlohmann::ordered_json app_settings_to_json_value(const AppSettings& settings) {
  return nlohmann::ordered_json::parse(settings_to_json_text(settings));
}

namespace {

// Three outcomes are possible: settings without a problem (loaded, or no file), an error without a
// problem (the path itself could not be found or made), and an error with a problem (a file exists
// but was rejected).
struct SettingsRead {
  Result<AppSettings> settings;
  std::optional<SettingsFileProblem> problem;  // only for a file that exists
  bool said_before = false;                    // the same rejection was logged already
};

SettingsRead read_settings_file_or_defaults() {
  auto path = settings_path();
  if (!path) {
    std::string problem = "Failed to get settings path: " + path.error();
    report_problem(problem);
    return {std::unexpected(std::move(problem)), std::nullopt};
  }
  if (struct stat st{}; ::stat(path->c_str(), &st) == 0) {
    // The stamp is taken before the file is read. If the file changes in between, the remembered
    // stamp belongs to the older state, so the next load sees a difference and reads again. A
    // stamp taken after the read could tie an old error to a corrected file.
    const FileStamp stamp = stamp_of(st);
    if (auto known = known_rejection(*path, stamp)) {
      // The error text is reused, but the name for the kept copy is worked out anew, because files
      // beside settings.json may have come or gone since the first report.
      return {std::unexpected(std::move(known->problem)),
              SettingsFileProblem{*path, std::move(known->detail), rejected_settings_copy(*path)},
              true};
    }
    std::string prefix;
    std::string detail;
    auto text = read_settings_file(*path);
    if (!text) {
      prefix = "Failed to read settings file: ";
      detail = std::move(text.error());
    } else if (auto parsed = parse_settings_text(*text); !parsed) {
      prefix = "Failed to parse settings: ";
      detail = std::move(parsed.error());
    } else {
      platform::log::log_info(k_target, "Loaded settings from {}", path->string());
      return {*std::move(parsed), std::nullopt};
    }
    // The prefix and the detail are kept apart up to here: the log line and the returned error
    // hold both, while SettingsFileProblem carries the bare reason.
    std::string problem = prefix + detail;
    report_problem(problem);
    // Must come before the return below, which moves both strings away; the record takes its own
    // copies.
    remember_rejection(Rejection{*path, stamp, problem, detail});
    return {std::unexpected(std::move(problem)),
            SettingsFileProblem{*path, std::move(detail), rejected_settings_copy(*path)}};
  }
  // Reached when stat fails, which includes a symbolic link whose target is missing. This is the
  // normal first run, so it is logged as information and carries no problem.
  platform::log::log_info(k_target, "Using default settings");
  return {default_settings(), std::nullopt};
}

}  // namespace

Result<AppSettings> read_settings() { return read_settings_file_or_defaults().settings; }

AppSettings load_settings() { return load_settings_reporting().settings; }

LoadedSettings load_settings_reporting() {
  SettingsRead read = read_settings_file_or_defaults();
  if (!read.settings) {
    // The caller that loads every round would otherwise add this line each time for the same bad
    // file.
    if (!read.said_before) platform::log::log_info(k_target, "Using default settings");
    // The problem is empty when the settings path could not be worked out, as there is then no
    // file to tell the user about.
    return {default_settings(), std::move(read.problem)};
  }
  return {*std::move(read.settings), std::nullopt};
}

std::filesystem::path rejected_settings_copy(const std::filesystem::path& path) {
  std::filesystem::path bad = path;
  bad += ".bad";
  // Ends: a directory holds finitely many names. A name that cannot be
  // looked at is taken as free; the move then says why it failed.
  for (std::uint64_t n = 1;; ++n) {
    struct stat st {};
    // lstat makes a dangling link count as a taken name; with stat it would look free and the move
    // would replace it. If ".bad" and ".bad.1" exist, the first pass sets ".bad.1", the second
    // sets ".bad.2", and the third finds that free and returns it.
    if (::lstat(bad.c_str(), &st) != 0) return bad;
    bad = path;
    bad += ".bad." + std::to_string(n);
  }
}

Result<void> save_settings(const AppSettings& settings) {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  // Has to run before the write, which replaces whatever is at the path. If the old file cannot be
  // moved aside, the save fails and nothing is overwritten.
  if (auto kept = keep_rejected_file(*path); !kept) return kept;
  // Through a temporary file and a rename: a load running meanwhile reads
  // the old file or the new one, never a torn one.
  // 0600 whatever the old bits: the file holds keys, and bits that shut
  // the user out would keep every later load on the defaults.
  if (auto written =
          write_file_atomically(*path, settings_to_json_text(settings), FileMode::private_to_user);
      !written) {
    return written;
  }
  // Done only once the new file is in place; a failed write returns earlier and leaves the
  // remembered rejection alone.
  remember_rejection(std::nullopt);
  platform::log::log_info(k_target, "Saved settings to {}", path->string());
  return {};
}

void log_deferred_settings_problem() {
  std::optional<std::string> problem;
  {
    std::lock_guard lock(g_pending_mutex);
    // Swapping with an empty optional takes the text and clears the slot in one step, so a second
    // call logs nothing. The lock ends with this block and is not held while logging.
    problem.swap(g_pending_problem);
  }
  // Calls the logger directly and not report_problem(), which would store the text again if no log
  // path were installed yet.
  if (problem) platform::log::log_error(k_target, "{}", *problem);
}

}  // namespace tarvelin::core
