// Reads of the history store over rows that the sqlite3 shell inserted.

#include "core/store/store_reads.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/store/store.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace tarvelin::core {
namespace {

using platform::text::Instant;
using testing::TempDir;

// Each test works on its own history file through two routes. open_store prepares the file and
// keeps a connection to it, cli() then puts rows in through the sqlite3 shell, and the read
// functions fetch them back over the held connection. Rows planted as plain SQL don't depend on
// the recorder's own writing code, and can hold values it might not produce. The tables exist only
// once SetUp has run, so the path can't be filled earlier.
class StoreReads : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests may dereference
  // connection_ without checking it.
  void SetUp() override {
    auto opened = open_store(path_);
    ASSERT_TRUE(opened) << opened.error();
    connection_.emplace(std::move(*opened));
  }
  // The ASSERT returns from this helper only, not from the calling test. A statement that the
  // shell rejects is recorded as a failure with the shell's error text, and the test body then
  // runs on.
  void cli(const std::string& sql) {
    auto result = testing::sqlite3_cli(path_, sql);
    ASSERT_EQ(result.status, 0) << result.err;
  }

  // Member order matters: path_ is built from dir_, and connection_ comes last so that it is
  // destroyed before the directory object that its file lives in.
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "history.sqlite";
  // Empty until SetUp has opened the store, since the result of opening has to be checked before a
  // connection can be moved out of it.
  std::optional<sqlite::Connection> connection_;
};

