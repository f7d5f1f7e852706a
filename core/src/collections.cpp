/*
 * Validates collection names and colors and writes collection rows to the history store. Names are
 * trimmed, limited in length and must differ, ignoring case, from every other collection's name.
 * Colors must be '#' followed by 3, 6 or 8 hex digits. A new collection is placed after the
 * greatest position. Inserts and updates seal the name with the store's vault before writing it.
 * Deleting first detaches the collection's clips and then removes its row, both in one
 * transaction.
 */
#include "kelo/core/collections.hpp"

#include <algorithm>
#include <limits>

#include "kelo/core/text.hpp"

namespace kelo::core {

std::expected<std::string, CoreError> check_collection_name(const std::vector<Collection>& collections,
                                                            std::string_view name,
                                                            std::optional<std::int64_t> renaming) {
  const std::string_view trimmed = trim_white_space(name);
  const auto invalid = std::unexpected(CoreError(CoreErrorKind::InvalidName));
  // An empty name is rejected, and so is one whose byte size exceeds what prefix_bytes gives for
  // kMaxCollectionNameChars characters.
  if (trimmed.empty() || trimmed.size() > prefix_bytes(trimmed, kMaxCollectionNameChars)) return invalid;
  const std::string folded = to_lower_full(trimmed);
  for (const Collection& other : collections) {
    // When renaming, the collection's own row is skipped, so renaming "Work" to "work" does not
    // clash with itself.
    if (renaming && other.id == *renaming) continue;
    // Both sides are fully lowercased before comparing, so "Work" and "WORK" count as duplicates.
    if (to_lower_full(other.name) == folded) return invalid;
  }
  // The trimmed copy is returned, so a name is stored without its surrounding white space.
  return std::string(trimmed);
}

std::expected<std::string, CoreError> check_collection_color(std::string_view color) {
  const std::string_view trimmed = trim_white_space(color);
  // The empty case is guarded because substr(1) on an empty view throws std::out_of_range.
  const std::string_view digits = trimmed.empty() ? trimmed : trimmed.substr(1);
  // For example, "#fff", "#A0b1C2" and "#00000080" pass, while "fff" (no '#') and "#ffff" (4
  // digits) fail.
  const bool valid = !trimmed.empty() && trimmed.front() == '#' &&
                     (digits.size() == 3 || digits.size() == 6 || digits.size() == 8) &&
                     std::ranges::all_of(digits, [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                     });
  if (!valid) return std::unexpected(CoreError(CoreErrorKind::InvalidColor));
  return std::string(trimmed);
}

std::int64_t next_collection_position(const std::vector<Collection>& collections) {
  if (collections.empty()) return 0;
  const std::int64_t greatest = std::ranges::max(collections, {}, &Collection::position).position;
  // The value saturates at the int64 maximum instead of overflowing, so two collections can then
  // share a position.
  return greatest == std::numeric_limits<std::int64_t>::max() ? greatest : greatest + 1;
}

std::expected<std::int64_t, CoreError> insert_collection(HistoryStore& store, std::string_view name,
                                                         std::string_view color, std::int64_t position) {
  // Only the name is sealed. The color and position are bound as given and are not checked here.
  auto done = store.connection.execute("INSERT INTO collections (name, color, position) VALUES (?1, ?2, ?3)",
                                       seal_text_field(store.vault, FieldKind::CollectionName, name), color,
                                       position);
  if (!done) return std::unexpected(CoreError::db(std::move(done.error())));
  // Returns the new row's id, assigned by the database.
  return store.connection.last_insert_rowid();
}

std::expected<void, CoreError> update_collection(HistoryStore& store, const Collection& collection) {
  // Every column except the id is rewritten from `collection`, and the name is sealed again.
  return as_core_void(store.connection.execute(
                     "UPDATE collections SET name = ?2, color = ?3, position = ?4 WHERE id = ?1", collection.id,
                     seal_text_field(store.vault, FieldKind::CollectionName, collection.name), collection.color,
                     collection.position));
}

std::expected<void, CoreError> delete_collection_rows(HistoryStore& store, std::int64_t id) {
  // Clips are detached before the collection row is removed, and the commit happens only after
  // both statements succeed.
  auto transaction = as_core(Transaction::begin(store.connection));
  if (!transaction) return std::unexpected(transaction.error());
  for (std::string_view sql : {"UPDATE clips SET collection_id = NULL WHERE collection_id = ?1",
                               "DELETE FROM collections WHERE id = ?1"}) {
    if (auto done = execute_with_id(store.connection, sql, id); !done) return std::unexpected(done.error());
  }
  return as_core(transaction->commit());
}

}  // namespace kelo::core
