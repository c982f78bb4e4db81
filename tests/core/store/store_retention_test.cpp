// Retention by age and the size cap, on real files inflated by the sqlite3
// shell, including a file whose auto_vacuum is off.

#include "core/store/store_retention.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/store/store.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace tarvelin::core {
namespace {

using testing::cli_value;
using testing::TempDir;

// 10 series sampled every second from 0 to seconds - 1.
std::string inflate_sql(int seconds) {
  // The recursion adds i + 1 while i is below seconds - 1, so 5 gives seconds 0 to 4 and 50 rows.
  // Second 0 is produced in any case. The last SELECT pairs each second with every series in the
  // table, so series present beforehand would get samples too.
  return "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 10) "
         "INSERT INTO series SELECT i, 'prod', 'web', 'Pod', 'p' || i FROM s;"
         "WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < " +
         std::to_string(seconds - 1) +
         ") INSERT INTO metric_samples SELECT series.id, t.i, 100.5, 2e9, NULL, NULL "
         "FROM t, series;";
}

// Pruning runs over the held connection while rows are planted and counted by the sqlite3 shell on
// the same file, so the checks see what was really committed.
class StoreRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(path_);
    ASSERT_TRUE(opened) << opened.error();
    connection_.emplace(std::move(*opened));
  }
  std::string cli(const std::string& sql) { return cli_value(path_, sql); }
  std::int64_t size() { return store_size_bytes(*connection_).value(); }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "history.sqlite";
  std::optional<sqlite::Connection> connection_;
};

// Days below 1 are raised to 1 before being multiplied by 86400, so a setting of 0 or less can't
// wipe the whole history. The subtraction stops at INT64_MIN, where ten seconds above the minimum
// less one day would overflow.
TEST(StoreRetentionCutoff, ZeroDaysCountsAsOne) {
  struct Case {
    std::string name;
    std::int64_t now;
    std::int64_t days;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"zero days", 1'000'000, 0, 1'000'000 - 86'400},
      {"negative days", 1'000'000, -5, 1'000'000 - 86'400},
      {"a week", 1'000'000, 7, 1'000'000 - 604'800},
      {"no overflow", INT64_MIN + 10, 1, INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retention_cutoff(c.now, c.days), c.expected);
  }
}

// The cutoff of 0 is not above any sample's second, and rows at the cutoff itself are kept, so
// neither age nor size gives a reason to delete or to warn.
TEST_F(StoreRetention, YoungSmallStoreIsLeftAlone) {
  cli(inflate_sql(5));
  testing::StoreLogLines log("WARN");
  auto report = prune_history(*connection_, 0, history_size_cap_bytes);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, PruneReport{});
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(cli("SELECT count(*) FROM metric_samples;"), "50");
}

TEST_F(StoreRetention, AgeRemovesOldRowsAndOrphanSeriesInAnyBatchSize) {
  // The batch size only splits up the deletions. Batches of 1 and 3 need many rounds, 20000 needs
  // one, and the totals must be the same.
  for (std::int64_t batch : {1, 3, 20000}) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    // inflate_sql has to run before series 99 is added, or its cross join would give that series
    // samples in every second. As it is, 99 has a single sample at 2 and is orphaned once that
    // goes.
    cli("DELETE FROM series; DELETE FROM metric_samples; DELETE FROM observations;"
        "DELETE FROM pod_state_spans;" +
        inflate_sql(10) +
        "INSERT INTO series VALUES (99, 'prod', 'web', 'Pod', 'gone');"
        "INSERT INTO metric_samples VALUES (99, 2, 1, 1, NULL, NULL);"
        "INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object,"
        " title, detail, count) VALUES"
        " ('old-but-updated', 'prod', 'web', 3, 'restarts', 'warning', 'Pod/p', 't', 'new', 9),"
        " ('new', 'prod', 'web', 7, 'restarts', 'info', 'Pod/p', 't', 'd', 1);"
        "INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, "
        " ended_at) VALUES ('prod', 'web', 'a', 'Ready', '', 0, 4),"
        " ('prod', 'web', 'b', 'Ready', '', 0, 5), ('prod', 'web', 'c', 'Ready', '', 6, 9);");
    auto report =
        prune_history(*connection_, 5, history_size_cap_bytes, PruneOptions{.batch_rows = batch});
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->samples_removed, 51);  // seconds 0..4 of ten series, and the lone one
    // Age goes by the observation's time, 3 against a cutoff of 5. Its count of 9 and newer detail
    // do not save it.
    EXPECT_EQ(report->observations_removed, 1);
    EXPECT_EQ(report->series_removed, 1);
    EXPECT_FALSE(report->size_cap_hit);
    // The bound is exclusive: second 5 equals the cutoff and stays, leaving seconds 5 to 9 of ten
    // series.
    EXPECT_EQ(cli("SELECT min(sampled_at), count(*) FROM metric_samples;"), "5|50");
    EXPECT_EQ(cli("SELECT group_concat(dedup_key) FROM observations;"), "new");
    // A span that reaches the cutoff stays whole.
    EXPECT_EQ(cli("SELECT group_concat(pod || started_at) FROM pod_state_spans ORDER BY pod;"),
              "b0,c6");
    EXPECT_EQ(cli("SELECT count(*) FROM series;"), "10");
  }
}

