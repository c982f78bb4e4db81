#pragma once

// The assistant panel's state and the operations the shell and the panel
// call on it: pointing it at an object, the provider's readiness, starting
// and cancelling a request, and taking the streamed answer in each frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/assistant/ai_worker.hpp"
#include "app/services/frame_outbox.hpp"
#include "app/widgets/markdown.hpp"
#include "core/cluster/object_ref.hpp"
#include "core/config/settings.hpp"
#include "platform/async/channel.hpp"
#include "platform/ui/ui_handle.hpp"

namespace tarvelin::app {

enum class AiStatus : std::uint8_t { Idle, Streaming, Answered, Failed };

// What keeps the panel from asking, if anything.
enum class AiReadiness : std::uint8_t { Unknown, Ready, NoProvider, NoKey, BadAddress };

struct AiTurn {
  bool from_user = false;
  std::string text;
  bool operator==(const AiTurn&) const = default;
};

struct AiPanelState {
  std::optional<OpenPanel> focus_request;  // the frame reads and resets it
  std::optional<core::ObjectRef> target;
  AiStatus status = AiStatus::Idle;
  std::vector<AiTurn> turns;  // finished turns, oldest first
  std::string question;       // the follow-up being typed
  std::string answer;         // the answer streaming in
  std::optional<std::string> error;
  // From the last readiness refresh; the key itself is read per request.
  std::optional<core::AiConfig> config;
  bool key_stored = false;
  AiReadiness readiness = AiReadiness::Unknown;
  std::string readiness_detail;
  std::uint64_t next_key = 1;
  std::uint64_t running_key = 0;  // 0: none
  CopyFeedback copy;
  platform::async::Sender<AiRequest> requests;
  platform::async::Receiver<AiEvent> answers;
  std::shared_ptr<AiWorker> worker;
};

// The state with its worker running; a worker that cannot start leaves the
// panel showing why.
AiPanelState new_ai_panel_state(const platform::ui::UiHandle& ui);

// The target set; a different target ends the shown answer, cancels the
// request and clears the conversation. The panel asks for focus either way.
void set_ai_target(AiPanelState& state, const core::ObjectRef& target);

void refresh_ai_readiness(AiPanelState& state);
// With the configuration given, for tests and the settings' fresh record.
void refresh_ai_readiness(AiPanelState& state, core::AiConfig config, bool key_stored);

// Appends the text received so far as an answer turn.
void push_ai_turn(AiPanelState& state);

// Starts the diagnosis of the target; false (with the reason in `error`)
// when the provider is not ready or there is no target.
bool start_ai_diagnosis(AiPanelState& state);
// Asks the typed follow-up question about the same target.
bool ask_ai_question(AiPanelState& state);
// Stops the running request and keeps what arrived.
void stop_ai_request(AiPanelState& state);

// Takes what the worker sent, without blocking.
void poll_ai_answers(AiPanelState& state);

// "aiCopilot", or it followed by ": " and the target's name.
std::string ai_tab_title(const AiPanelState& state, Language language);

// The start presets: TARVELIN_AI_TARGET's target and, when
// TARVELIN_AI_AUTORUN names the effective base address, the diagnosis.
void apply_ai_presets(AiPanelState& state, const std::optional<core::ObjectRef>& target,
                      const std::optional<std::string>& autorun);

}  // namespace tarvelin::app
