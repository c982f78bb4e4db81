/*
 * Runs the history recorder as a coroutine that loops over rounds. A round takes its configuration
 * from the stored provider, publishes the clamped interval, runs retention when it is due, samples
 * the contexts in scope and writes the batch on a blocking worker. What other threads read or set
 * sits in one process-wide state behind small locks, while what passes from round to round sits in
 * a RecorderMemory owned by the loop. The provider and the flags must be stored before the loop is
 * spawned, because the first round reads them.
 */
#include "core/history/recorder.hpp"

// g++ 12 takes Asio's awaitable frame allocator (its own operator new and
// delete pair) for a mismatch once frames are inlined.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <openssl/sha.h>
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
#include "core/history/recorder_sample.hpp"
#include "platform/async/channel.hpp"
#include "platform/async/clock.hpp"
#include "platform/async/join.hpp"
#include "platform/async/task.hpp"
#include "platform/log/log.hpp"
#include "platform/text/rfc3339.hpp"

namespace tarvelin::core {

namespace {

using boost::asio::awaitable;

// Each field has its own guard; recorder_status takes them in declaration
// order and everyone else takes one at a time.
struct RecorderState {
  std::mutex round_mutex;
  // Empty until a round has stored its batch; then it holds the Unix second at which that round
  // started, not when it ended.
  std::optional<std::int64_t> last_round_at;
  std::mutex error_mutex;
  std::optional<std::string> last_error;
  std::mutex scope_mutex;
  // Replaced together with scope_namespaces under one lock, so a reader cannot pair the contexts
  // of one request with the namespaces of another.
  std::vector<std::string> scope_contexts;
  std::vector<std::string> scope_namespaces;
  // Shares scope_mutex with the remembered scope, since recorder_scope chooses between the two in
  // one step.
  std::vector<std::string> shown_contexts;
  // A message per change of the shown contexts; only the recorder task receives.
  platform::async::Channel<int> shown_changed = platform::async::make_channel<int>();
  std::mutex interval_mutex;
  std::uint64_t sample_interval_ms = 30000;
  std::atomic<bool> started{false};
  // Set from the first configuration at start; rounds test this flag and not the enabled field of
  // their own configuration.
  std::atomic<bool> enabled{true};

