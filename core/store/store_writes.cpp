/*
 * Writes batches of metric samples, observations and pod states into the history store, merging
 * each record with what is already there. The record_ functions open an immediate transaction, let
 * the matching write_ function run its cached statements row by row, and commit only if every row
 * succeeded. Samples and observations merge through SQL upserts, while pod states are first
 * compared with the pod's newest span. write_history_batch runs the three in turn, each with a
 * transaction of its own.
 */
#include "core/store/store_writes.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/store/sqlite.hpp"
#include "core/store/store.hpp"

namespace tarvelin::core {

namespace {

constexpr std::string_view find_series_sql =
    "SELECT id FROM series\n"
    "WHERE context = ?1 AND namespace = ?2 AND kind = ?3 AND name = ?4";

constexpr std::string_view add_series_sql =
    "INSERT INTO series (context, namespace, kind, name) VALUES (?1, ?2, ?3, ?4)";

// A second sample for the same series and second replaces all four values, so the last write wins
// and no duplicate row appears.
constexpr std::string_view upsert_sample_sql =
    "INSERT INTO metric_samples\n"
    "(series_id, sampled_at, cpu_millicores, memory_bytes,\n"
    "net_rx_bps, net_tx_bps)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "ON CONFLICT(series_id, sampled_at) DO UPDATE SET\n"
    "cpu_millicores = excluded.cpu_millicores,\n"
    "memory_bytes   = excluded.memory_bytes,\n"
    "net_rx_bps     = excluded.net_rx_bps,\n"
    "net_tx_bps     = excluded.net_tx_bps";

// A repeated dedup_key keeps the first row's time, lane, object and title. The count never goes
// down: a stored 5 met by a 3 stays 5, yet detail and severity still come from the newer write.
constexpr std::string_view upsert_observation_sql =
    "INSERT INTO observations\n"
    "(dedup_key, context, namespace, at, lane, severity,\n"
    "object, title, detail, count)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
    "ON CONFLICT(dedup_key) DO UPDATE SET\n"
    "count    = max(observations.count, excluded.count),\n"
    "detail   = excluded.detail,\n"
    "severity = excluded.severity";

constexpr std::string_view newest_span_sql =
    "SELECT id, state, reason, ended_at FROM pod_state_spans\n"
    "WHERE context = ?1 AND namespace = ?2 AND pod = ?3\n"
    "ORDER BY ended_at DESC LIMIT 1";

constexpr std::string_view extend_span_sql =
    "UPDATE pod_state_spans SET ended_at = ?1 WHERE id = ?2";

// On a clash of start times the stored state and reason stay, and the end can only move later.
constexpr std::string_view upsert_span_sql =
    "INSERT INTO pod_state_spans\n"
    "(context, namespace, pod, state, reason, started_at, ended_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "ON CONFLICT(context, namespace, pod, started_at) DO UPDATE SET\n"
    "ended_at = max(pod_state_spans.ended_at, excluded.ended_at)";

// Chains the fallible steps of one statement execution.
#define STORE_TRY(expr)                      \
  do {                                       \
    if (auto&& done_ = (expr); !done_) {     \
      return fail(std::move(done_.error())); \
    }                                        \
  } while (false)

// A record's field left unset is a view without data, which SQLite would
// bind as NULL; it is an empty text, as it was when the fields were strings.
std::string_view text(std::string_view field) { return field.data() != nullptr ? field : ""; }

// Looks the series up and adds it when missing. The lookup sees rows added earlier in the same
// transaction, so two samples of a new series in one batch share one id.
Result<std::int64_t> series_id(sqlite::Connection& connection, sqlite::Statement& find,
                               sqlite::Statement& add, const MetricSampleRecord& sample) {
  STORE_TRY(find.bind(1, text(sample.context)));
  STORE_TRY(find.bind(2, text(sample.namespace_name)));
  STORE_TRY(find.bind(3, text(sample.kind)));
  STORE_TRY(find.bind(4, text(sample.name)));
  auto row = find.step();
  if (!row) {
    return fail(std::move(row.error()));
  }
  if (*row) {
    auto id = find.column_int64(0);
    // The id is read before the reset, which ends access to the row.
    find.reset();
    return id;
  }
  find.reset();
  STORE_TRY(add.bind(1, text(sample.context)));
  STORE_TRY(add.bind(2, text(sample.namespace_name)));
  STORE_TRY(add.bind(3, text(sample.kind)));
  STORE_TRY(add.bind(4, text(sample.name)));
  STORE_TRY(add.run());
  add.reset();
  // Has to be read before the sample upsert, whose own insert would change the connection's last
  // rowid.
  return connection.last_insert_rowid();
}

Result<void> write_samples(sqlite::Connection& connection,
                           const std::vector<MetricSampleRecord>& samples) {
  auto find = connection.prepare_cached(find_series_sql);
  STORE_TRY(find);
  auto add = connection.prepare_cached(add_series_sql);
  STORE_TRY(add);
  auto upsert = connection.prepare_cached(upsert_sample_sql);
  STORE_TRY(upsert);
  for (const auto& sample : samples) {
    auto id = series_id(connection, *find, *add, sample);
    STORE_TRY(id);
    STORE_TRY(upsert->bind(1, *id));
    STORE_TRY(upsert->bind(2, sample.sampled_at));
    STORE_TRY(upsert->bind(3, sample.cpu_millicores));
    STORE_TRY(upsert->bind(4, sample.memory_bytes));
    STORE_TRY(upsert->bind(5, sample.net_rx_bps));
    STORE_TRY(upsert->bind(6, sample.net_tx_bps));
    STORE_TRY(upsert->run());
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
    // round resets before the next one binds.
    upsert->reset();
  }
  return {};
}

Result<void> write_observations(sqlite::Connection& connection,
                                const std::vector<ObservationRecord>& observations) {
  auto upsert = connection.prepare_cached(upsert_observation_sql);
  STORE_TRY(upsert);
  for (const auto& o : observations) {
    STORE_TRY(upsert->bind(1, text(o.dedup_key)));
    STORE_TRY(upsert->bind(2, text(o.context)));
    STORE_TRY(upsert->bind(3, text(o.namespace_name)));
    STORE_TRY(upsert->bind(4, o.at));
    STORE_TRY(upsert->bind(5, text(o.lane)));
    STORE_TRY(upsert->bind(6, text(o.severity)));
    STORE_TRY(upsert->bind(7, text(o.object)));
    STORE_TRY(upsert->bind(8, text(o.title)));
    STORE_TRY(upsert->bind(9, text(o.detail)));
    STORE_TRY(upsert->bind(10, o.count));
    STORE_TRY(upsert->run());
    upsert->reset();
  }
  return {};
}

struct NewestSpan {
  std::int64_t id = 0;
  std::string state;
  std::string reason;
  std::int64_t ended_at = 0;
};

Result<std::optional<NewestSpan>> newest_span(sqlite::Statement& newest,
                                              const PodStateRecord& record) {
  STORE_TRY(newest.bind(1, text(record.context)));
  STORE_TRY(newest.bind(2, text(record.namespace_name)));
  STORE_TRY(newest.bind(3, text(record.pod)));
  auto row = newest.step();
  if (!row) {
    return fail(std::move(row.error()));
  }
  if (!*row) {
    newest.reset();
    return std::optional<NewestSpan>{};
  }
  NewestSpan span;
  // All four columns are read before the reset and checked after it, so a failed column still
  // leaves the statement ready for the next record.
  auto id = newest.column_int64(0);
  auto state = newest.column_text(1);
  auto reason = newest.column_text(2);
  auto ended = newest.column_int64(3);
  newest.reset();
  STORE_TRY(id);
  STORE_TRY(state);
  STORE_TRY(reason);
  STORE_TRY(ended);
  span.id = *id;
  span.state = std::move(*state);
  span.reason = std::move(*reason);
  span.ended_at = *ended;
  return std::optional<NewestSpan>(std::move(span));
}

// Turns single sightings of a pod into spans. With a permitted gap of 90 and a newest span ending
// at 1000, the same state at 1060 moves that end to 1060, while another state at 1060 adds a span
// from 1001 to 1060. A sighting at 1200 is too far off and starts its own span, 1200 to 1200,
// leaving the time between uncovered. The result counts only spans written through the upsert, not
// extended ones.
Result<std::int64_t> write_pod_states(sqlite::Connection& connection,
                                      const std::vector<PodStateRecord>& states,
                                      std::int64_t span_gap_seconds) {
  auto newest = connection.prepare_cached(newest_span_sql);
  STORE_TRY(newest);
  auto extend = connection.prepare_cached(extend_span_sql);
  STORE_TRY(extend);
  auto upsert = connection.prepare_cached(upsert_span_sql);
  STORE_TRY(upsert);
  std::int64_t inserted = 0;
  for (const auto& record : states) {
    auto previous = newest_span(*newest, record);
    STORE_TRY(previous);
    std::int64_t start = record.at;
    if (*previous) {
      const NewestSpan& prev = **previous;
      // Saturating: a wild `at` must not overflow into a small gap.
      std::int64_t gap = 0;
      if (__builtin_sub_overflow(record.at, prev.ended_at, &gap)) {
        gap = record.at > prev.ended_at ? INT64_MAX : INT64_MIN;
      }
      // A sighting no later than the newest span's end is dropped. Records of one pod must
      // therefore come oldest first: after 1060, one at 1030 in the same batch is lost.
      if (gap <= 0) {
        continue;
      }
      if (gap <= span_gap_seconds) {
        // Both state and reason must match; a changed reason alone starts a new span. An unset
        // reason equals a stored empty one.
        if (prev.state == record.state && prev.reason == record.reason) {
          STORE_TRY(extend->bind(1, record.at));
          STORE_TRY(extend->bind(2, prev.id));
          STORE_TRY(extend->run());
          extend->reset();
          continue;
        }
        // The new span begins right after the old one, so the two neither overlap nor leave a
        // hole. The sum cannot overflow, because a positive gap means record.at is larger than the
        // old end.
        start = prev.ended_at + 1;
      }
    }
    STORE_TRY(upsert->bind(1, text(record.context)));
    STORE_TRY(upsert->bind(2, text(record.namespace_name)));
    STORE_TRY(upsert->bind(3, text(record.pod)));
    STORE_TRY(upsert->bind(4, text(record.state)));
    STORE_TRY(upsert->bind(5, text(record.reason)));
    STORE_TRY(upsert->bind(6, start));
    STORE_TRY(upsert->bind(7, record.at));
    STORE_TRY(upsert->run());
    upsert->reset();
    ++inserted;
  }
  return inserted;
}

}  // namespace

Result<std::int64_t> record_metric_samples(sqlite::Connection& connection,
                                           const std::vector<MetricSampleRecord>& samples) {
  if (samples.empty()) {
    return 0;
  }
  // Immediate mode takes SQLite's write lock up front, so no other connection can write between a
  // series lookup and the insert that depends on it.
  auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionMode::immediate);
  if (!transaction) {
    return fail("Failed to begin transaction: " + transaction.error());
  }
  STORE_TRY(write_samples(connection, samples));
  if (auto committed = transaction->commit(); !committed) {
    return fail("Failed to commit samples: " + committed.error());
  }
  // Counts the samples handed in, including those that replaced a stored row.
  return static_cast<std::int64_t>(samples.size());
}

