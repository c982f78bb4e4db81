/*
 * Checks how telemetry events are built, written as JSON, filled with cluster counts and delivered
 * over HTTP. The tests share one constant config, and those that need another address or key
 * change a copy of it. Counting runs against a fake Kubernetes API, with KUBECONFIG naming one
 * cluster that answers and one that does not. Lookup and delivery go to a local server that is new
 * for each test, so a route must be set before the call it answers, and the requests can be read
 * back afterwards.
 */
#include "core/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config/settings.hpp"
#include "core/telemetry/cluster_counts.hpp"
#include "platform/async/task.hpp"
#include "tests/core/temp_home.hpp"
#include "tests/support/fake_kube.hpp"
#include "tests/support/fake_release_server.hpp"

namespace tarvelin::core {
namespace {

using namespace std::chrono;

// Tests vary only the part below one second, so the expected texts share everything up to the
// seconds.
TelemetryTime at(std::int64_t nanos_after_second) {
  // 2026-12-03T09:15:42Z
  return TelemetryTime(seconds(1796289342)) + nanoseconds(nanos_after_second);
}

// The JSON test below spells out the same 64-letter machine id and the same session id, so a
// change here has to be made there too.
TelemetryConfig make_config() {
  TelemetryConfig c;
  c.base_url = "https://api.example";
  c.api_key = "k";
  c.machine_id = std::string(64, 'a');
  c.session_id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  return c;
}
const TelemetryConfig config = make_config();

// The fraction grows in groups of three digits and takes the shortest group that loses nothing: 0
// ns prints none, 120,000,000 prints .120, 120,500,000 prints .120500 and 123,456,789 needs all
// nine digits.
TEST(TelemetryJson, TimesCarryOnlyTheFractionTheyNeed) {
  EXPECT_EQ(format_telemetry_time(at(0)), "2026-12-03T09:15:42Z");
  EXPECT_EQ(format_telemetry_time(at(120000000)), "2026-12-03T09:15:42.120Z");
  EXPECT_EQ(format_telemetry_time(at(120500000)), "2026-12-03T09:15:42.120500Z");
  EXPECT_EQ(format_telemetry_time(at(123456789)), "2026-12-03T09:15:42.123456789Z");
}

TEST(TelemetryJson, EventsAreCompactWithKeysInOrderAndAbsentFieldsLeftOut) {
  TelemetryEvent usage = new_usage_event("app_start", config, std::nullopt);
  // Overwriting the time with a fixed one lets the whole JSON text be compared.
  usage.timestamp = at(0);
  EXPECT_EQ(telemetry_json(usage),
            R"({"event_type":"app_start","app_version":"0.5.1","os":"linux","arch":"x86_64",)"
            R"("timestamp":"2026-12-03T09:15:42Z","machine_id":")" +
                std::string(64, 'a') + R"(","session_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427"})");
  usage.country = "DE";
  usage.memory_total_gb = 16.0;
  usage.disk_total_gb = 15.6;
  usage.cpu_cores = 8;
  // Two contexts give cluster_count 2, namespaces 3 + 0 and pods 40 + 0; 40 pods are below the
  // limit of 50, hence "small".
  const std::vector<ContextCounts> counts = {{3, 40}, {0, 0}};
  set_cluster_counts(usage, counts);
  const std::string json = telemetry_json(usage);
  // The expected text ends with the closing brace, so these fields must come last and in this
  // order. A whole number of gigabytes keeps its decimal point: 16.0, not 16.
  EXPECT_NE(
      json.find(R"("country":"DE","cpu_cores":8,"memory_total_gb":16.0,"disk_total_gb":15.6,)"
                R"("cluster_count":2,"namespace_count":3,"pod_count":40,"cluster_size":"small"})"),
      std::string::npos)
      << json;

  ErrorEvent error = panic_error_event(config, "index out of range in pod web-1 of /home/ann/x",
                                       "app/shell/frame.cpp:10:5");
  error.timestamp = at(0);
  // ordered_json keeps keys as they stand in the text. The plain json type sorts them by name,
  // which would hide a wrong order.
  const auto parsed = nlohmann::ordered_json::parse(telemetry_json(error));
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"event_type", "app_version", "os", "arch", "timestamp",
                                            "machine_id", "session_id", "severity", "error_type",
                                            "message", "stacktrace", "component"}));
  EXPECT_EQ(parsed["component"], "app/shell/frame.cpp:10:5");
  // Neither the object's nor the user's names leave the machine.
  EXPECT_EQ(parsed["message"], message_digest("index out of range in pod web-1 of /home/ann/x"));
  // The digest has 23 characters in all, fewer than the message it stands for.
  EXPECT_EQ(parsed["message"].get<std::string>().size(), 7u + 16u);
  EXPECT_EQ(parsed["stacktrace"], "disabled backtrace");
}

