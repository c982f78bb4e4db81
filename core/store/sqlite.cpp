/*
 * Wraps a SQLite connection, its prepared statements and its transactions in owning handles, and
 * turns SQLite result codes into Result values carrying the message text. A Connection hands out
 * Statement handles that keep a raw pointer back to it, both for error text and, for cached ones,
 * to return the statement on destruction. The caller binds parameters, steps, reads columns while
 * a row is current, and resets before binding again. A Transaction runs BEGIN, COMMIT and ROLLBACK
 * through the same Connection, so it covers every statement run there meanwhile.
 */
#include "core/store/sqlite.hpp"

#include <sqlite3.h>

#include <climits>

#include "platform/text/utf8.hpp"

namespace tarvelin::core::sqlite {

namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "null";
  }
}

// SQLite reads a leading "file:" as a URI whenever the library was built with
// URI names on by default, whatever the open flags say; "./" defeats that and
// also keeps ":memory:" a file name.
std::string plain_file_name(const std::filesystem::path& path) {
  std::string name = path.string();
  // A relative "file:x.db" becomes "./file:x.db" and ":memory:" becomes "./:memory:". An absolute
  // path goes through as it is, since on POSIX it starts with a slash and can't be taken for
  // either form.
  if (!name.empty() && !path.is_absolute()) {
    name.insert(0, "./");
  }
  return name;
}

}  // namespace

// [SECTION] Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      owner_(std::exchange(other.owner_, nullptr)),
      cached_(std::exchange(other.cached_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    this->~Statement();
    stmt_ = std::exchange(other.stmt_, nullptr);
    owner_ = std::exchange(other.owner_, nullptr);
    cached_ = std::exchange(other.cached_, false);
  }
  return *this;
}

// A null stmt_ marks a default-built or moved-from handle, which owns nothing. A cached statement
// goes back to the connection for reuse, so that Connection must still be alive and at the same
// address here; the rest are finalized.
Statement::~Statement() {
  if (stmt_ == nullptr) {
    return;
  }
  if (cached_ && owner_ != nullptr) {
    owner_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

// SQLite keeps this text per connection, not per statement, so it has to be read before another
// call on the same connection replaces it.
std::string Statement::error() const { return owner_->error_message(); }

Result<void> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) {
    return fail(error());
  }
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement is stepped.
  return check_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::optional<double> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// Codes other than SQLITE_ROW and SQLITE_DONE, SQLITE_BUSY among them, come back as an error with
// the statement already reset.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  // The statement keeps its error until reset; take the text first.
  std::string text = error();
  sqlite3_reset(stmt_);
  return fail(std::move(text));
}

// Rows are stepped over and dropped. Success leaves the statement finished but not reset, so call
// reset() before binding new values, or SQLite rejects the bind as misuse.
Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) {
      return fail(std::move(row.error()));
    }
    if (!*row) {
      return {};
    }
  }
}

// Makes the statement ready to run again; the bound values stay until they are bound anew.
void Statement::reset() { sqlite3_reset(stmt_); }

// Builds, for a column 2 named "value", the text: Column 2 (value) holds text where an integer is
// expected.
std::string Statement::type_error(int index, int actual, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, index);
  std::string text = "Column ";
  text += std::to_string(index);
  text += " (";
  text += name != nullptr ? name : "?";
  text += ") holds ";
  text += storage_class_name(actual);
  text += " where ";
  text += expected;
  text += " is expected";
  return text;
}

// Columns are read through their value: one call into the library per
// column instead of one for the type and one for the content.
Result<std::string_view> Statement::column_text_view(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int type = sqlite3_value_type(value);
  // The type is checked before the content is fetched because sqlite3_value_text would convert a
  // number to text and so hide the mismatch.
  if (type != SQLITE_TEXT) {
    return fail(type_error(index, type, "text"));
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  // The length is asked for after the text, since fetching the text may convert the encoding and
  // change the byte count.
  const int size = sqlite3_value_bytes(value);
  return std::string_view(bytes, static_cast<std::size_t>(size));
}

std::string Statement::utf8_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return "Column " + std::to_string(index) + " (" + (name != nullptr ? name : "?") +
         ") holds text that is not valid UTF-8";
}

Result<std::string> Statement::column_text(int index) const {
  auto view = column_text_view(index);
  if (!view) {
    return fail(std::move(view.error()));
  }
  if (!platform::text::is_valid_utf8(*view)) {
    return fail(utf8_error(index));
  }
  return std::string(*view);
}

Result<std::int64_t> Statement::column_int64(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_INTEGER) {
    return fail(type_error(index, type, "an integer"));
  }
  return sqlite3_value_int64(value);
}

namespace {

std::optional<double> number_of(sqlite3_value* value, int type) {
  if (type == SQLITE_FLOAT) {
    return sqlite3_value_double(value);
  }
  if (type == SQLITE_INTEGER) {
    // Integers beyond 2^53 in magnitude may round: 9007199254740993 becomes 9007199254740992.
    return static_cast<double>(sqlite3_value_int64(value));
  }
  return std::nullopt;
}

}  // namespace

Result<double> Statement::column_double(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int type = sqlite3_value_type(value);
  if (auto number = number_of(value, type)) {
    return *number;
  }
  return fail(type_error(index, type, "a number"));
}

