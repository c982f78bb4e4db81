// The settings window's rules without a window: the start section, the
// validation before a save, the save itself against a real settings
// directory (settings.json and the sealed key file), the revert, and the
// pieces of the collector section that decide what a removal deletes.
#include "app/settings/settings_window.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app/settings/mcp_shell.hpp"
#include "app/settings/setting_rows.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/team_access_section.hpp"
#include "app/widgets/context_badge.hpp"
#include "app/widgets/fonts.hpp"
#include "core/ai/provider.hpp"
#include "tests/app/shell_headless.hpp"
#include "tests/app/start_presets_of.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::app {
namespace {

namespace fs = std::filesystem;
using P = core::AiProvider;

// Goes through the start presets and keeps only their settings part, so a test names the variables
// of its start in place. An empty map is a start with none of them set.
SettingsStartPresets env_of(const std::map<std::string, std::string>& vars) {
  return testing::start_presets_of(vars).settings;
}

// The tests that save use this fixture: a save writes below the configuration directory, and the
// paths here are built from the config_home() of the temporary home. The plain TEST cases in this
// file save nothing and need no home.
class SettingsWindow : public test::TempHome {
 protected:
  fs::path app_dir() const { return config_home() / "com.tarvelin.tarvelin-app"; }
  fs::path settings_file() const { return app_dir() / "settings.json"; }
  // Reads the record from disk rather than from the window's state, so a comparison with it also
  // covers the writing and the parsing. value() throws when the text does not parse, which fails
  // the test at that point.
  core::AppSettings read_back() const {
    return core::parse_settings_text(test::read_file(settings_file())).value();
  }
  // Starts from the default settings and not from settings.json: a test that puts a file there
  // first has to load it itself, as the one for a rejected file does.
  SettingsWindowState window() { return new_settings_window(core::default_settings(), env_of({})); }
};

TEST(SettingsSections, TheStartSectionIsNamedExactly) {
  // The match is exact. A capital, a leading space, an unknown name and an empty value each fall
  // back to General, so a mistyped variable still opens the window.
  const std::vector<std::pair<std::string, SettingsSection>> cases = {
      {"telemetry", SettingsSection::Telemetry},
      {"collector", SettingsSection::Collector},
      {"mcp", SettingsSection::Mcp},
      {"general", SettingsSection::General},
      {"Telemetry", SettingsSection::General},
      {" telemetry", SettingsSection::General},
      {"about", SettingsSection::General},
      {"", SettingsSection::General}};
  for (const auto& [name, section] : cases) {
    const auto state = new_settings_window(core::default_settings(),
                                           env_of({{"TARVELIN_SETTINGS_SECTION", name}}));
    EXPECT_EQ(state.section, section) << "'" << name << "'";
  }
  // Walks the enumerators by number, so they have to run without gaps from 0 to
  // settings_section_count - 1. Name and section are looked up in opposite directions: a section
  // known to only one of the two lookups would come back as another one and fail here.
  for (std::size_t i = 0; i < settings_section_count; ++i) {
    const auto section = static_cast<SettingsSection>(i);
    EXPECT_EQ(settings_section_from_name(settings_section_name(section)), section);
  }
}

TEST(SettingsStartupSection, EachContextOfTheListLeadsWithItsBadge) {
  testing::ShellHeadless h;
  auto state = new_settings_window(core::default_settings(), env_of({}));
  state.section = SettingsSection::Startup;
  std::vector<core::ContextInfo> contexts(2);
  contexts[0].name = "prod-eu";
  contexts[1].name = "cluster-01";
  auto mcp = make_mcp_shell();
  std::vector<ImVec4> boxes;  // min x, min y, max x, max y of each badge's tile
  h.frame([&](platform::ui::Frame& f) {
    // Starts empty on each call, so that the size checked below counts one drawing only, however
    // often the callback runs.
    boxes.clear();
    // The fixed place and width leave room for both chips side by side, which the last two checks
    // rely on.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("settings");
    settings_section_body(state, f, Language::en, SettingsScope{contexts, {}, nullptr, nullptr},
                          *mcp);
    // The badges are found by their colour among the vertices of the current window, so the list
    // has to be read before End(). What a child window draws goes into a list of its own and would
    // not be found here.
    const ImDrawList& draw = *ImGui::GetWindowDrawList();
    for (const auto& context : contexts) {
      // This needs two names whose tiles differ in colour, and nothing else in the window drawn in
      // either colour. With a shared colour each box would span both badges, and its width would
      // miss the 17 points checked below.
      const Rgba tile = context_colours(context.name).tile;
      const ImU32 colour = IM_COL32(tile.r, tile.g, tile.b, tile.a);
      // The box starts inside out, so the first matching vertex sets all four sides. With no match
      // it stays that way and its width is -2e9, which fails the size check.
      ImVec4 box(1e9f, 1e9f, -1e9f, -1e9f);
      for (const ImDrawVert& v : draw.VtxBuffer) {
        if (v.col != colour) continue;
        box = ImVec4(std::min(box.x, v.pos.x), std::min(box.y, v.pos.y), std::max(box.z, v.pos.x),
                     std::max(box.w, v.pos.y));
      }
      boxes.push_back(box);
    }
    ImGui::End();
  });
  ASSERT_EQ(boxes.size(), 2u);
  for (const ImVec4& box : boxes) {
    // The smoothed edge takes half a point inside on each side.
    EXPECT_NEAR(box.z - box.x, 17, 0.6);
    EXPECT_NEAR(box.w - box.y, 17, 0.6);
  }
  EXPECT_FLOAT_EQ(boxes[0].y, boxes[1].y);  // one row
  EXPECT_GT(boxes[1].x, boxes[0].z + 20);   // the first chip lies between them
}

// Each language is named in its own script: with an English interface the
// picker still needs the glyphs of 日本語, 中文 and 한국어, else it shows "???".
TEST(SettingsDisplaySection, TheLanguagePickerBakesTheNamesOfEveryLanguage) {
  // The glyphs come from the system's fonts, so the test needs at least one Japanese candidate on
  // disk besides DejaVu. Without them it is skipped, since a failure would tell about the machine
  // and not about the picker.
  bool cjk_font = false;
  for (const auto& p : font_candidates(Language::ja)) cjk_font = cjk_font || fs::is_regular_file(p);
  if (!cjk_font || !fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
    GTEST_SKIP() << "no CJK font or DejaVu on this system";
  testing::ShellHeadless h;
  ASSERT_TRUE(h.fonts().load(*ImGui::GetIO().Fonts).has_value());
  auto state = new_settings_window(core::default_settings(), env_of({}));
  state.section = SettingsSection::Display;
  auto mcp = make_mcp_shell();
  const auto draw = [&](platform::ui::Frame& f) {
    ImGui::Begin("settings");
    settings_section_body(state, f, Language::en, SettingsScope{}, *mcp);
    ImGui::End();
  };
  // The order matters: the first frame draws the names and so makes their characters known as
  // missing, the rebuild then adds them, and only after that can has_glyph find them. A rebuild
  // that returned false would mean that the picker had asked for nothing new.
  h.frame(draw);
  ASSERT_TRUE(h.fonts().rebuild_if_needed());
  for (const char32_t c : {U'日', U'本', U'語', U'中', U'文', U'한', U'국', U'어'}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    EXPECT_TRUE(h.fonts().has_glyph(platform::ui::FontStyle::Regular, 13, static_cast<ImWchar>(c)));
  }
  // Only those few: the interface stays in English.
  EXPECT_FALSE(h.fonts().has_glyph(platform::ui::FontStyle::Regular, 13, 0x8A2D));  // 設
  // The same frame again needs no further character. A true from the rebuild here would mean that
  // the fonts are built anew for as long as the picker is shown.
  h.frame(draw);
  EXPECT_FALSE(h.fonts().rebuild_if_needed());
}

TEST(SettingsValidation, CanvasTitlesAreTrimmedAndTheFirstUntitledIsNamed) {
  core::AppSettings s = core::default_settings();
  // Two of the four titles are empty once trimmed, at index 1 and index 3. The refusal names index
  // 1, the first of them, counted from 0.
  s.startup_canvases = {{"  Pods  ", {"Pod"}}, {" ", {}}, {"x", {}}, {"", {}}};
  const auto refused = validate_settings(s, AiForm{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (SettingsError{SettingsSection::Startup, std::nullopt, 1}));
  // With both gaps filled the record is accepted, and the trimming shows in the record that comes
  // back: "  Pods  " has become "Pods" and "d\t" has become "d".
  s.startup_canvases[1].title = "b";
  s.startup_canvases[3].title = "d\t";
  const auto accepted = validate_settings(s, AiForm{});
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->startup_canvases[0].title, "Pods");
  EXPECT_EQ(accepted->startup_canvases[3].title, "d");
}

TEST(SettingsValidation, AiConfigurationFromTheForm) {
  // The error field decides how a row is checked: with a text in it only the refusal and its
  // wording count, and the two fields after it are not read.
  struct Case {
    std::string provider, model, url;
    std::uint32_t lines;
    std::string error;  // empty: accepted
    std::optional<std::string> base_url = std::nullopt;
    std::uint32_t saved_lines = 100;
  };
  const std::vector<Case> cases = {
      {"openai_compatible", "gpt", "", 100, "An OpenAI-compatible provider requires a base URL"},
      {"openai_compatible", "gpt", "example.com:8080", 100,
       "Base URL must start with http:// or https://"},
      {"anthropic", "", "https:///", 100, "Base URL is missing a host"},
      {"ollama", "  ", "", 100, "A model name is required for this provider"},
      {"anthropic", "", "", 0, "", std::nullopt, 100},
      {"anthropic", "", "", 9000, "", std::nullopt, 5000},
      {"claude_code", "opus", "https://x.example", 5000, "", std::nullopt, 5000},
      {"openai_compatible", " gpt ", " https://api.example/v1// ", 200, "",
       "https://api.example/v1", 200},
      // The key would cross the network unencrypted.
      {"openai_compatible", "m", "http://api.example/v1", 100,
       "Base URL must use https:// unless the host is this computer (localhost)"},
      {"anthropic", "", "http://user@10.0.0.5:8080", 100,
       "Base URL must use https:// unless the host is this computer (localhost)"},
      {"ollama", "llama3.1", "http://LOCALHOST:11434", 100, "", "http://LOCALHOST:11434", 100},
      {"ollama", "llama3.1", "http://127.0.0.1:11434/", 100, "", "http://127.0.0.1:11434", 100},
      {"ollama", "llama3.1", "http://[::1]:11434", 100, "", "http://[::1]:11434", 100},
      {"openai_compatible", "m", "http://127.0.0.1.evil.example", 100,
       "Base URL must use https:// unless the host is this computer (localhost)"},
      // Ollama is sent no key: a server elsewhere on the network may be plain http.
      {"ollama", "llama3.1", "http://gpu-box.lan:11434", 100, "", "http://gpu-box.lan:11434", 100},
      {"gemini", "", "", 100, "Unknown AI provider 'gemini'"},
  };
  for (const auto& c : cases) {
    const auto got = ai_config_from_form(c.provider, c.model, std::string_view(c.url), c.lines);
    // A refused row ends here: got then holds no configuration, so the reads of base_url and
    // max_context_lines below must not be reached.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.provider << " " << c.url;
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.provider << " " << c.url << ": " << got.error();
    EXPECT_EQ(got->base_url, c.base_url) << c.url;
    EXPECT_EQ(got->max_context_lines, c.saved_lines);
  }
  // Names are trimmed, lower-cased and have hyphens turned into underscores before the lookup, as
  // " Claude-Code " and the 'my_bot' in the error for "My-Bot" show. An empty name means no
  // provider and is no error.
  const std::vector<std::pair<std::string, P>> names = {
      {" Claude-Code ", P::claude_code}, {"OFF", P::none},         {"", P::none},
      {"openai", P::openai_compatible},  {"claude", P::anthropic}, {"ollama", P::ollama}};
  for (const auto& [text, provider] : names)
    EXPECT_EQ(parse_ai_provider(text).value(), provider) << text;
  EXPECT_EQ(parse_ai_provider("My-Bot").error(), "Unknown AI provider 'my_bot'");
}

// Each provider's name goes through the form and settings.json and comes back
// as that provider; its aliases resolve to it; and its catalogue keys exist,
// since they reach tr only through the provider table.
TEST(SettingsValidation, EachProviderNameRoundTripsAndItsKeysExist) {
  // Runs over the table itself, so a provider added to it is covered without a change here.
  for (const core::ai::AiProviderFacts& row : core::ai::ai_provider_table) {
    const std::string name(ai_provider_name(row.provider));
    SCOPED_TRACE(name);
    EXPECT_EQ(parse_ai_provider(name).value(), row.provider);
    core::AppSettings settings = core::default_settings();
    settings.ai.provider = row.provider;
    EXPECT_EQ(core::parse_settings_text(core::settings_to_json_text(settings)).value().ai.provider,
              row.provider);
    for (std::string_view alias : row.aliases) {
      // An empty text parses as P::none, as the test above shows, so an empty alias would fail for
      // the other providers if it were not skipped.
      if (alias.empty()) continue;
      EXPECT_EQ(parse_ai_provider(alias).value(), row.provider) << alias;
    }
    // A provider may leave either key empty. Only the first language of the catalogue is asked, so
    // a text missing from another one does not show here.
    for (std::string_view key : {row.label_key, row.base_url_key}) {
      if (key.empty()) continue;
      EXPECT_TRUE(primary_catalogue().languages[0].contains(key)) << key;
    }
  }
}

TEST_F(SettingsWindow, SaveWritesTheFileAndHandsTheRecordOver) {
  SettingsWindowState state = window();
  EXPECT_FALSE(has_unsaved_settings(state));
  // The edits go to two places: edited holds the record, while the AI fields stay in ai_form as
  // typed until the save checks them. has_unsaved_settings has to look at both.
  state.edited.refresh_interval_ms = 9000;
  state.edited.startup_canvases = {{" Mine ", {"Service", "Pod"}}};
  state.ai_form = {P::ollama, " llama3.1 ", ""};
  EXPECT_TRUE(has_unsaved_settings(state));
  save_settings_window(state, Language::en);
  // The message is streamed only when the check fails, which is when status has a value, so the
  // empty optional is not dereferenced on success.
  ASSERT_FALSE(state.status) << state.status->message;
  const core::AppSettings file = read_back();
  EXPECT_EQ(file.refresh_interval_ms, 9000u);
  EXPECT_EQ(file.startup_canvases,
            (std::vector<core::StartupCanvas>{{"Mine", {"Service", "Pod"}}}));
  EXPECT_EQ(file.ai.model, "llama3.1");
  // The file, saved and edited have to be the same record after a save. The canvas was typed as "
  // Mine " and saved as "Mine": if edited kept the spaces, the window would count as unsaved right
  // after saving.
  EXPECT_EQ(file, state.saved);
  EXPECT_EQ(state.edited, state.saved);
  // The outcome is how the window hands the record over. close is true because everything was
  // saved; the test of the key file has the case where it is false.
  const auto* saved = std::get_if<SettingsSaved>(&state.outcome);
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(saved->close);
  EXPECT_EQ(saved->settings, file);
  EXPECT_FALSE(has_unsaved_settings(state));
}

// A settings.json that did not load is named until a save, which moves it
// aside as settings.json.bad before writing the record in force.
TEST_F(SettingsWindow, ARejectedFileIsNamedUntilASaveKeepsIt) {
  // This is well-formed JSON that lacks a required field, so it is refused for its content. The
  // loader then gives back the default settings together with the problem.
  const std::string rejected = R"({"ai": {"provider": "anthropic", "model": "m"}})";
  fs::create_directories(app_dir());
  test::write_file(settings_file(), rejected);
  core::LoadedSettings loaded = core::load_settings_reporting();
  ASSERT_TRUE(loaded.problem);
  SettingsWindowState state = new_settings_window(loaded.settings, env_of({}));
  state.file_problem = loaded.problem;
  // source: the sentence of the English catalogue, by hand.
  EXPECT_EQ(settings_file_problem_text(Language::en, *state.file_problem),
            settings_file().string() + " was not loaded: " + loaded.problem->reason +
                ". The default settings are in use. The file is kept: the next save moves it to "
                "settings.json.bad.");
  EXPECT_TRUE(loaded.problem->reason.starts_with("missing field `refresh_interval_ms`"))
      << loaded.problem->reason;
  // The defaults in force are also the saved record, so the problem by itself is no unsaved
  // change.
  EXPECT_FALSE(has_unsaved_settings(state));

  // No edit is needed: a save with nothing changed still moves the rejected file aside, its text
  // as it was, and writes the defaults in its place.
  save_settings_window(state, Language::en);
  ASSERT_FALSE(state.status) << state.status->message;
  EXPECT_FALSE(state.file_problem);
  EXPECT_EQ(test::read_file(app_dir() / "settings.json.bad"), rejected);
  EXPECT_EQ(read_back(), core::default_settings());
}

TEST_F(SettingsWindow, RefusedAndFailedSavesLeaveAStatusAndTheEdits) {
  SettingsWindowState state = window();
  state.edited.startup_canvases = {{"a", {}}, {"", {}}, {"c", {}}, {"", {}}};
  save_settings_window(state, Language::en);
  ASSERT_TRUE(state.status);
  // The 1 is the number of the Startup section. The first untitled canvas has index 1 as well, but
  // the message counts from 1 and calls it canvas 2.
  EXPECT_EQ(*state.status, (SettingsStatus{1, "Startup canvas 2 needs a title"}));
  EXPECT_EQ(state.section, SettingsSection::Startup);
  // Validation comes before the first write, so a refused save leaves no file behind.
  EXPECT_FALSE(fs::exists(settings_file()));

  // Clearing the canvases leaves the AI form as the one thing to refuse: plain http to a host
  // other than this computer, for a provider that needs https there. The window moves from Startup
  // to the Ai section with the refusal.
  state.edited.startup_canvases.clear();
  state.ai_form = {P::openai_compatible, "m", "http://api.example"};
  save_settings_window(state, Language::en);
  EXPECT_EQ(state.status->section, static_cast<std::uint8_t>(SettingsSection::Ai));
  EXPECT_EQ(state.section, SettingsSection::Ai);

  // settings.json cannot be written (its directory is a file): no section is named.
  state.ai_form = {};
  fs::remove_all(app_dir());
  test::write_file(app_dir(), "not a directory");
  save_settings_window(state, Language::en);
  ASSERT_TRUE(state.status);
  EXPECT_EQ(state.status->section, no_settings_section);
  EXPECT_TRUE(state.status->message.starts_with("Settings were not saved: "))
      << state.status->message;
  // None of the three attempts hands a record over: the outcome is still empty.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(state.outcome));
  EXPECT_TRUE(has_unsaved_settings(state) || state.status);
}

// Clearing a key that was never stored is no failure; a key that cannot be
// stored leaves settings.json saved, says so, and hands the saved record over.
TEST_F(SettingsWindow, TheKeyFileIsClearedOrReportedApartFromTheSettings) {
  SettingsWindowState state = window();
  // ai_key_input tells three cases apart: no value means that nothing was typed, an empty text
  // asks for the removal of the stored key, and any other text is the key to store. That is why an
  // empty text already counts as an unsaved change.
  state.ai_key_input = "";
  EXPECT_TRUE(has_unsaved_settings(state));
  save_settings_window(state, Language::en);
  EXPECT_FALSE(state.status) << state.status->message;
  // A save that worked resets the input to no value; if it stayed, the window would go on counting
  // as unsaved.
  EXPECT_FALSE(state.ai_key_input);
  EXPECT_FALSE(has_unsaved_settings(state));

  state.ai_key_input = "  sk-test  ";
  save_settings_window(state, Language::en);
  ASSERT_FALSE(state.status) << state.status->message;
  EXPECT_TRUE(state.ai_key_stored);
  // Read back through the loader, which shows that the sealed file opens again and that the spaces
  // around the typed key are gone.
  EXPECT_EQ(core::ai::load_ai_api_key(), "sk-test");
  struct stat info {};
  ASSERT_EQ(::stat((app_dir() / "ai_api_key.enc").c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: reading and writing
  // for the owner, nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  state.ai_key_input = "";
  save_settings_window(state, Language::en);
  EXPECT_FALSE(state.status);
  EXPECT_FALSE(state.ai_key_stored);
  EXPECT_FALSE(fs::exists(app_dir() / "ai_api_key.enc"));

  // A directory where the key file goes: the key cannot be written.
  fs::create_directories(app_dir() / "ai_api_key.enc" / "in-the-way");
  // One save carries two changes and only one can succeed: the theme reaches settings.json, the
  // key does not reach its file.
  state.edited.theme = "light";
  state.ai_key_input = "sk-other";
  save_settings_window(state, Language::en);
  ASSERT_TRUE(state.status);
  EXPECT_EQ(state.status->section, static_cast<std::uint8_t>(SettingsSection::Ai));
  EXPECT_TRUE(state.status->message.starts_with("Settings saved, but the API key was not: "))
      << state.status->message;
  EXPECT_EQ(read_back().theme, "light");
  EXPECT_EQ(state.saved.theme, "light");
  EXPECT_EQ(state.ai_key_input, "sk-other");  // still to be saved
  EXPECT_TRUE(has_unsaved_settings(state));
  const auto* saved = std::get_if<SettingsSaved>(&state.outcome);
  // The record is handed over, since the new theme is already in the file, but close is false: the
  // window stays open with the message and the key still typed.
  ASSERT_NE(saved, nullptr);
  EXPECT_FALSE(saved->close);
  EXPECT_EQ(saved->settings.theme, "light");
}

TEST_F(SettingsWindow, RevertAndTheCloseRequest) {
  // The revert puts the saved theme back on the interface.
  ImGuiContext* context = ImGui::CreateContext();
  SettingsWindowState state = window();
  // With nothing changed the window may close at once, and no dialog is made.
  EXPECT_TRUE(request_settings_close(state, Language::en));
  EXPECT_FALSE(state.discard_dialog);
  // One change in the record and one in the AI form, as the revert has to reset both. With edited
  // alone put back, the model "x" would stay in the form and the window would still count as
  // unsaved.
  state.edited.theme = "contrast";
  state.ai_form.model = "x";
  EXPECT_FALSE(request_settings_close(state, Language::en));
  ASSERT_TRUE(state.discard_dialog);
  EXPECT_EQ(state.discard_dialog->title, "Discard your changes?");
  EXPECT_EQ(state.discard_dialog->id, "settings-discard");
  revert_settings(state);
  EXPECT_EQ(state.edited, state.saved);
  EXPECT_EQ(state.ai_form, ai_form_from(state.saved.ai));
  EXPECT_FALSE(has_unsaved_settings(state));
  ImGui::DestroyContext(context);
}

TEST(SettingsAiSection, ClaudeModelButtonsAndFieldHints) {
  struct Case {
    std::string model;
    bool other_mode;
    ClaudeModelButtons shown;
  };
  // The text is compared trimmed and without regard to case, and an empty one stands for Opus. A
  // full model name matches none of the three names, so Other is lit and the free field is shown.
  const Case cases[] = {
      {"", false, {.opus = true}},
      {"Sonnet ", false, {.sonnet = true}},
      {" HAIKU", false, {.haiku = true}},
      {"claude-opus-5-20261001", false, {.other = true, .free_field = true}},
      // Other clicked while Sonnet is chosen: both stay lit until the text changes.
      {"sonnet", true, {.sonnet = true, .other = true, .free_field = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(claude_model_buttons(c.model, c.other_mode), c.shown);
  }
  EXPECT_EQ(ai_model_hint(core::AiProvider::anthropic), "claude-opus-5");
  EXPECT_EQ(ai_model_hint(core::AiProvider::openai_compatible), "gpt-4o-mini");
  EXPECT_EQ(ai_model_hint(core::AiProvider::ollama), "llama3.1");
  EXPECT_EQ(ai_model_hint(core::AiProvider::none), "");
  EXPECT_EQ(core::ai::default_base_url(core::AiProvider::ollama), "http://localhost:11434");
}

TEST(SettingRows, SliderWidthAndValue) {
  EXPECT_EQ(setting_slider_width(100), 120);
  EXPECT_EQ(setting_slider_width(300), 230);
  EXPECT_EQ(setting_slider_width(1000), 520);
  // Lower end, upper end and step. With a step of 1000 the value goes to the nearest step, 1499.9
  // to 1000 and 1500.5 to 2000, and 70000 is held at 60000. With a step of 0 the fraction is just
  // dropped, so 7.9 gives 7.
  const SliderRange seconds{1000, 60000, 1000};
  EXPECT_EQ(setting_slider_value(1499.9, seconds), 1000u);
  EXPECT_EQ(setting_slider_value(1500.5, seconds), 2000u);
  EXPECT_EQ(setting_slider_value(70000, seconds), 60000u);
  EXPECT_EQ(setting_slider_value(7.9, {7, 90, 0}), 7u);
  // The result is unsigned, and converting a negative or NaN double to an unsigned type is
  // undefined, so both have to be caught before the conversion. NaN needs care of its own: each
  // ordering comparison with it is false, so comparing it with the two ends does not catch it.
  EXPECT_EQ(setting_slider_value(-5, {0, 10, 0}), 0u);
  EXPECT_EQ(setting_slider_value(std::nan(""), {0, 10, 0}), 0u);
}

TEST(CollectorSectionRules, TargetsReviewOrderAndTheRemovalList) {
  core::AppSettings s;
  s.default_contexts = {"a", "b"};
  std::vector<core::ContextInfo> contexts(2);
  contexts[0].name = "x";
  contexts[1].name = "c";
  // scope holds a span over contexts, so the is_current set below is seen without building scope
  // anew. It also means that contexts must not be resized while scope is in use.
  SettingsScope scope{std::span<const core::ContextInfo>(contexts), {}};
  // No context is current, so the defaults are the targets, although neither "a" nor "b" is among
  // the contexts of the scope.
  EXPECT_EQ(collector_targets(s, scope), (std::vector<std::string>{"a", "b"}));
  contexts[1].is_current = true;
  // A current context takes the place of the defaults; it is not added to them.
  EXPECT_EQ(collector_targets(s, scope), (std::vector<std::string>{"c"}));

  const auto entry = [](std::string kind, std::string name) {
    return RemovalReviewEntry{std::move(kind), std::move(name), "", "v1", "uid-" + name};
  };
  std::vector<RemovalReviewEntry> items = {
      entry("Deployment", "d"), entry("RoleBinding", "r1"), entry("Service", "s"),
      entry("PersistentVolumeClaim", "v"), entry("RoleBinding", "r2")};
  std::vector<std::string> shown;
  // The volume claim comes first, then the role bindings, then the rest. Within a group the order
  // of the review stays: r1 before r2, d before s.
  for (const auto& e : removal_display_order(items)) shown.push_back(e.name);
  EXPECT_EQ(shown, (std::vector<std::string>{"v", "r1", "r2", "d", "s"}));

  CollectorRemovalReview some;
  some.entries = items;
  // One context with entries, one with none and one whose review failed. Only the first may reach
  // the removal: the second has nothing to delete, and what the third holds is not known.
  const RemovalReviewReport report = {{"one", some},
                                      {"two", CollectorRemovalReview{}},
                                      {"three", fail("Could not read the history volume: x")}};
  const auto list = removal_list(report);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].context, "one");
  EXPECT_EQ(list[0].review.entries, items);  // every uid travels with the confirmation
}

// Whether there is a history to give access to changes with an install or a
// removal: the team-access part asks again when one ends, not after a check.
TEST_F(SettingsWindow, TeamAccessIsReadAgainWhenAnInstallOrARemovalEnds) {
  using L = CollectorJobLine;
  // The two runs differ in changes_cluster alone, so the difference in the last check comes from
  // that flag.
  for (const bool changes_cluster : {false, true}) {
    SCOPED_TRACE(changes_cluster ? "install or removal" : "check");
    testing::ShellHeadless ui;
    SettingsWindowState state = window();
    state.edited.default_contexts = {"dev"};
    TeamAccessState team;
    team.context = "dev";
    // An answer is there from the start, so the section has no reason to begin a check by itself.
    // Without it a check could start in both runs, and the flag would make no visible difference.
    team.access = core::HistoryAccess{core::HistoryAccess::Absent{}};
    SettingsScope scope;
    scope.team_access = &team;
    // The test keeps the sending end and gives the window the receiving end, so it decides before
    // which frame the job reports.
    auto job = platform::async::make_channel<CollectorJobReport>();
    state.collector_job = CollectorRunning{std::move(job.receiver), changes_cluster};
    const auto draw = [&](platform::ui::Frame& frame) {
      ImGui::Begin("settings-test");
      // Polled before drawing, so that the section finds the finished job in the same frame in
      // which the report is taken.
      poll_settings_jobs(state);
      collector_section(state, frame, Language::en, scope);
      ImGui::End();
    };
    ui.frame(draw);
    EXPECT_EQ(team.access, core::HistoryAccess{core::HistoryAccess::Absent{}});
    ASSERT_TRUE(job.sender.send({L{L::Installed{"dev", "Namespace tarvelin"}}}));
    ui.frame(draw);
    EXPECT_TRUE(std::holds_alternative<CollectorDone>(state.collector_job));
    // Asked again: the check runs, or has already answered (no kubeconfig here).
    const bool asked_again = team.access_job.has_value() ||
                             team.access != core::HistoryAccess{core::HistoryAccess::Absent{}};
    EXPECT_EQ(asked_again, changes_cluster);
  }
}

TEST(CollectorSectionRules, OutcomeLinesAndTheCapturePreset) {
  using L = CollectorJobLine;
  EXPECT_EQ(collector_line_text(Language::en, L{L::Ready{"c", "2/3"}}), "c: 2/3 pod(s) ready");
  EXPECT_EQ(collector_line_text(Language::en,
                                L{L::Waiting{"c", "p/scanner is waiting: ImagePullBackOff"}}),
            "c: not ready: p/scanner is waiting: ImagePullBackOff");
  EXPECT_EQ(collector_line_text(Language::en, L{L::Absent{"c"}}), "c: not installed");
  EXPECT_EQ(collector_line_text(Language::en, L{L::Removed{"c", "Namespace tarvelin"}}),
            "c: removed Namespace tarvelin");
  EXPECT_EQ(collector_line_text(Language::en, L{L::Detail{"1/4"}}), "  1/4");
  EXPECT_EQ(collector_line_text(Language::en, L{L::Error{"boom"}}), "Error: boom");

  const auto review_at_start = [](std::map<std::string, std::string> vars) {
    // The review opens at the start only together with a capture: TARVELIN_CAPTURE must not be
    // empty and TARVELIN_REMOVAL_REVIEW must be exactly "1". Neither "true" nor "01" will do.
    return new_settings_window(core::default_settings(), env_of(std::move(vars))).review_at_start;
  };
  EXPECT_TRUE(review_at_start({{"TARVELIN_CAPTURE", "x.png"}, {"TARVELIN_REMOVAL_REVIEW", "1"}}));
  for (const char* value : {"true", "yes", "01", ""}) {
    EXPECT_FALSE(
        review_at_start({{"TARVELIN_CAPTURE", "x.png"}, {"TARVELIN_REMOVAL_REVIEW", value}}))
        << value;
  }
  EXPECT_FALSE(review_at_start({{"TARVELIN_CAPTURE", ""}, {"TARVELIN_REMOVAL_REVIEW", "1"}}));
  // Empty names and repeats are dropped and the first occurrence keeps its place.
  EXPECT_EQ(distinct_names({"a", "", "b", "a"}), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace tarvelin::app
