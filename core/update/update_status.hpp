#pragma once

// The updater's shared state: the status every updater view draws from, the
// offer it carries and the ways a download or installation ends badly.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvelin::core {

struct UpdateAsset {
  std::string url;
  std::string signature;  // base64 of a whole minisign signature file
  bool operator==(const UpdateAsset&) const = default;
};

struct UpdateOffer {
  std::string version;  // plain semantic-version form, no leading "v"
  std::optional<std::string> notes;
  std::optional<UpdateAsset> asset;  // none: can be shown, not installed
  bool operator==(const UpdateOffer&) const = default;
};

struct UpdateError {
  enum class Kind : std::uint8_t { Download, Signature, WrongPackage, Cancelled, Io };
  Kind kind = Kind::Download;
  std::string message;  // empty for WrongPackage and Cancelled
  bool operator==(const UpdateError&) const = default;
};

// How the running copy was installed, decided once at start-up.
struct InstallKind {
  enum class Kind : std::uint8_t { AppImage, DebianPackage, Unmanaged };
  Kind kind = Kind::Unmanaged;
  std::filesystem::path path;  // the AppImage file, or the running executable
  bool operator==(const InstallKind&) const = default;
};

namespace update_state {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Checking {
  bool operator==(const Checking&) const = default;
};
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct CheckFailed {
  std::string message;
  bool operator==(const CheckFailed&) const = default;
};
struct Available {
  UpdateOffer offer;
  bool operator==(const Available&) const = default;
};
struct Downloading {
  UpdateOffer offer;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const Downloading&) const = default;
};
struct Installing {
  UpdateOffer offer;
  bool operator==(const Installing&) const = default;
};
struct Restarting {
  UpdateOffer offer;
  std::filesystem::path program;
  std::vector<std::string> args;
  bool operator==(const Restarting&) const = default;
};
struct Saved {
  UpdateOffer offer;
  std::filesystem::path path;
  bool deb = false;
  bool operator==(const Saved&) const = default;
};
struct Failed {
  UpdateOffer offer;
  UpdateError error;
  bool operator==(const Failed&) const = default;
};
// The new version is in place, but starting it failed: the user starts it.
struct RestartFailed {
  UpdateOffer offer;
  std::filesystem::path program;
  std::string message;  // the system's reason
  bool operator==(const RestartFailed&) const = default;
};
}  // namespace update_state

using UpdateStatus =
    std::variant<update_state::Idle, update_state::Checking, update_state::UpToDate,
                 update_state::CheckFailed, update_state::Available, update_state::Downloading,
                 update_state::Installing, update_state::Restarting, update_state::Saved,
                 update_state::Failed, update_state::RestartFailed>;

// The status behind its mutex, shared with the worker thread.
struct UpdateStatusCell {
  mutable std::mutex mutex;
  UpdateStatus value = update_state::Idle{};
};

void set_update_status(UpdateStatusCell& cell, UpdateStatus status);
UpdateStatus update_status_snapshot(const UpdateStatusCell& cell);

// True for Checking, Downloading and Installing: a worker is running.
bool update_worker_busy(const UpdateStatus& status);

}  // namespace tarvelin::core
