#pragma once

// The updater record the application keeps for its life, and its two
// workers: the check and the installation, each on a thread of its own that
// leaves its result in the shared status.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/update/install.hpp"
#include "core/update/manifest.hpp"
#include "core/update/update_status.hpp"
#include "platform/async/waker.hpp"

namespace tarvelin::core {

inline constexpr std::string_view update_log_target = "tarvelin_app::update";

// Where the updater looks and whom it trusts.
struct UpdateSource {
  std::string manifest_url;
  std::string public_key;  // base64 of the minisign public key file
  std::string ca_file;     // empty: the system's trust store
  std::filesystem::path dir = updates_dir();
  std::string running_version;
};

// The source of this build: the configured manifest and the built-in key.
UpdateSource default_update_source();

// Starts a worker thread; throws std::system_error when the system refuses.
using ThreadStarter = std::function<void(std::function<void()>)>;
void start_detached_thread(std::function<void()> body);

struct Updater {
  InstallKind install_kind;
  std::shared_ptr<UpdateStatusCell> status = std::make_shared<UpdateStatusCell>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool manual = false;
  bool dismissed = false;
  bool restart_started = false;
  UpdateSource source;
  InstallContext install;
  ThreadStarter start_thread = start_detached_thread;
};

// Fetches and reads the manifest (https only, "Cache-Control: no-cache",
// 20 s for the whole request).
Result<ReleaseManifest> fetch_manifest(const UpdateSource& source);

// The thread bodies, run to their end on the calling thread; a failed check
// is logged, whoever asked for it.
UpdateStatus check_for_update(const InstallKind& kind, const UpdateSource& source);
UpdateStatus install_update(const InstallKind& kind, const UpdateOffer& offer,
                            const UpdateSource& source, const InstallContext& install,
                            UpdateStatusCell& cell, platform::async::Waker& waker,
                            const std::atomic<bool>& cancel);

// Does nothing while a worker runs, except that a manual ask during a check
// makes that check's outcome the user's; a thread that cannot start ends in
// CheckFailed with the system's reason.
void spawn_update_check(Updater& updater, std::shared_ptr<platform::async::Waker> waker,
                        bool manual);
// Only from Available with an asset; a thread that cannot start ends in
// Failed with Io.
void spawn_update_install(Updater& updater, std::shared_ptr<platform::async::Waker> waker);

}  // namespace tarvelin::core
