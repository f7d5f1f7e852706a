#pragma once
// Start at login on a freedesktop desktop: an entry in the user's
// autostart folder that runs this program without arguments.

#include <filesystem>
#include <string>
#include <string_view>

#include "kelo/platform/error.hpp"

namespace kelo::platform::linux_desktop {

// "$XDG_CONFIG_HOME/autostart/{app_id}.desktop" (an absolute value only,
// else ~/.config).
std::filesystem::path autostart_entry_path(std::string_view app_id);

// The Exec value that runs `program`: quoted, with the entry format's
// escapes; none when the path holds a control character.
Result<std::string> exec_value_for(std::string_view program);

// The entry's whole text.
Result<std::string> autostart_entry_text(std::string_view program);

// The entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false).
Result<bool> autostart_entry_enabled(const std::filesystem::path& entry);

// Writes the whole entry in one replacement; the folder is made 0700 when missing.
Result<void> write_autostart_entry(const std::filesystem::path& entry, std::string_view program);

// Removes the entry; a missing one is fine.
Result<void> remove_autostart_entry(const std::filesystem::path& entry);

// This program's executable (/proc/self/exe, " (deleted)" dropped).
Result<std::string> own_program_path();

}  // namespace kelo::platform::linux_desktop
