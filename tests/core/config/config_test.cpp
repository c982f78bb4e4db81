/*
 * Checks how the TOML configuration text becomes an AppConfig, comparing the embedded text, the
 * asset file, the built-in values and Python's own TOML reader with one another. The varied inputs
 * are nearly all the shipped text with a small edit made by the helpers, so a case shows the
 * effect of that edit alone. They go through parse_app_config, which yields either a record or an
 * error text, while the fallback test uses load_app_config, which returns a record in both cases
 * and reports the outcome in the log. The last test covers the shared record behind app_config().
 * Edits match literal pieces of the asset, so changing a value there can require changing the
 * cases here.
 */
#include "core/config/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/log/log.hpp"
#include "tests/core/python_peer.hpp"

namespace tarvelin::core {
namespace {

// Binary mode keeps line endings as they are, which the byte-for-byte comparison needs. A file
// that cannot be opened gives an empty string, so the failure appears in the caller's comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string k_asset = std::string(TARVELIN_SOURCE_DIR) + "/assets/config.toml";

// Keys must be spelled as in the TOML file, because the result is compared with what tomllib reads
// from it. A key present on only one side makes the objects unequal, so a field added to the asset
// must be added here too.
nlohmann::json to_json(const AppConfig& c) {
  return {
      {"app", {{"identifier", c.app.identifier}, {"log_file_name", c.app.log_file_name}}},
      {"window",
       {{"width_percent", c.window.width_percent}, {"height_percent", c.window.height_percent}}},
      {"refresh",
       {{"interval_ms", c.refresh.interval_ms},
        {"events_interval_ms", c.refresh.events_interval_ms},
        {"metrics_polling_interval_ms", c.refresh.metrics_polling_interval_ms},
        {"graph_refresh_interval_ms", c.refresh.graph_refresh_interval_ms}}},
      {"logs",
       {{"rotation_enabled", c.logs.rotation_enabled},
        {"rotation_on_startup", c.logs.rotation_on_startup},
        {"rotation_max_size_mb", c.logs.rotation_max_size_mb},
        {"rotation_max_age_days", c.logs.rotation_max_age_days},
        {"pod_logs_tail_lines", c.logs.pod_logs_tail_lines},
        {"pod_logs_polling_interval_secs", c.logs.pod_logs_polling_interval_secs}}},
      {"metrics",
       {{"auto_install_metrics_server", c.metrics.auto_install_metrics_server},
        {"retention_period", c.metrics.retention_period}}},
      {"history",
       {{"retention_days", c.history.retention_days},
        {"sample_interval_ms", c.history.sample_interval_ms},
        {"collection_enabled", c.history.collection_enabled}}},
      {"graph",
       {{"show_labels", c.graph.show_labels}, {"max_recent_events", c.graph.max_recent_events}}},
      {"api",
       {{"web_api_url", c.api.web_api_url}, {"telemetry_endpoint", c.api.telemetry_endpoint}}},
      {"update", {{"manifest_url", c.update.manifest_url}}},
      {"collector",
       {{"image_repository", c.collector.image_repository},
        {"pull_secret", c.collector.pull_secret}}},
      {"kubernetes", {{"metrics_server_manifest_url", c.kubernetes.metrics_server_manifest_url}}},
      {"defaults",
       {{"layout", c.defaults.layout},
        {"language", c.defaults.language},
        {"auto_refresh_enabled", c.defaults.auto_refresh_enabled},
        {"pod_logs_streaming_default", c.defaults.pod_logs_streaming_default},
        {"show_request_info", c.defaults.show_request_info},
        {"telemetry_enabled", c.defaults.telemetry_enabled}}},
      {"tray", {{"close_to_tray", c.tray.close_to_tray}}},
  };
}

// The text with the first `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to,
                   std::string text = std::string(embedded_config_text())) {
  // Only the first match changes, and a match may begin inside a longer key: "interval_ms = 2000"
  // would also fit the end of another key that came earlier in the text.
  const auto pos = text.find(from);
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves before replace() would throw on npos.
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos == std::string::npos) return text;
  text.replace(pos, from.size(), to);
  return text;
}

