#include "core/store/store.hpp"

// Index of this file
// [SECTION] Paths
// [SECTION] Open, set-up and migrations
// [SECTION] The store slot
// [SECTION] Store tasks

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/config/settings.hpp"
#include "core/store/store_log.hpp"

namespace tarvelin::core {

namespace {

// [SECTION] Paths

struct PathCell {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;
};

PathCell& path_cell() {
  static PathCell cell;
  return cell;
}

// Creates every missing directory of `dir` with 0700: the history holds what
// the user's clusters ran, which is nobody else's business.
Result<void> create_private_directories(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) == 0) {
      break;
    }
    missing.push_back(p);
    if (p == p.parent_path()) {
      break;
    }
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(std::strerror(errno));
    }
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    return fail(std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return fail(std::strerror(ENOTDIR));
  }
  return {};
}

// SQLite would create the file 0644; make it 0600 first. Its -wal and -shm
// files take the database file's mode. A failure here is left to the open.
void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  }
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != lower[i]) {
      return false;
    }
  }
  return true;
}

Result<std::int64_t> pragma_integer(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    return fail(std::move(statement.error()));
  }
  auto row = statement->step();
  if (!row) {
    return fail(std::move(row.error()));
  }
  if (!*row) {
    return fail("no answer row");
  }
  return statement->column_int64(0);
}

Result<void> refuse_newer_schema(std::int64_t current, std::span<const StoreMigration> migrations) {
  std::int64_t newest = 0;
  for (const auto& step : migrations) {
    newest = std::max(newest, step.version);
  }
  if (current > newest) {
    return fail("History database schema_version " + std::to_string(current) +
                " is newer than this build understands (" + std::to_string(newest) + ")");
  }
  return {};
}

// The tables the migrations create, and the version that brings each.
struct OwnTable {
  std::string_view name;
  std::int64_t since;
};
constexpr OwnTable own_tables[] = {
    {"series", 1}, {"metric_samples", 1}, {"observations", 1}, {"pod_state_spans", 2}};

// A table's declared form as SQLite reports it: the columns (name, type, not
// null, key position) in order, then the indexes (name, unique, origin,
// partial, columns). The writes' upserts rely on the unique ones.
Result<std::string> table_shape(sqlite::Connection& connection, std::string_view table) {
  constexpr std::string_view queries[] = {
      "SELECT name || ' ' || upper(type) || ' ' || \"notnull\" || ' ' || pk "
      "FROM pragma_table_info(?1) ORDER BY cid",
      "SELECT il.name || ' ' || il.\"unique\" || ' ' || il.origin || ' ' || il.partial || ' ' || "
      // pragma_index_info gives the columns in key order.
      "ifnull((SELECT group_concat(ii.name, ',') FROM pragma_index_info(il.name) AS ii), '') "
      "FROM pragma_index_list(?1) AS il ORDER BY il.name",
  };
  std::string shape;
  for (const std::string_view sql : queries) {
    auto statement = connection.prepare(sql);
    if (!statement) {
      return fail(std::move(statement.error()));
    }
    if (auto bound = statement->bind(1, table); !bound) {
      return fail(std::move(bound.error()));
    }
    for (;;) {
      auto row = statement->step();
      if (!row) {
        return fail(std::move(row.error()));
      }
      if (!*row) {
        break;
      }
      auto line = statement->column_text(0);
      if (!line) {
        return fail(std::move(line.error()));
      }
      shape += *line;
      shape += '\n';
    }
    shape += "--\n";
  }
  return shape;
}

// The shapes the steps up to `version` give the tables, from a scratch
// database in memory: the schema asset is the one source of what is ours.
Result<std::vector<std::string>> own_table_shapes(std::int64_t version) {
  auto scratch = sqlite::Connection::open_in_memory();
  if (!scratch) {
    return fail(std::move(scratch.error()));
  }
  for (const auto& step : store_migrations()) {
    if (step.version > version) {
      continue;
    }
    if (auto ran = scratch->exec(step.script); !ran) {
      return fail(std::move(ran.error()));
    }
  }
  std::vector<std::string> shapes;
  for (const auto& table : own_tables) {
    auto shape = table_shape(*scratch, table.name);
    if (!shape) {
      return fail(std::move(shape.error()));
    }
    shapes.push_back(std::move(*shape));
  }
  return shapes;
}

