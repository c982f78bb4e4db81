/*
 * Serves MCP's JSON-RPC over HTTP on loopback with Beast coroutines. start binds the port and
 * spawns accept_loop, which registers a socket in the slot list and spawns serve_connection for
 * it. That coroutine checks the request head before it reads a body, then passes the body to
 * answer_request_body and on to handle_jsonrpc_message. The loop and the connections share Impl by
 * shared_ptr, so it lives until the last of them ends. Where both of its mutexes are held, `mutex`
 * is taken before `slots_mutex`.
 */
#include "core/mcp/http.hpp"

// Index of this file
// [SECTION] State
// [SECTION] Checks
// [SECTION] Server

#include <openssl/sha.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <mutex>

#include "platform/async/task.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::core::mcp {

using nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// [SECTION] State

std::string HttpServerState::token() const {
  // Returns a copy made under the lock, as set_token may replace the string from another thread
  // during a request.
  std::shared_lock lock(token_mutex_);
  return token_;
}

void HttpServerState::set_token(std::string token) {
  std::unique_lock lock(token_mutex_);
  token_ = std::move(token);
}

// [SECTION] Checks

namespace {

constexpr std::string_view base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Quotes text from a request for an error message, escaping control characters so that they cannot
// break up the line.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    auto step = platform::text::decode_utf8_step(text.substr(i));
    const char32_t c = step.scalar;
    // Moves on by at least one byte, so the loop ends even if the decoder reports a length of 0.
    i += std::max<std::size_t>(step.length, 1);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || !step.valid) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
    } else {
      platform::text::append_utf8(out, c);
    }
  }
  return out + "\"";
}

bool equals_any(std::string_view text, std::initializer_list<std::string_view> options) {
  for (auto o : options) {
    if (text == o) return true;
  }
  return false;
}

}  // namespace

// The id is null because these refusals come before any message has been read.
HttpAnswer http_error_answer(int status, std::string_view text) {
  return json_http_answer(status, jsonrpc_error(json(), -32600, text));
}

HttpAnswer json_http_answer(int status, const std::optional<json>& body,
                            const std::optional<std::string>& id_text) {
  HttpAnswer answer;
  answer.status = status;
  // Without a body serve_connection sends no content type either, as for a 202.
  if (body) answer.body = reply_text(*body, id_text);
  return answer;
}

// The first header of that name decides, compared without regard to case. None means either absent
// or holding a byte outside tab and printable ASCII; a caller that must tell these apart has to
// search the list itself.
std::optional<std::string> header_text(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (platform::text::ascii_lowercase(key) != platform::text::ascii_lowercase(name)) continue;
    for (unsigned char c : value) {
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

// A browser sends the name it was given, so a foreign name that resolves to this machine is
// refused here. For port 8080, localhost and localhost:8080 pass, while localhost:9090 and a
// missing header do not.
bool is_local_host_header(const std::optional<std::string>& host, std::uint16_t port) {
  if (!host) return false;
  const std::string lower = platform::text::ascii_lowercase(*host);
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (lower == name || lower == std::string(name) + suffix) return true;
  }
  return false;
}

// Accepts a local host under either scheme and on any port, since a local page may be served from
// another port than this server. An origin of "null" has no scheme and is refused.
bool is_local_origin(std::string_view origin_text) {
  if (origin_text.empty()) return false;
  const std::string origin = platform::text::ascii_lowercase(origin_text);
  std::string_view rest = origin;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  std::size_t host_end = 0;
  // An IPv6 host has colons of its own, so its end is the closing bracket and not the first colon.
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    host_end = close == std::string_view::npos ? rest.size() : close + 1;
  } else {
    const std::size_t colon = rest.find(':');
    host_end = colon == std::string_view::npos ? rest.size() : colon;
  }
  const std::string_view host = rest.substr(0, host_end);
  std::string_view after = rest.substr(host_end);
  if (!after.empty()) {
    // After the host only a colon and digits may follow, so a path or any other trailing text
    // fails.
    if (after.front() != ':') return false;
    after.remove_prefix(1);
    for (char c : after) {
      if (c < '0' || c > '9') return false;
    }
  }
  // The whole host must match: a longer name that merely begins with localhost is refused.
  return equals_any(host, {"[::1]", "127.0.0.1", "localhost"});
}

