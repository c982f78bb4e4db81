/*
 * Runs a small HTTP server on a loopback port that answers chat requests in the wire format of
 * Anthropic, OpenAI or Ollama, so a client can be driven without the real service. One background
 * thread runs the accept loop and a coroutine per connection; each connection reads one request,
 * gets one reply and is closed. The test's thread changes the behaviour through setters that share
 * a mutex with the connections. A connection copies those settings once, after its request has
 * been read in full, so a setter affects later requests and not a reply already under way.
 * Streamed replies are first built as a script of framed events and then sent one HTTP chunk at a
 * time.
 */
#include "tests/support/fake_ai_provider.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvelin::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;
// Makes each awaited operation return its error code as a value instead of throwing, so a client
// that hangs up is an ordinary branch in the coroutines.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

std::string reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 529:
      return "Overloaded";
    default:
      return "Error";
  }
}

// Returns the first matching field's value without its leading spaces, or "" when there is none.
// Only the name from the request is lowered, so `wanted` must be given in lower case. The search
// starts at the first line break, which skips the request line.
std::string header_value(const std::string& head, std::string_view wanted) {
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    at += 2;
    const std::size_t end = head.find("\r\n", at);
    const std::string field = head.substr(at, end - at);
    const std::size_t colon = field.find(':');
    if (colon != std::string::npos) {
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == wanted) {
        std::string value = field.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
      }
    }
    // On a last line without a line break this is npos, which ends the loop.
    at = end;
  }
  return "";
}

// Frames bytes for chunked transfer encoding, with the size in hex: "Hello" becomes
// "5\r\nHello\r\n", and 26 bytes are announced as "1a". Empty input gives "0\r\n\r\n", the same
// bytes that end the whole body.
std::string chunk(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return std::string(size) + std::string(bytes) + "\r\n";
}

// The blank line ends the event. dump() without an indent writes no line breaks, so the JSON stays
// within its one data line.
std::string sse(std::string_view event, const json& data) {
  return "event: " + std::string(event) + "\ndata: " + data.dump() + "\n\n";
}

// What one stream holds: the opening events, one per piece, the closing.
struct Script {
  std::string content_type;
  std::vector<std::string> opening;
  std::vector<std::string> pieces;
  std::vector<std::string> closing;
};

