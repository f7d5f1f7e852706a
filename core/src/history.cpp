// Opening and loading the history.
#include "kelo/core/history.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "kelo/core/collections.hpp"
#include "kelo/core/stored_file_list.hpp"
#include "kelo/core/text.hpp"
#include "worker_pool.hpp"

namespace kelo::core {

namespace {

constexpr std::string_view kClipQuery =
    "SELECT id, text, source_app, source_bundle, created_at, used_at, pinned, expires_at, burn_after_paste,"
    " collection_id, hash, image_width, image_height, image_bytes, files, html IS NOT NULL OR rtf IS NOT NULL"
    " FROM clips ORDER BY used_at DESC";
constexpr std::string_view kCollectionQuery = "SELECT id, name, color, position FROM collections ORDER BY position, id";

constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// The sealed members of one clip row, read in place: valid until the query
// steps on.
struct SealedMembers {
  using Blob = std::span<const std::uint8_t>;
  Blob text;
  std::optional<Blob> source_app;
  std::optional<Blob> source_bundle;
  std::optional<Blob> files;
};

DbResult<std::optional<SealedMembers::Blob>> read_optional_blob_view(const Statement& query, int column) {
  if (query.column_type(column) == ValueType::Null) return std::optional<SealedMembers::Blob>{};
  auto view = query.read_blob_view(column);
  if (!view) return std::unexpected(std::move(view.error()));
  return std::optional<SealedMembers::Blob>{*view};
}

// Fills every plain member of `clip` from the row, checked for shape, and
// gives its sealed members.
std::expected<SealedMembers, DbError> read_clip_row(const Statement& query, Clip& clip) {
  SealedMembers sealed;
  std::optional<DbError> failure;
  std::int64_t pinned = 0, burn = 0, formatted = 0;
  std::optional<std::int64_t> expires_at, collection;
  read_into(query.read_int(0), clip.id, failure);
  read_into(query.read_blob_view(1), sealed.text, failure);
  read_into(read_optional_blob_view(query, 2), sealed.source_app, failure);
  read_into(read_optional_blob_view(query, 3), sealed.source_bundle, failure);
  read_into(query.read_int(4), clip.created_at, failure);
  read_into(query.read_int(5), clip.used_at, failure);
  read_into(query.read_int(6), pinned, failure);
  read_into(query.read_optional_int(7), expires_at, failure);
  read_into(query.read_int(8), burn, failure);
  read_into(query.read_optional_int(9), collection, failure);
  if (!failure && query.column_type(11) != ValueType::Null) {
    std::int64_t w = 0, h = 0, bytes = 0;
    Bytes hash;
    read_into(query.read_int_in(11, 0, kMaxU32), w, failure);
    read_into(query.read_int_in(12, 0, kMaxU32), h, failure);
    read_into(query.read_int_in(13, 0, kMaxU32), bytes, failure);
    read_into(query.read_blob(10), hash, failure);
    if (!failure && hash.size() != 32) {
      failure = DbError{SQLITE_MISMATCH,
                        fmt::format("cannot read a 32-byte value out of a {}-byte blob at index 10", hash.size())};
    }
    if (!failure) {
      ImageInfo image;
      std::copy(hash.begin(), hash.end(), image.hash.begin());
      image.width = static_cast<std::uint32_t>(w);
      image.height = static_cast<std::uint32_t>(h);
      image.bytes = static_cast<std::uint32_t>(bytes);
      clip.image = image;
    }
  }
  read_into(read_optional_blob_view(query, 14), sealed.files, failure);
  read_into(query.read_int(15), formatted, failure);
  if (failure) return std::unexpected(std::move(*failure));
  clip.expires_at = expires_at;
  clip.collection = collection;
  clip.pinned = pinned != 0;
  clip.burn_after_paste = burn != 0;
  clip.formatted = formatted != 0;
  return sealed;
}

// The opened text, or nothing when it does not open or is not UTF-8.
std::optional<std::string> open_text(const Vault& vault, FieldKind kind, std::span<const std::uint8_t> blob) {
  auto text = open_field_string(vault, kind, blob);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// Opens the sealed members into `clip`; false when any of them does not open.
bool open_clip_row(const Vault& vault, const SealedMembers& sealed, Clip& clip) {
  auto text = open_text(vault, FieldKind::ClipText, sealed.text);
  if (!text) return false;
  clip.text = std::move(*text);
  if (sealed.source_app) {
    clip.source_app = open_text(vault, FieldKind::ClipSourceApp, *sealed.source_app);
    if (!clip.source_app) return false;
  }
  if (sealed.source_bundle) {
    clip.source_bundle = open_text(vault, FieldKind::ClipSourceBundle, *sealed.source_bundle);
    if (!clip.source_bundle) return false;
  }
  if (sealed.files) {
    auto files = open_text(vault, FieldKind::ClipFiles, *sealed.files);
    if (!files) return false;
    // A list that does not parse leaves the clip without files, not unreadable.
    clip.files = parse_file_list(*files).value_or(std::vector<std::string>{});
  }
  return true;
}

struct LoadedClips {
  std::vector<Clip> clips;
  std::vector<std::int64_t> unreadable;
};

// Room for the captures of the run, so the list does not move then: moving
// 100 000 clips to a larger list takes tens of milliseconds under the
// history's lock. Room that no clip uses yet is address space only.
constexpr std::size_t kSpareClips = 1024;

enum class PageSize { Small, Huge };

// Maps the whole pages of [begin, end) in one call: touching fresh pages one
// by one costs a fault each, which is most of what filling them costs (in a
// virtual machine several times what the filling itself does). `Huge` lets
// the kernel use huge pages where whole ones fit inside the range (one fault
// instead of 512); nothing outside the range is mapped by it.
void map_pages(const void* begin, const void* end, PageSize size = PageSize::Small) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
  if (last <= first) return;
  // Only speed-ups: a kernel without them refuses the advice and the pages
  // fault in as they are touched.
  if (size == PageSize::Huge) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// Reserves the list with room for as many clips again and maps the memory
// the loaded clips and the first captures take. The list is a block of its
// own, so huge pages there hold only clips.
void reserve_clips(std::vector<Clip>& clips, std::size_t count) {
  clips.reserve(count + std::max(count, kSpareClips));
  map_pages(clips.data(), clips.data() + count + kSpareClips, PageSize::Huge);
}

// The texts are allocated one by one as the rows are read, from the heap's
// fresh end: maps what the heap grew by since the last call in one go. The
// main heap grows by moving the program break; where the allocator takes
// memory otherwise (another thread's arena), the break stays and this does
// nothing.
class HeapGrowthMapper {
 public:
  void heap_used() {
    char* const end = program_break();
    if (end != nullptr && mapped_to_ != nullptr && end > mapped_to_) map_pages(mapped_to_, end);
    mapped_to_ = end;
  }

 private:
  static char* program_break() {
    void* const end = sbrk(0);
    return end == reinterpret_cast<void*>(-1) ? nullptr : static_cast<char*>(end);
  }

  char* mapped_to_ = program_break();
};

// One pass over the rows in use order needs few pages of the database at a
// time (256 KiB of cache): the connection's usual cache (2 MB) would stay
// filled with pages the history does not read again.
constexpr int kReadingCacheSize = -256;

// The connection's cache kept small while the clips are read, then set back.
class SmallPageCache {
 public:
  explicit SmallPageCache(Connection& connection) : connection_(connection) {
    auto size = connection.query_int("PRAGMA cache_size");
    if (size && *size) restore_ = **size;
    if (restore_) (void)connection.execute_batch(fmt::format("PRAGMA cache_size = {}", kReadingCacheSize));
  }
  ~SmallPageCache() {
    if (restore_) (void)connection_.execute_batch(fmt::format("PRAGMA cache_size = {}", *restore_));
  }
  SmallPageCache(const SmallPageCache&) = delete;
  SmallPageCache& operator=(const SmallPageCache&) = delete;

 private:
  Connection& connection_;
  std::optional<std::int64_t> restore_;
};

std::expected<LoadedClips, CoreError> read_clips_in_order(Connection& connection, const Vault& vault) {
  auto query = as_core(connection.prepare(kClipQuery));
  if (!query) return std::unexpected(query.error());
  LoadedClips out;
  auto rows = as_core(connection.query_int("SELECT count(*) FROM clips"));
  if (!rows) return std::unexpected(rows.error());
  reserve_clips(out.clips, static_cast<std::size_t>(std::max<std::int64_t>(0, rows->value_or(0))));
  HeapGrowthMapper heap;
  auto done = query->each_row([&](const Statement& statement) -> DbResult<void> {
    heap.heap_used();
    Clip& clip = out.clips.emplace_back();
    auto sealed = read_clip_row(statement, clip);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    if (!open_clip_row(vault, *sealed, clip)) {
      out.unreadable.push_back(clip.id);
      out.clips.pop_back();
    }
    return {};
  });
  if (!done) return std::unexpected(CoreError::db(std::move(done.error())));
  return out;
}

// A large history is read by several threads at once, each on its own
// connection, each taking the rows of one span of use times: decrypting is
// most of the work. With fewer than 4 cores the readers' first touches of
// fresh memory contend more than they share, and one reader is as fast.
constexpr std::size_t kRowsPerReader = 4096;
constexpr std::size_t kMinReaders = 4;

// The rows whose use time lies in [oldest, newest]: `count` of them, loaded
// into the list from `first` on.
struct UseSpan {
  std::int64_t newest = 0;
  std::int64_t oldest = 0;
  std::size_t first = 0;
  std::size_t count = 0;
};

// Every use time, newest first, or nothing when it cannot be read.
std::optional<std::vector<std::int64_t>> use_times(Connection& connection) {
  auto query = connection.prepare("SELECT used_at FROM clips ORDER BY used_at DESC");
  if (!query) return std::nullopt;
  std::vector<std::int64_t> times;
  auto done = query->each_row([&](const Statement& statement) -> DbResult<void> {
    auto time = statement.read_int(0);
    if (!time) return std::unexpected(std::move(time.error()));
    times.push_back(*time);
    return {};
  });
  if (!done) return std::nullopt;
  return times;
}

// Cuts the times (newest first) into about `parts` spans of as many rows;
// rows used at the same time stay in one span, so each span keeps its
// order within ties.
std::vector<UseSpan> split_by_use(std::span<const std::int64_t> times, std::size_t parts) {
  std::vector<UseSpan> spans;
  std::size_t first = 0;
  for (std::size_t k = 1; k <= parts && first < times.size(); ++k) {
    std::size_t end = k == parts ? times.size() : k * times.size() / parts;
    if (end <= first) continue;
    while (end < times.size() && times[end] == times[end - 1]) ++end;
    spans.push_back({times[first], times[end - 1], first, end - first});
    first = end;
  }
  return spans;
}

// Reads one span into clips[span.first, ...), marking the rows that open.
// False when the span's rows were not the ones counted: the file changed.
std::expected<bool, CoreError> read_span(Connection& connection, const Vault& vault, const UseSpan& span,
                                         std::span<Clip> clips, std::span<std::uint8_t> opened) {
  static const std::string sql = std::string(kClipQuery).insert(kClipQuery.find(" ORDER BY"),
                                                                " WHERE used_at <= ?1 AND used_at >= ?2");
  auto query = as_core(connection.prepare(sql));
  if (!query) return std::unexpected(query.error());
  if (auto bound = as_core(query->bind_all(span.newest, span.oldest)); !bound) {
    return std::unexpected(bound.error());
  }
  std::size_t read = 0;
  bool more = false;
  HeapGrowthMapper heap;
  auto done = query->each_row([&](const Statement& statement) -> DbResult<void> {
    heap.heap_used();
    if (read == span.count) {
      more = true;
      return std::unexpected(DbError{SQLITE_ABORT, "more rows than counted"});
    }
    const std::size_t at = span.first + read++;
    auto sealed = read_clip_row(statement, clips[at]);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    opened[at] = open_clip_row(vault, *sealed, clips[at]) ? 1 : 0;
    return {};
  });
  if (more) return false;
  if (!done) return std::unexpected(CoreError::db(std::move(done.error())));
  return read == span.count;
}

// The clips read in parallel spans, or nothing when the history is too
// small, cannot be opened twice or changed while it was read.
std::optional<std::expected<LoadedClips, CoreError>> read_clips_in_spans(Connection& connection,
                                                                         const Vault& vault) {
  const auto path = connection.file_path();
  const std::size_t cores = usable_cores();
  if (!path || cores < kMinReaders) return std::nullopt;
  // Another connection that commits while the spans are read makes the
  // spans disagree; the version tells.
  const auto version = connection.query_int("PRAGMA data_version");
  if (!version) return std::nullopt;
  const auto times = use_times(connection);
  if (!times) return std::nullopt;
  const std::vector<UseSpan> spans = split_by_use(*times, std::min(cores, times->size() / kRowsPerReader));
  if (spans.size() < 2) return std::nullopt;

  LoadedClips out;
  reserve_clips(out.clips, times->size());
  out.clips.resize(times->size());
  std::vector<std::uint8_t> opened(times->size(), 0);
  std::vector<std::expected<bool, CoreError>> results(spans.size(), false);
  std::vector<std::exception_ptr> failures(spans.size());
  {
    // The calling worker reads on this connection, every other on its own;
    // one that cannot open it leaves its span unread.
    std::vector<Connection> readers(spans.size());
    WorkerPool pool(spans.size() - 1);
    pool.run(spans.size(), [&](std::size_t worker, std::size_t k) {
      try {
        if (worker != 0 && !readers[worker].is_open()) {
          auto reader = Connection::open_existing(*path);
          if (!reader) return;
          (void)reader->execute_batch(fmt::format("PRAGMA cache_size = {}", kReadingCacheSize));
          readers[worker] = std::move(*reader);
        }
        results[k] = read_span(worker == 0 ? connection : readers[worker], vault, spans[k], out.clips, opened);
      } catch (...) {
        failures[k] = std::current_exception();
      }
    });
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (auto& result : results) {
    if (!result) return std::unexpected(std::move(result.error()));
  }
  const bool all_read = std::ranges::all_of(results, [](const auto& result) { return *result; });
  const auto after = connection.query_int("PRAGMA data_version");
  if (!all_read || !after || *after != *version) return std::nullopt;

  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.clips.size(); ++i) {
    if (!opened[i]) {
      out.unreadable.push_back(out.clips[i].id);
      continue;
    }
    if (kept != i) out.clips[kept] = std::move(out.clips[i]);
    ++kept;
  }
  out.clips.erase(out.clips.begin() + static_cast<std::ptrdiff_t>(kept), out.clips.end());
  return out;
}

std::expected<LoadedClips, CoreError> read_clips(Connection& connection, const Vault& vault) {
  const SmallPageCache small_cache(connection);
  if (auto loaded = read_clips_in_spans(connection, vault)) return std::move(*loaded);
  return read_clips_in_order(connection, vault);
}

struct LoadedCollections {
  std::vector<Collection> collections;
  std::vector<std::int64_t> unreadable;
};

std::expected<LoadedCollections, CoreError> read_collections(Connection& connection, const Vault& vault) {
  auto query = as_core(connection.prepare(kCollectionQuery));
  if (!query) return std::unexpected(query.error());
  LoadedCollections out;
  auto done = query->each_row([&](const Statement& statement) -> DbResult<void> {
    Collection collection;
    Bytes sealed;
    std::optional<DbError> failure;
    read_into(statement.read_int(0), collection.id, failure);
    read_into(statement.read_blob(1), sealed, failure);
    read_into(statement.read_text(2), collection.color, failure);
    read_into(statement.read_int(3), collection.position, failure);
    if (failure) return std::unexpected(std::move(*failure));
    if (auto name = open_text(vault, FieldKind::CollectionName, sealed)) {
      collection.name = std::move(*name);
      out.collections.push_back(std::move(collection));
    } else {
      out.unreadable.push_back(collection.id);
    }
    return {};
  });
  if (!done) return std::unexpected(CoreError::db(std::move(done.error())));
  return out;
}

}  // namespace

std::size_t ClipPositions::slot_of(std::int64_t id) const {
  // The mixed id's high half, scaled to the table: any table size works.
  const std::uint64_t mixed = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(((mixed >> 32) * slots_.size()) >> 32);
}

std::size_t ClipPositions::next_slot(std::size_t slot) const { return slot + 1 == slots_.size() ? 0 : slot + 1; }

void ClipPositions::rebuild(std::span<const Clip> clips) {
  // Two thirds full after a rebuild, four fifths at most (see appended):
  // short probes from the mixed ids, at most 6 bytes per clip.
  std::vector<std::uint32_t>(clips.size() + clips.size() / 2 + 16, 0).swap(slots_);
  filled_ = 0;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    std::size_t slot = slot_of(clips[i].id);
    while (slots_[slot] != 0) slot = next_slot(slot);
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
    ++filled_;
  }
}

std::optional<std::size_t> ClipPositions::find(std::span<const Clip> clips, std::int64_t id) {
  if (!slots_.empty()) {
    for (std::size_t slot = slot_of(id); slots_[slot] != 0; slot = next_slot(slot)) {
      const std::size_t position = slots_[slot] - 1;
      if (position < clips.size() && clips[position].id == id) return position;
    }
  }
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].id != id) continue;
    if (clips.size() < std::numeric_limits<std::uint32_t>::max()) rebuild(clips);
    return i;
  }
  return std::nullopt;
}

