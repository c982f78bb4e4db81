#pragma once

// Reading a file the user named (kubeconfig, certificates, token files):
// only a regular file is read, never more than a cap, and every failure is a
// sentence naming the file. A FIFO, a device or /dev/zero is refused before
// a byte is read, so a hostile path can neither hang nor exhaust memory.

#include <cstddef>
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

// "16 MiB" for whole mebibytes, "1 KiB" for whole kibibytes, else "N bytes".
std::string size_limit_text(std::size_t bytes);

}  // namespace tarvelin::platform::text
