/*
 * Finds or makes the 32-byte history key and opens the clip history with it: on disk when
 * possible, in memory otherwise. The key is kept in a file as a blob from system.protect and read
 * back through system.unprotect. A new key is made under a file lock by PendingHistoryKey, whose
 * thread protects and writes it. Meanwhile the caller waits or, with GoOn while the keyring shows
 * a dialog, starts with a memory history under that key. open_start_history chains
 * find_history_key, open_disk_history and fall_back_to_memory. A database the key does not open,
 * or a damaged one, is moved aside by set_history_aside, and each failure becomes a logged
 * MemoryReasonKind with its text.
 */
#include "state/history_key.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <variant>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "clipboard/picture_store.hpp"
#include "kelo/core/fatal.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/sqlite.hpp"
#include "kelo/core/store.hpp"

namespace kelo::desktop {

namespace {

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// 32 bytes from the system's random source; start-up cannot go on without it.
core::Key32 random_key() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked, so it is called until all 32 are filled. An
  // interrupted call is retried; any other failure, or a zero result, ends the program.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) core::fatal("the system random source failed: " + errno_text(errno));
    filled += static_cast<std::size_t>(got);
  }
  // The local bytes are wiped once they are copied into the key.
  core::Key32 key(bytes);
  ::explicit_bzero(bytes.data(), bytes.size());
  return key;
}

// The whole file, or the error number of the failed step (ENOENT: missing).
std::expected<std::vector<std::uint8_t>, int> read_key_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, kMaxKeyFileBytes);
  // Only the error's value is kept, so ENOENT from either error category means a missing file.
  if (!bytes) return std::unexpected(bytes.error().value());  // errno values, in either category
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing. This is the mover
  // set_history_aside uses when none is given.
  std::filesystem::rename(from, to, ec);
  return ec;
}

HistoryKeyError files_failed(std::string text) { return {MemoryReasonKind::FilesFailed, std::move(text)}; }

// The key protector's error as the user is told of it: protecting a new
// key, NotFound is a keyring without a default keyring; opening the stored
// one, a key it does not open.
enum class KeyUse { Protect, Unprotect };
HistoryKeyError protector_failed(const platform::PlatformError& error, KeyUse use) {
  // Denied means a locked keyring in both uses, and data the protector rejects is a key it does
  // not open. Any other kind is taken as no keyring.
  switch (error.kind) {
    case platform::ErrorKind::Denied: return {MemoryReasonKind::KeyringLocked, error.text};
    case platform::ErrorKind::NotFound:
      if (use == KeyUse::Protect) return {MemoryReasonKind::NoDefaultKeyring, error.text};
      return {MemoryReasonKind::KeyNotOpened, error.text};
    case platform::ErrorKind::InvalidData: return {MemoryReasonKind::KeyNotOpened, error.text};
    default: return {MemoryReasonKind::NoKeyring, error.text};
  }
}

OpenedHistory opened_on_disk(core::History history, const std::filesystem::path& data_dir, const core::Key32& key,
                             std::optional<std::filesystem::path> set_aside) {
  // The vault keys are derived from the key here. saved is true because this history lives in
  // data_dir.
  return OpenedHistory{.history = std::move(history),
                       .images_dir = data_dir / kImagesFolderName,
                       .icons_dir = data_dir / kIconsFolderName,
                       .vault = core::derive_vault_keys(key),
                       .saved = true,
                       .set_aside = std::move(set_aside)};
}

// Logs why the history lives in memory and opens it there.
std::expected<OpenedHistory, core::CoreError> fall_back_to_memory(const std::filesystem::path& data_dir,
                                                                  const std::filesystem::path& unsaved_dir,
                                                                  const Config& config, HistoryKeyError reason,
                                                                  bool log_reason,
                                                                  const std::optional<core::Key32>& key = {}) {
  // open_disk_history logs its own failure, so open_start_history passes false in that case to
  // avoid a second log line.
  if (log_reason) write_log(data_dir, reason.text);
  // With a key, here the pending one, the memory history is opened under that key; without one a
  // random key is used.
  auto memory = open_memory_history(unsaved_dir, config, key);
  if (memory) {
    memory->memory_reason = std::move(reason.text);
    memory->memory_reason_kind = reason.kind;
  }
  return memory;
}

