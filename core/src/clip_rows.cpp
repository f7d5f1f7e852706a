// Statements that write single clips.
#include "kelo/core/store.hpp"
#include "kelo/core/stored_file_list.hpp"
#include "kelo/core/text.hpp"

namespace kelo::core {

namespace {

// An absent value stays absent instead of being sealed as empty.
std::optional<Bytes> seal_optional_bytes(const Vault& vault, FieldKind kind, const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return seal_field(vault, kind, *bytes);
}

std::optional<Bytes> seal_optional_text(const Vault& vault, FieldKind kind,
                                        const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return seal_text_field(vault, kind, *text);
}

std::optional<Bytes> seal_optional_text(const Vault& vault, FieldKind kind, const InternedString& text) {
  if (!text) return std::nullopt;
  return seal_text_field(vault, kind, *text);
}

}  // namespace

// Seals each content column under its own field kind and inserts the row. Returns the new id, also
// kept in store.last_clip_id.
std::expected<std::int64_t, CoreError> insert_clip_row(HistoryStore& store, const Clip& clip,
                                                       const std::optional<Formatting>& formatting) {
  const Vault& vault = store.vault;
  std::optional<Bytes> html;
  std::optional<Bytes> rtf;
  if (formatting) {
    html = seal_optional_bytes(vault, FieldKind::ClipHtml, formatting->html);
    rtf = seal_optional_bytes(vault, FieldKind::ClipRtf, formatting->rtf);
  }
  // The hash covers the text as stored, so that the row found by its hash
  // and the row loaded back agree.
  const bool valid_text = is_valid_utf8(clip.text);
  const std::string repaired = valid_text ? std::string() : to_valid_utf8(clip.text);
  const std::string_view text = valid_text ? std::string_view(clip.text) : std::string_view(repaired);
  const Bytes sealed_text = seal_field(vault, FieldKind::ClipText, text);

  // Images and file lists hash the whole clip; plain texts hash the repaired text, as
  // edit_clip_text does, so both find the same row.
  const Hash32 hash =
      clip.image || !clip.files.empty() ? clip_content_hash(vault, clip) : text_content_hash(vault, text);
  const auto source_app = seal_optional_text(vault, FieldKind::ClipSourceApp, clip.source_app);
  const auto source_bundle = seal_optional_text(vault, FieldKind::ClipSourceBundle, clip.source_bundle);
  std::optional<Bytes> files;
  if (!clip.files.empty()) files = seal_field(vault, FieldKind::ClipFiles, file_list_json(clip.files));

  // Image size goes into three integer columns, absent for clips without a picture.
  std::optional<std::int64_t> width, height, bytes;
  if (clip.image) {
    width = clip.image->width;
    height = clip.image->height;
    bytes = clip.image->bytes;
  }
  // The id follows every id handed out in this run, so a deleted newest clip
  // never lends its id to the next one while a page may still show it.
  auto inserted = as_core(store.connection.execute(
      "INSERT INTO clips (id, text, hash, source_app, source_bundle, created_at, used_at, pinned, expires_at,"
      " burn_after_paste, collection_id, image_width, image_height, image_bytes, files, html, rtf)"
      " VALUES ((SELECT max(IFNULL(MAX(id), 0), ?17) + 1 FROM clips),"
      " ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
      sealed_text, hash, source_app, source_bundle, clip.created_at, clip.used_at, clip.pinned, clip.expires_at,
      clip.burn_after_paste, clip.collection, width, height, bytes, files, html, rtf, store.last_clip_id));
  if (!inserted) return std::unexpected(inserted.error());
  // With rows up to 7 and last_clip_id 9 (clip 9 since deleted), the subselect picks 10; the id
  // read back here raises the floor for the next insert.
  store.last_clip_id = store.connection.last_insert_rowid();
  return store.last_clip_id;
}

// Gives no value when no row carries the hash.
std::expected<std::optional<std::int64_t>, CoreError> find_clip_row(HistoryStore& store, const Hash32& hash) {
  return as_core(store.connection.query_int("SELECT id FROM clips WHERE hash = ?1", hash));
}

// A source given as none leaves the stored one unchanged through COALESCE; the given ones are
// sealed before binding.
std::expected<void, CoreError> touch_clip_row(HistoryStore& store, std::int64_t id, std::int64_t used_at,
                                              std::optional<std::string_view> source_app,
                                              std::optional<std::string_view> source_bundle) {
  return as_core_void(store.connection.execute(
                     "UPDATE clips SET used_at = ?2, source_app = COALESCE(?3, source_app),"
                     " source_bundle = COALESCE(?4, source_bundle) WHERE id = ?1",
                     id, used_at, seal_optional_text(store.vault, FieldKind::ClipSourceApp, source_app),
                     seal_optional_text(store.vault, FieldKind::ClipSourceBundle, source_bundle)));
}

// Writes only the four flag columns; the content and its hash stay as stored.
std::expected<void, CoreError> update_clip_flags(HistoryStore& store, const Clip& clip) {
  return as_core_void(store.connection.execute(
                     "UPDATE clips SET pinned = ?2, expires_at = ?3, burn_after_paste = ?4, collection_id = ?5"
                     " WHERE id = ?1",
                     clip.id, clip.pinned, clip.expires_at, clip.burn_after_paste, clip.collection));
}

namespace {

// In WAL mode with synchronous NORMAL a commit reaches the disk only at the
// next checkpoint; a deleted password must not come back after a power loss,
// so deletions commit with a full sync.
class FullSync {
 public:
  explicit FullSync(Connection& connection) : connection_(connection) {
    (void)connection_.execute_batch("PRAGMA synchronous = FULL");
  }
  ~FullSync() { (void)connection_.execute_batch("PRAGMA synchronous = NORMAL"); }
  FullSync(const FullSync&) = delete;
  FullSync& operator=(const FullSync&) = delete;

 private:
  Connection& connection_;
};

}  // namespace

std::expected<void, CoreError> delete_clip_rows(HistoryStore& store, std::span<const std::int64_t> ids) {
  if (ids.empty()) return {};
  // Declared before the transaction so it is destroyed after it: the commit runs under FULL, and
  // NORMAL returns afterwards on every path, early returns included.
  const FullSync durable(store.connection);
  auto transaction = as_core(Transaction::begin(store.connection));
  if (!transaction) return std::unexpected(transaction.error());
  {
    // One prepared statement is bound again for each id; its block ends before the commit.
    auto remove = as_core(store.connection.prepare(kDeleteClipSql));
    if (!remove) return std::unexpected(remove.error());
    for (std::int64_t id : ids) {
      // A failed bind is already a CoreError result and is returned as it is.
      if (auto bound = as_core(remove->bind_int(1, id)); !bound) return bound;
      if (auto done = as_core(remove->execute()); !done) return std::unexpected(done.error());
    }
  }
  return as_core(transaction->commit());
}

// edit_clip_text uses this to delete a single row inside its own flow, without delete_clip_rows
// and its full sync.
std::expected<std::int64_t, CoreError> execute_with_id(Connection& connection, std::string_view sql,
                                                       std::int64_t id) {
  return as_core(connection.execute(sql, id));
}

}  // namespace kelo::core