void ClipPositions::appended(std::span<const Clip> clips) {
  if (slots_.empty() || clips.empty()) return;
  if ((filled_ + 1) * 5 > slots_.size() * 4 || clips.size() >= std::numeric_limits<std::uint32_t>::max()) {
    slots_ = {};  // rebuilt, larger, at the next lookup
    filled_ = 0;
    return;
  }
  std::size_t slot = slot_of(clips.back().id);
  while (slots_[slot] != 0) slot = next_slot(slot);
  slots_[slot] = static_cast<std::uint32_t>(clips.size());
  ++filled_;
}

std::optional<std::size_t> History::clip_index(std::int64_t id) const { return positions.find(clips, id); }

Clip* History::find_clip(std::int64_t id) {
  const auto index = clip_index(id);
  return index ? &clips[*index] : nullptr;
}

const Clip* History::find_clip(std::int64_t id) const {
  const auto index = clip_index(id);
  return index ? &clips[*index] : nullptr;
}

Collection* History::find_collection(std::int64_t id) {
  auto it = std::find_if(collections.begin(), collections.end(), [id](const Collection& c) { return c.id == id; });
  return it == collections.end() ? nullptr : &*it;
}

const Collection* History::find_collection(std::int64_t id) const {
  auto it = std::find_if(collections.begin(), collections.end(), [id](const Collection& c) { return c.id == id; });
  return it == collections.end() ? nullptr : &*it;
}

