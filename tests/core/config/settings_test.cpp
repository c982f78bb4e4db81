#include "core/config/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "tests/core/python_peer.hpp"
#include "tests/core/temp_home.hpp"

namespace tarvelin::core {
namespace {

namespace fs = std::filesystem;

// Every member set away from its default, with texts that need escaping.
AppSettings populated() {
  AppSettings s = default_settings();
  s.refresh_interval_ms = 1234;
  s.auto_refresh_enabled = false;
  s.pod_logs_streaming_default = false;
  s.show_request_info = true;
  s.events_refresh_interval_ms = 18446744073709551615ull;
  s.default_layout = "vertical";
  s.startup_canvases = {{"Pods \"main\"", {"Pod", "Deployment"}}, {"", {}}};
  s.default_contexts = {"kind-a", "prod/eu \xe2\x82\xac"};
  s.default_namespaces = {"default"};
  s.window_width_percent = 4294967295u;
  s.window_height_percent = 0;
  s.log_rotation_enabled = false;
  s.log_rotation_on_startup = true;
  s.log_rotation_max_size_mb = 7;
  s.log_rotation_max_age_days = 9;
  s.auto_install_metrics_server = true;
  s.collector_keep_logs = true;
  s.collector_version = "1.2.3";
  s.collector_pull_secret = "regcred";
  s.metrics_retention_period = "7d";
  s.metrics_polling_interval_ms = 1;
  s.graph_refresh_interval_ms = 0;
  s.graph_show_labels = true;
  s.graph_click_focus = false;
  s.language = "ja";
  s.theme = "tab\there\\ line\nbreak \x01 \xe6\x97\xa5\xe6\x9c\xac";
  s.allow_multiple_instances = true;
  s.check_updates_on_startup = false;
  s.web_api_url = "https://example.org/";
  s.web_api_key = "abc_0123456789abcdef0123456789abcdef";
  s.telemetry_enabled = true;
  s.close_to_tray = false;
  s.close_to_tray_hint_shown = true;
  s.history_retention_days = 30;
  s.history_sample_interval_ms = 5000;
  s.history_collection_enabled = false;
  s.ai = {AiProvider::openai_compatible, "gpt", "http://localhost:1234/v1", 500};
  s.mcp = {true, 65535, true, true, {"kind-a"}};
  return s;
}

// The five members a file must hold.
const std::string k_required = R"("refresh_interval_ms": 2000, "auto_refresh_enabled": true, )"
                               R"("pod_logs_streaming_default": true, "show_request_info": false, )"
                               R"("events_refresh_interval_ms": 10000)";

std::string with_required(std::string_view more) {
  return "{" + k_required + (more.empty() ? "" : ", ") + std::string(more) + "}";
}

TEST(SettingsText, RoundTripsByteExactlyInTheFileForm) {
  const struct {
    const char* name;
    AppSettings settings;
  } cases[] = {{"defaults", default_settings()}, {"every member changed", populated()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = settings_to_json_text(c.settings);
    auto parsed = parse_settings_text(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, c.settings);
    EXPECT_EQ(settings_to_json_text(*parsed), text);

    // source: python3 json re-dumping with indent=2 keeps every byte, so the
    // layout is the standard two-space form, members in our order.
    auto peer = test::run_python(
        "import json,sys; v=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
        "sys.stdout.buffer.write(json.dumps(v, indent=2, ensure_ascii=False).encode('utf-8'))",
        {}, text);
    ASSERT_EQ(peer.status, 0);
    EXPECT_EQ(peer.out, text);
  }
}

TEST(SettingsText, MembersInFileOrder) {
  // source: the member table of the settings file, by hand.
  const std::vector<std::string> order = {"refresh_interval_ms",
                                          "auto_refresh_enabled",
                                          "pod_logs_streaming_default",
                                          "show_request_info",
                                          "events_refresh_interval_ms",
                                          "default_layout",
                                          "startup_canvases",
                                          "default_contexts",
                                          "default_namespaces",
                                          "window_width_percent",
                                          "window_height_percent",
                                          "log_rotation_enabled",
                                          "log_rotation_on_startup",
                                          "log_rotation_max_size_mb",
                                          "log_rotation_max_age_days",
                                          "auto_install_metrics_server",
                                          "collector_keep_logs",
                                          "collector_version",
                                          "collector_pull_secret",
                                          "metrics_retention_period",
                                          "metrics_polling_interval_ms",
                                          "graph_refresh_interval_ms",
                                          "graph_show_labels",
                                          "graph_click_focus",
                                          "language",
                                          "theme",
                                          "allow_multiple_instances",
                                          "check_updates_on_startup",
                                          "web_api_url",
                                          "web_api_key",
                                          "telemetry_enabled",
                                          "close_to_tray",
                                          "close_to_tray_hint_shown",
                                          "history_retention_days",
                                          "history_sample_interval_ms",
                                          "history_collection_enabled",
                                          "ai",
                                          "mcp"};
  const auto value = app_settings_to_json_value(default_settings());
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  EXPECT_EQ(keys, order);
  EXPECT_EQ(value["ai"].dump(),
            R"({"provider":"none","model":"","base_url":null,"max_context_lines":100})");
  EXPECT_EQ(value["mcp"].dump(),
            R"({"http_enabled":false,"http_port":47821,"expose_secret_values":false,)"
            R"("allow_actions":false,"contexts":[]})");
  AppSettings changed = default_settings();
  changed.mcp.contexts.push_back("x");
  EXPECT_NE(app_settings_to_json_value(changed), value);
}

TEST(SettingsText, RejectsWhatTheFileMustNotHold) {
  const struct {
    const char* name;
    std::string text;
    std::string error;  // a part of the reader's message
  } cases[] = {
      {"empty", "", "EOF"},
      {"white space only", " \n\t\r ", "EOF"},
      {"byte-order mark", "\xef\xbb\xbf" + with_required(""), "expected value"},
      {"empty object", "{}", "missing field `refresh_interval_ms`"},
      {"first missing required in order",
       R"({"refresh_interval_ms": 1, "auto_refresh_enabled": true, "show_request_info": true})",
       "missing field `pod_logs_streaming_default`"},
      {"theme null", with_required(R"("theme": null)"), "invalid type: null"},
      {"unknown provider", with_required(R"("ai": {"provider": "gemini"})"),
       "unknown variant `gemini`, expected one of `none`, `anthropic`, `openai_compatible`, "
       "`ollama`, `claude_code`"},
      {"member twice", with_required(R"("language": "en", "language": "fr")"),
       "duplicate field `language`"},
      {"text after the object", with_required("") + " x", "trailing characters"},
      {"second object", with_required("") + "{}", "trailing characters"},
      {"canvas without types", with_required(R"("startup_canvases": [{"title": "a"}])"),
       "missing field `selected_object_types`"},
      {"canvas without both", with_required(R"("startup_canvases": [{}])"),
       "missing field `title`"},
      {"integer with a fraction", R"({"refresh_interval_ms": 2000.0})", "invalid type"},
      {"integer with an exponent", R"({"refresh_interval_ms": 2e3})", "invalid type"},
      {"negative integer", with_required(R"("history_retention_days": -1)"), "invalid value"},
      {"port past 16 bits", with_required(R"("mcp": {"http_port": 70000})"),
       "invalid value: integer `70000`, expected u16"},
      {"u32 past 32 bits", with_required(R"("window_width_percent": 4294967296)"), "expected u32"},
      {"string for a flag", with_required(R"("telemetry_enabled": "true")"), "invalid type"},
      {"list of numbers", with_required(R"("default_contexts": [1])"), "invalid type"},
      {"array form past 38 members",
       "[2000, true, true, false, 10000, \"horizontal\", [], [], [], 80, 80, true, false, 50, 30,"
       " false, false, \"\", \"\", \"1h\", 15000, 60000, false, true, \"en\", \"dark\", false,"
       " true, \"u\", \"k\", false, true, false, 7, 30000, true, {}, {}, 1]",
       "trailing"},
      {"array form short of the required", "[2000, true, true, false]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_settings_text(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
  }
}

TEST(SettingsText, AcceptsTheAlternativeForms) {
  const AppSettings defaults = default_settings();
  const struct {
    const char* name;
    std::string text;
    std::function<void(AppSettings&)> expect;  // turns the defaults into the expected record
  } cases[] = {
      {"only the required five", with_required(""), [](AppSettings&) {}},
      {"unknown member skipped whole",
       with_required(R"("foo": {"deep": [1, {"x": null}]}, "theme": "light")"),
       [](AppSettings& s) { s.theme = "light"; }},
      {"members in any order",
       R"({"theme": "light", "events_refresh_interval_ms": 10000, "show_request_info": false,)"
       R"( "pod_logs_streaming_default": true, "auto_refresh_enabled": true,)"
       R"( "refresh_interval_ms": 2000})",
       [](AppSettings& s) { s.theme = "light"; }},
      {"provider as an object", with_required(R"("ai": {"provider": {"anthropic": null}})"),
       [](AppSettings& s) { s.ai.provider = AiProvider::anthropic; }},
      {"base_url null", with_required(R"("ai": {"base_url": null, "model": "m"})"),
       [](AppSettings& s) { s.ai.model = "m"; }},
      {"base_url set", with_required(R"("ai": {"base_url": "http://h"})"),
       [](AppSettings& s) { s.ai.base_url = "http://h"; }},
      {"array form, the required five", "[3, false, true, false, 10000]",
       [](AppSettings& s) {
         s.refresh_interval_ms = 3;
         s.auto_refresh_enabled = false;
       }},
      {"array form reaching into a nested record",
       "[2000, true, true, false, 10000, \"vertical\", [[\"t\", [\"Pod\"]]]]",
       [](AppSettings& s) {
         s.default_layout = "vertical";
         s.startup_canvases = {{"t", {"Pod"}}};
       }},
      {"array form, all 38 members",
       "[2000, true, true, false, 10000, \"horizontal\", [], [], [], 80, 80, true, false, 50, 30,"
       " false, false, \"\", \"\", \"1h\", 15000, 60000, false, true, \"en\", \"dark\", false,"
       " true, \"u\", \"k\", false, true, false, 7, 30000, true, [\"ollama\", \"\", null], {}]",
       [](AppSettings& s) {
         s.web_api_url = "u";
         s.web_api_key = "k";
         s.ai.provider = AiProvider::ollama;
       }},
      {"escapes, surrogate pairs", with_required(R"("theme": "\u00e9\ud83d\ude00\n\/")"),
       [](AppSettings& s) { s.theme = "\xc3\xa9\xf0\x9f\x98\x80\n/"; }},
      {"zero and huge values kept",
       with_required(R"("graph_refresh_interval_ms": 0,)"
                     R"( "language": "xx", "theme": "")"),
       [](AppSettings& s) {
         s.graph_refresh_interval_ms = 0;
         s.language = "xx";
         s.theme = "";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_settings_text(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    AppSettings expected = defaults;
    c.expect(expected);
    EXPECT_EQ(*parsed, expected);
  }
}

TEST(SettingsText, HostileTextIsRejectedWithAMessage) {
  struct Case {
    const char* name;
    std::string text;
    const char* message_part;
  };
  const std::string deep_unknown =
      "\"foo\": " + std::string(200000, '[') + std::string(200000, ']');
  const std::string deep_known = "\"startup_canvases\": " + std::string(200000, '[');
  const Case cases[] = {
      {"NUL inside a string", with_required(std::string("\"theme\": \"da\0rk\"", 16)),
       "control character"},
      {"NUL after the object", with_required("") + std::string(1, '\0'), "trailing characters"},
      {"a list where a number belongs",
       R"({"refresh_interval_ms": [], "auto_refresh_enabled": true})", "invalid type"},
      {"an object where a list belongs", with_required(R"("default_contexts": {})"),
       "invalid type"},
      {"an integer past 64 bits",
       with_required(R"("log_rotation_max_size_mb": 18446744073709551616)"), "invalid type"},
      {"a number past a double", with_required(R"("window_width_percent": 1e400)"),
       "number out of range"},
      {"a negative width", with_required(R"("window_width_percent": -1)"), "invalid value"},
      {"deep nesting under a known key", with_required(deep_known), ""},
      {"an unterminated string", with_required(R"("theme": "dark)"), "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_settings_text(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_FALSE(parsed.error().empty());
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos) << parsed.error();
  }
  // Deep nesting under an unknown key is skipped without recursion.
  auto skipped = parse_settings_text(with_required(deep_unknown));
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(*skipped, *parse_settings_text(with_required("")));
  // A huge value where one is allowed is kept as written.
  const std::string long_theme(4 << 20, 'x');
  auto parsed = parse_settings_text(with_required("\"theme\": \"" + long_theme + "\""));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->theme, long_theme);
  // Every cut of a saved file is rejected, never half read.
  const std::string whole = settings_to_json_text(populated());
  for (std::size_t size = 0; size < whole.size(); ++size) {
    ASSERT_FALSE(parse_settings_text(whole.substr(0, size))) << "cut at " << size;
  }
}

TEST(SettingsHelpers, CollectorImageAndPullSecret) {
  const std::string repository = app_config().collector.image_repository;
  const struct {
    const char* name;
    std::string version;
    std::string pull_secret;
    std::optional<std::string> image;
    std::optional<std::string> secret;
  } cases[] = {
      {"spaces around the version", "  1.2.3 ", "", repository + ":1.2.3", std::nullopt},
      {"only spaces", "   ", "", std::nullopt, std::nullopt},
      {"unicode spaces",
       "\xc2\xa0"
       "2.0\xe3\x80\x80",
       " regcred\t", repository + ":2.0", "regcred"},
      {"no-break space only secret", "", "\xc2\xa0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings s = default_settings();
    s.collector_version = c.version;
    s.collector_pull_secret = c.pull_secret;
    s.collector_keep_logs = true;
    EXPECT_EQ(collector_image_override(s), c.image);
    const auto options = collector_install_options(s);
    EXPECT_EQ(options.pull_secret, c.secret);
    EXPECT_TRUE(options.keep_logs);
  }
}

class SettingsFile : public test::TempHome {
 protected:
  // The configuration's own load line must not land in a test's capture.
  SettingsFile() { (void)app_config(); }

  fs::path file() { return config_home() / "com.tarvelin.tarvelin-app" / "settings.json"; }
};

TEST_F(SettingsFile, NoFileGivesDefaultsAndLeavesTheDirectory) {
  platform::log::LogCapture capture;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_TRUE(fs::is_directory(file().parent_path()));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"target\":\"tarvelin_core::settings\",\"message\":\"Using default "
                          "settings\""),
            std::string::npos);
}

TEST_F(SettingsFile, SaveThenLoadAndUnknownMembersAreDropped) {
  ASSERT_TRUE(save_settings(populated()));
  EXPECT_EQ(load_settings(), populated());
  EXPECT_EQ(test::read_file(file()), settings_to_json_text(populated()));

  test::write_file(file(), with_required(R"("foo": 1)"));
  AppSettings loaded = load_settings();
  ASSERT_TRUE(save_settings(loaded));
  EXPECT_EQ(test::read_file(file()).find("foo"), std::string::npos);
  EXPECT_FALSE(fs::exists(file().string() + ".bad"));  // that file loaded fine
}

TEST_F(SettingsFile, RejectedFileIsKeptBesideTheFirstSave) {
  const std::string broken = with_required(R"("theme": null)");
  fs::create_directories(file().parent_path());
  test::write_file(file(), broken);
  platform::log::LogCapture capture;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_EQ(test::read_file(file()), broken);  // a load never touches the file
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"level\":\"ERROR\""), std::string::npos);
  EXPECT_NE(lines[0].find("Failed to parse settings: invalid type: null"), std::string::npos);
  EXPECT_NE(lines[1].find("Using default settings"), std::string::npos);

  AppSettings edited = default_settings();
  edited.theme = "light";
  ASSERT_TRUE(save_settings(edited));
  EXPECT_EQ(test::read_file(file().string() + ".bad"), broken);
  EXPECT_EQ(load_settings(), edited);
  // Once the file loads again, later saves leave the kept copy alone.
  edited.theme = "contrast";
  ASSERT_TRUE(save_settings(edited));
  EXPECT_EQ(test::read_file(file().string() + ".bad"), broken);

  // A second rejected file takes the next free number; the first copy stays.
  test::write_file(file(), "\xff\xfe not text");
  EXPECT_EQ(load_settings_reporting().problem->kept, fs::path(file().string() + ".bad.1"));
  ASSERT_TRUE(save_settings(edited));
  EXPECT_EQ(test::read_file(file().string() + ".bad"), broken);
  EXPECT_EQ(test::read_file(file().string() + ".bad.1"), "\xff\xfe not text");
  test::write_file(file(), "{}");
  EXPECT_EQ(load_settings(), default_settings());
  ASSERT_TRUE(save_settings(edited));
  EXPECT_EQ(test::read_file(file().string() + ".bad.1"), "\xff\xfe not text");
  EXPECT_EQ(test::read_file(file().string() + ".bad.2"), "{}");
}

// The recorder loads the settings every round: a rejected file is read and
// reported once, and again only once it changed.
TEST_F(SettingsFile, ARejectedFileIsReportedOncePerChange) {
  fs::create_directories(file().parent_path());
  test::write_file(file(), with_required(R"("theme": null)"));
  platform::log::LogCapture capture;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const LoadedSettings loaded = load_settings_reporting();
    EXPECT_EQ(loaded.settings, default_settings());
    ASSERT_TRUE(loaded.problem);
    EXPECT_NE(loaded.problem->reason.find("invalid type: null"), std::string::npos);
    EXPECT_EQ(loaded.problem->kept, fs::path(file().string() + ".bad"));
    EXPECT_FALSE(read_settings());
  }
  EXPECT_EQ(capture.lines().size(), 2u);  // the rejection and "Using default settings"

  test::write_file(file(), "{\"refresh_interval_ms\": \"soon\"}");
  const LoadedSettings changed = load_settings_reporting();
  ASSERT_TRUE(changed.problem);
  EXPECT_NE(changed.problem->reason.find("invalid type"), std::string::npos);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[2].find("Failed to parse settings: invalid type"), std::string::npos) << lines[2];

  test::write_file(file(), settings_to_json_text(populated()));
  EXPECT_EQ(load_settings(), populated());
}

// What start-up puts on screen: the file and why it did not load, only for
// a file that exists and was rejected.
TEST_F(SettingsFile, ARejectedFileIsReportedWithItsPathAndReason) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> reason;  // none: no problem reported
  };
  const Case cases[] = {
      {"no file", [](const fs::path&) {}, std::nullopt},
      {"a file that loads",
       [](const fs::path& p) { test::write_file(p, settings_to_json_text(populated())); },
       std::nullopt},
      {"only the ai block",
       [](const fs::path& p) {
         test::write_file(p, R"({"ai": {"provider": "anthropic", "model": "m"}})");
       },
       "missing field `refresh_interval_ms`"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is a named pipe, not a regular file"},
      {"not UTF-8", [](const fs::path& p) { test::write_file(p, "\xff{}"); },
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file().parent_path());
    c.make(file());
    const LoadedSettings loaded = load_settings_reporting();
    if (!c.reason) {
      EXPECT_FALSE(loaded.problem) << loaded.problem->reason;
    } else {
      ASSERT_TRUE(loaded.problem);
      EXPECT_EQ(loaded.problem->path, file());
      EXPECT_NE(loaded.problem->reason.find(*c.reason), std::string::npos)
          << loaded.problem->reason;
      EXPECT_EQ(loaded.settings, default_settings());
    }
    fs::remove_all(file().parent_path());
  }
  EXPECT_EQ(rejected_settings_copy("/x/settings.json"), fs::path("/x/settings.json.bad"));
}

TEST_F(SettingsFile, RejectionBeforeTheLogWriterIsLoggedAgainLater) {
  fs::create_directories(file().parent_path());
  test::write_file(file(), "{}");
  EXPECT_EQ(load_settings(), default_settings());  // no log writer yet: the line is lost

  platform::log::LogCapture capture;
  log_deferred_settings_problem();
  log_deferred_settings_problem();  // once only
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Failed to parse settings: missing field `refresh_interval_ms`"),
            std::string::npos)
      << lines[0];
}

TEST_F(SettingsFile, SaveWritesTheFilePrivateAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(save_settings(default_settings()));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const fs::perms bits : {fs::perms(0644), fs::perms::none}) {
    fs::permissions(file(), bits);
    ASSERT_TRUE(save_settings(populated()));
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_settings(), populated());
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(SettingsFile, WhatCannotBeReadIsMovedAsideAtTheNextSave) {
  // Root reads a file of mode 000, so that case only proves itself as a user.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool loads_as_root;
  };
  const Case cases[] = {
      {"a directory",
       [](const fs::path& p) {
         fs::create_directories(p);
         test::write_file(p / "inside", "kept");
       },
       false},
      {"a FIFO, which must not block the load",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"mode 000",
       [](const fs::path& p) {
         test::write_file(p, settings_to_json_text(populated()));
         fs::permissions(p, fs::perms::none);
       },
       true},
      {"a dangling symbolic link", [](const fs::path& p) { fs::create_symlink("nowhere.json", p); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(file().parent_path());
    c.make(file());
    const bool loads = root && c.loads_as_root;
    EXPECT_EQ(load_settings(), loads ? populated() : default_settings());
    AppSettings edited = default_settings();
    edited.theme = "light";
    ASSERT_TRUE(save_settings(edited));
    EXPECT_EQ(load_settings(), edited);
    struct stat st {};
    EXPECT_EQ(::lstat((file().string() + ".bad").c_str(), &st) == 0, !loads);
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    fs::remove_all(file().parent_path());
  }
}

TEST_F(SettingsFile, AHundredMegabyteFileIsRefusedWithoutReadingItAll) {
  fs::create_directories(file().parent_path());
  test::write_file(file(), "{");
  fs::resize_file(file(), 100u << 20);  // sparse: NUL bytes after the brace
  platform::log::LogCapture capture;
  EXPECT_EQ(load_settings(), default_settings());
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Failed to read settings file: the file is larger than 16 MiB"),
            std::string::npos)
      << lines[0];
}

TEST_F(SettingsFile, WebApiKeyFromTheEnvironmentUnlessTheFileHasOne) {
  test::ScopedEnv key("TARVELIN_WEB_API_KEY", "env_00000000000000000000000000000000");
  fs::create_directories(file().parent_path());
  test::write_file(file(), with_required(""));
  AppSettings loaded = load_settings();
  EXPECT_EQ(loaded.web_api_key, "env_00000000000000000000000000000000");
  ASSERT_TRUE(save_settings(loaded));
  EXPECT_NE(test::read_file(file()).find("\"web_api_key\": \"env_0000"), std::string::npos);

  test::write_file(file(), with_required(R"("web_api_key": "own")"));
  EXPECT_EQ(load_settings().web_api_key, "own");

  std::string built_in;
  {
    test::ScopedEnv unset("TARVELIN_WEB_API_KEY", std::nullopt);
    built_in = default_settings().web_api_key;
  }
  test::ScopedEnv empty("TARVELIN_WEB_API_KEY", "");
  EXPECT_EQ(default_settings().web_api_key, "");
  test::ScopedEnv invalid("TARVELIN_WEB_API_KEY", "\xff");
  EXPECT_EQ(default_settings().web_api_key, built_in);
}

// source: python3 json writing a file our loader then reads.
TEST_F(SettingsFile, ReadsWhatPythonWrites) {
  ASSERT_TRUE(save_settings(populated()));
  auto peer = test::run_python(
      "import json,sys; p=sys.argv[1]; v=json.load(open(p))\n"
      "v['theme']='\\u00e9\\U0001F600'; v['ai']['provider']='ollama'\n"
      "json.dump(v, open(p,'w'), indent=4, ensure_ascii=True)",
      {file().string()});
  ASSERT_EQ(peer.status, 0);
  AppSettings expected = populated();
  expected.theme = "\xc3\xa9\xf0\x9f\x98\x80";
  expected.ai.provider = AiProvider::ollama;
  EXPECT_EQ(load_settings(), expected);
}

TEST_F(SettingsFile, DirectoriesFollowTheXdgVariables) {
  const struct {
    const char* name;
    std::optional<std::string> config;  // XDG_CONFIG_HOME
    std::optional<std::string> data;    // XDG_DATA_HOME
    fs::path app;                       // relative to the temporary root
    fs::path logs;
  } cases[] = {
      {"absolute variables", "/x/cfg", "/x/d", "x/cfg/com.tarvelin.tarvelin-app",
       "x/d/com.tarvelin.tarvelin-app/logs"},
      {"relative variables are ignored", "cfg", "d", "home/.config/com.tarvelin.tarvelin-app",
       "home/.local/share/com.tarvelin.tarvelin-app/logs"},
      {"empty variables are ignored", "", "", "home/.config/com.tarvelin.tarvelin-app",
       "home/.local/share/com.tarvelin.tarvelin-app/logs"},
      {"unset variables", std::nullopt, std::nullopt, "home/.config/com.tarvelin.tarvelin-app",
       "home/.local/share/com.tarvelin.tarvelin-app/logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rooted = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (v && v->starts_with('/')) return (root() / v->substr(1)).string();
      return v;
    };
    test::ScopedEnv config("XDG_CONFIG_HOME", rooted(c.config));
    test::ScopedEnv data("XDG_DATA_HOME", rooted(c.data));
    auto dir = app_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, root() / c.app);
    EXPECT_TRUE(fs::is_directory(*dir));
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(app_dir(), dir);  // a second call succeeds the same way
    EXPECT_EQ(settings_path(), *dir / "settings.json");
    EXPECT_EQ(log_dir(), root() / c.logs);
    EXPECT_FALSE(fs::exists(root() / c.logs));
    fs::remove_all(*dir);
  }
  // settings_path makes the directory it names when it is missing.
  auto path = settings_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::is_directory(path->parent_path()));
}

TEST_F(SettingsFile, RegularFileWhereTheDirectoryBelongs) {
  test::write_file(config_home() / "com.tarvelin.tarvelin-app", "x");
  auto dir = app_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Failed to create app directory: File exists");
  // settings_path can examine the name, so it makes nothing and answers.
  EXPECT_EQ(settings_path(), config_home() / "com.tarvelin.tarvelin-app" / "settings.json");
  EXPECT_EQ(load_settings(), default_settings());
  auto saved = save_settings(default_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory");
}

}  // namespace
}  // namespace tarvelin::core
