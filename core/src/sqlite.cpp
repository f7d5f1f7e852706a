/*
 * Wraps the SQLite C API in move-only owners that report failures as DbResult values carrying a
 * DbError code and message. A Connection owns the sqlite3 handle and prepares Statements; each
 * Statement owns its sqlite3_stmt and keeps the raw connection handle only to fetch error messages
 * and change counts. Every Statement must be destroyed before its Connection closes, or close()
 * calls fatal. Transaction borrows a Connection, issues BEGIN DEFERRED, and rolls back in its
 * destructor unless commit() succeeded. Column readers check the stored type strictly and never
 * convert between types.
 */
#include "kelo/core/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <climits>
#include <utility>

#include "kelo/core/fatal.hpp"

namespace kelo::core {

namespace {

DbError error_of(sqlite3* db, int code) {
  // sqlite3_errmsg describes the most recent failure of the connection;
  // without a connection only the code's generic text is known.
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return DbError{code, message ? message : sqlite3_errstr(code)};
}

// Uses SQLITE_MISUSE for faults this wrapper detects itself, such as a closed database or a second
// statement in the text given to prepare.
DbError misuse(std::string message) { return DbError{SQLITE_MISUSE, std::move(message)}; }

// Any code other than the four listed, SQLITE_NULL included, maps to Null.
ValueType value_type_of(int type) {
  switch (type) {
    case SQLITE_INTEGER: return ValueType::Integer;
    case SQLITE_FLOAT: return ValueType::Real;
    case SQLITE_TEXT: return ValueType::Text;
    case SQLITE_BLOB: return ValueType::Blob;
    default: return ValueType::Null;
  }
}

}  // namespace

// "?" is reached only for a value outside the five enumerators.
const char* value_type_name(ValueType type) {
  switch (type) {
    case ValueType::Integer: return "Integer";
    case ValueType::Real: return "Real";
    case ValueType::Text: return "Text";
    case ValueType::Blob: return "Blob";
    case ValueType::Null: return "Null";
  }
  return "?";
}

// --- Statement ---

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// Finalizes the statement this object held before taking the other's; sqlite3_finalize does
// nothing for a null pointer, so an empty target is no problem, and a self-move changes nothing.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// Relies on the same null handling for moved-from statements.
Statement::~Statement() { sqlite3_finalize(stmt_); }

// After a move db_ is null, so the message falls back to the code's generic text.
DbError Statement::error(int code) const { return error_of(db_, code); }

// The message gives the column's actual type, its index and name, and the expected type, under
// SQLITE_MISMATCH.
DbError Statement::type_error(int column, ValueType expected) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return DbError{SQLITE_MISMATCH,
                 fmt::format("invalid column type {} at index {}, name {}, expected {}",
                             value_type_name(column_type(column)), column, name ? name : "?",
                             value_type_name(expected))};
}

// Parameter indexes start at 1, as in SQLite; a failed bind, such as an index out of range, comes
// back with the connection's message.
DbResult<void> Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind_int(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the view may end right after
  // the call; the explicit length means the text need not be NUL-terminated.
  const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // A null pointer would bind NULL instead of an empty blob.
  static constexpr std::uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  const int rc = sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

// Returns true while rows remain and false once done; the done and error paths both reset the
// statement so it can be stepped again from the start, and its bindings survive the reset.
DbResult<bool> Statement::step() {
  if (!stmt_) return std::unexpected(misuse("statement is not prepared"));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_);
    return false;
  }
  // The error is read before the reset so the message describes the failed step.
  DbError failure = error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(failure));
}

// Steps through every row, discarding them, and stops at the first error. sqlite3_changes64 counts
// rows of the connection's most recent INSERT, UPDATE or DELETE, so after a SELECT it reports an
// earlier statement's changes.
DbResult<std::int64_t> Statement::execute() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

void Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ValueType Statement::column_type(int column) const {
  return value_type_of(sqlite3_column_type(stmt_, column));
}

