/*
 * Runs the update client against a local release server with packages that minisign signs on the
 * spot. The first fixture calls download_asset directly and looks at its result, the progress cell
 * and the files left in the cache directory. The second builds on it and drives whole checks and
 * installs through an Updater, whose workers report through a status cell and a waker. A test that
 * needs a package publishes it first, because the asset carries the signature of those exact
 * bytes; a test with a live worker waits for it to settle before it reads the outcome.
 */
#include "core/update/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/update/updater.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/minisign_cli.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;

// Masks off the file type, so a regular file with st_mode 0100600 compares as 0600. The setuid,
// setgid and sticky bits stay in and would show up as a difference. If stat fails, the zeroed
// struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Waits for the worker to leave Checking, Downloading or Installing.
UpdateStatus settled(const UpdateStatusCell& cell, const platform::async::CountingWaker& waker) {
  // Bounded, so a worker that never finishes gives back a busy state and the caller's check fails
  // instead of hanging. The status is read again after each wait, as a wake may only announce
  // progress.
  for (int i = 0; i < 1000; ++i) {
    auto s = update_status_snapshot(cell);
    if (!update_worker_busy(s)) return s;
    waker.wait_for(waker.count() + 1, std::chrono::seconds(10));
  }
  return update_status_snapshot(cell);
}

class ReleaseDownload : public test::TempHome {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::find_on_path("minisign").empty())
        << "minisign missing (run scripts/setup.sh)";
    keys_ = test::minisign_keypair(root(), "release");
    // The literal is split because "\x7FELF" would read the E as a third hex digit. With its seven
    // bytes of header the package is 300007 bytes long, enough to be cut, shortened or bounded by
    // the failure cases below.
    appimage_ = std::string(
                    "\x7F"
                    "ELF\x02\x01\x01",
                    7) +
                std::string(300000, 'a');
    // The ar magic and the first member's name, padded with blanks to the 16 columns of an ar
    // header, mark this as a Debian package; the rest is only filler.
    deb_ = std::string("!<arch>\ndebian-binary   ") + std::string(1000, 'd');
    dir_ = root() / "cache" / "com.tarvelin.tarvelin-app" / "updates";
  }

  // Serves `bytes` at `path`, signed for `version`.
  UpdateAsset publish(const std::string& path, const std::string& bytes, const std::string& version,
                      test::ReleaseRoute route = {}) {
    // The signature is made over this local copy, while the server sends the body set below. A
    // test can therefore publish first and then route other bytes at the same path to get a
    // package that no longer matches its signature.
    const fs::path file = root() / fs::path(path).filename();
    test::write_file(file, bytes);
    // Overwrites the body the caller's route came with, but keeps its other settings: the 404
    // route still answers 404, now with the package as its body.
    route.body = bytes;
    server_.route(path, route);
    return {server_.url(path), test::minisign_sign(keys_, file, "version:" + version)};
  }

  std::expected<VerifiedPackage, UpdateError> download(const UpdateAsset& asset, InstallKind kind,
                                                       const char* version = "0.6.0",
                                                       bool cancel_now = false) {
    // The version offered here is the one the signature's version is held against, so passing a
    // version other than the published one makes a mismatch.
    progress_ = ProgressReporter{&cell_, &waker_, UpdateOffer{version, std::nullopt, asset}};
    std::atomic<bool> cancel{cancel_now};
    // max_bytes_ is read at the time of the call, which lets a test lower the bound for a single
    // download.
    return download_asset({asset, keys_.public_b64(), dir_, kind, server_.ca_file(), max_bytes_},
                          progress_, cancel);
  }

  std::vector<fs::path> files_left() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code a missing directory gives an empty list instead of an exception, so a
    // download refused before it made the directory counts as leaving nothing.
    for (auto& e : fs::directory_iterator(dir_, ec)) out.push_back(e.path().filename());
    return out;
  }

  test::FakeReleaseServer server_;
  test::MinisignPair keys_;
  std::string appimage_, deb_;
  fs::path dir_;
  std::uint64_t max_bytes_ = max_package_bytes;
  UpdateStatusCell cell_;
  platform::async::CountingWaker waker_;
  ProgressReporter progress_;
  const InstallKind appimage_kind_{InstallKind::Kind::AppImage, "/opt/t.AppImage"};
  const InstallKind deb_kind_{InstallKind::Kind::DebianPackage, "/usr/bin/tarvelin"};
};

