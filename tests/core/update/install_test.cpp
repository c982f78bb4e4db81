/*
 * Runs the install side of the updater on real files in a temporary home directory and checks both
 * the status it returns and what is left on disk. A package goes in as a path, an open handle and
 * a hash, built by package_at; tests then alter the file at that path before install_package runs,
 * so the order of building, altering and installing is what gives each case its meaning. Statuses
 * are compared whole, including the offer they carry, so a changed message or flag fails a test.
 * Further tests cover cleaning of the updates directory, detection of the install kind, and a full
 * run from a local release server through the background worker.
 */
#include "core/update/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/update/updater.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/minisign_cli.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;

// Follows symbolic links, and masks off the file type so that only permission, setuid, setgid and
// sticky bits remain. When stat fails the test is marked as failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A verified package as the download leaves it: a file, its open handle and
// the hash of the bytes that were verified.
VerifiedPackage package_at(const fs::path& path, const std::string& bytes) {
  test::write_file(path, bytes);
  ContentHasher hasher;
  // The hash comes from the bytes in memory, not from the file, so nothing done to the file later
  // can alter what counts as verified.
  hasher.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // The handle is opened here, before a test touches the path, and stays bound to this file. A
  // later rename over the path leaves it reading the old bytes, while a write in place shows
  // through it. The tests rest on that difference.
  return {path, std::make_shared<OwnedFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC)),
          hasher.finish(), bytes.size()};
}

// Compared word for word as part of the Failed status, so a change of the message in the installer
// has to be made here too.
const std::string changed_text = "the package changed after it was checked; nothing was installed";

// The literal is split after \x7F because a hex escape takes as many hex digits as follow, and the
// E of ELF is one. The length 7 counts 7F, E, L, F, 02, 01, 01; with the 11 letters after it the
// whole is 18 bytes.
const std::string elf = std::string(
                            "\x7F"
                            "ELF\x02\x01\x01",
                            7) +
                        "new version";
// Nothing is fetched from this address: the tests using it hand the package over directly, and the
// offer serves to be found again in the returned status.
const UpdateOffer offer{"0.6.0", std::nullopt, UpdateAsset{"https://x/t.AppImage", "s"}};

class Install : public test::TempHome {};

// The new image has to take the old one's place while a link sits beside it and the package path
// already holds something else. The status must ask for a restart of the same path with the
// arguments given in the context.
TEST_F(Install, AnAppImageIsReplacedInOneStepWithItsModeKept) {
  const fs::path image = root() / "apps" / "Tarvelin.AppImage";
  fs::create_directories(image.parent_path());
  test::write_file(image,
                   "\x7F"
                   "ELF old");
  ::chmod(image.c_str(), 0700);
  // A planted file under the old predictable name is neither followed nor used.
  const fs::path planted = image.parent_path() / ".Tarvelin.AppImage.update";
  // The link points to a file that does not exist. An installer that opened this name for writing
  // and followed it would create that file, which is what the check for "elsewhere" further down
  // would notice.
  fs::create_symlink(root() / "elsewhere", planted);
  auto pkg = package_at(root() / "pkg", elf);
  // What is installed comes from the open file, whatever was put at its path since.
  test::write_file(root() / "swapped", "swapped");
  // The rename puts a new file at the path, while the handle in pkg still reads the verified
  // bytes. Expecting elf in the image afterwards therefore shows that the handle was the source,
  // not the path.
  fs::rename(root() / "swapped", pkg.path);

  // The two arguments must come back unchanged in the restart request. The download directory is
  // named but not created by the test, since a successful install has nothing to save there.
  InstallContext ctx{{"--flag", "x"}, {}, root() / "Downloads"};
  auto status = install_package({InstallKind::Kind::AppImage, image}, pkg, offer, ctx);
  auto* restart = std::get_if<update_state::Restarting>(&status);
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->program, image);
  EXPECT_EQ(restart->args, (std::vector<std::string>{"--flag", "x"}));
  EXPECT_EQ(test::slurp(image), elf);
  // The old image was set to 0700 above; the new one is expected at 0755, readable and executable
  // for group and others as well.
  EXPECT_EQ(mode_of(image), 0755u);
  EXPECT_FALSE(fs::exists(root() / "elsewhere"));
  std::vector<fs::path> names;
  for (auto& e : fs::directory_iterator(image.parent_path())) names.push_back(e.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before the comparison. Exactly
  // the link and the image may remain, which also rules out a leftover temporary file.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{".Tarvelin.AppImage.update", "Tarvelin.AppImage"}));
}

