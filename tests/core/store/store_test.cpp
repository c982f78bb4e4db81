// The history store's file, connection set-up, migrations and store slot,
// checked against real files with the sqlite3 shell as the independent reader.

#include "core/store/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/core/store/store_fixture.hpp"

namespace tarvelin::core {
namespace {

using testing::cli_value;
using testing::TempDir;

// The v1 layout written independently of the program's own asset.
constexpr const char* v1_schema_sql = R"sql(
CREATE TABLE series (id INTEGER PRIMARY KEY, context TEXT NOT NULL, namespace TEXT NOT NULL,
  kind TEXT NOT NULL, name TEXT NOT NULL, UNIQUE(context, namespace, kind, name));
CREATE INDEX idx_series_scope ON series(context, namespace);
CREATE TABLE metric_samples (series_id INTEGER NOT NULL, sampled_at INTEGER NOT NULL,
  cpu_millicores REAL NOT NULL, memory_bytes REAL NOT NULL,
  PRIMARY KEY (series_id, sampled_at)) WITHOUT ROWID;
CREATE INDEX idx_metric_samples_time ON metric_samples(sampled_at);
CREATE TABLE observations (id INTEGER PRIMARY KEY, dedup_key TEXT NOT NULL UNIQUE,
  context TEXT NOT NULL, namespace TEXT NOT NULL, at INTEGER NOT NULL, lane TEXT NOT NULL,
  severity TEXT NOT NULL, object TEXT NOT NULL, title TEXT NOT NULL, detail TEXT NOT NULL,
  count INTEGER NOT NULL);
CREATE INDEX idx_observations_scope_time ON observations(context, namespace, at);
INSERT INTO series VALUES (1, 'prod', 'web', 'Pod', 'api-0');
INSERT INTO metric_samples VALUES (1, 1000, 250.0, 1048576.0);
PRAGMA user_version = 1;
)sql";

// The struct starts zeroed, so a failed stat records a test failure with the path and returns 0.
// The mask drops the file type bits, which leaves a number that compares straight with octal
// literals such as 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Reads in binary so that comparisons are exact to the byte. A file that cannot be opened yields
// an empty string rather than a failure, so callers compare the result with bytes they already
// hold.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The log capture is created before the open so that it sees the migration lines too. The
// connection stays alive to the end of the test: SQLite normally removes the -wal file when the
// last connection closes, and its mode is checked below.
TEST(StoreOpen, NewFileGetsSchemaModesAndPrivatePermissions) {
  TempDir dir;
  const auto path = dir / "a/b/history.sqlite";
  testing::StoreLogLines log;
  auto connection = open_store(path);
  ASSERT_TRUE(connection) << connection.error();

  // source: the sqlite3 shell reading the file we wrote
  EXPECT_EQ(cli_value(path, "PRAGMA user_version;"), "3");
  EXPECT_EQ(cli_value(path, "PRAGMA journal_mode;"), "wal");
  // SQLite reports 2 for incremental auto-vacuum; 0 would be none and 1 full. The mode has to be
  // chosen before the first table is made, so this also checks the order of the set-up.
  EXPECT_EQ(cli_value(path, "PRAGMA auto_vacuum;"), "2");
  EXPECT_EQ(cli_value(path, "PRAGMA page_size;"), "1024");
  // 0x54525648, "TRVH", as the shell prints it.
  EXPECT_EQ(cli_value(path, "PRAGMA application_id;"), "1414682184");
  // The filter hides SQLite's own objects, such as the automatic indexes behind UNIQUE
  // constraints. The list must match in full, so a table or index added by a new migration has to
  // be added here as well, in type and then name order.
  EXPECT_EQ(cli_value(path,
                      "SELECT type || ' ' || name FROM sqlite_master "
                      "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;"),
            "index idx_metric_samples_time\n"
            "index idx_observations_scope_time\n"
            "index idx_pod_state_spans_pod\n"
            "index idx_pod_state_spans_scope_time\n"
            "index idx_series_scope\n"
            "table metric_samples\n"
            "table observations\n"
            "table pod_state_spans\n"
            "table series");
  // The digit after each type is the not-null flag. The two network columns carry 0 because a
  // sample may have no network figures, while the other four must have a value. The name notnull
  // is quoted because it is also an SQL operator.
  EXPECT_EQ(cli_value(path,
                      "SELECT group_concat(name || ':' || type || ':' || \"notnull\", ' ') "
                      "FROM pragma_table_info('metric_samples');"),
            "series_id:INTEGER:1 sampled_at:INTEGER:1 cpu_millicores:REAL:1 "
            "memory_bytes:REAL:1 net_rx_bps:REAL:0 net_tx_bps:REAL:0");
  // The pk value is the column's place in the primary key, counted from 1, with 0 for columns
  // outside it. Here id alone forms the key.
  EXPECT_EQ(cli_value(path,
                      "SELECT group_concat(name || ':' || pk, ' ') FROM "
                      "pragma_table_info('pod_state_spans');"),
            "id:1 context:0 namespace:0 pod:0 state:0 reason:0 started_at:0 ended_at:0");
  // A WITHOUT ROWID table has no rowid column to select.
  EXPECT_NE(testing::sqlite3_cli(path, "SELECT rowid FROM metric_samples;").status, 0);

  // The database, both directories made on the way to it and the write-ahead log must be closed to
  // group and others. The log matters as much as the main file, since it holds the same rows until
  // a checkpoint.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  EXPECT_EQ(mode_of(std::filesystem::path(path.string() + "-wal")), 0600u);

  // The whole vector is compared, so an extra line, a missing step or another order fails the
  // test. A new file passes through each version in turn instead of jumping to the last one.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "History database migrated to schema_version 1",
                                "History database migrated to schema_version 2",
                                "History database migrated to schema_version 3",
                                "History database ready at " + path.string(),
                            }));
}