// A file that some other program made is refused before anything below
// writes to it. Ours carry our application id; those made before it was set
// carry 0 and hold, at a given version, the tables of the steps up to it,
// each as those steps made it, and nothing else (a new file holds none at
// all, since a step creates its tables and stamps its version in one
// transaction). A table named like ours but made otherwise, or one that a
// later step brings, is another program's: the migrations would adopt it or
// fail half-way, and the writes would fail on it for good.
// True when the file still needs our application id.
Result<bool> refuse_foreign_file(sqlite::Connection& connection, std::int64_t version) {
  constexpr std::string_view refused = "Refusing a file that is not a history database: ";
  auto application = pragma_integer(connection, "PRAGMA application_id");
  if (!application) {
    return fail("Failed to read schema_version: " + application.error());
  }
  if (*application == store_application_id) {
    return false;
  }
  if (*application != 0) {
    return fail(std::string(refused) + "its application_id is " + std::to_string(*application));
  }
  auto tables = connection.prepare(
      "SELECT type, name FROM sqlite_schema WHERE type IN ('table', 'view') AND "
      "name NOT LIKE 'sqlite_%'");
  if (!tables) {
    return fail("Failed to read the tables of the history database: " + tables.error());
  }
  struct Found {
    std::string type;
    std::string name;
  };
  std::vector<Found> found;
  for (;;) {
    auto row = tables->step();
    if (!row) {
      return fail("Failed to read the tables of the history database: " + row.error());
    }
    if (!*row) {
      break;
    }
    auto type = tables->column_text(0);
    auto name = tables->column_text(1);
    if (!type || !name) {
      return fail("Failed to read the tables of the history database: " +
                  (type ? name.error() : type.error()));
    }
    found.push_back({std::move(*type), std::move(*name)});
  }
  tables = sqlite::Statement();
  for (const auto& object : found) {
    const bool own =
        object.type == "table" &&
        std::any_of(std::begin(own_tables), std::end(own_tables),
                    [&](const OwnTable& t) { return t.name == object.name && t.since <= version; });
    if (!own) {
      return fail(std::string(refused) + "it holds the " + object.type + " \"" + object.name +
                  "\"");
    }
  }
  for (const auto& table : own_tables) {
    const bool present = std::any_of(found.begin(), found.end(),
                                     [&](const Found& f) { return f.name == table.name; });
    if (!present && version >= table.since) {
      return fail(std::string(refused) + "at schema_version " + std::to_string(version) +
                  " it lacks the table \"" + std::string(table.name) + "\"");
    }
  }
  if (found.empty()) {
    return true;
  }
  auto expected = own_table_shapes(version);
  if (!expected) {
    return fail("Failed to read the tables of the history database: " + expected.error());
  }
  for (std::size_t i = 0; i < std::size(own_tables); ++i) {
    if (own_tables[i].since > version) {
      continue;
    }
    auto shape = table_shape(connection, own_tables[i].name);
    if (!shape) {
      return fail("Failed to read the tables of the history database: " + shape.error());
    }
    if (*shape != (*expected)[i]) {
      return fail(std::string(refused) + "its table \"" + std::string(own_tables[i].name) +
                  "\" is not the one of schema_version " + std::to_string(version));
    }
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> default_history_db_path() {
  auto dir = app_dir();
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  return *dir / "history.sqlite";
}

void set_history_db_path(std::filesystem::path path) {
  PathCell& cell = path_cell();
  std::lock_guard lock(cell.mutex);
  if (!cell.path) {
    cell.path = std::move(path);
  }
}

Result<std::filesystem::path> history_db_path() {
  PathCell& cell = path_cell();
  std::lock_guard lock(cell.mutex);
  if (!cell.path) {
    return fail("History database path has not been set");
  }
  return *cell.path;
}

// [SECTION] Open, set-up and migrations

Result<sqlite::Connection> open_store(const std::filesystem::path& path,
                                      const StoreOptions& options) {
  if (path.has_parent_path()) {
    if (auto made = create_private_directories(path.parent_path()); !made) {
      return fail("Failed to create history directory: " + made.error());
    }
  }
  create_private_file(path);
  auto connection = sqlite::Connection::open(path);
  if (!connection) {
    return fail("Failed to open history database at " + path.string() + ": " + connection.error());
  }
  if (auto ready = init_store(*connection, options); !ready) {
    return fail(std::move(ready.error()));
  }
  store_log(StoreLogLevel::info, "History database ready at " + path.string());
  return connection;
}

Result<void> init_store(sqlite::Connection& connection, const StoreOptions& options) {
  if (auto set = connection.set_busy_timeout_ms(options.busy_timeout_ms); !set) {
    return fail("Failed to set busy_timeout: " + set.error());
  }
  // Samples are keyed by series first, so each recorder pass dirties a leaf
  // per object and every commit puts those whole pages into the WAL. Small
  // pages cut that write, which is what bounds the recorder's rate. The size
  // takes only on a file with no content, and only before its first read;
  // an existing file (a newer program's too) keeps its header.
  (void)connection.exec("PRAGMA page_size=1024;");
  // A file from a newer program, or from another program, is refused before
  // any PRAGMA below can change its header.
  auto version = read_schema_version(connection);
  if (!version) {
    return fail(std::move(version.error()));
  }
  if (auto newer = refuse_newer_schema(*version, store_migrations()); !newer) {
    return newer;
  }
  auto needs_id = refuse_foreign_file(connection, *version);
  if (!needs_id) {
    return fail(std::move(needs_id.error()));
  }
  // auto_vacuum must come before the first write (the id below, the WAL
  // switch): on a new file that writes the header, after which SQLite keeps
  // auto_vacuum off for good. On an existing file it has no effect, so its
  // error is of no interest.
  (void)connection.exec("PRAGMA auto_vacuum=INCREMENTAL;");
  if (*needs_id) {
    // The id is a number of ours, never outside input.
    if (auto stamped =
            connection.exec("PRAGMA application_id = " + std::to_string(store_application_id));
        !stamped) {
      return fail("Failed to stamp application_id: " + stamped.error());
    }
  }

  auto journal = connection.prepare("PRAGMA journal_mode=WAL");
  if (!journal) {
    return fail("Failed to enable WAL: " + journal.error());
  }
  auto row = journal->step();
  if (!row) {
    return fail("Failed to enable WAL: " + row.error());
  }
  if (!*row) {
    return fail("Failed to enable WAL: no answer row");
  }
  auto mode = journal->column_text(0);
  if (!mode) {
    return fail("Failed to enable WAL: " + mode.error());
  }
  journal = sqlite::Statement();
  // Any other answer means the location refused WAL; the store keeps the
  // journal mode it got.
  if (equals_ignoring_ascii_case(*mode, "wal")) {
    (void)connection.exec("PRAGMA synchronous=NORMAL;");
    // A pass writes a page per object into the WAL. Checkpointing every
    // 1,000 pages (the default) would copy and sync each commit on its own;
    // every 80 MiB copies each hot leaf once per many passes. The WAL stays
    // bounded: 80 MiB plus one transaction between checkpoints, cut back to
    // 96 MiB after one that a long reader had held up.
    auto page_size = pragma_integer(connection, "PRAGMA page_size");
    const std::int64_t checkpoint_pages =
        page_size && *page_size > 0 ? (80 << 20) / *page_size : 20000;
    (void)connection.exec("PRAGMA wal_autocheckpoint=" + std::to_string(checkpoint_pages) +
                          ";PRAGMA journal_size_limit=100663296;");
  }
  // A pass revisits a leaf per object, more than the default 2 MB cache
  // holds for a thousand pods. 16 MiB is a ceiling, not an allocation, and
  // the first write of 50,000 pods fills it: 64 MiB wrote that no faster,
  // and it stood on top of the round's records at the window's peak.
  (void)connection.exec("PRAGMA cache_size=-16384;");
  return migrate_store(connection, store_migrations());
}

Result<std::int64_t> read_schema_version(sqlite::Connection& connection) {
  auto version = pragma_integer(connection, "PRAGMA user_version");
  if (!version) {
    return fail("Failed to read schema_version: " + version.error());
  }
  return version;
}

Result<void> migrate_store(sqlite::Connection& connection,
                           std::span<const StoreMigration> migrations) {
  auto current = read_schema_version(connection);
  if (!current) {
    return fail(std::move(current.error()));
  }
  if (auto newer = refuse_newer_schema(*current, migrations); !newer) {
    return newer;
  }
  for (const auto& step : migrations) {
    if (step.version <= *current) {
      continue;
    }
    const std::string version = std::to_string(step.version);
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) {
      return fail("Failed to begin migration to v" + version + ": " + transaction.error());
    }
    if (auto ran = connection.exec(step.script); !ran) {
      transaction->rollback();
      return fail("Migration to schema_version " + version + " failed: " + ran.error());
    }
    // The version is a number of ours, never outside input.
    if (auto stamped = connection.exec("PRAGMA user_version = " + version); !stamped) {
      transaction->rollback();
      return fail("Failed to stamp schema_version " + version + ": " + stamped.error());
    }
    if (auto committed = transaction->commit(); !committed) {
      return fail("Failed to commit migration to v" + version + ": " + committed.error());
    }
    store_log(StoreLogLevel::info, "History database migrated to schema_version " + version);
  }
  return {};
}

Result<std::int64_t> store_size_bytes(sqlite::Connection& connection) {
  auto pages = pragma_integer(connection, "PRAGMA page_count");
  if (!pages) {
    return pages;
  }
  auto free_pages = pragma_integer(connection, "PRAGMA freelist_count");
  if (!free_pages) {
    return free_pages;
  }
  auto page_size = pragma_integer(connection, "PRAGMA page_size");
  if (!page_size) {
    return page_size;
  }
  return (*pages - *free_pages) * *page_size;
}

Result<std::int64_t> count_rows(sqlite::Connection& connection, StoreTable table) {
  const std::string_view sql = table == StoreTable::metric_samples
                                   ? "SELECT count(*) FROM metric_samples"
                                   : "SELECT count(*) FROM observations";
  return pragma_integer(connection, sql);
}

// [SECTION] The store slot

Store::Store(PathSource path_source, StoreOptions options)
    : path_source_(std::move(path_source)), options_(options) {}

Store::~Store() = default;

bool Store::is_open() {
  std::lock_guard lock(mutex_);
  return connection_ != nullptr;
}

Result<sqlite::Connection*> Store::connection_locked() {
  if (!connection_) {
    auto path = path_source_();
    if (!path) {
      return fail(std::move(path.error()));
    }
    auto opened = open_store(*path, options_);
    if (!opened) {
      return fail(std::move(opened.error()));
    }
    connection_ = std::make_unique<sqlite::Connection>(std::move(*opened));
  }
  if (!connection_) {
    return fail("History store unavailable");
  }
  return connection_.get();
}

void Store::end_open_transaction(sqlite::Connection& connection) {
  if (connection.in_transaction()) {
    (void)connection.exec("ROLLBACK");
  }
}

Store& process_store() {
  static Store store([] { return history_db_path(); });
  return store;
}

// [SECTION] Store tasks

Result<std::vector<MetricSeries>> run_store_task(Store& store, MetricHistoryTask task) {
  return store.run([&](sqlite::Connection& connection) {
    return metric_series_since(connection, task.scope, task.kind, task.name, task.since);
  });
}

Result<std::vector<StoredTimelineEntry>> run_store_task(Store& store, TimelineTask task) {
  return store.run([&](sqlite::Connection& connection) {
    return timeline_entries_since(connection, task.scope, task.since);
  });
}

Result<std::vector<ObservationRow>> run_store_task(Store& store, PodMomentsTask task) {
  return store.run([&](sqlite::Connection& connection) {
    return pod_observations(connection, task.context, task.namespace_name, task.pod);
  });
}

Result<std::optional<std::int64_t>> run_store_task(Store& store, EarliestSpanTask task) {
  return store.run([&](sqlite::Connection& connection) {
    return earliest_span_start(connection, StoreScope{std::move(task.contexts), {}});
  });
}

Result<PodStateBands> run_store_task(Store& store, PodStateBandsTask task) {
  return store.run([&](sqlite::Connection& connection) {
    return pod_state_bands_since(connection, task.scope, task.since, task.status);
  });
}

Result<PruneReport> run_store_task(Store& store, RetentionTask task) {
  return prune_history(store, task.cutoff, history_size_cap_bytes);
}

Result<McpEvents> run_store_task(Store& store, McpEventsTask task) {
  return store.run([&](sqlite::Connection& connection) -> Result<McpEvents> {
    auto observations = observations_since(connection, task.scope, task.since, task.limit);
    if (!observations) {
      return fail(std::move(observations.error()));
    }
    auto earliest = earliest_span_start(connection, StoreScope{task.scope.contexts, {}});
    if (!earliest) {
      return fail(std::move(earliest.error()));
    }
    return McpEvents{std::move(*observations), *earliest};
  });
}

Result<McpPodStates> run_store_task(Store& store, McpPodStatesTask task) {
  return store.run([&](sqlite::Connection& connection) -> Result<McpPodStates> {
    auto spans =
        pod_state_spans_since(connection, task.scope, task.since, pod_state_bands_row_limit);
    if (!spans) {
      return fail(std::move(spans.error()));
    }
    auto earliest = earliest_span_start(connection, task.scope);
    if (!earliest) {
      return fail(std::move(earliest.error()));
    }
    return McpPodStates{std::move(*spans), *earliest};
  });
}

Result<HistoryWriteOutcome> run_store_task(Store& store, WriteTask task) {
  return store.run([&](sqlite::Connection& connection) {
    auto written = write_history_batch(connection, task.batch);
    // A round's write fills the page cache towards its ceiling; between
    // rounds the window keeps none of it (the file's pages stay in the
    // system's cache for the next round and the views' reads).
    (void)connection.exec("PRAGMA shrink_memory;");
    return written;
  });
}

}  // namespace tarvelin::core