// A text as an SQL literal.
std::string sql_text(std::string_view text) {
  std::string quoted = "'";
  // A single quote is doubled, which is how SQL escapes it inside a literal: it's becomes 'it''s'.
  // Other characters, double quotes included, pass through as they are.
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Turns the time text of a timeline entry back into whole seconds, dropping any fraction. Text
// that does not parse gives nullopt, so a caller that dereferences the result directly relies on
// the text being valid.
std::optional<std::int64_t> rfc3339_seconds(const std::string& text) {
  const auto at = platform::text::rfc3339_instant(text);
  if (!at) return std::nullopt;
  return at->seconds;
}

// Fields not named here keep the defaults of RecorderStatus.
RecorderStatus recorder_status_of(bool started, bool enabled, std::uint64_t interval_ms) {
  RecorderStatus status;
  status.started = started;
  status.enabled = enabled;
  status.sample_interval_ms = interval_ms;
  return status;
}

// scope_filter_sql appends to both the SQL text and the bound values, and numbers its placeholders
// from the values already there. With one fixed value, contexts a and b become ?2 and ?3, and
// namespace n becomes ?4. An empty list adds neither text nor values.
TEST(StoreScopeFilter, PlaceholdersContinueAfterTheFixedParameters) {
  struct Case {
    std::string name;
    std::size_t fixed;
    std::string column;
    std::vector<std::string> contexts;
    std::vector<std::string> namespaces;
    std::string expected;
  };
  const Case cases[] = {
      {"no lists", 1, "", {}, {}, ""},
      {"contexts then namespaces",
       1,
       "",
       {"a", "b"},
       {"n"},
       " AND context IN (?2,?3) AND namespace IN (?4)"},
      {"only namespaces after three fixed", 3, "s.", {}, {"web"}, " AND s.namespace IN (?4)"},
      {"only namespaces with none fixed", 0, "", {}, {"x", "y"}, " AND namespace IN (?1,?2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sql;
    // Stand for the parameters a query has bound before its scope filter. Only their number
    // matters here, as it decides the first placeholder.
    std::vector<BoundValue> values(c.fixed, BoundValue{false, 7, {}});
    scope_filter_sql(sql, values, c.column + "context", c.contexts);
    // The second call must get the same sql and values as the first, or its numbering would start
    // again and point at the contexts.
    scope_filter_sql(sql, values, c.column + "namespace", c.namespaces);
    EXPECT_EQ(sql, c.expected);
    ASSERT_EQ(values.size(), c.fixed + c.contexts.size() + c.namespaces.size());
    // Without namespaces the last value is a context or one of the fixed fillers, and with no
    // values at all back() would be undefined.
    if (!c.namespaces.empty()) {
      EXPECT_EQ(values.back().text, c.namespaces.back());
    }
  }
}

// A series is one object in one context and namespace. The series come in order of their earliest
// sample in the result: prod at 0, dev at 200, it's (a,b) at 400. Ids 3 and 5 are of kind Node and
// stay out of the Pod read.
TEST_F(StoreReads, MetricSeriesGroupByObjectInOrderOfFirstSample) {
  // Samples go in out of time order, and dev's before prod's, so neither insertion order nor row
  // order can produce the expected result by chance. The doubled quote in series 4 is SQL escaping
  // for it's.
  cli(R"sql(
    INSERT INTO series VALUES (1, 'prod', 'web', 'Pod', 'api-0'),
                              (2, 'dev', 'web', 'Pod', 'api-0'),
                              (3, 'prod', 'web', 'Node', 'api-0'),
                              (4, 'it''s (a,b)', 'web', 'Pod', 'api-0'),
                              (5, 'prod', '', 'Node', 'n1');
    INSERT INTO metric_samples VALUES (2, 200, 5, 6, NULL, NULL),
                                      (1, 300, 250.5, 1048576, 10.25, 0),
                                      (1, 0, 1, 2, NULL, NULL),
                                      (1, 100, 3, 4, NULL, 7),
                                      (3, 150, 9, 9, NULL, NULL),
                                      (4, 400, 1, 1, NULL, NULL),
                                      (5, 100, 2, 3, NULL, NULL);
  )sql");
  auto all = metric_series_since(*connection_, {}, "Pod", "api-0", 0);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  const MetricSeries& first = (*all)[0];
  EXPECT_EQ(first.context, "prod");
  ASSERT_EQ(first.points.size(), 3u);
  // The sample at 0 was inserted after the one at 300, so the points are sorted by time within
  // their series.
  EXPECT_EQ(first.points[0].at, (Instant{0, 0}));
  EXPECT_EQ(first.points[1].at, (Instant{100, 0}));
  // A NULL rate reads as no value, while a stored 0 stays a real 0.0, as the last point's transmit
  // rate shows. The two must not be merged: one means not measured, the other no traffic.
  EXPECT_FALSE(first.points[1].net_rx_bytes_per_second.has_value());
  EXPECT_EQ(first.points[1].net_tx_bytes_per_second, 7.0);
  EXPECT_EQ(first.points[2].cpu_millicores, 250.5);
  EXPECT_EQ(first.points[2].memory_bytes, 1048576.0);
  EXPECT_EQ(first.points[2].net_rx_bytes_per_second, 10.25);
  EXPECT_EQ(first.points[2].net_tx_bytes_per_second, 0.0);
  EXPECT_EQ((*all)[1].context, "dev");
  EXPECT_EQ((*all)[2].context, "it's (a,b)");

  struct Case {
    std::string name;
    StoreScope scope;
    std::string kind;
    std::string object;
    std::int64_t since;
    std::vector<std::string> contexts;  // of the series, in order
    std::size_t points;                 // in all series together
  };
  // The since bound is inclusive: 100 drops only prod's sample at 0 and leaves 2 + 1 + 1 points.
  // Asking for dev before prod still gives prod first, so the list filters but does not order. An
  // empty namespace list means no filter, whereas a list holding the empty string matches just the
  // rows whose namespace is empty.
  const Case cases[] = {
      {"since cuts older points", {}, "Pod", "api-0", 100, {"prod", "dev", "it's (a,b)"}, 4},
      {"a context list", {{"dev", "prod"}, {}}, "Pod", "api-0", 0, {"prod", "dev"}, 4},
      {"a context with quotes, commas and parentheses",
       {{"it's (a,b)"}, {}},
       "Pod",
       "api-0",
       0,
       {"it's (a,b)"},
       1},
      {"only namespaces", {{}, {"web"}}, "Node", "api-0", 0, {"prod"}, 1},
      {"kind matches exactly", {}, "pod", "api-0", 0, {}, 0},
      {"a node needs the empty namespace", {{}, {"web"}}, "Node", "n1", 0, {}, 0},
      {"the empty namespace finds the node", {{}, {""}}, "Node", "n1", 0, {"prod"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto series = metric_series_since(*connection_, c.scope, c.kind, c.object, c.since);
    ASSERT_TRUE(series) << series.error();
    std::vector<std::string> contexts;
    std::size_t points = 0;
    // Points are summed over all series, so a sample filed under the wrong series shows in the
    // contexts or the order, and a lost one shows in the total.
    for (const auto& s : *series) {
      contexts.push_back(s.context);
      points += s.points.size();
    }
    EXPECT_EQ(contexts, c.contexts);
    EXPECT_EQ(points, c.points);
  }
}

// SQLite lets a column hold a value of another storage class, so the read has to check each one.
// One bad value fails the whole call with an error naming the column, even when the other series
// in the result is sound.
TEST_F(StoreReads, ColumnsOfAnotherStorageClassFailTheWholeRead) {
  struct Case {
    std::string name;
    std::string sql;
    std::string expected;
  };
  // The updates succeed because SQLite keeps a value that its column's affinity can't convert:
  // 'high' stays text and 10.5 stays a real. The column number counts from 0 within one
  // statement's result, which is why both context and cpu_millicores can be column 1.
  const Case cases[] = {
      {"context as a blob", "UPDATE series SET context = X'70726f64' WHERE id = 2;",
       "Column 1 (context) holds a blob where text is expected"},
      {"namespace not valid UTF-8", "UPDATE series SET namespace = CAST(X'C328' AS TEXT);",
       "Column 2 (namespace) holds text that is not valid UTF-8"},
      {"cpu as text", "UPDATE metric_samples SET cpu_millicores = 'high' WHERE sampled_at = 20;",
       "Column 1 (cpu_millicores) holds text where a number is expected"},
      {"rate as text", "UPDATE metric_samples SET net_rx_bps = 'x';",
       "Column 3 (net_rx_bps) holds text where a number is expected"},
      {"time as a real", "UPDATE metric_samples SET sampled_at = 10.5 WHERE sampled_at = 10;",
       "Column 0 (sampled_at) holds a real where an integer is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows are deleted and inserted afresh in each round, because the damage done by the previous
    // case would otherwise fail the read first and give the wrong message.
    cli("DELETE FROM metric_samples; DELETE FROM series;"
        "INSERT INTO series VALUES (1, 'prod', 'web', 'Pod', 'p'), (2, 'dev', 'web', 'Pod', 'p');"
        "INSERT INTO metric_samples VALUES (1, 10, 1, 1, NULL, NULL), (2, 20, 1, 1, NULL, NULL);" +
        c.sql);
    auto series = metric_series_since(*connection_, {}, "Pod", "p", 0);
    ASSERT_FALSE(series);
    EXPECT_EQ(series.error(), c.expected);
  }
}

// A span belongs to the window if it ends at or after since, and its start is moved up to since
// when it began earlier. Rows are kept apart by context, namespace and pod, so the two api-0 pods
// of prod give two rows, with jobs before web.
TEST_F(StoreReads, PodStateBandsCutSpansAtTheWindowAndGroupByPod) {
  cli(R"sql(
    INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, ended_at)
    VALUES ('prod', 'web', 'api-0', 'Ready', '', 1000, 2000),
           ('prod', 'web', 'api-0', 'Waiting', 'CrashLoopBackOff', 2001, 2500),
           ('prod', 'jobs', 'api-0', 'Succeeded', '', 4000, 4000),
           ('dev', 'web', 'api-0', 'Pending', 'ContainerCreating', 100, 300),
           ('dev', 'web', 'old', 'Ready', '', 10, 20);
  )sql");
  // The reader takes the recorder's state from its caller. The collecting flag and the sample
  // interval in the result come from this value, not from the database.
  const RecorderStatus running = recorder_status_of(true, true, 15000);
  auto bands = pod_state_bands_since(*connection_, {}, 2000, running,
                                     platform::text::Instant{1709280309, 500000000});
  ASSERT_TRUE(bands) << bands.error();
  ASSERT_EQ(bands->rows.size(), 2u);
  EXPECT_EQ(bands->rows[0].namespace_name, "jobs");
  ASSERT_EQ(bands->rows[1].segments.size(), 2u);
  const PodStateSegment& cut = bands->rows[1].segments[0];
  // source: hand-checked; the span ending at since is read with 0 seconds
  EXPECT_EQ(cut.from, "1970-01-01T00:33:20+00:00");
  EXPECT_EQ(cut.to, "1970-01-01T00:33:20+00:00");
  // The span from 1000 to 2000 is cut to 2000..2000. It is kept with zero length rather than
  // dropped, as its end equals the inclusive bound.
  EXPECT_EQ(cut.seconds, 0);
  EXPECT_EQ(bands->rows[1].segments[1].reason, "CrashLoopBackOff");
  // 2500 - 2001: this span lies wholly inside the window and is not cut.
  EXPECT_EQ(bands->rows[1].segments[1].seconds, 499);
  EXPECT_TRUE(bands->collecting);
  EXPECT_EQ(bands->sample_interval_ms, 15000u);
  EXPECT_FALSE(bands->truncated);
  EXPECT_TRUE(bands->errors.empty());
  EXPECT_EQ(bands->generated_at, "2024-03-01T08:05:09.500+00:00");
  // Second 10 is the start of dev's old pod, whose span ended long before since. The earliest
  // observation is thus looked up over the scope alone, without the window.
  EXPECT_EQ(bands->earliest_observation_at, "1970-01-01T00:00:10+00:00");

  struct Case {
    std::string name;
    StoreScope scope;
    std::int64_t since;
    RecorderStatus status;
    std::size_t rows;
    bool collecting;
    std::optional<std::string> earliest;
  };
  // No rows can mean two things, and the earliest time tells them apart: dev has history before
  // 3000 and reports it, qa has none and reports nothing. Collecting needs both started and
  // enabled, so a started but disabled recorder gives false. The last case has no scope and finds
  // all four pods.
  const Case cases[] = {
      {"only spans before the window",
       {{"dev"}, {}},
       3000,
       running,
       0,
       true,
       "1970-01-01T00:00:10+00:00"},
      {"nothing in scope", {{"qa"}, {}}, 0, running, 0, true, std::nullopt},
      {"disabled recorder",
       {{"dev"}, {"web"}},
       0,
       recorder_status_of(true, false, 30000),
       2,
       false,
       "1970-01-01T00:00:10+00:00"},
      {"not yet started", {}, 0, RecorderStatus{}, 4, false, "1970-01-01T00:00:10+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = pod_state_bands_since(*connection_, c.scope, c.since, c.status);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->rows.size(), c.rows);
    EXPECT_EQ(got->collecting, c.collecting);
    // The interval is passed through even when the recorder is not collecting, for example 30000
    // for the disabled one.
    EXPECT_EQ(got->sample_interval_ms, c.status.sample_interval_ms);
    EXPECT_EQ(got->earliest_observation_at, c.earliest);
  }
}

TEST_F(StoreReads, PodStateBandsAreTruncatedAtTwentyThousandSpans) {
  // Pod p0 gets 10000 spans, p1 9999, p2 one: the limit falls on p2.
  cli(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999)
    INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, ended_at)
    SELECT 'prod', 'web', CASE WHEN i < 10000 THEN 'p0' WHEN i < 19999 THEN 'p1' ELSE 'p2' END,
           'Ready', '', i * 10, i * 10 + 5 FROM n;
  )sql");
  auto exact = pod_state_bands_since(*connection_, {}, 0, RecorderStatus{});
  ASSERT_TRUE(exact) << exact.error();
  // Exactly 20000 spans already count as truncated although none is missing: reaching the limit
  // sets the flag, because the reader can't tell whether more would follow.
  EXPECT_TRUE(exact->truncated);
  EXPECT_EQ(exact->rows.size(), 3u);

  cli("DELETE FROM pod_state_spans WHERE pod = 'p2';");
  auto below = pod_state_bands_since(*connection_, {}, 0, RecorderStatus{});
  ASSERT_TRUE(below) << below.error();
  // 19999 spans stay one below the limit, which pins the flag's threshold from the other side.
  EXPECT_FALSE(below->truncated);

  // Brings p1 to 10000 spans, so p0 and p1 fill the limit and p3 holds the 20001st. The span of p3
  // starts at second 1, so a cut made in order of time would have kept it; the cut follows the
  // order of pods instead.
  cli("INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, ended_at)"
      " VALUES ('prod', 'web', 'p1', 'Ready', '', 900000, 900001),"
      "        ('prod', 'web', 'p3', 'Ready', '', 1, 2);");
  auto cut = pod_state_bands_since(*connection_, {}, 0, RecorderStatus{});
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->truncated);
  ASSERT_EQ(cut->rows.size(), 2u);
  EXPECT_EQ(cut->rows[1].pod, "p1");
  EXPECT_EQ(cut->rows[1].segments.size(), 10000u);
}

// Each restart row has a count equal to its second, so a count identifies its row. The row at 5000
// is the newest of all but sits in the pod lane, and it must appear in neither read.
TEST_F(StoreReads, ObservationsComeNewestFirstWithoutThePodLane) {
  cli(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2005)
    INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, title,
                              detail, count)
    SELECT 'k' || i, 'prod', 'web', i, 'restarts', 'warning', 'Pod/api-0', 'Restarted', '', i
    FROM n;
    INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, title,
                              detail, count)
    VALUES ('m1', 'prod', 'web', 5000, 'pod', 'info', 'Pod/api-0', 'Started', '{}', 1);
  )sql");
  auto timeline = timeline_entries_since(*connection_, {{"prod"}, {"web"}}, 0);
  ASSERT_TRUE(timeline) << timeline.error();
  // The timeline stops at 2000 entries. Taken newest first from 2005 rows, they run from count
  // 2005 down to 6, and the five oldest fall off. Second 2005 is 33 minutes and 25 seconds.
  ASSERT_EQ(timeline->size(), 2000u);
  EXPECT_EQ(timeline->front().at, "1970-01-01T00:33:25+00:00");
  EXPECT_EQ(timeline->front().count, 2005);
  EXPECT_EQ(timeline->back().count, 6);

  struct Case {
    std::string name;
    std::int64_t since;
    std::int64_t limit;
    std::size_t rows;
  };
  // SQLite takes a negative LIMIT as no limit at all, so -1 has to be raised to 0 to give no rows.
  // The huge limit returns all 2005 restart rows, more than the timeline's 2000. The bound at 2001
  // is inclusive and leaves 2001 to 2005.
  const Case cases[] = {
      {"limit zero", 0, 0, 0},
      {"negative limit is clamped to zero", 0, -1, 0},
      {"huge limit is clamped", 0, INT64_MAX, 2005},
      {"since bounds the rows", 2001, 100, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = observations_since(*connection_, {}, c.since, c.limit);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->size(), c.rows);
  }
}

