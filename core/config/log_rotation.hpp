#pragma once

// The log file in the log directory, its rotation at start and on request,
// and the folder action of the settings window.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/settings.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// log_dir() joined with the [app] log_file_name and ".log"; creates nothing.
std::optional<std::filesystem::path> log_file_path();

// Applies the settings to the log file before the log writer opens it:
// nothing, clearing it, or archiving it past the size or age limit. Returns
// an error text only for the failures start-up reports.
std::optional<std::string> rotate_log_on_startup(const AppSettings& settings);
std::optional<std::string> rotate_log_on_startup(const AppSettings& settings,
                                                 std::chrono::system_clock::time_point now);

// Moves the file to "<log_file_name>_%Y%m%d_%H%M%S.log" (local time) beside
// it; a copy made earlier in the same second is kept, the new one gets "_1",
// "_2", ... after the stamp.
Result<std::filesystem::path> archive_log_file(const std::filesystem::path& log_file,
                                               std::string_view log_file_name);
Result<std::filesystem::path> archive_log_file(const std::filesystem::path& log_file,
                                               std::string_view log_file_name,
                                               std::chrono::system_clock::time_point now);

// Archives the log file when it exists: the copy's path, nothing when there
// was no file, or the error.
Result<std::optional<std::filesystem::path>> rotate_log_file();

// rotate_log_file with the process log writer's file closed meanwhile, so
// that no line is lost or written into the moved file.
Result<std::optional<std::filesystem::path>> rotate_log_now();

// The start-up half of the log: rotates as the settings say (a failure is
// written to standard error as "log rotation failed: ..."), creates the log
// directory and installs the process log writer on log_file_path(). False
// when there is no log directory: nothing is logged in that run. The caller
// writes its start banner next, then calls log_deferred_settings_problem().
bool install_log_file(const AppSettings& settings);

// Creates the log directory and starts "xdg-open" on it without waiting.
Result<void> open_log_folder();

}  // namespace tarvelin::core