TEST(TelemetryCounts, SizeClassesAndEmptyKubeconfig) {
  // The pairs sit on both sides of each limit: 49 is still small and 50 is medium, 199 medium and
  // 200 large, and so on up to 5000, where the top class starts.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "small"},      {49, "small"},     {50, "medium"},    {199, "medium"},
      {200, "large"},    {499, "large"},    {500, "xlarge"},   {999, "xlarge"},
      {1000, "xxlarge"}, {4999, "xxlarge"}, {5000, "xxxlarge"}};
  for (auto [pods, expected] : cases) EXPECT_EQ(cluster_size_class(pods), expected) << pods;
  TelemetryEvent e;
  // With no contexts the counts are set to 0 rather than left absent, and 0 pods falls into the
  // smallest class.
  set_cluster_counts(e, {});
  EXPECT_EQ(e.cluster_count, 0u);
  EXPECT_EQ(e.namespace_count, 0u);
  EXPECT_EQ(e.pod_count, 0u);
  EXPECT_EQ(e.cluster_size, "small");
}

TEST(TelemetryDefaults, OptInAndNoBuiltInKey) {
  const char* saved = std::getenv("TARVELIN_WEB_API_KEY");
  // The value is copied because the pointer from getenv may no longer be valid once the variable
  // is removed.
  std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv("TARVELIN_WEB_API_KEY");
  // Read while the variable is unset; otherwise a key in the environment of whoever runs the test
  // could turn up as the default.
  const AppSettings settings = default_settings();
  if (old) ::setenv("TARVELIN_WEB_API_KEY", old->c_str(), 1);
  EXPECT_FALSE(settings.telemetry_enabled);
  EXPECT_EQ(settings.web_api_key, "") << "a key comes only from the build or the environment";
  EXPECT_TRUE(check_telemetry_base_url(settings.web_api_url));
}

TEST(TelemetryAddress, OnlyHttpsLeavesTheMachine) {
  // Plain http is accepted here for the loopback hosts, by name, IPv4 or bracketed IPv6 address,
  // with or without a port.
  for (const char* ok : {"https://api.tarvelin.dev", "http://127.0.0.1:8080", "http://localhost/",
                         "http://[::1]:9/"}) {
    EXPECT_TRUE(check_telemetry_base_url(ok)) << ok;
  }
  // 127.0.0.1.evil.example only begins like the loopback address, so the host has to be compared
  // as a whole and not by its prefix.
  for (const char* bad :
       {"http://api.tarvelin.dev", "http://127.0.0.1.evil.example/", "ftp://x", ""}) {
    EXPECT_FALSE(check_telemetry_base_url(bad)) << bad;
  }
  // Refused before any request: the key would travel in clear.
  TelemetryConfig plain = config;
  // This address lies in a range reserved for documentation, so it is neither https nor loopback.
  plain.base_url = "http://192.0.2.1";
  // Neither call throws: sending reports the refusal in its returned text, the lookup by an empty
  // result.
  EXPECT_TRUE(send_telemetry(plain, "{}").starts_with("Failed to send telemetry: "));
  EXPECT_FALSE(lookup_country(plain));
}

// The temporary home supplies the directory for the kubeconfig files.
class ClusterCounts : public test::TempHome {};