// A picture clip whose picture was never saved (a full disk, and the
// database refused the removal then) must not survive a restart.
void remove_pictureless_clips(core::History& history, const std::filesystem::path& data_dir) {
  const std::filesystem::path images = data_dir / kImagesFolderName;
  std::vector<std::int64_t> missing;
  for (const core::Clip& clip : history.clips) {
    // Memory-only clips never had a file, so they are not checked.
    if (clip.image && !clip.is_memory_only() && !regular_file_exists(images / picture_file_name(clip.image->hash))) {
      missing.push_back(clip.id);
    }
  }
  if (missing.empty()) return;
  // One transaction: a lost images folder must not cost one sync per clip.
  if (auto removed = core::delete_clip_rows(history.store, missing); !removed) {
    write_log(data_dir, "could not remove picture clips without their picture: " + removed.error().message());
    return;
  }
  // Clips leave memory only after their rows are deleted, so memory and database agree; when the
  // deletion fails, they stay in both.
  std::erase_if(history.clips,
                [&](const core::Clip& clip) { return std::ranges::find(missing, clip.id) != missing.end(); });
  history.mark_changed();
  write_log(data_dir, std::to_string(missing.size()) + " picture clips without their picture are removed");
}

}  // namespace

std::string_view memory_reason_kind_name(MemoryReasonKind kind) {
  switch (kind) {
    case MemoryReasonKind::NoKeyring: return "no_keyring";
    case MemoryReasonKind::NoDefaultKeyring: return "no_default_keyring";
    case MemoryReasonKind::KeyringLocked: return "keyring_locked";
    case MemoryReasonKind::KeyNotOpened: return "key_not_opened";
    case MemoryReasonKind::FilesFailed: return "files_failed";
    case MemoryReasonKind::WaitingForKeyring: return "waiting_for_keyring";
  }
  // Reached only for a value outside the enumeration.
  return "files_failed";
}

PendingHistoryKey::PendingHistoryKey(platform::System& system, std::filesystem::path data_dir, FileLock lock,
                                     const core::Key32& key)
    : data_dir_(std::move(data_dir)), lock_(std::move(lock)), key_(key) {
  // The thread starts at once and holds this and the system reference, so both must outlive it.
  // std::jthread requests stop and joins when destroyed.
  thread_ = std::jthread([this, &system](std::stop_token stop) { protect(system, std::move(stop)); });
}

void PendingHistoryKey::protect(platform::System& system, std::stop_token stop) {
  const platform::ProtectPrompt prompt{.asking =
                                           [this] {
                                             std::lock_guard lock(mutex_);
                                             asking_ = true;
                                             changed_.notify_all();
                                           },
                                       .stop = std::move(stop)};
  // The prompt's asking callback marks that the keyring shows its dialog, which lets
  // wait_answered_or_asking return early. The stop token lets the dialog be abandoned.
  auto blob = system.protect(std::span<const std::uint8_t>(key_.data(), core::Key32::size()), prompt);
  std::expected<void, HistoryKeyError> stored;
  if (!blob) {
    stored = std::unexpected(protector_failed(blob.error(), KeyUse::Protect));
  } else if (auto written = write_atomic(data_dir_ / kHistoryKeyFileName, std::as_bytes(std::span(*blob)));
             !written) {
    stored = std::unexpected(files_failed(written.error().message()));
  }
  // The key file is written, or not made, before the lock is released. A start waiting on the lock
  // therefore reads the finished file, or finds none and makes its own. The outcome is published
  // only after that.
  lock_.reset();
  std::lock_guard lock(mutex_);
  stored_ = std::move(stored);
  changed_.notify_all();
}

bool PendingHistoryKey::wait_answered_or_asking() {
  std::unique_lock lock(mutex_);
  // Returns true once the outcome is known, and false while the dialog is up with no answer yet.
  changed_.wait(lock, [this] { return asking_ || stored_.has_value(); });
  return stored_.has_value();
}

std::optional<std::expected<void, HistoryKeyError>> PendingHistoryKey::wait_stored(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Returns none when stop is requested before the outcome. Otherwise it returns a copy, and
  // stored_ stays set.
  if (!changed_.wait(lock, stop, [this] { return stored_.has_value(); })) return std::nullopt;
  return stored_;
}