DbResult<std::int64_t> Statement::read_int(int column) const {
  // Strict: a Real 3.0 or a Text "3" in the column gives SQLITE_MISMATCH rather than a converted
  // integer.
  if (column_type(column) != ValueType::Integer) return std::unexpected(type_error(column, ValueType::Integer));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

DbResult<std::optional<std::int64_t>> Statement::read_optional_int(int column) const {
  // A Null column gives an empty optional; any other non-Integer type is still an error.
  if (column_type(column) == ValueType::Null) return std::optional<std::int64_t>{};
  auto value = read_int(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::int64_t>{*value};
}

DbResult<std::int64_t> Statement::read_int_in(int column, std::int64_t min, std::int64_t max) const {
  auto value = read_int(column);
  if (!value) return value;
  // Bounds are inclusive: with min 0 and max 10, the value 10 passes and 11 returns SQLITE_RANGE.
  if (*value < min || *value > max) {
    return std::unexpected(DbError{SQLITE_RANGE, fmt::format("integer {} out of range at index {}", *value, column)});
  }
  return value;
}

DbResult<std::string> Statement::read_text(int column) const {
  if (column_type(column) != ValueType::Text) return std::unexpected(type_error(column, ValueType::Text));
  // The text pointer is fetched before the byte count so the count describes that UTF-8 form. A
  // null pointer with size 0 is an empty string; null with a positive size is taken as out of
  // memory. The bytes are copied, so the result outlives the next step.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!data && size > 0) return std::unexpected(error(SQLITE_NOMEM));
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

DbResult<std::optional<std::string>> Statement::read_optional_text(int column) const {
  if (column_type(column) == ValueType::Null) return std::optional<std::string>{};
  auto value = read_text(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>{std::move(*value)};
}

// The span points into SQLite's memory and lasts only until the statement is stepped, reset or
// finalized; read_blob copies it when the bytes must outlive that. An empty blob comes back as a
// null pointer and yields an empty span.
DbResult<std::span<const std::uint8_t>> Statement::read_blob_view(int column) const {
  if (column_type(column) != ValueType::Blob) return std::unexpected(type_error(column, ValueType::Blob));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  if (!data && size > 0) return std::unexpected(error(SQLITE_NOMEM));
  if (!data) return std::span<const std::uint8_t>{};
  return std::span<const std::uint8_t>(data, static_cast<std::size_t>(size));
}

DbResult<Bytes> Statement::read_blob(int column) const {
  auto view = read_blob_view(column);
  if (!view) return std::unexpected(std::move(view.error()));
  return Bytes(view->begin(), view->end());
}

DbResult<std::optional<Bytes>> Statement::read_optional_blob(int column) const {
  if (column_type(column) == ValueType::Null) return std::optional<Bytes>{};
  auto value = read_blob(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<Bytes>{std::move(*value)};
}

// --- Connection ---

DbResult<Connection> Connection::open_with(const std::string& name, int flags) {
  // On failure sqlite3_open_v2 can still hand back a handle that holds the error message, so the
  // message is read from it before the handle is closed.
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError failure = error_of(db, rc);
    sqlite3_close(db);
    return std::unexpected(std::move(failure));
  }
  sqlite3_extended_result_codes(db, 1);
  // The Connection takes ownership before the busy timeout is set, so if setting it fails the
  // destructor closes the handle.
  Connection connection(db);
  // A statement that meets a locked database keeps retrying for up to 5000 ms before reporting
  // busy.
  const int busy = sqlite3_busy_timeout(db, 5000);
  if (busy != SQLITE_OK) return std::unexpected(error_of(db, busy));
  return connection;
}

DbResult<Connection> Connection::open(const std::filesystem::path& path) {
  // NOMUTEX leaves the connection unserialized, so only one thread at a time may use it; open
  // creates a missing file, open_existing fails instead.
  return open_with(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

DbResult<Connection> Connection::open_existing(const std::filesystem::path& path) {
  return open_with(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
}

DbResult<Connection> Connection::open_memory() {
  // The name alone makes it memory: SQLITE_OPEN_MEMORY would make every
  // database it attaches one in memory too.
  return open_with(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Repeat calls do nothing once db_ is null, which is how the destructor and move assignment can
// both call it.
void Connection::close() {
  if (!db_) return;
  // sqlite3_close (not _v2) refuses while statements live, instead of
  // leaving the files open behind our back.
  if (sqlite3_close(db_) != SQLITE_OK) fatal("database closed while a statement is still prepared");
  db_ = nullptr;
}

DbResult<void> Connection::execute_batch(std::string_view sql) {
  if (!db_) return std::unexpected(misuse("database is closed"));
  // sqlite3_exec needs a NUL-terminated string, hence the copy; unlike prepare, it runs every
  // statement in the text.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    DbError failure{rc, message ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(failure));
  }
  return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return std::unexpected(misuse("database is closed"));
  // sqlite3_prepare_v2 takes the length as an int, so longer text is refused before the cast.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(misuse("statement too long"));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  // The Statement owns stmt from here, so each early return below finalizes it.
  Statement statement(db_, stmt);
  // Text holding only whitespace or comments prepares to a null statement.
  if (!stmt) return std::unexpected(misuse("empty statement"));
  // One statement only: anything after it would silently not run.
  for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
      return std::unexpected(misuse("more than one statement"));
    }
  }
  return statement;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::autocommit() const { return db_ && sqlite3_get_autocommit(db_) != 0; }

// Reads the first column of the first row only: no row gives an empty optional, while a NULL in
// that column is a type error because read_text is strict.
DbResult<std::optional<std::string>> Connection::query_text(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  auto value = statement->read_text(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>{std::move(*value)};
}

// A closed connection reports false, and so does -1, which sqlite3_db_readonly returns when there
// is no "main" database.
bool Connection::read_only() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

// In-memory and temporary databases report an empty file name, which gives nullopt.
std::optional<std::filesystem::path> Connection::file_path() const {
  const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  if (!name || *name == '\0') return std::nullopt;
  return std::filesystem::path(name);
}

DbError Connection::last_error() const { return error_of(db_, db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE); }

// Does nothing on a closed connection; a new hook replaces the previous one.
void Connection::set_wal_hook(int (*hook)(void*, sqlite3*, const char*, int), void* context) {
  if (db_) sqlite3_wal_hook(db_, hook, context);
}

// --- Transaction ---

DbResult<Transaction> Transaction::begin(Connection& connection) {
  // DEFERRED takes no lock until the first read or write inside the transaction.
  if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

// The moved-from Transaction is left not open, so its destructor issues no ROLLBACK.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  // After a failed COMMIT SQLite may already have rolled back on its own.
  if (open_ && !connection_->autocommit()) (void)connection_->execute_batch("ROLLBACK");
}

// A failed COMMIT leaves open_ set, so the destructor still rolls back if the connection remains
// inside a transaction.
DbResult<void> Transaction::commit() {
  auto committed = connection_->execute_batch("COMMIT");
  if (committed) open_ = false;
  return committed;
}

}  // namespace kelo::core
