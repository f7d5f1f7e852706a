#pragma once
// The database side of the history: "kelo.db" with its settings, schema and
// migrations, the vault check value, the one-time sealing of a database
// written before sealing existed, and the clip row statements.
//
// Every user content value is stored sealed (vault.hpp); ids, times, flags,
// sizes, colours, positions and keyed hashes are plain. Callers hold the
// History lock; every function here reports database failures as Db.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelo/core/error.hpp"
#include "kelo/core/model.hpp"
#include "kelo/core/sqlite.hpp"
#include "kelo/core/vault.hpp"
#include "kelo/core/wal_checkpointer.hpp"

namespace kelo::core {

inline constexpr std::int64_t kSchemaVersion = 4;
// The plain text of the vault check value. Never changes once databases exist.
inline constexpr std::string_view kCheckText = "kelo history";
static_assert(kCheckText.size() == 12);

// The database side of a History.
struct HistoryStore {
  Vault vault;
  // Stored clip and collection rows that did not open while loading and were
  // deleted; 0 after init_database.
  std::uint64_t unreadable = 0;
  Connection connection;
  // The highest clip row id handed out in this run: ids are never reused
  // while the program runs, even after the newest clip is deleted.
  std::int64_t last_clip_id = 0;
  // Checkpoints the log of a history on disk; declared after `connection`,
  // so that it goes first.
  std::unique_ptr<WalCheckpointer> checkpointer = nullptr;
};

// Opens (creating when missing) the database at `path`.
std::expected<Connection, CoreError> open_database(const std::filesystem::path& path);

// Settings, schema, migrations, key check, first-time sealing and its
// clean-up. Consumes the connection; on failure it is closed.
std::expected<HistoryStore, CoreError> init_database(Connection connection, const Vault& vault);

std::expected<std::int64_t, CoreError> read_user_version(Connection& connection);

// Folds the write-ahead log into the database and empties it
// ("PRAGMA wal_checkpoint(TRUNCATE)"). A checkpoint another reader kept from
// completing fails with "the checkpoint could not complete".
std::expected<void, CoreError> checkpoint_wal(Connection& connection);
// The same on the store's connection, once a background checkpoint has ended.
std::expected<void, CoreError> checkpoint_wal(HistoryStore& store);
std::expected<void, CoreError> write_user_version(Connection& connection, std::int64_t version);

enum class VaultState { NotSealed, Sealed };
// NotSealed without a check value, Sealed when it opens to the check text
// under this vault, WrongKey otherwise.
std::expected<VaultState, CoreError> check_vault_key(Connection& connection, const Vault& vault);

// Seals every clip and collection of a plain database in one transaction,
// writes the check value and the clean-up marker. A value that is not plain
// text (a database already sealed that lost its check value) fails with Db
// and leaves everything as it was.
std::expected<void, CoreError> seal_existing_rows(Connection& connection, const Vault& vault);
std::expected<void, CoreError> insert_check_value(Connection& connection, const Vault& vault);
std::expected<bool, CoreError> rewrite_pending(Connection& connection);
// Rebuilds the file and empties the write-ahead log after a first-time
// sealing, then drops the marker. Needs no statement of the connection to be
// running. The marker stays when any step fails or the log cannot be emptied.
std::expected<void, CoreError> finish_rewrite(Connection& connection);

// Seals a text value. Invalid UTF-8 is replaced by U+FFFD first, so a sealed
// text field always opens as text.
Bytes seal_text_field(const Vault& vault, FieldKind kind, std::string_view text);

// --- clip rows (never called for memory-only clips) ---

// Inserts the clip (its id ignored) with its optional formatting; gives the
// new row id. Fails with Db when the content hash is already stored.
std::expected<std::int64_t, CoreError> insert_clip_row(HistoryStore& store, const Clip& clip,
                                                       const std::optional<Formatting>& formatting);

// The id of the stored clip with this content hash, if any.
std::expected<std::optional<std::int64_t>, CoreError> find_clip_row(HistoryStore& store, const Hash32& hash);

// Sets used_at and, where given, the sources (a missing one keeps the stored value).
std::expected<void, CoreError> touch_clip_row(HistoryStore& store, std::int64_t id, std::int64_t used_at,
                                              std::optional<std::string_view> source_app,
                                              std::optional<std::string_view> source_bundle);

// Writes pinned, expires_at, burn_after_paste and collection of the clip.
std::expected<void, CoreError> update_clip_flags(HistoryStore& store, const Clip& clip);

// Deletes the rows in one transaction: all or none.
std::expected<void, CoreError> delete_clip_rows(HistoryStore& store, std::span<const std::int64_t> ids);

// Runs a fixed one-parameter statement of the program with `id` as ?1;
// gives the changed row count. `sql` is never built from input.
std::expected<std::int64_t, CoreError> execute_with_id(Connection& connection, std::string_view sql,
                                                       std::int64_t id);

inline constexpr std::string_view kDeleteClipSql = "DELETE FROM clips WHERE id = ?1";

// A DbError as the core's error.
template <class T>
std::expected<T, CoreError> as_core(DbResult<T> result) {
  if (!result) return std::unexpected(CoreError::db(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The same, dropping the value (a changed row count, say).
template <class T>
std::expected<void, CoreError> as_core_void(DbResult<T> result) {
  if (!result) return std::unexpected(CoreError::db(std::move(result.error())));
  return {};
}

}  // namespace kelo::core
