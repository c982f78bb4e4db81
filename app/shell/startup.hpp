#pragma once

// What runs before the window exists, in the order main calls it: display
// variables, TLS, settings, single instance, log and banner, telemetry and
// the crash hook, the metrics-server decision, the window icon. Plus the two
// per-frame steps that finish the window's set-up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.hpp"
#include "core/telemetry/telemetry.hpp"
#include "platform/ui/image.hpp"

namespace tarvelin::platform::ui {
struct Frame;
class UiMemory;
}  // namespace tarvelin::platform::ui

namespace tarvelin::app {

inline constexpr std::string_view app_version = core::application_version;
inline constexpr std::string_view startup_target = "tarvelin_app::startup";
inline constexpr std::string_view telemetry_target = "tarvelin_app::telemetry";

// [SECTION] Before the window

using EnvGet = std::function<std::optional<std::string>(const char* name)>;

// The variables to drop so that the windowing layer goes through X11 under
// WSL: WAYLAND_DISPLAY and WAYLAND_SOCKET when WSL_DISTRO_NAME and DISPLAY
// are set, a Wayland variable is set and TARVELIN_KEEP_WAYLAND is not (set
// means present and not empty). Empty otherwise.
std::vector<std::string_view> display_variables_to_remove(const EnvGet& env);
void fix_display_backend();

// OpenSSL's process-wide set-up, once; later calls do nothing.
void install_crypto_provider();

// The five banner lines, in order.
std::vector<std::string> start_banner_lines();

// Rotates the log as the settings say, installs the log writer and writes
// the banner; installs the crash hook on the log file (or on standard error
// alone when there is no log). False when nothing is logged in this run.
bool log_start_banner(const core::AppSettings& settings);

// Removes the temporary files a save killed half-way left in the
// application directory, and, on a thread of its own, what no update will
// use again from the private updates directory (logged when there were any).
void remove_stale_temporary_files();

// A new random UUID in the lower-case 36-character form.
std::string new_session_id();
// A digest of /etc/machine-id (or the D-Bus copy), never the raw id; a
// random fallback kept in the application directory when neither exists.
std::string machine_id();

// Decides telemetry once: off when the setting is off, capture mode is on or
// the web API address would send the key in clear (logged as such); else the
// process-wide record is kept, crashes are reported and the start event is
// sent. Nothing is sent and no country is asked for while it is off.
void init_telemetry(const core::AppSettings& settings);
// The record kept by init_telemetry; none while telemetry is off.
const core::TelemetryConfig* telemetry_context();

// Starts the metrics-server install on the shared runtime when the setting
// asks for it; logs that it is off otherwise.
void start_metrics_server_job(const core::AppSettings& settings);

// The embedded 256 x 256 icon, decoded; none when it does not decode.
std::optional<platform::ui::Image> window_icon();

// [SECTION] Per frame

struct WindowSizing {
  std::uint32_t width_percent = 80;
  std::uint32_t height_percent = 80;
  bool applied = false;
};

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  std::uint32_t width_percent = 0;  // after clamping to 50..100
  std::uint32_t height_percent = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// Size and centred position for a monitor of that size in points; none when
// the monitor is smaller than 800 x 600.
std::optional<WindowGeometry> initial_window_geometry(float monitor_width, float monitor_height,
                                                      std::uint32_t width_percent,
                                                      std::uint32_t height_percent);

// Until applied: once the monitor is known and large enough, sizes and
// centres the window and logs "Window size set to ...".
void apply_initial_window_size(WindowSizing& sizing, platform::ui::Frame& frame);

}  // namespace tarvelin::app
