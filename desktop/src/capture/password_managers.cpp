/*
 * Finds installed password managers by executable name, fetches their icons, and records each
 * newly found one once in the capture settings. detect_password_managers runs the search and icon
 * extraction without locks, then holds the config lock for offer_found_apps and the save, and
 * afterwards hands a copy of the capture settings to the history under its own lock.
 */
#include "capture/password_managers.hpp"

#include <algorithm>
#include <array>

#include "state/app_state.hpp"
#include "state/config.hpp"
#include "base/log.hpp"
#include "capture/icons.hpp"
#include "clipboard/source_app.hpp"
#include "kelo/core/sources.hpp"

namespace kelo::desktop {

namespace {

constexpr std::array<std::string_view, 12> kPasswordManagerExes = {
    "1password.exe", "bitwarden.exe",       "keepass.exe", "keepassxc.exe", "protonpass.exe", "enpass.exe",
    "nordpass.exe",  "robotaskbaricon.exe", "kpm.exe",     "stpass.exe",    "buttercup.exe",  "pwsafe.exe",
};

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

}  // namespace

std::vector<std::string> password_manager_exes(core::AppRows rows) {
  // Windows uses the fixed table; any other row set uses the ids of the core's known Linux
  // password managers.
  if (rows == core::AppRows::Windows) return {kPasswordManagerExes.begin(), kPasswordManagerExes.end()};
  std::vector<std::string> names;
  for (const core::KnownApp& app : core::linux_password_managers()) names.emplace_back(app.id);
  return names;
}

std::vector<platform::InstalledApp> find_installed_apps(platform::System& system,
                                                        const std::vector<std::string>& exe_names) {
  // An empty name list skips the platform search entirely.
  if (exe_names.empty()) return {};
  return system.find_installed_apps(exe_names);
}

bool offer_found_apps(core::Settings& capture, std::span<const platform::InstalledApp> found) {
  auto& offered = capture.offered_apps;
  // A missing offered list becomes an empty one, so the first run records every found app.
  if (!offered) offered.emplace();
  bool appended = false;
  for (const platform::InstalledApp& app : found) {
    // An app offered before is skipped even when the user has taken it off ignored_apps, so that
    // removal sticks.
    if (contains(*offered, app.exe)) continue;
    offered->push_back(app.exe);
    if (!contains(capture.ignored_apps, app.exe)) capture.ignored_apps.push_back(app.exe);
    appended = true;
  }
  return appended;
}

void detect_password_managers(AppState& state, platform::Platform& platform) {
  const auto found = find_installed_apps(platform.system, password_manager_exes());
  // Before any lock: icons of managers found earlier are skipped by their file.
  for (const platform::InstalledApp& app : found) {
    ensure_app_icon(state, platform.system, SourceApp{.stem = {}, .exe = app.exe, .path = app.path, .pid = 0});
  }

  Config config;
  {
    auto locked = state.config.lock();
    // With nothing new there is no save, no announcement and no settings push.
    if (!offer_found_apps(locked->capture, found)) return;
    if (auto saved = save_config(*locked, state.config_path); !saved) {
      log_message("could not save the found password managers: " + saved.error().message());
    }
    // The copy lets the history lock and the shell announcement happen after the config lock is
    // released.
    config = *locked;
  }
  state.history.lock()->settings = core::normalize_settings(clone_settings(config.capture));
  (void)emit_config(platform.shell, config);
}

}  // namespace kelo::desktop