  std::mutex provider_mutex;
  RecorderSettingsProvider provider;
  std::once_flag start_once;
};

RecorderState& state() {
  static RecorderState* const instance = new RecorderState();  // never destroyed: workers may outlive exit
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

// The origin of this clock is arbitrary, so only differences between two readings mean anything.
// It does not jump when the system time is changed.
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

std::int64_t unix_now(const RecorderMemory& memory) {
  return memory.unix_seconds ? memory.unix_seconds() : platform::text::now().seconds;
}

// Failures end in the log and are not returned, so the calling round goes on to its sampling
// either way.
awaitable<void> run_retention(Store& store, std::uint32_t retention_days, std::int64_t now) {
  // Zero days count as one, so the cutoff stays at least a day behind now. With 7 days and now =
  // 1000000 the cutoff is 1000000 - 604800 = 395200.
  const std::int64_t days = std::max<std::int64_t>(1, retention_days);
  const std::int64_t cutoff = now - days * 86400;
  // The worker uses the store by reference, so the store must outlive the task.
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
  // A prune that removed neither samples nor observations writes no log line.
  if (report.samples_removed > 0 || report.observations_removed > 0) {
    platform::log::log_info(recorder_log_target,
                            "History retention: removed {} sample(s), {} observation(s), {} "
                            "series (size cap hit: {})",
                            report.samples_removed, report.observations_removed,
                            report.series_removed, report.size_cap_hit);
  }
}

// Writes the length as eight bytes, lowest first, then the text: "ab" becomes 02, seven zero
// bytes, a, b. Without the lengths, "ab" followed by "c" would give the same input as "a" followed
// by "bc".
void append_field(std::string& buffer, std::string_view part) {
  std::uint64_t size = part.size();
  for (int i = 0; i < 8; ++i) {
    buffer += static_cast<char>(size & 0xFF);
    size >>= 8;
  }
  buffer += part;
}

// Equal only for rows the store would keep unchanged: an upsert of the same
// key may still move count, detail or severity, so all of them count. Each
// field carries its length, so no two rows share an input.
MomentPrint moment_print(const ObservationRecord& row, std::string& buffer) {
  // The caller's buffer is reused from row to row, so its capacity carries over and a large batch
  // needs few allocations.
  buffer.clear();
  for (std::string_view part :
       {std::string_view(row.dedup_key), std::string_view(row.context),
        std::string_view(row.namespace_name), std::string_view(row.severity),
        std::string_view(row.object), std::string_view(row.title), std::string_view(row.detail)}) {
    append_field(buffer, part);
  }
  append_field(buffer, std::to_string(row.at));
  append_field(buffer, std::to_string(row.count));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size(), digest);
  MomentPrint print;
  std::memcpy(print.bytes.data(), digest, print.bytes.size());
  return print;
}

using StoredMoments = std::map<std::string, std::vector<MomentPrint>, std::less<>>;

// Takes out of the batch the pod moments the last stored pass already held
// and gives back what this pass holds, to remember once its write succeeds.
StoredMoments drop_stored_moments(HistoryWriteBatch& batch, const StoredMoments& stored,
                                  std::size_t& dropped) {
  StoredMoments seen;
  std::string buffer;
  auto& rows = batch.observations;
  std::size_t kept = 0;  // compacted in place: the batch is large enough as it is
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ObservationRecord& row = rows[i];
    // Rows of other lanes are not fingerprinted and go to the store on every pass.
    if (row.lane == "pod") {
      const MomentPrint print = moment_print(row, buffer);
      auto& held = seen[row.context];
      // Remembered before the lookup, so that a row dropped below still counts as stored in the
      // next pass. Otherwise an unchanged moment would be dropped in one round and written again
      // in the following one. Repeats within the pass also use up the cap, since they are removed
      // only at the end.
      if (held.size() < max_remembered_moments) held.push_back(print);
      const auto known = stored.find(row.context);
      if (known != stored.end() &&
          std::binary_search(known->second.begin(), known->second.end(), print)) {
        ++dropped;
        continue;
      }
    }
    // Moves a kept row down over the dropped ones: with row 0 dropped and row 1 kept, row 1 lands
    // in slot 0 and kept becomes 1. The test avoids moving a row onto itself, which could lose its
    // strings.
    if (kept != i) rows[kept] = std::move(row);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  // The next pass searches these lists with binary_search, which needs them sorted. Sorting also
  // makes equal prints neighbours, as unique requires.
  for (auto& [context, prints] : seen) {
    std::sort(prints.begin(), prints.end());
    prints.erase(std::unique(prints.begin(), prints.end()), prints.end());
  }
  return seen;
}

}  // namespace

MomentPrint moment_fingerprint(const ObservationRecord& row) {
  std::string buffer;
  return moment_print(row, buffer);
}

// [SECTION] Configuration

HistoryRecorderConfig recorder_config_from_settings(const AppSettings& settings) {
  // The values are matched to the struct's fields by position, so reordering the fields means
  // reordering this list.
  return HistoryRecorderConfig{settings.default_contexts, settings.default_namespaces,
                               settings.history_sample_interval_ms,
                               settings.history_retention_days,
                               settings.history_collection_enabled};
}

HistoryRecorderConfig load_recorder_config() {
  return recorder_config_from_settings(load_settings());
}

// For example, 1000 becomes 5000 and 7200000 becomes 3600000, while 30000 passes unchanged.
std::uint64_t clamp_sample_interval(std::uint64_t interval_ms) {
  return std::clamp(interval_ms, min_sample_interval_ms, max_sample_interval_ms);
}

std::int64_t span_gap_seconds(std::uint64_t interval_ms) {
  // The division drops partial seconds first: 30000 ms gives 3 x 30 = 90, and 5999 ms gives 3 x 5
  // = 15. Anything shorter gets the floor of 15.
  return std::max<std::int64_t>(15, 3 * static_cast<std::int64_t>(interval_ms / 1000));
}

HistoryRecorderConfig recorder_config() {
  // The provider runs under this lock, so it must not call recorder_config itself: the mutex is
  // not recursive.
  std::lock_guard lock(state().provider_mutex);
  if (!state().provider) return HistoryRecorderConfig{};
  return state().provider();
}

// [SECTION] State

void remember_history_scope(std::vector<std::string> contexts,
                            std::vector<std::string> namespaces) {
  if (contexts.empty()) return;
  std::lock_guard lock(state().scope_mutex);
  // Swapping leaves the old lists in the by-value parameters, which are destroyed after the lock
  // is released.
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
    std::lock_guard lock(s.scope_mutex);
    // The comparison respects order, so the same contexts in another order count as a change. An
    // equal list sends no message and wakes nobody.
    if (s.shown_contexts == contexts) return;
    s.shown_contexts = contexts;
  }
  (void)s.shown_changed.sender.send(1);
}

