/*
 * Holds the recorder's configuration rules and the process-wide state shared by the recorder task,
 * the history reads and the views. Settings enter through a provider stored once by
 * mark_recorder_started, and round_config carries the last good configuration over a failed load.
 * The task publishes interval, errors and round times through the setters, and other threads read
 * them back through recorder_status. Two channels wake the waiting task: one when the shown
 * contexts change, one when the last diagnosis read ends.
 */
#include "core/history/recorder_state.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/config/settings.hpp"
#include "core/history/history_access.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/join.hpp"
#include "platform/async/task.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

namespace {

// Each field has its own guard; recorder_status takes them in declaration
// order and everyone else takes one at a time.
struct RecorderState {
  std::mutex round_mutex;
  std::optional<std::int64_t> last_round_at;
  std::mutex error_mutex;
  std::optional<std::string> last_error;
  std::mutex scope_mutex;
  std::vector<std::string> scope_contexts;
  std::vector<std::string> scope_namespaces;
  std::vector<std::string> shown_contexts;
  // A message per change of the shown contexts; only the recorder task receives.
  platform::async::Channel<int> shown_changed = platform::async::make_channel<int>();
  // Counts the live DiagnosisReads objects. The count is what decides; the messages below only
  // tell a waiter to look at it again.
  std::atomic<std::size_t> diagnosis_reads{0};
  // A message each time the last diagnosis read ends.
  platform::async::Channel<int> reads_ended = platform::async::make_channel<int>();
  std::mutex interval_mutex;
  std::uint64_t sample_interval_ms = 30000;
  std::atomic<bool> started{false};
  std::atomic<bool> enabled{true};
  // A single flag, so several asks before the next take merge into one.
  std::atomic<bool> round_awaited{false};

  std::mutex provider_mutex;
  RecorderSettingsProvider provider;
  std::once_flag start_once;
};

RecorderState& state() {
  static RecorderState* const instance =
      new RecorderState();  // never destroyed: workers may outlive exit
  return *instance;
}

void set_interval(std::uint64_t interval_ms) {
  std::lock_guard lock(state().interval_mutex);
  state().sample_interval_ms = interval_ms;
}

void set_last_error(std::optional<std::string> error) {
  std::lock_guard lock(state().error_mutex);
  state().last_error = std::move(error);
}

void set_last_round(std::int64_t at) {
  std::lock_guard lock(state().round_mutex);
  state().last_round_at = at;
}

}  // namespace

// [SECTION] Configuration

HistoryRecorderConfig recorder_config_from_settings(const AppSettings& settings) {
  // The loaded field is not listed and keeps its default of true, which marks the result as a good
  // configuration.
  return HistoryRecorderConfig{settings.default_contexts, settings.default_namespaces,
                               settings.history_sample_interval_ms, settings.history_retention_days,
                               settings.history_collection_enabled};
}

HistoryRecorderConfig load_recorder_config() {
  Result<AppSettings> settings = read_settings();
  if (!settings) {
    HistoryRecorderConfig fallback;
    // Lets round_config tell these defaults from settings that really hold the default values.
    fallback.loaded = false;
    return fallback;
  }
  return recorder_config_from_settings(*settings);
}

HistoryRecorderConfig round_config(std::optional<HistoryRecorderConfig>& last_good,
                                   HistoryRecorderConfig fresh) {
  if (fresh.loaded) {
    // Only a loaded configuration gets here, so a failed read cannot overwrite the remembered one.
    last_good = fresh;
    return fresh;
  }
  if (!last_good) return fresh;
  // Works on a copy, so the mark set below does not reach last_good. If the last good interval was
  // 60000 and the next read fails, the round still gets 60000, but with loaded false.
  HistoryRecorderConfig kept = *last_good;
  kept.loaded = false;
  return kept;
}

std::uint64_t clamp_sample_interval(std::uint64_t interval_ms) {
  return std::clamp(interval_ms, min_sample_interval_ms, max_sample_interval_ms);
}

std::int64_t span_gap_seconds(std::uint64_t interval_ms) {
  return std::max<std::int64_t>(15, 3 * static_cast<std::int64_t>(interval_ms / 1000));
}

HistoryRecorderConfig recorder_config() {
  // Held while the provider runs, so calls to it from here do not overlap, and a slow provider
  // makes other callers wait.
  std::lock_guard lock(state().provider_mutex);
  if (!state().provider) return HistoryRecorderConfig{};
  return state().provider();
}

// [SECTION] State

void remember_history_scope(std::vector<std::string> contexts,
                            std::vector<std::string> namespaces) {
  // A request without contexts must not erase the remembered scope, or the rounds would fall back
  // to the configured or shown contexts.
  if (contexts.empty()) return;
  std::lock_guard lock(state().scope_mutex);
  state().scope_contexts.swap(contexts);
  state().scope_namespaces.swap(namespaces);
}

void note_history_read(HistoryRead read, const std::vector<std::string>& contexts,
                       const std::vector<std::string>& namespaces) {
  if (read != HistoryRead::Timeline && read != HistoryRead::PodStates) return;
  remember_history_scope(contexts, namespaces);
}

