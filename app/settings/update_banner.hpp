#pragma once

// The update banner: the card at the top of the window that carries an
// update from "available" through download and installation to the restart,
// and the frame step that shows it and performs the relaunch.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/widgets/i18n.hpp"
#include "core/update/updater.hpp"

namespace tarvelin::platform::ui {
struct Frame;
}

namespace tarvelin::app {

struct App;

// The fraction done (none while the total is unknown or 0) and the
// "{done} of {total} MB" or "{done} MB" text, megabytes with one decimal.
std::pair<std::optional<float>, std::string> update_progress_text(
    Language language, std::uint64_t done, std::optional<std::uint64_t> total);
// round(fraction x 100), halves away from zero; "" or "…" for none.
std::string update_percent_text(std::optional<float> fraction, std::string_view unknown);

// A bar `width` points wide showing the fraction; for none, an empty bar with
// a block moving across it with the clock `now` (seconds).
void update_progress_bar(std::optional<float> fraction, float width, double now);

// The failure's line: its key and whether it is drawn as an error.
struct UpdateFailureLine {
  std::string text;
  bool error = true;
};
UpdateFailureLine update_failure_line(Language language, const core::UpdateError& error);

// "Version … was installed, but it could not be started: …".
std::string update_restart_failed_text(Language language,
                                       const core::update_state::RestartFailed& r);

// The card's body for the snapshot.
void update_dialog(platform::ui::Frame& frame, Language language, core::Updater& updater,
                   const core::UpdateStatus& snapshot);

// Whether the card shows for this status and dismissal.
bool update_banner_shown(const core::UpdateStatus& status, bool dismissed);

// Starts the new version with APPIMAGE, APPDIR, ARGV0 and OWD removed from
// its environment, not waited for; the system's reason when it cannot start.
Result<void> launch_new_version(const std::filesystem::path& program,
                                const std::vector<std::string>& args);

// The frame's updater step: the 250 ms repaint while a worker runs, the
// relaunch once, and the banner.
void updater_frame_step(core::Updater& updater, platform::ui::Frame& frame, Language language);

// The updater of this process: its install kind, this build's release
// source and the arguments a relaunch repeats.
core::Updater make_app_updater(bool capture_mode);

}  // namespace tarvelin::app
