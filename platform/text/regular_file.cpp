/*
 * Reads a whole regular file into memory under a byte cap. read_own_file opens the path, checks
 * the type on the open descriptor and reads, reporting failures as a FileReadError.
 * read_regular_file looks at the path first, then calls it with links followed and turns an error
 * into one sentence for display.
 */
#include "platform/text/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarvelin::platform::text {
namespace {

std::string cannot_read(std::string_view what, const std::string& path, std::string_view why) {
  return "Cannot read the " + std::string(what) + " " + path + ": " + std::string(why);
}

std::string too_large(std::string_view what, const std::string& path, std::size_t max_bytes) {
  return "The " + std::string(what) + " " + path + " is larger than " + size_limit_text(max_bytes);
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  return "it is not a regular file";
}

FileReadError os_failure(int error) {
  return {FileReadError::Kind::os_error, error, std::strerror(error)};
}

FileReadError not_regular(mode_t mode) {
  return {FileReadError::Kind::not_regular, S_ISDIR(mode) ? EISDIR : 0, kind_of(mode)};
}

// Closes the descriptor on every return path of read_own_file.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Only exact multiples get a larger unit, so the limit is never rounded: 16777216 gives "16 MiB",
// 1536 gives "1536 bytes".
std::string size_limit_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024;
  constexpr std::size_t mib = kib * kib;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::expected<std::string, FileReadError> read_own_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes, FileLinks links) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // O_NOFOLLOW concerns the last path component only; links among the directories above it are
  // still followed.
  if (links == FileLinks::refuse) flags |= O_NOFOLLOW;
  Fd file{::open(path.c_str(), flags)};
  if (file.fd < 0) return std::unexpected(os_failure(errno));
  struct stat info {};
  // Asks about the open descriptor, not the path, so the type checked is that of the very file
  // read below, even if the path is replaced meanwhile.
  if (::fstat(file.fd, &info) != 0) return std::unexpected(os_failure(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(info.st_mode));
  const FileReadError over{FileReadError::Kind::too_large, 0,
                           "the file is larger than " + size_limit_text(max_bytes)};
  // Refuses early on the reported size, before reserving memory for it. Testing for > 0 first
  // keeps a negative size from turning into a huge unsigned one.
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return std::unexpected(over);
  }
  std::string bytes;
  // Files under /proc report size 0, so the size is only a hint.
  bytes.reserve(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 4096);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (got == 0) break;
    // The cap that counts, as the file may grow or report size 0. Checked before appending, so
    // `bytes` never exceeds max_bytes; a file of exactly max_bytes passes.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return std::unexpected(over);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes,
                                      std::string_view what) {
  // Looked at before opening: opening some devices has effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(cannot_read(what, path, std::strerror(errno)));
  if (!S_ISREG(info.st_mode)) return fail(cannot_read(what, path, kind_of(info.st_mode)));
  // Should the path have been swapped for a FIFO meanwhile, the open does
  // not wait for a writer and the fstat after it refuses it.
  auto bytes = read_own_file(path, max_bytes);
  if (!bytes) {
    // This case has its own sentence, without "Cannot read", so the error's `why` is not used.
    if (bytes.error().kind == FileReadError::Kind::too_large) {
      return fail(too_large(what, path, max_bytes));
    }
    return fail(cannot_read(what, path, bytes.error().why));
  }
  return std::move(*bytes);
}

}  // namespace tarvelin::platform::text