// An Event recorded across the change of the recorder's event key: first
// under [lane, context, namespace, object, reason, message, ""], then with the
// Event's name as one part more. Keys as each writer made them (a JSON array's
// dump), rows as the sqlite3 shell inserts them.
TEST_F(StoreReads, AnEventStoredUnderBothKeysIsReadOnce) {
  const std::string back_off = "Back-off restarting failed container api in pod api-0";
  // One stored observation. Only the fields that decide whether two rows are the same Event vary
  // here; lane, namespace, title and severity are fixed in the INSERT below.
  struct Row {
    std::optional<std::string> event_name;  // none: the older key
    std::string object = "Pod/api-0";
    std::string message;
    std::int64_t at = 0;
    std::int64_t count = 1;
  };
  struct Case {
    std::string name;
    std::vector<Row> rows;
    std::vector<std::int64_t> kept_ats;  // newest first
  };
  // An older-key row is hidden when a newer-key row has the same object and message, an equal or
  // later time and an equal or higher count. So 100 with count 12 yields to 400 with count 38, but
  // count 30 does not yield to count 2. In the case of two Events, the row at 200 with count 5
  // covers the older count of 4; the row at 300 with count 1 would not.
  const Case cases[] = {
      {"the newer row stands for the older",
       {{std::nullopt, "Pod/api-0", back_off, 100, 12},
        {"api-0.18a2b3c4d5e6f701", "Pod/api-0", back_off, 400, 38}},
       {400}},
      {"first seen in the same second with the same count",
       {{std::nullopt, "Pod/api-0", back_off, 100, 3},
        {"api-0.18a2b3c4d5e6f701", "Pod/api-0", back_off, 100, 3}},
       {100}},
      {"two Events after the change, one row before it",
       {{std::nullopt, "Pod/api-0", back_off, 100, 4},
        {"api-0.18a2b3c4d5e6f701", "Pod/api-0", back_off, 200, 5},
        {"api-0.18a2b3c4d5e6f702", "Pod/api-0", back_off, 300, 1}},
       {300, 200}},
      {"another message is another happening",
       {{std::nullopt, "Pod/api-0", "Liveness probe failed: HTTP probe failed with statuscode: 500",
         100, 2},
        {"api-0.18a2b3c4d5e6f701", "Pod/api-0", back_off, 400, 38}},
       {400, 100}},
      {"another object is another happening",
       {{std::nullopt, "Pod/api-1", back_off, 100, 2},
        {"api-0.18a2b3c4d5e6f701", "Pod/api-0", back_off, 400, 38}},
       {400, 100}},
      {"a lower count is a later Event, not the one before",
       {{std::nullopt, "Pod/api-0", back_off, 100, 30},
        {"api-0.18a2b3c4d5e6f701", "Pod/api-0", back_off, 400, 2}},
       {400, 100}},
      {"a newer row first seen earlier is not the same Event",
       {{std::nullopt, "Pod/api-0", back_off, 500, 1},
        {"api-0.18a2b3c4d5e6f701", "Pod/api-0", back_off, 400, 2}},
       {500, 400}},
      {"an older row alone stays", {{std::nullopt, "Pod/api-0", back_off, 100, 12}}, {100}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Rows of earlier cases stay in the table, so each case gets a context of its own and reads
    // back only that one.
    const std::string context = "ctx-" + std::to_string(i);
    std::string sql;
    for (const Row& row : c.rows) {
      // The elements are plain strings and not pairs, so nlohmann::json builds an array of seven
      // parts. The dump of that array is the key itself, so the order of the parts matters.
      nlohmann::json key = {"event", context, "web", row.object, "BackOff", row.message, ""};
      // The eighth part is all that separates the two forms of key, so the same Event stored under
      // both does not collide on dedup_key and leaves two rows.
      if (row.event_name) key.push_back(*row.event_name);
      sql +=
          "INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object,"
          " title, detail, count) VALUES (" +
          sql_text(key.dump()) + ", '" + context + "', 'web', " + std::to_string(row.at) +
          ", 'event', 'critical', '" + row.object + "', 'BackOff', " + sql_text(row.message) +
          ", " + std::to_string(row.count) + ");";
    }
    cli(sql);
    // The timeline's read and MCP's read of the same rows.
    auto timeline = timeline_entries_since(*connection_, {{context}, {}}, 0);
    ASSERT_TRUE(timeline) << timeline.error();
    std::vector<std::int64_t> ats;
    // Timeline entries carry their time as text, observation rows as seconds. Converting here lets
    // both reads be checked against the same list.
    for (const StoredTimelineEntry& entry : *timeline) ats.push_back(*rfc3339_seconds(entry.at));
    EXPECT_EQ(ats, c.kept_ats);
    auto rows = observations_since(*connection_, {{context}, {}}, 0, 100);
    ASSERT_TRUE(rows) << rows.error();
    // Without this the second read's times would be added to those of the first.
    ats.clear();
    for (const ObservationRow& row : *rows) ats.push_back(row.at);
    EXPECT_EQ(ats, c.kept_ats);
  }
}

TEST_F(StoreReads, PodObservationsAreThePodLaneOldestFirstTiesByInsertion) {
  // The detail texts name the expected positions. Key b goes in before key a at the same second,
  // so sorting ties by key would swap second and third. The rows at 5 are the oldest and would
  // come first if the lane or the pod were not filtered.
  cli(R"sql(
    INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, title,
                              detail, count)
    VALUES ('b', 'prod', 'web', 20, 'pod', 'info', 'Pod/api-0', 'Ready', 'second', 1),
           ('a', 'prod', 'web', 20, 'pod', 'info', 'Pod/api-0', 'Ready', 'third', 1),
           ('c', 'prod', 'web', 10, 'pod', 'info', 'Pod/api-0', 'Scheduled', 'first', 1),
           ('d', 'prod', 'web', 5, 'restarts', 'info', 'Pod/api-0', 'Restart', 'other lane', 1),
           ('e', 'prod', 'web', 5, 'pod', 'info', 'Pod/api-1', 'Ready', 'other pod', 1);
  )sql");
  auto rows = pod_observations(*connection_, "prod", "web", "api-0");
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::string> details;
  for (const auto& row : *rows) {
    details.push_back(row.detail);
  }
  EXPECT_EQ(details, (std::vector<std::string>{"first", "second", "third"}));
  // A pod with no rows is a successful, empty read and not an error.
  EXPECT_TRUE(pod_observations(*connection_, "prod", "web", "never-seen")->empty());
}