TEST_F(StoreRetention, CapDropsTheOldestTenthPerPassUntilUnderTheCap) {
  cli(inflate_sql(10000));
  // Taken before pruning, because the warning quotes the size that the first pass found.
  const std::int64_t before = size();
  const std::int64_t cap = before * 3 / 4;
  testing::StoreLogLines log("WARN");
  // A cutoff of INT64_MIN leaves no row old enough for the age step, so every removal here comes
  // from the cap.
  auto report = prune_history(*connection_, INT64_MIN, cap);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->size_cap_hit);
  EXPECT_LE(size(), cap);
  // Each pass logs one warning, and the second message is read below.
  ASSERT_GE(log.messages().size(), 2u);
  // source: hand-checked; 100000 rows give offset 10000, the 10001st oldest
  // row is at second 1000, and its ten samples go together.
  EXPECT_EQ(log.messages()[0],
            "History database is " + std::to_string(before) + " bytes, over the " +
                std::to_string(cap) +
                " byte cap: dropped 10010 of the oldest metric samples (pass 1)");
  // Pass 2 starts with 89990 rows from second 1001 on. A tenth is offset 8999, which lands on
  // second 1900, so seconds 1001 to 1900 go with ten samples each.
  EXPECT_TRUE(log.messages()[1].ends_with("dropped 9000 of the oldest metric samples (pass 2)"))
      << log.messages()[1];
  const std::int64_t kept = std::stoll(cli("SELECT count(*) FROM metric_samples;"));
  EXPECT_EQ(report->samples_removed, 100000 - kept);
  // Holds only if whole seconds were removed from the oldest end without gaps: after two passes
  // the minimum is 1901 and 19010 rows are gone.
  EXPECT_EQ(cli("SELECT min(sampled_at) * 10 = 100000 - count(*) FROM metric_samples;"), "1");
  // Incremental auto-vacuum gave the freed pages back.
  EXPECT_EQ(cli("PRAGMA freelist_count;"), "0");
}

// A tenth of 15 rows is offset 1, and a tenth of 5 would be 0 but is raised to 1. Both cases
// therefore pick the row at second 1 and delete seconds 0 and 1, two samples.
TEST_F(StoreRetention, SmallTablesTrimFromTheSecondOldestRow) {
  struct Case {
    std::string name;
    int rows;
  };
  for (const Case& c : {Case{"fifteen samples", 15}, Case{"five samples", 5}}) {
    SCOPED_TRACE(c.name);
    cli("DELETE FROM metric_samples; DELETE FROM series;"
        "INSERT INTO series VALUES (1, 'prod', 'web', 'Pod', 'p');"
        "WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < " +
        std::to_string(c.rows - 1) +
        ") INSERT INTO metric_samples SELECT 1, i, 1, 1, NULL, NULL FROM t;");
    testing::StoreLogLines log("WARN");
    // One byte is a cap no database file can meet, so the run has to end by its other stop rule.
    auto report = prune_history(*connection_, INT64_MIN, 1);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->size_cap_hit);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_TRUE(log.messages()[0].ends_with("dropped 2 of the oldest metric samples (pass 1)"));
    // The file cannot shrink below its schema pages, so the run stops once a
    // pass no longer makes it smaller instead of emptying the table.
    EXPECT_LE(log.messages().size(), 2u);
  }
}

