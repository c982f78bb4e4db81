// The recorder's writes, read back by the sqlite3 shell.

#include "core/store/store_writes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/store/store.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace tarvelin::core {
namespace {

using testing::cli_value;
using testing::TempDir;

// Gives each test a migrated database in its own directory. Writes go through connection_, while
// cli() reads the file from another process and so sees committed rows only.
class StoreWrites : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so the tests may use connection_
  // without checking it.
  void SetUp() override {
    auto opened = open_store(path_);
    ASSERT_TRUE(opened) << opened.error();
    connection_.emplace(std::move(*opened));
  }
  std::string cli(const std::string& sql) { return cli_value(path_, sql); }

  // The order matters. path_ is built from dir_, and members are destroyed in reverse, so the
  // connection closes before the directory object goes away.
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "history.sqlite";
  std::optional<sqlite::Connection> connection_;
};

// Records hold views: every text these take is a literal.
MetricSampleRecord sample(std::string_view ns, std::string_view kind, std::string_view name,
                          std::int64_t at, double cpu, double memory, std::optional<double> rx = {},
                          std::optional<double> tx = {}) {
  return {"prod", ns, kind, name, at, cpu, memory, rx, tx};
}

ObservationRecord observation(std::string_view key, std::int64_t at, std::string_view severity,
                              std::string_view title, std::string_view detail, std::int64_t count) {
  return {key, "prod", "web", at, "restarts", severity, "Pod/api-0", title, detail, count};
}

TEST_F(StoreWrites, EmptyBatchWritesNothing) {
  auto outcome = write_history_batch(*connection_, HistoryWriteBatch{});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->samples_written, 0);
  EXPECT_EQ(outcome->new_observations, 0);
  // Counts cannot be negative, so a sum of 0 means that all four tables are empty.
  EXPECT_EQ(cli("SELECT (SELECT count(*) FROM series) + (SELECT count(*) FROM metric_samples) + "
                "(SELECT count(*) FROM observations) + (SELECT count(*) FROM pod_state_spans);"),
            "0");
}

TEST_F(StoreWrites, SamplesShareSeriesByIdentityAndTheLaterWriteOfASecondWins) {
  HistoryWriteBatch first;
  // The first and last entries have the same series and second, and the last must win. The other
  // two differ from api-0 in web by namespace or kind alone, which has to give them series of
  // their own.
  first.samples = {
      sample("web", "Pod", "api-0", 100, 250, 1e6, 10.5, 20.25),
      sample("web", "Pod", "api-0", 130, 260, 2e6),
      sample("jobs", "Pod", "api-0", 100, 1, 2),
      sample("", "Node", "api-0", 100, 3, 4),
      sample("web", "Pod", "api-0", 100, 255, 1.5e6, 11.0, 21.0),
  };
  auto outcome = write_history_batch(*connection_, first);
  ASSERT_TRUE(outcome) << outcome.error();
  // This counts writes and not rows: five samples go in, but the two for second 100 of series 1
  // share a row, so four remain.
  EXPECT_EQ(outcome->samples_written, 5);

  HistoryWriteBatch second;
  second.samples = {sample("web", "Pod", "api-0", 100, 300, 3e6)};
  ASSERT_TRUE(write_history_batch(*connection_, second));

  // source: the sqlite3 shell reading the committed file
  EXPECT_EQ(cli("SELECT id, namespace, kind, name FROM series ORDER BY id;"),
            "1|web|Pod|api-0\n2|jobs|Pod|api-0\n3||Node|api-0");
  // Second 100 of series 1 went from 250 to 255 to 300. The last write had no network figures, and
  // NULL replaced the 11.0 and 21.0 stored before: a later sample replaces the whole row and is
  // not merged into it.
  EXPECT_EQ(cli("SELECT series_id, sampled_at, cpu_millicores, memory_bytes, quote(net_rx_bps), "
                "quote(net_tx_bps) FROM metric_samples ORDER BY series_id, sampled_at;"),
            "1|100|300.0|3000000.0|NULL|NULL\n"
            "1|130|260.0|2000000.0|NULL|NULL\n"
            "2|100|1.0|2.0|NULL|NULL\n"
            "3|100|3.0|4.0|NULL|NULL");
  // The opposite direction: rates now fill a row that had none. A rate of 0.0 must be stored as a
  // real zero, since NULL means that nothing was measured.
  HistoryWriteBatch third;
  third.samples = {sample("web", "Pod", "api-0", 130, 1, 2, 10.5, 0.0)};
  ASSERT_TRUE(write_history_batch(*connection_, third));
  EXPECT_EQ(cli("SELECT net_rx_bps, net_tx_bps, typeof(net_tx_bps) FROM metric_samples "
                "WHERE series_id = 1 AND sampled_at = 130;"),
            "10.5|0.0|real");
}

