#pragma once
// A small owning layer over the SQLite C API: a connection, prepared
// statements with typed binds and strict typed reads, and a transaction guard
// that rolls back unless committed. Every failure is a DbError carrying
// SQLite's own description. Values from outside always go in as bound
// parameters; SQL text is fixed program text.

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelo/core/error.hpp"
#include "kelo/core/model.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kelo::core {

// The storage class of a column value.
enum class ValueType { Integer, Real, Text, Blob, Null };
const char* value_type_name(ValueType type);

template <class T>
using DbResult = std::expected<T, DbError>;

// A prepared statement. Parameters are numbered from 1, columns from 0.
// Finalized when dropped; must not outlive its connection.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  DbResult<void> bind_null(int index);
  DbResult<void> bind_int(int index, std::int64_t value);
  DbResult<void> bind_text(int index, std::string_view value);
  DbResult<void> bind_blob(int index, std::span<const std::uint8_t> value);

  // Binds by type: integers and bool as INTEGER, strings as TEXT, byte
  // containers as BLOB, nullopt or an empty optional as NULL.
  template <class T>
  DbResult<void> bind(int index, const T& value);
  // Binds ?1, ?2, ... in order.
  template <class... T>
  DbResult<void> bind_all(const T&... values);

  // Advances to the next row: true with a row, false when done (the
  // statement is then reset, so it holds no read lock and can run again).
  DbResult<bool> step();
  // Calls `on_row(const Statement&)` -> DbResult<void> for every row; the
  // first error, of a step or of `on_row`, ends the run and is returned.
  template <class F>
  DbResult<void> each_row(F&& on_row);
  // Runs to the end, ignoring rows, resets, and gives the changed row count.
  DbResult<std::int64_t> execute();
  // Ends the current run early (a finished statement is reset by step).
  void reset();

  int column_count() const;
  ValueType column_type(int column) const;
  // Strict reads: a value of another storage class is an error naming the
  // column, never a conversion.
  DbResult<std::int64_t> read_int(int column) const;
  DbResult<std::optional<std::int64_t>> read_optional_int(int column) const;
  DbResult<std::string> read_text(int column) const;
  DbResult<std::optional<std::string>> read_optional_text(int column) const;
  DbResult<Bytes> read_blob(int column) const;
  DbResult<std::optional<Bytes>> read_optional_blob(int column) const;
  // The blob's bytes in place, valid until the statement steps or resets.
  DbResult<std::span<const std::uint8_t>> read_blob_view(int column) const;
  // An integer within [min, max], else an out-of-range error.
  DbResult<std::int64_t> read_int_in(int column, std::int64_t min, std::int64_t max) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  DbError error(int code) const;
  DbError type_error(int column, ValueType expected) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The one connection to a database. Closed when dropped; closing with a
// statement still alive is an internal fault.
class Connection {
 public:
  // Read-write, created when missing, with a 5000 ms busy time-out.
  static DbResult<Connection> open(const std::filesystem::path& path);
  // Another connection to a database that exists, e.g. for a reader or checkpoint thread.
  static DbResult<Connection> open_existing(const std::filesystem::path& path);
  // A private in-memory database.
  static DbResult<Connection> open_memory();

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  void close();

  // Runs fixed statements separated by semicolons; takes no parameters.
  DbResult<void> execute_batch(std::string_view sql);
  DbResult<Statement> prepare(std::string_view sql);
  // Prepares, binds ?1, ?2, ... and runs to the end; the changed row count.
  template <class... T>
  DbResult<std::int64_t> execute(std::string_view sql, const T&... values);
  // The integer in the first column of the first row, none without a row.
  template <class... T>
  DbResult<std::optional<std::int64_t>> query_int(std::string_view sql, const T&... values);
  // The text in the first column of the first row, none without a row.
  DbResult<std::optional<std::string>> query_text(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // False while a transaction is open.
  bool autocommit() const;
  // True when SQLite could open the file for reading only (no write access).
  bool read_only() const;
  // The database file; none for an in-memory or temporary database.
  std::optional<std::filesystem::path> file_path() const;
  DbError last_error() const;
  // Calls `hook(context, db, "main", pages)` after every commit with the
  // pages now in the write-ahead log, in place of SQLite's own checkpoint on
  // commit; `context` must outlive the connection or the next call.
  void set_wal_hook(int (*hook)(void*, sqlite3*, const char*, int), void* context);

 private:
  static DbResult<Connection> open_with(const std::string& name, int flags);
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// BEGIN DEFERRED ... COMMIT; rolled back when dropped before commit.
class Transaction {
 public:
  static DbResult<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  DbResult<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
  bool open_ = true;
};

template <class T>
DbResult<void> Statement::bind(int index, const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullopt_t>) {
    return bind_null(index);
  } else if constexpr (requires { typename V::value_type; value.has_value(); *value; }) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  } else if constexpr (std::is_same_v<V, bool>) {
    return bind_int(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<V>) {
    static_assert(sizeof(V) < 8 || std::is_signed_v<V>, "unsigned 64-bit values do not fit INTEGER");
    return bind_int(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return bind_text(index, std::string_view(value));
  } else {
    return bind_blob(index, std::span<const std::uint8_t>(value));
  }
}

// Moves a successful read into `out`, or keeps the first failure in
// `failure`; once a failure is kept, later reads are skipped. Lets a row be
// read column by column and checked once.
template <class T>
void read_into(DbResult<T> result, T& out, std::optional<DbError>& failure) {
  if (failure) return;
  if (!result) {
    failure = std::move(result.error());
    return;
  }
  out = std::move(*result);
}

template <class F>
DbResult<void> Statement::each_row(F&& on_row) {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (auto done = on_row(static_cast<const Statement&>(*this)); !done) {
      reset();
      return done;
    }
  }
}

template <class... T>
DbResult<void> Statement::bind_all(const T&... values) {
  int index = 0;
  DbResult<void> result;
  ((result = result ? bind(++index, values) : result), ...);
  return result;
}

template <class... T>
DbResult<std::int64_t> Connection::execute(std::string_view sql, const T&... values) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(values...); !bound) return std::unexpected(bound.error());
  return statement->execute();
}

template <class... T>
DbResult<std::optional<std::int64_t>> Connection::query_int(std::string_view sql, const T&... values) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_all(values...); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  auto value = statement->read_int(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>{*value};
}

}  // namespace kelo::core