TEST(StoreOpen, CurrentFileRunsNoMigrationAndExistingDirectoryKeepsItsMode) {
  TempDir dir;
  // The mode is set by hand to a value that differs from the 0700 given to new directories. If
  // opening the store tightened an existing directory, the last check would read 0700.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto path = dir / "history.sqlite";
  // The connection is a temporary that closes at the end of this statement. The capture starts
  // after it, so the log holds only the lines of the second open.
  ASSERT_TRUE(open_store(path));
  testing::StoreLogLines log;
  ASSERT_TRUE(open_store(path));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"History database ready at " + path.string()});
  EXPECT_EQ(mode_of(dir.path()), 0755u);
}

TEST(StoreOpen, VersionOneFileFromTheShellMigratesAndKeepsRows) {
  TempDir dir;
  const auto path = dir / "history.sqlite";
  // The shell builds the old file, which keeps the test independent of the program's own migration
  // code. It leaves application_id at SQLite's default of 0.
  ASSERT_EQ(testing::sqlite3_cli(path, v1_schema_sql).status, 0);
  EXPECT_EQ(cli_value(path, "PRAGMA application_id;"), "0");
  testing::StoreLogLines log;
  ASSERT_TRUE(open_store(path));
  // Two migration lines, for versions 2 and 3, and the ready line. Step 1 does not run again on a
  // file already at version 1.
  EXPECT_EQ(log.messages().size(), 3u);
  EXPECT_EQ(cli_value(path, "PRAGMA user_version;"), "3");
  // Made before the id: its tables are ours, so it is taken and marked ours.
  EXPECT_EQ(cli_value(path, "PRAGMA application_id;"), "1414682184");
  // The old row must survive with its values unchanged. quote() prints a missing value as the word
  // NULL, which tells it apart from an empty text; the added columns have no value for rows
  // written before them.
  EXPECT_EQ(cli_value(path,
                      "SELECT series_id, sampled_at, cpu_millicores, "
                      "quote(net_rx_bps), quote(net_tx_bps) FROM metric_samples;"),
            "1|1000|250.0|NULL|NULL");
  EXPECT_EQ(cli_value(path, "SELECT count(*) FROM pod_state_spans;"), "0");
}

TEST(StoreOpen, NewerFileIsRefusedAndLeftByteForByte) {
  TempDir dir;
  const auto path = dir / "history.sqlite";
  // Version 4 is one above the newest known version. The file also holds an unknown table, yet the
  // expected error speaks of the version, so that check has to win over the one on the tables.
  ASSERT_EQ(testing::sqlite3_cli(path, "CREATE TABLE future(x); PRAGMA user_version = 4;").status,
            0);
  const std::string before = file_bytes(path);
  // The second attempt shows that the first refusal left nothing behind that changes the answer.
  // Each connection result is gone before the next open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto connection = open_store(path);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(),
              "History database schema_version 4 is newer than this build understands (3)");
  }
  EXPECT_EQ(file_bytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
}