// Each piece becomes one text delta inside the single content block 0, which the opening starts
// and the closing stops. The token counts are fixed and do not follow the pieces.
Script anthropic_script(const std::vector<std::string>& pieces, const std::string& model) {
  Script s;
  s.content_type = "text/event-stream; charset=utf-8";
  s.opening.push_back(
      sse("message_start", {{"type", "message_start"},
                            {"message",
                             {{"id", "msg_01FakeProvider"},
                              {"type", "message"},
                              {"role", "assistant"},
                              {"model", model},
                              {"content", json::array()},
                              {"stop_reason", nullptr},
                              {"stop_sequence", nullptr},
                              {"usage", {{"input_tokens", 25}, {"output_tokens", 1}}}}}}));
  s.opening.push_back(
      sse("content_block_start", {{"type", "content_block_start"},
                                  {"index", 0},
                                  {"content_block", {{"type", "text"}, {"text", ""}}}}));
  s.opening.push_back(sse("ping", {{"type", "ping"}}));
  for (const auto& p : pieces) {
    s.pieces.push_back(
        sse("content_block_delta", {{"type", "content_block_delta"},
                                    {"index", 0},
                                    {"delta", {{"type", "text_delta"}, {"text", p}}}}));
  }
  s.closing.push_back(sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
  s.closing.push_back(
      sse("message_delta", {{"type", "message_delta"},
                            {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                            {"usage", {{"output_tokens", 15}}}}));
  s.closing.push_back(sse("message_stop", {{"type", "message_stop"}}));
  return s;
}

// Builds one data line with a single choice. `finish` is null on every chunk but the one that ends
// the answer. The extra braces around the choice make "choices" an array holding one object.
std::string openai_chunk(const std::string& model, const json& delta, const json& finish) {
  return "data: " +
         json{
             {"id", "chatcmpl-fake1"},
             {"object", "chat.completion.chunk"},
             {"created", 1767225600},
             {"model", model},
             {"system_fingerprint", "fp_fake"},
             {"choices",
              {{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}}}}}
             .dump() +
         "\n\n";
}

Script openai_script(const std::vector<std::string>& pieces, const std::string& model) {
  Script s;
  s.content_type = "text/event-stream; charset=utf-8";
  s.opening.push_back(
      openai_chunk(model, {{"role", "assistant"}, {"content", ""}, {"refusal", nullptr}}, nullptr));
  for (const auto& p : pieces) s.pieces.push_back(openai_chunk(model, {{"content", p}}, nullptr));
  // json::object() gives an empty delta "{}"; a bare {} would turn into null.
  s.closing.push_back(openai_chunk(model, json::object(), "stop"));
  // The end marker is not JSON, so it is written as it stands rather than through openai_chunk().
  s.closing.push_back("data: [DONE]\n\n");
  return s;
}

// One JSON object per line with no event framing, so the newline is the only separator. There is
// no opening; the closing is a single object with done set to true, empty content and fixed
// counters.
Script ollama_script(const std::vector<std::string>& pieces, const std::string& model) {
  Script s;
  s.content_type = "application/x-ndjson";
  const std::string at = "2026-01-01T00:00:00.000000000Z";
  for (const auto& p : pieces) {
    s.pieces.push_back(json{{"model", model},
                            {"created_at", at},
                            {"message", {{"role", "assistant"}, {"content", p}}},
                            {"done", false}}
                           .dump() +
                       "\n");
  }
  s.closing.push_back(json{{"model", model},
                           {"created_at", at},
                           {"message", {{"role", "assistant"}, {"content", ""}}},
                           {"done_reason", "stop"},
                           {"done", true},
                           {"total_duration", 5043500667LL},
                           {"load_duration", 5025959},
                           {"prompt_eval_count", 26},
                           {"prompt_eval_duration", 325953000},
                           {"eval_count", 290},
                           {"eval_duration", 4709213000LL}}
                          .dump() +
                      "\n");
  return s;
}

// Wraps the caller's text as one event without parsing or escaping it, so malformed JSON reaches
// the client unchanged. A line break inside the text would split the frame.
std::string framed_event(FakeAiApi api, const std::string& data_text) {
  switch (api) {
    case FakeAiApi::Anthropic:
      return "event: content_block_delta\ndata: " + data_text + "\n\n";
    case FakeAiApi::OpenAi:
      return "data: " + data_text + "\n\n";
    case FakeAiApi::Ollama:
      return data_text + "\n";
  }
  return "";
}

// Gives the error in each API's own shape; Ollama's is a bare string with no type. The order of
// the tests matters: 529 must come before the >= 500 case, or it would be reported as api_error.
// With OpenAI, 401 falls through to invalid_request_error and 529 becomes server_error.
std::string error_body(FakeAiApi api, int status, const std::string& message) {
  if (api == FakeAiApi::Ollama) return json{{"error", message}}.dump();
  if (api == FakeAiApi::Anthropic) {
    const std::string type = status == 401   ? "authentication_error"
                             : status == 429 ? "rate_limit_error"
                             : status == 404 ? "not_found_error"
                             : status == 529 ? "overloaded_error"
                             : status >= 500 ? "api_error"
                                             : "invalid_request_error";
    return json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump();
  }
  const std::string type = status == 429   ? "rate_limit_exceeded"
                           : status >= 500 ? "server_error"
                                           : "invalid_request_error";
  return json{
      {"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}}
      .dump();
}

}  // namespace

struct FakeAiProvider::Impl {
  FakeAiApi api;
  // Declared before the acceptor, which is constructed from it.
  asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor is bound and listening once
  // constructed, so port() is valid at once and early clients wait in the queue.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  // Guards the fields from pieces through seen, which the test's thread and the server's thread
  // both use. api is set before the thread starts and does not change after that; closed is atomic
  // instead.
  mutable std::mutex mutex;
  std::vector<std::string> pieces{"Hello", " from", " the fake."};
  FakeAiMode mode = FakeAiMode::Stream;
  int status = 500;
  std::string status_message = "Internal server error";
  std::string key;
  std::optional<std::string> extra_event;
  std::string flood;
  std::vector<FakeAiRequestSeen> seen;
  std::atomic<int> closed{0};

  // Expects the path without its query. OpenAI is accepted with and without /v1, so a client whose
  // base URL lacks the prefix also gets through.
  bool path_ok(const std::string& path) const {
    switch (api) {
      case FakeAiApi::Anthropic:
        return path == "/v1/messages";
      case FakeAiApi::OpenAi:
        return path == "/v1/chat/completions" || path == "/chat/completions";
      case FakeAiApi::Ollama:
        return path == "/api/chat";
    }
    return false;
  }

  // Reads `key`, so the caller must hold the mutex. An empty key turns the check off, and Ollama
  // requests are never checked.
  bool key_ok(const std::string& head) const {
    if (key.empty() || api == FakeAiApi::Ollama) return true;
    // The service takes the key either way; its client sends the bearer form.
    if (api == FakeAiApi::Anthropic && header_value(head, "x-api-key") == key) return true;
    return header_value(head, "authorization") == "Bearer " + key;
  }

  // Reports failure through `ok`, which each call overwrites, so callers test it before sending
  // again. `bytes` is a reference: the call must be awaited in the same expression, which keeps a
  // temporary such as chunk(part) alive until the write is done.
  asio::awaitable<void> send(tcp::socket& socket, const std::string& bytes, bool& ok) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), use_tuple);
    (void)n;
    ok = !ec;
  }

  // Handles one connection from request to close. A client that leaves before its request is
  // complete gets no answer and is not recorded.
  asio::awaitable<void> serve(tcp::socket socket) {
    std::string buffer;
    // n counts the bytes through the blank line, but the read may have taken in more; what follows
    // n is the start of the body.
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                   use_tuple);
    if (ec) co_return;
    FakeAiRequestSeen record;
    record.head = buffer.substr(0, n);
    const std::string line = record.head.substr(0, record.head.find("\r\n"));
    record.method = line.substr(0, line.find(' '));
    // Takes what lies between the first and last space. For "POST /v1/messages?beta=true HTTP/1.1"
    // these are at 4 and 27, so 22 characters are taken from position 5.
    record.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    // A missing header gives "", which converts to 0, so no further body is read.
    const std::size_t length =
        std::strtoul(header_value(record.head, "content-length").c_str(), nullptr, 10);
    record.body = buffer.substr(n);
    // Reads just the remainder: with a length of 100 and 40 bytes already here, it waits for 60
    // more.
    if (record.body.size() < length) {
      std::string rest(length - record.body.size(), '\0');
      auto [read_ec, got] = co_await asio::async_read(socket, asio::buffer(rest), use_tuple);
      if (read_ec) co_return;
      record.body += rest.substr(0, got);
    }
    const std::string path = record.target.substr(0, record.target.find('?'));
    FakeAiMode mode_now;
    std::vector<std::string> pieces_now;
    int status_now = 0;
    std::string message_now;
    std::optional<std::string> extra_now;
    std::string flood_now;
    bool key_good = false;
    {
      // Copies the settings in one step, and the lock is released before the next co_await, so a
      // slow client cannot block the setters. The request is recorded before it is judged, so
      // those answered with 404 or 401 also show up in requests().
      std::lock_guard lock(mutex);
      seen.push_back(record);
      mode_now = mode;
      pieces_now = pieces;
      status_now = status;
      message_now = status_message;
      extra_now = extra_event;
      flood_now = flood;
      key_good = key_ok(record.head);
    }
    // With exceptions turned off, a body that isn't JSON yields a discarded value, which is not an
    // object, and the model falls back to "fake-model".
    const json request = json::parse(record.body, nullptr, false);
    const std::string model =
        request.is_object() ? request.value("model", "fake-model") : "fake-model";
    bool ok = true;
    auto whole = [&](int code, const std::string& body) {
      return "HTTP/1.1 " + std::to_string(code) + " " + reason_of(code) +
             "\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\nrequest-id: req_fake\r\nConnection: close\r\n\r\n" +
             body;
    };
    // The order decides which error wins: a wrong path gives 404 even with a bad key, and a bad
    // key gives 401 even when a status was set.
    if (record.method != "POST" || !path_ok(path)) {
      co_await send(socket, whole(404, error_body(api, 404, "Not found: " + path)), ok);
    } else if (!key_good) {
      co_await send(socket, whole(401, error_body(api, 401, "invalid x-api-key")), ok);
    } else if (mode_now == FakeAiMode::Status) {
      co_await send(socket, whole(status_now, error_body(api, status_now, message_now)), ok);
    } else {
      const Script script = api == FakeAiApi::Anthropic ? anthropic_script(pieces_now, model)
                            : api == FakeAiApi::OpenAi  ? openai_script(pieces_now, model)
                                                        : ollama_script(pieces_now, model);
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + script.content_type +
                         "\r\nTransfer-Encoding: chunked\r\nCache-Control: no-cache\r\n"
                         "Connection: close\r\n\r\n";
      co_await send(socket, head, ok);
      for (const auto& part : script.opening) {
        if (ok) co_await send(socket, chunk(part), ok);
      }
      // Goes out after the opening and before any piece, in each streaming mode. The setting is
      // not cleared, so later streams carry it too.
      if (extra_now && ok) co_await send(socket, chunk(framed_event(api, *extra_now)), ok);
      // Repeats the same chunk until a write fails, so the client must hang up to end it. By then
      // ok is false and nothing more is sent.
      if (mode_now == FakeAiMode::Flood) {
        const std::string piece = chunk(flood_now);
        while (ok) co_await send(socket, piece, ok);
      }
      // Stream sends every piece and Flood none. Any other mode sends at most the first, so the
      // default three pieces stop after "Hello".
      const std::size_t count = mode_now == FakeAiMode::Stream ? script.pieces.size()
                                : mode_now == FakeAiMode::Flood
                                    ? 0
                                    : std::min<std::size_t>(1, script.pieces.size());
      for (std::size_t i = 0; i < count && ok; ++i)
        co_await send(socket, chunk(script.pieces[i]), ok);
      if (mode_now == FakeAiMode::Stream) {
        for (const auto& part : script.closing) {
          if (ok) co_await send(socket, chunk(part), ok);
        }
        // The zero-length chunk ends the body. Only Stream sends it; in the other modes the
        // connection closes with the body unfinished.
        if (ok) co_await send(socket, "0\r\n\r\n", ok);
      } else if (mode_now == FakeAiMode::Hold) {
        // Waits for the client to close its end; its read then ends.
        char byte;
        auto [wait_ec, got] = co_await socket.async_read_some(asio::buffer(&byte, 1), use_tuple);
        (void)got;
        // Counts only when the read fails, as it does at end of stream; a stray byte from the
        // client ends the wait without being counted.
        if (wait_ec) ++closed;
      }
    }
    boost::system::error_code ignored;
    // The error-code overloads keep a connection the client has already dropped from throwing
    // here.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      // Each connection runs as its own coroutine, so one that is held open or flooding does not
      // stop new ones from being accepted.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// The order matters: api must be set before the thread can read it, and the accept loop must be
