#pragma once

// One blocking HTTP request through libcurl, for the updater's manifest and
// package and the telemetry events. Failure texts name the kind of failure
// and the address, never a header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace tarvelin::core {

struct WebRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15000};
  std::optional<std::chrono::milliseconds> total_timeout;  // none: no overall limit
  // A transfer that receives nothing for this long fails.
  std::chrono::seconds read_timeout{60};
  // Redirects to https:// only, ten requests in a chain at most; none: not followed.
  bool follow_https_redirects = false;
  std::string ca_file;  // empty: the system's trust store
  // The most an answer kept in memory may hold (a sink takes any length).
  std::size_t max_body = 16 * 1024 * 1024;
};

struct WebAnswer {
  int status = 0;
  std::string body;  // empty when a sink took the body
};

// Receives the body of a 2xx-3xx answer piece by piece; `total` is the
// announced length. False stops the transfer (the request then fails with
// `stopped` set).
using BodySink =
    std::function<bool(std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total)>;

struct WebFailure {
  std::string message;
  bool stopped = false;  // the sink asked to stop
  bool too_large = false;  // the answer was longer than `max_body`
  int status = 0;        // the answer's status when it was 400-599
  std::string body;      // that answer's body
};

// Statuses from 400 to 599 fail; the rest is answered.
std::expected<WebAnswer, WebFailure> perform_web_request(const WebRequest& request,
                                                         const BodySink& sink = {});

// "404 Not Found", "599" for a code without a standard phrase.
std::string status_text(int status);
// The standard reason phrase, empty when the code has none.
std::string_view reason_phrase(int status);

}  // namespace tarvelin::core
