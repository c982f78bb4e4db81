/*
 * Keeps the conversation with the assistant and turns the panel's actions into requests for the
 * worker. Each request gets a fresh key, and `running_key` names the one whose events are still
 * wanted; it is zero when there is none. Text gathers in `answer` until the request finishes or is
 * stopped, then becomes a turn. `poll_ai_answers` has to be called repeatedly, since it alone
 * moves the worker's events into the state.
 */
#include "app/assistant/ai_state.hpp"

#include <exception>
#include <utility>

#include "core/ai/provider.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace tarvelin::app {

namespace {

constexpr std::string_view log_target = "tarvelin::ai";

// Leaves the status and the running key alone; the callers settle those themselves.
void clear_conversation(AiPanelState& state) {
  state.turns.clear();
  state.question.clear();
  state.answer.clear();
  state.error.reset();
}

// The earlier turns after the diagnosis question, which the worker rebuilds.
std::vector<std::pair<bool, std::string>> history_of(const AiPanelState& state) {
  // The first turn is normally an answer, as a diagnosis is sent without adding a user turn.
  std::vector<std::pair<bool, std::string>> out;
  for (const auto& turn : state.turns) out.emplace_back(turn.from_user, turn.text);
  return out;
}

// True only when the request reached the channel. A missing target returns false silently, the
// other failures set `error` and the Failed status.
bool send_request(AiPanelState& state, std::optional<std::string> question) {
  if (!state.target) return false;
  // Loads the configuration only if none is held; a follow-up otherwise uses the one from the last
  // refresh.
  if (!state.config) refresh_ai_readiness(state);
  if (state.readiness != AiReadiness::Ready) {
    state.error = state.readiness_detail;
    state.status = AiStatus::Failed;
    return false;
  }
  // Has to precede the new key and status, because stopping resets both.
  if (state.running_key != 0) stop_ai_request(state);
  AiRequest request;
  request.key = state.next_key++;
  request.target = *state.target;
  request.config = *state.config;
  // Copied before the caller appends the new question, which travels separately in `question`.
  request.history = history_of(state);
  request.question = std::move(question);
  state.answer.clear();
  state.error.reset();
  // Kept aside because the request is moved into the channel before the key is recorded as
  // running.
  const std::uint64_t key = request.key;
  if (!state.requests.send(std::move(request))) {
    state.error = "The assistant's worker is not running.";
    state.status = AiStatus::Failed;
    return false;
  }
  state.running_key = key;
  state.status = AiStatus::Streaming;
  return true;
}

}  // namespace

AiPanelState new_ai_panel_state(const platform::ui::UiHandle& ui) {
  auto requests = platform::async::make_channel<AiRequest>();
  auto answers = platform::async::make_channel<AiEvent>();
  AiPanelState state;
  state.requests = std::move(requests.sender);
  state.answers = std::move(answers.receiver);
  try {
    // If construction throws, the state is still returned, without a worker and with the reason in
    // `error`.
    state.worker =
        std::make_shared<AiWorker>(std::move(requests.receiver), std::move(answers.sender), ui);
  } catch (const std::exception& error) {
    platform::log::log_error(log_target, "the assistant's worker did not start: {}", error.what());
    state.error = std::string("The assistant's worker did not start: ") + error.what();
  }
  return state;
}

void refresh_ai_readiness(AiPanelState& state) {
  const core::AppSettings settings = core::load_settings();
  refresh_ai_readiness(state, settings.ai, core::ai::load_ai_api_key().has_value());
}

// The checks go from the most basic up, and the first that fails sets the detail: no provider, a
// needed key missing, then the address for providers reached over HTTP. Other providers are ready
// without an address check.
void refresh_ai_readiness(AiPanelState& state, core::AiConfig config, bool key_stored) {
  state.key_stored = key_stored;
  state.readiness_detail.clear();
  const core::AiProvider provider = config.provider;
  if (provider == core::AiProvider::none) {
    state.readiness = AiReadiness::NoProvider;
    state.readiness_detail = "No AI provider is chosen. Choose one in the settings.";
  } else if (core::ai::provider_needs_key(provider) && !key_stored) {
    state.readiness = AiReadiness::NoKey;
    state.readiness_detail = "The provider needs an API key. Add it in the settings.";
  } else if (core::ai::provider_facts(provider).over_http) {
    auto checked = core::ai::check_base_url(core::ai::ai_base_url(config),
                                            key_stored && core::ai::provider_uses_key(provider));
    state.readiness = checked ? AiReadiness::Ready : AiReadiness::BadAddress;
    if (!checked) state.readiness_detail = checked.error();
  } else {
    state.readiness = AiReadiness::Ready;
  }
  // Stored even when not ready, so the header can name the provider. It comes last because the
  // checks above still read `config`.
  state.config = std::move(config);
}

