#pragma once

// The process-wide writer of JSON log lines:
//   {"timestamp":"<local RFC 3339>","level":"INFO","target":"...","message":"..."}
// Call sites use log_error/log_warn/log_info(target, "format {}", args...).
// The format is checked at compile time, so a cluster-supplied text can only
// ever be an argument, never the format.

#include <fmt/core.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::platform::log {

// In decreasing severity; a smaller value is more severe.
enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_word(Level level);

struct Record {
  Level level = Level::Info;
  std::string_view target;   // module path, e.g. "tarvelin_core::k8s_client"
  std::string_view message;  // already formatted
};

// The filter: targets that begin with the 8 bytes "tarvelin" pass up to
// Info, every other target up to Warn. Debug and Trace never pass, which is
// also the global maximum of Info.
bool enabled(Level level, std::string_view target);

// One compact JSON object followed by a line feed.
std::string format_log_line(const Record& record, text::LocalTime when);

// What the rotation code runs while the log file is closed: success with the
// archived path, success with nothing, or an error text.
using WhileClosed = std::function<Result<std::optional<std::string>>()>;

// One log file opened for appending. All failures are silent: when the file
// cannot be opened every line is dropped.
class FileLogger {
 public:
  explicit FileLogger(std::filesystem::path path);
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // Filters, formats outside the lock, then writes the whole line under it.
  void log(const Record& record);
  void write_line(std::string_view line);
  // Lines go straight to the file; this only waits for a write in progress.
  void flush();
  // Closes the file, runs `while_closed` and opens the path again for
  // appending, all under the lock, so lines logged meanwhile wait and then
  // go to the new file. The file is reopened even if `while_closed` throws.
  Result<std::optional<std::string>> reopen(const WhileClosed& while_closed);

  const std::filesystem::path& path() const { return path_; }
  bool is_open() const;

 private:
  void open_locked();
  void close_locked();

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  int fd_ = -1;
};

// Installs the process logger for `path` (permission bits 0666 before the
// umask: the log holds no secrets). Only the first call has an effect; it
// answers true. Before it, records are dropped.
bool install_logger(const std::filesystem::path& path);

// The installed logger's path, if any.
std::optional<std::filesystem::path> installed_log_path();

void log(const Record& record);
void flush();

// The seam for log rotation: runs `while_closed` with the process log file
// closed and reopens it afterwards (see FileLogger::reopen). Without an
// installed logger it just runs `while_closed`.
Result<std::optional<std::string>> reopen_log_file(const WhileClosed& while_closed);

// For tests: while alive, every accepted line (without its line feed) is
// also kept here, whether or not a logger is installed.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  void add(std::string_view line);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

namespace detail {
// True when a record of this level and target would reach a file or capture.
bool would_write(Level level, std::string_view target);
void write_formatted(Level level, std::string_view target, fmt::string_view format,
                     fmt::format_args args);
}  // namespace detail

template <class... Args>
void log_at(Level level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
  if (!detail::would_write(level, target)) return;
  detail::write_formatted(level, target, format, fmt::make_format_args(args...));
}

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(Level::Error, target, format, std::forward<Args>(args)...);
}

template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(Level::Warn, target, format, std::forward<Args>(args)...);
}

template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(Level::Info, target, format, std::forward<Args>(args)...);
}

template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace tarvelin::platform::log