// RFC 3339 years have four digits, so seconds outside the years 0000 to 9999 have no text form.
// Such a sample keeps its place among the points with an empty time, and does not fail the read as
// a wrong storage class does.
TEST_F(StoreReads, SecondsNoTimeTextCarriesGiveNoTimeAndTheReadSucceeds) {
  cli(R"sql(
    INSERT INTO series VALUES (1, 'prod', 'web', 'Pod', 'p');
    INSERT INTO metric_samples VALUES (1, 9000000000000000, 1, 1, NULL, NULL),
                                      (1, -62167219201, 1, 1, NULL, NULL),
                                      (1, -62167219200, 1, 1, NULL, NULL),
                                      (1, 253402300799, 1, 1, NULL, NULL),
                                      (1, 253402300800, 1, 1, NULL, NULL);
  )sql");
  // The lowest possible bound lets samples from before 1970 through; a since of 0 would drop two
  // of the five.
  auto series = metric_series_since(*connection_, {}, "Pod", "p", INT64_MIN);
  ASSERT_TRUE(series) << series.error();
  ASSERT_EQ(series->at(0).points.size(), 5u);
  // source: python3 datetime day counts: 0000-01-01 lies 719,162 + 366 days
  // before 1970, 9999-12-31T23:59:59 one second before 2,932,897 days after
  const auto& points = series->at(0).points;
  // Points are sorted by second, so the one just below year 0 comes first and the two beyond year
  // 9999 come last, whatever order they were inserted in.
  EXPECT_FALSE(points[0].at);
  ASSERT_TRUE(points[1].at);
  EXPECT_EQ(platform::text::rfc3339_z(*points[1].at), "0000-01-01T00:00:00Z");
  ASSERT_TRUE(points[2].at);
  EXPECT_EQ(platform::text::rfc3339_z(*points[2].at), "9999-12-31T23:59:59Z");
  EXPECT_FALSE(points[3].at);
  EXPECT_FALSE(points[4].at);
}

