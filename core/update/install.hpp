#pragma once

// Installing a verified package: an AppImage is replaced atomically beside
// itself, a Debian package goes through pkexec; what cannot be installed is
// left for the user in the download directory.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/download.hpp"
#include "core/update/update_status.hpp"

namespace tarvelin::core {

struct InstallProbe {
  std::optional<std::filesystem::path> executable;  // the running program, resolved
  std::optional<std::string> appimage;              // APPIMAGE
  std::optional<std::string> appdir;                // APPDIR, where the image is mounted
  std::filesystem::path dpkg_list = "/var/lib/dpkg/info/tarvelin-app.list";
};

// What this process reads: /proc/self/exe and the two variables.
InstallProbe probe_this_process();

// AppImage only when APPIMAGE names an existing file and this executable
// runs from inside APPDIR (another AppImage's children inherit both, but do
// not run from its mount); DebianPackage when the package's file list names
// this executable; Unmanaged otherwise.
InstallKind detect_install_kind(const InstallProbe& probe);

// Absolute programs of a Debian installation; a test points them elsewhere.
struct DebianTools {
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::filesystem::path apt_get = "/usr/bin/apt-get";
  std::filesystem::path dpkg = "/usr/bin/dpkg";
  std::filesystem::path shell = "/bin/sh";
};

// The XDG user directory DOWNLOAD: XDG_DOWNLOAD_DIR, else the user-dirs.dirs
// file of the configuration directory; none when neither names one.
std::optional<std::filesystem::path> download_dir();

// The message of the failure that ends an installation whose package no
// longer hashes to what was verified.
inline constexpr std::string_view package_changed_text =
    "the package changed after it was checked; nothing was installed";

// Saved with a copy written from the verified open file into the download
// directory, else under the package's own path; never a file put at that path
// since. Failed when the open file no longer hashes to the verified digest or
// no copy could be written.
UpdateStatus save_package_for_manual_install(const UpdateOffer& offer,
                                             const VerifiedPackage& package, bool deb,
                                             const std::optional<std::filesystem::path>& downloads);

// Beside a package saved in the private cache for the user ("Saved" at its
// own path): "<size> <hex digest>" of what was verified.
inline constexpr std::string_view pending_suffix = ".pending";

// At start, in the private updates directory: removes what no update will
// use again. A package stays only while its pending record matches its
// bytes (one changed after its check never does); a download's or a copy's
// temporary only once untouched for `temporary_age`, since another window
// may be writing it. Only this user's regular files are looked at, nothing
// is followed; other hidden files stay. Returns how many were removed.
std::size_t clean_update_leftovers(const std::filesystem::path& dir,
                                   std::chrono::seconds temporary_age = std::chrono::hours(1));

struct InstallContext {
  std::vector<std::string> relaunch_args;  // the program's arguments after its name
  DebianTools tools;
  std::optional<std::filesystem::path> downloads = download_dir();
};

// Restarting or Saved; Failed only when the package changed after its check
// or no verified copy could be kept.
UpdateStatus install_package(const InstallKind& kind, const VerifiedPackage& package,
                             const UpdateOffer& offer, const InstallContext& context);

// Copies the open file (from its start) over `target` through a unique
// temporary file beside it, with target's mode combined with 0755, renamed
// into place in one step; refused when the copied bytes do not hash to
// `digest` (`changed`).
struct CopyFailure {
  bool changed = false;
  std::string message;
};
std::expected<void, CopyFailure> replace_file_atomically(int source_fd,
                                                         const std::filesystem::path& target,
                                                         const ContentDigest& digest);

}  // namespace tarvelin::core
