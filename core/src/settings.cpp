#include "kelo/core/settings.hpp"

#include <algorithm>

#include "kelo/core/text.hpp"

namespace kelo::core {

const std::vector<std::string>& default_password_manager_ids(AppRows rows) {
  static const std::vector<std::string> windows_ids{"1password.exe", "bitwarden.exe", "keepass.exe", "keepassxc.exe"};
  // KeePass itself has no Linux build.
  static const std::vector<std::string> linux_ids{"1password", "bitwarden", "keepassxc"};
  return rows == AppRows::Linux ? linux_ids : windows_ids;
}

Settings default_settings() {
  Settings s;
  s.ignored_apps = default_password_manager_ids();
  s.offered_apps = default_password_manager_ids();
  return s;
}

std::vector<std::string> normalize_app_ids(std::vector<std::string> ids) {
  std::vector<std::string> out;
  for (const std::string& raw : ids) {
    std::string id = ascii_lower(trim_white_space(raw));
    if (id.empty() || out.size() >= kMaxAppIds) continue;
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(std::move(id));
  }
  return out;
}

Settings normalize_settings(Settings s) {
  s.merge_separator = std::string(first_chars(s.merge_separator, kMaxSeparatorChars));
  s.combine_separator = std::string(first_chars(s.combine_separator, kMaxSeparatorChars));
  s.replace_window_secs = std::clamp<std::int64_t>(s.replace_window_secs, 0, kMaxReplaceWindowSecs);
  s.paste_sources.added = normalize_app_ids(std::move(s.paste_sources.added));
  s.paste_sources.removed = normalize_app_ids(std::move(s.paste_sources.removed));
  return s;
}

}  // namespace kelo::core