Result<std::int64_t> record_observations(sqlite::Connection& connection,
                                         const std::vector<ObservationRecord>& observations) {
  if (observations.empty()) {
    return 0;
  }
  auto before = count_rows(connection, StoreTable::observations);
  STORE_TRY(before);
  auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionMode::immediate);
  if (!transaction) {
    return fail("Failed to begin transaction: " + transaction.error());
  }
  STORE_TRY(write_observations(connection, observations));
  if (auto committed = transaction->commit(); !committed) {
    return fail("Failed to commit observations: " + committed.error());
  }
  auto after = count_rows(connection, StoreTable::observations);
  STORE_TRY(after);
  // Reports how far the table grew, so updates of known keys do not count: five records of which
  // two are already stored give 3. The lower bound keeps the result from going negative if rows
  // were deleted between the two counts.
  return std::max<std::int64_t>(0, *after - *before);
}

Result<std::int64_t> record_pod_states(sqlite::Connection& connection,
                                       const std::vector<PodStateRecord>& states,
                                       std::int64_t span_gap_seconds) {
  if (states.empty()) {
    return 0;
  }
  auto transaction = sqlite::Transaction::begin(connection, sqlite::TransactionMode::immediate);
  if (!transaction) {
    return fail("Failed to begin transaction: " + transaction.error());
  }
  auto inserted = write_pod_states(connection, states, span_gap_seconds);
  STORE_TRY(inserted);
  if (auto committed = transaction->commit(); !committed) {
    return fail("Failed to commit pod states: " + committed.error());
  }
  return inserted;
}

// A failure stops the batch, but the parts before it are already committed. Writing the same batch
// again adds no duplicates: samples and observations meet their own keys, and pod states no later
// than the newest span are skipped. The number of new spans is not part of the outcome.
Result<HistoryWriteOutcome> write_history_batch(sqlite::Connection& connection,
                                                const HistoryWriteBatch& batch) {
  auto samples = record_metric_samples(connection, batch.samples);
  STORE_TRY(samples);
  auto observations = record_observations(connection, batch.observations);
  STORE_TRY(observations);
  STORE_TRY(record_pod_states(connection, batch.pod_states, batch.span_gap_seconds));
  return HistoryWriteOutcome{*samples, *observations};
}

#undef STORE_TRY

}  // namespace tarvelin::core