TEST_F(StoreReads, PointTimesAcrossMidnightsAndBeforeTheEpoch) {
  // source: python3 datetime isoformat() of each second in UTC
  const std::pair<std::int64_t, std::string> expected[] = {
      {-86401, "1969-12-30T23:59:59+00:00"},     {-86400, "1969-12-31T00:00:00+00:00"},
      {-1, "1969-12-31T23:59:59+00:00"},         {0, "1970-01-01T00:00:00+00:00"},
      {59, "1970-01-01T00:00:59+00:00"},         {86399, "1970-01-01T23:59:59+00:00"},
      {86400, "1970-01-02T00:00:00+00:00"},      {1700000000, "2023-11-14T22:13:20+00:00"},
      {1709251199, "2024-02-29T23:59:59+00:00"}, {1709251200, "2024-03-01T00:00:00+00:00"},
  };
  // The expected seconds are listed in ascending order, which is the order the points come back
  // in, so index i below refers to the same second on both sides.
  std::string sql = "INSERT INTO series VALUES (1, 'prod', 'web', 'Pod', 'p');";
  for (const auto& [second, text] : expected) {
    sql +=
        "INSERT INTO metric_samples VALUES (1, " + std::to_string(second) + ", 1, 1, NULL, NULL);";
  }
  cli(sql);
  auto series = metric_series_since(*connection_, {}, "Pod", "p", INT64_MIN);
  ASSERT_TRUE(series) << series.error();
  ASSERT_EQ(series->size(), 1u);
  ASSERT_EQ(series->at(0).points.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& at = series->at(0).points[i].at;
    ASSERT_TRUE(at) << expected[i].first;
    // The instant is checked before its text, so a failure shows whether the read or the
    // formatting went wrong. Negative seconds need rounding down to the day: -1 is the last second
    // of the day before the epoch, not a time on the epoch day.
    EXPECT_EQ(*at, (Instant{expected[i].first, 0}));
    EXPECT_EQ(platform::text::rfc3339_utc(at->seconds), expected[i].second) << expected[i].first;
  }
}