TEST(StoreOpen, ForeignFilesAreRefusedBeforeAnyChange) {
  // Builds a variant of the v1 script by replacing the first match of `from`. The expectation
  // names a text that is no longer in the script; replacing at npos would then throw, so edits to
  // the script must keep these fragments.
  const auto v1_with = [](std::string_view from, std::string_view to) {
    std::string sql = v1_schema_sql;
    const std::size_t at = sql.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return sql.replace(at, from.size(), to);
  };
  // Used in two ways below: replaced by nothing, the column disappears; replaced by the same text
  // without UNIQUE, only the constraint does. Both must be refused, so comparing column names
  // alone would not be enough.
  constexpr std::string_view observations_v1 = "dedup_key TEXT NOT NULL UNIQUE,";
  const std::string v3_file = v1_with("PRAGMA user_version = 1;", R"sql(
CREATE TABLE pod_state_spans (id INTEGER PRIMARY KEY, context TEXT NOT NULL,
  namespace TEXT NOT NULL, pod TEXT NOT NULL, state TEXT NOT NULL, reason TEXT NOT NULL,
  started_at INTEGER NOT NULL, ended_at INTEGER NOT NULL,
  UNIQUE(context, namespace, pod, started_at));
CREATE INDEX idx_pod_state_spans_scope_time ON pod_state_spans(context, namespace, ended_at);
CREATE INDEX idx_pod_state_spans_pod ON pod_state_spans(context, namespace, pod, ended_at);
PRAGMA user_version = 3;)sql");
  struct Case {
    const char* name;
    std::string sql;
    std::string expected;
  };
  // The cases go from files with foreign contents, through tables missing for their version or too
  // early for it, to tables with the right name and a wrong definition. Each expects the complete
  // message, including the object that gave the file away.
  const Case cases[] = {
      {"another program's table at version 0",
       "CREATE TABLE accounts(id, name); INSERT INTO accounts VALUES (1, 'a');",
       "Refusing a file that is not a history database: it holds the table \"accounts\""},
      // source: 1196444487 is the application id GeoPackage files carry.
      {"an application id", "PRAGMA application_id = 1196444487; CREATE TABLE series(x);",
       "Refusing a file that is not a history database: its application_id is 1196444487"},
      {"a version without the tables of its steps",
       "CREATE TABLE series(x); PRAGMA user_version = 2;",
       "Refusing a file that is not a history database: at schema_version 2 it lacks the table "
       "\"metric_samples\""},
      // The steps create their tables only if missing, so a file holding one
      // under our name would be switched to WAL and half migrated.
      {"a table named like ours at version 0", "CREATE TABLE series(x);",
       "Refusing a file that is not a history database: it holds the table \"series\""},
      {"a view named like ours at version 0", "CREATE VIEW observations AS SELECT 1 AS x;",
       "Refusing a file that is not a history database: it holds the view \"observations\""},
      {"a table of a later step",
       "CREATE TABLE series(x); CREATE TABLE metric_samples(x); CREATE TABLE observations(x); "
       "CREATE TABLE pod_state_spans(x); PRAGMA user_version = 1;",
       "Refusing a file that is not a history database: it holds the table "
       "\"pod_state_spans\""},
      // Named like ours, made otherwise: the writes would fail on them for good.
      {"observations without dedup_key at version 1", v1_with(observations_v1, ""),
       "Refusing a file that is not a history database: its table \"observations\" is not the "
       "one of schema_version 1"},
      {"dedup_key without its unique constraint",
       v1_with(observations_v1, "dedup_key TEXT NOT NULL,"),
       "Refusing a file that is not a history database: its table \"observations\" is not the "
       "one of schema_version 1"},
      {"a column of another type", v1_with("kind TEXT NOT NULL", "kind INTEGER NOT NULL"),
       "Refusing a file that is not a history database: its table \"series\" is not the one of "
       "schema_version 1"},
      {"version 3 without the network columns", v3_file,
       "Refusing a file that is not a history database: its table \"metric_samples\" is not the "
       "one of schema_version 3"},
      {"version 2 with spans of other columns",
       v1_with("PRAGMA user_version = 1;",
               "CREATE TABLE pod_state_spans(id INTEGER PRIMARY KEY, pod TEXT, state TEXT); "
               "PRAGMA user_version = 2;"),
       "Refusing a file that is not a history database: its table \"pod_state_spans\" is not the "
       "one of schema_version 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "history.sqlite";
    ASSERT_EQ(testing::sqlite3_cli(path, c.sql).status, 0);
    // The bytes are taken before the open and compared after it. Switching to WAL rewrites the
    // file header, so even that change alone would show up, as would a new application_id.
    const std::string before = file_bytes(path);
    auto connection = open_store(path);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), c.expected);
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
    // A file made by the shell uses the rollback journal, reported as "delete". This is asked
    // after the byte comparison, so the shell's own access cannot affect that result.
    EXPECT_EQ(cli_value(path, "PRAGMA journal_mode;"), "delete");
  }
  // With the network columns that file is one of ours made before the id:
  // taken as it is, marked ours, its rows kept.
  TempDir dir;
  const auto path = dir / "history.sqlite";
  ASSERT_EQ(testing::sqlite3_cli(path, v3_file + "ALTER TABLE metric_samples ADD COLUMN net_rx_bps "
                                                 "REAL; ALTER TABLE metric_samples ADD COLUMN "
                                                 "net_tx_bps REAL;")
                .status,
            0);
  // The file is already at version 3, so the ready line is the only one expected. The
  // application_id is still written, which shows that marking the file does not depend on a
  // migration running.
  testing::StoreLogLines log;
  ASSERT_TRUE(open_store(path));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"History database ready at " + path.string()});
  EXPECT_EQ(cli_value(path, "PRAGMA application_id;"), "1414682184");
  EXPECT_EQ(cli_value(path, "SELECT count(*) FROM metric_samples;"), "1");
}