bool is_damage(const CoreError& error) {
  const DbError* db = error.db_error();
  return db && (db->code & 0xFF) == SQLITE_CORRUPT;
}

std::expected<History, CoreError> load_history(HistoryStore store, Settings settings) {
  // Every early return drops `store`, which closes its connection.
  auto clips = read_clips(store.connection, store.vault);
  if (!clips) return std::unexpected(clips.error());
  auto collections = read_collections(store.connection, store.vault);
  if (!collections) return std::unexpected(collections.error());

  // A damaged b-tree can make sound rows look unreadable: deleting them would
  // write into the damage. Only a file that passes the check loses rows.
  if (!clips->unreadable.empty() || !collections->unreadable.empty()) {
    auto check = as_core(store.connection.query_text("PRAGMA quick_check"));
    if (!check) return std::unexpected(check.error());
    if (check->value_or("") != "ok") {
      return std::unexpected(CoreError::db({SQLITE_CORRUPT, "the history database fails its integrity check"}));
    }
  }

  if (auto done = delete_clip_rows(store, clips->unreadable); !done) return std::unexpected(done.error());
  store.unreadable = clips->unreadable.size();
  for (std::int64_t id : collections->unreadable) {
    if (auto done = delete_collection_rows(store, id); !done) return std::unexpected(done.error());
    for (Clip& clip : clips->clips) {
      if (clip.collection == id) clip.collection.reset();
    }
  }
  store.unreadable += collections->unreadable.size();

  History history;
  history.clips = std::move(clips->clips);
  // The table of positions by id is built now, not by the first capture.
  if (!history.clips.empty()) (void)history.clip_index(history.clips.front().id);
  history.collections = std::move(collections->collections);
  history.settings = normalize_settings(std::move(settings));
  history.store = std::move(store);
  return history;
}