TEST_F(StoreReads, StoreTasksComposeTheirReads) {
  cli(R"sql(
    INSERT INTO pod_state_spans (context, namespace, pod, state, reason, started_at, ended_at)
    VALUES ('prod', 'web', 'api-0', 'Ready', '', 50, 60), ('prod', 'jobs', 'j', 'Ready', '', 5, 6);
    INSERT INTO observations (dedup_key, context, namespace, at, lane, severity, object, title,
                              detail, count)
    VALUES ('k', 'prod', 'web', 70, 'rollouts', 'info', 'Deployment/api', 'Rolled out', '', 1);
  )sql");
  // The store gets its path from a callback and here finds the same file that the fixture holds
  // open, so the rows planted above are visible to its tasks.
  Store store([this]() -> Result<std::filesystem::path> { return path_; });
  auto events = run_store_task(store, McpEventsTask{{{"prod"}, {"web"}}, 0, 10});
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ(events->observations.size(), 1u);
  // The span at 5 is in namespace jobs, outside the requested web, and still counts here.
  EXPECT_EQ(events->earliest_span_start, 5);  // contexts only
  auto states = run_store_task(store, McpPodStatesTask{{{"prod"}, {"web"}}, 0});
  ASSERT_TRUE(states) << states.error();
  EXPECT_EQ(states->spans.size(), 1u);
  // The same scope gives 50 for this task, since the jobs span is now filtered out.
  EXPECT_EQ(states->earliest_span_start, 50);  // contexts and namespaces
  auto earliest = run_store_task(store, EarliestSpanTask{{"qa"}});
  ASSERT_TRUE(earliest) << earliest.error();
  // No span in scope is a success without a value, so the result has two layers to check: first
  // the error, then the optional.
  EXPECT_FALSE(earliest->has_value());
}

}  // namespace
}  // namespace tarvelin::core