RecorderScope recorder_scope(const HistoryRecorderConfig& config) {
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
  // Each guard lives until the function returns, so the locks pile up from here on. Code that held
  // two of them in the opposite order could deadlock with this function.
  std::lock_guard round(s.round_mutex);
  status.last_round_at = s.last_round_at;
  std::lock_guard error(s.error_mutex);
  status.last_error = s.last_error;
  std::lock_guard scope(s.scope_mutex);
  // Reports the remembered scope alone, so the list is empty while rounds run on the configured or
  // shown contexts.
  status.contexts = s.scope_contexts;
  std::lock_guard interval(s.interval_mutex);
  status.sample_interval_ms = s.sample_interval_ms;
  return status;
}

bool recorder_enabled() { return state().enabled.load(); }

// [SECTION] The task

void start_history_recorder(RecorderSettingsProvider provider,
                            boost::asio::any_io_executor executor) {
  RecorderState& s = state();
  // Concurrent callers wait here until the first one is done. If the provider throws, the flag
  // stays unset and a later call tries again.
  std::call_once(s.start_once, [&] {
    const HistoryRecorderConfig first = provider ? provider() : HistoryRecorderConfig{};
    {
      std::lock_guard lock(s.provider_mutex);
      s.provider = std::move(provider);
    }
    s.enabled.store(first.enabled);
    set_interval(clamp_sample_interval(first.sample_interval_ms));
    s.started.store(true);
    // Spawned last, so the first round already finds the provider, the enabled flag and the
    // interval in place.
    auto task = platform::async::spawn(executor, run_history_recorder());
    task.detach();
  });
}