// The shipped text without one [section] and its lines.
std::string without_section(std::string_view name) {
  std::string text(embedded_config_text());
  const auto start = text.find("[" + std::string(name) + "]");
  EXPECT_NE(start, std::string::npos) << name;
  // The section ends at the next line that starts with a bracket, so comments standing just above
  // the following header go with it.
  auto end = text.find("\n[", start);
  // The newline found is erased but the bracket after it stays: in "[a]\nx\n[b]" start is 0 and
  // end is 5, so 6 characters go and "[b]" is left. The last section has no such end and is erased
  // to the end of the text.
  text.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  return text;
}

TEST(Config, ShippedTextMatchesBuiltInAndPythonTomllib) {
  // The bytes held in the program are the asset file's bytes.
  ASSERT_EQ(embedded_config_text(), read_file(k_asset));

  auto parsed = parse_app_config(embedded_config_text());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, builtin_app_config());
  EXPECT_EQ(app_config(), builtin_app_config());

  // source: python3 tomllib reading the same file.
  auto peer = test::run_python(
      "import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1],'rb'))))",
      {k_asset});
  // Must hold before the output is parsed, since json::parse throws on text that is not JSON.
  ASSERT_EQ(peer.status, 0);
  // Key order plays no part in this comparison, but value types do: a boolean does not equal the
  // integer 1.
  EXPECT_EQ(nlohmann::json::parse(peer.out), to_json(builtin_app_config()));

  const std::string text(embedded_config_text());
  EXPECT_TRUE(text.starts_with("# Tarvelin Application Configuration\n"));
  EXPECT_EQ(default_manifest_url(), builtin_app_config().update.manifest_url);
  EXPECT_TRUE(
      builtin_app_config().update.manifest_url.ends_with("/tarvelin-app-releases/latest.json"));
}

struct Case {
  const char* name;
  std::string text;
  std::string error;  // a part of the expected problem; empty when it loads
  // The default does nothing, so a case that expects an error can leave it out and the loop can
  // call it without testing for an empty function.
  std::function<void(const AppConfig&)> check = [](const AppConfig&) {};
};

