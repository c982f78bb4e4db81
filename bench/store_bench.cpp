// History store throughput: the recorder's writes and a 30-day series read,
// each beside the sqlite3 shell bulk-importing the same rows in one
// transaction, as a reference for what SQLite itself can do here; the
// writes also beside the shell running the store's own statements.
//
// Measured on a shared 15-core VM (ext4, RelWithDebInfo), ratios taken
// within one run:
//   4 KiB pages: 20-23k samples/s beside the shell's 42-44k/s (46-55%)
//   1 KiB pages, the store's own (a pass dirties a leaf per object, and a
//     commit writes those whole pages into the WAL): 31.5k/s beside the
//     shell's 52.7k/s (60%)
//   reads: 217-240 ms in one scope or none, beside 141 ms for SQLite alone
//     stepping the same rows; the rest is building 173k points (their time
//     texts are heap strings). The join ordered by time that reads each
//     sample with its series' texts took 440-570 ms on the same machine.
//
// Later, Release on the same VM under a load of 7-32 (medians of 7):
//   the recorder's passes (200 x 1,000 samples): 84-96k samples/s through
//     the store beside 24-26k/s for the sqlite3 shell running the same
//     statements in the same transactions (3.3-3.9x);
//   reads: 68-70 ms beside 50-53 ms stepping (1.33x; 94-101 ms, 1.74x,
//     before the numbers were gathered ahead of the points). Callgrind:
//     401M instructions beside 308M (1.30x); what remains is one heap
//     time text per point (malloc and free alone are 12%).
//
// With each point's time an instant, under a load of 10-25 (15 interleaved
// repetitions, four runs): reads fastest 39.8-44.0 ms beside 36.1-39.1 ms
// stepping (1.06-1.14x), medians 48-60 ms beside 38-56 ms; callgrind 342M
// instructions beside 308M (1.11x: the column type checks and the points).
// Growing one list of points by doubling instead of gathering blocks took
// 1.3x; counting the rows first to size the list, 1.2x.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/store/store.hpp"

extern char** environ;

namespace {

using namespace tarvelin::core;
namespace fs = std::filesystem;

constexpr int objects_per_pass = 1000;  // pods sampled in one recorder pass
constexpr int samples_total = 1'000'000;
constexpr int series_days = 30;
constexpr int series_interval = 15;                                 // seconds
constexpr int series_rows = series_days * 86400 / series_interval;  // 172,800
constexpr int other_series = 9;                                     // neighbours sharing the window
constexpr std::int64_t first_second = 1'700'000'000;

fs::path bench_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return fs::path(pattern);
  }();
  return dir;
}

