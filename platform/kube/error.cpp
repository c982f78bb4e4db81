/*
 * Builds KubeError values and words them for people. For a failed HTTP answer,
 * api_error_from_answer first tries to decode the body as a Status; failing that, it fills an
 * ApiStatus from the HTTP code and the trimmed body. Both paths go through api_error_text, so the
 * display text has one shape whatever the server or a proxy sent. The wording functions and the
 * predicates work on the finished error, and the predicates look at its kind, HTTP status and
 * reason, not at its text. Nothing is kept between calls.
 */
#include "platform/kube/error.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace tarvelin::platform::kube {
namespace {

using nlohmann::json;

// A non-Status error body (an HTML page from a proxy, say) is kept only up
// to this size; the display text carries less still.
constexpr std::size_t max_kept_body = 64 * 1024;
constexpr std::size_t max_message_in_text = 1024;

// dump throws on invalid UTF-8 by default; the replace handler writes U+FFFD instead, so building
// an error text does not fail on odd bytes. A std::string passed in becomes a JSON string, so it
// comes back quoted and escaped.
std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A member of another type counts as missing, because get<std::string> would throw on it.
std::string string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) return it->get<std::string>();
  return {};
}

std::string trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string cut(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Step back to a UTF-8 boundary so the cut text stays valid.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // The dots come on top of the limit. With limit 1024 and a three-byte character starting at byte
  // 1023, the byte at 1024 is a continuation byte, so the text is cut to 1023 bytes and ends up
  // 1026 long.
  text.resize(end);
  text += "...";
  return text;
}

// Parsing runs with exceptions off: an empty or HTML body gives a discarded value and so nullopt,
// as does JSON whose kind is not Status.
std::optional<ApiStatus> decode_status(std::string_view body) {
  json doc = json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  if (string_member(doc, "kind") != "Status") return std::nullopt;
  ApiStatus status;
  status.status = string_member(doc, "status");
  // A missing or non-integer code stays 0, which api_error_from_answer takes as the sign to use
  // the HTTP status.
  if (auto it = doc.find("code"); it != doc.end() && it->is_number_integer()) {
    status.code = it->get<int>();
  }
  status.message = string_member(doc, "message");
  status.reason = string_member(doc, "reason");
  if (auto it = doc.find("metadata"); it != doc.end() && it->is_object()) {
    status.metadata = json_text(*it);
  }
  if (auto it = doc.find("details"); it != doc.end() && it->is_object()) {
    status.details = json_text(*it);
  }
  return status;
}

}  // namespace

KubeError make_error(KubeErrorKind kind, std::string text) {
  KubeError error;
  error.kind = kind;
  error.text = std::move(text);
  return error;
}

// A code outside the table, such as 502, gives "Unknown", so the result is never empty.
std::string reason_for_http_status(int http_status) {
  switch (http_status) {
    case 400:
      return "BadRequest";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 406:
      return "NotAcceptable";
    case 409:
      return "Conflict";
    case 410:
      return "Expired";
    case 413:
      return "RequestEntityTooLarge";
    case 415:
      return "UnsupportedMediaType";
    case 422:
      return "Invalid";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalError";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "Timeout";
    default:
      return "Unknown";
  }
}

std::string api_error_text(const ApiStatus& status) {
  std::string text = "ApiError: ";
  text += status.message;
  text += ": ";
  text += status.reason;
  text += " (status: ";
  // Plain strings pass through json_text to be quoted; metadata and details already hold JSON text
  // and are appended as they are.
  text += json_text(status.status);
  text += ", code: ";
  text += std::to_string(status.code);
  text += ", message: ";
  text += json_text(cut(status.message, max_message_in_text));
  text += ", metadata: ";
  text += status.metadata;
  text += ", reason: ";
  text += json_text(status.reason);
  text += ", details: ";
  text += status.details;
  text += ")";
  return text;
}

KubeError api_error_from_answer(int http_status, std::string_view body) {
  KubeError error;
  error.kind = KubeErrorKind::Api;
  error.http_status = http_status;
  if (auto status = decode_status(body)) {
    if (status->code == 0) status->code = http_status;
    if (status->reason.empty()) status->reason = reason_for_http_status(http_status);
    error.reason = status->reason;
    error.message = status->message;
    error.text = api_error_text(*status);
    // Moved last, since the lines above still read the decoded status.
    error.status = std::move(status);
    return error;
  }
  error.body =
      cut(std::string(body.substr(0, std::min(body.size(), max_kept_body))), max_kept_body);
  // This status only feeds the display text; error.status stays empty, which tells callers that
  // the body was no Status. An empty body with HTTP 404 gives the message "the server answered
  // HTTP 404" and the reason "NotFound".
  ApiStatus shown;
  shown.status = "Failure";
  shown.code = http_status;
  shown.reason = reason_for_http_status(http_status);
  shown.message = cut(trimmed(body), max_message_in_text);
  if (shown.message.empty())
    shown.message = "the server answered HTTP " + std::to_string(http_status);
  error.reason = shown.reason;
  error.message = shown.message;
  error.text = api_error_text(shown);
  return error;
}

std::string kube_error_message(const KubeError& error) {
  if (error.kind == KubeErrorKind::Api) {
    return error.message + " (HTTP " + std::to_string(error.http_status) + ")";
  }
  return error.text;
}

std::string error_sentence(const KubeError& error) {
  if (error.kind != KubeErrorKind::Api) return error.text;
  std::string_view message = error.message;
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.front())))
    message.remove_prefix(1);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
    message.remove_suffix(1);
  if (message.empty()) return error.text;
  std::string text(message);
  // Only ASCII letters are raised, so a message that starts with a multi-byte character keeps its
  // bytes. The message `pods "a" not found` becomes `Pods "a" not found.`
  if (text.front() >= 'a' && text.front() <= 'z')
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  if (text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

// Either sign is enough, so a Status with the reason "NotFound" counts even when the HTTP code
// differs. is_conflict and is_expired go by the HTTP code alone.
bool is_not_found(const KubeError& error) {
  return error.kind == KubeErrorKind::Api &&
         (error.http_status == 404 || error.reason == "NotFound");
}

bool is_forbidden(const KubeError& error) {
  return error.kind == KubeErrorKind::Api &&
         (error.http_status == 403 || error.reason == "Forbidden");
}

bool is_conflict(const KubeError& error) {
  return error.kind == KubeErrorKind::Api && error.http_status == 409;
}

bool is_expired(const KubeError& error) {
  return error.kind == KubeErrorKind::Api && error.http_status == 410;
}

}  // namespace tarvelin::platform::kube
