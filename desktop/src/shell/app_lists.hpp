#pragma once
// The applications the settings page shows by name: the ones with a visible
// window now, display names for stored app ids, and this machine's paste
// sources.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/source_app.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/core/sources.hpp"
#include "kelo/platform/platform.hpp"

namespace kelo::desktop {

struct AppDescription {
  std::string bundle{};
  std::string name{};
  bool operator==(const AppDescription&) const = default;
};

struct PasteSourceView {
  std::string id{};
  std::string name{};
  std::optional<core::SourceKind> kind{};  // none: an id the user added
  bool operator==(const PasteSourceView&) const = default;
};

// One record per distinct executable among the visible top-level windows,
// sorted by executable name, then stably by stem. Main thread.
std::vector<SourceApp> list_running_apps(platform::Desktop& desktop);

// The name shown for an app id; never empty unless the id is ".exe" alone.
// `registry_name` is the desktop's own name for the id (Linux: the .desktop
// file's Name), consulted after the built-in tables.
std::string app_display_name(std::string_view id, const std::optional<std::string>& registry_name = std::nullopt);
std::string app_display_name(platform::System& system, std::string_view id);

std::vector<AppDescription> describe_apps(platform::System& system, const std::vector<std::string>& ids);

// Built-in candidates of the build's rows (present when installed or
// running; with the Windows rows Edge and Notepad always), then the user's
// additions. Takes no lock: the caller passes the choices it copied.
std::vector<PasteSourceView> list_paste_sources(platform::System& system, const core::SourceChoices& choices,
                                                const std::vector<SourceApp>& running,
                                                core::AppRows rows = core::kBuildAppRows);

std::string app_descriptions_json(const std::vector<AppDescription>& apps);
std::string paste_sources_json(const std::vector<PasteSourceView>& sources);

}  // namespace kelo::desktop
