#pragma once
// The applications the desktop's .desktop entries describe, indexed by the
// app ids they name: the lower-cased file name of the Exec program, of that
// program's real path, of TryExec, and the desktop-file id without
// ".desktop". The first entry in XDG data-folder order wins.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform::linux_desktop {

struct DesktopAppEntry {
  std::string name{};       // the entry's Name
  std::string icon{};       // an absolute file, or a theme icon name; empty without one
};

using DesktopAppIndex = std::map<std::string, DesktopAppEntry, std::less<>>;

// Reads the entries through GIO; hidden entries and ones that do not parse are skipped.
DesktopAppIndex read_desktop_apps();

std::optional<DesktopAppEntry> find_desktop_app(const DesktopAppIndex& index, std::string_view app_id);

// The name and icon of one .desktop file (an application found through it,
// such as a Flatpak's exported entry, which GIO may not list), whether or not
// its program is installed here; none when it does not read.
std::optional<DesktopAppEntry> read_desktop_file(const std::filesystem::path& file);

}  // namespace kelo::platform::linux_desktop
