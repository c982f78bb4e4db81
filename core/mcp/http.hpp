#pragma once

// MCP over HTTP on the loopback interface: the checks every request passes
// before it reaches the dispatcher, and the server that runs them.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/mcp/protocol.hpp"
#include "platform/result.hpp"

namespace tarvelin::core::mcp {

inline constexpr std::size_t http_body_limit = 1048576;

struct HttpServerState {
  std::shared_ptr<McpServerContext> context;
  std::uint16_t port = 0;

  std::string token() const;
  void set_token(std::string token);

 private:
  mutable std::shared_mutex token_mutex_;
  std::string token_;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 200;
  std::optional<std::string> body;  // JSON text; sent with Content-Type application/json
  HttpHeaders headers;              // besides the framing ones
};

HttpAnswer http_error_answer(int status, std::string_view text);
// `id_text`: the request's id as it was sent (see ReadMessage).
HttpAnswer json_http_answer(int status, const std::optional<nlohmann::json>& body,
                            const std::optional<std::string>& id_text = std::nullopt);

// The first value of a header whose bytes are all visible ASCII or tabs.
std::optional<std::string> header_text(const HttpHeaders& headers, std::string_view name);
bool is_local_host_header(const std::optional<std::string>& host, std::uint16_t port);
bool is_local_origin(std::string_view origin);
bool check_bearer_token(const std::optional<std::string>& authorization, std::string_view token);
// Compares SHA-256 digests over all their bytes, so the time taken tells
// nothing of where the texts differ.
bool digest_equal(std::string_view expected, std::string_view presented);
std::optional<HttpAnswer> check_mcp_headers(
    const HttpHeaders& headers, const nlohmann::json& message,
    const std::optional<std::string>& id_text = std::nullopt);
std::optional<std::string> decode_header_value(std::string_view value);

// Steps before the body: path, Host, Origin, method, token. None: read the body.
std::optional<HttpAnswer> check_request_head(const HttpServerState& state, std::string_view method,
                                             std::string_view target, const HttpHeaders& headers);
// The rest, once the whole body (at most the limit) is read.
boost::asio::awaitable<HttpAnswer> answer_request_body(std::shared_ptr<HttpServerState> state,
                                                       HttpHeaders headers, std::string body);

// One listening server. Bound at once, so a port in use is known at start;
// served on the executor until stop() or destruction.
class McpHttpServer {
 public:
  struct Limits {
    std::chrono::seconds header_time{10};  // from connection or last answer to a whole head
    std::chrono::seconds body_time{30};    // for the whole body once the head is in
    std::size_t max_connections = 32;      // more are closed at once
  };

  enum class BindFailure { PortInUse, Other };
  struct StartError {
    BindFailure kind = BindFailure::Other;
    std::string text;
  };

  static std::expected<std::shared_ptr<McpHttpServer>, StartError> start(
      boost::asio::any_io_executor executor, std::shared_ptr<HttpServerState> state, Limits limits);
  static std::expected<std::shared_ptr<McpHttpServer>, StartError> start(
      boost::asio::any_io_executor executor, std::shared_ptr<HttpServerState> state);

  ~McpHttpServer();
  // Closes the listener and every connection, abandoning requests in progress.
  void stop();
  // True while the accept loop runs: a listener whose loop ended is not listening.
  bool accepting() const;
  int open_connections() const;
  const std::shared_ptr<HttpServerState>& state() const;

  struct Impl;

 private:
  explicit McpHttpServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarvelin::core::mcp
