#include "core/config/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace tarvelin::core {
namespace {

// The suffix temp_name_for writes: the marker, the pid, a dash, the salt in hex.
constexpr std::string_view temp_marker = ".tmp-";
constexpr std::size_t salt_bytes = 6;

// A temporary name beside the target, unique per process and call; its form
// is what remove_stale_temporaries recognises.
std::filesystem::path temp_name_for(const std::filesystem::path& path) {
  unsigned char salt[salt_bytes] = {};
  // A failed draw leaves zeros; O_EXCL below still refuses any clash.
  if (getrandom(salt, sizeof salt, GRND_NONBLOCK) < 0) std::memset(salt, 0, sizeof salt);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%d-%02x%02x%02x%02x%02x%02x", getpid(), salt[0],
                salt[1], salt[2], salt[3], salt[4], salt[5]);
  std::filesystem::path temp = path;
  temp.replace_filename("." + path.filename().string() + suffix);
  return temp;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The writer's pid in a name of the temporary form, or none for any other name.
std::optional<pid_t> temp_owner(std::string_view name) {
  const std::size_t marker = name.rfind(temp_marker);
  // A dot, at least one character of the target's name, the marker.
  if (name.size() < 2 || name[0] != '.' || marker == std::string_view::npos || marker < 2) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(marker + temp_marker.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view salt = rest.substr(dash + 1);
  if (salt.size() != salt_bytes * 2) return std::nullopt;
  for (char c : salt) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  pid_t pid = 0;
  const std::string_view digits = rest.substr(0, dash);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

// EPERM means a process of another user holds the pid: it still runs.
bool process_runs(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return 0;
  std::size_t removed = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = it->path();
    const auto pid = temp_owner(path.filename().native());
    if (!pid || process_runs(*pid)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

std::string os_error_text(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be the buffer.
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FileMode mode) {
  mode_t bits = 0600;
  bool keep_bits = false;
  if (mode == FileMode::keep_existing) {
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) {
      bits = old.st_mode & 07777;
      keep_bits = true;
    } else {
      bits = 0666;
    }
  }
  const std::filesystem::path temp = temp_name_for(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
  if (fd < 0) return fail(os_error_text(errno));
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  };
  // The umask narrowed a new file's bits; an existing file's bits are copied whole.
  if (keep_bits && ::fchmod(fd, bits) != 0) return abandon(errno);
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail(os_error_text(errno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(error));
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  std::filesystem::path dir = path.parent_path();
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

Result<void> create_directories(const std::filesystem::path& path, unsigned mode) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    const int error = errno;
    struct stat st {};
    // Another thread or process may have made it meanwhile: that is success.
    if (error == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(os_error_text(error));
  }
  return {};
}

}  // namespace tarvelin::core
