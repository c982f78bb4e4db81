#pragma once

// The local history recorder: one task per process that, every sample
// interval, samples the contexts of its scope and hands what it saw to the
// history store in one batch; once an hour it runs the store's retention.
// It keeps no copy of the settings: a provider is asked at every round.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/collector/recorder_sample.hpp"
#include "core/history/recorder_state.hpp"
#include "core/store/store.hpp"

namespace tarvelin::platform::async {
class Waker;
}

namespace tarvelin::core {

class DiagLoader;

// [SECTION] The task

// Only the first call in the process calls the provider, stores it, sets the
// started and enabled flags and the interval, and spawns the recorder on the
// executor; later calls change nothing.
// A round that stored data asks `waker` (when given) for a repaint, so that
// the views see it.
void start_history_recorder(RecorderSettingsProvider provider,
                            boost::asio::any_io_executor executor,
                            std::shared_ptr<platform::async::Waker> waker = nullptr);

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
  // Pods whose text was read, and pods unchanged since a pass that read them.
  std::size_t pods_read = 0;
  std::size_t pods_reused = 0;
};

// Retention and sampling state a recorder carries from round to round.
struct RecorderMemory {
  std::optional<std::int64_t> last_retention_monotonic;  // seconds
  // The Unix clock of the rounds; empty: the system's.
  std::function<std::int64_t()> unix_seconds;
  // Per context, the sorted fingerprints of the whole rows of the pod
  // moments the last stored pass held. Only a write that succeeded fills it,
  // each pass replaces it, and retention empties it.
  StoredMoments stored_moments;
  // What each pod gave the passes, so an unchanged pod is not read again.
  SampledPods pods;
};

// One round against `store` with the round's configuration: the interval
// published, retention when due, the sampling pass (when the first
// configuration enabled it), the write, and the recorder state updated.
boost::asio::awaitable<RecorderRound> recorder_round(Store& store, RecorderMemory& memory,
                                                     HistoryRecorderConfig config);

// Rounds forever, sleeping the clamped interval after each round's work; a
// round that had no context to sample also ends its sleep when the shown
// contexts change, so recording starts as soon as the window shows one. A
// round waits while a diagnosis reads its clusters (wait_for_diagnosis_reads).
boost::asio::awaitable<void> run_history_recorder(std::shared_ptr<platform::async::Waker> waker);

// Once per process while the diagnosis state is built at GUI start, after
// the history database path is settled: the loader of the diagnosis views,
// asking the in-cluster collectors, with the local recorder started on its
// runtime (settings.json read afresh at every round).
std::unique_ptr<DiagLoader> start_history_runtime(std::shared_ptr<platform::async::Waker> waker);

}  // namespace tarvelin::core
