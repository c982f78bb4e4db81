/*
 * Builds telemetry events, turns them into JSON and exchanges them with the web API over blocking
 * HTTP. new_usage_event and panic_error_event fill a record from the config, telemetry_json
 * serializes it, and send_telemetry posts the resulting text. Both network calls first pass the
 * base address through check_telemetry_base_url, so a refused address gets no request. Failures
 * come back as an empty country or a log line.
 */
#include "core/telemetry/telemetry.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <ctime>

#include "core/config/config.hpp"
#include "platform/http/client.hpp"
#include "platform/json/bounded_tree.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view os_text = "linux";
constexpr std::string_view arch_text = "x86_64";

// The paths appended later begin with a slash, so a base ending in one or more would otherwise
// give a doubled slash.
std::string trimmed_base(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
void put_common(Json& j, std::string_view type, TelemetryTime time, const std::string& machine,
                const std::string& session) {
  j["event_type"] = type;
  j["app_version"] = application_version;
  j["os"] = os_text;
  j["arch"] = arch_text;
  j["timestamp"] = format_telemetry_time(time);
  j["machine_id"] = machine;
  j["session_id"] = session;
}

// An absent value adds no key at all, not a null.
template <class T>
void put(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

std::string host_of(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with("[")) return std::string(url.substr(1, url.find(']') - 1));
  return std::string(url.substr(0, url.rfind(':')));
}

}  // namespace

