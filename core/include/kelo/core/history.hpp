#pragma once
// The in-memory history: every live clip and collection, the capture
// settings, the search matcher and the database side. One instance lives
// behind one mutex; every operation runs with it held. Changes are written to
// the database first and applied here only when the write succeeded.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "kelo/core/error.hpp"
#include "kelo/core/matcher.hpp"
#include "kelo/core/model.hpp"
#include "kelo/core/search_memo.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/core/store.hpp"
#include "kelo/core/vault.hpp"

namespace kelo::core {

struct History {
  // The clip the most recent recorded capture created or changed.
  std::optional<std::int64_t> last_captured;
  // After loading newest use first; clips recorded later are appended.
  std::vector<Clip> clips;
  // Ordered by position, then id.
  std::vector<Collection> collections;
  // Normalised capture settings.
  Settings settings;
  Matcher matcher;
  // The last search's matches, for the next keystroke's.
  SearchMemo search_memo;
  HistoryStore store;
  // The id of the next memory-only secret: -1, -2, ...
  std::int64_t next_memory_id = -1;

  // Position of the clip with this id in `clips`.
  std::optional<std::size_t> clip_index(std::int64_t id) const;
  Clip* find_clip(std::int64_t id);
  const Clip* find_clip(std::int64_t id) const;
  Collection* find_collection(std::int64_t id);
  const Collection* find_collection(std::int64_t id) const;
};

// Opens (creating when missing), prepares and loads the history at `path`.
// On failure nothing of the database stays open.
std::expected<History, CoreError> open_history(const std::filesystem::path& path, const Vault& vault,
                                               Settings settings);

// Reads every clip and collection. Rows that do not open (another key, not
// UTF-8) are deleted and counted in `store.unreadable`; a row of the wrong
// shape fails the whole load with Db. On failure the connection is closed.
std::expected<History, CoreError> load_history(HistoryStore store, Settings settings);

// Parses a stored file list: a JSON array of strings, or nothing.
std::optional<std::vector<std::string>> parse_file_list(std::string_view json);

}  // namespace kelo::core