// Whether verified bytes can still be had decides the outcome. After a write in place the open
// handle reads the changed bytes, the hash no longer fits, and the result is Failed with nothing
// saved. After a rename the handle still reads the original, so with no writable image directory
// those bytes go to the download directory instead.
TEST_F(Install, BytesChangedAfterVerificationAreNeverInstalledNorSavedAsChecked) {
  const fs::path downloads = root() / "Downloads";
  // Opening with in as well as out keeps the file and its length instead of emptying it. The 9
  // bytes written replace the first half of the 18 in elf, so the size still fits and only the
  // hash tells the difference.
  const auto overwrite = [](const fs::path& p) {
    // The same file the signature was checked on, written to through its path.
    std::ofstream(p, std::ios::binary | std::ios::in) << "\177ELF evil";
  };
  // Builds the other file beside the package and moves it in, so the path names a new file while
  // the handle opened earlier keeps the old one.
  const auto rename_over = [&](const fs::path& p) {
    test::write_file(root() / "swapped", "\177ELF evil");
    fs::rename(root() / "swapped", p);
  };
  struct Case {
    const char* name;
    bool writable;  // the AppImage's directory exists
    std::function<void(const fs::path&)> tamper;
    bool saved;  // the verified bytes reach the download directory
  };
  const Case cases[] = {
      {"overwritten in place", true, overwrite, false},
      {"overwritten in place, image not writable", false, overwrite, false},
      {"another file renamed over it, image not writable", false, rename_over, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directories are reset for each case; otherwise an image or a saved package from the
    // case before would upset the emptiness and entry counts below.
    fs::remove_all(root() / "apps");
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    // The directory "gone" is never created, so no temporary file can be written next to the image
    // and replacing it is impossible.
    const fs::path image = root() / (c.writable ? "apps" : "gone") / "Tarvelin.AppImage";
    if (c.writable) {
      fs::create_directories(image.parent_path());
      test::write_file(image, "\177ELF old");
    }
    auto pkg = package_at(root() / "t.AppImage", elf);
    c.tamper(pkg.path);
    auto status =
        install_package({InstallKind::Kind::AppImage, image}, pkg, offer, {{}, {}, downloads});
    if (c.saved) {
      // The saved file takes its name from the package path. The last member is false for the
      // AppImage here, while the Debian packages in the other tests come back with true.
      EXPECT_EQ(status, UpdateStatus(update_state::Saved{offer, downloads / "t.AppImage", false}));
      EXPECT_EQ(test::slurp(downloads / "t.AppImage"), elf);
    } else {
      EXPECT_EQ(status,
                UpdateStatus(update_state::Failed{offer, {UpdateError::Kind::Io, changed_text}}));
      EXPECT_TRUE(fs::is_empty(downloads));
    }
    EXPECT_FALSE(fs::exists(pkg.path)) << "the changed file leaves the private cache";
    if (c.writable) {
      EXPECT_EQ(test::slurp(image), "\177ELF old");
      // One entry means the old image alone: the refused install left no partial copy beside it.
      EXPECT_EQ(
          std::distance(fs::directory_iterator(image.parent_path()), fs::directory_iterator()), 1);
    }
  }
}

TEST_F(Install, WhatCannotBeInstalledIsSavedForTheUser) {
  const fs::path downloads = root() / "Downloads";
  fs::create_directories(downloads);
  // The AppImage's directory is gone: nothing can be written beside it.
  auto pkg = package_at(root() / "t.AppImage", elf);
  auto status = install_package({InstallKind::Kind::AppImage, root() / "gone" / "T.AppImage"}, pkg,
                                offer, {{}, {}, downloads});
  EXPECT_EQ(status, UpdateStatus(update_state::Saved{offer, downloads / "t.AppImage", false}));
  EXPECT_EQ(test::slurp(downloads / "t.AppImage"), elf);

  // Without pkexec a Debian copy keeps the package; without a download
  // directory it stays in the cache.
  auto deb = package_at(root() / "t.deb", "!<arch>\ndebian-binary");
  // None of these three paths exists, so there is neither a way to gain privileges nor a package
  // manager to call.
  DebianTools none{root() / "no-pkexec", root() / "no-apt", root() / "no-dpkg"};
  auto kept = install_package({InstallKind::Kind::DebianPackage, "/usr/bin/tarvelin"}, deb, offer,
                              {{}, none, std::nullopt});
  EXPECT_EQ(kept, UpdateStatus(update_state::Saved{offer, root() / "t.deb", true}));
  EXPECT_TRUE(fs::exists(root() / "t.deb.pending")) << "the cache keeps it, and says so";
}

// What a start leaves in the private updates directory: the package saved
// there for the user while it holds what was verified, and what another
// window may still be writing.
TEST_F(Install, AStartKeepsOnlyWhatAnUpdateWillUseAgain) {
  // Sets up one file for each reason to keep or to remove, then runs the cleaning once and
  // compares the names that are left.
  const fs::path dir = root() / "updates";
  ASSERT_TRUE(ensure_private_dir(dir));
  const auto save_pending = [&](const std::string& name) {
    auto pkg = package_at(dir / name, elf);
    // Without a download directory the package stays where it is and gets a ".pending" record
    // beside it, so each call leaves two files in the directory.
    EXPECT_EQ(save_package_for_manual_install(offer, pkg, false, std::nullopt),
              UpdateStatus(update_state::Saved{offer, dir / name, false}));
  };
  save_pending("pending.AppImage");
  save_pending("edited.AppImage");
  // The same length, other bytes: changed after its check.
  std::string edited = elf;
  // Replacing the last byte keeps the 18 bytes, so a check of the size alone would take this
  // package for the verified one.
  edited.back() = '!';
  test::write_file(dir / "edited.AppImage", edited);
  // A changed package left by an older build: no record.
  test::write_file(dir / "changed.AppImage", "\177ELF evil");
  // A record whose package does not exist has nothing to describe and must go as well.
  test::write_file(dir / "gone.AppImage.pending", "3 abc");
  const auto temporary = [&](const std::string& name, std::chrono::hours age) {
    // The time is set after the write, because writing would bring it back to the present.
    test::write_file(dir / name, "partial");
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - age);
  };
  temporary("old.AppImage.part.a1b2c3", std::chrono::hours(2));
  // Differs from the file above in its age: at two hours a partial download is removed, while one
  // just written may belong to a window still at work.
  temporary("fresh.AppImage.part.d4e5f6", std::chrono::hours(0));
  temporary(".Tarvelin.AppImage.update.g7h8i9", std::chrono::hours(2));
  test::write_file(dir / ".pending.AppImage.pending.tmp-1-0123456789ab", "being written");
  test::write_file(root() / "elsewhere", "not ours to touch");
  // The link must survive without being followed; the text of its target is compared after the
  // cleaning.
  fs::create_symlink(root() / "elsewhere", dir / "link.AppImage");

  // The six are edited.AppImage and its record, changed.AppImage without a record,
  // gone.AppImage.pending without a package, and the two temporary files that are two hours old.
  EXPECT_EQ(clean_update_leftovers(dir), 6u);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".pending.AppImage.pending.tmp-1-0123456789ab",
                                             "fresh.AppImage.part.d4e5f6", "link.AppImage",
                                             "pending.AppImage", "pending.AppImage.pending"}));
  EXPECT_EQ(test::slurp(root() / "elsewhere"), "not ours to touch");
  EXPECT_EQ(test::slurp(dir / "pending.AppImage"), elf);
  // A directory that is a link is not looked into.
  fs::create_symlink(dir, root() / "linked-updates");
  EXPECT_EQ(clean_update_leftovers(root() / "linked-updates", std::chrono::seconds(0)), 0u);
  // A directory that does not exist is no error, just nothing removed.
  EXPECT_EQ(clean_update_leftovers(root() / "missing"), 0u);
}

