/*
 * Checks the update banner and the updates section of the settings tab at two levels. The first
 * tests call the text, visibility and launch functions directly and compare what they return. The
 * others put a status into an Updater, by hand or by running a real install or check against a
 * local server, and then draw frames without a window. What a frame did is read back from the
 * status, a text dump, the window size or the drawn vertices. Status is the shared link: the
 * worker functions and the frame step both change it, and drawing follows it.
 */
#include "app/settings/update_banner.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/settings/updates_section.hpp"
#include "app/widgets/theme.hpp"
#include "platform/log/log.hpp"
#include "platform/ui/capture.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fake_release_server.hpp"
#include "tests/support/minisign_cli.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
namespace st = core::update_state;
using core::UpdateError;

// Used only where a status is set by hand, so its address is not fetched and its signature is not
// checked. The test that really installs builds its own offer.
const core::UpdateOffer offer{"0.6.0", "notes", core::UpdateAsset{"https://x/t.AppImage", "s"}};

TEST(UpdateProgress, MegabytesFractionAndPercent) {
  // A missing total and a total of zero both give no fraction. More bytes than the total hold the
  // fraction at 1: 5,000,000 of 2,000,000 would be 2.5 but counts as 100 percent, while the text
  // keeps the real figures. 1,250,000 bytes are exactly 1.25 MB and print as "1.2", so this tie
  // goes to the even digit, unlike the percent below.
  struct Case {
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    std::optional<float> fraction;
    const char* text;
    const char* percent;
  } cases[] = {
      {1'234'567, std::nullopt, std::nullopt, "1.2 MB", "…"},
      {0, 0, std::nullopt, "0.0 MB", "…"},
      {15'000'000'000ull, std::nullopt, std::nullopt, "15000.0 MB", "…"},
      {374, 1000, 0.374f, "0.0 of 0.0 MB", "37"},
      {5'000'000, 2'000'000, 1.0f, "5.0 of 2.0 MB", "100"},
      {1'250'000, 2'500'000, 0.5f, "1.2 of 2.5 MB", "50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [fraction, text] = update_progress_text(Language::en, c.done, c.total);
    // Compared exactly, without a tolerance, so the division has to end on the same float as the
    // literal.
    EXPECT_EQ(fraction, c.fraction);
    EXPECT_EQ(text, c.text);
    // The second argument is what comes back when there is no fraction. Otherwise the whole
    // percent is returned without a sign: 0.374 gives "37".
    EXPECT_EQ(update_percent_text(fraction, "…"), c.percent);
  }
  // 0.125 is exact in binary, so 12.5 is a true tie; rounding to even would give "12".
  EXPECT_EQ(update_percent_text(0.125f, ""), "13") << "halves away from zero";
  EXPECT_EQ(update_percent_text(std::nullopt, ""), "");
}

TEST(UpdateBanner, ShownByStatusAndDismissal) {
  const core::UpdateStatus always[] = {st::Downloading{offer, 1, 2}, st::Installing{offer},
                                       st::Restarting{offer, "/x", {}}};
  // The second argument of update_banner_shown says whether the user dismissed the banner. It
  // hides these statuses but not the ones above, where work is under way.
  const core::UpdateStatus unless_dismissed[] = {
      st::Available{offer}, st::Saved{offer, "/p", true},
      st::Failed{offer, {UpdateError::Kind::Cancelled, ""}}};
  const core::UpdateStatus never[] = {st::Idle{}, st::Checking{}, st::UpToDate{},
                                      st::CheckFailed{"x"}};
  for (const auto& s : always) {
    EXPECT_TRUE(update_banner_shown(s, true));
    EXPECT_TRUE(update_banner_shown(s, false));
  }
  for (const auto& s : unless_dismissed) {
    EXPECT_FALSE(update_banner_shown(s, true));
    EXPECT_TRUE(update_banner_shown(s, false));
  }
  // Checked as not dismissed, so it is the status itself that keeps the banner away.
  for (const auto& s : never) EXPECT_FALSE(update_banner_shown(s, false));
}

TEST(UpdateBanner, EachFailureHasItsLine) {
  using K = UpdateError::Kind;
  EXPECT_EQ(update_failure_line(Language::en, {K::Download, "refusing http://x"}).text,
            "The update could not be installed: refusing http://x");
  EXPECT_EQ(update_failure_line(Language::en, {K::Io, "disk full"}).text,
            "The update could not be installed: disk full");
  // The detail "why" does not reach the text here, whereas Download and Io append theirs.
  EXPECT_EQ(update_failure_line(Language::en, {K::Signature, "why"}).text,
            "The download is not signed by tarvelin. Nothing was installed.");
  EXPECT_EQ(update_failure_line(Language::en, {K::WrongPackage, ""}).text,
            "The download is not the kind of package this copy was installed from. Nothing was "
            "installed.");
  // Cancelling is the user's own choice, so the line is not marked as an error.
  const auto cancelled = update_failure_line(Language::en, {K::Cancelled, ""});
  EXPECT_EQ(cancelled.text, "Update cancelled. Nothing was installed.");
  EXPECT_FALSE(cancelled.error);
}

class Relaunch : public test::TempHome {};

TEST_F(Relaunch, TheNewVersionStartsWithoutTheAppImageVariables) {
  const fs::path out = root() / "env.txt";
  // Set in this process before the launch, so the child would inherit all five if nothing were
  // removed. The last one shows that the rest of the environment still gets through.
  test::ScopedEnv a("APPIMAGE", "/x.AppImage"), b("APPDIR", "/tmp/.mount_x"), c("ARGV0", "x"),
      d("OWD", "/"), keep("TARVELIN_KEEP_ME", "yes");
  ASSERT_TRUE(launch_new_version("/bin/sh", {"-c", "env > " + out.string()}));
  // The program does not wait for the new version; the test reaps it.
  ::waitpid(-1, nullptr, 0);
  // Read after the wait, when the shell has ended and the file is complete.
  const std::string env = test::read_file(out);
  EXPECT_NE(env.find("TARVELIN_KEEP_ME=yes"), std::string::npos);
  // The newline ties the name to the start of a line, so a longer variable name with the same
  // ending does not count.
  for (const char* gone : {"APPIMAGE=", "APPDIR=", "ARGV0=", "OWD="})
    EXPECT_EQ(env.find(std::string("\n") + gone), std::string::npos) << gone;
  // A program that cannot be started is reported to the caller as false.
  EXPECT_FALSE(launch_new_version(root() / "missing", {}));
}

class RestartFailure : public test::TempHome {};

// The release server's signed package is installed over the AppImage, but
// the system cannot start it: the banner says it is installed and what to run.
TEST_F(RestartFailure, AnInstalledUpdateThatCannotStartSaysHowToStartIt) {
  test::FakeReleaseServer server;
  auto keys = test::minisign_keypair(root(), "release");
  const fs::path image = root() / "apps" / "Tarvelin.AppImage";
  fs::create_directories(image.parent_path());
  // The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
  // is one. The old content differs from the package, so the last comparison of the image proves
  // it was replaced.
  test::write_file(image,
                   "\x7F"
                   "ELF old");
  // An ELF header and nothing an executable needs: execve answers ENOEXEC.
  const std::string package = std::string(
                                  "\x7F"
                                  "ELF\x02\x01\x01",
                                  7) +
                              "new version";
  // This copy is there for minisign to sign. The server sends the same bytes, so the signature
  // fits the download.
  const fs::path signed_file = root() / "tarvelin-0.6.0.AppImage";
  test::write_file(signed_file, package);
  server.route("/tarvelin-0.6.0.AppImage", test::answer(200, package));
  const core::UpdateOffer available{
      "0.6.0", "notes",
      core::UpdateAsset{server.url("/tarvelin-0.6.0.AppImage"),
                        test::minisign_sign(keys, signed_file, "version:0.6.0")}};
  core::Updater updater;
  updater.install_kind = {core::InstallKind::Kind::AppImage, image};
  // The first field, which the check test fills with the address of latest.json, stays empty
  // because this test starts from an offer already found.
  updater.source = {"", keys.public_b64(), server.ca_file(), root() / "updates", "0.5.1"};
  updater.install = {{}, {}, std::nullopt};
  // Must come before the spawn, which takes no offer as an argument and has to find it in the
  // updater.
  core::set_update_status(*updater.status, st::Available{available});
  auto waker = std::make_shared<platform::async::CountingWaker>();
  core::spawn_update_install(updater, waker);
  core::UpdateStatus status;
  // Reads the status first and waits only while the worker is busy. The timeout makes the loop
  // look again even if a wake came between the snapshot and count(), and the turn limit ends the
  // test if the worker hangs.
  for (int i = 0; i < 1000; ++i) {
    status = core::update_status_snapshot(*updater.status);
    if (!core::update_worker_busy(status)) break;
    waker->wait_for(waker->count() + 1, std::chrono::seconds(10));
  }
  // The worker stops at Restarting; the launch itself is left to updater_frame_step.
  ASSERT_EQ(status, core::UpdateStatus(st::Restarting{available, image, {}}));

  testing::ShellHeadless ui;
  // Draws one frame and returns its text. Each call also steps the updater, so calling it can
  // change the status.
  const auto drawn = [&] {
    std::optional<platform::ui::TextDump> dump =
        platform::ui::TextDump{(root() / "drawn.txt").string(), {}};
    ui.frame([&](platform::ui::Frame& f) {
      platform::ui::text_dump_begin(dump);
      updater_frame_step(updater, f, Language::en);
      platform::ui::text_dump_end(dump);
    });
    return test::read_file(root() / "drawn.txt");
  };
  (void)drawn();
  // The first frame tried the launch and moved the status from Restarting to RestartFailed. The
  // message is therefore read from a second frame.
  EXPECT_TRUE(updater.restart_started);
  EXPECT_EQ(core::update_status_snapshot(*updater.status),
            core::UpdateStatus(st::RestartFailed{available, image, "Exec format error"}));
  EXPECT_TRUE(ui.handle.take_commands().empty()) << "the window stays open";
  const std::string text = drawn();
  EXPECT_NE(
      text.find("Version 0.6.0 was installed, but it could not be started: Exec format error"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("Start it yourself: " + image.string()), std::string::npos) << text;
  // The package is in place, so the wording for a failed install would mislead.
  EXPECT_EQ(text.find("could not be installed"), std::string::npos) << text;
  EXPECT_EQ(test::slurp(image), package);
  // The relaunch is tried once, not every frame.
  EXPECT_TRUE(
      std::holds_alternative<st::RestartFailed>(core::update_status_snapshot(*updater.status)));
}

TEST(UpdateFrame, EveryStatusDrawsInTheBannerAndTheSection) {
  testing::ShellHeadless ui;
  // Restarting is not among these: a frame step acts on it by launching a program, which would
  // break the check below that drawing leaves the status alone.
  const core::UpdateStatus all[] = {
      st::Idle{},
      st::Checking{},
      st::UpToDate{},
      st::CheckFailed{"boom"},
      st::Available{offer},
      st::Available{core::UpdateOffer{"0.6.0", std::nullopt, std::nullopt}},
      st::Downloading{offer, 10, std::nullopt},
      st::Downloading{offer, 10, 20},
      st::Installing{offer},
      st::Saved{offer, "/home/a b/t.deb", true},
      st::Failed{offer, {UpdateError::Kind::Signature, "why"}},
      st::RestartFailed{offer, "/home/a b/T.AppImage", "Exec format error"}};
  for (const auto& s : all) {
    SCOPED_TRACE(s.index());
    // New for each status, so no flag set by one case reaches the next.
    core::Updater updater;
    // The flag that a click on the check button sets, so a failed check is drawn as the answer to
    // a user who asked.
    updater.manual = true;
    core::set_update_status(*updater.status, s);
    bool check = true;
    ui.frame([&](platform::ui::Frame& f) {
      updater_frame_step(updater, f, Language::en);
      ImGui::Begin("settings");
      update_settings_section(f, Language::en, updater, check);
      ImGui::End();
    });
    // Drawing never changes the status.
    EXPECT_EQ(core::update_status_snapshot(*updater.status), s);
  }
}

class UpdateCheck : public test::TempHome {};

// The check the program starts on its own answers the user who asks while it
// runs: no second check starts, its failure is shown and it is logged.
TEST_F(UpdateCheck, AskingDuringTheStartUpCheckShowsItsFailure) {
  test::FakeReleaseServer server;
  server.route("/latest.json", test::answer(503, "down for maintenance"));
  platform::log::LogCapture log;
  core::Updater updater;
  updater.source = {server.url("/latest.json"), "", server.ca_file(), root() / "updates", "0.5.1"};
  // Holds the worker's body instead of running it. The check stays in progress until the test
  // calls the body, so the click surely lands while it runs.
  std::vector<std::function<void()>> started;
  updater.start_thread = [&](std::function<void()> body) { started.push_back(std::move(body)); };
  core::spawn_update_check(updater, std::make_shared<platform::async::CountingWaker>(), false);

  testing::ShellHeadless ui;
  bool check = true;
  // Filled in by draw, because an ImGui ID depends on the window it is asked for in.
  ImGuiID button = 0;
  const auto draw = [&](platform::ui::Frame& f) {
    // A fixed place and size keep the button inside the area that find_button scans.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 400));
    ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
    button = ImGui::GetID("###updates-check");
    update_settings_section(f, Language::en, updater, check);
    ImGui::End();
  };
  const auto drawn = [&] {
    std::optional<platform::ui::TextDump> dump =
        platform::ui::TextDump{(root() / "drawn.txt").string(), {}};
    ui.frame([&](platform::ui::Frame& f) {
      platform::ui::text_dump_begin(dump);
      draw(f);
      platform::ui::text_dump_end(dump);
    });
    return test::read_file(root() / "drawn.txt");
  };
  // Probes columns 20 points apart, from x = 10 to 390, and returns the first point where the hit
  // has the button's ID.
  const auto find_button = [&]() -> std::optional<ImVec2> {
    for (float x = 10; x < 400; x += 20)
      for (const auto& hit : ui.scan_column(draw, x, 0, 200, 4))
        if (hit.id == button) return hit.at;
    return std::nullopt;
  };
  EXPECT_NE(drawn().find("Checking"), std::string::npos);
  const auto at = find_button();
  ASSERT_TRUE(at) << "the button can be reached while the start-up check runs";
  ui.click(draw, *at);
  EXPECT_TRUE(updater.manual);
  // The click has been handled by now; the pointer rests on the button for one more frame so that
  // ImGui records whether the hovered item is disabled.
  ui.set_mouse(*at, false);
  ui.frame(draw);
  EXPECT_TRUE(GImGui->HoveredIdDisabled) << "asked once, the button waits for the answer";
  // Still the body from start-up: the click joined the running check and queued no other.
  ASSERT_EQ(started.size(), 1u);
  // Runs the whole check on this thread, so its result is in the status when the call returns.
  started.front()();

  const std::string text = drawn();
  EXPECT_NE(
      text.find("Could not check for updates: HTTP status server error (503 Service Unavailable)"),
      std::string::npos)
      << text;
  const auto lines = log.lines();
  // All three parts must be in the same line, so unrelated entries cannot satisfy the test
  // together.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(R"("target":"tarvelin_app::update")") != std::string::npos &&
           line.find("Update check failed: ") != std::string::npos &&
           line.find("503") != std::string::npos;
  })) << ::testing::PrintToString(lines);
}