TEST_F(StoreWrites, ObservationsDeduplicateByKey) {
  HistoryWriteBatch first;
  // k2 appears twice within one batch. The second entry updates the row made by the first, so the
  // batch reports two new observations and not three.
  first.observations = {
      observation("k1", 100, "warning", "Restarted", "once", 1),
      observation("k2", 110, "info", "Rolled out", "v2", 1),
      observation("k2", 999, "critical", "Other title", "v3", 5),
  };
  auto outcome = write_history_batch(*connection_, first);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->new_observations, 2);

  HistoryWriteBatch second;
  // For k2 the count goes 1, 5, 2 and stays at 5, while the detail still becomes "lower count".
  // Detail and severity follow the latest write even when its count is the smaller one.
  second.observations = {
      observation("k1", 500, "critical", "Changed title", "three times", 3),
      observation("k2", 600, "info", "Changed", "lower count", 2),
      observation("k3", 120, "info", "New", "", 1),
  };
  outcome = write_history_batch(*connection_, second);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->new_observations, 1);
  // A known key keeps its first at, lane, object and title; takes the newest
  // detail and severity and the highest count.
  EXPECT_EQ(cli("SELECT dedup_key, at, severity, title, detail, count FROM observations "
                "ORDER BY id;"),
            "k1|100|critical|Restarted|three times|3\n"
            "k2|110|info|Rolled out|lower count|5\n"
            "k3|120|info|New||1");
}

