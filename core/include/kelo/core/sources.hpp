#pragma once
// The built-in lists of watched paste sources (applications whose copied text
// may carry web, mail, chat or document content) and of command targets
// (applications that run pasted text), and the matching of application ids.
//
// The main tables hold the Windows executable names and the macOS bundle ids
// exactly as the product defines them. The Linux build also consults a
// supplement of Linux executable names (lower case, as /proc reports them),
// kept as separate data so the main tables stay exact.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelo/core/settings.hpp"

namespace kelo::core {

enum class SourceKind : std::uint8_t { Browser = 0, Mail = 1, Chat = 2, Document = 3 };

// "browser", "mail", "chat", "document".
std::string_view source_kind_name(SourceKind kind);
std::optional<SourceKind> source_kind_from_name(std::string_view name);

struct WatchedSource {
  std::string_view id;    // lower case
  std::string_view name;  // shown to the user
  SourceKind kind;
};

// An application known by name only (the Linux password managers).
struct KnownApp {
  std::string_view id;
  std::string_view name;
};

inline constexpr std::string_view kRunDialogId = "windows-run-dialog";
inline constexpr std::string_view kExplorerAddressBarId = "windows-explorer-address-bar";

// The 99 watched paste sources, in their fixed order.
std::span<const WatchedSource> watched_source_table();
// The 29 command targets, in their fixed order.
std::span<const std::string_view> command_target_table();

// What a key pastes in a terminal: the PRIMARY selection (what was last
// selected), the CLIPBOARD, nothing (the key goes to the shell: Ctrl+V and,
// in some terminals, Ctrl+Shift+V as the control character ^V), or not
// known for sure.
enum class KeyPaste : std::uint8_t { Primary, Clipboard, Nothing, Unknown };

// How a terminal pastes: what each of the three paste keys pastes there.
struct TerminalKind {
  KeyPaste ctrl_v = KeyPaste::Unknown;
  KeyPaste ctrl_shift_v = KeyPaste::Unknown;
  KeyPaste shift_insert = KeyPaste::Unknown;
  bool operator==(const TerminalKind&) const = default;
};

struct LinuxTerminal {
  std::string_view id;
  TerminalKind kind;
};

// A terminal known by the VTE library its process maps (file names
// libvte-2.91.so…, libvte-2.91-gtk4.so…) rather than by its name. VTE
// itself pastes PRIMARY on Shift+Insert, but the program built on it binds
// the keys as it likes (termit pastes the clipboard on Shift+Insert and
// nothing on Ctrl+Shift+V): not known.
inline constexpr std::string_view kVteLibrary = "libvte-2.91";
inline constexpr TerminalKind kVteTerminal{};

// The Linux supplement. Its command targets are the terminals and the code
// editors.
std::span<const WatchedSource> linux_watched_sources();
std::span<const LinuxTerminal> linux_terminals();
std::span<const std::string_view> linux_code_editors();
std::span<const KnownApp> linux_password_managers();
// Launchers that play the part of the Run dialog on Linux desktops: a front
// window of one of these executables is the target kRunDialogId.
std::span<const std::string_view> linux_run_dialogs();
bool is_linux_run_dialog(std::string_view exe);

// Whether the built-in matching consults the Linux supplement (Linux builds).
inline constexpr bool kUseLinuxSupplement = kBuildAppRows == AppRows::Linux;

// Whether `id` matches `entry`: equal after lower-casing the id's ASCII
// letters, or starting with the entry followed by a dot. An empty id or entry
// matches nothing.
bool app_id_matches(std::string_view entry, std::string_view id);
bool app_id_in_list(std::span<const std::string> list, std::string_view id);
bool app_id_in_list(std::span<const std::string_view> list, std::string_view id);

// The user's removals win over the user's additions, both over the tables.
bool is_watched_source(std::string_view id, const SourceChoices& choices);

// Whether a built-in table names the id: a watched source, a command target
// (a terminal, a code editor), a password manager or a launcher; the user's
// own choices do not count.
bool is_listed_app(std::string_view id);

// The terminal an application id names (matched like the command targets);
// none for any other id, and always none without the Linux supplement.
std::optional<LinuxTerminal> find_linux_terminal(std::string_view id);

// Pasting into this application runs the text as a command. The Explorer
// address bar id is compared exactly (case-sensitive, no dot rule). By id
// only: a terminal recognised by the VTE library it uses runs
// commands too, which its id cannot tell.
bool is_command_target(std::string_view id);

struct ExePath {
  std::string name;  // lower-case executable file name, ends in ".exe"
  std::string path;  // the cleaned text: quotes and an icon index removed
};

// A program path, possibly quoted and followed by ",N" (an icon index), as
// the lower-case executable name with the cleaned path; none when it does not
// name an ".exe" file.
std::optional<ExePath> parse_exe_path(std::string_view text);

}  // namespace kelo::core
