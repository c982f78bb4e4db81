/*
 * Deletes history rows older than a cutoff, then drops the oldest metric samples while the store
 * is over its size cap. Both prune_history forms wrap their target in an Access and hand it to
 * prune, which does its work as small steps run through it. Samples, observations and pod state
 * spans go by the cutoff first, then the cap passes run, and series left without samples go last.
 * Steps pass results back through captured locals, so an Access must run its step before it
 * returns.
 */
#include "core/store/store_retention.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/store/sqlite.hpp"
#include "core/store/store.hpp"
#include "core/store/store_log.hpp"

namespace tarvelin::core {

namespace {

using Step = std::function<Result<void>(sqlite::Connection&)>;
// Runs one bounded step on the connection; the Store form holds the store
// lock for that step only.
using Access = std::function<Result<void>(const Step&)>;

// Reads column 0 of the first row; no row gives an empty optional, not an error. The sample
// queries rely on that to notice that an OFFSET ran past the last row.
Result<std::optional<std::int64_t>> optional_time(sqlite::Statement& statement) {
  auto row = statement.step();
  if (!row) {
    return fail(std::move(row.error()));
  }
  if (!*row) {
    return std::optional<std::int64_t>{};
  }
  auto value = statement.column_int64(0);
  if (!value) {
    return fail(std::move(value.error()));
  }
  return std::optional<std::int64_t>(*value);
}

// Binds the values to ?1, ?2 and so on in list order, so the order at the call has to match the
// numbers in the SQL.
Result<void> run_with(sqlite::Connection& connection, std::string_view sql,
                      std::initializer_list<std::int64_t> values) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    return fail(std::move(statement.error()));
  }
  int index = 1;
  for (std::int64_t value : values) {
    if (auto bound = statement->bind(index++, value); !bound) {
      return bound;
    }
  }
  return statement->run();
}

// Deletes the samples older than `before` (all of them when absent) in slices
// of about `batch` rows, oldest first. A slice ends at a whole second, so
// samples of one second always go together.
Result<std::int64_t> delete_samples(const Access& access, std::optional<std::int64_t> before,
                                    std::int64_t batch) {
  std::int64_t removed = 0;
  bool done = false;
  while (!done) {
    auto stepped = access([&](sqlite::Connection& connection) -> Result<void> {
      // Skips `batch` rows and takes the time t of the next one. With a batch of 2 and samples at
      // 10, 11, 11 and 12, t is 11 and the delete below 12 removes three rows. Finding t and
      // deleting share one step, so with a Store the lock is held across both.
      auto threshold = connection.prepare(
          before ? "SELECT sampled_at FROM metric_samples WHERE sampled_at < ?1 "
                   "ORDER BY sampled_at ASC LIMIT 1 OFFSET ?2"
                 : "SELECT sampled_at FROM metric_samples ORDER BY sampled_at ASC "
                   "LIMIT 1 OFFSET ?1");
      if (!threshold) {
        return fail(std::move(threshold.error()));
      }
      if (before) {
        if (auto bound = threshold->bind(1, *before); !bound) {
          return bound;
        }
      }
      // The offset is ?2 only in the query that has a cutoff; without one it is ?1.
      if (auto bound = threshold->bind(before ? 2 : 1, batch); !bound) {
        return bound;
      }
      auto t = optional_time(*threshold);
      if (!t) {
        return fail(std::move(t.error()));
      }
      threshold = sqlite::Statement();
      Result<void> deleted;
      // t + 1 cannot pass `before`, since t was read from below it. A t of INT64_MAX has no
      // successor, so it falls through to the final delete, as does an empty t when no more than
      // `batch` rows remain.
      if (*t && **t < INT64_MAX) {
        deleted =
            run_with(connection, "DELETE FROM metric_samples WHERE sampled_at < ?1", {**t + 1});
      } else if (before) {
        deleted =
            run_with(connection, "DELETE FROM metric_samples WHERE sampled_at < ?1", {*before});
        done = true;
      } else {
        deleted = connection.exec("DELETE FROM metric_samples");
        done = true;
      }
      if (!deleted) {
        return deleted;
      }
      removed += connection.changes();
      return {};
    });
    if (!stepped) {
      return fail(std::move(stepped.error()));
    }
  }
  return removed;
}

