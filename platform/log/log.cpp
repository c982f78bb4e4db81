/*
 * Turns accepted records into JSON lines and hands each line to the installed log file and to the
 * live captures. The free log() filters and then calls write_everywhere; log_at asks would_write
 * first, so that arguments are formatted only when a line has a taker, and reaches the same place
 * through write_formatted. Installing publishes one FileLogger through an atomic pointer that is
 * neither replaced nor freed afterwards, so writers can use it without the install lock. The file
 * descriptor is guarded by the logger's own mutex.
 */
#include "platform/log/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/json/json_writer.hpp"

namespace tarvelin::platform::log {
namespace {

// [SECTION] Process-wide state. Never destroyed, so that threads still
// logging while the process exits find it intact.

std::atomic<FileLogger*> g_logger{nullptr};
std::mutex g_install_mutex;

// Follows the length of captures(), so that logging with no capture alive need not take
// g_capture_mutex.
std::atomic<int> g_capture_count{0};
std::mutex g_capture_mutex;
// Call with g_capture_mutex held, and keep it for as long as the returned list is used.
std::vector<LogCapture*>& captures() {
  static auto* list = new std::vector<LogCapture*>();
  return *list;
}

// Escapes nothing, so it is only for text known to hold no quote, backslash or control byte, such
// as the timestamp and level word. Target and message go through append_json_string instead.
void append_quoted_ascii(std::string& out, std::string_view ascii) {
  out.push_back('"');
  out.append(ascii);
  out.push_back('"');
}

// Does not filter: callers check enabled() first. The line is built once, before any lock is
// taken, so file and captures get the same text and timestamp.
void write_everywhere(const Record& record) {
  FileLogger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr && g_capture_count.load(std::memory_order_acquire) == 0) return;
  const std::string line = format_log_line(record, text::local_now());
  if (g_capture_count.load(std::memory_order_acquire) != 0) {
    const std::lock_guard lock(g_capture_mutex);
    for (LogCapture* capture : captures()) {
      // Drops the final line feed; format_log_line ends every line with one, so the length is at
      // least 1.
      capture->add(std::string_view(line).substr(0, line.size() - 1));
    }
  }
  if (logger != nullptr) logger->write_line(line);
}

}  // namespace

// [SECTION] Filter and line format

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

bool enabled(Level level, std::string_view target) {
  const Level limit = target.starts_with("tarvelin") ? Level::Info : Level::Warn;
  // Smaller is more severe: Info (3) passes for "tarvelin_core" as 3 <= 3, but not for "kube",
  // where the limit is Warn (2).
  return level <= limit;
}

std::string format_log_line(const Record& record, text::LocalTime when) {
  std::string out;
  out.reserve(128);
  out += "{\"timestamp\":";
  append_quoted_ascii(out, text::rfc3339_local(when));
  out += ",\"level\":";
  append_quoted_ascii(out, level_word(record.level));
  out += ",\"target\":";
  json::append_json_string(out, record.target);
  out += ",\"message\":";
  json::append_json_string(out, record.message);
  out += "}\n";
  return out;
}

// [SECTION] FileLogger

FileLogger::FileLogger(std::filesystem::path path) : path_(std::move(path)) {
  const std::lock_guard lock(mutex_);
  open_locked();
}

FileLogger::~FileLogger() {
  const std::lock_guard lock(mutex_);
  close_locked();
}

void FileLogger::open_locked() {
  // O_APPEND makes each write land at the end even with other writers.
  // O_NONBLOCK: a FIFO in the file's place fails the open, not the start.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
}

// Resetting to -1 makes a second close do nothing and lets write_line drop lines until the next
// open. Needs mutex_ held, as open_locked does.
void FileLogger::close_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileLogger::is_open() const {
  const std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

// Writes to this logger's file only; captures are fed by write_everywhere.
void FileLogger::log(const Record& record) {
  if (!enabled(record.level, record.target)) return;
  write_line(format_log_line(record, text::local_now()));
}

void FileLogger::write_line(std::string_view line) {
  const std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // A write may take only part of the line: if 60 of 100 bytes go out, the next round sends the
  // other 40. The lock is held across rounds, so lines from other threads cannot get in between.
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write is dropped: the logger never reports
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FileLogger::flush() { const std::lock_guard lock(mutex_); }

// `while_closed` runs with mutex_ held, and the mutex is not recursive: it must not log, flush or
// ask is_open through this same logger.
Result<std::optional<std::string>> FileLogger::reopen(const WhileClosed& while_closed) {
  const std::lock_guard lock(mutex_);
  close_locked();
  // Its destructor opens the file on return and on a throw alike. Declared after the lock, it is
  // destroyed first, so the file is open again before a waiting writer gets in.
  struct Reopen {
    FileLogger& self;
    ~Reopen() { self.open_locked(); }
  } reopen_after{*this};
  return while_closed();
}

// [SECTION] Process logger

bool install_logger(const std::filesystem::path& path) {
  // Makes the check and the store one step, so two threads cannot both install a logger.
  const std::lock_guard lock(g_install_mutex);
  if (g_logger.load(std::memory_order_acquire) != nullptr) return false;
  // The release store pairs with the acquire loads elsewhere: a thread that sees the pointer also
  // sees the finished FileLogger.
  g_logger.store(new FileLogger(path), std::memory_order_release);
  return true;
}

std::optional<std::filesystem::path> installed_log_path() {
  const FileLogger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return std::nullopt;
  return logger->path();
}

void log(const Record& record) {
  if (!enabled(record.level, record.target)) return;
  write_everywhere(record);
}

void flush() {
  if (FileLogger* logger = g_logger.load(std::memory_order_acquire)) logger->flush();
}

Result<std::optional<std::string>> reopen_log_file(const WhileClosed& while_closed) {
  FileLogger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr) return while_closed();
  return logger->reopen(while_closed);
}

// [SECTION] Capture and call-site helpers

LogCapture::LogCapture() {
  const std::lock_guard lock(g_capture_mutex);
  captures().push_back(this);
  g_capture_count.fetch_add(1, std::memory_order_release);
}

LogCapture::~LogCapture() {
  // write_everywhere holds this mutex while it calls add(), so the destructor waits for a delivery
  // in progress and later ones no longer find this capture.
  const std::lock_guard lock(g_capture_mutex);
  auto& list = captures();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  g_capture_count.fetch_sub(1, std::memory_order_release);
}

std::vector<std::string> LogCapture::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

// Runs with g_capture_mutex already held by write_everywhere; mutex_ guards lines_ against a
// concurrent lines().
void LogCapture::add(std::string_view line) {
  const std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

namespace detail {

bool would_write(Level level, std::string_view target) {
  return enabled(level, target) && (g_logger.load(std::memory_order_acquire) != nullptr ||
                                    g_capture_count.load(std::memory_order_acquire) != 0);
}

// Relies on log_at having asked would_write, as the level and target are not filtered again here.
void write_formatted(Level level, std::string_view target, fmt::string_view format,
                     fmt::format_args args) {
  std::string message;
  try {
    message = fmt::vformat(format, args);
  } catch (...) {
    return;  // a line that cannot be formatted is dropped, as the writer never fails
  }
  write_everywhere(Record{level, target, message});
}

}  // namespace detail

}  // namespace tarvelin::platform::log