TEST(UpdateFrame, TheBannerBodyIsAtMost520Wide) {
  testing::ShellHeadless ui;
  std::string words;
  // 60 times 14 characters make 840, far too long for one line of the banner.
  for (int i = 0; i < 60; ++i) words += "lengthy words ";
  const core::UpdateStatus cases[] = {
      st::Saved{offer, "/home/a/" + words + "/tarvelin_0.6.0_amd64.deb", true},
      st::Saved{offer, "/home/a/" + words + "/Tarvelin.AppImage", false},
      st::Failed{offer, {UpdateError::Kind::Io, words}},
      st::Failed{offer, {UpdateError::Kind::Signature, words}},
      st::Available{core::UpdateOffer{"0.6.0", words, std::nullopt}},
      st::Downloading{offer, 15'000'000'000ull, std::nullopt},
  };
  for (const auto& s : cases) {
    SCOPED_TRACE(s.index());
    core::Updater updater;
    core::set_update_status(*updater.status, s);
    // Long enough for a card that widens itself frame by frame to show it.
    for (int i = 0; i < 12; ++i)
      ui.frame([&](platform::ui::Frame& f) { updater_frame_step(updater, f, Language::en); });
    const ImGuiWindow* banner = ImGui::FindWindowByName("updater-banner");
    ASSERT_TRUE(banner);
    // The body's 520 plus 14 of padding on each side, 548 in all.
    EXPECT_LE(banner->Size.x, 520 + 2 * 14);
  }
}

// The x of every vertex in the accent colour that the section drew.
std::vector<float> accent_xs() {
  std::vector<float> xs;
  const ImU32 accent = to_u32(current_palette().accent);
  // Reads what the latest frame left in the window's draw list, so a frame with the settings
  // window must have been drawn before.
  for (const ImDrawVert& v : ImGui::FindWindowByName("settings")->DrawList->VtxBuffer)
    if (v.col == accent) xs.push_back(v.pos.x);
  // Sorted so that two frames compare by position and not by drawing order.
  std::sort(xs.begin(), xs.end());
  return xs;
}

TEST(UpdateFrame, TheSectionAnimatesTheBarOfAnUnknownTotal) {
  testing::ShellHeadless ui;
  // The second total makes the fraction 10 of 20 million, a bar that stands at one half.
  for (std::optional<std::uint64_t> total : {std::optional<std::uint64_t>{}, {20'000'000}}) {
    SCOPED_TRACE(total ? "known total" : "unknown total");
    core::Updater updater;
    core::set_update_status(*updater.status, st::Downloading{offer, 10'000'000, total});
    bool check = false;
    auto draw = [&](platform::ui::Frame& f) {
      ImGui::Begin("settings");
      update_settings_section(f, Language::en, updater, check);
      ImGui::End();
    };
    // Both frames draw the same status, so a difference can only come from the animation.
    ui.frame(draw);
    const auto before = accent_xs();
    ui.frame(draw);
    const auto after = accent_xs();
    if (total) {
      EXPECT_EQ(before, after) << "a fraction stands still";
    } else {
      // Without this, a bar that vanished in the second frame would also count as having moved.
      EXPECT_FALSE(after.empty());
      EXPECT_NE(before, after) << "the bar moves while the length is unknown";
    }
  }
}

}  // namespace
}  // namespace tarvelin::app
