/*
 * Builds the app lists the settings page shows: apps with a visible window (one per executable),
 * display names for stored ids, and the paste sources present on this machine, plus compact JSON
 * text for each list. A display name comes from the fixed table first, then from the Linux
 * supplement when the build enables it, then from the system's own name, and last from the id's
 * stem. Paste sources are the built-in rows of the chosen row set that the user has not removed
 * and that are installed or running, followed by the user's own additions in their stored order.
 */
#include "shell/app_lists.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace kelo::desktop {

namespace {

// An id and its display name, both viewing string literals, so the table below needs no
// allocation.
struct NamedId {
  std::string_view id;
  std::string_view name;
};

// Reverse-domain identifiers that stored settings may hold, then the
// password-manager executables.
constexpr std::array<NamedId, 25> kDisplayNames{{
    {"com.1password.1password", "1Password"},
    {"com.agilebits.onepassword7", "1Password 7"},
    {"com.agilebits.onepassword4", "1Password 6"},
    {"com.bitwarden.desktop", "Bitwarden"},
    {"org.keepassxc.keepassxc", "KeePassXC"},
    {"me.proton.pass.electron", "Proton Pass"},
    {"in.sinew.Enpass-Desktop.App", "Enpass"},
    {"com.nordsec.nordpass", "NordPass"},
    {"com.keepersecurity.passwordmanager", "Keeper"},
    {"com.sibersystems.RoboFormMac", "RoboForm"},
    {"com.markmcguill.strongbox.mac.pro", "Strongbox"},
    {"com.hicknhacksoftware.MacPass", "MacPass"},
    {"pw.buttercup.desktop", "Buttercup"},
    {"1password.exe", "1Password"},
    {"bitwarden.exe", "Bitwarden"},
    {"keepass.exe", "KeePass"},
    {"keepassxc.exe", "KeePassXC"},
    {"protonpass.exe", "Proton Pass"},
    {"enpass.exe", "Enpass"},
    {"nordpass.exe", "NordPass"},
    {"robotaskbaricon.exe", "RoboForm"},
    {"kpm.exe", "Kaspersky Password Manager"},
    {"stpass.exe", "Sticky Password"},
    {"buttercup.exe", "Buttercup"},
    {"pwsafe.exe", "Password Safe"},
}};

// The Linux executable names the built-in supplement knows by name.
std::optional<std::string_view> supplement_name(std::string_view id) {
  // Builds without the supplement return nothing here, so only kDisplayNames can name an id.
  if constexpr (!core::kUseLinuxSupplement) return std::nullopt;
  // Watched sources are searched before password managers, so an id that appears in both gets the
  // watched-source name.
  for (const core::WatchedSource& row : core::linux_watched_sources()) {
    if (row.id == id) return row.name;
  }
  for (const core::KnownApp& row : core::linux_password_managers()) {
    if (row.id == id) return row.name;
  }
  return std::nullopt;
}

// The tables' name, matched byte for byte.
std::optional<std::string_view> builtin_name(std::string_view id) {
  // Linear, case-sensitive scan where the first matching row wins; "KEEPASS.EXE" matches no row.
  for (const NamedId& row : kDisplayNames) {
    if (row.id == id) return row.name;
  }
  // The fixed table takes precedence over the supplement for an id that both contain.
  return supplement_name(id);
}

// "chrome.exe" is a candidate; a reverse-domain id never is.
bool is_exe_row(std::string_view id) {
  const std::size_t dot = id.rfind('.');
  // Examples: for "a.exe" the dot is at 1 and the suffix is "exe", so true; for ".exe" the dot is
  // at 0, so false; for "org.keepassxc.keepassxc" the suffix is "keepassxc", so false. The
  // comparison is case-sensitive, so "A.EXE" is false.
  return dot != std::string_view::npos && dot > 0 && id.substr(dot + 1) == "exe";
}

// Exact, case-sensitive comparison against each stored id.
bool is_listed(const std::vector<std::string>& list, std::string_view id) {
  return std::ranges::find(list, id) != list.end();
}

}  // namespace

