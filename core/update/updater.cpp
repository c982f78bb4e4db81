/*
 * Runs the update check and the installation on worker threads that report through the shared
 * status cell. Each spawn function reads the status, writes a busy one and only then starts its
 * thread; the thread stores the final status and asks for a repaint. That busy status is what
 * keeps a second worker from starting. An installation begins from an offer held in the status and
 * goes through a version test, the download and the install step, ending early at the first that
 * fails.
 */
#include "core/update/updater.hpp"

#include <system_error>
#include <thread>

#include "core/config/config.hpp"
#include "platform/async/signal_stack.hpp"
#include "platform/http/client.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {

namespace {

// The public half of the release signing key (minisign), base64 of its file.
constexpr std::string_view builtin_update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjYzMTE4Q0MyRUQwQzlEQwpS"
    "V1RjeWRBdXpCZ3hKaWY0Z2tnaXgzVVZyeTlFSzMvUmhyZGhUZms1VVpDOGtaamNENkZxSUIyZAo=";

}  // namespace

void set_update_status(UpdateStatusCell& cell, UpdateStatus status) {
  std::lock_guard lock(cell.mutex);
  cell.value = std::move(status);
}

// Returns a copy, so the caller can inspect it without holding the mutex; a worker may have moved
// the status on by then.
UpdateStatus update_status_snapshot(const UpdateStatusCell& cell) {
  std::lock_guard lock(cell.mutex);
  return cell.value;
}

bool update_worker_busy(const UpdateStatus& status) {
  return std::holds_alternative<update_state::Checking>(status) ||
         std::holds_alternative<update_state::Downloading>(status) ||
         std::holds_alternative<update_state::Installing>(status);
}

UpdateSource default_update_source() {
  UpdateSource source;
  // Trimmed because fetch_manifest tests how the URL begins, so a leading blank in the
  // configuration would get it refused.
  source.manifest_url = platform::text::trim_white_space(app_config().update.manifest_url);
  source.public_key = std::string(builtin_update_public_key);
  source.running_version = std::string(application_version);
  return source;
}

Result<ReleaseManifest> fetch_manifest(const UpdateSource& source) {
  const std::string& url = source.manifest_url;
  // The test is case-sensitive and also turns away an empty URL, before any request is made.
  if (!url.starts_with("https://")) return fail("refusing " + url);
  platform::http::Request get;
  get.url = url;
  get.headers = {{"Cache-Control", "no-cache"}};
  get.user_agent = "tarvelin/" + std::string(application_version);
  get.total_timeout = std::chrono::seconds(20);
  get.follow_https_redirects = true;
  get.ca_file = source.ca_file;
  get.max_body = manifest_max_bytes;
  auto answer = platform::http::fetch(get);
  if (!answer && answer.error().too_large)
    return fail("latest.json: larger than " + std::to_string(manifest_max_bytes) + " bytes");
  if (!answer) return fail(answer.error().message);
  return parse_manifest(answer->body);
}

UpdateStatus check_for_update(const InstallKind& kind, const UpdateSource& source) {
  auto manifest = fetch_manifest(source);
  if (!manifest) {
    platform::log::log_warn(update_log_target, "Update check failed: {}", manifest.error());
    return update_state::CheckFailed{manifest.error()};
  }
  return select_platform_asset(*manifest, source.running_version, kind);
}

UpdateStatus install_update(const InstallKind& kind, const UpdateOffer& offer,
                            const UpdateSource& source, const InstallContext& install,
                            UpdateStatusCell& cell, platform::async::Waker& waker,
                            const std::atomic<bool>& cancel) {
  // With nothing to download, the offer goes back as it was and no error is shown.
  if (!offer.asset) return update_state::Available{offer};
  // Whatever put this offer into the status, an older or equal version is
  // never installed over the running one.
  auto offered = parse_semver(strip_leading_v(offer.version));
  // A version that does not parse is refused like an old one. Offered "v1.4.0" over running
  // "1.4.0" compares as 0 and fails; "1.4.0+2" over "1.4.0+1" passes, because compare_versions
  // counts build metadata.
  auto running = parse_semver(strip_leading_v(source.running_version));
  if (!offered || !running || compare_versions(*offered, *running) <= 0)
    return update_state::Failed{
        offer,
        {UpdateError::Kind::Signature,
         "version " + offer.version + " is not newer than the running " + source.running_version}};
  ProgressReporter progress{&cell, &waker, offer};
  DownloadRequest request{*offer.asset, source.public_key, source.dir, kind, source.ca_file};
  // The cancel flag goes to the download; install_package is not given it.
  auto package = download_asset(request, progress, cancel);
  if (!package) return update_state::Failed{offer, package.error()};
  // Set before the install call, which holds this thread until it returns, so that views leave
  // Downloading in the meantime.
  set_update_status(cell, update_state::Installing{offer});
  waker.request_repaint("update install");
  return install_package(kind, *package, offer, install);
}

void start_detached_thread(std::function<void()> body) {
  // Nothing joins this thread, so body must own or share all it uses. If the thread cannot start,
  // the constructor throws on the caller's side, where the spawn functions catch it.
  std::thread([body = std::move(body)] {
    // A crash on the worker still gets its report written.
    platform::async::ensure_signal_stack();
    body();
  }).detach();
}

void spawn_update_check(Updater& updater, std::shared_ptr<platform::async::Waker> waker,
                        bool manual) {
  const UpdateStatus now = update_status_snapshot(*updater.status);
  if (std::holds_alternative<update_state::Checking>(now) && manual) {
    // The check that runs answers the user who asked too: its outcome,
    // a failure included, is theirs to see.
    updater.manual = true;
    updater.dismissed = false;
    return;
  }
  if (update_worker_busy(now)) return;
  updater.manual = manual;
  updater.dismissed = false;
  // Must come before the thread starts: written later, it could overwrite the worker's result. The
  // snapshot and this write lock separately, so the spawn functions expect to be called from one
  // thread at a time.
  set_update_status(*updater.status, update_state::Checking{});
  try {
    // The worker gets copies of kind and source and shares the cell and the waker, so it does not
    // touch updater itself.
    updater.start_thread(
        [kind = updater.install_kind, source = updater.source, cell = updater.status, waker] {
          set_update_status(*cell, check_for_update(kind, source));
          waker->request_repaint("update check");
        });
  } catch (const std::system_error& e) {
    platform::log::log_warn(update_log_target, "Update check failed: {}", e.what());
    // No worker exists to replace Checking, and leaving it would block later checks as busy.
    set_update_status(*updater.status, update_state::CheckFailed{e.what()});
  }
}

void spawn_update_install(Updater& updater, std::shared_ptr<platform::async::Waker> waker) {
  auto snapshot = update_status_snapshot(*updater.status);
  auto* available = std::get_if<update_state::Available>(&snapshot);
  if (!available || !available->offer.asset) return;
  // The flag is shared by successive installations; a cancel left from an earlier one would
  // otherwise reach this download.
  updater.cancel->store(false);
  UpdateOffer offer = available->offer;
  set_update_status(*updater.status, update_state::Downloading{offer, 0, std::nullopt});
  try {
    updater.start_thread([kind = updater.install_kind, offer, source = updater.source,
                          install = updater.install, cell = updater.status, cancel = updater.cancel,
                          waker] {
      set_update_status(*cell,
                        install_update(kind, offer, source, install, *cell, *waker, *cancel));
      waker->request_repaint("update install");
    });
  } catch (const std::system_error& e) {
    set_update_status(*updater.status,
                      update_state::Failed{offer, {UpdateError::Kind::Io, e.what()}});
  }
}

}  // namespace tarvelin::core
