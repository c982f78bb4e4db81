#pragma once

// The outbound HTTP(S) client: one blocking request through libcurl, for the
// AI providers' streams, the updater's manifest and package and the
// telemetry events. Proxies come from the environment as libcurl reads it
// (http_proxy, https_proxy, no_proxy); peers are verified against the
// system's trust store or the given CA file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::platform::http {

struct Request {
  std::string method = "GET";  // or "POST", which sends `body`
  std::string url;
  // A header with an empty value is sent as an empty header.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string user_agent;  // empty: no User-Agent header
  std::chrono::milliseconds connect_timeout{15000};
  std::optional<std::chrono::milliseconds> total_timeout;  // none: no overall limit
  // A transfer that receives nothing for this long fails.
  std::chrono::seconds idle_timeout{60};
  // Redirects to https:// only, ten requests in a chain at most; none: not followed.
  bool follow_https_redirects = false;
  std::string ca_file;  // empty: the system's trust store
  // A header with a line break fails the request instead of going out.
  bool refuse_header_breaks = true;
  // The most an answer kept in memory by fetch() may hold (a sink takes any length).
  std::size_t max_body = 16 * 1024 * 1024;
};

// [SECTION] One transfer, its body handed over as it arrives

// A piece of the body as it arrives, with the answer's status and its
// announced length.
struct Piece {
  int status = 0;
  std::span<const std::uint8_t> bytes;
  std::optional<std::uint64_t> total;
};
// False stops the transfer.
using Receiver = std::function<bool(const Piece& piece)>;
// True once the transfer should stop; asked while it runs.
using CancelCheck = std::function<bool()>;

enum class Fault {
  none,
  no_client,      // libcurl gave no handle
  out_of_memory,  // the header list could not grow
  header_break,   // a header carries a line break (refuse_header_breaks)
  malformed_url,
  redirect,   // too many redirects, or one to a scheme not allowed
  broken,     // the connection broke, the body was unreadable or the receiver stopped it
  timed_out,  // a connect, idle or total deadline passed
  cancelled,  // the cancel check asked to stop
  other,      // refused peer, unknown host and the rest
};

struct Outcome {
  Fault fault = Fault::none;
  // The answer's status, 0 before one arrived.
  int status = 0;
  // The code of the latest status line read, a proxy's answer and an
  // interim 1xx included; 0 before any.
  int status_line = 0;
  std::string detail;  // libcurl's sentence for the fault
};

Outcome perform(const Request& request, const Receiver& receive, const CancelCheck& cancelled = {});

// [SECTION] One request, its body kept or handed to a sink

struct Answer {
  int status = 0;
  std::string body;  // empty when a sink took the body
};

// Receives the body of a 2xx-3xx answer piece by piece; `total` is the
// announced length. False stops the transfer (the request then fails with
// `stopped` set).
using BodySink =
    std::function<bool(std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total)>;

// Failure texts name the kind of failure and the address, never a header.
struct Failure {
  std::string message;
  bool stopped = false;    // the sink asked to stop
  bool too_large = false;  // the answer was longer than `max_body`
  int status = 0;          // the answer's status when it was 400-599
  std::string body;        // that answer's body
};

// Statuses from 400 to 599 fail; the rest is answered.
std::expected<Answer, Failure> fetch(const Request& request, const BodySink& sink = {});

// "404 Not Found", "599" for a code without a standard phrase.
std::string status_text(int status);
// The standard reason phrase, empty when the code has none.
std::string_view reason_phrase(int status);

}  // namespace tarvelin::platform::http
