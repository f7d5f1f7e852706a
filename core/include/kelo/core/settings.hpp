#pragma once
// The capture settings: what the history records and keeps.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo::core {

// The user's changes to the built-in list of watched paste sources.
struct SourceChoices {
  std::vector<std::string> added;
  std::vector<std::string> removed;

  bool operator==(const SourceChoices&) const = default;
};

// Members in the order of their JSON form.
struct Settings {
  std::uint64_t max_chars = 256000;
  std::int64_t retention_days = 90;
  std::int64_t concealed_ttl_secs = 20;
  std::int64_t secret_ttl_secs = 300;
  bool keep_concealed_briefly = true;
  bool ignore_transient = true;
  bool ignore_auto_generated = true;
  bool detect_secrets = true;
  std::vector<std::string> ignored_apps;
  std::optional<std::vector<std::string>> offered_apps;
  std::string merge_separator;
  std::string combine_separator = "\n";
  bool replace_extended = true;
  std::int64_t replace_window_secs = 30;
  bool record_images = true;
  bool record_remote = true;
  SourceChoices paste_sources;

  bool operator==(const Settings&) const = default;
};

inline constexpr std::size_t kMaxSeparatorChars = 64;
inline constexpr std::size_t kMaxAppIds = 200;
inline constexpr std::int64_t kMaxReplaceWindowSecs = 3600;

// Which rows of the built-in application tables a build lists and starts
// with: the product's Windows executables, or on Linux the supplement's
// executable names in their place (matching consults both, sources.hpp).
enum class AppRows : std::uint8_t { Windows, Linux };
#if defined(__linux__)
inline constexpr AppRows kBuildAppRows = AppRows::Linux;
#else
inline constexpr AppRows kBuildAppRows = AppRows::Windows;
#endif

// The password managers ignored and offered by default: the four Windows
// executables, or on Linux the three of them that run there.
const std::vector<std::string>& default_password_manager_ids(AppRows rows = kBuildAppRows);

Settings default_settings();
Settings normalize_settings(Settings settings);
std::vector<std::string> normalize_app_ids(std::vector<std::string> ids);

}  // namespace kelo::core
