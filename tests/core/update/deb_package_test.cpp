/*
 * Takes a package through its whole life on the real machine: two versions are built by the
 * script, the older is installed with dpkg, the updater fetches and installs the newer from a
 * local release server, and a purge ends it. Each step builds on the one before, so the ASSERTs
 * stop the test where later results would mean nothing. The check and the install report through
 * the updater's status, which the test reads as snapshots, waiting on a counting waker in between.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/update/updater.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/minisign_cli.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;

// dpkg looks on PATH for helpers such as ldconfig and start-stop-daemon, so the sbin directories
// have to be in it.
const std::vector<std::string> root_env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

// Joins dpkg's status words and the version, as in "install ok installed 0.5.1", so one comparison
// checks both. dpkg-query fails for a package it has no record of, which gives an empty string.
std::string installed_version() {
  auto r = test::run_program(
      {"/usr/bin/dpkg-query", "-W", "-f=${Status} ${Version}", "tarvelin-app"}, root_env);
  return r.exit_code == 0 ? r.out : "";
}

// The package scripts/build-deb.sh makes, installed with dpkg, updated from
// the release server through the updater and removed again. It changes the
// machine's package database, so it runs only as root (as CI does).
class DebianPackage : public test::TempHome {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "installing a Debian package needs root; run as root (CI does)";
    if (!installed_version().empty() &&
        installed_version().find("not-installed") == std::string::npos)
      GTEST_SKIP() << "tarvelin-app is installed on this machine already; not touching it";
    ASSERT_FALSE(test::find_on_path("minisign").empty())
        << "minisign missing (run scripts/setup.sh)";
  }
  void TearDown() override {
    if (::geteuid() == 0) test::run_program({"/usr/bin/dpkg", "--purge", "tarvelin-app"}, root_env);
  }

  // The script prints the package's path on its standard output; the line end is cut off so that
  // the path can be opened. Each version gets its own output directory.
  fs::path build_deb(const std::string& version) {
    const fs::path script = fs::path(TARVELIN_SOURCE_DIR) / "scripts" / "build-deb.sh";
    auto r = test::run_program(
        {script.string(), "--binary", std::string(TARVELIN_BINARY_DIR) + "/app/tarvelin",
         "--version", version, "--out", (root() / version).string()},
        root_env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string path = r.out;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
  }
};

TEST_F(DebianPackage, InstalledCopyIsUpdatedFromTheReleaseServerAndRemoved) {
  const fs::path first = build_deb("0.5.1");
  const fs::path next = build_deb("0.6.0");
  auto install = test::run_program({"/usr/bin/dpkg", "-i", first.string()}, root_env);
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_EQ(installed_version(), "install ok installed 0.5.1");
  for (const char* file : {"/usr/bin/tarvelin", "/usr/share/applications/tarvelin.desktop",
                           "/usr/share/icons/hicolor/256x256/apps/tarvelin.png"}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  // The installed program, found as the running one would find itself.
  InstallProbe probe;
  probe.executable = "/usr/bin/tarvelin";
  const InstallKind kind = detect_install_kind(probe);
  ASSERT_EQ(kind, (InstallKind{InstallKind::Kind::DebianPackage, "/usr/bin/tarvelin"}));

  test::FakeReleaseServer server;
  auto keys = test::minisign_keypair(root(), "release");
  server.route("/tarvelin-app_0.6.0_amd64.deb", test::answer(200, test::slurp(next)));
  server.route("/latest.json", test::answer(200, ""));
  Updater updater;
  updater.install_kind = kind;
  updater.source = {server.url("/latest.json"), keys.public_b64(), server.ca_file(),
                    root() / "updates", "0.5.1"};
  // Root needs no pkexec: /usr/bin/env runs the privileged step directly.
  updater.install = {{}, {"/usr/bin/env", root() / "no-apt-get", "/usr/bin/dpkg"}, std::nullopt};
  const std::string signature =
      test::minisign_sign(keys, next, "version:0.6.0\tfile:" + next.filename().string());
  // Replaces the empty answer set above, now that the signature to be announced exists.
  server.route("/latest.json",
               test::answer(200, R"({"version":"0.6.0","platforms":{"linux-x86_64-deb":{"url":")" +
                                     server.url("/tarvelin-app_0.6.0_amd64.deb") +
                                     R"(","signature":")" + signature + R"("}}})"));
  auto waker = std::make_shared<platform::async::CountingWaker>();
  // A wake may mean no more than progress, so the status is read again after each wait. The number
  // of rounds is bounded: a stuck worker ends in a busy state that fails the assertion after the
  // call.
  auto settle = [&] {
    for (int i = 0; i < 2000; ++i) {
      auto s = update_status_snapshot(*updater.status);
      if (!update_worker_busy(s)) return s;
      waker->wait_for(waker->count() + 1, std::chrono::seconds(30));
    }
    return update_status_snapshot(*updater.status);
  };
  spawn_update_check(updater, waker, true);
  auto checked = settle();
  ASSERT_TRUE(std::holds_alternative<update_state::Available>(checked));
  // The install takes its offer from the status the check left behind, so it has to come after
  // Available was seen.
  spawn_update_install(updater, waker);
  auto done = settle();
  auto* restart = std::get_if<update_state::Restarting>(&done);
  ASSERT_TRUE(restart) << done.index();
  EXPECT_EQ(restart->program, "/usr/bin/tarvelin");
  EXPECT_EQ(installed_version(), "install ok installed 0.6.0");
  EXPECT_TRUE(fs::is_empty(root() / "updates"));

  auto removed = test::run_program({"/usr/bin/dpkg", "--purge", "tarvelin-app"}, root_env);
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists("/usr/bin/tarvelin"));
  // The list under info is dpkg's own record of the package's files; a purge has to take it away
  // as well as the program.
  EXPECT_FALSE(fs::exists("/var/lib/dpkg/info/tarvelin-app.list"));
}

}  // namespace
}  // namespace tarvelin::core
