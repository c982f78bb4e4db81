#pragma once

// Reading a file the user named (kubeconfig, certificates, token files) or
// one of the program's own (settings, layouts, the font atlas, the secret
// box's key): only a regular file is read, never more than a cap. A FIFO, a
// device or /dev/zero is refused before a byte is read, so a path that is not
// what it should be can neither hang the reader nor exhaust memory.

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::platform::text {

// The file's bytes. Failures read "Cannot read the {what} {path}: {why}" or
// "The {what} {path} is larger than {limit}" (limit as "16 MiB" or "N bytes").
Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes,
                                      std::string_view what);
inline Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
  return read_regular_file(path, max_bytes, "file");
}

enum class FileLinks { follow, refuse };

struct FileReadError {
  enum class Kind { os_error, not_regular, too_large };
  Kind kind = Kind::os_error;
  int os_error = 0;  // errno for os_error; EISDIR for a directory; else 0
  std::string why;   // "No such file or directory", "it is a named pipe, not a regular file"
  bool absent() const { return kind == Kind::os_error && os_error == ENOENT; }
};

// The one open of a file we keep ourselves: O_NONBLOCK, so that a FIFO in its
// place does not wait for a writer, then fstat, so that only a regular file
// is read. With FileLinks::refuse a symbolic link fails with ELOOP.
std::expected<std::string, FileReadError> read_own_file(const std::filesystem::path& path,
                                                        std::size_t max_bytes,
                                                        FileLinks links = FileLinks::follow);

// "16 MiB" for whole mebibytes, "1 KiB" for whole kibibytes, else "N bytes".
std::string size_limit_text(std::size_t bytes);

}  // namespace tarvelin::platform::text
