// The history database: settings, schema, migrations, key check and the
// one-time sealing of a plain database.
#include "kelo/core/store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <vector>

#include "kelo/core/text.hpp"

namespace kelo::core {

namespace {

// Applied by init_database one statement at a time, before the schema. WAL puts writes in a log
// file next to the database. secure_delete makes SQLite overwrite deleted content instead of
// leaving it in free pages. journal_size_limit = 0 shrinks the leftover log to its smallest size
// after a checkpoint.
constexpr std::string_view kConnectionSettings[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "PRAGMA secure_delete = ON",
    "PRAGMA journal_size_limit = 0",
};

// The schema as it was before any migration. IF NOT EXISTS lets it run again at every opening. A
// column added here would make the matching ALTER TABLE in kMigrations fail on a fresh database,
// because a fresh database starts at user_version 0 and runs every migration. The CHECK
// constraints let vault, usage_sent and usage_asked hold at most one row each. In rewrite, the
// single row is a marker that is either present or absent.
constexpr std::string_view kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS clips (
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL,
  hash BLOB NOT NULL UNIQUE,
  source_app TEXT,
  source_bundle TEXT,
  created_at INTEGER NOT NULL,
  used_at INTEGER NOT NULL,
  pinned INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER,
  burn_after_paste INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS clips_used_at ON clips (used_at DESC);
CREATE TABLE IF NOT EXISTS vault (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  check_value BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS rewrite (
  pending INTEGER PRIMARY KEY CHECK (pending = 1)
);
CREATE TABLE IF NOT EXISTS usage (
  hour INTEGER PRIMARY KEY,
  copied INTEGER NOT NULL DEFAULT 0,
  used INTEGER NOT NULL DEFAULT 0,
  pasted INTEGER NOT NULL DEFAULT 0,
  older INTEGER NOT NULL DEFAULT 0,
  other_app INTEGER NOT NULL DEFAULT 0,
  kept INTEGER NOT NULL DEFAULT 0,
  merged INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS usage_sent (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS usage_asked (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  at INTEGER NOT NULL
);
)sql";

// Migration v (1-based) brings user_version from v-1 to v.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    "ALTER TABLE clips ADD COLUMN collection_id INTEGER;"
    "CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL,"
    " position INTEGER NOT NULL);",
    "ALTER TABLE clips ADD COLUMN image_width INTEGER;"
    "ALTER TABLE clips ADD COLUMN image_height INTEGER;"
    "ALTER TABLE clips ADD COLUMN image_bytes INTEGER;",
    "ALTER TABLE clips ADD COLUMN files TEXT;",
    "ALTER TABLE clips ADD COLUMN html BLOB;"
    "ALTER TABLE clips ADD COLUMN rtf BLOB;",
};

// The schema change and the new user_version are written inside one transaction and become durable
// only with its commit. The caller must pass a version from 1 to kSchemaVersion.
std::expected<void, CoreError> run_migration(Connection& connection, std::int64_t version) {
  auto transaction = as_core(Transaction::begin(connection));
  if (!transaction) return std::unexpected(transaction.error());
  // The array is 0-based. For example, version 3 reads kMigrations[2], the statement that adds the
  // files column.
  const auto migration = kMigrations[static_cast<std::size_t>(version - 1)];
  if (auto done = as_core(connection.execute_batch(migration)); !done) return done;
  if (auto done = write_user_version(connection, version); !done) return done;
  return as_core(transaction->commit());
}

// A plain row as a database before sealing holds it.
struct PlainClipRow {
  std::int64_t id = 0;
  std::string text;
  std::optional<std::string> source_app;
  std::optional<std::string> source_bundle;
  std::optional<std::string> files;
  // This is the hash as stored before sealing; seal_existing_rows writes keyed_hash of these bytes
  // in its place.
  Bytes hash;
  std::optional<Bytes> html;
  std::optional<Bytes> rtf;
};

// The rich forms are raw clipboard bytes, kept as a blob or as text.
DbResult<std::optional<Bytes>> read_plain_form(const Statement& statement, int column) {
  // A column stored as TEXT is read as text and copied byte for byte. Any other storage type, NULL
  // included, goes through read_optional_blob.
  if (statement.column_type(column) != ValueType::Text) return statement.read_optional_blob(column);
  auto text = statement.read_text(column);
  if (!text) return std::unexpected(std::move(text.error()));
  return Bytes(text->begin(), text->end());
}

// Collects every clip row into memory. The first failing row stops the walk and returns its error,
// so the caller never gets a partial list.
std::expected<std::vector<PlainClipRow>, CoreError> read_plain_clips(Connection& connection) {
  auto query =
      as_core(connection.prepare("SELECT id, text, source_app, source_bundle, files, hash, html, rtf FROM clips"));
  if (!query) return std::unexpected(query.error());
  std::vector<PlainClipRow> rows;
  // Strict: a sealed blob where plain text belongs means the database was
  // sealed before; sealing it again would make every row unreadable.
  auto done = query->each_row([&](const Statement& statement) -> DbResult<void> {
    PlainClipRow row;
    // Every column is read before failure is checked, once for all eight.
    std::optional<DbError> failure;
    read_into(statement.read_int(0), row.id, failure);
    read_into(statement.read_text(1), row.text, failure);
    read_into(statement.read_optional_text(2), row.source_app, failure);
    read_into(statement.read_optional_text(3), row.source_bundle, failure);
    read_into(statement.read_optional_text(4), row.files, failure);
    read_into(statement.read_blob(5), row.hash, failure);
    read_into(read_plain_form(statement, 6), row.html, failure);
    read_into(read_plain_form(statement, 7), row.rtf, failure);
    if (failure) return std::unexpected(std::move(*failure));
    rows.push_back(std::move(row));
    return {};
  });
  if (!done) return std::unexpected(CoreError::db(std::move(done.error())));
  return rows;
}

// An absent value stays NULL when written back; it is never sealed as an empty field.
std::optional<Bytes> seal_optional_text(const Vault& vault, FieldKind kind, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return seal_text_field(vault, kind, *text);
}

std::optional<Bytes> seal_optional_form(const Vault& vault, FieldKind kind, const std::optional<Bytes>& form) {
  if (!form) return std::nullopt;
  return seal_field(vault, kind, std::span<const std::uint8_t>(*form));
}

}  // namespace

// "PRAGMA wal_checkpoint(TRUNCATE)"; a checkpoint that another reader kept
// from completing is a failure, since the log may still hold old pages.
std::expected<void, CoreError> checkpoint_wal(Connection& connection) {
  auto statement = as_core(connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  if (!statement) return std::unexpected(statement.error());
  auto row = as_core(statement->step());
  if (!row) return std::unexpected(row.error());
  if (*row) {
    auto busy = as_core(statement->read_int(0));
    if (!busy) return std::unexpected(busy.error());
    if (*busy != 0) return std::unexpected(CoreError::db({SQLITE_BUSY, "the checkpoint could not complete"}));
  }
  return as_core_void(statement->execute());
}

// When the store has a checkpointer, its lock is held for the whole checkpoint. Without one,
// `held` stays empty and the checkpoint runs without a lock.
std::expected<void, CoreError> checkpoint_wal(HistoryStore& store) {
  std::unique_lock<std::mutex> held;
  if (store.checkpointer) held = store.checkpointer->hold();
  return checkpoint_wal(store.connection);
}

// Text that is not valid UTF-8 is sealed in repaired form, with malformed bytes replaced by
// U+FFFD. In that case the sealed text differs from the input bytes.
Bytes seal_text_field(const Vault& vault, FieldKind kind, std::string_view text) {
  if (is_valid_utf8(text)) return seal_field(vault, kind, text);
  return seal_field(vault, kind, to_valid_utf8(text));
}

std::expected<Connection, CoreError> open_database(const std::filesystem::path& path) {
  auto connection = as_core(Connection::open(path));
  // SQLite falls back to reading a file it may not write; every capture
  // would then fail, so such a history does not open.
  if (connection && connection->read_only()) {
    return std::unexpected(CoreError::db({SQLITE_READONLY, "the history database is read-only"}));
  }
  return connection;
}

std::expected<std::int64_t, CoreError> read_user_version(Connection& connection) {
  auto version = as_core(connection.query_int("PRAGMA user_version"));
  if (!version) return std::unexpected(version.error());
  return version->value_or(0);
}

std::expected<void, CoreError> write_user_version(Connection& connection, std::int64_t version) {
  // PRAGMA takes no parameters; the value is our own integer.
  return as_core(connection.execute_batch(fmt::format("PRAGMA user_version = {}", version)));
}

// No row in vault means this database was never sealed. A row that will not open with this vault,
// or does not read back as kCheckText, is reported as WrongKey rather than as a database error.
std::expected<VaultState, CoreError> check_vault_key(Connection& connection, const Vault& vault) {
  auto query = as_core(connection.prepare("SELECT check_value FROM vault WHERE id = 1"));
  if (!query) return std::unexpected(query.error());
  auto row = as_core(query->step());
  if (!row) return std::unexpected(row.error());
  if (!*row) return VaultState::NotSealed;
  auto blob = as_core(query->read_blob(0));
  if (!blob) return std::unexpected(blob.error());
  auto plain = open_field(vault, FieldKind::KeyCheck, *blob);
  if (!plain || as_text(*plain) != kCheckText) return std::unexpected(CoreError(CoreErrorKind::WrongKey));
  return VaultState::Sealed;
}

// check_vault_key later opens this value to recognise the key. The insert fails when row 1 already
// exists, so the call belongs only to the one-time sealing.
std::expected<void, CoreError> insert_check_value(Connection& connection, const Vault& vault) {
  const Bytes check = seal_field(vault, FieldKind::KeyCheck, kCheckText);
  return as_core_void(connection.execute("INSERT INTO vault (id, check_value) VALUES (1, ?1)", check));
}

// Everything happens inside one transaction, so the check value and the rewrite marker appear only
// together with fully sealed rows. If any step fails, nothing is committed, and the next opening
// finds the database still unsealed and tries again. The steps run in order: clip fields are
// sealed and each plain hash is replaced by keyed_hash, then collection names are sealed, then the
// check value and the marker are written.
std::expected<void, CoreError> seal_existing_rows(Connection& connection, const Vault& vault) {
  auto transaction = as_core(Transaction::begin(connection));
  if (!transaction) return std::unexpected(transaction.error());

  // All rows are read before any is written, so the query never sees a row
  // it has already sealed.
  auto clips = read_plain_clips(connection);
  if (!clips) return std::unexpected(clips.error());
  {
    // One prepared update is rebound for each row. Parameter 1 is the row id; parameters 2 to 8
    // follow the column order of the SET list.
    auto update = as_core(connection.prepare(
        "UPDATE clips SET text = ?2, source_app = ?3, source_bundle = ?4, files = ?5, hash = ?6, html = ?7,"
        " rtf = ?8 WHERE id = ?1"));
    if (!update) return std::unexpected(update.error());
    for (const PlainClipRow& row : *clips) {
      auto bound = update->bind_all(row.id, seal_text_field(vault, FieldKind::ClipText, row.text),
                                    seal_optional_text(vault, FieldKind::ClipSourceApp, row.source_app),
                                    seal_optional_text(vault, FieldKind::ClipSourceBundle, row.source_bundle),
                                    seal_optional_text(vault, FieldKind::ClipFiles, row.files),
                                    keyed_hash(vault, row.hash),
                                    seal_optional_form(vault, FieldKind::ClipHtml, row.html),
                                    seal_optional_form(vault, FieldKind::ClipRtf, row.rtf));
      if (!bound) return std::unexpected(CoreError::db(bound.error()));
      if (auto done = as_core(update->execute()); !done) return std::unexpected(done.error());
    }
  }

  // Names are collected before any update, for the same reason as the clips: the query must not
  // read back a name it has already sealed.
  std::vector<std::pair<std::int64_t, std::string>> names;
  {
    auto query = as_core(connection.prepare("SELECT id, name FROM collections"));
    if (!query) return std::unexpected(query.error());
    auto done = query->each_row([&](const Statement& statement) -> DbResult<void> {
      std::pair<std::int64_t, std::string> name;
      std::optional<DbError> failure;
      read_into(statement.read_int(0), name.first, failure);
      read_into(statement.read_text(1), name.second, failure);
      if (failure) return std::unexpected(std::move(*failure));
      names.push_back(std::move(name));
      return {};
    });
    if (!done) return std::unexpected(CoreError::db(std::move(done.error())));
  }
  for (const auto& [id, name] : names) {
    auto done = as_core(connection.execute("UPDATE collections SET name = ?2 WHERE id = ?1", id,
                                           seal_text_field(vault, FieldKind::CollectionName, name)));
    if (!done) return std::unexpected(done.error());
  }

  if (auto done = insert_check_value(connection, vault); !done) return done;
  // The marker makes init_database run finish_rewrite, now and at later openings until it
  // succeeds. OR IGNORE leaves an existing marker as it is.
  if (auto done = as_core(connection.execute_batch("INSERT OR IGNORE INTO rewrite (pending) VALUES (1)")); !done) {
    return done;
  }
  return as_core(transaction->commit());
}

std::expected<bool, CoreError> rewrite_pending(Connection& connection) {
  // EXISTS yields 0 or 1, so the result is true exactly when the marker row is present.
  auto pending = as_core(connection.query_int("SELECT EXISTS (SELECT 1 FROM rewrite)"));
  if (!pending) return std::unexpected(pending.error());
  return pending->value_or(0) != 0;
}

// VACUUM rewrites the whole database file. The checkpoint then moves the log into the file and
// truncates the log. Only after that is the marker deleted, and the second checkpoint writes that
// deletion through as well. Deleting the marker first would lose the retry if an earlier step
// failed.
std::expected<void, CoreError> finish_rewrite(Connection& connection) {
  if (auto done = as_core(connection.execute_batch("VACUUM")); !done) return done;
  if (auto done = checkpoint_wal(connection); !done) return done;
  if (auto done = as_core(connection.execute_batch("DELETE FROM rewrite")); !done) return done;
  return checkpoint_wal(connection);
}

// The steps run in a fixed order: connection settings, base schema, migrations, key check,
// one-time sealing, pending rewrite. Migrations must come before sealing, because read_plain_clips
// selects the files, html and rtf columns that only migrations add.
std::expected<HistoryStore, CoreError> init_database(Connection connection, const Vault& vault) {
  // Any early return drops `connection`, which closes it.
  for (std::string_view setting : kConnectionSettings) {
    if (auto done = as_core(connection.execute_batch(setting)); !done) return std::unexpected(done.error());
  }
  if (auto done = as_core(connection.execute_batch(kBaseSchema)); !done) return std::unexpected(done.error());

  auto version = read_user_version(connection);
  if (!version) return std::unexpected(version.error());
  // Only migrations above the stored version run. For example, stored version 2 runs migrations 3
  // up to kSchemaVersion. A stored version above kSchemaVersion runs none.
  for (std::int64_t v = 1; v <= kSchemaVersion; ++v) {
    if (*version >= v) continue;
    if (auto done = run_migration(connection, v); !done) return std::unexpected(done.error());
  }

  auto state = check_vault_key(connection, vault);
  if (!state) return std::unexpected(state.error());
  // This branch also runs on a fresh, empty database. It seals no rows there, but writes the check
  // value that later openings compare against.
  if (*state == VaultState::NotSealed) {
    if (auto done = seal_existing_rows(connection, vault); !done) return std::unexpected(done.error());
  }

  auto pending = rewrite_pending(connection);
  if (!pending) return std::unexpected(pending.error());
  // A failed clean-up keeps its marker and is tried again at the next opening.
  if (*pending) (void)finish_rewrite(connection);

  return HistoryStore{vault, 0, std::move(connection)};
}

}  // namespace kelo::core