TEST_F(ReleaseDownload, AVerifiedPackageLiesPrivateAndOpenInTheCache) {
  // A loose directory from an older version is made private again.
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::all);
  // Signed for "v0.6.0" but offered as "0.6.0": a leading v must not count as another version. The
  // query after the question mark must not reach the file name.
  auto asset = publish("/dl/tarvelin-0.6.0.AppImage?sig=1", appimage_, "v0.6.0");
  asset.url = server_.url("/dl/tarvelin-0.6.0.AppImage?sig=1");
  auto package = download(asset, appimage_kind_);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->path, dir_ / "tarvelin-0.6.0.AppImage");
  EXPECT_EQ(test::slurp(package->path), appimage_);
  EXPECT_EQ(mode_of(package->path), 0600u);
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(mode_of(dir_.parent_path()), 0700u);
  EXPECT_EQ(files_left(), std::vector<fs::path>{"tarvelin-0.6.0.AppImage"});
  ContentHasher hasher;
  hasher.update({reinterpret_cast<const std::uint8_t*>(appimage_.data()), appimage_.size()});
  EXPECT_EQ(package->digest, hasher.finish()) << "the hash that was verified comes along";
  // The open file holds the verified bytes.
  char first[4] = {};
  // pread takes its own offset, so the check does not depend on where the download left the file
  // position.
  ASSERT_EQ(::pread(package->file->get(), first, 4, 0), 4);
  EXPECT_EQ(std::string(first, 4),
            "\x7F"
            "ELF");
  auto last = update_status_snapshot(cell_);
  auto* d = std::get_if<update_state::Downloading>(&last);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->done, appimage_.size());
  EXPECT_EQ(d->total, appimage_.size());
}

TEST_F(ReleaseDownload, EveryFailureLeavesNoPartialFile) {
  struct Case {
    const char* name;
    // The bodies run in the loop below, not while the table is built, so each package is published
    // just before its own download. They capture the routes and the fixture by reference, and each
    // uses a path of its own.
    std::function<std::expected<VerifiedPackage, UpdateError>()> run;
    Kind kind;
    const char* message_part;
  };
  test::ReleaseRoute cut;
  cut.cut_after = 1000;  // announces the whole length, closes early
  test::ReleaseRoute short_length;
  // The client is told 299997 of the 300007 bytes and sees a complete answer. Nothing fails in
  // transfer; the shortened content fails its signature instead, hence Kind::Signature here and
  // Kind::Download for the cut one.
  short_length.content_length = appimage_.size() - 10;  // the last bytes never count
  test::ReleaseRoute missing = test::answer(404, "gone");
  test::ReleaseRoute huge;
  // 100 << 30 is 107374182400, the number in the expected message. The body is still the small
  // package, so the announced length alone must lead to the refusal.
  huge.content_length = 100ull << 30;  // announces 100 GiB
  test::ReleaseRoute lengthless;
  // Without an announced length the bound can only be applied to the bytes as they arrive.
  lengthless.send_length = false;
  const std::vector<Case> cases = {
      {"cut download",
       [&] { return download(publish("/cut.AppImage", appimage_, "0.6.0", cut), appimage_kind_); },
       Kind::Download, "request or response body error for url ("},
      {"wrong length",
       [&] {
         return download(publish("/short.AppImage", appimage_, "0.6.0", short_length),
                         appimage_kind_);
       },
       Kind::Signature, "The signature verification failed"},
      {"changed after signing",
       [&] {
         auto asset = publish("/changed.AppImage", appimage_, "0.6.0");
         std::string changed = appimage_;
         // One byte changes and the length stays the same, so only the signature can tell the
         // difference.
         changed[5000] = 'b';
         server_.route("/changed.AppImage", test::answer(200, changed));
         return download(asset, appimage_kind_);
       },
       Kind::Signature, "The signature verification failed"},
      {"signed for another version",
       [&] { return download(publish("/old.AppImage", appimage_, "0.5.9"), appimage_kind_); },
       Kind::Signature, "signed for 0.5.9, announced 0.6.0"},
      {"deb for an AppImage copy",
       [&] { return download(publish("/t.deb", deb_, "0.6.0"), appimage_kind_); },
       Kind::WrongPackage, ""},
      {"AppImage for a deb copy",
       [&] { return download(publish("/t2.AppImage", appimage_, "0.6.0"), deb_kind_); },
       Kind::WrongPackage, ""},
      {"not found",
       [&] {
         auto asset = publish("/x.AppImage", appimage_, "0.6.0", missing);
         return download(asset, appimage_kind_);
       },
       Kind::Download, "HTTP status client error (404 Not Found) for url ("},
      {"cancelled",
       [&] {
         return download(publish("/c.AppImage", appimage_, "0.6.0"), appimage_kind_, "0.6.0", true);
       },
       Kind::Cancelled, ""},
      {"announced over the bound",
       [&] {
         return download(publish("/huge.AppImage", appimage_, "0.6.0", huge), appimage_kind_);
       },
       Kind::Download, "a package of 107374182400 bytes exceeds the limit of 536870912 bytes"},
      {"grows past the bound",
       [&] {
         // The body of 300007 bytes passes this bound on the way. The usual bound is put back
         // afterwards because all cases share one fixture.
         max_bytes_ = 100'000;
         auto asset = publish("/long.AppImage", appimage_, "0.6.0", lengthless);
         auto r = download(asset, appimage_kind_);
         max_bytes_ = max_package_bytes;
         return r;
       },
       Kind::Download, "the package exceeds the limit of 100000 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    // An empty message_part is found at position 0 of any text, so those cases check the kind
    // alone.
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos)
        << result.error().message;
    EXPECT_TRUE(files_left().empty());
  }
}

