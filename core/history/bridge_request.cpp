/*
 * Sends one GET through a Kubernetes port-forward to the history bridge and returns either the
 * body text or a BridgeError. The client is obtained first, then the path and token are checked,
 * and only then is the forward opened and its stream taken. The request is written as plain text
 * on that stream, and one parser reads the answer in two steps, header and then body, under a size
 * limit. Failures on the way come back as error text, while an answer outside 200 to 299 also
 * carries its status code.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/history_access.hpp"
#include "platform/kube/error.hpp"
#include "platform/kube/port_forward.hpp"
#include "platform/text/header_value.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace kube = platform::kube;

// With this completion token a stream operation returns its error code as the first tuple element
// instead of throwing, so each await below is followed by a test of that code.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Origin form: an absolute path with its query, visible ASCII only.
bool valid_request_target(std::string_view path) {
  // The path is pasted unchanged into the request line, where a space would end the target and a
  // line break would end the line. "/runs?limit=5" passes; "runs", "/a b" and a path with raw
  // UTF-8 bytes do not, so callers percent-encode beforehand.
  if (path.empty() || path.front() != '/') return false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

// The port-forward's own error text is preferred because it can name a cause the socket-style code
// cannot; the code's message is used only when that text is empty.
std::string stream_failure(const boost::system::error_code& ec, const kube::PortStream& stream) {
  std::string text = stream.last_error();
  return text.empty() ? ec.message() : text;
}

}  // namespace

// Gives the number followed by its phrase, so 404 becomes "404 Not Found" and an unlisted 599
// becomes "599 <unknown status code>".
std::string http_status_text(unsigned code) {
  // The registered codes only: a server's private code has no phrase.
  static constexpr std::pair<unsigned, std::string_view> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string text = std::to_string(code) + " ";
  for (const auto& [known, phrase] : phrases) {
    if (known == code) return text + std::string(phrase);
  }
  return text + "<unknown status code>";
}

// The strings are taken by value because a coroutine outlives the call expression: copies in its
// frame stay valid across each suspension, where references to a caller's temporaries would not.
boost::asio::awaitable<std::variant<std::string, BridgeError>> bridge_get(std::string context,
                                                                          std::string pod,
                                                                          std::string token,
                                                                          std::string path) {
  auto get_client = client_for_context(context);
  auto client = co_await std::move(get_client);
  if (!client) co_return bridge_error_from_text(std::move(client.error()));

  // Checked before the port-forward, so that nothing is opened for a
  // request that cannot be sent.
  if (!valid_request_target(path)) {
    co_return bridge_error_from_text(
        "Could not build the request: the path is not a valid request target");
  }
  // The token is concatenated into a header line below, where a line break would end the field and
  // begin another one.
  if (!platform::text::header_text_allowed(token, platform::text::HeaderRule::FieldValue)) {
    co_return bridge_error_from_text(
        "Could not build the request: the token holds a byte not allowed in a header value");
  }

  std::vector<std::uint16_t> ports{bridge_port};
  auto open = kube::open_port_forward(*client, std::string(bridge_namespace), pod, ports);
  auto forward = co_await std::move(open);
  if (!forward) {
    // The second field tells a refusal of permission apart from other failures to open the
    // forward.
    co_return BridgeError{
        "Could not open a port-forward to the history bridge: " + kube_error_text(forward.error()),
        kube::is_forbidden(forward.error())};
  }
  std::optional<kube::PortStream> stream = forward->take_stream(bridge_port);
  if (!stream)
    co_return bridge_error_from_text("The port-forward to the history bridge gave no stream");

  std::string request = "GET " + path + " HTTP/1.1\r\n";
  request += "host: tarvelin-collector\r\n";
  request += "authorization: Bearer " + token + "\r\n";
  request += "connection: close\r\n\r\n";
  // The buffer only points at the request string and does not own it, so the string has to stay
  // alive and unchanged until the write completes.
  auto [write_ec, written] = co_await asio::async_write(*stream, asio::buffer(request), use_tuple);
  (void)written;
  if (write_ec) {
    co_return bridge_error_from_text("The history bridge did not answer: " +
                                     stream_failure(write_ec, *stream));
  }

  // Both reads must share this buffer: the header read may already have pulled in the first bytes
  // of the body, and they wait here for the second read.
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The limit has to be set before the header read, since a declared length is compared with it
  // there.
  parser.body_limit(bridge_body_limit);
  auto [head_ec, head_bytes] = co_await http::async_read_header(*stream, buffer, parser, use_tuple);
  (void)head_bytes;
  if (head_ec == http::error::body_limit) {
    // A declared length above the bound fails before any of the body is read.
    co_return bridge_error_from_text(
        "The history bridge's answer could not be read: length limit exceeded");
  }
  if (head_ec) {
    co_return bridge_error_from_text("The history bridge did not answer: " +
                                     stream_failure(head_ec, *stream));
  }
  const unsigned code = parser.get().result_int();
  auto [body_ec, body_bytes] = co_await http::async_read(*stream, buffer, parser, use_tuple);
  (void)body_bytes;
  // A chunked body, or one that ends with the connection, declares no length, so its excess shows
  // only while it is being read.
  if (body_ec) {
    const bool too_long = body_ec == http::error::body_limit;
    co_return bridge_error_from_text(
        "The history bridge's answer could not be read: " +
        (too_long ? std::string("length limit exceeded") : stream_failure(body_ec, *stream)));
  }
  // The whole answer is in the parser by now, so closing the forward loses nothing.
  forward->close();

  std::string body = std::move(parser.get().body());
  // The body is returned byte for byte; only the error path below converts it to valid UTF-8.
  if (code >= 200 && code <= 299) co_return body;

  // An answer of 403 with the body " denied\n" gives "The history bridge answered 403 Forbidden:
  // denied"; a blank body leaves out the colon. The trimmed view points into the converted string,
  // which must therefore outlive it.
  std::string message = "The history bridge answered " + http_status_text(code);
  const std::string readable = platform::text::utf8_lossy(body);
  const std::string_view trimmed = platform::text::trim_white_space(readable);
  if (!trimmed.empty()) message += ": " + std::string(trimmed);
  co_return BridgeError{std::move(message), false, code};
}

}  // namespace tarvelin::core