// `sql` deletes at most ?2 rows older than ?1; repeated until a batch is short.
Result<std::int64_t> delete_in_batches(const Access& access, std::string_view sql,
                                       std::int64_t cutoff, std::int64_t batch) {
  std::int64_t removed = 0;
  // Starts at `batch` so that the first round runs. With 45 old rows and a batch of 20 the rounds
  // remove 20, 20 and 5, and the short one ends the loop. A batch of 0 would never end it; prune
  // passes at least 1.
  std::int64_t last = batch;
  while (last >= batch) {
    auto stepped = access([&](sqlite::Connection& connection) -> Result<void> {
      if (auto ran = run_with(connection, sql, {cutoff, batch}); !ran) {
        return ran;
      }
      last = connection.changes();
      removed += last;
      return {};
    });
    if (!stepped) {
      return fail(std::move(stepped.error()));
    }
  }
  return removed;
}

// Gives free pages back a bounded number at a time; stops when none are left
// or a step frees nothing (a file without incremental auto-vacuum).
void vacuum(const Access& access, std::int64_t pages_per_step) {
  const std::string sql = "PRAGMA incremental_vacuum(" + std::to_string(pages_per_step) + ")";
  std::optional<std::int64_t> previous;
  while (true) {
    std::int64_t free_pages = 0;
    auto stepped = access([&](sqlite::Connection& connection) -> Result<void> {
      if (auto ran = connection.exec(sql); !ran) {
        return ran;
      }
      auto statement = connection.prepare("PRAGMA freelist_count");
      if (!statement) {
        return fail(std::move(statement.error()));
      }
      auto count = optional_time(*statement);
      if (!count) {
        return fail(std::move(count.error()));
      }
      free_pages = count->value_or(0);
      return {};
    });
    // A failed vacuum only leaves free pages in the file until a later run.
    if (!stepped || free_pages == 0 || (previous && free_pages >= *previous)) {
      return;
    }
    previous = free_pages;
  }
}

