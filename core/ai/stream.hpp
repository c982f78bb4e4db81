#pragma once

// The streaming clients of the HTTP providers (Anthropic messages with
// server-sent events, OpenAI-compatible chat completions with "data:" lines,
// Ollama chat with JSON lines) and the stream parsers they share. A request
// blocks its thread until the answer ends, fails or is cancelled; text
// arrives in order through the sink as it streams.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.hpp"
#include "platform/result.hpp"

namespace tarvelin::core::ai {

struct AiMessage {
  std::string role;  // "user" or "assistant"
  std::string text;
};

struct AiStreamRequest {
  AiProvider provider = AiProvider::none;
  std::string base_url;
  std::string model;
  std::optional<std::string> api_key;  // never logged
  std::string system;
  std::vector<AiMessage> messages;
};

using TextSink = std::function<void(std::string_view)>;
// True once the request should stop; asked while the answer streams.
using CancelCheck = std::function<bool()>;

// The largest answer kept; a longer one ends with an error.
inline constexpr std::size_t max_answer_bytes = 1024 * 1024;
// The longest line (or event of several data lines) read, and the most bytes
// a whole stream may bring, whatever its events carry: a provider that never
// ends a line, or sends events without answer text, ends with an error
// instead of growing the window.
inline constexpr std::size_t max_stream_line_bytes = 4 * 1024 * 1024;
inline constexpr std::size_t max_stream_bytes = 32 * 1024 * 1024;
// The output budget asked of the Anthropic API (a required field there).
inline constexpr int anthropic_max_tokens = 4096;
// The API version and the bearer form of the key that the official client
// of the day sends.
inline constexpr std::string_view anthropic_version = "2026-10-21";

// Ends successfully with the whole answer streamed, or fails with a
// display-ready sentence. A cancelled request fails with cancelled_text.
Result<void> stream_ai_answer(const AiStreamRequest& request, const TextSink& sink,
                              const CancelCheck& cancelled);
inline constexpr std::string_view cancelled_text = "The request was cancelled.";

// [SECTION] Parsers, fed bytes as they arrive

// Server-sent events: "event:" and "data:" fields, a blank line ends one.
struct SseEvent {
  std::string event;
  std::string data;
};
class SseParser {
 public:
  explicit SseParser(std::size_t max_event = max_stream_line_bytes) : max_event_(max_event) {}
  std::vector<SseEvent> feed(std::string_view bytes);
  // An event grew past the bound; nothing more is parsed.
  bool too_long() const { return too_long_; }

 private:
  std::size_t max_event_;
  std::string line_;
  SseEvent pending_;
  bool has_data_ = false;
  bool too_long_ = false;
};

// Complete lines, without their line ends.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = max_stream_line_bytes) : max_line_(max_line) {}
  std::vector<std::string> feed(std::string_view bytes);
  // A line grew past the bound; nothing more is split.
  bool too_long() const { return too_long_; }

 private:
  std::size_t max_line_;
  std::string line_;
  bool too_long_ = false;
};

// What one provider's stream event means.
struct StreamStep {
  std::string text;                    // answer text to append
  bool done = false;                   // the answer is complete
  std::optional<std::string> error;    // the provider reported a failure
  std::optional<std::string> refused;  // the event is one the assistant does not read
};
StreamStep anthropic_event(const SseEvent& event);
StreamStep openai_event(const SseEvent& event);
StreamStep ollama_line(std::string_view line);

// The sentence for a non-2xx answer, with the provider's own message.
std::string http_error_text(int status, std::string_view body);

}  // namespace tarvelin::core::ai
