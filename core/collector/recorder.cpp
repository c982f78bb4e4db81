#include "core/collector/recorder.hpp"

// g++ 12 takes Asio's awaitable frame allocator (its own operator new and
// delete pair) for a mismatch once frames are inlined.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <openssl/sha.h>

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

awaitable<void> run_retention(Store& store, std::uint32_t retention_days, std::int64_t now) {
  const std::int64_t days = std::max<std::int64_t>(1, retention_days);
  const std::int64_t cutoff = now - days * 86400;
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
    if (row.lane == "pod") {
      const MomentPrint print = moment_print(row, buffer);
      auto& held = seen[row.context];
      if (held.size() < max_remembered_moments) held.push_back(print);
      const auto known = stored.find(row.context);
      if (known != stored.end() &&
          std::binary_search(known->second.begin(), known->second.end(), print)) {
        ++dropped;
        continue;
      }
    }
    if (kept != i) rows[kept] = std::move(row);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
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

void start_history_recorder(RecorderSettingsProvider provider,
                            boost::asio::any_io_executor executor) {
  if (!mark_recorder_started(std::move(provider))) return;
  auto task = platform::async::spawn(executor, run_history_recorder());
  task.detach();
}

awaitable<RecorderRound> recorder_round(Store& store, RecorderMemory& memory,
                                        HistoryRecorderConfig config) {
  RecorderRound round;
  round.interval_ms = clamp_sample_interval(config.sample_interval_ms);
  set_recorder_interval(round.interval_ms);

  const std::int64_t started_at = unix_now(memory);
  const std::int64_t mono = monotonic_seconds();
  // Without readable settings the retention days are not known: prune nothing.
  if (config.loaded && (!memory.last_retention_monotonic ||
                        mono - *memory.last_retention_monotonic >= retention_every_seconds)) {
    auto retention = run_retention(store, config.retention_days, started_at);
    co_await std::move(retention);
    // Retention may have removed moments the memory holds as stored.
    memory.stored_moments.clear();
    memory.last_retention_monotonic = mono;
    round.retention_ran = true;
  }
  // Each round's own settings decide, so turning recording off stops it at
  // the next round.
  set_recorder_enabled(config.enabled);
  if (!config.enabled) co_return round;

  round.sampled = true;
  RecorderScope scope = recorder_scope(config);
  round.nothing_in_scope = scope.contexts.empty();
  auto pass_task = sampling_pass(std::move(scope.contexts), std::move(scope.namespaces), started_at,
                                 span_gap_seconds(round.interval_ms));
  SamplingPass pass = co_await std::move(pass_task);
  if (!pass.errors.empty()) round.first_sampling_error = pass.errors.front();
  for (const auto& error : pass.errors) {
    platform::log::log_warn(recorder_log_target, "History sampling: {}", error);
  }

  HistoryWriteBatch& batch = pass.batch;
  if (batch.samples.empty() && batch.observations.empty() && batch.pod_states.empty()) {
    set_recorder_last_error(round.first_sampling_error);
    co_return round;
  }
  StoredMoments seen =
      drop_stored_moments(batch, memory.stored_moments, round.moments_already_stored);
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
  round.written = *outcome->value;
  memory.stored_moments = std::move(seen);
  platform::log::log_info(recorder_log_target,
                          "History: stored {} sample(s) and {} new observation(s)",
                          round.written->samples_written, round.written->new_observations);
  set_recorder_last_round(started_at);
  set_recorder_last_error(round.first_sampling_error);
  co_return round;
}

awaitable<void> run_history_recorder() {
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
    const std::chrono::milliseconds pause_for(round.interval_ms);
    if (round.nothing_in_scope) {
      auto woken = platform::async::race_deadline(pause_for, shown_changed.recv());
      (void)co_await std::move(woken);
    } else {
      auto pause = platform::async::sleep_for(pause_for);
      co_await std::move(pause);
    }
  }
}

std::unique_ptr<DiagLoader> start_history_runtime(std::shared_ptr<platform::async::Waker> waker) {
  auto loader =
      std::make_unique<DiagLoader>(std::move(waker), cluster_history_bridge(), store_history());
  start_history_recorder(load_recorder_config, loader->executor());
  return loader;
}

}  // namespace tarvelin::core
