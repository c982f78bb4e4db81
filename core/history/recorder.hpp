#pragma once

// The local history recorder: one task per process that, every sample
// interval, samples the contexts of its scope and hands what it saw to the
// history store in one batch; once an hour it runs the store's retention.
// It keeps no copy of the settings: a provider is asked at every round.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.hpp"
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
  friend bool operator==(const HistoryRecorderConfig&, const HistoryRecorderConfig&) = default;
};

// Asked for the configuration at start and at every round, from any thread.
using RecorderSettingsProvider = std::function<HistoryRecorderConfig()>;

// A plain copy: no checks and no clamping.
HistoryRecorderConfig recorder_config_from_settings(const AppSettings& settings);

// The provider of the application: settings.json read afresh at every call,
// so a saved change reaches the next round. Never fails (defaults instead).
HistoryRecorderConfig load_recorder_config();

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
void remember_history_scope(std::vector<std::string> contexts,
                            std::vector<std::string> namespaces);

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

// [SECTION] The task

// Only the first call in the process calls the provider, stores it, sets the
// started and enabled flags and the interval, and spawns the recorder on the
// executor; later calls change nothing.
void start_history_recorder(RecorderSettingsProvider provider,
                            boost::asio::any_io_executor executor);

// What one round did, for the log and for tests.
struct RecorderRound {
  std::uint64_t interval_ms = 0;  // clamped
  bool retention_ran = false;
  bool sampled = false;
  bool nothing_in_scope = false;  // sampled with no context to sample
  std::optional<HistoryWriteOutcome> written;
  std::optional<std::string> first_sampling_error;
  std::optional<std::string> write_error;
  // Pod moments of the pass left out because an earlier round stored them.
  std::size_t moments_already_stored = 0;
};

// Per context at most this many stored moments are remembered; the rest are
// simply written again.
inline constexpr std::size_t max_remembered_moments = 1'000'000;

// A stored moment's row, remembered by the first 128 bits of a SHA-256 over
// its length-prefixed fields: two rows that differ never share one in
// practice, so a new moment is not taken for a stored one.
struct MomentPrint {
  std::array<unsigned char, 16> bytes{};
  friend auto operator<=>(const MomentPrint&, const MomentPrint&) = default;
};
MomentPrint moment_fingerprint(const ObservationRecord& row);

// Retention and sampling state a recorder carries from round to round.
struct RecorderMemory {
  std::optional<std::int64_t> last_retention_monotonic;  // seconds
  // The Unix clock of the rounds; empty: the system's.
  std::function<std::int64_t()> unix_seconds;
  // Per context, the sorted fingerprints of the whole rows of the pod
  // moments the last stored pass held. Only a write that succeeded fills it,
  // each pass replaces it, and retention empties it.
  std::map<std::string, std::vector<MomentPrint>, std::less<>> stored_moments;
};

// One round against `store` with the round's configuration: the interval
// published, retention when due, the sampling pass (when the first
// configuration enabled it), the write, and the recorder state updated.
boost::asio::awaitable<RecorderRound> recorder_round(Store& store, RecorderMemory& memory,
                                                     HistoryRecorderConfig config);

// Rounds forever, sleeping the clamped interval after each round's work; a
// round that had no context to sample also ends its sleep when the shown
// contexts change, so recording starts as soon as the window shows one.
boost::asio::awaitable<void> run_history_recorder();

// [SECTION] Tokens

// The prefix and 64 lowercase hex digits of 32 bytes from the kernel's
// random source; "No randomness available: ..." when it cannot be read.
Result<std::string> random_token(std::string_view prefix);

}  // namespace tarvelin::core
