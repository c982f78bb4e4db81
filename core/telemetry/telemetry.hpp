#pragma once

// Opt-in telemetry: the two event records, their JSON form, the country
// lookup and the delivery to the web API. Nothing here runs unless a
// TelemetryConfig exists, which only happens when the user turned it on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarvelin::core {

inline constexpr std::string_view telemetry_log_target = "tarvelin_app::telemetry";

struct TelemetryConfig {
  std::string base_url;
  std::string api_key;
  std::string machine_id;  // 64 lowercase hex digits
  std::string session_id;  // version-4 UUID
  std::string endpoint = "/api/v1/telemetry";
  std::string ca_file;  // empty: the system's trust store
};

using TelemetryTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct TelemetryEvent {
  std::string event_type;
  TelemetryTime timestamp{};
  std::string machine_id;
  std::string session_id;
  std::optional<std::string> country;
  std::optional<std::string> os_name;
  std::optional<std::string> os_version;
  std::optional<std::string> cpu_brand;
  std::optional<std::uint32_t> cpu_cores;
  std::optional<double> memory_total_gb;
  std::optional<double> disk_total_gb;
  std::optional<std::uint32_t> cluster_count;
  std::optional<std::uint32_t> namespace_count;
  std::optional<std::uint32_t> pod_count;
  std::optional<std::string> cluster_size;
};

struct ErrorEvent {
  TelemetryTime timestamp{};
  std::string machine_id;
  std::string session_id;
  std::string severity = "panic";
  std::string error_type = "panic";
  std::string message;
  std::optional<std::string> stacktrace;
  std::optional<std::string> component;
  std::optional<std::string> country;
};

// RFC 3339 in UTC with "Z"; a fraction of 3, 6 or 9 digits only when needed.
std::string format_telemetry_time(TelemetryTime time);
TelemetryTime telemetry_now();

// Compact JSON, keys in a fixed order, absent optional fields left out.
std::string telemetry_json(const TelemetryEvent& event);
std::string telemetry_json(const ErrorEvent& event);

TelemetryEvent new_usage_event(std::string event_type, const TelemetryConfig& config,
                               std::optional<std::string> country);

// "small" to "xxxlarge" by the number of pods.
std::string_view cluster_size_class(std::uint32_t pods);

// The events go only over https, or plain http to this machine itself.
Result<void> check_telemetry_base_url(std::string_view base_url);

// The error report of a crash: where it happened and a digest of its text
// ("sha256:" and 16 hex digits), so that no cluster, object or file name in
// the message leaves the machine.
ErrorEvent panic_error_event(const TelemetryConfig& config, std::string_view message,
                             std::string location);
std::string message_digest(std::string_view message);

// Blocking; each bounded by 10 s. The lookup gives no country on any failure.
std::optional<std::string> lookup_country(const TelemetryConfig& config);
// Logs the outcome at the telemetry target; returns the line it logged.
std::string send_telemetry(const TelemetryConfig& config, const std::string& json);

}  // namespace tarvelin::core
