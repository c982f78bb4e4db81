#pragma once

// One log line as the logs view keeps it: cleaned of control characters and
// terminal colour sequences, its timestamp split off and shown as local time,
// and the rest read once for a level, an HTTP request and JSON fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::app {

enum class LogLevel : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3 };
inline constexpr LogLevel all_log_levels[] = {LogLevel::Error, LogLevel::Warn, LogLevel::Info,
                                              LogLevel::Debug};

struct ByteSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteSpan&) const = default;
};

struct RequestMatch {
  std::string method;
  std::string path;
  ByteSpan status_span;
  ByteSpan method_span;
  std::uint16_t status = 0;
};

struct JsonLogParts {
  std::optional<std::string> message;
  std::vector<std::pair<std::string, std::string>> fields;
};

struct ParsedLogLine {
  std::optional<RequestMatch> request;
  std::optional<JsonLogParts> json;
  std::optional<LogLevel> level;
};

struct DisplayLogLine {
  std::string time_text;  // local "HH:MM:SS.mmm"; empty without a timestamp
  std::string text;       // cleaned, after the timestamp
  std::optional<std::string> raw_timestamp;
  ParsedLogLine parsed;
};

DisplayLogLine format_log_time(std::string_view raw);
ParsedLogLine format_json_log_line(std::string_view text);
std::optional<RequestMatch> match_request_line(std::string_view text);
std::optional<LogLevel> classify_level_word(std::string_view word);

// The tag drawn for a level ("ERR", "WRN", "INF", "DBG").
std::string_view level_tag(LogLevel level);

// Control characters and ESC sequences removed; tabs kept.
std::string clean_log_text(std::string_view raw);

}  // namespace tarvelin::app