void push_ai_turn(AiPanelState& state) {
  state.turns.push_back({false, std::move(state.answer)});
  // A moved-from string has an unspecified value, so it is emptied explicitly before the next
  // answer appends to it.
  state.answer.clear();
}

void stop_ai_request(AiPanelState& state) {
  if (state.running_key == 0) return;
  cancel_ai_request(state.running_key);
  // With the key at zero, events still on their way from this request are dropped by
  // `poll_ai_answers`.
  state.running_key = 0;
  if (state.status == AiStatus::Streaming) {
    // A partial answer becomes a turn, giving Answered; stopping before any text of a first
    // diagnosis gives Idle.
    if (!state.answer.empty()) push_ai_turn(state);
    state.status = state.turns.empty() ? AiStatus::Idle : AiStatus::Answered;
  }
}

void set_ai_target(AiPanelState& state, const core::ObjectRef& target) {
  // Choosing the same object again keeps the conversation and any running request.
  if (state.target && *state.target == target) {
    refresh_ai_readiness(state);
    state.focus_request = OpenPanel::Assistant;
    return;
  }
  stop_ai_request(state);
  clear_conversation(state);
  // Needed after the stop, which may have left Answered, and to drop a Failed from the earlier
  // target.
  state.status = AiStatus::Idle;
  state.target = target;
  refresh_ai_readiness(state);
  state.focus_request = OpenPanel::Assistant;
}

bool start_ai_diagnosis(AiPanelState& state) {
  if (!state.target) {
    state.error = "Choose an object first: right-click it and pick Ask AI.";
    return false;
  }
  // Reads the settings again, so a provider or key changed since the last refresh counts for this
  // diagnosis.
  refresh_ai_readiness(state);
  clear_conversation(state);
  return send_request(state, std::nullopt);
}

bool ask_ai_question(AiPanelState& state) {
  const std::string question(platform::text::trim_white_space(state.question));
  if (question.empty() || state.status == AiStatus::Streaming) return false;
  if (state.turns.empty()) return start_ai_diagnosis(state);
  if (!send_request(state, question)) return false;
  // Appended only after sending: earlier, the question would reach the provider twice, once as
  // history and once as the new question. A failed send also leaves the typed text in place.
  state.turns.push_back({true, question});
  state.question.clear();
  return true;
}

void poll_ai_answers(AiPanelState& state) {
  // Takes everything queued, so several pieces of text can arrive within one call.
  for (auto event = state.answers.try_recv(); event; event = state.answers.try_recv()) {
    if (event->key != state.running_key || state.running_key == 0) continue;  // an old request
    switch (event->kind) {
      case AiEvent::Kind::Text:
        state.answer += event->text;
        break;
      case AiEvent::Kind::Done:
        push_ai_turn(state);
        state.running_key = 0;
        state.status = AiStatus::Answered;
        break;
      case AiEvent::Kind::Failed:
        // Text received before the failure is kept as a turn; without any, no empty turn is added.
        if (!state.answer.empty()) push_ai_turn(state);
        state.running_key = 0;
        state.error = std::move(event->text);
        state.status = AiStatus::Failed;
        break;
    }
  }
}

std::string ai_tab_title(const AiPanelState& state, Language language) {
  std::string title(tr(language, "aiCopilot"));
  if (state.target) title += ": " + state.target->name;
  return title;
}

void apply_ai_presets(AiPanelState& state, const std::optional<core::ObjectRef>& target,
                      const std::optional<std::string>& autorun) {
  if (!target) return;
  set_ai_target(state, *target);
  // `set_ai_target` has just refreshed the configuration that the address is compared with.
  if (!autorun || !state.config) return;
  std::string wanted(platform::text::trim_white_space(*autorun));
  while (!wanted.empty() && wanted.back() == '/') wanted.pop_back();
  // Trailing slashes of the preset are already gone; apart from that the match must be exact, or
  // only the target is set.
  if (wanted == core::ai::ai_base_url(*state.config)) start_ai_diagnosis(state);
}

}  // namespace tarvelin::app
