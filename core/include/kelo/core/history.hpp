#pragma once
// The in-memory history: every live clip and collection, the capture
// settings, the search matcher and the database side. One instance lives
// behind one mutex; every operation runs with it held. Changes are written to
// the database first and applied here only when the write succeeded.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "kelo/core/error.hpp"
#include "kelo/core/matcher.hpp"
#include "kelo/core/model.hpp"
#include "kelo/core/search_memo.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/core/store.hpp"
#include "kelo/core/vault.hpp"
#include "kelo/core/views.hpp"

namespace kelo::core {

// Clip positions by id, so that a capture or a page command finds its clip
// without walking the list. Anyone may change the clip list, so every answer
// is checked against the list itself; a stale or missing entry falls back to
// a walk, which rebuilds the table when it finds the clip.
class ClipPositions {
 public:
  std::optional<std::size_t> find(std::span<const Clip> clips, std::int64_t id);
  // The list's last clip was just appended.
  void appended(std::span<const Clip> clips);
  // Bytes the table holds.
  std::size_t bytes() const { return slots_.capacity() * sizeof(std::uint32_t); }

 private:
  void rebuild(std::span<const Clip> clips);
  std::size_t slot_of(std::int64_t id) const;
  std::size_t next_slot(std::size_t slot) const;

  std::vector<std::uint32_t> slots_;  // position + 1; 0 is an empty slot; never full
  std::size_t filled_ = 0;
};

struct History {
  // The clip the most recent recorded capture created or changed.
  std::optional<std::int64_t> last_captured;
  // After loading newest use first; clips recorded later are appended.
  // Whoever changes the list, a clip in it or the collections calls
  // mark_changed() before the lock is released.
  std::vector<Clip> clips;
  // Ordered by position, then id.
  std::vector<Collection> collections;
  // Counts those changes: what the search keeps of the clips is reused,
  // unchecked, while this stays the same.
  std::uint64_t changes = 0;
  void mark_changed() { ++changes; }
  // Normalised capture settings.
  Settings settings;
  Matcher matcher;
  // The last search's matches, for the next keystroke's.
  SearchMemo search_memo;
  // What the search keeps of every clip.
  SearchIndex search_index;
  // Kinds and counts of long texts, for the search's views.
  TextFactsCache text_facts;
  HistoryStore store;
  // The id of the next memory-only secret: -1, -2, ...
  std::int64_t next_memory_id = -1;
  // Looked up under the same lock as the rest, also by const readers.
  mutable ClipPositions positions;

  // Position of the clip with this id in `clips`; constant time while the
  // list only grows at its end.
  std::optional<std::size_t> clip_index(std::int64_t id) const;
  Clip* find_clip(std::int64_t id);
  const Clip* find_clip(std::int64_t id) const;
  Collection* find_collection(std::int64_t id);
  const Collection* find_collection(std::int64_t id) const;
};

// Opens (creating when missing), prepares and loads the history at `path`.
// A damaged file (see is_damage) is rebuilt with REINDEX and loaded again;
// damage that stays is a Db error for which is_damage holds.
// On failure nothing of the database stays open.
std::expected<History, CoreError> open_history(const std::filesystem::path& path, const Vault& vault,
                                               Settings settings);

// Reads every clip and collection. Rows that do not open (another key, not
// UTF-8) are deleted and counted in `store.unreadable`, but only once the
// file passes PRAGMA quick_check (else a damage error, nothing deleted); a
// row of the wrong shape fails the whole load with Db. On failure the
// connection is closed.
std::expected<History, CoreError> load_history(HistoryStore store, Settings settings);

// Moves a history that lived in memory onto the disk: every stored clip,
// collection and usage count of `live` (an in-memory database sealed with
// `disk`'s vault) is written into `disk`'s database file, and `live` goes on
// with that database as its store; clips kept in memory only stay. Into an
// empty disk history every id and everything of this run stays as it was.
// A disk history that held rows (one from before sealing) is loaded again
// with the moved rows, which take ids after its own; a moved clip whose
// content it holds already joins that clip. On failure `live` is as it was
// (a failed loading again leaves the moved rows on disk as well).
std::expected<void, CoreError> move_history_to_disk(History& live, History disk);

// Whether the error says the database file is damaged ("malformed").
bool is_damage(const CoreError& error);

}  // namespace kelo::core