namespace {

// The stored history key, or a new one: stored at once, or, when the
// keyring shows its dialog and the start goes on, pending.
using FoundKey = std::variant<core::Key32, std::unique_ptr<PendingHistoryKey>>;

std::expected<FoundKey, HistoryKeyError> find_history_key(const std::filesystem::path& data_dir,
                                                          platform::System& system, KeyringDialog dialog) {
  const std::filesystem::path path = data_dir / kHistoryKeyFileName;
  auto stored = read_key_file(path);
  // A first start makes the key under a lock, so that two starting at once
  // make one key (and one keyring item), not two.
  if (!stored && stored.error() == ENOENT) {
    auto locked = FileLock::take(data_dir / kHistoryKeyLockName);
    if (!locked) return std::unexpected(files_failed(locked.error().message()));
    stored = read_key_file(path);  // made by the start that held the lock before
    if (!stored && stored.error() == ENOENT) {
      auto pending = std::make_unique<PendingHistoryKey>(system, data_dir, std::move(*locked), random_key());
      // With GoOn while a dialog is showing, the pending key is returned unanswered. Otherwise the
      // call blocks until the key is stored, and a failure to protect or write it is returned as
      // the error.
      if (!pending->wait_answered_or_asking() && dialog == KeyringDialog::GoOn) return pending;
      auto made = *pending->wait_stored();
      if (!made) return std::unexpected(std::move(made.error()));
      return pending->key();
    }
  }
  // A read failure other than a missing file, including a failed second read under the lock, is a
  // file error.
  if (!stored) return std::unexpected(files_failed(errno_text(stored.error())));
  auto plain = system.unprotect(*stored);
  if (!plain) return std::unexpected(protector_failed(plain.error(), KeyUse::Unprotect));
  // A blob that opens to anything but 32 bytes counts as a key that does not open. The plain bytes
  // are wiped in both cases.
  const bool right_size = plain->size() == core::Key32::size();
  std::optional<core::Key32> key;
  if (right_size) key.emplace(std::span<const std::uint8_t, 32>(plain->data(), 32));
  ::explicit_bzero(plain->data(), plain->size());
  if (!key) return std::unexpected(HistoryKeyError{MemoryReasonKind::KeyNotOpened, std::string(kWrongKeySize)});
  return *key;
}

}  // namespace

std::expected<core::Key32, HistoryKeyError> load_history_key(const std::filesystem::path& data_dir,
                                                             platform::System& system) {
  // With Wait, find_history_key never returns a pending key, so the variant holds a key here.
  auto found = find_history_key(data_dir, system, KeyringDialog::Wait);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::get<core::Key32>(*found);
}

std::expected<std::filesystem::path, std::string> set_history_aside(const std::filesystem::path& data_dir,
                                                                    platform::Clock& clock, const MoveEntry& move,
                                                                    std::string_view why) {
  // An empty move falls back to rename_entry.
  const MoveEntry& rename = move ? move : MoveEntry(rename_entry);
  // The folder name ends with the current time in milliseconds.
  const std::filesystem::path aside = data_dir / (std::string(kUnreadablePrefix) + std::to_string(clock.now_ms()));
  write_log(data_dir, why);
  // One level only, and never an existing folder (the clock was set back).
  if (::mkdir(aside.c_str(), 0700) != 0) {
    const std::string message = "could not set the history aside: " + errno_text(errno);
    write_log(data_dir, message);
    return std::unexpected(message);
  }
  const std::string db(kDatabaseFileName);
  // The database with its WAL and shared-memory files, then the images and icons folders.
  const std::array<std::string, 5> names{db, db + "-wal", db + "-shm", std::string(kImagesFolderName),
                                         std::string(kIconsFolderName)};
  std::vector<std::string> moved;
  for (const std::string& name : names) {
    const std::error_code ec = rename(data_dir / name, aside / name);
    if (!ec) {
      moved.push_back(name);
      continue;
    }
    // A missing entry is skipped, so a partial history is still set aside.
    if (ec == std::errc::no_such_file_or_directory) continue;
    // On any other failure, the entries already moved are renamed back. The aside folder is then
    // removed only if that left it empty.
    for (const std::string& back : moved) rename(aside / back, data_dir / back);
    std::error_code ignored;
    std::filesystem::remove(aside, ignored);  // only when empty
    const std::string message = "could not set the history aside: " + ec.message();
    write_log(data_dir, message);
    return std::unexpected(message);
  }
  return aside;
}

