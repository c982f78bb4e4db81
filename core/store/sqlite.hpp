#pragma once

// Thin RAII layer over the SQLite C API: one connection, prepared statements,
// bound parameters, a small cache of prepared statements and the column rules
// the history store reads by. sqlite3.h stays in sqlite.cpp.

#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvelin::core::sqlite {

class Connection;

// One prepared statement. Columns are read by strict storage-class rules: a
// text column must hold valid UTF-8 TEXT, an integer column INTEGER, a double
// column REAL or INTEGER; anything else is an error naming the column.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters are 1-based, as in "?1".
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, std::optional<double> value);
  Result<void> bind_null(int index);

  // true: a row is ready; false: the statement has run to completion.
  Result<bool> step();
  // Runs a statement that yields no row of interest to completion.
  Result<void> run();
  void reset();

  Result<std::string> column_text(int index) const;
  // TEXT checked, UTF-8 not: valid until the next step or reset.
  Result<std::string_view> column_text_view(int index) const;
  // The error column_text gives for bytes that are not valid UTF-8.
  std::string utf8_error(int index) const;
  Result<std::int64_t> column_int64(int index) const;
  Result<double> column_double(int index) const;
  Result<std::optional<double>> column_optional_double(int index) const;
  Result<std::optional<std::int64_t>> column_optional_int64(int index) const;

  // Columns 0 .. rules.size() - 1 of a row of numbers in one call, for loops
  // over many rows: integer as column_int64, real as column_double,
  // optional_real as column_optional_double (a NULL leaves `present` false).
  enum class NumberRule { integer, real, optional_real };
  struct NumberCell {
    std::int64_t integer = 0;
    double real = 0;
    bool present = false;
  };
  Result<void> column_numbers(const NumberRule* rules, NumberCell* out, int count) const;

  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, Connection* owner, bool cached)
      : stmt_(stmt), owner_(owner), cached_(cached) {}
  std::string error() const;
  Result<void> check_bind(int rc) const;
  std::string type_error(int index, int actual, std::string_view expected) const;

  sqlite3_stmt* stmt_ = nullptr;
  Connection* owner_ = nullptr;
  // A cached statement goes back to its connection's cache when destroyed.
  bool cached_ = false;
};

enum class OpenMode {
  read_write_create,
  read_only,
};

class Connection {
 public:
  static constexpr std::size_t statement_cache_capacity = 16;

  // Opens `path` as a plain file name: URI names are never interpreted, and
  // ":memory:" names a file unless `in_memory` is asked for explicitly.
  // No SQLite mutex: the caller serialises every use of the connection.
  static Result<Connection> open(const std::filesystem::path& path,
                                 OpenMode mode = OpenMode::read_write_create);
  static Result<Connection> open_in_memory();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Runs a script of one or more statements.
  Result<void> exec(std::string_view sql);
  // A fresh statement, finalised when the handle dies.
  Result<Statement> prepare(std::string_view sql);
  // A statement from the cache (prepared on first use); the handle returns it.
  Result<Statement> prepare_cached(std::string_view sql);

  Result<void> set_busy_timeout_ms(int milliseconds);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  std::string error_message() const;
  std::size_t cached_statement_count() const { return cache_.size(); }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  void give_back(sqlite3_stmt* stmt);
  void close();

  sqlite3* db_ = nullptr;
  // Most recently returned first; the tail is evicted past the capacity.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
};

enum class TransactionMode {
  deferred,
  // Takes the write lock at BEGIN, where the busy timeout applies. A deferred
  // transaction that has read first gets SQLITE_BUSY at once when another
  // connection holds the write lock: SQLite skips the busy handler there.
  immediate,
};

// BEGIN through begin(); rolls back on destruction unless committed, so an
// early return or an exception never leaves a transaction open on the
// shared connection.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection,
                                   TransactionMode mode = TransactionMode::deferred);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_ = nullptr;
};

}  // namespace tarvelin::core::sqlite