// Hashing brings both texts to the same length, and the loop has no early exit, so the time spent
// comparing does not show how much of the token matched.
bool digest_equal(std::string_view expected, std::string_view presented) {
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), a);
  SHA256(reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), b);
  unsigned char difference = 0;
  for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool check_bearer_token(const std::optional<std::string>& authorization, std::string_view token) {
  if (!authorization) return false;
  const std::size_t space = authorization->find(' ');
  if (space == std::string::npos) return false;
  // The scheme name is case-insensitive in HTTP, so "bearer" and "BEARER" both pass.
  if (platform::text::ascii_lowercase(std::string_view(*authorization).substr(0, space)) !=
      "bearer") {
    return false;
  }
  // Without this test an empty token would match a header that presents nothing.
  if (token.empty()) return false;
  const std::string_view presented =
      platform::text::trim_white_space(std::string_view(*authorization).substr(space + 1));
  return digest_equal(token, presented);
}

// Returns plain values unchanged and decodes those wrapped as =?base64?...?=. None means the
// wrapped payload is not valid base64 or not valid UTF-8.
std::optional<std::string> decode_header_value(std::string_view value) {
  if (value.empty()) return std::string();
  // The prefix has 9 characters and the suffix 2. In the 10-character text =?base64?= they overlap
  // on one question mark, and size() - 11 would wrap around; the size test keeps it out.
  if (!(value.size() > 10 && value.starts_with("=?base64?") && value.ends_with("?="))) {
    return std::string(value);
  }
  std::string_view payload = value.substr(9, value.size() - 11);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : payload) {
    const std::size_t index = base64_alphabet.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    // Each character adds 6 bits, so four of them make 24 bits, or three bytes.
    bits = (bits << 6) | static_cast<std::uint32_t>(index);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // One leftover character holds 6 bits, too few for a byte.
  if (count == 1) return std::nullopt;
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
  // Three characters hold 18 bits, of which the top 16 are two bytes. For "YWI" the bits are
  // 99720; shifted by 10 they give 97 and by 2 they give 98, so the result is "ab".
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  if (!platform::text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Compares the headers with what the body says. None lets the message through; a refusal is a 400
// that carries the message's id, or null if it has none.
std::optional<HttpAnswer> check_mcp_headers(const HttpHeaders& headers, const json& message,
                                            const std::optional<std::string>& id_text) {
  json id;
  if (message.is_object() && message.contains("id")) id = message["id"];
  auto refuse = [&](std::int64_t code, std::string text, std::optional<json> data) {
    return json_http_answer(400, jsonrpc_error(id, code, text, std::move(data)), id_text);
  };
  const std::optional<std::string> hv = header_text(headers, "MCP-Protocol-Version");
  const json* params = nullptr;
  if (message.is_object()) {
    if (auto it = message.find("params"); it != message.end() && it->is_object()) params = &*it;
  }
  const std::optional<std::string> bv = declared_protocol_version(params);
  // The body declares no version, so the header is judged alone: an unknown version is refused, a
  // missing one passes, and the method and name headers are not looked at.
  if (!bv) {
    if (hv &&
        !equals_any(*hv, {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"})) {
      return refuse(-32022, "Unsupported protocol version",
                    json{{"requested", *hv}, {"supported", supported_protocol_versions()}});
    }
    return std::nullopt;
  }
  // The placeholder for a missing header fails the comparison and then appears in the error text.
  const std::string header_version = hv.value_or("(missing)");
  if (header_version != *bv) {
    return refuse(-32020,
                  "Header mismatch: MCP-Protocol-Version " + debug_quoted(header_version) +
                      " does not match the body's " + *bv,
                  std::nullopt);
  }
  auto method = message.find("method");
  // A message without an id is a notification and is not held to the headers below.
  if (method == message.end() || !method->is_string() || !message.contains("id"))
    return std::nullopt;
  const std::string m = method->get<std::string>();
  const std::string mm = header_text(headers, "Mcp-Method").value_or("(missing)");
  if (mm != m) {
    return refuse(-32020,
                  "Header mismatch: Mcp-Method " + debug_quoted(mm) +
                      " does not match the body's " + debug_quoted(m),
                  std::nullopt);
  }
  // These three methods act on a named thing, which Mcp-Name must repeat.
  std::string member_name;
  if (m == "tools/call" || m == "prompts/get") {
    member_name = "name";
  } else if (m == "resources/read") {
    member_name = "uri";
  } else {
    return std::nullopt;
  }
  if (!params) return std::nullopt;
  auto member = params->find(member_name);
  // A missing or non-string name is not refused here; the message goes on to its handler.
  if (member == params->end() || !member->is_string()) return std::nullopt;
  std::string decoded = "(missing)";
  if (auto raw = header_text(headers, "Mcp-Name")) {
    // A value that cannot be decoded is treated like a missing header.
    if (auto d = decode_header_value(*raw)) decoded = *d;
  }
  if (decoded != member->get<std::string>()) {
    return refuse(-32020,
                  "Header mismatch: Mcp-Name " + debug_quoted(decoded) +
                      " does not match the body's " + member->get<std::string>(),
                  std::nullopt);
  }
  return std::nullopt;
}

// The checks run in order: path, Host, Origin, method, token. A request from a foreign page is
// thus refused before its token is looked at. None means the body may be read.
std::optional<HttpAnswer> check_request_head(const HttpServerState& state, std::string_view method,
                                             std::string_view target, const HttpHeaders& headers) {
  // Drops the query: /mcp?x=1 is checked as /mcp. With no question mark find returns npos, and
  // substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/mcp") return http_error_answer(404, "Not found: the MCP endpoint is /mcp");
  if (!is_local_host_header(header_text(headers, "Host"), state.port)) {
    return http_error_answer(403, "Forbidden: unexpected Host");
  }
  // Presence is tested apart from the value, because header_text also gives none for a value with
  // forbidden bytes. Such an Origin must be refused, not taken as absent.
  const bool has_origin = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return platform::text::ascii_lowercase(h.first) == "origin";
  });
  if (has_origin) {
    auto origin = header_text(headers, "Origin");
    if (!origin || !is_local_origin(*origin))
      return http_error_answer(403, "Forbidden: Origin is not local");
  }
  if (method != "POST") {
    HttpAnswer answer = http_error_answer(405, "Only POST is served");
    answer.headers.emplace_back("Allow", "POST");
    return answer;
  }
  if (!check_bearer_token(header_text(headers, "Authorization"), state.token())) {
    HttpAnswer answer = http_error_answer(401, "Unauthorized: missing or wrong bearer token");
    answer.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"tarvelin\"");
    return answer;
  }
  return std::nullopt;
}

// Takes its arguments by value, so they stay in the coroutine across the co_await.
asio::awaitable<HttpAnswer> answer_request_body(std::shared_ptr<HttpServerState> state,
                                                HttpHeaders headers, std::string body) {
  auto read = read_jsonrpc_text(body);
  if (!read) co_return json_http_answer(400, jsonrpc_error(json(), -32700, read.error()));
  if (auto refused = check_mcp_headers(headers, read->value, read->id_text)) co_return *refused;
  auto op = handle_jsonrpc_message(state->context, std::move(read->value));
  McpReply reply = co_await std::move(op);
  // No answer means the message wanted none, as with a notification: 202 with an empty body.
  if (!reply.answer) co_return HttpAnswer{202, std::nullopt, {}};
  co_return json_http_answer(reply.http_status, reply.answer, read->id_text);
}

// [SECTION] Server

struct McpHttpServer::Impl {
  // What the accept loop knows of one connection, under `slots_mutex`.
  struct Slot {
    // A copy of the socket's descriptor, not its owner; valid as long as the slot is in the list.
    int fd = -1;
    // Set while the connection waits for a request head: then it may be
    // closed to make room for a new one.
    std::optional<std::chrono::steady_clock::time_point> idle_since;
    // An evicted slot stays listed until its connection lets go, but no longer counts toward the
    // bound.
    bool evicted = false;
  };

  asio::any_io_executor executor;
  std::shared_ptr<HttpServerState> state;
  Limits limits;
  std::unique_ptr<tcp::acceptor> acceptor;  // touched only by the accept loop once it runs
  std::atomic<bool> accepting{false};
  std::atomic<int> connections{0};
  // Guards `stopped` and `connection_tasks`.
  std::mutex mutex;
  bool stopped = false;
  platform::async::Task<void> accept_task;
  std::vector<platform::async::Task<void>> connection_tasks;
  // Apart from `mutex`: a connection task may start inside spawn(), under it.
  std::mutex slots_mutex;
  std::vector<std::shared_ptr<Slot>> slots;
};

namespace {

// Counts for as long as the coroutine frame lives, so the number falls on every way out,
// cancellation included.
struct ConnectionCount {
  std::atomic<int>& count;
  explicit ConnectionCount(std::atomic<int>& c) : count(c) { ++count; }
  ~ConnectionCount() { --count; }
};

using Slot = McpHttpServer::Impl::Slot;

// The accept loop's record of one connection: marked idle while it waits for
// a request head, and taken off before its socket closes, so the loop never
// shuts down a reused fd.
class SlotHold {
 public:
  SlotHold(McpHttpServer::Impl& impl, std::shared_ptr<Slot> slot)
      : impl_(impl), slot_(std::move(slot)) {}
  ~SlotHold() { release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

  void set_idle(bool idle) {
    std::lock_guard lock(impl_.slots_mutex);
    // An evicted connection is about to close and does not become idle again.
    if (idle && !slot_->evicted) {
      slot_->idle_since = std::chrono::steady_clock::now();
    } else {
      slot_->idle_since.reset();
    }
  }
  void release() {
    std::lock_guard lock(impl_.slots_mutex);
    // Does nothing when the slot is already gone, so the destructor may follow an explicit
    // release().
    std::erase(impl_.slots, slot_);
  }

 private:
  McpHttpServer::Impl& impl_;
  std::shared_ptr<Slot> slot_;
};

// Registers a new connection. At the bound, the connection that has waited
// longest for a request is shut down first (its read then ends and it closes
// itself), so idle connections alone cannot keep a client out. None when
// every connection is busy.
std::shared_ptr<Slot> make_room(McpHttpServer::Impl& impl, int fd) {
  std::lock_guard lock(impl.slots_mutex);
  std::size_t counted = 0;
  Slot* oldest = nullptr;
  for (const auto& slot : impl.slots) {
    if (slot->evicted) continue;
    ++counted;
    if (slot->idle_since && (!oldest || *slot->idle_since < *oldest->idle_since))
      oldest = slot.get();
  }
  // With a bound of 4 and four live connections, the longest idle one is marked, three still
  // count, and the new one makes four again.
  if (counted >= impl.limits.max_connections) {
    if (!oldest) return nullptr;
    // The connection needs this same lock to leave the list before it closes, so the descriptor
    // still belongs to it at the shutdown below.
    oldest->evicted = true;
    oldest->idle_since.reset();
    ::shutdown(oldest->fd, SHUT_RDWR);
  }
  auto slot = std::make_shared<Slot>();
  slot->fd = fd;
  // Idle from the start: a connection that sends nothing is the first to go.
  slot->idle_since = std::chrono::steady_clock::now();
  impl.slots.push_back(slot);
  return slot;
}

// Handles one request per turn of the loop. It ends on a read or write error, or after an answer
// that closes the connection.
asio::awaitable<void> serve_connection(std::shared_ptr<McpHttpServer::Impl> impl,
                                       tcp::socket socket, std::shared_ptr<Slot> registered) {
  ConnectionCount counted(impl->connections);
  beast::tcp_stream stream(std::move(socket));
  // After the stream, so that it is let go before the stream closes the fd.
  SlotHold slot(*impl, std::move(registered));
  // Lives outside the loop: bytes read past the end of one request belong to the next.
  beast::flat_buffer buffer;
  for (;;) {
    // New for each request, since a Beast parser reads a single message.
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    // The size is judged only once the head has passed its checks.
    parser.body_limit(boost::none);
    // This deadline also ends a kept-alive connection on which no further request arrives.
    stream.expires_after(impl->limits.header_time);
    slot.set_idle(true);
    auto [head_error, head_bytes] = co_await http::async_read_header(
        stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)head_bytes;
    // Cleared before the request is worked on, so a busy connection is not chosen to make room.
    slot.set_idle(false);
    // A timeout, an eviction, a closed client and a malformed head all end here, without an
    // answer.
    if (head_error) break;
    const auto& request = parser.get();
    HttpHeaders headers;
    for (const auto& field : request) {
      headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    bool keep_alive = request.keep_alive();
    HttpAnswer answer;
    if (auto refused =
            check_request_head(*impl->state, request.method_string(), request.target(), headers)) {
      answer = std::move(*refused);
      // An unread body would be taken for the next request.
      if (!parser.is_done()) keep_alive = false;
    } else {
      // Puts back the limit that was lifted for the head.
      parser.body_limit(http_body_limit);
      bool refused_length = false;
      beast::error_code body_error;
      // A declared length over the limit is refused without waiting for the body. A body sent
      // without a length is stopped by the parser's own limit during the read.
      if (auto length = parser.content_length(); length && *length > http_body_limit) {
        refused_length = true;
      } else {
        stream.expires_after(impl->limits.body_time);
        auto [read_error, body_bytes] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        (void)body_bytes;
        body_error = read_error;
      }
      if (refused_length || body_error) {
        answer =
            json_http_answer(413, jsonrpc_error(json(), -32600, "Body too large or unreadable"));
        // The rest of the body may still be on its way, so the connection cannot carry another
        // request.
        keep_alive = false;
      } else {
        // A tool call may take long, so no deadline runs while the answer is worked out; one is
        // set again for the write.
        stream.expires_never();
        auto op =
            answer_request_body(impl->state, std::move(headers), std::move(parser.get().body()));
        answer = co_await std::move(op);
      }
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status),
                                               request.version()};
    for (const auto& [name, value] : answer.headers) response.set(name, value);
    if (answer.body) {
      response.set(http::field::content_type, "application/json");
      response.body() = std::move(*answer.body);
    }
    response.keep_alive(keep_alive);
    // Sets the length header from the body, so it must come after the body is filled in.
    response.prepare_payload();
    stream.expires_after(impl->limits.header_time);
    auto [write_error, written] =
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_error) break;
    if (!keep_alive) {
      // Read what the client still sends (a refused body) for a short
      // while, so that closing does not reset the answer away before the
      // client has read it.
      beast::error_code ignored;
      // Closes the sending side only: the client sees the end of the answer while its own data can
      // still be read.
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      // Set once, so the two seconds cover the whole drain and not each read.
      stream.expires_after(std::chrono::seconds(2));
      std::size_t drained = 0;
      char sink[16384];
      while (drained < 8 * http_body_limit) {
        auto [drain_error, n] = co_await stream.async_read_some(
            asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (drain_error) break;
        drained += n;
      }
      break;
    }
  }
  // Must come before the close: afterwards the system may give the same descriptor number to
  // another socket.
  slot.release();
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<McpHttpServer::Impl> impl) {
  // Clears the flag however the coroutine ends, so accepting() never reports a loop that is gone.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{impl->accepting};
  for (;;) {
    auto [error, socket] =
        co_await impl->acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted || !impl->acceptor->is_open()) break;
    if (error) continue;
    auto slot = make_room(*impl, socket.native_handle());
    // Every connection is busy, so the new socket is closed without an HTTP answer.
    if (!slot) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Held from the test of `stopped` until the task is in the list. Either stop() finds the task
    // there and cancels it, or this loop sees `stopped` and starts none.
    std::lock_guard lock(impl->mutex);
    if (impl->stopped) {
      std::lock_guard slots_lock(impl->slots_mutex);
      // No SlotHold was made for this slot, so it is taken off by hand.
      std::erase(impl->slots, slot);
      break;
    }
    // Drops finished tasks at each accept, so the list does not grow with every connection ever
    // served.
    std::erase_if(impl->connection_tasks, [](const auto& t) { return t.finished(); });
    impl->connection_tasks.push_back(platform::async::spawn(
        impl->executor, serve_connection(impl, std::move(socket), std::move(slot))));
  }
  beast::error_code ignored;
  impl->acceptor->close(ignored);
}

}  // namespace

std::expected<std::shared_ptr<McpHttpServer>, McpHttpServer::StartError> McpHttpServer::start(
    asio::any_io_executor executor, std::shared_ptr<HttpServerState> state) {
  return start(std::move(executor), std::move(state), Limits{});
}

// Errors in opening, binding or listening are returned as values, and a port in use is told apart
// so that the page can name it.
std::expected<std::shared_ptr<McpHttpServer>, McpHttpServer::StartError> McpHttpServer::start(
    asio::any_io_executor executor, std::shared_ptr<HttpServerState> state, Limits limits) {
  auto impl = std::make_shared<Impl>();
  impl->executor = executor;
  impl->state = std::move(state);
  impl->limits = limits;
  impl->acceptor = std::make_unique<tcp::acceptor>(executor);
  beast::error_code error;
  // IPv4 loopback only: nothing outside this machine can connect.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl->state->port);
  impl->acceptor->open(endpoint.protocol(), error);
  // Allows a restart to bind the port again while old connections to it are still timing out.
  if (!error) impl->acceptor->set_option(asio::socket_base::reuse_address(true), error);
  if (!error) impl->acceptor->bind(endpoint, error);
  if (!error) impl->acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    const BindFailure kind =
        error == asio::error::address_in_use ? BindFailure::PortInUse : BindFailure::Other;
    return std::unexpected(StartError{kind, error.message()});
  }
  // Port 0 lets the system choose. The real port is stored before the loop starts, because the
  // Host check compares against it.
  if (impl->state->port == 0) impl->state->port = impl->acceptor->local_endpoint().port();
  // Set before the spawn: set afterwards, it could overwrite the false of a loop that had already
  // ended.
  impl->accepting = true;
  impl->accept_task = platform::async::spawn(executor, accept_loop(impl));
  return std::shared_ptr<McpHttpServer>(new McpHttpServer(std::move(impl)));
}

McpHttpServer::~McpHttpServer() { stop(); }

// May be called more than once; later calls return at the flag. The tasks are moved out under the
// lock and cancelled after it is released, so cancelling never runs with `mutex` held.
void McpHttpServer::stop() {
  std::vector<platform::async::Task<void>> connections;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    connections.swap(impl_->connection_tasks);
  }
  impl_->accept_task.cancel();
  for (auto& task : connections) task.cancel();
}

bool McpHttpServer::accepting() const { return impl_->accepting.load(); }
int McpHttpServer::open_connections() const { return impl_->connections.load(); }
const std::shared_ptr<HttpServerState>& McpHttpServer::state() const { return impl_->state; }

}  // namespace tarvelin::core::mcp
