// g++ 12 takes Asio's awaitable frame allocator (its own operator new and
// delete pair) for a mismatch once frames are inlined.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <utility>

#include "core/cluster/k8s_client.hpp"
#include "core/history/bridge_client.hpp"
#include "core/history/bridge_internal.hpp"
#include "platform/kube/port_forward.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace kube = platform::kube;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Origin form: an absolute path with its query, visible ASCII only.
bool valid_request_target(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

// Field values allow tab and the visible bytes; controls and DEL never.
bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string stream_failure(const boost::system::error_code& ec, const kube::PortStream& stream) {
  std::string text = stream.last_error();
  return text.empty() ? ec.message() : text;
}

}  // namespace

std::string http_status_text(unsigned code) {
  std::string text = std::to_string(code) + " ";
  const http::status status = http::int_to_status(code);
  if (status == http::status::unknown) return text + "<unknown status code>";
  return text + std::string(http::obsolete_reason(status));
}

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
    co_return bridge_error_from_text("Could not build the request: the path is not a valid request target");
  }
  if (!valid_header_value(token)) {
    co_return bridge_error_from_text(
        "Could not build the request: the token holds a byte not allowed in a header value");
  }

  std::vector<std::uint16_t> ports{bridge_port};
  auto open = kube::open_port_forward(*client, std::string(bridge_namespace), pod, ports);
  auto forward = co_await std::move(open);
  if (!forward) {
    co_return BridgeError{
        "Could not open a port-forward to the history bridge: " + api_failure_text(forward.error()),
        is_forbidden(forward.error())};
  }
  std::optional<kube::PortStream> stream = forward->take_stream(bridge_port);
  if (!stream) co_return bridge_error_from_text("The port-forward to the history bridge gave no stream");

  std::string request = "GET " + path + " HTTP/1.1\r\n";
  request += "host: tarvelin-collector\r\n";
  request += "authorization: Bearer " + token + "\r\n";
  request += "connection: close\r\n\r\n";
  auto [write_ec, written] = co_await asio::async_write(*stream, asio::buffer(request), use_tuple);
  (void)written;
  if (write_ec) {
    co_return bridge_error_from_text("The history bridge did not answer: " +
                                     stream_failure(write_ec, *stream));
  }

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(bridge_body_limit);
  auto [head_ec, head_bytes] = co_await http::async_read_header(*stream, buffer, parser, use_tuple);
  (void)head_bytes;
  if (head_ec) {
    co_return bridge_error_from_text("The history bridge did not answer: " +
                                     stream_failure(head_ec, *stream));
  }
  const unsigned code = parser.get().result_int();
  auto [body_ec, body_bytes] = co_await http::async_read(*stream, buffer, parser, use_tuple);
  (void)body_bytes;
  if (body_ec) {
    const bool too_long = body_ec == http::error::body_limit;
    co_return bridge_error_from_text("The history bridge's answer could not be read: " +
                                     (too_long ? std::string("length limit exceeded")
                                               : stream_failure(body_ec, *stream)));
  }
  forward->close();

  std::string body = std::move(parser.get().body());
  if (code >= 200 && code <= 299) co_return body;

  std::string message = "The history bridge answered " + http_status_text(code);
  const std::string readable = platform::text::utf8_lossy(body);
  const std::string_view trimmed = platform::text::trim_white_space(readable);
  if (!trimmed.empty()) message += ": " + std::string(trimmed);
  co_return bridge_error_from_text(std::move(message));
}

}  // namespace tarvelin::core
