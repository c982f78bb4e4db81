#pragma once

// The local recorder's configuration and process-wide state (scope, status),
// which the history reads report; the recorder task itself composes the
// cluster and diagnosis reads and lives in core/collector/recorder.hpp.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.hpp"
#include "platform/async/channel.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

struct AppSettings;

inline constexpr std::string_view recorder_log_target = "tarvelin_core::history";

inline constexpr std::uint64_t min_sample_interval_ms = 5000;
inline constexpr std::uint64_t max_sample_interval_ms = 3600000;
inline constexpr std::int64_t retention_every_seconds = 3600;

// [SECTION] Configuration

struct HistoryRecorderConfig {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;  // empty: every namespace
  std::uint64_t sample_interval_ms = 30000;
  std::uint32_t retention_days = 7;
  bool enabled = true;
  // False when settings.json exists but could not be read: such a round
  // keeps the last good configuration and prunes nothing.
  bool loaded = true;
  friend bool operator==(const HistoryRecorderConfig&, const HistoryRecorderConfig&) = default;
};

// Asked for the configuration at start and at every round, from any thread.
using RecorderSettingsProvider = std::function<HistoryRecorderConfig()>;

// A plain copy: no checks and no clamping.
HistoryRecorderConfig recorder_config_from_settings(const AppSettings& settings);

// The provider of the application: settings.json read afresh at every call,
// so a saved change reaches the next round. Never fails: no file gives the
// defaults, an unreadable one the defaults marked not loaded.
HistoryRecorderConfig load_recorder_config();

// The configuration a round runs with: a loaded one becomes the last good
// one; one that did not load is the last good one (still marked not
// loaded), or the defaults before any loaded.
HistoryRecorderConfig round_config(std::optional<HistoryRecorderConfig>& last_good,
                                   HistoryRecorderConfig fresh);

std::uint64_t clamp_sample_interval(std::uint64_t interval_ms);
// max(15, 3 x whole seconds of the interval).
std::int64_t span_gap_seconds(std::uint64_t interval_ms);

// The stored provider's answer, or the defaults (no contexts, 30000 ms, 7
// days, enabled) while none is stored. The provider lock is held throughout.
HistoryRecorderConfig recorder_config();

// [SECTION] Process-wide state

// Reads of the local history, as far as the recorder cares. Only the reads
// that cover a whole scope (the timeline and the pod states of a request's
// contexts) tell the recorder what to sample; a metric read of one object
// or a read for the MCP tools names contexts too, but must not narrow the
// recorder to them.
enum class HistoryRead : std::uint8_t { Timeline, PodStates, ObjectMetrics, Mcp };

// Remembers the scope for scope-wide reads that name contexts; any other
// read, or one with no contexts, leaves the scope as it was.
void note_history_read(HistoryRead read, const std::vector<std::string>& contexts,
                       const std::vector<std::string>& namespaces);
// Replaces the scope when contexts is not empty.
void remember_history_scope(std::vector<std::string> contexts, std::vector<std::string> namespaces);

struct RecorderScope {
  std::vector<std::string> contexts;
  std::vector<std::string> namespaces;
  friend bool operator==(const RecorderScope&, const RecorderScope&) = default;
};

// The contexts the window shows (its scope bar's choice), for the rounds
// while neither a read nor the settings name any. A change wakes a recorder
// that found nothing to sample.
void show_history_contexts(const std::vector<std::string>& contexts);

// The remembered scope when it holds contexts, else the configuration's when
// it names any, else the shown contexts with the configuration's namespaces.
RecorderScope recorder_scope(const HistoryRecorderConfig& config);

// A snapshot taken under the state's locks, in the order last_round_at,
// last_error, scope, interval.
RecorderStatus recorder_status();
bool recorder_enabled();
// When the latest round that stored data started; cheaper than the status.
std::optional<std::int64_t> recorder_last_round_at();
// A shown view whose read of the store drew nothing asks for a frame after
// the next round that stores data; the recorder takes the ask. Without one a
// round asks for no frame: at rest, that frame cost more than the round.
void await_history_round();
bool take_history_round_awaited();

// For the recorder task only: what a round publishes, and the channel that
// tells a round with nothing in scope that the shown contexts changed.
// mark_recorder_started asks the provider, stores it and the flags once per
// process, and returns false (asking nothing) on every later call.
bool mark_recorder_started(RecorderSettingsProvider provider);
void set_recorder_interval(std::uint64_t interval_ms);
void set_recorder_enabled(bool enabled);
void set_recorder_last_error(std::optional<std::string> error);
void set_recorder_last_round(std::int64_t at);
platform::async::Receiver<int>& shown_contexts_changed();

// [SECTION] Diagnosis reads

// While a diagnosis reads its clusters, the recorder's rounds wait: both read
// every pod of the same contexts, and side by side each read takes several
// times as long. A load holds one of these from its launch until its cluster
// reads end; releasing the last one lets a waiting round go.
class DiagnosisReads {
 public:
  DiagnosisReads();
  DiagnosisReads(const DiagnosisReads&) = delete;
  DiagnosisReads& operator=(const DiagnosisReads&) = delete;
  ~DiagnosisReads();
};

std::size_t diagnosis_reads_out();

// Returns true once no diagnosis reads its clusters, false when `limit`
// passed first (a stuck read never stops the recording). Only the recorder
// task waits here.
boost::asio::awaitable<bool> wait_for_diagnosis_reads(std::chrono::milliseconds limit);

// [SECTION] Tokens

// The prefix and 64 lowercase hex digits of 32 bytes from the kernel's
// random source; "No randomness available: ..." when it cannot be read.
Result<std::string> random_token(std::string_view prefix);

}  // namespace tarvelin::core
