#pragma once
// The history key and the start-up opening of the history with its
// fallbacks: the database in the data folder under the protected key; a
// database under another key set aside into a new "unreadable-{ms}" folder
// and a fresh one made; or, when the key or the database cannot be used, a
// history in memory with keys that are never stored.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

// Why a start keeps the history in memory, in the few kinds the user is
// told of (Settings says what would fix each).
enum class MemoryReasonKind {
  NoKeyring,         // no keyring (Secret Service) answers
  NoDefaultKeyring,  // the keyring has no default keyring for a new key, and making one was refused or failed
  KeyringLocked,     // the keyring is locked
  KeyNotOpened,      // the stored key does not open with this keyring (reset, replaced, or a damaged key file)
  FilesFailed,       // the history's files in the data folder could not be read or written
};
// "no_keyring", "no_default_keyring", "keyring_locked", "key_not_opened", "files_failed".
std::string_view memory_reason_kind_name(MemoryReasonKind kind);

// Why the history key is not available: the kind, and the message for the log.
struct HistoryKeyError {
  MemoryReasonKind kind = MemoryReasonKind::FilesFailed;
  std::string text{};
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

// An empty history in memory, with keys made now and never stored; the
// unsaved folder (pictures and icons of an earlier in-memory run) is removed first.
std::expected<OpenedHistory, core::CoreError> open_memory_history(const std::filesystem::path& unsaved_dir,
                                                                  const Config& config);

// The history for setup, with every fallback. Fails only when even the
// in-memory history cannot be made. Every decision goes to the log file of
// the data folder.
std::expected<OpenedHistory, core::CoreError> open_start_history(const std::filesystem::path& data_dir,
                                                                 const std::filesystem::path& unsaved_dir,
                                                                 const Config& config, platform::System& system,
                                                                 platform::Clock& clock,
                                                                 const MoveEntry& move = {});

}  // namespace kelo::desktop
