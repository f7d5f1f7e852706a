#pragma once
// The desktop configuration record and its file "config.json".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "kelo/core/settings.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kConfigEvent = "kelo://config";
// A larger "config.json" is not read (the default record is used).
inline constexpr std::size_t kMaxConfigFileBytes = 4 * 1024 * 1024;

// The popup's default hotkey. On Linux it is no terminal's paste key (most
// terminals paste with Ctrl+Shift+V) and is free in the common desktops.
#if defined(__linux__)
inline constexpr std::string_view kDefaultHotkey = "Control+Alt+KeyV";
#else
inline constexpr std::string_view kDefaultHotkey = "Control+Shift+KeyV";
#endif

// The theme of every window. In JSON the lower-case name.
enum class Theme : std::uint8_t { System = 0, Light = 1, Dark = 2 };

std::string_view theme_name(Theme theme);

// Members in the order of every JSON form.
struct Config {
  std::string hotkey = std::string(kDefaultHotkey);
  std::string skip_hotkey = "Control+Shift+Alt+KeyV";
  bool skip_hotkey_on = true;
  Theme theme = Theme::System;
  bool paste_on_enter = true;
  std::string language = "system";
  bool check_updates = true;
  bool fast_append = true;
  bool show_tray = true;
  bool strip_formatting = true;
  bool warn_paste = true;
  bool warn_paste_keys = true;
  bool send_usage_weekly = false;
  core::Settings capture = core::default_settings();

  bool operator==(const Config&) const = default;
};

Config make_default_config();

// The deep copy of the capture settings that the history receives.
core::Settings clone_settings(const core::Settings& settings);

// The JSON forms: members in declaration order, `offered_apps` null when absent.
nlohmann::ordered_json config_to_json(const Config& config);
nlohmann::ordered_json settings_to_json(const core::Settings& settings);

// Appends the compact form (no whitespace between tokens).
void write_config_json(std::string& out, const Config& config);
void write_settings_json(std::string& out, const core::Settings& settings);

// The file form: two-space indentation, one member per line, "[]" for an empty
// list, no line feed after the final "}".
std::string config_pretty_text(const Config& config);

// The record stored in `file`, or the default record when the file is missing,
// unreadable, larger than kMaxConfigFileBytes or not a valid record. Never fails.
Config load_config(const std::filesystem::path& file);

// Replaces `file` whole with the pretty form (through write_atomic).
std::expected<void, std::error_code> save_config(const Config& config, const std::filesystem::path& file);

// Sends "kelo://config" with the compact form to every page.
platform::Result<void> emit_config(platform::Shell& shell, const Config& config);

}  // namespace kelo::desktop
