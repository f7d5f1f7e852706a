#include "state/history_key.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) core::fatal("the system random source failed: " + errno_text(errno));
    filled += static_cast<std::size_t>(got);
  }
  core::Key32 key(bytes);
  ::explicit_bzero(bytes.data(), bytes.size());
  return key;
}

// The whole file, or the error number of the failed step (ENOENT: missing).
std::expected<std::vector<std::uint8_t>, int> read_key_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, kMaxKeyFileBytes);
  if (!bytes) return std::unexpected(bytes.error().value());  // errno values, in either category
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::error_code rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec;
}

HistoryKeyError files_failed(std::string text) { return {MemoryReasonKind::FilesFailed, std::move(text)}; }

// The key protector's error as the user is told of it: protecting a new
// key, NotFound is a keyring without a default keyring; opening the stored
// one, a key it does not open.
enum class KeyUse { Protect, Unprotect };
HistoryKeyError protector_failed(const platform::PlatformError& error, KeyUse use) {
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
                                                                  bool log_reason) {
  if (log_reason) write_log(data_dir, reason.text);
  auto memory = open_memory_history(unsaved_dir, config);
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
  }
  return "files_failed";
}

std::expected<core::Key32, HistoryKeyError> load_history_key(const std::filesystem::path& data_dir,
                                                             platform::System& system) {
  const std::filesystem::path path = data_dir / kHistoryKeyFileName;
  auto stored = read_key_file(path);
  // A first start makes the key under a lock, so that two starting at once
  // make one key (and one keyring item), not two.
  std::optional<FileLock> lock;
  if (!stored && stored.error() == ENOENT) {
    auto locked = FileLock::take(data_dir / kHistoryKeyLockName);
    if (!locked) return std::unexpected(files_failed(locked.error().message()));
    lock.emplace(std::move(*locked));
    stored = read_key_file(path);  // made by the start that held the lock before
  }
  if (!stored && stored.error() == ENOENT) {
    const core::Key32 key = random_key();
    auto blob = system.protect(std::span<const std::uint8_t>(key.data(), core::Key32::size()));
    if (!blob) return std::unexpected(protector_failed(blob.error(), KeyUse::Protect));
    if (auto written = write_atomic(path, std::as_bytes(std::span(*blob))); !written) {
      return std::unexpected(files_failed(written.error().message()));
    }
    return key;
  }
  if (!stored) return std::unexpected(files_failed(errno_text(stored.error())));
  auto plain = system.unprotect(*stored);
  if (!plain) return std::unexpected(protector_failed(plain.error(), KeyUse::Unprotect));
  const bool right_size = plain->size() == core::Key32::size();
  std::optional<core::Key32> key;
  if (right_size) key.emplace(std::span<const std::uint8_t, 32>(plain->data(), 32));
  ::explicit_bzero(plain->data(), plain->size());
  if (!key) return std::unexpected(HistoryKeyError{MemoryReasonKind::KeyNotOpened, std::string(kWrongKeySize)});
  return *key;
}

std::expected<std::filesystem::path, std::string> set_history_aside(const std::filesystem::path& data_dir,
                                                                    platform::Clock& clock, const MoveEntry& move,
                                                                    std::string_view why) {
  const MoveEntry& rename = move ? move : MoveEntry(rename_entry);
  const std::filesystem::path aside = data_dir / (std::string(kUnreadablePrefix) + std::to_string(clock.now_ms()));
  write_log(data_dir, why);
  // One level only, and never an existing folder (the clock was set back).
  if (::mkdir(aside.c_str(), 0700) != 0) {
    const std::string message = "could not set the history aside: " + errno_text(errno);
    write_log(data_dir, message);
    return std::unexpected(message);
  }
  const std::string db(kDatabaseFileName);
  const std::array<std::string, 5> names{db, db + "-wal", db + "-shm", std::string(kImagesFolderName),
                                         std::string(kIconsFolderName)};
  std::vector<std::string> moved;
  for (const std::string& name : names) {
    const std::error_code ec = rename(data_dir / name, aside / name);
    if (!ec) {
      moved.push_back(name);
      continue;
    }
    if (ec == std::errc::no_such_file_or_directory) continue;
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
                                                                  const Config& config) {
  std::error_code ignored;
  std::filesystem::remove_all(unsaved_dir, ignored);
  core::Settings settings = clone_settings(config.capture);
  auto connection = core::as_core(core::Connection::open_memory());
  if (!connection) return std::unexpected(connection.error());
  const core::Vault vault = core::derive_vault_keys(random_key());
  auto store = core::init_database(std::move(*connection), vault);
  if (!store) return std::unexpected(store.error());
  auto history = core::load_history(std::move(*store), std::move(settings));
  if (!history) return std::unexpected(history.error());
  return OpenedHistory{.history = std::move(*history),
                       .images_dir = unsaved_dir / kImagesFolderName,
                       .icons_dir = unsaved_dir / kIconsFolderName,
                       .vault = core::derive_vault_keys(random_key()),
                       .saved = false};
}

std::expected<OpenedHistory, core::CoreError> open_start_history(const std::filesystem::path& data_dir,
                                                                 const std::filesystem::path& unsaved_dir,
                                                                 const Config& config, platform::System& system,
                                                                 platform::Clock& clock, const MoveEntry& move) {
  auto key = load_history_key(data_dir, system);
  if (!key) {
    key.error().text = "the history key is not available: " + key.error().text;
    return fall_back_to_memory(data_dir, unsaved_dir, config, std::move(key.error()), true);
  }
  const std::filesystem::path path = data_dir / kDatabaseFileName;
  const auto open_on_disk = [&] {
    return core::open_history(path, core::derive_vault_keys(*key), clone_settings(config.capture));
  };
  auto history = open_on_disk();
  // Another key, or damage that REINDEX did not repair: never written into.
  const bool wrong_key = !history && history.error().kind() == core::CoreErrorKind::WrongKey;
  std::optional<std::filesystem::path> set_aside;
  if (wrong_key || (!history && core::is_damage(history.error()))) {
    auto aside = set_history_aside(data_dir, clock, move, wrong_key ? kWrongKeyAside : kDamagedAside);
    if (!aside) return fall_back_to_memory(data_dir, unsaved_dir, config, files_failed(aside.error()), false);
    set_aside = std::move(*aside);
    history = open_on_disk();  // a new, empty database under this key; no second set-aside
  }
  if (!history) {
    auto memory = fall_back_to_memory(data_dir, unsaved_dir, config,
                                      files_failed("the history does not open: " + history.error().message()), true);
    if (memory) memory->set_aside = std::move(set_aside);
    return memory;
  }
  if (history->store.unreadable > 0) {
    write_log(data_dir, std::to_string(history->store.unreadable) + " stored entries do not open and are left out");
  }
  remove_pictureless_clips(*history, data_dir);
  return opened_on_disk(std::move(*history), data_dir, *key, std::move(set_aside));
}

}  // namespace kelo::desktop
