#pragma once
// Application icons from .desktop entries: an icon file, or a name looked up
// in the hicolor theme and the pixmaps folder, which every desktop's theme
// falls back to. Read with gdk-pixbuf, which is safe off the main thread
// (GTK's own theme lookup is not).

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "kelo/platform/system.hpp"

namespace kelo::platform::linux_desktop {

// The icon file for a theme icon name, nearest the size first; empty when none.
std::filesystem::path find_theme_icon(const std::vector<std::filesystem::path>& data_dirs, std::string_view name,
                                      std::uint32_t size);

// The XDG data folders in order: $XDG_DATA_HOME, then $XDG_DATA_DIRS.
std::vector<std::filesystem::path> xdg_data_dirs();

// Loads an icon file scaled to size × size, as B, G, R, A rows from the top.
Result<IconImage> load_icon_file(const std::filesystem::path& file, std::uint32_t size);

}  // namespace kelo::platform::linux_desktop
