#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::platform::kube {

// What went wrong, for callers that branch; never search `text`.
enum class KubeErrorKind {
  Api,        // the API server answered with an error status
  Connect,    // no connection (refused, unreachable, DNS, proxy)
  Tls,        // handshake, certificate or key problem
  Timeout,    // connect or stall time-out
  Decode,     // the answer was not what the request expects
  Config,     // the connection configuration cannot be used
  Auth,       // credentials could not be obtained (exec plugin, token file)
  Cancelled,  // the caller dropped the request
  Invalid,    // refused before any request (bad name, namespace or path)
  TooLarge,   // the answer exceeded the body size limit
};

// The Kubernetes `Status` object of an error answer. `metadata` and
// `details` hold the compact JSON texts of those members ("{}" when absent).
struct ApiStatus {
  std::string status;
  int code = 0;
  std::string message;
  std::string reason;
  std::string metadata = "{}";
  std::string details = "{}";
};

struct KubeError {
  KubeErrorKind kind = KubeErrorKind::Connect;
  int http_status = 0;              // 0 when no HTTP answer arrived
  std::string reason;               // Status reason ("NotFound"), or one derived from the HTTP code
  std::string message;              // Status message, or the body of a non-Status error answer
  std::optional<ApiStatus> status;  // present when the answer body was a Status
  std::string body;                 // the raw answer body when it was not a Status (capped)
  std::string text;                 // display text; never holds a credential
};

template <class T>
using KubeResult = std::expected<T, KubeError>;

inline std::unexpected<KubeError> kube_fail(KubeError error) {
  return std::unexpected<KubeError>(std::move(error));
}

KubeError make_error(KubeErrorKind kind, std::string text);

// An error for an HTTP answer with status >= 400: decodes a Status body when
// there is one, else keeps the body as the message.
KubeError api_error_from_answer(int http_status, std::string_view body);

// A failure as the user reads it: the API server's own message as a sentence
// (capital first letter, closing full stop); any other failure, or a refusal
// without a message, as the client words it.
std::string error_sentence(const KubeError& error);

// "ApiError: {message}: {reason} ({status fields})".
std::string api_error_text(const ApiStatus& status);

// "{message} (HTTP {code})" for an API status error; the display text otherwise.
std::string kube_error_message(const KubeError& error);

// The reason the API server would give for a bare HTTP status ("NotFound" for 404).
std::string reason_for_http_status(int http_status);

// The API server's own answer that the object is not there, or that the
// caller may not do this: from the HTTP status or the Status reason. A
// missing context or credential plugin is neither.
bool is_not_found(const KubeError& error);
bool is_forbidden(const KubeError& error);

// HTTP 409: the name is taken ("AlreadyExists") or the object changed since
// it was read (a uid or resourceVersion precondition failed).
bool is_conflict(const KubeError& error);

// HTTP 410: the continue token or resource version is gone from the
// server's history; list again from the start.
bool is_expired(const KubeError& error);

}  // namespace tarvelin::platform::kube
