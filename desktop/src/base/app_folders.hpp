#pragma once
// The program's three per-user folders: each known folder of the platform
// joined with the application identifier, created readable by the user only.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelo/platform/system.hpp"

namespace kelo::desktop {

struct AppFolders {
  std::filesystem::path data;    // "history.key", "kelo.db", "images", "icons", the log, the update files
  std::filesystem::path config;  // "config.json"
  std::filesystem::path local;   // "opened-pictures", "unsaved"
};

// Finds and creates (0700, with missing parents) the three folders. The error
// says which folder failed and why.
std::expected<AppFolders, std::string> find_app_folders(platform::System& system, std::string_view app_id);

}  // namespace kelo::desktop