Result<std::optional<double>> Statement::column_optional_double(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int type = sqlite3_value_type(value);
  // NULL is a successful read that yields an empty optional, which keeps it apart from a column of
  // the wrong type, reported as an error.
  if (type == SQLITE_NULL) {
    return std::optional<double>{};
  }
  if (auto number = number_of(value, type)) {
    return number;
  }
  return fail(type_error(index, type, "a number"));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int index) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL) {
    return std::optional<std::int64_t>{};
  }
  if (type != SQLITE_INTEGER) {
    return fail(type_error(index, type, "an integer"));
  }
  return std::optional<std::int64_t>(sqlite3_value_int64(value));
}

// Both arrays must hold at least count entries. Reading stops at the first column that breaks its
// rule, with the cells before it already overwritten, so the output is usable only on success.
Result<void> Statement::column_numbers(const NumberRule* rules, NumberCell* out, int count) const {
  for (int index = 0; index < count; ++index) {
    sqlite3_value* value = sqlite3_column_value(stmt_, index);
    const int type = sqlite3_value_type(value);
    NumberCell& cell = out[index];
    switch (rules[index]) {
      case NumberRule::integer:
        if (type != SQLITE_INTEGER) {
          return fail(type_error(index, type, "an integer"));
        }
        cell.integer = sqlite3_value_int64(value);
        cell.present = true;
        break;
      case NumberRule::optional_real:
        if (type == SQLITE_NULL) {
          // Cleared explicitly because the same cells may be reused from row to row; cell.real
          // keeps its former value, so check present first.
          cell.present = false;
          break;
        }
        [[fallthrough]];
      case NumberRule::real:
        if (auto number = number_of(value, type)) {
          cell.real = *number;
          cell.present = true;
          break;
        }
        return fail(type_error(index, type, "a number"));
    }
  }
  return {};
}

// [SECTION] Connection

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  const int flags = (mode == OpenMode::read_only ? SQLITE_OPEN_READONLY
                                                 : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const std::string name = plain_file_name(path);
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even when opening fails. The message lives in that handle, so it
    // is copied before the close, which is needed on this path too.
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  // Extended codes split up errors, such as SQLITE_BUSY_SNAPSHOT from SQLITE_BUSY; the comparisons
  // with SQLITE_OK, SQLITE_ROW and SQLITE_DONE work as before.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<Connection> Connection::open_in_memory() {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The current handle and its cached statements are released first; overwriting db_ would leak
    // them.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Finalizes the idle cached statements, then closes the handle. If uncached statements are still
// out, sqlite3_close_v2 puts off the real close until the last is finalized. A second call finds
// nothing to do.
void Connection::close() {
  for (auto& entry : cache_) {
    sqlite3_finalize(entry.second);
  }
  cache_.clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a null-terminated string, which a string_view doesn't promise.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  // The script stops at its first failing statement. What ran before stays in effect unless the
  // caller wrapped the script in a transaction.
  if (rc != SQLITE_OK) {
    std::string error = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return fail(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail("statement text too long");
  }
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled; with a null tail pointer, whatever follows
  // it goes unreported.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_message());
  }
  // SQLite reports success with a null statement for text that is blank or only a comment.
  if (stmt == nullptr) {
    return fail("statement text holds no statement");
  }
  return Statement(stmt, this, false);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      // The entry leaves the cache while its handle is out. Asking for the same text again
      // meanwhile prepares a second statement, so two users can't reset or rebind each other's.
      cache_.erase(it);
      return Statement(stmt, this, true);
    }
  }
  auto fresh = prepare(sql);
  if (!fresh) {
    return fresh;
  }
  // give_back keys the cache by the statement's own text (sqlite3_sql).
  sqlite3_stmt* stmt = std::exchange(fresh->stmt_, nullptr);
  // The fresh handle was emptied above, so its destructor finalizes nothing and this one becomes
  // the sole owner, marked to go back to the cache.
  return Statement(stmt, this, true);
}

void Connection::give_back(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  // A reset keeps the bound values; clearing them stops the next user from inheriting old
  // parameters and frees copied text.
  sqlite3_clear_bindings(stmt);
  const char* sql = sqlite3_sql(stmt);
  cache_.emplace_front(sql != nullptr ? sql : "", stmt);
  // With a capacity of 16, the seventeenth idle statement goes in at the front and the one
  // returned longest ago is finalized.
  while (cache_.size() > statement_cache_capacity) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

Result<void> Connection::set_busy_timeout_ms(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) {
    return fail(error_message());
  }
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// SQLite switches autocommit off from BEGIN until COMMIT or ROLLBACK, so this also sees a
// transaction opened by plain SQL, or one SQLite has ended by itself.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Connection::error_message() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "database connection is closed";
}

// [SECTION] Transaction

Result<Transaction> Transaction::begin(Connection& connection, TransactionMode mode) {
  // The object is made only after BEGIN succeeds, so a failed begin leaves nothing to roll back.
  if (auto done = connection.exec(mode == TransactionMode::immediate ? "BEGIN IMMEDIATE"
                                                                     : "BEGIN DEFERRED");
      !done) {
    return fail(std::move(done.error()));
  }
  return Transaction(connection);
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (connection_ == nullptr) {
    return fail("no transaction is open");
  }
  auto done = connection_->exec("COMMIT");
  if (!done) {
    // A failed COMMIT, for instance on SQLITE_BUSY, can leave the transaction open. It is rolled
    // back here, so the work is lost and must be redone in a new Transaction.
    rollback();
    return done;
  }
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  // A null connection_ means already committed, rolled back or moved from, which lets the
  // destructor call this unconditionally.
  if (connection_ == nullptr) {
    return;
  }
  // A failed statement may already have ended the transaction.
  if (connection_->in_transaction()) {
    (void)connection_->exec("ROLLBACK");
  }
  connection_ = nullptr;
}

}  // namespace tarvelin::core::sqlite
