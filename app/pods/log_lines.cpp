/*
 * Turns one raw log line into what the logs view shows. format_log_time is the entry point: it
 * cleans the bytes, splits off a leading timestamp and passes the rest to format_json_log_line.
 * That reads a JSON object into message, fields and level, or searches plain text for a request
 * and a level. Both paths share match_request_line and classify_level_word. Nothing is kept
 * between calls except constant patterns and tables built on first use.
 */
#include "app/pods/log_lines.hpp"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

#include "platform/json/bounded_tree.hpp"
#include "platform/text/rfc3339.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {

namespace {

// Matches a severity letter, four digits and a time, as in "E0102 03:04:05". The ^ holds it to the
// start of the text although callers match unanchored.
const re2::RE2& klog_pattern() {
  static const re2::RE2 pattern(R"(^([IWEF])\d{4} \d{2}:\d{2}:\d{2})");
  return pattern;
}

// The level word needs a boundary on both sides, so "level=warn" and "[error]" match but "terror"
// and "information" do not.
const re2::RE2& level_pattern() {
  static const re2::RE2 pattern(
      R"((?i)(?:^|[\s\[\(|:]|level=|lvl=|severity=)(error|err|fatal|critical|crit|panic|warn|warning|info|notice|debug|trace)(?:$|[\s\]\):|,]))");
  return pattern;
}

// Groups are method, path and status. The closing \b keeps a longer number such as 2000 from being
// read as status 200.
const re2::RE2& request_pattern() {
  static const re2::RE2 pattern(
      R"re("(GET|POST|PUT|PATCH|DELETE|HEAD|OPTIONS|CONNECT|TRACE) (\S+) HTTP/[0-9.]+" (\d{3})\b)re");
  return pattern;
}

// Text of a JSON value as a log field: strings as they are, anything else
// as compact JSON.
std::string value_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  // The replace handler matters: by default dump throws on a string that is not valid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Compares exactly, case included. The list covers each key format_json_log_line reads a level
// from, so a level is not repeated among the fields; a level key added there belongs here too.
bool is_dropped_field(std::string_view key) {
  static constexpr std::string_view dropped[] = {
      "ts", "@timestamp", "lvl", "time", "level", "severity", "loglevel", "log.level", "timestamp"};
  for (auto d : dropped)
    if (key == d) return true;
  return false;
}

std::string local_time_of_day(const platform::text::Instant& at) {
  const auto local = platform::text::to_local(at);
  std::int64_t seconds = local.at.seconds + local.utc_offset_seconds;
  std::int64_t of_day = seconds % 86400;
  // The remainder takes the sign of the dividend, so times before 1970 come out negative: -1
  // becomes 86399, shown as 23:59:59.
  if (of_day < 0) of_day += 86400;
  char out[32];
  std::snprintf(out, sizeof out, "%02d:%02d:%02d.%03u", static_cast<int>(of_day / 3600),
                static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60),
                local.at.nanoseconds / 1'000'000);
  return out;
}

// Gives 404 Warn and 503 Error; a status outside 400 to 599 says nothing about the level.
std::optional<LogLevel> level_of_status(std::uint16_t status) {
  if (status >= 500 && status <= 599) return LogLevel::Error;
  if (status >= 400 && status <= 499) return LogLevel::Warn;
  return std::nullopt;
}

}  // namespace

std::string clean_log_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte == 27) {
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        // Scanning starts after the '[' because that byte (91) lies in the range that ends a
        // sequence. In ESC[31m the digits are skipped and 'm' (109) ends it. An unfinished
        // sequence swallows the rest of the line.
        std::size_t j = i + 2;
        while (j < raw.size()) {
          const auto c = static_cast<unsigned char>(raw[j]);
          ++j;
          if (c >= 64 && c <= 126) break;
        }
        i = j;
      } else {
        ++i;
      }
      continue;
    }
    if (byte == '\t') {
      out.push_back('\t');
      ++i;
      continue;
    }
    if (byte < 32 || byte == 127) {
      ++i;
      continue;
    }
    if (byte < 128) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const auto step = platform::text::decode_utf8_step(raw.substr(i));
    // At least one byte is consumed, so the loop moves on even when decoding reports no length.
    const std::size_t length = std::max<std::size_t>(1, step.length);
    // C1 controls (U+0080 to U+009F) go like the C0 ones.
    if (!(step.valid && step.scalar >= 0x80 && step.scalar <= 0x9F)) {
      if (step.valid) {
        out.append(raw.substr(i, length));
      } else {
        // Bad bytes become U+FFFD, which keeps the result valid UTF-8 for the JSON reader and the
        // patterns.
        platform::text::append_utf8(out, platform::text::replacement_character);
      }
    }
    i += length;
  }
  return out;
}

