// The start-up steps that can run without a window.
#include "app/shell/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "app/shell/mcp_entry.hpp"
#include "app/shell/presets.hpp"
#include "platform/log/log.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

using Env = std::map<std::string, std::string>;

// The captured lines of one log target (the configuration logs its own load).
std::vector<std::string> lines_of(const platform::log::LogCapture& log, std::string_view target) {
  std::vector<std::string> out;
  // The needle includes the closing quote, so a target that merely begins with the same text does
  // not match.
  const std::string needle = "\"target\":\"" + std::string(target) + "\"";
  for (const auto& line : log.lines()) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

// The lambda copies the map, so the lookup does not depend on the lifetime of the reference. A
// variable that is present but empty comes back as "", not as nullopt, which the cases on empty
// values need.
EnvGet lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Startup, WaylandVariablesGoOnlyUnderWslWithAnXDisplay) {
  // The answer is all or nothing: both names are expected even in the "socket only" case, where
  // just one of them is set.
  const std::vector<std::string_view> both{"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  // Removal needs a WSL distribution name, an X display, a Wayland variable with a value, and no
  // non-empty TARVELIN_KEEP_WAYLAND. Each case that expects no removal breaks exactly one of these
  // conditions.
  const struct {
    const char* name;
    Env env;
    bool removes;
  } cases[] = {
      {"wsl with both displays",
       {{"WSL_DISTRO_NAME", "Debian"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       true},
      {"socket only",
       {{"WSL_DISTRO_NAME", "Debian"}, {"DISPLAY", ":0"}, {"WAYLAND_SOCKET", "5"}},
       true},
      {"empty wayland display, no socket",
       {{"WSL_DISTRO_NAME", "Debian"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}},
       false},
      {"keep asked for",
       {{"WSL_DISTRO_NAME", "Debian"},
        {"DISPLAY", ":0"},
        {"WAYLAND_DISPLAY", "w"},
        {"TARVELIN_KEEP_WAYLAND", "1"}},
       false},
      {"empty keep counts as unset",
       {{"WSL_DISTRO_NAME", "Debian"},
        {"DISPLAY", ":0"},
        {"WAYLAND_DISPLAY", "w"},
        {"TARVELIN_KEEP_WAYLAND", ""}},
       true},
      {"not wsl", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "w"}}, false},
      {"no x display", {{"WSL_DISTRO_NAME", "Debian"}, {"WAYLAND_DISPLAY", "w"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_variables_to_remove(lookup(c.env)),
              c.removes ? both : std::vector<std::string_view>{});
  }
}

TEST(Startup, FirstArgumentExactlyMcpSelectsTheMcpMode) {
  const struct {
    const char* name;
    // The program name is at index 0, so the deciding argument is at index 1. The "none" case has
    // no such element, and is_mcp_command must cope with that.
    std::vector<const char*> argv;
    bool mcp;
  } cases[] = {
      {"mcp", {"tarvelin", "mcp"}, true},
      {"later arguments ignored", {"tarvelin", "mcp", "--verbose"}, true},
      {"capitals", {"tarvelin", "MCP"}, false},
      {"dashes", {"tarvelin", "--mcp"}, false},
      {"second argument", {"tarvelin", "x", "mcp"}, false},
      {"none", {"tarvelin"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_mcp_command(c.argv), c.mcp);
  }
}

TEST(Startup, InitialSizeIsAClampedShareOfTheMonitorCentred) {
  // The percentages are clamped to 50 to 100 and the result carries the clamped ones. For 1920 by
  // 1080 at 80, the size is 1536 by 864 and the offsets are (1920 - 1536) / 2 = 192 and (1080 -
  // 864) / 2 = 108. Half of 1001 is 500.5, which becomes 501 and leaves an offset of 250. The 800
  // by 600 minimum applies to the monitor, not the window: 501 by 401 is accepted, while a 799
  // wide monitor gives nothing.
  const struct {
    const char* name;
    float w, h;
    std::uint32_t wp, hp;
    std::optional<WindowGeometry> expected;
  } cases[] = {
      {"80 percent of full HD", 1920, 1080, 80, 80, WindowGeometry{1536, 864, 192, 108, 80, 80}},
      {"clamped to 50 and 100", 1920, 1080, 30, 120, WindowGeometry{960, 1080, 480, 0, 50, 100}},
      {"halves round away from zero", 1001, 801, 50, 50,
       WindowGeometry{501, 401, 250, 200, 50, 50}},
      {"smallest monitor", 800, 600, 100, 100, WindowGeometry{800, 600, 0, 0, 100, 100}},
      {"too low", 1024, 576, 80, 80, std::nullopt},
      {"too narrow", 799, 1000, 80, 80, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(initial_window_geometry(c.w, c.h, c.wp, c.hp), c.expected);
  }
}

TEST(Startup, BannerIsFiveLinesBetweenRulesOfEightyEquals) {
  const auto lines = start_banner_lines();
  // Stops the test here on a wrong count, because the lines below index into the list.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::string(80, '='));
  EXPECT_EQ(lines[1], "TARVELIN APPLICATION START (Dear ImGui)");
  // The version and the platform are literals, so a new version number or a build for another
  // system has to change these lines too.
  EXPECT_EQ(lines[2], "Version: 0.5.1");
  EXPECT_EQ(lines[3], "OS: linux x86_64");
  EXPECT_EQ(lines[4], lines[0]);
}

TEST(Startup, SessionIdsAreFreshVersionFourUuidsAndTheMachineIdIsStable) {
  // The fixed 4 is the version digit and [89ab] the variant digit; together they tell a version 4
  // UUID from other hexadecimal ids of the same shape.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_session_id(), b = new_session_id();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(machine_id(), machine_id());
  EXPECT_EQ(machine_id().size(), 64u);
  // Runs only where the system file yields some content. Sixteen characters of the raw id are
  // enough to show that it was copied into the derived one.
  if (auto raw = test::read_file("/etc/machine-id"); !raw.empty()) {
    EXPECT_EQ(machine_id().find(raw.substr(0, 16)), std::string::npos) << "the raw id leaked";
  }
}

TEST(Startup, TelemetryStaysOffForTheSettingAndForCaptureMode) {
  // One capture serves the whole test, so the counts add up: two lines after the first two calls
  // and three after the refused address.
  platform::log::LogCapture log;
  core::AppSettings settings = core::default_settings();
  settings.telemetry_enabled = false;
  init_telemetry(settings);
  {
    // The setting is switched on inside this block, so the capture variable has to keep telemetry
    // off without its help.
    test::ScopedEnv capture("TARVELIN_CAPTURE", "/tmp/shot.png");
    settings.telemetry_enabled = true;
    init_telemetry(settings);
  }
  EXPECT_EQ(telemetry_context(), nullptr);
  const auto lines = lines_of(log, "tarvelin_app::telemetry");
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  // Both calls must log the same text, since one message covers the setting and capture mode
  // alike.
  for (const auto& line : lines) {
    EXPECT_NE(
        line.find(
            R"x("target":"tarvelin_app::telemetry","message":"Telemetry disabled (setting, debug build or capture)")x"),
        std::string::npos)
        << line;
  }
  // Keeps the variable unset for the rest of the test even if the test process was started with
  // it; otherwise the calls below would stop at capture mode.
  test::ScopedEnv no_capture("TARVELIN_CAPTURE", std::nullopt);
  // The key would cross the network in clear: telemetry stays off.
  settings.web_api_url = "http://api.example.test";
  init_telemetry(settings);
  EXPECT_EQ(telemetry_context(), nullptr);
  ASSERT_EQ(lines_of(log, "tarvelin_app::telemetry").size(), 3u);
  EXPECT_NE(lines_of(log, "tarvelin_app::telemetry")[2].find(
                "Telemetry disabled: telemetry is sent only over https://"),
            std::string::npos);

  // On: the start event goes to this machine's closed port and its failure is logged.
  test::ScopedEnv no_clusters("KUBECONFIG", "/nonexistent/kubeconfig");
  // Plain http was refused for a remote host above but is accepted for the loopback address, where
  // the key does not leave the machine.
  settings.web_api_url = "http://127.0.0.1:1/";
  init_telemetry(settings);
  // An assertion rather than an expectation, because the next lines dereference the pointer.
  ASSERT_NE(telemetry_context(), nullptr);
  EXPECT_EQ(telemetry_context()->base_url, "http://127.0.0.1:1/");
  EXPECT_EQ(telemetry_context()->session_id.size(), 36u);
  // The base address keeps its trailing slash, yet the request has a single slash before "api", so
  // joining the two must not double it.
  const std::string failure =
      "Failed to send telemetry: error sending request for url "
      "(http://127.0.0.1:1/api/v1/telemetry)";
  // The failure is logged some time after init_telemetry returns, so the test polls every 10 ms.
  // The 30 seconds are only an upper limit, as the loop ends once the line appears, and a steady
  // clock is immune to changes of the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool sent = false;
  while (!sent && std::chrono::steady_clock::now() < until) {
    for (const auto& line : lines_of(log, "tarvelin_app::telemetry"))
      sent = sent || line.find(failure) != std::string::npos;
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(sent) << ::testing::PrintToString(lines_of(log, "tarvelin_app::telemetry"));
}

TEST(Startup, MetricsServerSwitchOffIsLogged) {
  platform::log::LogCapture log;
  core::AppSettings settings = core::default_settings();
  settings.auto_install_metrics_server = false;
  start_metrics_server_job(settings);
  const auto lines = lines_of(log, "tarvelin_app::startup");
  // Exactly one line: with the switch off, the job reports that and logs nothing more under this
  // target.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"target\":\"tarvelin_app::startup\",\"message\":\"Auto-install "
                          "metrics-server is disabled\""),
            std::string::npos);
}

TEST(Startup, WindowIconIsTheEmbeddedSquarePng) {
  const auto icon = window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  // Four bytes for each pixel, 262,144 in all, so the icon holds decoded pixels and not the PNG
  // data.
  EXPECT_EQ(icon->rgba.size(), 256u * 256u * 4u);
}

TEST(Startup, StartDialogPresetNamesExactlyAboutOrShare) {
  const struct {
    const char* name;
    // Optional, so that an unset variable and an empty one are separate cases.
    std::optional<std::string> value;
    bool about, share;
  } cases[] = {{"about", "about", true, false},
               {"share", "share", false, true},
               {"capital", "About", false, false},
               {"empty", "", false, false},
               {"unset", std::nullopt, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto presets = start_presets_from_env([&](const char* n) -> std::optional<std::string> {
      // Answers for the dialog variable alone, so no other preset can influence the result.
      return std::string(n) == "TARVELIN_START_DIALOG" ? c.value : std::nullopt;
    });
    EXPECT_EQ(presets.shell.dialog == StartDialog::About, c.about);
    EXPECT_EQ(presets.shell.dialog == StartDialog::Share, c.share);
  }
}

class StartupLog : public test::TempHome {};

TEST_F(StartupLog, BannerOpensTheLogFileAndTheDisabledLinesFollowIt) {
  core::AppSettings settings = core::default_settings();
  settings.auto_install_metrics_server = false;
  // Has to come before the two calls below, because the test expects the banner ahead of their
  // lines in the file.
  ASSERT_TRUE(log_start_banner(settings));
  init_telemetry(settings);
  start_metrics_server_job(settings);
  // Lines may still be waiting to be written, so they are flushed before the file is read back.
  platform::log::flush();
  const auto path = platform::log::installed_log_path();
  ASSERT_TRUE(path.has_value());
  // The log has to land under the fixture's data home and not in that of the user running the
  // tests.
  EXPECT_TRUE(path->string().starts_with(data_home().string()));
  const std::string text = test::read_file(*path);
  const std::size_t banner = text.find("TARVELIN APPLICATION START (Dear ImGui)");
  const std::size_t disabled = text.find("Auto-install metrics-server is disabled");
  ASSERT_NE(banner, std::string::npos) << text;
  ASSERT_NE(disabled, std::string::npos) << text;
  // Offsets in the file stand for the order of writing, so the smaller one was logged first.
  EXPECT_LT(banner, disabled);
}

}  // namespace
}  // namespace tarvelin::app