TEST_F(Install, ADebianPackageIsInstalledFromACopyOnlyWhenItHashesToTheVerifiedBytes) {
  // A pkexec that runs its command as this user, and package managers that
  // record their arguments and keep the package they were handed.
  const fs::path log = root() / "args", got = root() / "handed";
  auto script = [&](const std::string& name, const std::string& body) {
    const fs::path p = root() / name;
    test::write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
    return p;
  };
  // Replaces itself with the command it was given, so the privileged step really runs, but with
  // the rights of the test.
  const fs::path pkexec = script("pkexec", "exec \"$@\"\n");
  // The script logs its own path and its arguments one to a line, then walks through the arguments
  // so that "last" ends up as the package path. It copies that package out because the directory
  // holding it is expected to be gone once the install returns.
  auto tool = [&](const std::string& name, int exit_code) {
    return script(name, "printf '%s\\n' \"$0\" \"$@\" > " + log.string() +
                            "\nfor last; do :; done\ncp \"$last\" " + got.string() + "\nexit " +
                            std::to_string(exit_code) + "\n");
  };
  // Ends in "verified", eight letters like the "swapped!" written over it below, so the
  // overwritten package keeps its length and only the hash differs.
  const std::string bytes = "!<arch>\ndebian-binary   verified";
  struct Case {
    const char* name;
    bool apt;                                     // apt-get exists
    std::function<void(const fs::path&)> tamper;  // after verification, before the install
    std::vector<std::string> command;             // before the package; empty: never run
    bool installed;
  };
  const fs::path apt = tool("apt-get", 0), dpkg = tool("dpkg", 0);
  const std::vector<Case> cases = {
      {"dpkg without apt-get", false, {}, {dpkg.string(), "-i"}, true},
      {"apt-get", true, {}, {apt.string(), "install", "-y", "--no-install-recommends"}, true},
      {"apt-get fails",
       true,
       {},
       {tool("apt-get-3", 3).string(), "install", "-y", "--no-install-recommends"},
       false},
      {"overwritten in place",
       true,
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::in) << "!<arch>\ndebian-binary   swapped!";
       },
       {},
       false},
      {"replaced under its name",
       true,
       [&](const fs::path& p) {
         test::write_file(root() / "other.deb", "!<arch>\ndebian-binary   another");
         fs::rename(root() / "other.deb", p);
       },
       {},
       false},
      // Root would read whatever the link names, here the very bytes verified.
      {"a link in its place",
       true,
       [&](const fs::path& p) {
         // The target holds the verified bytes, so comparing hashes alone would let this case
         // through; the link itself has to be refused.
         test::write_file(root() / "elsewhere.deb", bytes);
         fs::remove(p);
         fs::create_symlink(root() / "elsewhere.deb", p);
       },
       {},
       false},
      // A pipe nobody writes to would hold the read for ever.
      {"a pipe in its place",
       true,
       [&](const fs::path& p) {
         fs::remove(p);
         // ASSERT_EQ leaves only this lambda, not the test, and it can stand here because the
         // lambda returns void.
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Log and copy are cleared first, so finding them later proves that a tool ran in this case.
    fs::remove(log);
    fs::remove(got);
    fs::remove_all(root() / "cache");
    const fs::path cached = root() / "cache" / "tarvelin_0.6.0_amd64.deb";
    fs::create_directories(cached.parent_path());
    auto deb = package_at(cached, bytes);
    if (c.tamper) c.tamper(cached);
    // The first word of the expected command is the tool to put in the context. Where no command
    // is expected the working apt-get is offered anyway, so a run by mistake would show up in the
    // log.
    const fs::path manager = c.command.empty() ? apt : fs::path(c.command.front());
    InstallContext ctx{{"-v"}, {pkexec, c.apt ? manager : root() / "no-apt", dpkg}, std::nullopt};
    if (!c.apt) ctx.tools.dpkg = manager;
    auto status =
        install_package({InstallKind::Kind::DebianPackage, "/usr/bin/tarvelin"}, deb, offer, ctx);
    if (c.installed) {
      EXPECT_EQ(status, UpdateStatus(update_state::Restarting{offer, "/usr/bin/tarvelin", {"-v"}}));
      EXPECT_FALSE(fs::exists(cached));
    } else if (c.name == std::string("overwritten in place")) {
      // Here the handle reads the changed bytes too, so no verified copy is left to save. In the
      // replaced, link and pipe cases it still has the original.
      EXPECT_EQ(status,
                UpdateStatus(update_state::Failed{offer, {UpdateError::Kind::Io, changed_text}}));
    } else {
      // What is left for a manual install is the verified package itself.
      EXPECT_EQ(status, UpdateStatus(update_state::Saved{offer, cached, true}));
      EXPECT_EQ(test::slurp(cached), bytes);
      // symlink_status does not follow links, so a link left at the path fails here even though
      // its target is a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cached)));
    }
    if (c.command.empty()) {
      EXPECT_FALSE(fs::exists(log)) << "the package manager never ran";
      continue;
    }
    // The package manager got the verified bytes under the package's name in
    // a directory of the privileged step, removed once it ended.
    std::vector<std::string> args;
    std::istringstream lines(test::slurp(log));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    // Guards the two lines that follow, which need at least one logged argument. The extra one is
    // the package path.
    ASSERT_EQ(args.size(), c.command.size() + 1);
    // Each tool empties the log before writing, so it holds the last command run. For the failing
    // apt-get this also shows that dpkg was not tried after it.
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1), c.command);
    const fs::path handed = args.back();
    EXPECT_EQ(handed.filename(), cached.filename());
    EXPECT_TRUE(handed.parent_path().string().starts_with("/tmp/tarvelin-update.")) << handed;
    EXPECT_FALSE(fs::exists(handed.parent_path()));
    EXPECT_EQ(test::slurp(got), bytes);
  }
}

