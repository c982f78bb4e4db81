#pragma once

// Whole-file replacement through a temporary file, fsync and rename, so that
// a reader sees the old content or the new, never a torn file.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::core {

enum class FileMode {
  // 0600 whatever the old file had: secrets must not stay readable by others.
  private_to_user,
  // An existing file keeps its permission bits; a new one gets 0666 less umask.
  keep_existing,
};

// Errors are the operating system's text alone ("Permission denied").
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FileMode mode);

// Removes from `dir` what write_file_atomically leaves when its process dies
// between the create and the rename: regular files of this user named
// ".{name}.tmp-{pid}-{12 hex digits}" whose process no longer runs. Nothing
// else is looked at. Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

// Creates a directory and its missing parents, each new one with `mode`;
// an existing directory is accepted as it is. Errors as above.
Result<void> create_directories(const std::filesystem::path& path, unsigned mode);

// strerror_r for an errno value.
std::string os_error_text(int error);

}  // namespace tarvelin::core