TEST(Config, StrictReadOfVariedTexts) {
  const Case cases[] = {
      {"empty text names app", "", "missing field `app`"},
      {"tray value is read", edited("close_to_tray = true", "close_to_tray = false"), "",
       [](const AppConfig& c) { EXPECT_FALSE(c.tray.close_to_tray); }},
      {"tray absent", without_section("tray"), "",
       [](const AppConfig& c) { EXPECT_TRUE(c.tray.close_to_tray); }},
      {"update absent", without_section("update"), "",
       [](const AppConfig& c) { EXPECT_EQ(c.update.manifest_url, default_manifest_url()); }},
      {"update without manifest_url",
       edited("manifest_url = \"https://storage.googleapis.com/tarvelin-app-releases/latest.json\"",
              "other = 1"),
       "", [](const AppConfig& c) { EXPECT_EQ(c.update.manifest_url, default_manifest_url()); }},
      {"collector absent", without_section("collector"), "",
       [](const AppConfig& c) { EXPECT_EQ(c.collector, CollectorSection{}); }},
      {"collector without pull_secret keeps it empty",
       edited("image_repository = \"registry.tarvelin.dev/tarvelin-collector\"",
              "image_repository = \"example.org/c\"", edited("pull_secret = \"\"", "")),
       "",
       [](const AppConfig& c) {
         // The inner edit removes the pull_secret line before the outer one changes the
         // repository, so a value that was read and a default meet in the same section.
         EXPECT_EQ(c.collector.image_repository, "example.org/c");
         EXPECT_EQ(c.collector.pull_secret, "");
       }},
      {"collector without image_repository",
       edited("image_repository = \"registry.tarvelin.dev/tarvelin-collector\"", ""),
       "missing field `image_repository`"},
      {"unknown section and key are ignored",
       edited("[app]\n", "[extra]\nx = [1, 2]\n\n[app]\ncolour = \"red\"\n"), "",
       [](const AppConfig& c) { EXPECT_EQ(c, builtin_app_config()); }},
      {"key in other letter case is unknown", edited("interval_ms = 2000", "Interval_ms = 2000"),
       "missing field `interval_ms`"},
      {"section name in other letter case", edited("[window]", "[Window]"),
       "missing field `window`"},
      {"negative u32", edited("width_percent = 80", "width_percent = -1"),
       "invalid value: integer `-1`, expected u32"},
      {"u32 past 32 bits",
       edited("rotation_max_age_days = 30", "rotation_max_age_days = 4294967296"), "expected u32"},
      {"u32 at its maximum",
       edited("rotation_max_age_days = 30", "rotation_max_age_days = 4294967295"), "",
       [](const AppConfig& c) { EXPECT_EQ(c.logs.rotation_max_age_days, 4294967295u); }},
      {"negative u64", edited("interval_ms = 2000", "interval_ms = -5"), "expected u64"},
      {"negative i64 is fine", edited("pod_logs_tail_lines = 100", "pod_logs_tail_lines = -1"), "",
       [](const AppConfig& c) { EXPECT_EQ(c.logs.pod_logs_tail_lines, -1); }},
      {"integer as string", edited("interval_ms = 2000", "interval_ms = \"2000\""),
       "invalid type: string \"2000\", expected u64"},
      {"boolean as integer", edited("auto_refresh_enabled = true", "auto_refresh_enabled = 1"),
       "invalid type: integer `1`, expected a boolean"},
      {"float for an integer", edited("interval_ms = 2000", "interval_ms = 2000.0"),
       "expected u64"},
      {"section as a value", "window = 5\n" + edited("[window]", "[window_old]"),
       "expected struct WindowSection"},
      {"syntax error has a position", edited("[window]", "[window"), "line 11"},
      {"duplicate key", edited("width_percent = 80", "width_percent = 80\nwidth_percent = 81"),
       "line 14"},
      {"type error carries its position", edited("width_percent = 80", "width_percent = \"x\""),
       "line 13, column"},
      {"first problem in text order wins",
       edited("width_percent = 80", "width_percent = -1", edited("interval_ms = 2000", "")),
       "expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_app_config(c.text);
    if (c.error.empty()) {
      // Guards the dereference below; a failure here ends the whole test, so later cases do not
      // run.
      ASSERT_TRUE(parsed) << parsed.error();
      c.check(*parsed);
    } else {
      ASSERT_FALSE(parsed);
      // A substring is enough, which lets a case name only the part of the message it is about.
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
  }
}

TEST(Config, RejectedTextFallsBackToBuiltInValues) {
  platform::log::LogCapture capture;
  const AppConfig loaded = load_app_config(edited("interval_ms = 2000", "interval_ms = 5"));
  // The 5 differs from the shipped 2000, which proves the given text was used and not the built-in
  // values.
  EXPECT_EQ(loaded.refresh.interval_ms, 5u);
  // The text is still valid TOML; only the type is wrong, so the fallback comes from the typed
  // read and not from a syntax error.
  const AppConfig fallback = load_app_config(edited("interval_ms = 2000", "interval_ms = true"));
  EXPECT_EQ(fallback, builtin_app_config());  // nothing of the bad text is kept

  const auto lines = capture.lines();
  // One line per load, in call order; the count must hold before the lines are indexed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"level\":\"INFO\",\"target\":\"tarvelin_core::config\","
                          "\"message\":\"Configuration loaded from config.toml\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"level\":\"WARN\""), std::string::npos) << lines[1];
  // Stops before the line number, so moving the key within the asset does not break the check.
  EXPECT_NE(lines[1].find("\"message\":\"Failed to parse config.toml: TOML parse error at line "),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("expected u64. Using defaults.\"}"), std::string::npos) << lines[1];
}

TEST(Config, ConcurrentFirstReadersShareOneRecord) {
  const AppConfig* seen[4] = {};
  std::vector<std::thread> threads;
  // The capture refers to the array element itself, not to the loop variable, so it stays valid
  // after the iteration ends. Each thread writes its own slot, and no lock is needed.
  for (auto& s : seen) threads.emplace_back([&s] { s = &app_config(); });
  // Joining makes the threads' writes visible to the loop below.
  for (auto& t : threads) t.join();
  // Compares addresses, so separate records with equal values would fail.
  for (auto* s : seen) EXPECT_EQ(s, &app_config());
}

}  // namespace
}  // namespace tarvelin::core