TEST(StoreOpen, DamagedFilesGiveAnErrorAndAreLeftAsTheyWere) {
  TempDir dir;
  const auto sample = dir / "sample.sqlite";
  // The page size has to be set before the first table exists. With 1024 bytes a page, the offsets
  // used below are known. Fifty rows of 400 hex characters each put at least 20000 bytes into
  // observations, enough to spread the table over many pages.
  ASSERT_EQ(testing::sqlite3_cli(sample, std::string("PRAGMA page_size = 1024;") + v1_schema_sql +
                                             "INSERT INTO observations SELECT value, value, 'c', "
                                             "'n', 0, 'l', 's', 'o', 't', hex(randomblob(200)), "
                                             "1 FROM generate_series(1, 50);")
                .status,
            0);
  const std::string good = file_bytes(sample);
  // Guards the cut at 4096 bytes further down: the sample must be clearly longer than that, or
  // nothing would be lost.
  ASSERT_GT(good.size(), 8192u);
  std::string huge_header = good;
  huge_header[16] = '\x00';  // page size 0x0001 (invalid): bytes 16-17, big-endian
  huge_header[17] = '\x01';
  // Keeps the 100-byte file header and overwrites the rest of page 1, where the schema table
  // begins: 100 + 924 = 1024. The total length stays the same, so the damage is in the contents
  // and not in the size.
  std::string schema_cut = good.substr(0, 100) + std::string(924, '\xff') + good.substr(1024);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The explicit length of 16 in the last entry keeps the NUL that ends SQLite's magic text.
  // Without it the string would stop before that byte and the header would not be recognised as
  // SQLite's.
  const Case cases[] = {
      {"the header alone", good.substr(0, 100)},
      {"an invalid page size", huge_header},
      {"the first page overwritten", schema_cut},
      {"the header and garbage", std::string("SQLite format 3\0", 16) + std::string(5000, '\x5a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "history.sqlite";
    std::filesystem::remove(path);
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the store opens the file.
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto connection = open_store(path);
    ASSERT_FALSE(connection);
    // Only the start of the message is fixed, because the reason that follows may differ from one
    // kind of damage to the next. The bytes must still equal what was written.
    EXPECT_TRUE(connection.error().starts_with("Failed to read")) << connection.error();
    EXPECT_EQ(file_bytes(path), c.bytes);
  }
  // A file cut after its first pages opens (its header and schema are
  // whole); the rows past the cut read as an error, never as a crash.
  const auto cut = dir / "cut.sqlite";
  std::ofstream(cut, std::ios::binary) << good.substr(0, 4096);
  auto connection = open_store(cut);
  // Opening may succeed or fail here. If it succeeds, counting has to report an error rather than
  // a number that leaves out the lost rows.
  if (connection) {
    EXPECT_FALSE(count_rows(*connection, StoreTable::observations));
  }
  // An empty file is a new database.
  const auto empty = dir / "empty.sqlite";
  std::ofstream(empty, std::ios::binary).flush();
  ASSERT_TRUE(open_store(empty));
  EXPECT_EQ(cli_value(empty, "PRAGMA user_version;"), "3");
}

TEST(StoreOpen, FailedStepKeepsEarlierStepsAndTheNextRunRetriesIt) {
  auto connection = sqlite::Connection::open_in_memory();
  ASSERT_TRUE(connection);
  const StoreMigration good{1, "CREATE TABLE a(x);"};
  // The first statement works and the second fails, so the step breaks halfway. That is what tests
  // whether a step is undone as a whole.
  const StoreMigration broken{2, "CREATE TABLE b(y); CREATE TABLE b(z);"};
  const StoreMigration fixed{2, "CREATE TABLE b(y);"};

  auto failed = migrate_store(*connection, std::vector{good, broken});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Migration to schema_version 2 failed: table b already exists");
  // The version must stay at 1, the last step that finished, and no transaction may remain open,
  // or the retry could not begin its own.
  EXPECT_EQ(read_schema_version(*connection).value(), 1);
  EXPECT_FALSE(connection->in_transaction());

  // Step 1 is passed again but must be skipped, since creating table a twice would fail. Step 2
  // can create b only because the failed attempt left no b behind.
  ASSERT_TRUE(migrate_store(*connection, std::vector{good, fixed}));
  EXPECT_EQ(read_schema_version(*connection).value(), 2);
  EXPECT_TRUE(connection->exec("INSERT INTO b VALUES (1)"));
}

TEST(StoreOpen, LocationThatRefusesWalStillOpens) {
  // An in-memory database answers "memory" to the WAL switch.
  auto connection = sqlite::Connection::open_in_memory();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(init_store(*connection));
  EXPECT_EQ(read_schema_version(*connection).value(), 3);
}

TEST(StoreOpen, PathsAreOpenedAsPlainFileNames) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  // The names are relative, so the working directory is moved into the temporary one for the loop
  // and put back at the end.
  std::filesystem::current_path(dir.path());
  // Each name has a special meaning to SQLite when URIs or in-memory names are honoured. Read as a
  // URI, the first would be read-only and the insert would fail; the second would leave no file;
  // the third would land in /tmp.
  const std::vector<std::string> names{"file:hist.sqlite?mode=ro",
                                       ":memory:", "file:/tmp/elsewhere.sqlite"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto connection = open_store(name);
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_TRUE(
        connection->exec("INSERT INTO series (context, namespace, kind, name) "
                         "VALUES ('c', 'n', 'Pod', 'p')"));
    // The shell is given an absolute path, so it cannot take the name as special either. The one
    // row proves that the insert reached a real file of that name.
    EXPECT_EQ(cli_value(dir.path() / name, "SELECT count(*) FROM series;"), "1");
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere.sqlite"));
  std::filesystem::current_path(previous);
}

TEST(StoreOpen, FailuresNameWhatFailed) {
  TempDir dir;
  std::ofstream(dir / "plain-file") << "x";
  std::filesystem::create_directory(dir / "a-directory");
  std::ofstream(dir / "not-a-database") << std::string(4096, 'z');
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::string expected;
  };
  // Each case fails at a later point than the one before: making the directory, opening the file,
  // and the first read, as SQLite does not look at the contents when it opens a file.
  const Case cases[] = {
      {"parent is a file", dir / "plain-file/history.sqlite",
       "Failed to create history directory: Not a directory"},
      {"path is a directory", dir / "a-directory",
       "Failed to open history database at " + (dir / "a-directory").string() +
           ": unable to open database file"},
      {"file is not a database", dir / "not-a-database",
       "Failed to read schema_version: file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = open_store(c.path);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), c.expected);
  }
}

// [SECTION] The store slot

TEST(StoreSlot, UnsetPathAndFailedOpenLeaveTheSlotEmptyUntilAnOpenWorks) {
  TempDir dir;
  std::optional<std::filesystem::path> path;
  std::atomic<int> asked{0};
  // The provider reads `path` by reference, so the test can change its answer between runs, and it
  // counts how often the store asks.
  Store store([&]() -> Result<std::filesystem::path> {
    ++asked;
    if (!path) {
      return fail("History database path has not been set");
    }
    return *path;
  });
  auto count = [](sqlite::Connection& c) { return count_rows(c, StoreTable::observations); };

  EXPECT_EQ(store.run(count).error(), "History database path has not been set");
  EXPECT_FALSE(store.is_open());

  std::ofstream(dir / "blocker") << "x";
  // The parent of this path is a plain file, so the provider succeeds but the open fails. The
  // store must return that error and stay empty.
  path = dir / "blocker/history.sqlite";
  EXPECT_EQ(store.run(count).error(), "Failed to create history directory: Not a directory");
  EXPECT_FALSE(store.is_open());

  std::filesystem::remove(dir / "blocker");
  EXPECT_EQ(store.run(count).value(), 0);
  EXPECT_TRUE(store.is_open());
  EXPECT_EQ(store.run(count).value(), 0);
  // Four runs but three questions: the two failures and the first success each asked, while the
  // last run used the connection already held. A failure is therefore not remembered.
  EXPECT_EQ(asked.load(), 3);
}

TEST(StoreSlot, ConcurrentFirstTasksOpenOnce) {
  TempDir dir;
  std::atomic<int> opens{0};
  Store store([&]() -> Result<std::filesystem::path> {
    ++opens;
    return dir / "history.sqlite";
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // All eight threads may find the slot empty. Every task has to succeed, yet the path may be
  // asked for once only, so the others must wait for the first open instead of starting their own.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (run_store_task(store, TimelineTask{})) {
        ++ok;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(opens.load(), 1);
}

TEST(StoreSlot, ThrowingOperationRollsBackAndTheConnectionStaysUsable) {
  TempDir dir;
  Store store([&]() -> Result<std::filesystem::path> { return dir / "history.sqlite"; });
  // The transaction is left open on purpose when the exception leaves the operation. The store has
  // to turn the exception into an error result and roll back before the next operation uses the
  // same connection.
  auto thrown = store.run([](sqlite::Connection& c) -> Result<int> {
    (void)c.exec("BEGIN");
    (void)c.exec("INSERT INTO series (context, namespace, kind, name) VALUES ('c','n','Pod','p')");
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "History store operation failed: boom");
  auto after = store.run([](sqlite::Connection& c) -> Result<std::int64_t> {
    // The shell's count below cannot see uncommitted rows, so it would also read 0 with the
    // transaction still open. This check covers that case, and the shell covers a wrongful commit.
    if (c.in_transaction()) {
      return fail("transaction left open");
    }
    return count_rows(c, StoreTable::observations);
  });
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(cli_value(dir / "history.sqlite", "SELECT count(*) FROM series;"), "0");
}

TEST(StorePaths, FirstPathWinsAndTasksFailBeforeAnyIsSet) {
  // This path belongs to the whole process and the first one set stays. The two checks here
  // therefore need a process in which nothing has set it yet.
  EXPECT_EQ(history_db_path().error(), "History database path has not been set");
  EXPECT_EQ(run_store_task(EarliestSpanTask{}).error(), "History database path has not been set");
  TempDir dir;
  set_history_db_path(dir / "first.sqlite");
  set_history_db_path(dir / "second.sqlite");
  EXPECT_EQ(history_db_path().value(), dir / "first.sqlite");
  auto earliest = run_store_task(EarliestSpanTask{{"prod"}});
  // Two layers are checked: the task succeeded, and its optional is empty because a new database
  // has no spans. Running the task is also what makes the file exist.
  ASSERT_TRUE(earliest) << earliest.error();
  EXPECT_FALSE(earliest->has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / "first.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir / "second.sqlite"));
}

TEST(StorePaths, DefaultPathIsHistorySqliteInTheApplicationDirectory) {
  TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // The variable points the configuration directory at the temporary one, so the result does not
  // depend on the user's home. It stays set for the rest of the process.
  EXPECT_EQ(default_history_db_path().value(),
            dir / "com.tarvelin.tarvelin-app" / "history.sqlite");
}

}  // namespace
}  // namespace tarvelin::core
