#pragma once
// Collections: user-named, coloured groups of clips. These functions check
// names and write rows; callers keep the History's list in step after each
// success.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/error.hpp"
#include "kelo/core/model.hpp"
#include "kelo/core/store.hpp"

namespace kelo::core {

inline constexpr std::size_t kMaxCollectionNameChars = 40;

// The trimmed name, or InvalidName when it is empty, longer than 40
// characters, or equal (ignoring case) to another collection's name. The
// collection `renaming` (when given) is not compared with itself.
std::expected<std::string, CoreError> check_collection_name(const std::vector<Collection>& collections,
                                                            std::string_view name,
                                                            std::optional<std::int64_t> renaming = std::nullopt);

// The trimmed colour, or InvalidColor unless it is "#" and 3, 6 or 8
// hexadecimal digits. Letter case is kept.
std::expected<std::string, CoreError> check_collection_color(std::string_view color);

// One past the greatest position (0 without collections), held at INT64_MAX.
std::int64_t next_collection_position(const std::vector<Collection>& collections);

// Inserts a row with the name sealed; gives its id.
std::expected<std::int64_t, CoreError> insert_collection(HistoryStore& store, std::string_view name,
                                                         std::string_view color, std::int64_t position);

// Writes name (sealed), color and position of the collection's row.
std::expected<void, CoreError> update_collection(HistoryStore& store, const Collection& collection);

// Takes every clip out of the collection and deletes its row, in one transaction.
std::expected<void, CoreError> delete_collection_rows(HistoryStore& store, std::int64_t id);

}  // namespace kelo::core