Result<PruneReport> prune(const Access& access, std::int64_t cutoff, std::int64_t size_cap,
                          const PruneOptions& options) {
  const std::int64_t batch = std::max<std::int64_t>(1, options.batch_rows);
  // Opens the store first so an open error comes back unchanged.
  if (auto opened = access([](sqlite::Connection&) -> Result<void> { return {}; }); !opened) {
    return fail(std::move(opened.error()));
  }
  PruneReport report;
  auto samples = delete_samples(access, cutoff, batch);
  if (!samples) {
    return fail("Failed to prune samples: " + samples.error());
  }
  report.samples_removed = *samples;

  auto observations = delete_in_batches(access,
                                        "DELETE FROM observations WHERE id IN "
                                        "(SELECT id FROM observations WHERE at < ?1 LIMIT ?2)",
                                        cutoff, batch);
  if (!observations) {
    return fail("Failed to prune observations: " + observations.error());
  }
  report.observations_removed = *observations;

  auto spans = delete_in_batches(access,
                                 "DELETE FROM pod_state_spans WHERE id IN "
                                 "(SELECT id FROM pod_state_spans WHERE ended_at < ?1 LIMIT ?2)",
                                 cutoff, batch);
  if (!spans) {
    return fail("Failed to prune pod states: " + spans.error());
  }

  std::optional<std::int64_t> previous_size;
  for (int pass = 1; pass <= options.max_cap_passes; ++pass) {
    std::int64_t size = 0;
    std::int64_t rows = 0;
    std::optional<std::int64_t> threshold;
    auto measured = access([&](sqlite::Connection& connection) -> Result<void> {
      auto measured_size = store_size_bytes(connection);
      if (!measured_size) {
        return fail(std::move(measured_size.error()));
      }
      size = *measured_size;
      // No trim follows in either case, so the count and the threshold query are skipped; the same
      // two tests after the step end the loop.
      if (size <= size_cap || (previous_size && size >= *previous_size)) {
        return {};
      }
      auto counted = count_rows(connection, StoreTable::metric_samples);
      if (!counted) {
        return fail(std::move(counted.error()));
      }
      rows = *counted;
      // Aims at a tenth of the samples per pass, within 1 to 50000 rows: 1200 rows give an offset
      // of 120, a million give 50000. With a single row left the offset of 1 runs past it, and the
      // empty threshold then means delete all.
      const std::int64_t offset = std::clamp<std::int64_t>(rows / 10, 1, 50000);
      auto statement = connection.prepare(
          "SELECT sampled_at FROM metric_samples ORDER BY sampled_at ASC LIMIT 1 OFFSET ?1");
      if (!statement) {
        return fail(std::move(statement.error()));
      }
      if (auto bound = statement->bind(1, offset); !bound) {
        return bound;
      }
      auto t = optional_time(*statement);
      if (!t) {
        return fail(std::move(t.error()));
      }
      threshold = *t;
      return {};
    });
    if (!measured) {
      return fail(std::move(measured.error()));
    }
    if (size <= size_cap) {
      break;
    }
    // The last pass freed nothing measurable: more passes would only empty
    // the samples without bringing the store under the cap.
    if (previous_size && size >= *previous_size) {
      break;
    }
    previous_size = size;
    std::optional<std::int64_t> before;
    // One past the threshold takes the threshold's own second along. Without a usable threshold
    // `before` stays empty and delete_samples drops every sample.
    if (threshold && *threshold < INT64_MAX) {
      before = *threshold + 1;
    }
    auto trimmed = delete_samples(access, before, batch);
    if (!trimmed) {
      return fail("Failed to trim samples: " + trimmed.error());
    }
    // SQLite keeps the pages a delete frees inside the file until a vacuum gives them back, so
    // this comes before the next pass measures the size.
    vacuum(access, options.vacuum_pages);
    store_log(StoreLogLevel::warning,
              "History database is " + std::to_string(size) + " bytes, over the " +
                  std::to_string(size_cap) + " byte cap: dropped " + std::to_string(*trimmed) +
                  " of the oldest metric samples (pass " + std::to_string(pass) + ")");
    report.size_cap_hit = true;
    // There were no samples left to drop, so another pass could not shrink the store; the cap
    // still counts as hit.
    if (*trimmed == 0) {
      break;
    }
    report.samples_removed += *trimmed;
  }

  // Must follow the sample deletes above: a series matches here only once its last sample is gone.
  auto series = access([&](sqlite::Connection& connection) -> Result<void> {
    if (auto ran = connection.exec(
            "DELETE FROM series\n"
            "WHERE NOT EXISTS (SELECT 1 FROM metric_samples m WHERE m.series_id = series.id)");
        !ran) {
      return ran;
    }
    report.series_removed = connection.changes();
    return {};
  });
  if (!series) {
    return fail("Failed to prune series: " + series.error());
  }
  // Comes after the series delete so that the pages it freed can be given back as well.
  if (report.observations_removed > 0 || report.samples_removed > 0) {
    vacuum(access, options.vacuum_pages);
  }
  return report;
}

}  // namespace

Result<PruneReport> prune_history(Store& store, std::int64_t cutoff, std::int64_t size_cap,
                                  const PruneOptions& options) {
  const Access access = [&store](const Step& step) { return store.run(step); };
  return prune(access, cutoff, size_cap, options);
}

Result<PruneReport> prune_history(sqlite::Connection& connection, std::int64_t cutoff,
                                  std::int64_t size_cap, const PruneOptions& options) {
  const Access access = [&connection](const Step& step) { return step(connection); };
  return prune(access, cutoff, size_cap, options);
}

std::int64_t retention_cutoff(std::int64_t now_unix_seconds, std::int64_t retention_days) {
  // The upper bound keeps days * 86400 within 64 bits. A retention of 0 or less counts as one day:
  // at time 1000000 the cutoff is 913600.
  const std::int64_t days = std::clamp<std::int64_t>(retention_days, 1, INT64_MAX / 86400);
  std::int64_t cutoff = 0;
  if (__builtin_sub_overflow(now_unix_seconds, days * 86400, &cutoff)) {
    // No time is below INT64_MIN, so this cutoff prunes nothing by age.
    return INT64_MIN;
  }
  return cutoff;
}

}  // namespace tarvelin::core
