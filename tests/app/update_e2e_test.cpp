// The real tarvelin binary under a private Xvfb server finds an update on a
// release server on loopback, shows it in its banner and, on a real click,
// installs the signed package over the AppImage it runs as and starts it
// (capture mode points the updater at the local server). TARVELIN_E2E_DOCS=1
// also writes over docs/update-banner.png.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "tests/core/temp_home.hpp"
#include "tests/platform/ui/process.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/minisign_cli.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
namespace uitest = platform::ui::testing;
using namespace std::chrono_literals;

const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/app/tarvelin";

class UpdateBanner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::find_on_path("minisign").empty())
        << "minisign missing (run scripts/setup.sh)";
    std::string pattern = (fs::temp_directory_path() / "tarvelin-update-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    image_ = home_ / "Tarvelin.AppImage";
    shot_ = home_ / "update-banner.png";
    dump_ = home_ / "text.txt";
    ASSERT_FALSE(x_.display().empty());
    keys_ = test::minisign_keypair(home_, "release");
    // The new version is another ELF program, so the replacement shows.
    const fs::path package = home_ / "tarvelin-0.6.0.AppImage";
    fs::copy_file("/bin/false", package);
    const std::string signature = test::minisign_sign(keys_, package, "version:0.6.0");
    server_.route("/tarvelin-0.6.0.AppImage", test::answer(200, test::slurp(package)));
    server_.route(
        "/latest.json",
        test::answer(200, R"({"version":"v0.6.0","notes":"Faster tables and a live event feed.",)"
                          R"("platforms":{"linux-x86_64-appimage":{"url":")" +
                              server_.url("/tarvelin-0.6.0.AppImage") + R"(","signature":")" +
                              signature + R"("}}})"));
    // This program, seen as the AppImage it would update: an ELF file of its own.
    fs::copy_file("/bin/true", image_);
    // No cluster: the window behind the banner stays quiet.
    test::write_file(home_ / "kubeconfig",
                     "apiVersion: v1\nkind: Config\nclusters: []\ncontexts: []\nusers: []\n");
  }
  void TearDown() override { fs::remove_all(home_); }

  std::vector<std::string> env(const char* warmup) const {
    return uitest::environment_with(
        {{"DISPLAY", x_.display()},
         {"LIBGL_ALWAYS_SOFTWARE", "1"},
         {"HOME", home_.string()},
         {"KUBECONFIG", (home_ / "kubeconfig").string()},
         {"TARVELIN_CAPTURE", shot_.string()},
         {"TARVELIN_CAPTURE_WARMUP", warmup},
         {"TARVELIN_TEXT_DUMP", dump_.string()},
         {"TARVELIN_UPDATE_MANIFEST_URL", server_.url("/latest.json")},
         {"TARVELIN_UPDATE_PUBLIC_KEY", keys_.public_b64()},
         {"TARVELIN_UPDATE_CA_FILE", server_.ca_file()},
         {"APPIMAGE", image_.string()},
         {"APPDIR", fs::path(binary).parent_path().string()}},
        {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
         "XDG_CACHE_HOME", "TARVELIN_START_DIALOG", "TARVELIN_START_TAB"});
  }

  static bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  // Only once mapped: a click before then goes nowhere.
  std::string window_id() const {
    auto found = uitest::run({"xdotool", "search", "--onlyvisible", "--classname", "tarvelin"},
                             uitest::environment_with({{"DISPLAY", x_.display()}}), 20s);
    std::istringstream in(found.out);
    std::string last;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) last = line;
    return last;
  }

  uitest::Xvfb x_;
  fs::path home_;
  fs::path image_, shot_, dump_;
  test::FakeReleaseServer server_;
  test::MinisignPair keys_;
};

TEST_F(UpdateBanner, OffersTheVersionOfTheReleaseServer) {
  auto done = uitest::run({binary}, env("3"));
  EXPECT_EQ(done.exit_code, 0) << done.err;
  ASSERT_TRUE(fs::exists(shot_)) << done.err;
  const std::string text = test::read_file(dump_);
  for (const char* line :
       {"Version 0.6.0 is available.", "Install and restart", "Later", "What's new"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests.front().starts_with("GET /latest.json ")) << requests.front();
  EXPECT_EQ(test::read_file(image_), test::read_file("/bin/true"))
      << "nothing is installed unasked";

  const char* docs = std::getenv("TARVELIN_E2E_DOCS");
  if (docs && std::string_view(docs) == "1")
    fs::copy_file(shot_, fs::path(TARVELIN_SOURCE_DIR) / "docs" / "update-banner.png",
                  fs::copy_options::overwrite_existing);
}

TEST_F(UpdateBanner, InstallReplacesTheAppImageAndStartsTheNewVersion) {
  // Warm-up frames leave time for the click on a loaded machine; the click ends the run.
  test::RunningProgram app({binary}, env("600"), (home_ / "app.out").string());
  ASSERT_TRUE(app.started());
  const fs::path log = home_ / ".local/share/com.tarvelin.tarvelin-app/logs/tarvelin.log";
  // The button's place holds once the window has its size.
  ASSERT_TRUE(wait_until(
      [&] { return test::read_file(log).find("Window size set to") != std::string::npos; }, 30s))
      << test::read_file(log);
  ASSERT_TRUE(wait_until(
      [&] { return test::read_file(dump_).find("Install and restart") != std::string::npos; }, 30s))
      << test::read_file(dump_);
  std::string window;
  ASSERT_TRUE(wait_until([&] { return !(window = window_id()).empty(); }, 20s));
  std::this_thread::sleep_for(300ms);  // the resize's frames settle
  // The banner's install button, where the window draws it (docs/update-banner.png).
  auto click = uitest::run({"xdotool", "mousemove", "--window", window, "478", "60", "click", "1"},
                           uitest::environment_with({{"DISPLAY", x_.display()}}), 20s);
  ASSERT_EQ(click.exit_code, 0) << click.err;
  // The window closes itself once the new version has started.
  EXPECT_EQ(app.wait(), 0) << test::read_file(home_ / "app.out");
  EXPECT_EQ(test::read_file(image_), test::read_file("/bin/false"));
  struct stat st {};
  ASSERT_EQ(::stat(image_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(shot_)) << "the window closed before its screenshot";
  const fs::path updates = home_ / ".cache" / "com.tarvelin.tarvelin-app" / "updates";
  EXPECT_TRUE(fs::is_empty(updates));
  struct stat dir {};
  ASSERT_EQ(::stat(updates.c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tarvelin::app
