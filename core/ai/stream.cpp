/*
 * Asks a provider over HTTP for one answer and passes its text to the sink as it arrives.
 * stream_ai_answer checks the provider and address, builds the request and blocks in the HTTP
 * client, which hands body pieces to on_body. There a splitter that keeps unfinished input between
 * pieces cuts out events or lines, a provider's parser turns each into a StreamStep, and take
 * applies it to the shared Transfer. Afterwards the result is read from Transfer first and the
 * client's outcome second; only the provider's own end marker counts as success.
 */
#include "core/ai/stream.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/ai/provider.hpp"
#include "platform/http/client.hpp"
#include "platform/json/bounded_tree.hpp"
#include "platform/json/lenient.hpp"
#include "platform/log/log.hpp"

namespace tarvelin::core::ai {

using nlohmann::json;

namespace {

constexpr std::string_view log_target = "tarvelin_core::ai";
constexpr std::string_view cut_text =
    "The answer was cut off: the connection ended before the provider finished.";
constexpr std::size_t max_error_body = 64 * 1024;
constexpr std::string_view long_line_text =
    "The provider sent an event longer than the assistant reads (4 MiB).";
constexpr std::string_view long_stream_text =
    "The provider's stream is longer than the assistant reads (32 MiB).";

// The event's JSON; false, with the refusal in `step`, for one nested too
// deep to be read safely. Text that is not JSON reads as a discarded value.
bool read_event(std::string_view text, json& data, StreamStep& step) {
  // Only excess depth is refused. Other unreadable text passes as a discarded value, which fails
  // the callers' is_object checks and so yields an empty step.
  if (platform::json::read_bounded_tree(text, data) != platform::json::TreeFault::too_deep)
    return true;
  step.refused = "The provider sent an event that " + platform::json::too_deep_text() +
                 "; the assistant does not read it.";
  return false;
}

std::string message_in(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return "";
  if (auto m = value.find("message"); m != value.end() && m->is_string())
    return m->get<std::string>();
  // A nested error is searched the same way, so {"error":{"message":"no quota"}} and {"error":"no
  // quota"} both give "no quota". A string "message" beside it wins.
  if (auto e = value.find("error"); e != value.end()) return message_in(*e);
  return "";
}

std::string joined_url(std::string_view base, std::string_view path) {
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out + std::string(path);
}

json message_list(const AiStreamRequest& request, bool system_inline) {
  json list = json::array();
  // Anthropic takes the system prompt as a field of its own, so its caller passes false; for the
  // others it must be the first message.
  if (system_inline) list.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& m : request.messages) list.push_back({{"role", m.role}, {"content", m.text}});
  return list;
}

struct Endpoint {
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool events = true;  // server-sent events; else JSON lines
};

Endpoint endpoint_for(const AiStreamRequest& request) {
  Endpoint out;
  json body;
  switch (request.provider) {
    case AiProvider::anthropic:
      out.url = joined_url(request.base_url, "/v1/messages");
      body = {{"model", request.model},
              {"max_tokens", anthropic_max_tokens},
              {"system", request.system},
              {"messages", message_list(request, false)},
              {"stream", true}};
      out.headers.emplace_back("anthropic-version", anthropic_version);
      if (request.api_key) out.headers.emplace_back("Authorization", "Bearer " + *request.api_key);
      break;
    case AiProvider::openai_compatible:
      out.url = joined_url(request.base_url, "/chat/completions");
      body = {
          {"model", request.model}, {"messages", message_list(request, true)}, {"stream", true}};
      if (request.api_key) out.headers.emplace_back("Authorization", "Bearer " + *request.api_key);
      break;
    // stream_ai_answer turns away providers without over_http before this is called, so of the
    // table's rows only ollama gets here.
    default:  // ollama
      out.url = joined_url(request.base_url, "/api/chat");
      body = {
          {"model", request.model}, {"messages", message_list(request, true)}, {"stream", true}};
      out.events = false;
      break;
  }
  out.headers.emplace_back("Content-Type", "application/json");
  out.headers.emplace_back("Accept", out.events ? "text/event-stream" : "application/x-ndjson");
  // With the default handler, dump throws on text that is not valid UTF-8; this one writes a
  // replacement character instead, so a stray byte in a message does not stop the request.
  out.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

// The state of one request, shared by the body callback and the code that judges the outcome. It
// lives on the stack of stream_ai_answer, and sink points at that call's argument.
struct Transfer {
  AiProvider provider = AiProvider::none;
  const TextSink* sink = nullptr;
  std::string error_body;
  SseParser events;
  LineSplitter lines;
  bool done = false;
  // Bytes of answer text, checked against max_answer_bytes; received counts the raw body bytes of
  // a 2xx response, including the JSON around the text.
  std::size_t answered = 0;
  std::size_t received = 0;
  std::optional<std::string> failure;
};

void take(Transfer& t, const StreamStep& step) {
  // One piece can hold several events, and on_body feeds them all in. Whatever follows the end or
  // the first failure is dropped here, so the first failure is the one reported.
  if (t.done || t.failure) return;
  if (step.refused) {
    t.failure = *step.refused;
    return;
  }
  if (step.error) {
    t.failure = "The provider reported an error: " + *step.error;
    return;
  }
  if (!step.text.empty()) {
    t.answered += step.text.size();
    // Checked before the sink is called, so the step that crosses the limit is not delivered; text
    // from earlier steps already has been.
    if (t.answered > max_answer_bytes) {
      t.failure = "The answer is longer than the assistant keeps (1 MiB).";
      return;
    }
    (*t.sink)(step.text);
  }
  // Comes after the text because an Ollama line can carry both, and the last words must not be
  // lost.
  if (step.done) t.done = true;
}

// False stops the transfer.
bool on_body(Transfer& t, const platform::http::Piece& piece) {
  const std::string_view bytes(reinterpret_cast<const char*>(piece.bytes.data()),
                               piece.bytes.size());
  if (piece.status < 200 || piece.status >= 300) {
    // An error body is gathered for http_error_text instead of being parsed as a stream. The size
    // is tested before appending at most 64 KiB, so it stays below 128 KiB; later bytes are read
    // and dropped.
    if (t.error_body.size() < max_error_body) t.error_body.append(bytes.substr(0, max_error_body));
    return true;
  }
  t.received += bytes.size();
  if (t.received > max_stream_bytes) {
    t.failure = std::string(long_stream_text);
    return false;
  }
  if (t.provider == AiProvider::ollama) {
    for (const auto& line : t.lines.feed(bytes)) take(t, ollama_line(line));
  } else {
    for (const auto& event : t.events.feed(bytes)) {
      take(t, t.provider == AiProvider::anthropic ? anthropic_event(event) : openai_event(event));
    }
  }
  // Tested after the finished events were taken, so an answer that ended before the overlong line
  // still counts as complete.
  if (!t.failure && !t.done && (t.lines.too_long() || t.events.too_long()))
    t.failure = std::string(long_line_text);
  // Stopping here closes the connection: the provider stops generating.
  return !t.failure && !t.done;
}

}  // namespace

// [SECTION] Parsers

std::vector<SseEvent> SseParser::feed(std::string_view bytes) {
  // Works byte by byte and keeps the open line and event in members, so a piece may end anywhere,
  // even inside a UTF-8 character. A blank line completes an event; one without it is not
  // returned.
  std::vector<SseEvent> out;
  if (too_long_) return out;
  for (char c : bytes) {
    if (c != '\n') {
      // The event's data so far and the line being read count together.
      if (line_.size() + pending_.data.size() >= max_event_) {
        // This is final: later calls return nothing. Events completed earlier in the same piece
        // are still returned.
        too_long_ = true;
        line_.clear();
        pending_ = {};
        return out;
      }
      line_.push_back(c);
      continue;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    if (line_.empty()) {
      // has_data_ is kept apart from the text because a bare "data:" line makes an event with
      // empty data. Blank lines with nothing before them make none.
      if (has_data_ || !pending_.event.empty()) out.push_back(std::move(pending_));
      pending_ = {};
      // A line that starts with ':' is a comment in this format, often sent to keep the connection
      // open, and is skipped.
      has_data_ = false;
    } else if (line_.front() != ':') {
      const auto colon = line_.find(':');
      std::string field = line_.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line_.substr(colon + 1);
      // Only one space after the colon belongs to the format; further ones are part of the value.
      // A line without a colon is a field name with an empty value.
      if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (field == "event") {
        pending_.event = std::move(value);
      } else if (field == "data") {
        // Several data lines form one text: "data: a" and "data: b" give "a\nb".
        if (has_data_) pending_.data.push_back('\n');
        pending_.data += value;
        has_data_ = true;
      }
    }
    line_.clear();
  }
  return out;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  std::vector<std::string> out;
  if (too_long_) return out;
  for (char c : bytes) {
    if (c == '\n') {
      // Accepts "\r\n" as well as "\n"; lines left empty by this are dropped, so the parser does
      // not see them.
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      if (!line_.empty()) out.push_back(std::move(line_));
      // Needed after the move too, since a moved-from string has no guaranteed content.
      line_.clear();
    } else if (line_.size() >= max_line_) {
      too_long_ = true;
      line_.clear();
      return out;
    } else {
      line_.push_back(c);
    }
  }
  return out;
}

StreamStep anthropic_event(const SseEvent& event) {
  StreamStep step;
  json data;
  if (!read_event(event.data, data, step)) return step;
  // The type inside the data wins; the SSE event name is used when the data has none or is not an
  // object. Types not handled below give an empty step, which changes nothing.
  const std::string type = data.is_object() && data.contains("type") && data["type"].is_string()
                               ? data["type"].get<std::string>()
                               : event.event;
  if (type == "content_block_delta") {
    const json* delta = data.is_object() ? platform::json::member_at(data, "delta") : nullptr;
    // Only text deltas belong to the answer; other kinds of delta are passed over.
    if (delta && delta->is_object() && delta->value("type", "") == "text_delta" &&
        delta->contains("text") && (*delta)["text"].is_string()) {
      step.text = (*delta)["text"].get<std::string>();
    }
  } else if (type == "message_stop") {
    step.done = true;
  } else if (type == "error") {
    const std::string message = data.is_object() ? message_in(data.value("error", json())) : "";
    step.error = message.empty() ? std::string("unknown error") : message;
  }
  return step;
}

StreamStep openai_event(const SseEvent& event) {
  StreamStep step;
  // The end marker is not JSON, so it has to be recognised before parsing.
  if (event.data == "[DONE]") {
    step.done = true;
    return step;
  }
  json data;
  if (!read_event(event.data, data, step) || !data.is_object()) return step;
  // An "error" that is null counts as no error, here and in ollama_line.
  if (auto error = data.find("error"); error != data.end() && !error->is_null()) {
    const std::string message = message_in(*error);
    step.error = message.empty() ? std::string("unknown error") : message;
    return step;
  }
  auto choices = data.find("choices");
  if (choices == data.end() || !choices->is_array()) return step;
  for (const auto& choice : *choices) {
    if (!choice.is_object()) continue;
    auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object()) continue;
    // A chunk may carry a delta without text, such as one with only the role or with null content;
    // it adds nothing.
    if (auto content = delta->find("content"); content != delta->end() && content->is_string()) {
      step.text += content->get<std::string>();
    }
  }
  return step;
}

StreamStep ollama_line(std::string_view line) {
  StreamStep step;
  json data;
  if (!read_event(line, data, step) || !data.is_object()) return step;
  if (auto error = data.find("error"); error != data.end() && !error->is_null()) {
    const std::string message = message_in(*error);
    step.error = message.empty() ? std::string("unknown error") : message;
    return step;
  }
  if (auto message = data.find("message"); message != data.end() && message->is_object()) {
    if (auto content = message->find("content");
        content != message->end() && content->is_string()) {
      step.text = content->get<std::string>();
    }
  }
  // The closing line is marked inside the JSON itself, and any text it carries is already in the
  // step.
  step.done = data.value("done", false) == true;
  return step;
}

std::string http_error_text(int status, std::string_view body) {
  std::string detail = message_in(platform::json::bounded_tree(body));
  // A body that is not JSON, or has no message, is quoted by its first 300 bytes. With status 404
  // and {"error":"no such model"} the result is "The provider does not know this address or model
  // (HTTP 404): no such model".
  if (detail.empty()) detail = std::string(body.substr(0, 300));
  const std::string tail = detail.empty() ? "." : ": " + detail;
  const std::string code = " (HTTP " + std::to_string(status) + ")";
  if (status == 401 || status == 403) return "The provider refused the API key" + code + tail;
  if (status == 404) return "The provider does not know this address or model" + code + tail;
  if (status == 429)
    return "The provider is limiting requests or the quota is used up" + code +
           "; try again later" + tail;
  if (status >= 500) return "The provider failed" + code + "; try again later" + tail;
  return "The provider refused the request" + code + tail;
}

// [SECTION] The request

Result<void> stream_ai_answer(const AiStreamRequest& request, const TextSink& sink,
                              const CancelCheck& cancelled) {
  if (!provider_facts(request.provider).over_http) {
    return fail("This provider does not answer over HTTP.");
  }
  // Must pass before the request is built and sent, since this is what keeps a key off plain http
  // to another machine.
  if (auto checked = check_base_url(request.base_url, request.api_key.has_value()); !checked) {
    return checked;
  }
  const Endpoint endpoint = endpoint_for(request);
  platform::http::Request post;
  post.method = "POST";
  post.url = endpoint.url;
  post.headers = endpoint.headers;
  post.body = endpoint.body;
  post.connect_timeout = std::chrono::seconds(15);
  // A model may think a while before its first word; a silent minute and a
  // half means the connection is gone.
  post.idle_timeout = std::chrono::seconds(90);
  // A redirect never takes the key along.
  post.follow_https_redirects = false;
  Transfer t;
  t.provider = request.provider;
  t.sink = &sink;
  platform::log::log_info(log_target, "Asking {} (model {})", endpoint.url, request.model);
  const platform::http::Outcome outcome = platform::http::perform(
      post, [&t](const platform::http::Piece& piece) { return on_body(t, piece); }, cancelled);
  using platform::http::Fault;
  // These three faults are reported first because they concern this side, not the provider.
  if (outcome.fault == Fault::no_client) return fail("The HTTP client could not be started.");
  if (outcome.fault == Fault::out_of_memory) return fail("The HTTP client ran out of memory.");
  if (outcome.fault == Fault::header_break)
    return fail("Nothing was sent: a request header holds a line break (check the API key).");
  // Read before the outcome: on_body stops the transfer on a failure or at the end, and the reason
  // kept in Transfer is more exact than what the client says of the stop. A finished answer also
  // stands when a cancel arrives late.
  if (t.failure) return fail(std::move(*t.failure));
  if (t.done) return {};
  if (outcome.fault == Fault::cancelled || cancelled()) return fail(std::string(cancelled_text));
  // Zero means that no status line came, so the provider was not reached; below, that separates a
  // failed connection from one that broke midway.
  const int status = outcome.status_line;
  if (status != 0 && (status < 200 || status >= 300)) {
    platform::log::log_warn(log_target, "The provider answered HTTP {}", status);
    return fail(http_error_text(status, t.error_body));
  }
  if (outcome.fault != Fault::none) {
    if (status == 0)
      return fail("Could not reach the provider at " + endpoint.url + ": " + outcome.detail);
    // Text received before the break has already gone to the sink, so a caller can hold part of an
    // answer along with this failure.
    return fail(std::string(cut_text) + " (" + outcome.detail + ")");
  }
  // The connection closed normally with a 2xx status but without the provider's end marker, so the
  // text may be incomplete and is not passed off as a full answer.
  return fail(std::string(cut_text));
}

}  // namespace tarvelin::core::ai
