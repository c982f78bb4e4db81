/*
 * Runs the assistant's requests away from the UI thread. A loop takes requests from a channel and
 * starts a detached coroutine for each; that one reads the object, streams the provider's answer
 * on a blocking thread and sends events back under the request's key. Cancelling only marks the
 * key in a shared set, which the running request checks, so it ends at its next check rather than
 * at once.
 */
#include "app/assistant/ai_worker.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/ai/bundle.hpp"
#include "core/ai/claude_code.hpp"
#include "core/ai/provider.hpp"
#include "core/ai/stream.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/task.hpp"

namespace tarvelin::app {
namespace {

using platform::async::Receiver;
using platform::async::Sender;

// Every access holds the mutex, as the UI and the request threads both use it. `cancelled` holds
// only keys that are also in `running`.
struct CancelSet {
  std::mutex mutex;
  std::unordered_set<std::uint64_t> running;
  std::unordered_set<std::uint64_t> cancelled;
};

CancelSet& cancel_set() {
  static CancelSet* set = new CancelSet;  // used by request threads until exit
  return *set;
}

// Ending a request removes its key from both sets, so a late cancel leaves nothing behind.
void mark_running(std::uint64_t key, bool running) {
  auto& set = cancel_set();
  std::lock_guard lock(set.mutex);
  if (running) {
    set.running.insert(key);
  } else {
    set.running.erase(key);
    set.cancelled.erase(key);
  }
}

// Blocks until the answer is complete, so it must not run on a coroutine thread.
Result<void> stream_answer(const AiRequest& request, std::string bundle,
                           const Sender<AiEvent>& answers, platform::ui::UiHandle ui) {
  core::ai::AiStreamRequest stream;
  stream.provider = request.config.provider;
  stream.base_url = core::ai::ai_base_url(request.config);
  stream.model = core::ai::ai_model(request.config);
  if (core::ai::provider_uses_key(stream.provider)) stream.api_key = core::ai::load_ai_api_key();
  stream.system = std::string(core::ai::ai_system_prompt());
  // The diagnosis question with the freshly read object always opens the messages, then come the
  // history and any new question. A first follow-up thus sends user, assistant, user.
  stream.messages.push_back({"user", core::ai::diagnosis_question(request.target, bundle)});
  for (const auto& [from_user, text] : request.history) {
    stream.messages.push_back({from_user ? "user" : "assistant", text});
  }
  if (request.question) stream.messages.push_back({"user", *request.question});
  const std::uint64_t key = request.key;
  // Captures by reference, so it must not outlive this call. A repaint is asked for only when the
  // event was accepted.
  const core::ai::TextSink sink = [&](std::string_view text) {
    if (answers.send(AiEvent{key, AiEvent::Kind::Text, std::string(text)})) {
      ui.request_repaint("ai answer");
    }
  };
  const core::ai::CancelCheck cancelled = [key] { return ai_request_cancelled(key); };
  if (stream.provider == core::AiProvider::claude_code) {
    return core::ai::stream_claude_answer(stream, sink, cancelled);
  }
  return core::ai::stream_ai_answer(stream, sink, cancelled);
}

// Every request ends with one Done or Failed event, so the panel never
// waits for an answer that will not come.
boost::asio::awaitable<void> run_request(AiRequest request, Sender<AiEvent> answers,
                                         platform::ui::UiHandle ui) {
  const std::uint64_t key = request.key;
  // A placeholder that the branches below replace; an exception puts its message here as well.
  Result<void> outcome = fail("");
  try {
    auto read = core::ai::build_ai_bundle(request.target, request.config.max_context_lines);
    auto bundle = co_await std::move(read);
    if (!bundle) {
      outcome = fail("The object could not be read: " + bundle.error());
    } else if (ai_request_cancelled(key)) {
      // Covers a cancel that came while the object was being read, before the provider is
      // contacted.
      outcome = fail(std::string(core::ai::cancelled_text));
    } else {
      // The lambda owns copies of the request, the sender and the handle, so it does not depend on
      // this coroutine's frame while it runs on another thread.
      auto streamed = platform::async::spawn_blocking(
          [request, text = std::move(*bundle), answers, ui]() mutable {
            return stream_answer(request, std::move(text), answers, ui);
          });
      auto done = co_await std::move(streamed);
      outcome = std::move(done);
    }
  } catch (const std::exception& error) {
    outcome = fail(std::string("The assistant failed: ") + error.what());
  }
  // Comes before the last event, so the key is already forgotten when the panel learns that the
  // request has ended.
  mark_running(key, false);
  AiEvent last{key, outcome ? AiEvent::Kind::Done : AiEvent::Kind::Failed,
               outcome ? std::string() : outcome.error()};
  if (answers.send(std::move(last))) ui.request_repaint("ai answer");
}

// Borrows its arguments from `Impl` by reference, while each request gets its own copies. Requests
// run side by side, so a new one does not wait for a cancelled one to wind down.
boost::asio::awaitable<void> ai_loop(platform::async::Runtime& runtime,
                                     Receiver<AiRequest>& requests, Sender<AiEvent>& answers,
                                     platform::ui::UiHandle& ui) {
  for (;;) {
    auto receive = requests.recv();
    auto next = co_await std::move(receive);
    if (!next) co_return;  // the panel is gone
    // Marked before the task is spawned, so the request's own unmarking cannot come first and
    // leave the key behind.
    mark_running(next->key, true);
    platform::async::spawn(runtime, run_request(std::move(*next), answers, ui)).detach();
  }
}

}  // namespace

void cancel_ai_request(std::uint64_t key) {
  auto& set = cancel_set();
  std::lock_guard lock(set.mutex);
  // Keys that are not running are ignored, since no later step would take them out of `cancelled`.
  if (set.running.contains(key)) set.cancelled.insert(key);
}

bool ai_request_cancelled(std::uint64_t key) {
  auto& set = cancel_set();
  std::lock_guard lock(set.mutex);
  return set.cancelled.contains(key);
}

// The constructor fills the first three members by position, so their order matters. The loop
// stays empty until the others exist.
struct AiWorker::Impl {
  Receiver<AiRequest> requests;
  Sender<AiEvent> answers;
  platform::ui::UiHandle ui;
  platform::async::Runtime runtime{"ai", 2};
  std::optional<platform::async::Task<void>> loop;
};

AiWorker::AiWorker(Receiver<AiRequest> requests, Sender<AiEvent> answers, platform::ui::UiHandle ui)
    : impl_(std::make_unique<Impl>(std::move(requests), std::move(answers), std::move(ui))) {
  // Started only once `impl_` is built, because the loop refers to its members; being on the heap,
  // they keep their address for as long as it runs.
  impl_->loop.emplace(platform::async::spawn(
      impl_->runtime, ai_loop(impl_->runtime, impl_->requests, impl_->answers, impl_->ui)));
}

AiWorker::~AiWorker() {
  // The loop first: its frame borrows the channel ends and the handle.
  impl_->loop.reset();
}

}  // namespace tarvelin::app
