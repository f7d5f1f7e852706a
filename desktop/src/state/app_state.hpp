#pragma once
// The program's one shared state. Setup builds it once and it lives until the
// process ends: it is never replaced or destroyed while the program runs, so
// worker threads may keep a reference for their whole life.
//
// Every member that changes after start-up is behind its own Guarded mutex
// or is an atomic; there is no lock over the whole state.
//
// Lock order (a holder of one may take those after it, never the reverse):
//   config -> history -> icon_cache   (file pruning copies config and releases
//                                      it, then holds history and takes
//                                      icon_cache; nothing takes history while
//                                      holding icon_cache)
//   history -> history_status -> startup
//   pending_update -> tray_items
// Every other member is locked alone, for the shortest span that serves. The
// history mutex is never held across a network request or a clipboard write
// of the paste road. Keyboard-hook callbacks only try_lock and let the key
// pass when a member is busy.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "clipboard/picture_cache.hpp"
#include "state/capture_state.hpp"
#include "state/config.hpp"
#include "state/history_key.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/vault.hpp"
#include "state/paste_target.hpp"
#include "state/notice_texts.hpp"
#include "state/pending_guard.hpp"
#include "state/viewer_picture.hpp"
#include "state/update_state.hpp"
#include "state/tray_items.hpp"

namespace kelo::desktop {

// A start-up offer to the user; none is ever made on this platform.
struct StartupOffer {};

struct StartupState {
  std::optional<StartupOffer> offer{};
  // The user must look at the settings: the last run crashed, the main hotkey
  // or the tray failed, the history could not be stored and lives in memory,
  // or the stored one did not read and was set aside.
  bool attention = false;
};

// Where the history lives and what its opening did. Fixed at start-up, but
// for a start that went on while the keyring's dialog waited: the answer
// changes it once, under the history lock.
struct HistoryStatus {
  std::filesystem::path images_dir{};
  std::filesystem::path icons_dir{};
  bool saved = false;  // false: the history lives in memory only
  // Why the history lives in memory (none while it is saved).
  std::optional<MemoryReasonKind> memory_reason{};
  // Where an unreadable history was set aside ("unreadable-{ms}").
  std::optional<std::filesystem::path> set_aside{};
};

// `own_write_seq` before the program's first clipboard write.
inline constexpr std::uint64_t kNoOwnWrite = std::numeric_limits<std::uint64_t>::max();

using HookSwitch = std::shared_ptr<std::atomic<bool>>;

class AppState {
 public:
  struct Init {
    std::filesystem::path config_path{};
    std::filesystem::path data_dir{};
    std::filesystem::path opened_pictures_dir{};
    OpenedHistory opened{};
    Config config{};
    // Shared with the hook threads; made from `config` when not given.
    HookSwitch copy_hook_enabled{};
    HookSwitch paste_hook_enabled{};
    Policy policy{};
    std::optional<std::string> found_version{};
  };

  explicit AppState(Init init);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Fixed after start-up: read without a lock.
  const std::filesystem::path config_path;
  const std::filesystem::path data_dir;
  const std::filesystem::path opened_pictures_dir;
  // The desktop's: pictures, thumbnails, icons. On disk, and in memory
  // while the keyring's dialog waits, it comes from the history's own key.
  const core::Vault vault;

  Guarded<Config> config;
  Guarded<core::History> history;
  Guarded<HistoryStatus> history_status;
  // The history's picture and icon folders and whether it is saved, now.
  std::filesystem::path images_dir() { return history_status.lock()->images_dir; }
  std::filesystem::path icons_dir() { return history_status.lock()->icons_dir; }
  bool history_saved() { return history_status.lock()->saved; }
  Guarded<IconCache> icon_cache;
  // Opened pictures for the picture addresses; its own lock, never held
  // while a file is read or another lock taken.
  PictureCache picture_cache;
  Guarded<std::optional<UpdateRecord>> pending_update;
  Guarded<std::optional<TrayItems>> tray_items;

  Guarded<std::optional<PasteTarget>> paste_target;
  Guarded<std::optional<PendingGuard>> pending_guard;
  Guarded<LastCapture> last_capture;
  Guarded<OwnPrimary> own_primary;
  // What the viewer window shows; empty while it is hidden.
  Guarded<std::optional<ViewerPicture>> viewer_slot;
  Guarded<CopyKeyPresses> copy_key_presses;
  Guarded<UpdatePolicyState> update_policy;
  Guarded<std::optional<std::string>> found_version;
  Guarded<StartupState> startup;
  Guarded<std::optional<std::string>> service_token;  // nothing writes it: it stays none
  Guarded<std::optional<std::int64_t>> last_usage_attempt;
  Guarded<NoticeTexts> notice_texts;  // in the user's language once the popup gave them

  // The keyboard-hook switches: fast_append, and warn_paste with warn_paste_keys.
  const HookSwitch copy_hook_enabled;
  const HookSwitch paste_hook_enabled;
  std::atomic<bool> paused{false};
  std::atomic<bool> skip_next_flag{false};
  std::atomic<std::int64_t> skip_armed_seq{0};  // written before skip_next_flag
  std::atomic<std::uint64_t> own_write_seq{kNoOwnWrite};
  // A paste chord waits while what a chord pastes is read and rated.
  std::atomic<bool> selection_check_running{false};
  std::atomic<std::int64_t> last_update_check{0};  // advanced by compare-and-swap
  std::atomic<bool> installing_update{false};
  std::atomic<bool> cancel_install{false};  // the running installation is to stop
};

// Builds the process's one AppState, which is never destroyed. Installing a
// second one is an internal fault.
AppState& install_app_state(AppState::Init init);
// The installed AppState; looking it up before it is installed is an internal fault.
AppState& app_state();

// The switch values a configuration asks for.
bool copy_hook_wanted(const Config& config);
bool paste_hook_wanted(const Config& config);

}  // namespace kelo::desktop
