#pragma once

// A fake AI provider: an HTTP/1.1 server on a loopback port that streams an
// answer the way each real service does: the Anthropic messages API
// (POST /v1/messages, server-sent events), OpenAI chat completions
// (POST /chat/completions or /v1/chat/completions, "data:" lines ending with
// [DONE]) and Ollama chat (POST /api/chat, JSON lines). Answers go out with
// chunked transfer encoding, one piece per chunk.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvelin::test {

enum class FakeAiApi { Anthropic, OpenAi, Ollama };

enum class FakeAiMode {
  Stream,  // every piece, then the stream's end
  Hold,    // the first piece, then nothing until the client goes away
  Cut,     // the first piece, then the connection closes mid-stream
  Status,  // the error status set with set_status and the API's error body
  Flood,   // the opening, then the bytes set with set_flood again and again until the client goes
};

struct FakeAiRequestSeen {
  std::string method;
  std::string target;
  std::string head;  // request line and header lines as received
  std::string body;
};

class FakeAiProvider {
 public:
  explicit FakeAiProvider(FakeAiApi api);
  ~FakeAiProvider();
  FakeAiProvider(const FakeAiProvider&) = delete;
  FakeAiProvider& operator=(const FakeAiProvider&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", with "/v1" for the OpenAI API.
  std::string base_url() const;

  void set_pieces(std::vector<std::string> pieces);
  void set_mode(FakeAiMode mode);
  void set_status(int status, std::string message);
  // One more event after the opening, its data `data_text` as given (not
  // necessarily JSON), framed as the API frames its events.
  void set_extra_event(std::string data_text);
  // Flood mode with these raw bytes, sent as they are.
  void set_flood(std::string bytes);
  // Requests without this key are refused with 401 (Ollama takes none).
  void require_key(std::string key);

  std::vector<FakeAiRequestSeen> requests() const;
  // Held streams whose client closed the connection.
  int closed_by_client() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin::test