TEST_F(ReleaseDownload, RefusedBeforeAnyRequest) {
  auto legacy_file = root() / "l.AppImage";
  test::write_file(legacy_file, appimage_);
  // The last argument asks for a signature in minisign's legacy format. No route exists for this
  // path, so a request would have ended as a 404 of kind Download, not as Signature.
  const UpdateAsset legacy{server_.url("/l.AppImage"),
                           test::minisign_sign(keys_, legacy_file, "version:0.6.0", true)};
  auto r = download(legacy, appimage_kind_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Signature);
  auto plain = download({"http://127.0.0.1:1/t.AppImage", legacy.signature}, appimage_kind_);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), (UpdateError{Kind::Download, "refusing http://127.0.0.1:1/t.AppImage"}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ReleaseDownload, ALengthlessAnswerHasNoTotal) {
  test::ReleaseRoute route;
  route.send_length = false;
  auto package = download(publish("/nolength.AppImage", appimage_, "0.6.0", route), appimage_kind_);
  ASSERT_TRUE(package) << package.error().message;
  auto* d = std::get_if<update_state::Downloading>(&cell_.value);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->total);
}

// The query goes before the last slash is looked for, or "?X-Sig=a/b" would yield "b". Percent
// signs are dropped, not decoded: "%2E%2E" becomes "2E2E" and never "..". An empty last part and
// "..%2f" both give the fixed fallback name.
TEST(PackageFileName, TheLastPartOfTheUrlWithSafeCharacters) {
  EXPECT_EQ(package_file_name("https://x/a/tarvelin_0.6.0_amd64.deb?X-Sig=a/b#f"),
            "tarvelin_0.6.0_amd64.deb");
  EXPECT_EQ(package_file_name("https://x/a/"), "tarvelin-update");
  EXPECT_EQ(package_file_name("https://x/a/%2E%2E"), "2E2E");
  EXPECT_EQ(package_file_name("https://x/..%2f"), "tarvelin-update");
  EXPECT_EQ(package_file_name("https://x/t a(1).AppImage"), "ta1.AppImage");
}