void show_history_contexts(const std::vector<std::string>& contexts) {
  RecorderState& s = state();
  {
    // Released before the message is sent, so the woken task does not find the lock still held by
    // this thread.
    std::lock_guard lock(s.scope_mutex);
    if (s.shown_contexts == contexts) return;
    s.shown_contexts = contexts;
  }
  (void)s.shown_changed.sender.send(1);
}

RecorderScope recorder_scope(const HistoryRecorderConfig& config) {
  // Covers the whole choice, so the contexts and namespaces that are returned belong together.
  std::lock_guard lock(state().scope_mutex);
  if (!state().scope_contexts.empty()) {
    return RecorderScope{state().scope_contexts, state().scope_namespaces};
  }
  if (!config.contexts.empty()) return RecorderScope{config.contexts, config.namespaces};
  return RecorderScope{state().shown_contexts, config.namespaces};
}

RecorderStatus recorder_status() {
  RecorderState& s = state();
  RecorderStatus status;
  status.started = s.started.load();
  status.enabled = s.enabled.load();
  // The guards add up until the return; anyone who needs two of these locks must take them in this
  // same order.
  std::lock_guard round(s.round_mutex);
  status.last_round_at = s.last_round_at;
  std::lock_guard error(s.error_mutex);
  status.last_error = s.last_error;
  std::lock_guard scope(s.scope_mutex);
  status.contexts = s.scope_contexts;
  std::lock_guard interval(s.interval_mutex);
  status.sample_interval_ms = s.sample_interval_ms;
  return status;
}

bool recorder_enabled() { return state().enabled.load(); }

std::optional<std::int64_t> recorder_last_round_at() {
  std::lock_guard round(state().round_mutex);
  return state().last_round_at;
}

void await_history_round() { state().round_awaited.store(true); }
// Reads and clears in one atomic step, so an ask that arrives at the same moment is either
// returned now or kept for the next call.
bool take_history_round_awaited() { return state().round_awaited.exchange(false); }

// [SECTION] For the recorder task

bool mark_recorder_started(RecorderSettingsProvider provider) {
  RecorderState& s = state();
  bool first_call = false;
  std::call_once(s.start_once, [&] {
    // Asked before provider_mutex is taken, so the first call to the provider does not hold up
    // recorder_config.
    const HistoryRecorderConfig first = provider ? provider() : HistoryRecorderConfig{};
    {
      std::lock_guard lock(s.provider_mutex);
      s.provider = std::move(provider);
    }
    s.enabled.store(first.enabled);
    set_interval(clamp_sample_interval(first.sample_interval_ms));
    s.started.store(true);
    // Set only inside the once block, so exactly one caller gets true and can spawn the task.
    // Concurrent callers wait in call_once and then return false.
    first_call = true;
  });
  return first_call;
}

void set_recorder_interval(std::uint64_t interval_ms) { set_interval(interval_ms); }
void set_recorder_enabled(bool enabled) { state().enabled.store(enabled); }
void set_recorder_last_error(std::optional<std::string> error) { set_last_error(std::move(error)); }
void set_recorder_last_round(std::int64_t at) { set_last_round(at); }
// Refers into the state that is never destroyed, so the caller may keep the reference.
platform::async::Receiver<int>& shown_contexts_changed() { return state().shown_changed.receiver; }

// [SECTION] Diagnosis reads

DiagnosisReads::DiagnosisReads() { ++state().diagnosis_reads; }

DiagnosisReads::~DiagnosisReads() {
  RecorderState& s = state();
  // Only the step to zero sends a message: with two reads out, the first to end takes the count
  // from 2 to 1 silently and the second sends.
  if (--s.diagnosis_reads == 0) (void)s.reads_ended.sender.send(1);
}

std::size_t diagnosis_reads_out() { return state().diagnosis_reads.load(); }

boost::asio::awaitable<bool> wait_for_diagnosis_reads(std::chrono::milliseconds limit) {
  RecorderState& s = state();
  // Fixed once before the loop, so repeated wakes do not extend the limit. With a limit of 10
  // seconds, a wake after 4 leaves 6 for the next wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Drained before the count is read: an end after the read leaves its
    // message for the wait below.
    while (s.reads_ended.receiver.try_recv()) {
    }
    // Tested before the time left, so a free moment returns true even with a limit of zero. It is
    // tested again after each wake, because a new read may have begun since the message was sent.
    if (s.diagnosis_reads.load() == 0) co_return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return false;
    auto ended = platform::async::race_deadline(left, s.reads_ended.receiver.recv());
    // The deadline and the end of the last read can coincide, so the count has the final word
    // here.
    if (!co_await std::move(ended)) co_return s.diagnosis_reads.load() == 0;
  }
}

// [SECTION] Tokens

Result<std::string> random_token(std::string_view prefix) {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // Asks only for the bytes still lacking; after a short answer of 20, the next call requests 12
    // at offset 20.
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("No randomness available: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  std::string token(prefix);
  token += hex_string(bytes);
  return token;
}

}  // namespace tarvelin::core