// Ignores ASCII case. The table holds every word and letter the two level patterns can capture; a
// word added to a pattern needs an entry here, or its lines get no level.
std::optional<LogLevel> classify_level_word(std::string_view word) {
  static const std::map<std::string, LogLevel, std::less<>> table = {
      {"e", LogLevel::Error},        {"f", LogLevel::Error},     {"err", LogLevel::Error},
      {"crit", LogLevel::Error},     {"error", LogLevel::Error}, {"fatal", LogLevel::Error},
      {"panic", LogLevel::Error},    {"emerg", LogLevel::Error}, {"alert", LogLevel::Error},
      {"critical", LogLevel::Error}, {"w", LogLevel::Warn},      {"warn", LogLevel::Warn},
      {"warning", LogLevel::Warn},   {"i", LogLevel::Info},      {"info", LogLevel::Info},
      {"notice", LogLevel::Info},    {"d", LogLevel::Debug},     {"t", LogLevel::Debug},
      {"debug", LogLevel::Debug},    {"trace", LogLevel::Debug}, {"verbose", LogLevel::Debug}};
  const auto it = table.find(platform::text::ascii_lowercase(word));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string_view level_tag(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERR";
    case LogLevel::Warn:
      return "WRN";
    case LogLevel::Info:
      return "INF";
    case LogLevel::Debug:
      return "DBG";
  }
  return "";
}

std::optional<RequestMatch> match_request_line(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[4];
  if (!request_pattern().Match(input, 0, input.size(), re2::RE2::UNANCHORED, groups, 4)) {
    return std::nullopt;
  }
  std::uint16_t status = 0;
  for (char c : groups[3]) {
    if (c < '0' || c > '9') return std::nullopt;
    // Builds 404 as 4, 40, 404. The pattern allows exactly three digits, so the value cannot
    // overflow 16 bits.
    status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
  }
  // The groups point into text, so pointer distance gives byte offsets. For "GET /a HTTP/1.1" 404,
  // with its quotes, the method span is 1 to 4 and the status span 18 to 21.
  const auto offset = [&](const re2::StringPiece& piece) {
    return static_cast<std::size_t>(piece.data() - text.data());
  };
  RequestMatch match;
  match.method = std::string(groups[1].data(), groups[1].size());
  match.path = std::string(groups[2].data(), groups[2].size());
  match.method_span = {offset(groups[1]), offset(groups[1]) + groups[1].size()};
  match.status_span = {offset(groups[3]), offset(groups[3]) + groups[3].size()};
  match.status = status;
  return match;
}

ParsedLogLine format_json_log_line(std::string_view text) {
  ParsedLogLine out;
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '{') {
    // The JSON reader keeps the last of repeated keys and sorts keys
    // byte-wise, the order the fields are shown in. A line nested too deep
    // to write its fields back safely is shown as plain text.
    auto value = platform::json::bounded_tree(text.substr(first));
    if (!value.is_discarded() && value.is_object()) {
      static constexpr const char* level_keys[] = {"level", "lvl", "severity", "loglevel",
                                                   "log.level"};
      // The first key present decides, even when its word is unknown and the level stays empty.
      for (const char* key : level_keys) {
        if (auto it = value.find(key); it != value.end()) {
          out.level = classify_level_word(value_text(*it));
          break;
        }
      }
      JsonLogParts parts;
      const char* message_key = nullptr;
      static constexpr const char* message_keys[] = {"msg", "message", "Message", "log"};
      // Only the first key found becomes the message; with both "msg" and "log", "log" stays an
      // ordinary field.
      for (const char* key : message_keys) {
        if (auto it = value.find(key); it != value.end()) {
          parts.message = value_text(*it);
          message_key = key;
          break;
        }
      }
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (message_key != nullptr && it.key() == message_key) continue;
        if (is_dropped_field(it.key())) continue;
        parts.fields.emplace_back(it.key(), value_text(it.value()));
      }
      // These spans count from the start of the message, not of the whole line as in the
      // plain-text case below.
      if (parts.message) out.request = match_request_line(*parts.message);
      out.json = std::move(parts);
      return out;
    }
  }
  out.request = match_request_line(text);
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece group[2];
  // A written level wins over one derived from the status: a request line with status 500 followed
  // by " info" is Info, not Error.
  if (klog_pattern().Match(input, 0, input.size(), re2::RE2::UNANCHORED, group, 2)) {
    out.level = classify_level_word(std::string_view(group[1].data(), group[1].size()));
  } else if (level_pattern().Match(input, 0, input.size(), re2::RE2::UNANCHORED, group, 2)) {
    out.level = classify_level_word(std::string_view(group[1].data(), group[1].size()));
  } else if (out.request) {
    out.level = level_of_status(out.request->status);
  }
  return out;
}

DisplayLogLine format_log_time(std::string_view raw) {
  DisplayLogLine line;
  std::string cleaned = clean_log_text(raw);
  const auto blank = cleaned.find(' ');
  bool stamped = false;
  if (blank != std::string::npos) {
    const std::string_view head(cleaned.data(), blank);
    // The parser also takes a blank between date and time; a timestamp here
    // is one word.
    if (head.find(' ') == std::string_view::npos) {
      if (auto at = platform::text::parse_rfc3339(head)) {
        // Copied because head only views cleaned, which does not outlive this function.
        line.raw_timestamp = std::string(head);
        line.time_text = local_time_of_day(*at);
        line.text = cleaned.substr(blank + 1);
        stamped = true;
      }
    }
  }
  if (!stamped) line.text = std::move(cleaned);
  // Runs once line.text is final, since the spans of a plain-text request are offsets into it.
  line.parsed = format_json_log_line(line.text);
  return line;
}

}  // namespace tarvelin::app