// Runs argv, stdout to /dev/null; returns the exit status.
int run(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    ::waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sqlite::Connection fresh_store(const fs::path& path) {
  fs::remove(path);
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
  auto connection = open_store(path);
  if (!connection) {
    std::fprintf(stderr, "%s\n", connection.error().c_str());
    std::abort();
  }
  return std::move(*connection);
}

std::string pod_name(int i) { return "api-" + std::to_string(i); }

// [SECTION] Writes

// The recorder's passes of `objects_per_pass` samples, one batch each,
// into a fresh store.
void record_passes(benchmark::State& state, int passes, const fs::path& path) {
  HistoryWriteBatch batch;
  for (int i = 0; i < objects_per_pass; ++i) {
    batch.samples.push_back(MetricSampleRecord{"prod", "web", "Pod", batch.texts.keep(pod_name(i)),
                                               0, 250.0 + i, 1.5e8, 1200.0, 800.0});
  }
  for (auto _ : state) {
    sqlite::Connection connection = fresh_store(path);
    const auto started = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      for (auto& sample : batch.samples) {
        sample.sampled_at = first_second + pass * series_interval;
      }
      auto written = write_history_batch(connection, batch);
      if (!written) {
        state.SkipWithError(written.error().c_str());
        return;
      }
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  state.SetItemsProcessed(state.iterations() * passes * objects_per_pass);
}

void BM_StoreRecordSamples(benchmark::State& state) {
  record_passes(state, samples_total / objects_per_pass, bench_dir() / "writes.sqlite");
}

// The same rows as CSV into the same schema, one .import, one transaction.
void cli_import(benchmark::State& state, int rows, int series) {
  const fs::path db = bench_dir() / "cli.sqlite";
  const fs::path csv = bench_dir() / ("rows-" + std::to_string(rows) + ".csv");
  if (!fs::exists(csv)) {
    std::ofstream out(csv);
    for (int r = 0; r < rows; ++r) {
      out << (r % series) + 1 << ',' << first_second + (r / series) * series_interval << ','
          << 250.0 + r % series << ",150000000.0,1200.0,800.0\n";
    }
  }
  for (auto _ : state) {
    {
      sqlite::Connection connection = fresh_store(db);
      std::string sql = "INSERT INTO series (id, context, namespace, kind, name) VALUES ";
      for (int i = 0; i < series; ++i) {
        sql += i ? ",(" : "(";
        sql += std::to_string(i + 1) + ",'prod','web','Pod','" + pod_name(i) + "')";
      }
      (void)connection.exec(sql);
    }
    const auto started = std::chrono::steady_clock::now();
    if (run({"sqlite3", "-batch", db.string(), ".mode csv",
             ".import " + csv.string() + " metric_samples"}) != 0) {
      state.SkipWithError("sqlite3 .import failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

// The recorder's passes through the store and through the sqlite3 shell
// running the very statements the store runs (the series lookup, the series
// insert on a first sighting, the sample upsert), pass by pass in the same
// transactions, on the same schema with the store's connection settings.
constexpr int same_statement_passes = 200;

void BM_StoreRecordPasses(benchmark::State& state) {
  record_passes(state, same_statement_passes, bench_dir() / "passes.sqlite");
}

const fs::path& same_statements_script() {
  static const fs::path path = [] {
    const fs::path p = bench_dir() / "passes.sql";
    std::ofstream out(p);
    out << "PRAGMA busy_timeout=5000;PRAGMA synchronous=NORMAL;PRAGMA wal_autocheckpoint="
        << (80 << 20) / 1024 << ";PRAGMA journal_size_limit=100663296;PRAGMA cache_size=-65536;\n";
    for (int pass = 0; pass < same_statement_passes; ++pass) {
      out << "BEGIN IMMEDIATE;\n";
      for (int i = 0; i < objects_per_pass; ++i) {
        const std::string name = pod_name(i);
        out << "SELECT id FROM series\nWHERE context = 'prod' AND namespace = 'web' AND kind = "
               "'Pod' "
               "AND name = '"
            << name << "';\n";
        if (pass == 0) {
          out << "INSERT INTO series (context, namespace, kind, name) VALUES ('prod', 'web', "
                 "'Pod', '"
              << name << "');\n";
        }
        out << "INSERT INTO metric_samples\n(series_id, sampled_at, cpu_millicores, memory_bytes,\n"
               "net_rx_bps, net_tx_bps)\nVALUES ("
            << i + 1 << ", " << first_second + pass * series_interval << ", " << 250.0 + i
            << ", 150000000.0, 1200.0, 800.0)\nON CONFLICT(series_id, sampled_at) DO UPDATE SET\n"
               "cpu_millicores = excluded.cpu_millicores,\nmemory_bytes   = "
               "excluded.memory_bytes,\n"
               "net_rx_bps     = excluded.net_rx_bps,\nnet_tx_bps     = excluded.net_tx_bps;\n";
      }
      out << "COMMIT;\n";
    }
    return p;
  }();
  return path;
}

void BM_CliRecordPasses(benchmark::State& state) {
  const fs::path& script = same_statements_script();
  for (auto _ : state) {
    const fs::path db = bench_dir() / "cli-passes.sqlite";
    { sqlite::Connection connection = fresh_store(db); }
    const auto started = std::chrono::steady_clock::now();
    std::string read_command = ".read ";
    read_command += script.string();
    if (run({"sqlite3", "-batch", "-bail", db.string(), read_command}) != 0) {
      state.SkipWithError("sqlite3 .read failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    auto connection = open_store(db);
    if (!connection) {
      state.SkipWithError(connection.error().c_str());
      return;
    }
    auto rows = count_rows(*connection, StoreTable::metric_samples);
    if (!rows || *rows != same_statement_passes * objects_per_pass) {
      state.SkipWithError("the shell did not write every sample");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * same_statement_passes * objects_per_pass);
}

void BM_CliImportSamples(benchmark::State& state) {
  cli_import(state, samples_total, objects_per_pass);
}

void BM_CliImportSeries30Days(benchmark::State& state) { cli_import(state, series_rows, 1); }

// [SECTION] Reads

// One 30-day series at 15 s among neighbours sampled over the same window.
const fs::path& read_store() {
  static const fs::path path = [] {
    const fs::path p = bench_dir() / "reads.sqlite";
    { sqlite::Connection connection = fresh_store(p); }
    const std::string sql =
        "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
        std::to_string(other_series + 1) +
        ") INSERT INTO series SELECT i, 'prod', 'web', 'Pod', 'api-' || i FROM s;"
        "WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < " +
        std::to_string(series_rows - 1) + ") INSERT INTO metric_samples SELECT series.id, " +
        std::to_string(first_second) + " + t.i * " + std::to_string(series_interval) +
        ", 250.5, 1.5e8, 1200.0, NULL FROM t, series;";
    if (run({"sqlite3", "-batch", p.string(), sql}) != 0) {
      std::abort();
    }
    return p;
  }();
  return path;
}

void read_series(benchmark::State& state, const StoreScope& scope) {
  const fs::path& path = read_store();
  auto connection = open_store(path);
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return;
  }
  std::size_t points = 0;
  for (auto _ : state) {
    auto series = metric_series_since(*connection, scope, "Pod", "api-7", 0);
    if (!series || series->size() != 1) {
      state.SkipWithError("read failed");
      return;
    }
    points = series->front().points.size();
    benchmark::DoNotOptimize(series);
  }
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points));
}

// What SQLite itself needs to hand over the same rows: the series' samples
// along the primary key, each column fetched once, nothing built from them.
void BM_SqliteStepSeries30Days(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(read_store().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    state.SkipWithError("open failed");
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT sampled_at, cpu_millicores, memory_bytes, net_rx_bps, net_tx_bps "
                     "FROM metric_samples WHERE series_id = 7 AND sampled_at >= 0 "
                     "ORDER BY sampled_at",
                     -1, &statement, nullptr);
  std::int64_t points = 0;
  for (auto _ : state) {
    sqlite3_reset(statement);
    double sum = 0;
    points = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++points;
      sum += static_cast<double>(sqlite3_column_int64(statement, 0));
      for (int column = 1; column < 5; ++column) {
        sum += sqlite3_column_double(statement, column);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  state.counters["points"] = static_cast<double>(points);
  state.SetItemsProcessed(state.iterations() * points);
}

void BM_StoreReadSeries30Days(benchmark::State& state) { read_series(state, {}); }

void BM_StoreReadSeries30DaysInContext(benchmark::State& state) {
  read_series(state, {{"prod"}, {"web"}});
}

BENCHMARK(BM_StoreRecordSamples)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_CliImportSamples)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_StoreRecordPasses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_CliRecordPasses)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SqliteStepSeries30Days)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreReadSeries30Days)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreReadSeries30DaysInContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CliImportSeries30Days)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(bench_dir(), ignored);
  return 0;
}