// An image path taken from the environment counts only when the executable lies under the mount
// directory given with it and the image exists. Otherwise the package's file list decides, and an
// executable found in neither way gives the default kind.
TEST_F(Install, OnlyTheAppImageThisProcessRunsFromIsUpdated) {
  const fs::path image = root() / "T.AppImage";
  test::write_file(image,
                   "\x7F"
                   "ELF");
  const fs::path list = root() / "tarvelin-app.list";
  test::write_file(list, "/.\n/usr\n/usr/bin\n/usr/bin/tarvelin\n");
  using K = InstallKind::Kind;
  struct Case {
    const char* name;
    // Holds, in this order, the path of the executable, the APPIMAGE value, the APPDIR value and
    // the package's file list. "/usr/bin/../bin/tarvelin" is matched with "/usr/bin/tarvelin" in
    // the list, yet the result keeps the path as it was given.
    InstallProbe probe;
    InstallKind expected;
  } cases[] = {
      {"runs from its own mount",
       {"/tmp/.mount_T1/usr/bin/tarvelin", image.string(), "/tmp/.mount_T1", list},
       {K::AppImage, image}},
      {"inherited from another AppImage",
       {"/usr/bin/tarvelin", image.string(), "/tmp/.mount_X", list},
       {K::DebianPackage, "/usr/bin/tarvelin"}},
      {"APPIMAGE without APPDIR", {"/opt/t/tarvelin", image.string(), std::nullopt, list}, {}},
      {"APPIMAGE names nothing",
       {"/tmp/.mount_T1/tarvelin", (root() / "none").string(), "/tmp/.mount_T1", list},
       {}},
      {"package file list",
       {"/usr/bin/../bin/tarvelin", std::nullopt, std::nullopt, list},
       {K::DebianPackage, "/usr/bin/../bin/tarvelin"}},
      {"not in the list", {"/usr/local/bin/tarvelin", std::nullopt, std::nullopt, list}, {}},
      {"unreadable list",
       {"/usr/bin/tarvelin", std::nullopt, std::nullopt, root() / "missing.list"},
       {}},
      {"no executable", {std::nullopt, image.string(), "/", list}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_install_kind(c.probe), c.expected);
  }
}

