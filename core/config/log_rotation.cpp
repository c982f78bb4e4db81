#include "core/config/log_rotation.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "core/config/atomic_file.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/log/log.hpp"

extern char** environ;

namespace tarvelin::core {
namespace {

constexpr std::string_view k_target = "tarvelin_core::settings";

using platform::log::log_error;
using platform::log::log_info;
constexpr std::uint64_t k_mib = 1024 * 1024;
constexpr std::int64_t k_day_seconds = 86400;

std::string local_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

// rename(2) that refuses to replace: 0, or the errno. File systems without
// RENAME_NOREPLACE fall back to a check, which is racy but no worse than rename.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::optional<std::filesystem::path> log_file_path_of_config();

// Log lines of a rotation. While the log file is closed for rotate-now, the
// writer's lock is held by this thread, so lines are kept and written after.
struct Note {
  platform::log::Level level;
  std::string text;
};

void note(std::vector<Note>* deferred, platform::log::Level level, std::string text) {
  if (deferred != nullptr) {
    deferred->push_back({level, std::move(text)});
  } else {
    platform::log::log_at(level, k_target, "{}", text);
  }
}

Result<std::filesystem::path> archive(const std::filesystem::path& log_file,
                                      std::string_view log_file_name,
                                      std::chrono::system_clock::time_point now,
                                      std::vector<Note>* deferred) {
  const std::string stem = std::string(log_file_name) + "_" + local_stamp(now);
  std::filesystem::path target = log_file;
  int error = 0;
  // A second rotation within the same second must not overwrite the first copy.
  for (int n = 0; n < 1000; ++n) {
    target.replace_filename(n == 0 ? stem + ".log" : stem + "_" + std::to_string(n) + ".log");
    error = rename_no_replace(log_file, target);
    if (error != EEXIST) break;
  }
  if (error != 0) {
    std::string text = "Failed to rotate log file: " + os_error_text(error);
    note(deferred, platform::log::Level::Error, text);
    return fail(std::move(text));
  }
  note(deferred, platform::log::Level::Info, "Log file rotated to " + target.string());
  return target;
}

Result<std::optional<std::filesystem::path>> rotate(std::vector<Note>* deferred) {
  auto path = log_file_path_of_config();
  if (!path) return fail("Could not determine log directory");
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) return std::optional<std::filesystem::path>();
  auto archived =
      archive(*path, app_config().app.log_file_name, std::chrono::system_clock::now(), deferred);
  if (!archived) return std::unexpected(archived.error());
  return std::optional<std::filesystem::path>(*std::move(archived));
}

std::optional<std::string> archive_and_report(const std::filesystem::path& log_file,
                                              std::chrono::system_clock::time_point now) {
  auto archived = archive_log_file(log_file, app_config().app.log_file_name, now);
  if (!archived) return archived.error();
  return std::nullopt;
}

std::optional<std::filesystem::path> log_file_path_of_config() {
  auto dir = log_dir();
  if (!dir) return std::nullopt;
  return *dir / (app_config().app.log_file_name + ".log");
}

}  // namespace

std::optional<std::filesystem::path> log_file_path() { return log_file_path_of_config(); }

Result<std::filesystem::path> archive_log_file(const std::filesystem::path& log_file,
                                               std::string_view log_file_name) {
  return archive_log_file(log_file, log_file_name, std::chrono::system_clock::now());
}

Result<std::filesystem::path> archive_log_file(const std::filesystem::path& log_file,
                                               std::string_view log_file_name,
                                               std::chrono::system_clock::time_point now) {
  return archive(log_file, log_file_name, now, nullptr);
}

std::optional<std::string> rotate_log_on_startup(const AppSettings& settings) {
  return rotate_log_on_startup(settings, std::chrono::system_clock::now());
}

std::optional<std::string> rotate_log_on_startup(const AppSettings& settings,
                                                 std::chrono::system_clock::time_point now) {
  if (!settings.log_rotation_enabled) {
    log_info(k_target, "Log rotation is disabled in settings");
    return std::nullopt;
  }
  auto path = log_file_path();
  if (!path) {
    log_error(k_target, "Could not determine log directory");
    return "Could not determine log directory";
  }
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    log_info(k_target, "Log file does not exist yet: {}", path->string());
    return std::nullopt;
  }
  if (settings.log_rotation_on_startup) {
    log_info(k_target, "Log rotation on startup is enabled, clearing log file");
    if (::truncate(path->c_str(), 0) != 0) {
      log_error(k_target, "Failed to clear log file on startup: {}", os_error_text(errno));
    } else {
      log_info(k_target, "Log file cleared on startup");
    }
    return std::nullopt;
  }
  if (::stat(path->c_str(), &st) != 0) {
    std::string text = "Failed to get log file metadata: " + os_error_text(errno);
    log_error(k_target, "{}", text);
    return text;
  }
  const std::uint64_t size_mib = static_cast<std::uint64_t>(st.st_size) / k_mib;
  if (size_mib >= settings.log_rotation_max_size_mb) {
    log_info(k_target, "Log file size ({} MB) exceeds maximum ({} MB), rotating", size_mib,
             settings.log_rotation_max_size_mb);
    return archive_and_report(*path, now);
  }
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  if (modified < now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
    const std::int64_t age_days = seconds / k_day_seconds;
    if (age_days >= static_cast<std::int64_t>(settings.log_rotation_max_age_days)) {
      log_info(k_target, "Log file age ({} days) exceeds maximum ({} days), rotating", age_days,
               settings.log_rotation_max_age_days);
      return archive_and_report(*path, now);
    }
  }
  log_info(k_target, "Log file is within size and age limits, no rotation needed");
  return std::nullopt;
}

Result<std::optional<std::filesystem::path>> rotate_log_file() { return rotate(nullptr); }

Result<std::optional<std::filesystem::path>> rotate_log_now() {
  std::vector<Note> notes;
  auto rotated = platform::log::reopen_log_file([&]() -> Result<std::optional<std::string>> {
    auto r = rotate(&notes);
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<std::string>();
    return std::optional<std::string>((*r)->string());
  });
  // The file is open again: these lines go to the fresh file.
  for (const auto& n : notes) platform::log::log_at(n.level, k_target, "{}", n.text);
  if (!rotated) return std::unexpected(rotated.error());
  if (!*rotated) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(std::filesystem::path(**rotated));
}

bool install_log_file(const AppSettings& settings) {
  if (auto error = rotate_log_on_startup(settings)) {
    std::fprintf(stderr, "log rotation failed: %s\n", error->c_str());
  }
  auto path = log_file_path();
  if (!path) return false;
  // Errors are ignored: the writer then fails to open and drops every line.
  (void)create_directories(path->parent_path(), 0777);
  platform::log::install_logger(*path);
  return true;
}

Result<void> open_log_folder() {
  auto dir = log_dir();
  if (!dir) return fail("no log directory on this system");
  if (auto made = create_directories(*dir, 0777); !made) return fail(made.error());

  // argv, never a shell: the directory name is passed as one argument.
  std::string program = "xdg-open";
  std::string argument = dir->string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (error != 0) return fail("xdg-open: " + os_error_text(error));
  // Not waited for by the caller; reaped here so that no zombie stays behind.
  std::thread([pid] {
    platform::async::ensure_signal_stack();
    ::waitpid(pid, nullptr, 0);
  }).detach();
  return {};
}

}  // namespace tarvelin::core