awaitable<RecorderRound> recorder_round(Store& store, RecorderMemory& memory,
                                        HistoryRecorderConfig config) {
  RecorderRound round;
  round.interval_ms = clamp_sample_interval(config.sample_interval_ms);
  set_interval(round.interval_ms);

  const std::int64_t started_at = unix_now(memory);
  const std::int64_t mono = monotonic_seconds();
  // An empty value makes the first round run retention at once. This comes before the enabled
  // check, so old data is pruned even while sampling is off.
  if (!memory.last_retention_monotonic ||
      mono - *memory.last_retention_monotonic >= retention_every_seconds) {
    auto retention = run_retention(store, config.retention_days, started_at);
    co_await std::move(retention);
    // Retention may have removed moments the memory holds as stored.
    memory.stored_moments.clear();
    // Uses the reading taken before retention ran, so its own duration does not push the next one
    // back. A failed retention counts too, and the next attempt waits the full hour.
    memory.last_retention_monotonic = mono;
    round.retention_ran = true;
  }
  if (!recorder_enabled()) co_return round;

  round.sampled = true;
  RecorderScope scope = recorder_scope(config);
  // Must be read before the next statement moves the contexts out of the scope.
  round.nothing_in_scope = scope.contexts.empty();
  auto pass_task = sampling_pass(std::move(scope.contexts), std::move(scope.namespaces),
                                 started_at, span_gap_seconds(round.interval_ms));
  SamplingPass pass = co_await std::move(pass_task);
  if (!pass.errors.empty()) round.first_sampling_error = pass.errors.front();
  // Sampling errors do not end the round: whatever the pass did collect is still written.
  for (const auto& error : pass.errors) {
    platform::log::log_warn(recorder_log_target, "History sampling: {}", error);
  }

  HistoryWriteBatch& batch = pass.batch;
  // With nothing collected the last round time and the remembered moments stay as they were. The
  // error is replaced, and a pass without errors clears it.
  if (batch.samples.empty() && batch.observations.empty() && batch.pod_states.empty()) {
    set_last_error(round.first_sampling_error);
    co_return round;
  }
  // Comes after the emptiness test, so a pass whose rows are all dropped here still goes to the
  // store and counts as a stored round. The new prints wait in seen until the write has succeeded.
  StoredMoments seen =
      drop_stored_moments(batch, memory.stored_moments, round.moments_already_stored);
  // The lambda is mutable because it moves its own batch on into the WriteTask; a const capture
  // would be copied instead.
  auto write = platform::async::spawn_blocking([&store, batch = std::move(pass.batch)]() mutable {
    return StoreAnswer<HistoryWriteOutcome>{run_store_task(store, WriteTask{std::move(batch)})};
  });
  auto outcome = co_await std::move(write);
  // The outer result tells whether the worker task ran, the inner one whether the store accepted
  // the batch. The inner one may be read only when the outer one holds a value.
  if (!outcome) {
    round.write_error = "History task failed: " + outcome.error();
  } else if (!outcome->value) {
    round.write_error = std::move(outcome->value.error());
  }
  if (round.write_error) {
    platform::log::log_warn(recorder_log_target, "History write failed: {}", *round.write_error);
    set_last_error(round.write_error);
    co_return round;
  }
  round.written = *outcome->value;
  // Done only after a successful write. Remembering the prints of a failed one would drop its
  // moments from the next batch, and they would not reach the store.
  memory.stored_moments = std::move(seen);
  platform::log::log_info(recorder_log_target, "History: stored {} sample(s) and {} new observation(s)",
                          round.written->samples_written, round.written->new_observations);
  set_last_round(started_at);
  // A stored round can still leave an error here, for instance when one context failed and the
  // others were sampled.
  set_last_error(round.first_sampling_error);
  co_return round;
}

awaitable<void> run_history_recorder() {
  RecorderMemory memory;
  // The state is never destroyed, so this reference stays valid for as long as the loop runs.
  platform::async::Receiver<int>& shown_changed = state().shown_changed.receiver;
  for (;;) {
    // Changes before the round are in its scope already.
    while (shown_changed.try_recv()) {
    }
    auto round_task = recorder_round(process_store(), memory, recorder_config());
    const RecorderRound round = co_await std::move(round_task);
    // Counted from the end of the round, so a 30000 ms interval and a round of 4 seconds give a
    // start about every 34 seconds.
    const std::chrono::milliseconds pause_for(round.interval_ms);
    if (round.nothing_in_scope) {
      // Whether a message or the deadline ends the wait makes no difference: the next round works
      // out its scope afresh.
      auto woken = platform::async::race_deadline(pause_for, shown_changed.recv());
      (void)co_await std::move(woken);
    } else {
      auto pause = platform::async::sleep_for(pause_for);
      co_await std::move(pause);
    }
  }
}

// [SECTION] Tokens

Result<std::string> random_token(std::string_view prefix) {
  unsigned char bytes[32];
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues at the first unfilled
  // byte until all 32 are there.
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before any bytes arrived; trying again is enough.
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
