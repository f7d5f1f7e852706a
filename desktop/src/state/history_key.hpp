#pragma once
// The history key and the start-up opening of the history with its
// fallbacks: the database in the data folder under the protected key; a
// database under another key set aside into a new "unreadable-{ms}" folder
// and a fresh one made; or, when the key or the database cannot be used, a
// history in memory with keys that are never stored. A first start whose
// keyring asks the user to make a default keyring goes on meanwhile with the
// history in memory under the new key (PendingHistoryKey).

#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/private_files.hpp"
#include "state/config.hpp"
#include "kelo/core/error.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/vault.hpp"
#include "kelo/platform/clock.hpp"
#include "kelo/platform/system.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kHistoryKeyFileName = "history.key";
inline constexpr std::string_view kDatabaseFileName = "kelo.db";
inline constexpr std::string_view kHistoryKeyLockName = "history.key.lock";
inline constexpr std::string_view kImagesFolderName = "images";
inline constexpr std::string_view kIconsFolderName = "icons";
inline constexpr std::string_view kUnsavedFolderName = "unsaved";
inline constexpr std::string_view kUnreadablePrefix = "unreadable-";
// A larger "history.key" is refused unread: the protected blob of 32 bytes is small.
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
inline constexpr std::string_view kWrongKeySize = "the key has a wrong size";
inline constexpr std::string_view kWaitingForKeyring =
    "the keyring asks the user to make a default keyring for the history key: the history is in memory until then";

// Why a start keeps the history in memory, in the few kinds the user is
// told of (Settings says what would fix each).
enum class MemoryReasonKind {
  NoKeyring,         // no keyring (Secret Service) answers
  NoDefaultKeyring,  // the keyring has no default keyring for a new key, and making one was refused or failed
  KeyringLocked,     // the keyring is locked
  KeyNotOpened,      // the stored key does not open with this keyring (reset, replaced, or a damaged key file)
  FilesFailed,       // the history's files in the data folder could not be read or written
  // The keyring's dialog asks the user to make a default keyring for a new
  // key: the history moves to disk once it is made.
  WaitingForKeyring,
};
// "no_keyring", "no_default_keyring", "keyring_locked", "key_not_opened",
// "files_failed", "waiting_for_keyring".
std::string_view memory_reason_kind_name(MemoryReasonKind kind);

// Why the history key is not available: the kind, and the message for the log.
struct HistoryKeyError {
  MemoryReasonKind kind = MemoryReasonKind::FilesFailed;
  std::string text{};
};

// A first start's new history key while the keyring may ask the user to
// make a default keyring to protect it in: the protection runs on a thread
// of its own, which stores the protected key as "history.key" once the
// keyring answered and holds the key-making lock until then.
class PendingHistoryKey {
 public:
  PendingHistoryKey(platform::System& system, std::filesystem::path data_dir, FileLock lock, const core::Key32& key);
  // Dismisses the keyring's dialog and waits for the thread.
  ~PendingHistoryKey() = default;
  PendingHistoryKey(const PendingHistoryKey&) = delete;
  PendingHistoryKey& operator=(const PendingHistoryKey&) = delete;

  const core::Key32& key() const { return key_; }
  // Waits until the keyring answered (true) or shows its dialog (false).
  bool wait_answered_or_asking();
  // Waits for the answer: the key stored, or why not; none when `stop` came first.
  std::optional<std::expected<void, HistoryKeyError>> wait_stored(std::stop_token stop = {});

 private:
  void protect(platform::System& system, std::stop_token stop);

  const std::filesystem::path data_dir_;
  std::optional<FileLock> lock_;  // the thread's until it stored the key
  const core::Key32 key_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool asking_ = false;
  std::optional<std::expected<void, HistoryKeyError>> stored_{};
  std::jthread thread_{};  // last: it ends before the members it uses
};

// What the start-up opening gives setup.
struct OpenedHistory {
  core::History history{};
  std::filesystem::path images_dir{};
  std::filesystem::path icons_dir{};
  core::Vault vault{};  // seals and opens the picture, thumbnail and icon files
  bool saved = false;  // the history is "kelo.db" in the data folder
  // In memory: the logged line that says why, and its kind.
  std::string memory_reason{};
  std::optional<MemoryReasonKind> memory_reason_kind{};
  // The "unreadable-{ms}" folder an unreadable history was moved into at
  // this opening, for the user to learn where it went.
  std::optional<std::filesystem::path> set_aside{};
  // In memory under this key while the keyring's dialog waits (WaitingForKeyring).
  std::unique_ptr<PendingHistoryKey> pending_key{};
};

// How a first start waits while the keyring asks the user to make a default keyring.
enum class KeyringDialog {
  Wait,  // until the user answers
  GoOn,  // not: the history opens in memory under the new key (pending_key)
};

// The 32-byte history key from "history.key", made, protected and stored
// when the file does not exist.
std::expected<core::Key32, HistoryKeyError> load_history_key(const std::filesystem::path& data_dir,
                                                             platform::System& system);

// Moves one file or folder; the default renames in place.
using MoveEntry = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Moves "kelo.db", its "-wal" and "-shm" files, "images" and "icons" into a
// new "unreadable-{ms}" folder of the data folder and gives that folder; on
// any failure moves back what it moved and removes the empty folder. The
// error is the message for the log. `why` is logged first.
inline constexpr std::string_view kWrongKeyAside = "the history does not open with the key: it is set aside";
inline constexpr std::string_view kDamagedAside = "the history is damaged beyond repair: it is set aside";
std::expected<std::filesystem::path, std::string> set_history_aside(const std::filesystem::path& data_dir,
                                                                    platform::Clock& clock,
                                                                    const MoveEntry& move = {},
                                                                    std::string_view why = kWrongKeyAside);

// An empty history in memory, with keys made now and never stored (or
// both vaults from `key`); the unsaved folder (pictures and icons of an
// earlier in-memory run) is removed first.
std::expected<OpenedHistory, core::CoreError> open_memory_history(const std::filesystem::path& unsaved_dir,
                                                                  const Config& config,
                                                                  const std::optional<core::Key32>& key = {});

// The history on disk under `key`, as a start opens it: one under another
// key or damaged is set aside and a new one made; picture clips without their
// picture are removed. A failure is logged; it says why and where a history
// was set aside before.
struct DiskHistoryFailure {
  HistoryKeyError reason{};
  std::optional<std::filesystem::path> set_aside{};
};
std::expected<OpenedHistory, DiskHistoryFailure> open_disk_history(const std::filesystem::path& data_dir,
                                                                   const core::Key32& key, const Config& config,
                                                                   platform::Clock& clock, const MoveEntry& move = {});

// The history for setup, with every fallback. Fails only when even the
// in-memory history cannot be made. Every decision goes to the log file of
// the data folder.
std::expected<OpenedHistory, core::CoreError> open_start_history(const std::filesystem::path& data_dir,
                                                                 const std::filesystem::path& unsaved_dir,
                                                                 const Config& config, platform::System& system,
                                                                 platform::Clock& clock, const MoveEntry& move = {},
                                                                 KeyringDialog dialog = KeyringDialog::Wait);

}  // namespace kelo::desktop