std::expected<OpenedHistory, core::CoreError> open_memory_history(const std::filesystem::path& unsaved_dir,
                                                                  const Config& config,
                                                                  const std::optional<core::Key32>& key) {
  std::error_code ignored;
  // Files left by an earlier memory session are removed first; a failure to remove them is
  // ignored.
  std::filesystem::remove_all(unsaved_dir, ignored);
  core::Settings settings = clone_settings(config.capture);
  auto connection = core::as_core(core::Connection::open_memory());
  if (!connection) return std::unexpected(connection.error());
  const core::Vault vault = core::derive_vault_keys(key ? *key : random_key());
  auto store = core::init_database(std::move(*connection), vault);
  if (!store) return std::unexpected(store.error());
  auto history = core::load_history(std::move(*store), std::move(settings));
  if (!history) return std::unexpected(history.error());
  // saved is false, and both folders lie under unsaved_dir.
  return OpenedHistory{.history = std::move(*history),
                       .images_dir = unsaved_dir / kImagesFolderName,
                       .icons_dir = unsaved_dir / kIconsFolderName,
                       .vault = key ? vault : core::derive_vault_keys(random_key()),
                       .saved = false};
}

std::expected<OpenedHistory, DiskHistoryFailure> open_disk_history(const std::filesystem::path& data_dir,
                                                                   const core::Key32& key, const Config& config,
                                                                   platform::Clock& clock, const MoveEntry& move) {
  const std::filesystem::path path = data_dir / kDatabaseFileName;
  const auto open_on_disk = [&] {
    return core::open_history(path, core::derive_vault_keys(key), clone_settings(config.capture));
  };
  auto history = open_on_disk();
  // Another key, or damage that REINDEX did not repair: never written into.
  const bool wrong_key = !history && history.error().kind() == core::CoreErrorKind::WrongKey;
  std::optional<std::filesystem::path> set_aside;
  // Only a wrong key or damage sets the history aside. Any other error leaves the files in place
  // and goes on to the failure below.
  if (wrong_key || (!history && core::is_damage(history.error()))) {
    auto aside = set_history_aside(data_dir, clock, move, wrong_key ? kWrongKeyAside : kDamagedAside);
    if (!aside) return std::unexpected(DiskHistoryFailure{files_failed(aside.error()), std::nullopt});
    set_aside = std::move(*aside);
    history = open_on_disk();  // a new, empty database under this key; no second set-aside
  }
  // The failure carries the aside path when one was made, so the caller can still report where the
  // old history went.
  if (!history) {
    HistoryKeyError reason = files_failed("the history does not open: " + history.error().message());
    write_log(data_dir, reason.text);
    return std::unexpected(DiskHistoryFailure{std::move(reason), std::move(set_aside)});
  }
  // Entries that do not open are counted by the store and only logged; the rest of the history
  // opens.
  if (history->store.unreadable > 0) {
    write_log(data_dir, std::to_string(history->store.unreadable) + " stored entries do not open and are left out");
  }
  remove_pictureless_clips(*history, data_dir);
  return opened_on_disk(std::move(*history), data_dir, key, std::move(set_aside));
}

std::expected<OpenedHistory, core::CoreError> open_start_history(const std::filesystem::path& data_dir,
                                                                 const std::filesystem::path& unsaved_dir,
                                                                 const Config& config, platform::System& system,
                                                                 platform::Clock& clock, const MoveEntry& move,
                                                                 KeyringDialog dialog) {
  auto found = find_history_key(data_dir, system, dialog);
  if (!found) {
    // The prefix shows in the log and the reason text which step failed.
    found.error().text = "the history key is not available: " + found.error().text;
    return fall_back_to_memory(data_dir, unsaved_dir, config, std::move(found.error()), true);
  }
  // With a pending key, the start goes on in memory under that key. The pending object moves into
  // the result so its thread can finish storing the key.
  if (auto* pending = std::get_if<std::unique_ptr<PendingHistoryKey>>(&*found)) {
    const core::Key32 key = (*pending)->key();
    auto memory = fall_back_to_memory(data_dir, unsaved_dir, config,
                                      {MemoryReasonKind::WaitingForKeyring, std::string(kWaitingForKeyring)}, true, key);
    if (memory) memory->pending_key = std::move(*pending);
    return memory;
  }
  auto disk = open_disk_history(data_dir, std::get<core::Key32>(*found), config, clock, move);
  if (disk) return std::move(*disk);
  // false because open_disk_history already logged the reason. The aside path, if one was made, is
  // kept on the memory history.
  auto memory = fall_back_to_memory(data_dir, unsaved_dir, config, std::move(disk.error().reason), false);
  if (memory) memory->set_aside = std::move(disk.error().set_aside);
  return memory;
}

}  // namespace kelo::desktop