std::vector<SourceApp> list_running_apps(platform::Desktop& desktop) {
  std::vector<SourceApp> apps;
  for (const platform::WindowId window : desktop.top_level_windows()) {
    // Hidden windows are skipped, and so are windows for which source_app_of_window gives no
    // record.
    if (!desktop.is_visible(window)) continue;
    if (auto app = source_app_of_window(desktop, window)) apps.push_back(std::move(*app));
  }
  // unique only drops adjacent duplicates, so sorting by exe first is what leaves one record per
  // executable; which of several equal records survives is not fixed, because this sort is not
  // stable.
  std::ranges::sort(apps, {}, &SourceApp::exe);
  const auto [first, last] = std::ranges::unique(apps, {}, &SourceApp::exe);
  apps.erase(first, last);
  // The stable sort keeps the exe order among records whose stems are equal.
  std::ranges::stable_sort(apps, {}, &SourceApp::stem);
  return apps;
}

// Order: built-in tables, then a non-empty registry name, then the id's stem. An empty registry
// name counts as none.
std::string app_display_name(std::string_view id, const std::optional<std::string>& registry_name) {
  if (auto name = builtin_name(id)) return std::string(*name);
  if (registry_name && !registry_name->empty()) return *registry_name;
  return stem_of_exe(id);
}

std::string app_display_name(platform::System& system, std::string_view id) {
  // Checking the tables first means the system is only asked about ids they do not know.
  if (auto name = builtin_name(id)) return std::string(*name);
  return app_display_name(id, system.app_name(id));
}

std::vector<AppDescription> describe_apps(platform::System& system, const std::vector<std::string>& ids) {
  std::vector<AppDescription> apps;
  apps.reserve(ids.size());
  // One description per id, in input order; duplicate ids stay duplicated.
  for (const std::string& id : ids) apps.push_back({id, app_display_name(system, id)});
  return apps;
}

std::vector<PasteSourceView> list_paste_sources(platform::System& system, const core::SourceChoices& choices,
                                                const std::vector<SourceApp>& running, core::AppRows rows) {
  // Linux rows come from the supplement's table. Otherwise the general table is used, and only its
  // ".exe" rows qualify.
  const bool linux_rows = rows == core::AppRows::Linux;
  std::vector<const core::WatchedSource*> candidates;
  if (linux_rows) {
    for (const core::WatchedSource& row : core::linux_watched_sources()) {
      if (!is_listed(choices.removed, row.id)) candidates.push_back(&row);
    }
  } else {
    for (const core::WatchedSource& row : core::watched_source_table()) {
      if (is_exe_row(row.id) && !is_listed(choices.removed, row.id)) candidates.push_back(&row);
    }
  }

  std::vector<std::string> names;
  names.reserve(candidates.size());
  for (const core::WatchedSource* row : candidates) names.emplace_back(row->id);
  // All candidate ids go to the system in one lookup.
  const std::vector<platform::InstalledApp> installed = system.find_installed_apps(names);

  // Windows ships Edge and Notepad with every installation; Linux has no such pair.
  const auto present = [&](std::string_view id) {
    // Present means one of the two always-shipped Windows executables (only with non-Linux rows),
    // or an installed or running app whose exe equals the id exactly.
    return (!linux_rows && (id == "msedge.exe" || id == "notepad.exe")) ||
           std::ranges::any_of(installed, [id](const platform::InstalledApp& app) { return app.exe == id; }) ||
           std::ranges::any_of(running, [id](const SourceApp& app) { return app.exe == id; });
  };

  std::vector<PasteSourceView> sources;
  for (const core::WatchedSource* row : candidates) {
    if (present(row->id)) sources.push_back({std::string(row->id), std::string(row->name), row->kind});
  }
  // Additions are appended after the built-ins with no kind. They are not checked against the
  // removed list or against the built-in rows.
  for (const std::string& id : choices.added) {
    sources.push_back({id, app_display_name(system, id), std::nullopt});
  }
  return sources;
}

std::string app_descriptions_json(const std::vector<AppDescription>& apps) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const AppDescription& app : apps) array.push_back({{"bundle", app.bundle}, {"name", app.name}});
  // ordered_json keeps "bundle" before "name". dump(-1) writes compactly, non-ASCII is written as
  // UTF-8, and invalid UTF-8 is replaced instead of throwing.
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string paste_sources_json(const std::vector<PasteSourceView>& sources) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const PasteSourceView& source : sources) {
    // Stays null for user additions. Otherwise it holds the kind's name.
    nlohmann::ordered_json kind = nullptr;
    if (source.kind) kind = std::string(core::source_kind_name(*source.kind));
    array.push_back({{"id", source.id}, {"name", source.name}, {"kind", std::move(kind)}});
  }
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kelo::desktop