// The image is replaced by bytes that came over the network and passed the signature check, with
// the worker, the status and the cache directory all in play.
TEST_F(Install, TheWholeUpdateOfAnAppImageFromTheReleaseServer) {
  test::FakeReleaseServer server;
  auto keys = test::minisign_keypair(root(), "release");
  const fs::path image = root() / "apps" / "Tarvelin.AppImage";
  fs::create_directories(image.parent_path());
  test::write_file(image,
                   "\x7F"
                   "ELF old");
  const fs::path signed_file = root() / "tarvelin-0.6.0.AppImage";
  // The signature is made over this file and the server sends the same bytes, so the download must
  // verify. The signed comment names 0.6.0, the version of the offer.
  test::write_file(signed_file, elf);
  server.route("/tarvelin-0.6.0.AppImage", test::answer(200, elf));
  const UpdateOffer available{"0.6.0", "notes",
                              UpdateAsset{server.url("/tarvelin-0.6.0.AppImage"),
                                          test::minisign_sign(keys, signed_file, "version:0.6.0")}};
  Updater u;
  u.install_kind = {InstallKind::Kind::AppImage, image};
  u.source = {"", keys.public_b64(), server.ca_file(), root() / "cache" / "updates", "0.5.1"};
  u.install = {{"--again"}, {}, std::nullopt};
  // The offer is not an argument of the call that starts the worker; the status is the one place
  // where this test puts it, so it has to be set first.
  set_update_status(*u.status, update_state::Available{available});
  auto waker = std::make_shared<platform::async::CountingWaker>();
  spawn_update_install(u, waker);
  UpdateStatus status;
  // Reads the status again after each wake and stops once the worker is no longer busy. The limits
  // on rounds and on each wait keep a stuck worker from hanging the test for ever.
  for (int i = 0; i < 1000; ++i) {
    status = update_status_snapshot(*u.status);
    if (!update_worker_busy(status)) break;
    waker->wait_for(waker->count() + 1, std::chrono::seconds(10));
  }
  EXPECT_EQ(status, UpdateStatus(update_state::Restarting{available, image, {"--again"}}));
  EXPECT_EQ(test::slurp(image), elf);
  // The test does not create this directory and is_empty throws for a missing one, so the check
  // needs the update to have made it and then removed its download.
  EXPECT_TRUE(fs::is_empty(root() / "cache" / "updates"));
}

}  // namespace
}  // namespace tarvelin::core
