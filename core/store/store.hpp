#pragma once

// The local history store: where the database lives, the one connection the
// process uses, its set-up and schema migrations, and the store tasks through
// which every caller reaches it. Writes, reads and retention have their own
// headers, included here for the task records.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/store/sqlite.hpp"
#include "core/store/store_reads.hpp"
#include "core/store/store_retention.hpp"
#include "core/store/store_writes.hpp"
#include "platform/result.hpp"

namespace tarvelin::core {

// [SECTION] Paths

// The application directory joined with "history.sqlite".
Result<std::filesystem::path> default_history_db_path();
// First call wins; later calls leave the stored path unchanged.
void set_history_db_path(std::filesystem::path path);
Result<std::filesystem::path> history_db_path();

// [SECTION] Connection set-up and schema

struct StoreOptions {
  int busy_timeout_ms = 5000;
};

struct StoreMigration {
  std::int64_t version = 0;
  std::string_view script;
};

// The ordered steps up to the newest schema this build understands.
std::span<const StoreMigration> store_migrations();

// PRAGMA application_id of our files ("TRVH"). Files made before it was set
// carry 0 and are told apart from another program's by their tables.
inline constexpr std::int64_t store_application_id = 0x54525648;

// Creates missing parent directories (0700) and a missing file (0600), opens
// the file as a plain path and runs init_store.
Result<sqlite::Connection> open_store(const std::filesystem::path& path,
                                      const StoreOptions& options = {});
Result<void> init_store(sqlite::Connection& connection, const StoreOptions& options = {});
Result<void> migrate_store(sqlite::Connection& connection,
                           std::span<const StoreMigration> migrations);
Result<std::int64_t> read_schema_version(sqlite::Connection& connection);

// Bytes in use: pages that hold data times the page size. Free pages are left
// out, so deletions show at once even where the file cannot shrink.
Result<std::int64_t> store_size_bytes(sqlite::Connection& connection);

enum class StoreTable { metric_samples, observations };
Result<std::int64_t> count_rows(sqlite::Connection& connection, StoreTable table);

// [SECTION] The store slot

// One lazily opened connection behind one mutex. Every operation runs with
// the mutex held, including the open and migration; a failed open leaves the
// slot empty and the next operation tries again.
class Store {
 public:
  using PathSource = std::function<Result<std::filesystem::path>()>;

  explicit Store(PathSource path_source, StoreOptions options = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  template <class Operation>
  auto run(Operation&& operation) -> std::invoke_result_t<Operation&, sqlite::Connection&> {
    std::lock_guard lock(mutex_);
    auto connection = connection_locked();
    if (!connection) {
      return fail(std::move(connection.error()));
    }
    try {
      auto result = operation(**connection);
      end_open_transaction(**connection);
      return result;
    } catch (const std::exception& error) {
      end_open_transaction(**connection);
      return fail(std::string("History store operation failed: ") + error.what());
    } catch (...) {
      end_open_transaction(**connection);
      return fail("History store operation failed");
    }
  }

  bool is_open();

 private:
  Result<sqlite::Connection*> connection_locked();
  // A transaction left open by a failed or throwing operation is rolled back
  // so that the next operation starts clean on the same connection.
  static void end_open_transaction(sqlite::Connection& connection);

  std::mutex mutex_;
  PathSource path_source_;
  StoreOptions options_;
  std::unique_ptr<sqlite::Connection> connection_;
};

// The process-wide slot, reading its path from history_db_path.
Store& process_store();

// [SECTION] Store tasks: inputs by value, one result each

struct MetricHistoryTask {
  StoreScope scope;
  std::string kind;
  std::string name;
  std::int64_t since = 0;
};

struct TimelineTask {
  StoreScope scope;
  std::int64_t since = 0;
};

struct PodMomentsTask {
  std::string context;
  std::string namespace_name;
  std::string pod;
};

struct EarliestSpanTask {
  std::vector<std::string> contexts;
};

struct PodStateBandsTask {
  StoreScope scope;
  std::int64_t since = 0;
  RecorderStatus status;
};

struct RetentionTask {
  std::int64_t cutoff = 0;
};

struct McpEventsTask {
  StoreScope scope;
  std::int64_t since = 0;
  std::int64_t limit = 0;
};

struct McpEvents {
  std::vector<ObservationRow> observations;
  std::optional<std::int64_t> earliest_span_start;
};

struct McpPodStatesTask {
  StoreScope scope;
  std::int64_t since = 0;
};

struct McpPodStates {
  std::vector<PodStateSpanRow> spans;
  std::optional<std::int64_t> earliest_span_start;
};

struct WriteTask {
  HistoryWriteBatch batch;
};

// Synchronous bodies of the store tasks; the caller runs them on a blocking
// pool. The forms without a Store use process_store().
Result<std::vector<MetricSeries>> run_store_task(Store& store, MetricHistoryTask task);
Result<std::vector<StoredTimelineEntry>> run_store_task(Store& store, TimelineTask task);
Result<std::vector<ObservationRow>> run_store_task(Store& store, PodMomentsTask task);
Result<std::optional<std::int64_t>> run_store_task(Store& store, EarliestSpanTask task);
Result<PodStateBands> run_store_task(Store& store, PodStateBandsTask task);
Result<PruneReport> run_store_task(Store& store, RetentionTask task);
Result<McpEvents> run_store_task(Store& store, McpEventsTask task);
Result<McpPodStates> run_store_task(Store& store, McpPodStatesTask task);
Result<HistoryWriteOutcome> run_store_task(Store& store, WriteTask task);

template <class Task>
auto run_store_task(Task task) -> decltype(run_store_task(process_store(), std::move(task))) {
  return run_store_task(process_store(), std::move(task));
}

}  // namespace tarvelin::core