TEST_F(StoreRetention, CapWithNoSamplesLeftEndsAfterOnePass) {
  // The printf call repeats x 500 times, so 2000 rows put about a megabyte into observations. All
  // are at second 100, above the cutoff of 0, so age removes none.
  cli("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, "
      "title, detail, count) SELECT 'k' || i, 'c', 'n', 100, 'l', 's', 'o', 't', "
      "printf('%.500c', 'x'), 1 FROM n;");
  testing::StoreLogLines log("WARN");
  auto report = prune_history(*connection_, 0, size() / 2);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->size_cap_hit);
  // The cap trims metric samples and nothing else. With none left, a further pass could not free
  // anything, so the run ends above the cap and still succeeds.
  EXPECT_EQ(report->samples_removed, 0);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.messages()[0].ends_with("dropped 0 of the oldest metric samples (pass 1)"));
}

TEST(StoreRetentionFile, FileWithoutIncrementalVacuumKeepsMostOfItsSamples) {
  TempDir dir;
  const auto path = dir / "elsewhere.sqlite";
  // Made elsewhere: auto_vacuum off, so freed pages stay in the file. The
  // table only fixes the header; a file holding another program's tables
  // would be refused.
  ASSERT_EQ(testing::sqlite3_cli(
                path, "PRAGMA auto_vacuum = NONE; CREATE TABLE keep(x); DROP TABLE keep;")
                .status,
            0);
  auto connection = open_store(path);
  ASSERT_TRUE(connection) << connection.error();
  // Opening must not have switched the mode, or the test would repeat the case of incremental
  // vacuum.
  ASSERT_EQ(cli_value(path, "PRAGMA auto_vacuum;"), "0");
  ASSERT_EQ(testing::sqlite3_cli(path, inflate_sql(10000)).status, 0);
  const std::int64_t cap = store_size_bytes(*connection).value() * 3 / 4;
  const std::string file_pages_before = cli_value(path, "PRAGMA page_count;");

  testing::StoreLogLines log("WARN");
  auto report = prune_history(*connection, INT64_MIN, cap);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->size_cap_hit);
  // The size falls although the page count below does not, so free pages are left out of it. Were
  // they counted, the size would not drop and passes would go on deleting samples for nothing.
  EXPECT_LE(store_size_bytes(*connection).value(), cap);
  // A pass removes about a tenth, so three leave roughly 73 percent, already near the cap of 75.
  // The bounds on passes and kept rows leave some room around that.
  EXPECT_LT(log.messages().size(), 6u);
  const std::int64_t kept = std::stoll(cli_value(path, "SELECT count(*) FROM metric_samples;"));
  EXPECT_GT(kept, 50000);
  EXPECT_EQ(report->samples_removed, 100000 - kept);
  // The file itself keeps its pages; they wait on the free list for new rows.
  EXPECT_EQ(cli_value(path, "PRAGMA page_count;"), file_pages_before);
  EXPECT_NE(cli_value(path, "PRAGMA freelist_count;"), "0");
}

TEST_F(StoreRetention, FailedSeriesStepKeepsTheDeletionsBeforeIt) {
  // The trigger aborts any delete from series. The cutoff of 1000 lies past all ten seconds, so
  // every sample goes and every series is orphaned, which makes sure that the series step has
  // something to delete.
  cli(inflate_sql(10) +
      "CREATE TRIGGER keep_series BEFORE DELETE ON series BEGIN "
      "SELECT RAISE(ABORT, 'series are kept'); END;");
  auto report = prune_history(*connection_, 1000, history_size_cap_bytes);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "Failed to prune series: series are kept");
  // The samples stay deleted after the error, so the steps do not share one transaction that would
  // be rolled back as a whole.
  EXPECT_EQ(cli("SELECT count(*) FROM metric_samples;"), "0");
  EXPECT_EQ(cli("SELECT count(*) FROM series;"), "10");
}

TEST(StoreRetentionTask, OpenErrorsComeBackUnchanged) {
  // The path callback fails before there is a file to open. The task returns that text as it is,
  // without a prefix such as the one that a failed prune step adds.
  Store store([]() -> Result<std::filesystem::path> {
    return fail("History database path has not been set");
  });
  auto report = run_store_task(store, RetentionTask{0});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "History database path has not been set");
}

}  // namespace
}  // namespace tarvelin::core
