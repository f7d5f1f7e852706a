#pragma once
// Per-user facilities of the operating system: known folders, protection of
// the history key, installed applications and their icons, start at login,
// opening files and addresses, message boxes and single-instance hand-over.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/platform/error.hpp"
#include "kelo/platform/types.hpp"

namespace kelo::platform {

enum class KnownFolder {
  RoamingData,  // the per-user data folder that follows the user ("config.json", "kelo.db")
  LocalData,    // the per-user data folder of this machine ("opened-pictures", "unsaved")
  Config,       // the per-user configuration folder ("config.json"); on Windows the roaming data folder
};

struct InstalledApp {
  std::string exe{};   // lower-case executable file name, e.g. "keepassxc.exe"
  std::string path{};  // where it was found
  bool operator==(const InstalledApp&) const = default;
};

// An application's icon as the system draws it: a colour bitmap and an
// optional mask, both 4 bytes per pixel, rows from the top. The program
// decides the transparency (fix_icon_alpha).
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // B, G, R, A; alpha as the icon carries it (0 everywhere for an icon
  // without an alpha channel).
  Bytes colour_bgra{};
  // The mask bitmap: its first byte per pixel is 0 where the pixel is opaque.
  std::optional<Bytes> mask_bgra{};
};

// The two parts of the system's version that the diagnostics name: a
// display version ("23H2"; a distribution's name on Linux) and a build
// ("22631"; the kernel release on Linux). Each is free of control
// characters and at most 100 characters long.
struct OsVersionParts {
  std::optional<std::string> display_version{};
  std::optional<std::string> build{};
  bool operator==(const OsVersionParts&) const = default;
};
inline constexpr std::size_t kMaxOsVersionPartChars = 100;

// What a protect that asks the user (the keyring's own dialog) does:
// `asking` runs once, on the protecting thread, when protect starts to wait
// for the user; a stop requested meanwhile dismisses the dialog, and protect
// fails as if the user had.
struct ProtectPrompt {
  std::function<void()> asking{};
  std::stop_token stop{};
};

// Called in the running instance when the program is started again.
using SecondInstanceHandler =
    std::function<void(std::vector<std::string> args, std::string working_directory)>;

class System {
 public:
  virtual ~System() = default;

  // The base folder; the program joins its application identifier.
  virtual Result<std::filesystem::path> known_folder(KnownFolder folder) = 0;

  // Protects a small secret for the current user: the blob opens again only
  // for this user on this system, and unprotect refuses any blob protect did
  // not make. Never stores the secret in the clear. The error's kind tells
  // the user what to mend: Unsupported when no protector (keyring) answers,
  // Denied while it is locked; from protect, NotFound when the keyring has
  // no default keyring to keep the secret's protection in and making one was
  // refused or failed (protect may wait while the keyring asks the user to
  // make one; see ProtectPrompt); from unprotect, NotFound or InvalidData
  // when the blob does not open with it.
  virtual Result<Bytes> protect(std::span<const std::uint8_t> secret, const ProtectPrompt& prompt) = 0;
  // The same, waiting for whatever the user answers.
  Result<Bytes> protect(std::span<const std::uint8_t> secret) { return protect(secret, ProtectPrompt{}); }
  virtual Result<Bytes> unprotect(std::span<const std::uint8_t> blob) = 0;

  // Installed applications among the given lower-case executable names,
  // sorted by name, at most one per name.
  virtual std::vector<InstalledApp> find_installed_apps(const std::vector<std::string>& exe_names) = 0;
  // The name the desktop's application registry gives an app id (Linux: the
  // Name of its .desktop entry); none when it knows none.
  virtual std::optional<std::string> app_name(std::string_view app_id) = 0;
  // An application's icon at the given square size: the first icon of its
  // executable, or on Linux the icon of the .desktop entry of its app id (of
  // the .desktop file itself when the path is one).
  virtual Result<IconImage> extract_icon(std::string_view app_id, std::string_view exe_path, std::uint32_t size) = 0;

  // The parts of the operating system's version that are known.
  virtual OsVersionParts os_version_parts() = 0;
  // The user switched the system's transparency effects off.
  virtual bool reduce_transparency() = 0;

  // Start at login, launching the program without arguments; the entry is
  // named by the application identifier.
  virtual Result<bool> autostart_enabled(std::string_view app_id) = 0;
  virtual Result<void> set_autostart(std::string_view app_id, bool enabled) = 0;

  // Opens a file, folder or web address with its default application.
  // Never waits for the application: an error says only that it could not
  // be handed over.
  virtual Result<void> open_path(std::string_view path_or_url) = 0;
  // Shows a file or folder selected in the file manager (or at least its
  // parent folder). Never waits for the file manager on the calling thread;
  // an error says only that nothing could be started.
  virtual Result<void> reveal_path(std::string_view path) = 0;
  // A modal error box without owner window; returns when the user closes it.
  virtual void show_error_box(std::string_view caption, std::string_view message) = 0;

  // True when this process is the first instance of the application named by
  // `app_id` (the handler then receives later starts, on the main thread);
  // false when another one runs, after handing this start over to it when
  // `hand_over` is set (the running one then hears it). A `Busy` error
  // means that an instance runs but did not take this start: the caller
  // says so and ends. Any other error means that no hand-over is possible
  // here: the caller logs it and runs alone.
  virtual Result<bool> claim_single_instance(std::string_view app_id, SecondInstanceHandler handler,
                                             bool hand_over) = 0;
};

}  // namespace kelo::platform