TelemetryTime telemetry_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string format_telemetry_time(TelemetryTime time) {
  // floor rounds down even before 1970, where a plain cast would round towards zero and leave a
  // negative fraction.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto nanos = (time - seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Picks the shortest of the three widths that loses nothing: 250,000,000 ns gives ".250",
  // 1,500,000 gives ".001500" and 1,500 gives ".000001500".
  if (nanos != 0) {
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  return out + "Z";
}

std::string telemetry_json(const TelemetryEvent& e) {
  Json j;
  put_common(j, e.event_type, e.timestamp, e.machine_id, e.session_id);
  put(j, "country", e.country);
  put(j, "os_name", e.os_name);
  put(j, "os_version", e.os_version);
  put(j, "cpu_brand", e.cpu_brand);
  put(j, "cpu_cores", e.cpu_cores);
  put(j, "memory_total_gb", e.memory_total_gb);
  put(j, "disk_total_gb", e.disk_total_gb);
  put(j, "cluster_count", e.cluster_count);
  put(j, "namespace_count", e.namespace_count);
  put(j, "pod_count", e.pod_count);
  put(j, "cluster_size", e.cluster_size);
  // With replace, bytes that are not valid UTF-8 become the replacement character; the default
  // handler would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string telemetry_json(const ErrorEvent& e) {
  Json j;
  put_common(j, "error_report", e.timestamp, e.machine_id, e.session_id);
  j["severity"] = e.severity;
  j["error_type"] = e.error_type;
  j["message"] = e.message;
  put(j, "stacktrace", e.stacktrace);
  put(j, "component", e.component);
  put(j, "country", e.country);
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The machine and cluster fields stay absent, and so out of the JSON, until the caller fills them,
// for instance with set_cluster_counts.
TelemetryEvent new_usage_event(std::string event_type, const TelemetryConfig& config,
                               std::optional<std::string> country) {
  TelemetryEvent e;
  e.event_type = std::move(event_type);
  e.timestamp = telemetry_now();
  e.machine_id = config.machine_id;
  e.session_id = config.session_id;
  e.country = std::move(country);
  return e;
}

// The upper bounds are exclusive: 49 pods are "small", 50 are "medium", and 5000 is the first
// "xxxlarge".
std::string_view cluster_size_class(std::uint32_t pods) {
  if (pods < 50) return "small";
  if (pods < 200) return "medium";
  if (pods < 500) return "large";
  if (pods < 1000) return "xlarge";
  if (pods < 5000) return "xxlarge";
  return "xxxlarge";
}

Result<void> check_telemetry_base_url(std::string_view base_url) {
  if (base_url.starts_with("https://")) return {};
  if (base_url.starts_with("http://")) {
    const std::string host = host_of(base_url);
    in_addr v4{};
    const bool loopback_v4 =
        ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
    if (host == "localhost" || host == "::1" || loopback_v4) return {};
    return fail("telemetry is sent only over https:// to another machine, not to " +
                std::string(base_url));
  }
  return fail("telemetry needs an https:// address, not " + std::string(base_url));
}

std::string message_digest(std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(message.data(), message.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex = "sha256:";
  // Eight of the 32 digest bytes are kept. Equal messages give equal digests, so repeated crashes
  // can be matched without their text.
  for (unsigned int i = 0; i < 8 && i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// severity and error_type keep their "panic" defaults, and country stays absent.
ErrorEvent panic_error_event(const TelemetryConfig& config, std::string_view message,
                             std::string location) {
  ErrorEvent e;
  e.timestamp = telemetry_now();
  e.machine_id = config.machine_id;
  e.session_id = config.session_id;
  e.message = message_digest(message);
  // A captured trace names the files of this machine; it stays in the log.
  e.stacktrace = "disabled backtrace";
  e.component = std::move(location);
  return e;
}

std::optional<std::string> lookup_country(const TelemetryConfig& config) {
  // The request carries the API key in a header, so the address is checked before anything is
  // sent.
  if (!check_telemetry_base_url(config.base_url)) return std::nullopt;
  platform::http::Request get;
  get.url = trimmed_base(config.base_url) + "/api/v1/geo";
  get.headers = {{"X-API-Key", config.api_key}};
  get.total_timeout = std::chrono::seconds(10);
  get.connect_timeout = std::chrono::seconds(10);
  get.ca_file = config.ca_file;
  auto answer = platform::http::fetch(get);
  // Any status: an error page that still names the country counts.
  std::string text;
  if (answer) {
    text = std::move(answer->body);
  } else if (answer.error().status != 0) {
    text = std::move(answer.error().body);
  } else {
    // Status 0 means that no HTTP answer arrived, so there is no body to read.
    return std::nullopt;
  }
  // Text that is not JSON, or nests too deep to take apart, is no Geo answer.
  const nlohmann::json answered = platform::json::bounded_tree(text);
  // A pointer avoids copying the tree. Accepted are an object with a string country_code, a bare
  // string, or either one inside a one-element array: [{"country_code":"DE"}] gives "DE".
  const nlohmann::json* j = &answered;
  if (j->is_array() && j->size() == 1) j = &(*j)[0];
  // contains has to come first: on a const object, operator[] requires the key to exist.
  if (j->is_object() && j->contains("country_code") && (*j)["country_code"].is_string())
    return (*j)["country_code"].get<std::string>();
  if (j->is_string()) return j->get<std::string>();
  return std::nullopt;
}

// Makes a single attempt with no retry. Failures are logged as warnings and success at debug
// level.
std::string send_telemetry(const TelemetryConfig& config, const std::string& json) {
  std::string line;
  if (auto ok = check_telemetry_base_url(config.base_url); !ok) {
    line = "Failed to send telemetry: " + ok.error();
    platform::log::log_warn(telemetry_log_target, "{}", line);
    return line;
  }
  platform::http::Request post;
  post.method = "POST";
  // endpoint must bring its own leading slash, because trimmed_base has removed the one at the end
  // of the base.
  post.url = trimmed_base(config.base_url) + config.endpoint;
  post.headers = {{"X-API-Key", config.api_key}, {"Content-Type", "application/json"}};
  post.body = json;
  post.total_timeout = std::chrono::seconds(10);
  post.connect_timeout = std::chrono::seconds(10);
  post.ca_file = config.ca_file;
  auto answer = platform::http::fetch(post);
  if (!answer && answer.error().status == 0) {
    line = "Failed to send telemetry: " + answer.error().message;
    platform::log::log_warn(telemetry_log_target, "{}", line);
  } else {
    // An error with a nonzero status is still an answer from the server, so it is reported by its
    // code like a plain response.
    const int status = answer ? answer->status : answer.error().status;
    if (status < 200 || status > 299) {
      auto phrase = platform::http::reason_phrase(status);
      line = "Telemetry failed with status " + std::to_string(status) + " " +
             (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
      platform::log::log_warn(telemetry_log_target, "{}", line);
    } else {
      line = "Telemetry event sent";
      platform::log::log_debug(telemetry_log_target, "{}", line);
    }
  }
  return line;
}

}  // namespace tarvelin::core
