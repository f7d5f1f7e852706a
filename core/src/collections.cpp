#include "kelo/core/collections.hpp"

#include "kelo/core/text.hpp"

namespace kelo::core {

std::expected<std::string, CoreError> check_collection_name(const std::vector<Collection>& collections,
                                                            std::string_view name,
                                                            std::optional<std::int64_t> renaming) {
  const std::string_view trimmed = trim_white_space(name);
  const auto invalid = std::unexpected(CoreError(CoreErrorKind::InvalidName));
  if (trimmed.empty() || trimmed.size() > prefix_bytes(trimmed, kMaxCollectionNameChars)) return invalid;
  const std::string folded = to_lower_full(trimmed);
  for (const Collection& other : collections) {
    if (renaming && other.id == *renaming) continue;
    if (to_lower_full(other.name) == folded) return invalid;
  }
  return std::string(trimmed);
}

std::expected<void, CoreError> update_collection(HistoryStore& store, const Collection& collection) {
  return as_core_void(store.connection.execute(
                     "UPDATE collections SET name = ?2, color = ?3, position = ?4 WHERE id = ?1", collection.id,
                     seal_text_field(store.vault, FieldKind::CollectionName, collection.name), collection.color,
                     collection.position));
}

std::expected<void, CoreError> delete_collection_rows(HistoryStore& store, std::int64_t id) {
  auto transaction = as_core(Transaction::begin(store.connection));
  if (!transaction) return std::unexpected(transaction.error());
  for (std::string_view sql : {"UPDATE clips SET collection_id = NULL WHERE collection_id = ?1",
                               "DELETE FROM collections WHERE id = ?1"}) {
    if (auto done = execute_with_id(store.connection, sql, id); !done) return std::unexpected(done.error());
  }
  return as_core(transaction->commit());
}

}  // namespace kelo::core
