/*
 * Carries out the start-up steps around the window: environment clean-up, TLS, the log with its
 * banner and crash hook, removal of leftovers, telemetry, the metrics-server job, the icon and the
 * first window size. Problems are mostly logged or turned into an empty result, so the caller can
 * go on without that part. Order matters: the environment is changed before threads start, and the
 * log is opened before the steps that write to it. Telemetry is kept in one file-level record,
 * filled under a once flag and then read by the crash reporter and telemetry_context.
 */
#include "app/shell/startup.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <span>
#include <sstream>

#include "app/services/background_jobs.hpp"
#include "app/settings/startup_metrics.hpp"
#include "app/shell/panic.hpp"
#include "app/shell/telemetry_start.hpp"
#include "assets/logo_png.hpp"
#include "core/config/atomic_file.hpp"
#include "core/config/log_rotation.hpp"
#include "core/update/install.hpp"
#include "core/update/updater.hpp"
#include "platform/log/log.hpp"
#include "platform/ui/frame.hpp"
#include "platform/ui/ui_memory.hpp"

namespace tarvelin::app {

namespace {

bool is_set(const std::optional<std::string>& value) { return value && !value->empty(); }

// Copies the value, because the pointer from getenv may stop being valid once the environment is
// changed.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// Gives 64 lower-case hex digits, or an empty string when OpenSSL reports a failure.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return hex(digest, size);
}

// A file that is missing, unreadable or starts with an empty line gives no value, which lets the
// caller try its next source.
std::optional<std::string> first_line_of(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

// The flag guards the one write to the record below. The record stays empty for the whole run when
// telemetry is turned down.
std::once_flag telemetry_once;
std::optional<core::TelemetryConfig> telemetry;

// The build target's names as the banner and telemetry give them.
constexpr std::string_view os_name = "linux";
#if defined(__x86_64__)
constexpr std::string_view arch_name = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view arch_name = "aarch64";
#else
constexpr std::string_view arch_name = "unknown";
#endif

}  // namespace

// [SECTION] Before the window

std::vector<std::string_view> display_variables_to_remove(const EnvGet& env) {
  // Either Wayland variable is enough to count as Wayland, yet both names are returned, since
  // removing one that is not set does no harm.
  const bool wayland = is_set(env("WAYLAND_DISPLAY")) || is_set(env("WAYLAND_SOCKET"));
  if (is_set(env("WSL_DISTRO_NAME")) && is_set(env("DISPLAY")) && wayland &&
      !is_set(env("TARVELIN_KEEP_WAYLAND"))) {
    return {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  }
  return {};
}

// Changing the environment is not thread-safe, so this must run while the process has a single
// thread, and before the windowing layer reads the variables. The returned views point at string
// literals and stay valid while the variables go.
void fix_display_backend() {
  for (std::string_view name : display_variables_to_remove(process_env)) {
    ::unsetenv(std::string(name).c_str());
  }
}

// The initialiser of a function-local static runs once, even when several threads arrive together;
// the others wait until it is done.
void install_crypto_provider() {
  // libcurl's own start comes with its first use, on a worker: its global
  // init is thread-safe, and loading it here would delay the window.
  static const bool done = [] {
    OPENSSL_init_ssl(0, nullptr);
    return true;
  }();
  (void)done;
}

std::vector<std::string> start_banner_lines() {
  const std::string rule(80, '=');
  return {rule, "TARVELIN APPLICATION START (Dear ImGui)", fmt::format("Version: {}", app_version),
          fmt::format("OS: {} {}", os_name, arch_name), rule};
}

// The log file comes first, since the banner needs it and a settings problem found before there
// was a log can be written only now. The hook comes last because it takes the path of the
// installed log.
bool log_start_banner(const core::AppSettings& settings) {
  const bool logging = core::install_log_file(settings);
  if (logging) {
    for (const auto& line : start_banner_lines())
      platform::log::log_info(startup_target, "{}", line);
    core::log_deferred_settings_problem();
  }
  // Crashes are written down whether or not telemetry may send them.
  install_panic_hook(logging ? platform::log::installed_log_path() : std::nullopt);
  return logging;
}

void remove_stale_temporary_files() {
  // A pending package is hashed once more before it is kept: beside the start.
  core::start_detached_thread([] {
    // Linux allows thread names of at most 15 characters; this one has 14.
    pthread_setname_np(pthread_self(), "update-cleanup");
    const std::filesystem::path updates = core::updates_dir();
    if (const std::size_t removed = core::clean_update_leftovers(updates); removed > 0) {
      platform::log::log_info(startup_target, "Removed {} leftover update file(s) from {}", removed,
                              updates.string());
    }
  });
  auto dir = core::app_dir();
  if (!dir) return;  // nothing of ours can be there either
  if (const std::size_t removed = core::remove_stale_temporaries(*dir); removed > 0) {
    platform::log::log_info(startup_target, "Removed {} stale temporary file(s) from {}", removed,
                            dir->string());
  }
}

// Fills 16 random bytes, marks them as a version 4 UUID and prints them in groups of 8, 4, 4, 4
// and 12 hex digits: 32 digits and 4 hyphens make 36 characters.
std::string new_session_id() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof(b)) != 1) {
    // The system's random source failed; fall back to the C++ one.
    std::random_device rd;
    // Each call yields a whole unsigned int, of which the lowest byte is kept.
    for (auto& byte : b) byte = static_cast<unsigned char>(rd());
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
  // variant, binary 10. So 0xAB in byte 6 turns into 0x4B, and 0xFF in byte 8 into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string h = hex(b, sizeof(b));
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string machine_id() {
  // Hashed with a fixed prefix so that the system's own id never leaves.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto id = first_line_of(path)) return sha256_hex("tarvelin:" + *id);
  }
  // The zeroed buffer and the size reduced by one keep the name terminated even when gethostname
  // cuts it short.
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) == 0 && host[0]) {
    return sha256_hex(std::string("tarvelin-host:") + host);
  }
  return sha256_hex("tarvelin:unknown-machine");
}