namespace {

std::expected<History, CoreError> open_and_load(const std::filesystem::path& path, const Vault& vault,
                                                Settings settings) {
  auto connection = open_database(path);
  if (!connection) return std::unexpected(connection.error());
  auto store = init_database(std::move(*connection), vault);
  if (!store) return std::unexpected(store.error());
  auto history = load_history(std::move(*store), std::move(settings));
  if (history) history->store.checkpointer = WalCheckpointer::attach(history->store.connection, path);
  return history;
}

// Rebuilds every index from its table; true when the file then passes the check.
bool reindex(const std::filesystem::path& path) {
  auto connection = open_database(path);
  if (!connection || !connection->execute_batch("REINDEX")) return false;
  auto check = connection->query_text("PRAGMA quick_check");
  return check && check->value_or("") == "ok";
}

}  // namespace

std::expected<History, CoreError> open_history(const std::filesystem::path& path, const Vault& vault,
                                               Settings settings) {
  auto history = open_and_load(path, vault, settings);
  if (history || !is_damage(history.error())) return history;
  // A damaged index is the common damage, and REINDEX repairs it.
  if (!reindex(path)) {
    return std::unexpected(CoreError::db({SQLITE_CORRUPT, "the history database is damaged beyond repair"}));
  }
  history = open_and_load(path, vault, std::move(settings));
  if (!history && is_damage(history.error())) {
    return std::unexpected(CoreError::db({SQLITE_CORRUPT, "the history database is damaged beyond repair"}));
  }
  return history;
}

}  // namespace kelo::core
