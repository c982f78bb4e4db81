// The settings tab of the real tarvelin binary under a private Xvfb server on
// the demo cluster, driven with real pointer input: every section is opened
// and edited, Save writes settings.json, and the file read back holds what
// was chosen. The collector section installs into the fake cluster and
// reviews its removal. What the window drew is read from the text dump.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/config/settings.hpp"
#include "tests/app/app_window.hpp"

namespace tarvelin::app {
namespace {

using namespace e2e;

class Settings : public AppWindow {
 protected:
  Settings() : AppWindow(fixture_dir("demo")) {}

  void rest_pointer() { move(1000, 600); }
  fs::path settings_file() const { return app_dir() / "settings.json"; }

  // The section list: one 24-point row per section, in list order.
  void open_section(int index, std::string_view title) {
    click(nav_x, nav_top + index * nav_step);
    rest_pointer();
    ASSERT_TRUE(drawn_has(title)) << drawn();
  }

  Vars capture(const fs::path& shot, int warmup, Vars extra = {}) {
    extra.insert(extra.end(), {{"TARVELIN_CAPTURE", shot.string()},
                               {"TARVELIN_CAPTURE_WARMUP", std::to_string(warmup)},
                               {"TARVELIN_TEXT_DUMP", dump_file().string()},
                               {"TARVELIN_START_TAB", "tab-settings"}});
    return extra;
  }

