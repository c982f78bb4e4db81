#pragma once

// The assistant's worker: a runtime of two threads that takes one request at
// a time from its channel and runs each as a task of its own, which reads
// the object's bundle and streams the provider's answer back as events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cluster/object_ref.hpp"
#include "core/config/settings.hpp"
#include "platform/async/channel.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::app {

struct AiRequest {
  std::uint64_t key = 0;
  core::ObjectRef target;
  core::AiConfig config;
  // Earlier turns after the diagnosis, and the new question (none for the
  // diagnosis itself).
  std::vector<std::pair<bool, std::string>> history;  // (from the user, text)
  std::optional<std::string> question;
};

struct AiEvent {
  enum class Kind : std::uint8_t { Text, Done, Failed };
  std::uint64_t key = 0;
  Kind kind = Kind::Text;
  std::string text;  // the piece of answer, or the error sentence
};

// The process-wide set of cancelled request keys that a running request
// checks while it streams.
void cancel_ai_request(std::uint64_t key);
bool ai_request_cancelled(std::uint64_t key);

class AiWorker {
 public:
  // Throws std::system_error when the runtime's threads cannot be started.
  AiWorker(platform::async::Receiver<AiRequest> requests, platform::async::Sender<AiEvent> answers,
           platform::ui::UiHandle ui);
  ~AiWorker();
  AiWorker(const AiWorker&) = delete;
  AiWorker& operator=(const AiWorker&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin::app