class UpdaterWorkers : public ReleaseDownload {
 protected:
  // Every worker test runs as 0.5.1, so 0.6.0 is an update while 0.4.0 and 0.5.1 itself are not.
  Updater updater(InstallKind kind) {
    Updater u;
    u.install_kind = kind;
    u.source.manifest_url = server_.url("/latest.json");
    u.source.public_key = keys_.public_b64();
    u.source.ca_file = server_.ca_file();
    u.source.dir = dir_;
    u.source.running_version = "0.5.1";
    return u;
  }
  // Hides the base fixture's waker_ because the spawn functions are given a shared pointer. The
  // inherited download() still reports to the base one.
  std::shared_ptr<platform::async::CountingWaker> waker_ =
      std::make_shared<platform::async::CountingWaker>();
};

TEST_F(UpdaterWorkers, ACheckOffersTheNewerVersionAndCheckingNeverSticks) {
  auto asset = publish("/tarvelin-0.6.0.AppImage", appimage_, "0.6.0");
  server_.route(
      "/latest.json",
      test::answer(200, R"({"version":"v0.6.0","notes":"New","platforms":{"linux-x86_64-appimage":)"
                        R"({"url":")" +
                            asset.url + R"(","signature":")" + asset.signature + R"("}}})"));
  Updater u = updater(appimage_kind_);
  // Set beforehand to show that a check the user asks for brings back a dismissed notice.
  u.dismissed = true;
  spawn_update_check(u, waker_, true);
  EXPECT_FALSE(u.dismissed);
  EXPECT_TRUE(u.manual);
  auto status = settled(*u.status, *waker_);
  auto* available = std::get_if<update_state::Available>(&status);
  ASSERT_TRUE(available);
  // The manifest says "v0.6.0" and the offer carries "0.6.0", without the v.
  EXPECT_EQ(available->offer, (UpdateOffer{"0.6.0", "New", asset}));
  ASSERT_NE(server_.requests().size(), 0u);
  EXPECT_NE(server_.requests().back().find("Cache-Control: no-cache"), std::string::npos);

  // A check while a download runs changes nothing.
  set_update_status(*u.status, update_state::Downloading{available->offer, 5, std::nullopt});
  spawn_update_check(u, waker_, false);
  EXPECT_TRUE(std::holds_alternative<update_state::Downloading>(update_status_snapshot(*u.status)));
  EXPECT_TRUE(u.manual);
}

TEST_F(UpdaterWorkers, FailedChecksCarryTheirReason) {
  server_.route("/moved.json",
                test::answer(302, "", {{"Location", "http://127.0.0.1:9/latest.json"}}));
  server_.route("/broken.json", test::answer(200, "{"));
  // The notes alone fill the whole limit, so the JSON around them pushes the document over it. It
  // is otherwise well formed, which leaves its size as the reason for the refusal.
  server_.route("/huge.json", test::answer(200, R"({"version":"0.6.0","notes":")" +
                                                    std::string(manifest_max_bytes, 'n') +
                                                    R"(","url":"https://x","signature":"s"})"));
  struct Case {
    const char* name;
    std::string url;
    std::string expected;
  } cases[] = {
      {"plain http", "http://127.0.0.1:9/latest.json", "refusing http://127.0.0.1:9/latest.json"},
      {"redirect to http", server_.url("/moved.json"),
       "error following redirect for url (" + server_.url("/moved.json") + ")"},
      {"server error", server_.url("/missing.json"),
       "HTTP status client error (404 Not Found) for url (" + server_.url("/missing.json") + ")"},
      {"bad document", server_.url("/broken.json"), "latest.json: "},
      {"oversized document", server_.url("/huge.json"), "latest.json: larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updater u = updater(appimage_kind_);
    u.source.manifest_url = c.url;
    spawn_update_check(u, waker_, true);
    auto status = settled(*u.status, *waker_);
    auto* failed = std::get_if<update_state::CheckFailed>(&status);
    ASSERT_TRUE(failed);
    // Only the start is compared, so the parser's own words after "latest.json: " may change.
    EXPECT_TRUE(failed->message.starts_with(c.expected)) << failed->message;
  }
}

