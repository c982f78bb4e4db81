#pragma once

// The crash hook: an uncaught exception (std::terminate) or a fatal signal
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) is written as one line,
// "PANIC: {message} at {location}", to the log file, and with its backtrace
// to standard error; then the previous handling runs, so the process still
// ends as it would have. The signal path writes only with async-signal-safe
// calls.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::app {

inline constexpr std::string_view panic_target = "tarvelin_app::telemetry";

// Installs both halves once per process; later calls only change the log
// file. `log_file` is the JSON-lines log to append to (none: standard error
// only).
void install_panic_hook(const std::optional<std::filesystem::path>& log_file);

// Called once from the terminate handler, after the log line, with the
// message and where it happened ("module+0xoffset", no directory); set only
// while telemetry is on. Must not wait for anything.
using CrashReporter = void (*)(const std::string& message, const std::string& location);
void set_crash_reporter(CrashReporter reporter);

// The first frame of `frames` outside the C and C++ runtimes as
// "module+0xoffset" with the module's file name alone; "unknown" without one.
std::string crash_location(void* const* frames, int count);

// The JSON log line of a crash message, as the signal path writes it; the
// time is the seconds and nanoseconds since the epoch and the local offset.
// No allocation: writes into `out` and returns the length (cut at capacity).
std::size_t format_panic_line(char* out, std::size_t capacity, long long epoch_seconds,
                              long nanoseconds, long utc_offset_seconds, std::string_view message);

// The message of the exception in flight inside a terminate handler:
// "uncaught exception: <what>" or a fixed text when there is none.
std::string describe_current_exception();

}  // namespace tarvelin::app
