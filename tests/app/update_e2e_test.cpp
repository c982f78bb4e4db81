// The real tarvelin binary under a private Xvfb server finds an update on a
// release server on loopback and shows it in its banner (capture mode points
// the updater there). TARVELIN_E2E_DOCS=1 also writes over
// docs/update-banner.png.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/core/temp_home.hpp"
#include "tests/platform/ui/process.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/minisign_cli.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
namespace uitest = platform::ui::testing;

const std::string binary = std::string(TARVELIN_BINARY_DIR) + "/app/tarvelin";

TEST(UpdateBanner, OffersTheVersionOfTheReleaseServer) {
  ASSERT_FALSE(test::find_on_path("minisign").empty()) << "minisign missing (run scripts/setup.sh)";
  std::string pattern = (fs::temp_directory_path() / "tarvelin-update-XXXXXX").string();
  const fs::path home = ::mkdtemp(pattern.data());
  uitest::Xvfb x;
  ASSERT_FALSE(x.display().empty());

  test::FakeReleaseServer server;
  auto keys = test::minisign_keypair(home, "release");
  const fs::path package = home / "tarvelin-0.6.0.AppImage";
  fs::copy_file("/bin/true", package);
  const std::string signature = test::minisign_sign(keys, package, "version:0.6.0");
  server.route("/tarvelin-0.6.0.AppImage", test::answer(200, test::slurp(package)));
  server.route("/latest.json",
               test::answer(200, R"({"version":"v0.6.0","notes":"Faster tables and a live event feed.",)"
                                 R"("platforms":{"linux-x86_64-appimage":{"url":")" +
                                     server.url("/tarvelin-0.6.0.AppImage") + R"(","signature":")" +
                                     signature + R"("}}})"));
  // This program, seen as the AppImage it would update: an ELF file of its own.
  const fs::path image = home / "Tarvelin.AppImage";
  fs::copy_file("/bin/true", image);

  const fs::path shot = home / "update-banner.png";
  const fs::path dump = home / "text.txt";
  auto done = uitest::run(
      {binary},
      uitest::environment_with(
          {{"DISPLAY", x.display()},
           {"LIBGL_ALWAYS_SOFTWARE", "1"},
           {"HOME", home.string()},
           {"TARVELIN_CAPTURE", shot.string()},
           {"TARVELIN_CAPTURE_WARMUP", "3"},
           {"TARVELIN_TEXT_DUMP", dump.string()},
           {"TARVELIN_UPDATE_MANIFEST_URL", server.url("/latest.json")},
           {"TARVELIN_UPDATE_PUBLIC_KEY", keys.public_b64()},
           {"TARVELIN_UPDATE_CA_FILE", server.ca_file()},
           {"APPIMAGE", image.string()},
           {"APPDIR", fs::path(binary).parent_path().string()}},
          {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SDL_VIDEODRIVER", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
           "XDG_CACHE_HOME"}));
  EXPECT_EQ(done.exit_code, 0) << done.err;
  ASSERT_TRUE(fs::exists(shot)) << done.err;
  const std::string text = test::read_file(dump);
  EXPECT_NE(text.find("Version 0.6.0 is available."), std::string::npos) << text;
  EXPECT_NE(text.find("Install and restart"), std::string::npos) << text;
  EXPECT_NE(text.find("Later"), std::string::npos) << text;
  EXPECT_NE(text.find("What's new"), std::string::npos) << text;
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests.front().starts_with("GET /latest.json ")) << requests.front();
  EXPECT_EQ(test::read_file(image), test::read_file("/bin/true")) << "nothing is installed unasked";

  const char* docs = std::getenv("TARVELIN_E2E_DOCS");
  if (docs && std::string_view(docs) == "1")
    fs::copy_file(shot, fs::path(TARVELIN_SOURCE_DIR) / "docs" / "update-banner.png",
                  fs::copy_options::overwrite_existing);
  fs::remove_all(home);
}

}  // namespace
}  // namespace tarvelin::app