namespace {
// Runs in the terminate handler: hands the report over and returns at once.
void report_crash(const std::string& message, const std::string& location) {
  // The reporter is registered after the record is filled; this check covers a call without one.
  if (!telemetry) return;
  spawn_detached(send_error_report(*telemetry, message, location));
}
}  // namespace

void init_telemetry(const core::AppSettings& settings) {
  // Both checks that turn telemetry down come before the once block, so in that case no machine id
  // is read and the flag stays unused for a later call.
  if (!settings.telemetry_enabled || is_set(process_env("TARVELIN_CAPTURE"))) {
    platform::log::log_info(telemetry_target,
                            "Telemetry disabled (setting, debug build or capture)");
    return;
  }
  if (auto address = core::check_telemetry_base_url(settings.web_api_url); !address) {
    platform::log::log_warn(telemetry_target, "Telemetry disabled: {}", address.error());
    return;
  }
  // call_once returns normally whether or not it ran the block, so this flag tells the two apart.
  // Without it a second call would send the start event again.
  bool first = false;
  std::call_once(telemetry_once, [&] {
    core::TelemetryConfig config;
    config.base_url = settings.web_api_url;
    config.api_key = settings.web_api_key;
    config.machine_id = machine_id();
    config.session_id = new_session_id();
    config.endpoint = core::app_config().api.telemetry_endpoint;
    telemetry = std::move(config);
    first = true;
  });
  if (!first) return;
  // From here a crash is reported with the record, which is why it had to be filled first.
  set_crash_reporter(report_crash);
  spawn_detached(start_event(*telemetry));
}

// The pointer leads to static storage, so callers may keep it and must not delete it.
const core::TelemetryConfig* telemetry_context() { return telemetry ? &*telemetry : nullptr; }

void start_metrics_server_job(const core::AppSettings& settings) {
  if (!settings.auto_install_metrics_server) {
    platform::log::log_info(startup_target, "Auto-install metrics-server is disabled");
    return;
  }
  platform::log::log_info(startup_target,
                          "Auto-install metrics-server is enabled: checking the start-up contexts");
  // The job outlives this call, so it gets its own copy of the context names and not a reference
  // into the settings.
  spawn_detached(
      startup_metrics_server_install(settings.default_contexts, real_startup_install_steps()));
}

std::optional<platform::ui::Image> window_icon() {
  const std::string_view png = asset_logo_png();
  auto image = platform::ui::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  if (!image) return std::nullopt;
  return std::move(*image);
}

// [SECTION] Per frame

std::optional<WindowGeometry> initial_window_geometry(float monitor_width, float monitor_height,
                                                      std::uint32_t width_percent,
                                                      std::uint32_t height_percent) {
  // Written as negated comparisons so that a NaN size is refused too; a plain "less than" would
  // let it through.
  if (!(monitor_width >= 800) || !(monitor_height >= 600)) return std::nullopt;
  // A setting of 20 counts as 50 and one of 150 as 100. On a 1920 x 1080 monitor, 80 and 80
  // percent give 1536 x 864 at position (192, 108).
  const std::uint32_t wp = std::clamp<std::uint32_t>(width_percent, 50, 100);
  const std::uint32_t hp = std::clamp<std::uint32_t>(height_percent, 50, 100);
  WindowGeometry g;
  g.width = static_cast<int>(std::round(static_cast<double>(wp) / 100.0 * monitor_width));
  g.height = static_cast<int>(std::round(static_cast<double>(hp) / 100.0 * monitor_height));
  g.x = static_cast<int>(std::max((static_cast<double>(monitor_width) - g.width) * 0.5, 0.0));
  g.y = static_cast<int>(std::max((static_cast<double>(monitor_height) - g.height) * 0.5, 0.0));
  g.width_percent = wp;
  g.height_percent = hp;
  return g;
}

void apply_initial_window_size(WindowSizing& sizing, platform::ui::Frame& frame) {
  // Runs on every frame until it succeeds, because the monitor size may not be known at first.
  // Once applied it does nothing, so a size the user picks later is left alone.
  if (sizing.applied || !frame.monitor_size) return;
  const auto g = initial_window_geometry(frame.monitor_size->x, frame.monitor_size->y,
                                         sizing.width_percent, sizing.height_percent);
  // The flag stays unset here, so a move to a larger monitor can still trigger the sizing.
  if (!g) return;
  using platform::ui::ViewportCommandKind;
  frame.ui.send_viewport_command({ViewportCommandKind::InnerSize, g->width, g->height});
  frame.ui.send_viewport_command({ViewportCommandKind::OuterPosition, g->x, g->y});
  platform::log::log_info(startup_target, "Window size set to {}x{} ({}% x {}%)", g->width,
                          g->height, g->width_percent, g->height_percent);
  sizing.applied = true;
}

}  // namespace tarvelin::app