TEST_F(StoreWrites, PodStatesExtendOrStartSpans) {
  // Each inner vector of `passes` is one call, and `inserted` needs one entry per pass because the
  // loop indexes both together. A pass that merely extends a span counts 0.
  struct Case {
    std::string name;
    std::vector<std::vector<PodStateRecord>> passes;
    std::int64_t gap;
    std::vector<std::int64_t> inserted;  // per pass
    std::string spans;                   // source: hand-checked against the span rules
  };
  auto ready = [](std::int64_t at, std::string_view reason = "") {
    return PodStateRecord{"prod", "web", "api-0", "Ready", reason, at};
  };
  auto state = [](std::string_view s, std::string_view reason, std::int64_t at,
                  std::string_view pod = "api-0") {
    return PodStateRecord{"prod", "web", pod, s, reason, at};
  };
  // With a gap of 90, Ready seen at 100 and 130 is one span. Waiting at 160 opens a new one at
  // 131, right after the old end, so the two never overlap. Ready at 400 is 270 seconds late, so
  // its span starts at 400 and the time between stays empty. The limit itself still joins: 115 -
  // 100 = 15.
  const Case cases[] = {
      {"same state within the gap extends",
       {{ready(100)}, {ready(130)}},
       90,
       {1, 0},
       "api-0|Ready||100|130"},
      {"a change within the gap starts one second after",
       {{ready(100)}, {ready(130)}, {state("Waiting", "CrashLoopBackOff", 160)}},
       90,
       {1, 0, 1},
       "api-0|Ready||100|130\napi-0|Waiting|CrashLoopBackOff|131|160"},
      {"a gap beyond span_gap leaves time uncovered",
       {{ready(100)}, {ready(130)}, {ready(400)}},
       90,
       {1, 0, 1},
       "api-0|Ready||100|130\napi-0|Ready||400|400"},
      {"a repeated or late pass changes nothing",
       {{ready(100)}, {ready(130)}, {ready(130)}, {ready(120)}},
       90,
       {1, 0, 0, 0},
       "api-0|Ready||100|130"},
      {"a different reason is a different state",
       {{ready(100)}, {ready(110, "Started")}},
       90,
       {1, 1},
       "api-0|Ready||100|100\napi-0|Ready|Started|101|110"},
      {"state words compare with case",
       {{ready(100)}, {state("ready", "", 110)}},
       90,
       {1, 1},
       "api-0|Ready||100|100\napi-0|ready||101|110"},
      {"records of one pass apply in order",
       {{ready(100), ready(110), state("Failed", "Error", 120), ready(130)}},
       15,
       {3},
       "api-0|Ready||100|110\napi-0|Failed|Error|111|120\napi-0|Ready||121|130"},
      {"gap exactly span_gap still joins",
       {{ready(100)}, {ready(115)}},
       15,
       {1, 0},
       "api-0|Ready||100|115"},
      {"pods are kept apart",
       {{ready(100), state("Pending", "", 100, "api-1")}, {ready(110)}},
       15,
       {2, 0},
       "api-0|Ready||100|110\napi-1|Pending||100|100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Spans left by the previous case would be extended by the next one, as most cases use the
    // same pod.
    ASSERT_TRUE(connection_->exec("DELETE FROM pod_state_spans"));
    for (std::size_t i = 0; i < c.passes.size(); ++i) {
      auto inserted = record_pod_states(*connection_, c.passes[i], c.gap);
      ASSERT_TRUE(inserted) << inserted.error();
      EXPECT_EQ(*inserted, c.inserted[i]) << "pass " << i;
    }
    EXPECT_EQ(cli("SELECT pod, state, reason, started_at, ended_at FROM pod_state_spans "
                  "ORDER BY pod, started_at;"),
              c.spans);
  }
}

TEST_F(StoreWrites, AFailingStepKeepsTheStepsBeforeIt) {
  HistoryWriteBatch batch;
  batch.samples = {sample("web", "Pod", "api-0", 100, 1, 2)};
  batch.observations = {observation("k1", 100, "info", "t", "d", 1)};
  batch.pod_states = {{"prod", "web", "api-0", "Ready", "", 100}};

  // The trigger makes the insert of the sample fail after its series row was needed. RAISE(ABORT)
  // undoes just the failing statement, so the 0 series below shows that the writer rolled back the
  // whole step. The later steps did not run.
  ASSERT_EQ(testing::sqlite3_cli(path_,
                                 "CREATE TRIGGER no_samples BEFORE INSERT ON "
                                 "metric_samples BEGIN SELECT RAISE(ABORT, 'samples "
                                 "refused'); END;")
                .status,
            0);
  auto failed = write_history_batch(*connection_, batch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "samples refused");
  EXPECT_EQ(cli("SELECT (SELECT count(*) FROM series) || ' ' || (SELECT count(*) FROM "
                "observations) || ' ' || (SELECT count(*) FROM pod_state_spans);"),
            "0 0 0");

  ASSERT_EQ(testing::sqlite3_cli(path_,
                                 "DROP TRIGGER no_samples; CREATE TRIGGER no_spans BEFORE "
                                 "INSERT ON pod_state_spans BEGIN SELECT RAISE(ABORT, "
                                 "'spans refused'); END;")
                .status,
            0);
  // The same batch is sent again, now with the samples allowed. Samples and observations are
  // committed before the spans are tried, so they stay when the spans fail: one, one and none.
  failed = write_history_batch(*connection_, batch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "spans refused");
  EXPECT_EQ(cli("SELECT (SELECT count(*) FROM metric_samples) || ' ' || (SELECT count(*) FROM "
                "observations) || ' ' || (SELECT count(*) FROM pod_state_spans);"),
            "1 1 0");
  EXPECT_FALSE(connection_->in_transaction());
}

// Waits until another process holds the write lock on `path`.
void wait_for_foreign_write_lock(const std::filesystem::path& path) {
  auto probe = sqlite::Connection::open(path);
  ASSERT_TRUE(probe);
  // Without a timeout the probe fails at once when the lock is taken, instead of waiting for it to
  // be released.
  ASSERT_TRUE(probe->set_busy_timeout_ms(0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // BEGIN IMMEDIATE asks for the write lock straight away, so a failure is taken as the sign
    // that the shell has it.
    if (!probe->exec("BEGIN IMMEDIATE")) {
      return;
    }
    // The probe got the lock itself and must give it back before sleeping, or it would keep out
    // the shell it is waiting for.
    ASSERT_TRUE(probe->exec("ROLLBACK"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FAIL() << "the sqlite3 shell never took the write lock";
}

TEST(StoreWriteLock, APassBlockedByAnotherWriterFailsAndTheNextPassSucceeds) {
  TempDir dir;
  const auto path = dir / "history.sqlite";
  // A short busy timeout keeps the test fast; production waits 5 s.
  Store store([&]() -> Result<std::filesystem::path> { return path; },
              StoreOptions{.busy_timeout_ms = 100});
  HistoryWriteBatch batch;
  batch.samples = {sample("web", "Pod", "api-0", 100, 1, 2)};
  batch.pod_states = {{"prod", "web", "api-0", "Ready", "", 100}};
  // An empty write opens and migrates the file first, so the blocked task below meets the lock in
  // its own transaction and not during set-up.
  ASSERT_TRUE(run_store_task(store, WriteTask{HistoryWriteBatch{}}));

  testing::SqliteShell shell(path);
  shell.send(
      "BEGIN IMMEDIATE;\nINSERT INTO series (context, namespace, kind, name) "
      "VALUES ('other', '', 'Node', 'n1');\n");
  // Sending text to the shell does not mean that it has run. Without this wait the store could
  // write before the lock is taken.
  wait_for_foreign_write_lock(path);

  const auto started = std::chrono::steady_clock::now();
  auto blocked = run_store_task(store, WriteTask{batch});
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Failed to begin transaction: database is locked");
  // The bound is a little under the 100 ms timeout to leave room for timer rounding. It shows that
  // the task waited for the lock before giving up.
  EXPECT_GE(waited, std::chrono::milliseconds(90));

  shell.send("COMMIT;\n");
  EXPECT_EQ(shell.finish().status, 0);
  // The very same batch is sent again and must be written in full, so the blocked attempt left
  // neither rows nor an unusable connection. The two series are the shell's node and the batch's
  // pod.
  auto next = run_store_task(store, WriteTask{batch});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->samples_written, 1);
  EXPECT_EQ(cli_value(path, "SELECT count(*) FROM series; SELECT count(*) FROM pod_state_spans;"),
            "2\n1");
}

}  // namespace
}  // namespace tarvelin::core