// queued before run(), which returns at once when there is no work.
FakeAiProvider::FakeAiProvider(FakeAiApi api) : impl_(std::make_unique<Impl>()) {
  impl_->api = api;
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// stop() makes run() return even while connections are still waiting. The join must come before
// impl_ is freed, because the thread uses it through a raw pointer.
FakeAiProvider::~FakeAiProvider() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeAiProvider::port() const { return impl_->acceptor.local_endpoint().port(); }

// The OpenAI form carries /v1, so a client that appends /chat/completions reaches a path path_ok()
// accepts.
std::string FakeAiProvider::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port()) +
         (impl_->api == FakeAiApi::OpenAi ? "/v1" : "");
}

// Each string becomes one streamed event. The text must be valid UTF-8, since dump() throws on
// anything else.
void FakeAiProvider::set_pieces(std::vector<std::string> pieces) {
  std::lock_guard lock(impl_->mutex);
  impl_->pieces = std::move(pieces);
}

void FakeAiProvider::set_mode(FakeAiMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->mode = mode;
}

// Also switches the mode, so answers stay errors until set_mode() or set_flood() changes it.
void FakeAiProvider::set_status(int status, std::string message) {
  std::lock_guard lock(impl_->mutex);
  impl_->mode = FakeAiMode::Status;
  impl_->status = status;
  impl_->status_message = std::move(message);
}

// Leaves the mode alone; the event appears only in modes that stream.
void FakeAiProvider::set_extra_event(std::string data_text) {
  std::lock_guard lock(impl_->mutex);
  impl_->extra_event = std::move(data_text);
}

void FakeAiProvider::set_flood(std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->mode = FakeAiMode::Flood;
  impl_->flood = std::move(bytes);
}

// Applies to requests read from now on; an empty key lifts the requirement.
void FakeAiProvider::require_key(std::string key) {
  std::lock_guard lock(impl_->mutex);
  impl_->key = std::move(key);
}

// Returns a copy, so the caller can inspect it while the server goes on adding requests.
std::vector<FakeAiRequestSeen> FakeAiProvider::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// Covers Hold streams only; a client that leaves during Stream or Flood is not counted. The count
// rises once the server notices the close, which may be a moment after the client's call returns.
int FakeAiProvider::closed_by_client() const { return impl_->closed.load(); }

}  // namespace tarvelin::test
