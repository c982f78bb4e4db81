/*
 * Runs the periodic loop that turns cluster state into stored history. start_history_recorder
 * spawns run_history_recorder, which builds a fresh configuration for each turn and awaits
 * recorder_round; a round prunes old rows when due, samples the contexts in scope, and writes the
 * batch. Store calls run through spawn_blocking, so the coroutine waits without blocking its
 * executor. RecorderMemory lives in the loop's frame and carries what was stored and which pods
 * were read from one round to the next; a single round uses it at a time, so it needs no lock.
 */
#include "core/collector/recorder.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/collector/recorder_sample.hpp"
#include "core/diagnosis/diag_loader.hpp"
#include "core/history/history_access.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/free_memory.hpp"
#include "platform/async/join.hpp"
#include "platform/async/task.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

namespace {

using boost::asio::awaitable;

// A diagnosis's cluster reads take seconds; one that hangs must not stop
// the recording for longer than this.
constexpr std::chrono::milliseconds diagnosis_reads_wait{60'000};

// Seconds on the steady clock, which does not jump when the system time is set. Only the
// difference of two readings means anything, so it times retention and is never stored as a row's
// date.
std::int64_t monotonic_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The blocking task's own failure stays apart from the store's answer.
template <class T>
struct StoreAnswer {
  Result<T> value;
};

// The injected clock wins when one is set, which lets a caller run rounds at chosen times.
std::int64_t unix_now(const RecorderMemory& memory) {
  return memory.unix_seconds ? memory.unix_seconds() : platform::text::now().seconds;
}

awaitable<void> run_retention(Store& store, std::uint32_t retention_days, std::int64_t now) {
  // Zero days counts as one, so the cutoff lies at least a day back. With now = 1,000,000 and 0
  // days, the cutoff is 1,000,000 - 86,400 = 913,600.
  const std::int64_t days = std::max<std::int64_t>(1, retention_days);
  const std::int64_t cutoff = now - days * 86400;
  // The store is captured by reference and must outlive the blocking call; the cutoff is copied.
  auto task = platform::async::spawn_blocking([&store, cutoff] {
    return StoreAnswer<PruneReport>{run_store_task(store, RetentionTask{cutoff})};
  });
  auto outcome = co_await std::move(task);
  if (!outcome) {
    platform::log::log_warn(recorder_log_target, "History task failed: {}", outcome.error());
    co_return;
  }
  if (!outcome->value) {
    platform::log::log_warn(recorder_log_target, "History retention failed: {}",
                            outcome->value.error());
    co_return;
  }
  const PruneReport& report = *outcome->value;
  if (report.samples_removed > 0 || report.observations_removed > 0) {
    platform::log::log_info(recorder_log_target,
                            "History retention: removed {} sample(s), {} observation(s), {} "
                            "series (size cap hit: {})",
                            report.samples_removed, report.observations_removed,
                            report.series_removed, report.size_cap_hit);
  }
}

}  // namespace

void start_history_recorder(RecorderSettingsProvider provider,
                            boost::asio::any_io_executor executor,
                            std::shared_ptr<platform::async::Waker> waker) {
  // Past this point the caller is the first, so one recorder loop is spawned per process.
  if (!mark_recorder_started(std::move(provider))) return;
  auto task = platform::async::spawn(executor, run_history_recorder(std::move(waker)));
  // Nothing waits for the loop's end, and its result is not collected.
  task.detach();
}

awaitable<RecorderRound> recorder_round(Store& store, RecorderMemory& memory,
                                        HistoryRecorderConfig config) {
  RecorderRound round;
  round.interval_ms = clamp_sample_interval(config.sample_interval_ms);
  set_recorder_interval(round.interval_ms);

  // One reading serves as the base of the retention cutoff, the sample time of the whole pass and
  // the published time of the last round, so the three agree however long the reads take.
  const std::int64_t started_at = unix_now(memory);
  const std::int64_t mono = monotonic_seconds();
  // Without readable settings the retention days are not known: prune nothing.
  if (config.loaded && (!memory.last_retention_monotonic ||
                        mono - *memory.last_retention_monotonic >= retention_every_seconds)) {
    // Once the stored moments are emptied below, all_stored fails for each pod that has moments.
    // The pass of this same round then reads those pods in full and offers their rows to the store
    // again.
    auto retention = run_retention(store, config.retention_days, started_at);
    co_await std::move(retention);
    // Retention may have removed moments the memory holds as stored.
    memory.stored_moments.clear();
    // Set whatever the outcome, because run_retention logs a failure and returns nothing; the next
    // attempt comes after the usual wait.
    memory.last_retention_monotonic = mono;
    round.retention_ran = true;
  }
  // Each round's own settings decide, so turning recording off stops it at
  // the next round.
  set_recorder_enabled(config.enabled);
  // Retention comes before this exit, so old rows still age out while recording is turned off.
  if (!config.enabled) co_return round;

  round.sampled = true;
  RecorderScope scope = recorder_scope(config);
  round.nothing_in_scope = scope.contexts.empty();
  // The pass reads both memories through these pointers. It replaces the pods itself, while the
  // stored moments wait for the write below.
  auto pass_task =
      sampling_pass(std::move(scope.contexts), std::move(scope.namespaces), started_at,
                    span_gap_seconds(round.interval_ms), &memory.stored_moments, &memory.pods);
  SamplingPass pass = co_await std::move(pass_task);
  round.moments_already_stored = pass.moments_already_stored;
  round.pods_read = pass.pods_read;
  round.pods_reused = pass.pods_reused;
  if (!pass.errors.empty()) round.first_sampling_error = pass.errors.front();
  for (const auto& error : pass.errors) {
    platform::log::log_warn(recorder_log_target, "History sampling: {}", error);
  }

  HistoryWriteBatch& batch = pass.batch;
  // With nothing to write, the remembered moments and the time of the last round stay as they
  // were; only the error is published, or cleared if there was none.
  if (batch.samples.empty() && batch.observations.empty() && batch.pod_states.empty()) {
    set_recorder_last_error(round.first_sampling_error);
    co_return round;
  }
  // The batch moves into the task, so the reference above must not be read from here on.
  auto write = platform::async::spawn_blocking([&store, batch = std::move(pass.batch)]() mutable {
    return StoreAnswer<HistoryWriteOutcome>{run_store_task(store, WriteTask{std::move(batch)})};
  });
  auto outcome = co_await std::move(write);
  if (!outcome) {
    round.write_error = "History task failed: " + outcome.error();
  } else if (!outcome->value) {
    round.write_error = std::move(outcome->value.error());
  }
  if (round.write_error) {
    platform::log::log_warn(recorder_log_target, "History write failed: {}", *round.write_error);
    set_recorder_last_error(round.write_error);
    co_return round;
  }
  // The remembered moments may change only after a successful write. Replacing them sooner would
  // make the next pass leave out rows the store never received.
  round.written = *outcome->value;
  memory.stored_moments = std::move(pass.moments_seen);
  platform::log::log_info(recorder_log_target,
                          "History: stored {} sample(s) and {} new observation(s)",
                          round.written->samples_written, round.written->new_observations);
  set_recorder_last_round(started_at);
  // A round can store data and still report an error, for example when one of two contexts could
  // not be reached. A round without errors clears the earlier one.
  set_recorder_last_error(round.first_sampling_error);
  co_return round;
}

// Memory and last good configuration are locals here, so they last as long as the loop and start
// empty with the process.
awaitable<void> run_history_recorder(std::shared_ptr<platform::async::Waker> waker) {
  RecorderMemory memory;
  std::optional<HistoryRecorderConfig> last_good;
  platform::async::Receiver<int>& shown_changed = shown_contexts_changed();
  for (;;) {
    auto turn = wait_for_diagnosis_reads(diagnosis_reads_wait);
    (void)co_await std::move(turn);
    // Changes before the round are in its scope already.
    while (shown_changed.try_recv()) {
    }
    auto round_task =
        recorder_round(process_store(), memory, round_config(last_good, recorder_config()));
    const RecorderRound round = co_await std::move(round_task);
    // The round's reads and records are gone by now.
    platform::async::give_back_free_memory();
    // A view that found the store empty reads it again once it holds a round.
    if (round.written && waker && take_history_round_awaited())
      waker->request_repaint("history round");
    const std::chrono::milliseconds pause_for(round.interval_ms);
    if (round.nothing_in_scope) {
      // Whichever comes first ends the pause: the interval or a change of the shown contexts.
      auto woken = platform::async::race_deadline(pause_for, shown_changed.recv());
      (void)co_await std::move(woken);
    } else {
      auto pause = platform::async::sleep_for(pause_for);
      co_await std::move(pause);
    }
  }
}

// The loader has to exist first, because the recorder runs on its executor. The waker is copied
// into the loader and only then moved into the recorder.
std::unique_ptr<DiagLoader> start_history_runtime(std::shared_ptr<platform::async::Waker> waker) {
  auto loader = std::make_unique<DiagLoader>(waker, cluster_history_bridge(), store_history());
  start_history_recorder(load_recorder_config, loader->executor(), std::move(waker));
  return loader;
}

}  // namespace tarvelin::core