TEST_F(UpdaterWorkers, AManualCheckDuringTheStartupCheckIsAnsweredByIt) {
  Updater u = updater(appimage_kind_);
  std::vector<std::function<void()>> started;
  // Keeps the worker's body instead of running it, which holds the first check in Checking for as
  // long as the test needs.
  u.start_thread = [&](std::function<void()> body) { started.push_back(std::move(body)); };
  spawn_update_check(u, waker_, false);
  u.dismissed = true;
  spawn_update_check(u, waker_, true);
  ASSERT_EQ(started.size(), 1u) << "one check runs";
  EXPECT_TRUE(u.manual) << "its failure is shown to the user who asked";
  EXPECT_FALSE(u.dismissed);
  // Runs the kept body on this thread, so the outcome is there on return and no waiting is needed.
  // /latest.json has no route, hence the 404.
  started.front()();
  auto status = update_status_snapshot(*u.status);
  ASSERT_TRUE(std::holds_alternative<update_state::CheckFailed>(status));
  EXPECT_TRUE(std::get<update_state::CheckFailed>(status).message.starts_with(
      "HTTP status client error (404 Not Found)"));
  // A start-up check never takes the answer away from a manual one.
  set_update_status(*u.status, update_state::Checking{});
  spawn_update_check(u, waker_, false);
  EXPECT_TRUE(u.manual);
}

TEST_F(UpdaterWorkers, AnInstallWithoutAssetOrOfferStartsNothing) {
  Updater u = updater(InstallKind{});
  // An offer without an asset, then a status without any offer: in both cases the status must stay
  // as it was and no wake may come.
  set_update_status(*u.status,
                    update_state::Available{UpdateOffer{"0.6.0", std::nullopt, std::nullopt}});
  spawn_update_install(u, waker_);
  EXPECT_TRUE(std::holds_alternative<update_state::Available>(update_status_snapshot(*u.status)));
  set_update_status(*u.status, update_state::UpToDate{});
  spawn_update_install(u, waker_);
  EXPECT_TRUE(std::holds_alternative<update_state::UpToDate>(update_status_snapshot(*u.status)));
  EXPECT_EQ(waker_->count(), 0u);
}

TEST_F(UpdaterWorkers, AWorkerThatCannotStartEndsTheWaitWithItsReason) {
  Updater u = updater(appimage_kind_);
  // Throws what std::thread throws when the system has no thread to give. The status must still
  // leave Checking, as a busy one would make later checks do nothing.
  u.start_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  spawn_update_check(u, waker_, true);
  auto status = update_status_snapshot(*u.status);
  ASSERT_TRUE(std::holds_alternative<update_state::CheckFailed>(status));
  EXPECT_NE(
      std::get<update_state::CheckFailed>(status).message.find("Resource temporarily unavailable"),
      std::string::npos);
  // The address is never fetched, since the worker fails to start.
  const UpdateOffer offer{"0.6.0", std::nullopt, UpdateAsset{"https://x/t", "s"}};
  set_update_status(*u.status, update_state::Available{offer});
  spawn_update_install(u, waker_);
  status = update_status_snapshot(*u.status);
  ASSERT_TRUE(std::holds_alternative<update_state::Failed>(status));
  EXPECT_EQ(std::get<update_state::Failed>(status).error.kind, UpdateError::Kind::Io);
}

TEST_F(UpdaterWorkers, ADowngradeIsNeverInstalled) {
  // A signed, well-formed older package, put into the status by hand.
  auto asset = publish("/tarvelin-0.4.0.AppImage", appimage_, "0.4.0");
  // One version older than the running 0.5.1 and one equal to it: an offer must be strictly newer.
  // In the second round the signature names 0.4.0, yet the expected message is about the running
  // version, so that comparison comes first.
  for (const char* version : {"0.4.0", "0.5.1"}) {
    SCOPED_TRACE(version);
    Updater u = updater(appimage_kind_);
    set_update_status(*u.status,
                      update_state::Available{UpdateOffer{version, std::nullopt, asset}});
    spawn_update_install(u, waker_);
    auto status = settled(*u.status, *waker_);
    auto* failed = std::get_if<update_state::Failed>(&status);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error.kind, UpdateError::Kind::Signature);
    EXPECT_NE(failed->error.message.find("is not newer than the running 0.5.1"), std::string::npos);
  }
  // The refusal comes before the download, so the server has seen nothing.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tarvelin::core