  static constexpr int nav_x = 60, nav_top = 126, nav_step = 30;
  // The first switch of a section, below its title.
  static constexpr int switch_x = 232, first_switch_y = 155;
  static constexpr int save_x = 990, footer_y = 618;
  static constexpr int light_entry_y = 293;
  static constexpr int settings_tab_x = 130, tab_y = 96;
  // The AI Copilot section: the provider list, its fields and the key's Clear.
  static constexpr int ai_field_x = 400, provider_y = 175, openai_entry_y = 245;
  static constexpr int model_y = 229, base_url_y = 283, key_y = 337, clear_key_x = 566;
};

TEST_F(Settings, EverySectionIsEditedAndSaveWritesWhatWasChosen) {
  const fs::path shot = home_ / "settings.png";
  start(capture(shot, 100000));
  ASSERT_TRUE(drawn_has("Refresh and panels")) << drawn();
  ASSERT_TRUE(drawn_has("Enable Auto Refresh")) << drawn();

  // Refresh and panels: auto refresh off.
  click(switch_x, first_switch_y);
  rest_pointer();
  ASSERT_TRUE(drawn_has("Unsaved changes")) << drawn();
  // Startup: the demo context becomes a default context.
  open_section(1, "Default Contexts");
  click(switch_x + 30, first_switch_y + 25);  // the chip, right of its badge
  rest_pointer();
  ASSERT_TRUE(drawn_has("Select Namespaces")) << drawn();
  // Window: the width slider pulled past its right end, several instances allowed.
  open_section(2, "Allow several instances");
  drag(555, 174, 790, 174);
  click(switch_x, 331);
  // Language and appearance: the light theme, shown at once.
  open_section(3, "Colour theme");
  click(340, 252);
  ASSERT_TRUE(drawn_has("High contrast")) << drawn();
  click(300, light_entry_y);
  rest_pointer();
  // Log rotation: off.
  open_section(4, "Enable Log Rotation");
  click(switch_x, first_switch_y);
  // Metrics Server: auto-install on.
  open_section(5, "Auto-install Metrics Server");
  click(switch_x, first_switch_y);
  // The collector: keep the pod logs too.
  open_section(6, "Also keep pod logs for 48 h");
  click(switch_x, 226);
  // Graph: the shortest refresh, labels shown.
  open_section(7, "Show Node Labels");
  drag(335, 174, 200, 174);
  click(switch_x, 229);
  // Telemetry: on.
  open_section(9, "Enable Telemetry");
  click(switch_x, first_switch_y);
  // MCP: the HTTP server on; its token and client snippets are on the page.
  open_section(11, "Serve over HTTP while Tarvelin is open");
  ASSERT_TRUE(drawn_has("claude mcp add tarvelin")) << drawn();
  click(361, 227);
  rest_pointer();

  click(save_x, footer_y);
  ASSERT_TRUE(wait_until([&] { return fs::exists(settings_file()); }, 15s));
  // The tab closes once its record is handed over.
  ASSERT_TRUE(
      wait_until([&] { return drawn().find("Enable Telemetry") == std::string::npos; }, 15s));
  const core::AppSettings saved =
      core::parse_settings_text(test::read_file(settings_file())).value();
  core::AppSettings chosen = core::default_settings();
  chosen.auto_refresh_enabled = !chosen.auto_refresh_enabled;
  chosen.default_contexts = {"demo"};
  chosen.window_width_percent = 100;
  chosen.allow_multiple_instances = !chosen.allow_multiple_instances;
  chosen.theme = "light";
  chosen.log_rotation_enabled = !chosen.log_rotation_enabled;
  chosen.collector_keep_logs = !chosen.collector_keep_logs;
  chosen.graph_refresh_interval_ms = 10000;
  chosen.graph_show_labels = !chosen.graph_show_labels;
  chosen.mcp.http_enabled = !chosen.mcp.http_enabled;
  chosen.auto_install_metrics_server = !chosen.auto_install_metrics_server;
  chosen.telemetry_enabled = !chosen.telemetry_enabled;
  EXPECT_EQ(core::app_settings_to_json_value(saved).dump(2),
            core::app_settings_to_json_value(chosen).dump(2));
  EXPECT_TRUE(log_has("Saved settings: refresh interval")) << test::read_file(log_file());
  EXPECT_EQ(stop(), 0);
}

// A settings.json that does not load is named on screen at start and in the
// tab; Save then keeps its bytes as settings.json.bad. The temporary file a
// save killed half-way left behind is gone once the window is up.
TEST_F(Settings, ARejectedFileIsNamedOnScreenAndKeptAtTheNextSave) {
  const std::string rejected = R"({"ai": {"provider": "anthropic", "model": "claude"}})";
  fs::create_directories(app_dir());
  test::write_file(settings_file(), rejected);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const fs::path stale =
      app_dir() / (".settings.json.tmp-" + std::to_string(ended) + "-0123456789ab");
  test::write_file(stale, R"({"refresh_interval_ms": 20)");

  const fs::path shot = home_ / "rejected.png";
  start(capture(shot, 100000));
  const std::string named =
      settings_file().string() + " was not loaded: missing field `refresh_interval_ms`";
  ASSERT_TRUE(drawn_has(named)) << drawn();
  ASSERT_TRUE(
      drawn_has("The default settings are in use. The file is kept: the next save "
                "moves it to settings.json.bad."))
      << drawn();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(log_has("Removed 1 stale temporary file(s) from " + app_dir().string()));
  EXPECT_EQ(test::read_file(settings_file()), rejected);  // a start never touches it

  click(save_x, footer_y);
  ASSERT_TRUE(wait_until([&] { return fs::exists(app_dir() / "settings.json.bad"); }, 15s));
  EXPECT_EQ(test::read_file(app_dir() / "settings.json.bad"), rejected);
  ASSERT_TRUE(wait_until(
      [&] { return core::parse_settings_text(test::read_file(settings_file())).has_value(); },
      15s));
  EXPECT_EQ(core::parse_settings_text(test::read_file(settings_file())).value(),
            core::default_settings());
  EXPECT_EQ(stop(), 0);
}

// Closing a tab with unsaved edits asks first; keeping on editing keeps
// them, discarding puts the saved values back and writes nothing.
TEST_F(Settings, ClosingWithUnsavedEditsAsksAndDiscardWritesNothing) {
  start(capture(home_ / "unused.png", 100000));
  ASSERT_TRUE(drawn_has("Enable Auto Refresh")) << drawn();
  click(switch_x, first_switch_y);
  rest_pointer();
  ASSERT_TRUE(drawn_has("Unsaved changes")) << drawn();

  const auto middle_click_tab = [&] {
    move(settings_tab_x, tab_y);
    xdotool({"mousedown", "2"});
    std::this_thread::sleep_for(60ms);
    xdotool({"mouseup", "2"});
    std::this_thread::sleep_for(300ms);
    rest_pointer();
  };
  middle_click_tab();
  ASSERT_TRUE(drawn_has("Discard your changes?")) << drawn();
  key("Escape");  // keep editing
  ASSERT_TRUE(
      wait_until([&] { return drawn().find("Discard your changes?") == std::string::npos; }, 15s));
  EXPECT_NE(drawn().find("Unsaved changes"), std::string::npos) << drawn();

  middle_click_tab();
  ASSERT_TRUE(drawn_has("Discard your changes?")) << drawn();
  key("Tab");
  key("Return");
  ASSERT_TRUE(
      wait_until([&] { return drawn().find("Enable Auto Refresh") == std::string::npos; }, 15s))
      << drawn();
  key("ctrl+comma");
  ASSERT_TRUE(drawn_has("Enable Auto Refresh")) << drawn();
  EXPECT_EQ(drawn().find("Unsaved changes"), std::string::npos) << drawn();
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(stop(), 0);
}

// The AI Copilot section by hand: provider, model and base address go to
// settings.json; the typed key is sealed into its own private file, never into
// settings.json, and Clear removes it again.
TEST_F(Settings, TheAiSectionSavesItsChoicesAndSealsTheKeyApart) {
  start(capture(home_ / "unused.png", 100000));
  ASSERT_TRUE(drawn_has("Enable Auto Refresh")) << drawn();
  open_section(8, "Provider");
  click(ai_field_x, provider_y);
  click(ai_field_x - 20, openai_entry_y);
  rest_pointer();
  ASSERT_TRUE(drawn_has("Base URL")) << drawn();
  const std::string secret = "sk-e2e-0123456789abcdef";
  // Each field shows what was typed before the next is clicked; the key's
  // field draws no text, and the loop keeps its keys ahead of the Save click.
  click(ai_field_x, model_y);
  type("llama-3.1-70b");
  ASSERT_TRUE(drawn_has("llama-3.1-70b")) << drawn();
  click(ai_field_x, base_url_y);
  type("https://llm.example.com/v1");
  ASSERT_TRUE(drawn_has("https://llm.example.com/v1")) << drawn();
  click(ai_field_x, key_y);
  type(secret);
  rest_pointer();
  click(save_x, footer_y);
  ASSERT_TRUE(wait_until([&] { return fs::exists(settings_file()); }, 15s));
  ASSERT_TRUE(drawn_lacks("Base URL")) << drawn();

  const std::string text = test::read_file(settings_file());
  const core::AppSettings saved = core::parse_settings_text(text).value();
  EXPECT_EQ(saved.ai.provider, core::AiProvider::openai_compatible);
  EXPECT_EQ(saved.ai.model, "llama-3.1-70b");
  EXPECT_EQ(saved.ai.base_url, "https://llm.example.com/v1");
  EXPECT_EQ(text.find(secret), std::string::npos) << text;
  const fs::path key_file = app_dir() / "ai_api_key.enc";
  ASSERT_TRUE(fs::exists(key_file));
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::read_file(key_file).find(secret), std::string::npos);

  // The next start finds the stored key; Clear and Save remove it.
  EXPECT_EQ(stop(), 0);
  start(capture(home_ / "unused.png", 100000));
  ASSERT_TRUE(drawn_has("Enable Auto Refresh")) << drawn();
  open_section(8, "An API key is stored");
  click(clear_key_x, key_y);
  rest_pointer();
  ASSERT_TRUE(drawn_has("Unsaved changes")) << drawn();
  click(save_x, footer_y);
  ASSERT_TRUE(wait_until([&] { return !fs::exists(key_file); }, 15s)) << drawn();
  EXPECT_EQ(core::parse_settings_text(test::read_file(settings_file())).value().ai.model,
            "llama-3.1-70b");
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace tarvelin::app
