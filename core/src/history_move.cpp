// Moving a history that lived in memory onto the disk.
#include <algorithm>
#include <string>

#include "kelo/core/collections.hpp"
#include "kelo/core/history.hpp"

namespace kelo::core {

namespace {

// The memory database's rows go over as they are: both databases are sealed
// with one vault. A clip whose content the disk holds already joins it.
constexpr std::string_view kMoveCollections =
    "INSERT INTO disk.collections (id, name, color, position)"
    " SELECT id + ?1, name, color, position + ?2 FROM main.collections";
// Moved ids are shifted by ?1 and their collection by ?2. A clip whose hash is already on disk
// keeps its disk row and id, takes the later used_at, stays pinned if either row was pinned, and
// keeps its own collection unless it has none. SQLite needs the WHERE true so it does not read ON
// CONFLICT as part of the SELECT.
constexpr std::string_view kMoveClips =
    "INSERT INTO disk.clips (id, collection_id, text, hash, source_app, source_bundle, created_at, used_at, pinned,"
    " expires_at, burn_after_paste, image_width, image_height, image_bytes, files, html, rtf)"
    " SELECT id + ?1, collection_id + ?2, text, hash, source_app, source_bundle, created_at, used_at, pinned,"
    " expires_at, burn_after_paste, image_width, image_height, image_bytes, files, html, rtf FROM main.clips"
    " WHERE true ON CONFLICT (hash) DO UPDATE SET used_at = max(used_at, excluded.used_at),"
    " pinned = max(pinned, excluded.pinned), collection_id = ifnull(collection_id, excluded.collection_id)";
// Counters for an hour both databases hold are added together; sent and asked ids already on disk
// keep their disk time.
constexpr std::string_view kMoveUsage =
    "INSERT INTO disk.usage (hour, copied, used, pasted, older, other_app, kept, merged)"
    " SELECT hour, copied, used, pasted, older, other_app, kept, merged FROM main.usage"
    " WHERE true ON CONFLICT (hour) DO UPDATE SET copied = copied + excluded.copied, used = used + excluded.used,"
    " pasted = pasted + excluded.pasted, older = older + excluded.older, other_app = other_app + excluded.other_app,"
    " kept = kept + excluded.kept, merged = merged + excluded.merged;"
    "INSERT OR IGNORE INTO disk.usage_sent (id, at) SELECT id, at FROM main.usage_sent;"
    "INSERT OR IGNORE INTO disk.usage_asked (id, at) SELECT id, at FROM main.usage_asked";

// Ids after the disk's own, so that no moved row takes one of them.
struct Offsets {
  // The largest clip id the disk has used. Example: clips up to 40 and last_clip_id 52 give 52, so
  // memory clip 3 becomes 55.
  std::int64_t clip = 0;
  std::int64_t collection = 0;
  // Added to each moved collection's position so that moved collections follow the disk's own.
  std::int64_t position = 0;
};

// The three copies share one transaction, and commit is reached only when all of them succeed.
std::expected<void, CoreError> copy_rows(Connection& connection, const Offsets& offsets) {
  auto transaction = as_core(Transaction::begin(connection));
  if (!transaction) return std::unexpected(transaction.error());
  if (auto done = as_core_void(connection.execute(kMoveCollections, offsets.collection, offsets.position)); !done) {
    return done;
  }
  if (auto done = as_core_void(connection.execute(kMoveClips, offsets.clip, offsets.collection)); !done) return done;
  if (auto done = as_core(connection.execute_batch(kMoveUsage)); !done) return done;
  return as_core(transaction->commit());
}

std::expected<void, CoreError> copy_rows_into(Connection& connection, const std::filesystem::path& path,
                                              const Offsets& offsets) {
  // The file's name is bound, never written into the statement.
  if (auto attached = as_core_void(connection.execute("ATTACH DATABASE ?1 AS disk", path.string())); !attached) {
    return attached;
  }
  // Detach runs even after a failed copy, so the connection is not left with the file attached.
  auto copied = copy_rows(connection, offsets);
  auto detached = as_core(connection.execute_batch("DETACH DATABASE disk"));
  // A copy error is reported ahead of a detach error.
  if (!copied) return copied;
  return detached;
}

}  // namespace

std::expected<void, CoreError> move_history_to_disk(History& live, History disk) {
  const std::optional<std::filesystem::path> path = disk.store.connection.file_path();
  if (!path) return std::unexpected(CoreError::db({0, "the history to move into is not on disk"}));
  // With an empty disk every offset stays 0, so the moved rows keep the ids the live lists already
  // hold.
  const bool disk_empty = disk.clips.empty() && disk.collections.empty();
  Offsets offsets;
  if (!disk_empty) {
    for (const Clip& clip : disk.clips) offsets.clip = std::max(offsets.clip, clip.id);
    offsets.clip = std::max(offsets.clip, disk.store.last_clip_id);
    for (const Collection& collection : disk.collections) offsets.collection = std::max(offsets.collection, collection.id);
    offsets.position = next_collection_position(disk.collections);
  }
  if (auto copied = copy_rows_into(live.store.connection, *path, offsets); !copied) return copied;

  if (disk_empty) {
    // Every id stays: the live lists are the disk's rows now.
    disk.store.last_clip_id = std::max(disk.store.last_clip_id, live.store.last_clip_id);
    live.store = std::move(disk.store);
    return {};
  }
  // The file is read again because rows merged by hash now carry disk ids and values the live
  // lists do not have.
  auto joined = load_history(std::move(disk.store), live.settings);
  if (!joined) return std::unexpected(joined.error());
  // Clips the live list marks as memory-only are appended to the reloaded list as they stand.
  for (Clip& clip : live.clips) {
    if (clip.is_memory_only()) joined->clips.push_back(std::move(clip));
  }
  joined->next_memory_id = live.next_memory_id;
  // Takes the larger of the disk's value and the shifted live value, so a later id never reuses a
  // moved one.
  joined->store.last_clip_id = std::max(joined->store.last_clip_id, live.store.last_clip_id + offsets.clip);
  if (live.last_captured) {
    // Negative ids are not shifted. A clip merged into a disk row has a different id, so the
    // lookup misses it and last_captured stays unset.
    const std::int64_t id = *live.last_captured < 0 ? *live.last_captured : *live.last_captured + offsets.clip;
    if (joined->find_clip(id)) joined->last_captured = id;
  }
  // One more than the live count, so the count differs from its value before the move.
  joined->changes = live.changes + 1;
  live = std::move(*joined);
  return {};
}

}  // namespace kelo::core
