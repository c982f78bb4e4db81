#pragma once

// Fetching an offered package into the private updates directory. The
// signature is checked on the bytes read back from the file the download
// wrote; the package comes back as that open file and the hash that was
// verified, and every copy made for the installation must hash to it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/update/minisign.hpp"
#include "core/update/update_status.hpp"
#include "platform/async/waker.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// The system's text for an errno value.
std::string errno_text(int error);
// A variable of the environment; none when unset or empty.
std::optional<std::string> env_value(const char* name);

// The user's cache directory (XDG_CACHE_HOME, else ~/.cache; TMPDIR or /tmp
// without a home), then "com.tarvelin.tarvelin-app/updates".
std::filesystem::path updates_dir();

// Creates the directory and its parents; the last two levels are made (or
// made again) private to this user, mode 0700. Refuses a directory that is
// a symbolic link or belongs to someone else.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The last part of the url without query or fragment, only [A-Za-z0-9._-];
// "tarvelin-update" when that is empty or starts with ".".
std::string package_file_name(std::string_view url);

// An open file that is closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct VerifiedPackage {
  std::filesystem::path path;     // in the updates directory, mode 0600
  std::shared_ptr<OwnedFd> file;  // the file the signature was checked on
  ContentDigest digest{};         // the hash the signature covers
  std::uint64_t size = 0;         // the bytes it covers
};

// The largest package a download accepts: an announced length above it is
// refused before anything is written, and a body that grows past it is cut.
inline constexpr std::uint64_t max_package_bytes = 512ull * 1024 * 1024;

// Where a download writes its progress: the status cell and a repaint.
struct ProgressReporter {
  UpdateStatusCell* cell = nullptr;
  platform::async::Waker* waker = nullptr;
  UpdateOffer offer;
  std::chrono::steady_clock::time_point last{};
  bool reported = false;
};
void report_download_progress(ProgressReporter& reporter, std::uint64_t done,
                              std::optional<std::uint64_t> total, bool force);

struct DownloadRequest {
  UpdateAsset asset;
  std::string public_key;  // base64 of the minisign public key file
  std::filesystem::path dir;
  InstallKind kind;
  std::string ca_file;  // empty: the system's trust store
  std::uint64_t max_bytes = max_package_bytes;
};

std::expected<VerifiedPackage, UpdateError> download_asset(const DownloadRequest& request,
                                                           ProgressReporter& progress,
                                                           const std::atomic<bool>& cancel);

}  // namespace tarvelin::core
