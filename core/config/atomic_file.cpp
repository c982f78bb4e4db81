#include "core/config/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvelin::core {
namespace {

// A temporary name beside the target, unique per process and call.
std::filesystem::path temp_name_for(const std::filesystem::path& path) {
  unsigned char salt[6] = {};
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

}  // namespace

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