TEST_F(ClusterCounts, EveryContextIsCountedAndAnUnreachableOneAddsNothing) {
  test::FakeKube fake;
  for (const char* ns : {"a", "b"})
    fake.add_object({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
  for (const char* pod : {"p1", "p2", "p3"}) {
    fake.add_object({{"apiVersion", "v1"},
                     {"kind", "Pod"},
                     {"metadata", {{"name", pod}, {"namespace", "a"}}},
                     {"spec", {{"containers", {{{"name", "main"}, {"image", "app:1"}}}}}}});
  }
  const auto up = root() / "up.yaml";
  fake.write_kubeconfig(up.string(), "counted");
  const auto down = root() / "down.yaml";
  test::write_file(down, R"(apiVersion: v1
kind: Config
clusters:
- name: down
  cluster: {server: "https://127.0.0.1:1"}
users:
- name: down
  user: {token: t}
contexts:
- name: down
  context: {cluster: down, user: down}
)");
  // KUBECONFIG may list several files separated by colons, so the contexts of both files are
  // visible at once. The old value returns when this object goes out of scope.
  test::ScopedEnv kubeconfig("KUBECONFIG", up.string() + ":" + down.string());
  platform::async::Runtime runtime{"counts-test", 2};
  const auto counts = platform::async::block_on(
      runtime, count_contexts({"counted", "down", "missing"}, std::chrono::seconds(5)));
  ASSERT_TRUE(counts);
  // Results follow the order of the names asked for. "counted" has namespaces a and b and three
  // pods, "down" refuses the connection and "missing" is in neither file; the last two become
  // zeros instead of failing the whole call.
  EXPECT_EQ(*counts, (std::vector<ContextCounts>{{2, 3}, {0, 0}, {0, 0}}));
  TelemetryEvent e;
  set_cluster_counts(e, *counts);
  // Contexts that gave no counts still count as clusters, so this is 3 although only one answered.
  EXPECT_EQ(e.cluster_count, 3u);
  EXPECT_EQ(e.namespace_count, 2u);
  EXPECT_EQ(e.pod_count, 3u);
  // Past its limit a context adds nothing, whatever it had counted.
  const auto late =
      platform::async::block_on(runtime, count_contexts({"counted"}, std::chrono::milliseconds(0)));
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, (std::vector<ContextCounts>{{0, 0}}));
}

// gtest builds a new fixture object for each test, so requests().at(0) is the first request of
// that test alone.
class TelemetryServer : public ::testing::Test {
 protected:
  // Returns a copy of the config aimed at the server, trusting its CA file. The slashes are
  // appended to the base address to check that they do not reach the request path: with "///" the
  // server still sees /api/v1/geo.
  TelemetryConfig to_server(const std::string& slashes = "") {
    TelemetryConfig c = config;
    c.base_url = server_.url("") + slashes;
    c.ca_file = server_.ca_file();
    return c;
  }
  test::FakeReleaseServer server_;
};

TEST_F(TelemetryServer, TheLookupReadsAnyBodyThatNamesTheCountry) {
  // The body decides, not the status: a 404 whose JSON has country_code still gives DE.
  server_.route("/api/v1/geo", test::answer(404, R"({"country_code":"DE","city":"x"})"));
  EXPECT_EQ(lookup_country(to_server("///")), "DE");
  const auto request = server_.requests().at(0);
  EXPECT_TRUE(request.starts_with("GET /api/v1/geo HTTP/1.1")) << request;
  EXPECT_NE(request.find("X-API-Key: k\r\n"), std::string::npos);
  // The key "country" is not one the lookup reads, so even a 200 gives no result.
  server_.route("/api/v1/geo", test::answer(200, R"({"country":"DE"})"));
  EXPECT_FALSE(lookup_country(to_server()));
  // A list holding one text is also an accepted form of the answer.
  server_.route("/api/v1/geo", test::answer(200, R"(["FR"])"));
  EXPECT_EQ(lookup_country(to_server()), "FR");
  // An answer nested 100,000 deep names no country and takes nothing down.
  server_.route("/api/v1/geo",
                test::answer(200, std::string(100000, '[') + R"("FR")" + std::string(100000, ']')));
  EXPECT_FALSE(lookup_country(to_server()));
}

TEST_F(TelemetryServer, DeliveryLogsItsOutcome) {
  TelemetryConfig c = to_server("/");
  c.api_key = "";
  server_.route("/api/v1/telemetry", test::answer(204, ""));
  EXPECT_EQ(send_telemetry(c, R"({"event_type":"app_start"})"), "Telemetry event sent");
  const auto request = server_.requests().at(0);
  EXPECT_TRUE(request.starts_with("POST /api/v1/telemetry HTTP/1.1")) << request;
  EXPECT_NE(request.find("X-API-Key:"), std::string::npos) << "an empty key is still sent";
  EXPECT_NE(request.find("Content-Type: application/json"), std::string::npos);
  EXPECT_TRUE(request.ends_with(R"({"event_type":"app_start"})")) << request;
  // The text carries the status and its standard phrase; the body "busy" does not appear in it.
  server_.route("/api/v1/telemetry", test::answer(503, "busy"));
  EXPECT_EQ(send_telemetry(c, "{}"), "Telemetry failed with status 503 Service Unavailable");
  // 599 has no registered phrase, so a placeholder takes its place.
  server_.route("/api/v1/telemetry", test::answer(599, ""));
  EXPECT_EQ(send_telemetry(c, "{}"), "Telemetry failed with status 599 <unknown status code>");
}

}  // namespace
}  // namespace tarvelin::core
