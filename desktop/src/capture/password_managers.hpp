#pragma once
// Installed password managers are found at every start and put, the first
// time each is found, on the ignored applications (their copies are not
// recorded) and on the offered applications (so a user who takes one off the
// ignored list keeps it off).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/settings.hpp"
#include "kelo/platform/platform.hpp"

namespace kelo::desktop {

class AppState;

// The executables searched for, in the program's fixed order: the Windows
// names, or on Linux the supplement's.
std::vector<std::string> password_manager_exes(core::AppRows rows = core::kBuildAppRows);

// The installed applications among `exe_names` (lower case), sorted by
// name, one per name. The platform layer searches (on Windows the installed
// programs' registry entries and the program folders).
std::vector<platform::InstalledApp> find_installed_apps(platform::System& system,
                                                        const std::vector<std::string>& exe_names);

// Appends every found name that was never offered to `offered_apps`, and to
// `ignored_apps` unless it is there; true when anything was appended.
bool offer_found_apps(core::Settings& capture, std::span<const platform::InstalledApp> found);

// Finds the password managers, fetches their icons, and when a new one was
// found saves and announces the configuration and gives the history the new
// capture settings. Runs once, on its own thread.
void detect_password_managers(AppState& state, platform::Platform& platform);

}  // namespace kelo::desktop
